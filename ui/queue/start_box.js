// The Start box under the queue: shown while cards wait for Start or a
// Start is being handled, its button's words, the reason line and the
// readout of the checks.
import { byId, setShown, setText } from '../dom.js';
import { queue, queuedCards } from '../state/queue.js';
import { refreshPreflight } from './preflight.js';

export const CHECKING_REASON = 'Checking the cards and destinations…';

// Run after every redraw of the card list.
export function updateStartState() {
  const box = byId('q-start');
  if (!box) return;
  const waiting = queuedCards();
  const shown = !queue.runActive && (waiting.length > 0 || queue.startInFlight);
  setShown(box, shown);
  const button = byId('start-btn');
  if (button) {
    button.textContent = waiting.length > 1 ? `Start copying ${waiting.length} cards` : 'Start copying';
    button.disabled = queue.startInFlight || waiting.length === 0;
  }
  setText('start-reason', CHECKING_REASON);
  setShown(byId('start-reason'), queue.startInFlight);
  setShown(byId('preflight'), shown && waiting.length > 0);
  if (shown && waiting.length > 0) refreshPreflight(waiting);
}
