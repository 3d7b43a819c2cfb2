// The news corner at the foot of the queue pane: one short message from the
// maker's news file, read once at start. The words come from outside, so
// every one of them reaches the page as text.
//
// The queue tells the corner what it needs to keep quiet at the right
// times: renderNews({running, cardBusy, cardAmber}) after every redraw of
// the queue (a run going; a card that is not removed copying, paused or
// failed; such a card reading amber). Calls without facts reuse the last.
import { BRIDGE, invokeQuiet, openExternal } from '../bridge.js';
import { byId, el, fill } from '../dom.js';
import { localDateText } from '../dates.js';
import { STORE_KEYS, readStore, writeStore } from '../store.js';
import { isBranded, messageForTurn, newsWithheld, openableLink, readTurn } from './news_rules.js';

let newsList = [];
let newsClosed = false;
let newsTurn = 0;
let newsOn = true;
let queueFacts = { running: false, cardBusy: false, cardAmber: false };
let onScreen = null;   // {id, branded} of the message drawn

// The page-wide news switch ("News about Dranfel" in Settings).
export function isNewsOn() {
  return newsOn;
}

export function setNewsOn(on) {
  newsOn = !!on;
  writeStore(STORE_KEYS.promoOn, newsOn ? '1' : '0');
  renderNews();
}

// Once, at start, in the app: this launch's turn, then the messages.
export async function loadNews() {
  if (!BRIDGE) return;
  newsTurn = readTurn(readStore(STORE_KEYS.newsTurn));
  writeStore(STORE_KEYS.newsTurn, String(newsTurn + 1));
  const messages = await invokeQuiet('news_messages');
  newsList = Array.isArray(messages) ? messages : [];
  renderNews();
}

function hideCorner(corner) {
  corner.hidden = true;
  corner.replaceChildren();
  onScreen = null;
}

export function renderNews(facts) {
  if (facts) queueFacts = { running: !!facts.running, cardBusy: !!facts.cardBusy, cardAmber: !!facts.cardAmber };
  const corner = byId('news-corner');
  if (!corner) return;
  const message = messageForTurn(newsList, newsTurn, localDateText(new Date()));
  if (newsWithheld(message, { closed: newsClosed, switchedOn: newsOn, queue: queueFacts })) {
    hideCorner(corner);
    return;
  }
  const branded = isBranded(message);
  if (onScreen && onScreen.id === message.id && onScreen.branded === branded) return;
  const text = (value) => (typeof value === 'string' ? value : '');
  fill(corner, el('div', { class: ['news-card', branded && 'is-dranfel'] },
    el('img', { class: 'news-icon', src: 'assets/dranfel-icon.svg', alt: '', width: branded ? 32 : 28, height: branded ? 32 : 28 }),
    el('div', { class: 'news-text' },
      branded ? el('p', { class: 'news-name' }, 'Dranfel') : null,
      text(message.eyebrow) ? el('p', { class: 'news-eyebrow' }, text(message.eyebrow)) : null,
      el('p', { class: 'news-body' }, text(message.body)),
      openableLink(message.cta_url) && text(message.cta_label)
        ? el('button', { type: 'button', class: 'linklike news-action', on: { click: () => openExternal(message.cta_url) } }, text(message.cta_label))
        : null),
    el('button', {
      type: 'button', class: 'icon-btn icon-btn-small news-close', title: 'Hide until next time', 'aria-label': 'Hide until next time',
      on: { click: closeNews },
    }, el('span', { class: 'icon icon-close', 'aria-hidden': 'true' }))));
  corner.hidden = false;
  onScreen = { id: message.id, branded };
}

function closeNews() {
  newsClosed = true;
  renderNews();
}

export const ACTIONS = Object.create(null);

export function init() {
  newsOn = readStore(STORE_KEYS.promoOn) !== '0';
}
