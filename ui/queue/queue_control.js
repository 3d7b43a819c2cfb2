// A card's queue control: at the foot of its set-up row, "Add to queue" or
// "In the queue" with "Take out of queue"; in a queue row's waiting line
// the compact link "Add to queue".
import { el } from '../dom.js';
import { cannotQueue } from '../state/cards.js';
import { addToQueue, takeOutOfQueue } from './scheduling.js';

// The control, or null when the card has none.
export function queueOverride(card, compact = false) {
  if (card.removed || card.report || card.status === 'copying' || card.status === 'paused') return null;
  if (!card.inQueue) {
    if (cannotQueue(card)) return null;
    if (compact) {
      return el('a', { href: '#', class: 'linklike q-add-link', on: { click: (event) => { event.preventDefault(); addToQueue(card); } } },
        'Add to queue');
    }
    return el('div', { class: 'queue-ctl' },
      el('button', { type: 'button', class: 'btn btn-primary btn-small q-add', on: { click: () => addToQueue(card) } }, 'Add to queue'));
  }
  if (compact || card.status !== 'queued' || card.launched) return null;
  return el('div', { class: 'queue-ctl' },
    el('span', { class: 'queue-in' }, 'In the queue'),
    el('button', { type: 'button', class: 'btn btn-ghost btn-small q-take-out', on: { click: () => takeOutOfQueue(card) } }, 'Take out of queue'));
}
