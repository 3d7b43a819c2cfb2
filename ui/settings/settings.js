// The Settings view: a rail of sections and one section's rows. Settings,
// Help and Contact us share it. Every control saves as it changes; there is
// no Save button. The page saves only what it read: when the program gives
// no settings, the view does not open, so no control can write a default
// over the operator's real choice.
//
// Other areas follow what this page reads and changes through
// followSettings(fn) of ../state/settings.js: fn(settings, reason) runs with
// the page's current view of the settings record whenever it is read
// ("open", "reload"), a control changes it ("change") or a save went through
// ("saved"). The folder layouts follow the builder and date style, the queue
// the cards at a time, and the run's end the wrap permissions. The two drive
// lists on this page (hidden drives, usual drives) belong to the tray and
// the destinations, which draw them afresh from every read.
import { BRIDGE, invoke, invokeQuiet, openExternal } from '../bridge.js';
import { byId, el, fill, markSegment, onSegment, setText } from '../dom.js';
import { errorText } from '../errors.js';
import { showAlert } from '../dialogs/alert.js';
import { ask } from '../dialogs/question.js';
import { settingSaveFailed } from '../dialogs/notice.js';
import { showView } from '../header/header.js';
import { applySurface, applyTheme } from '../appearance/appearance.js';
import { isNewsOn, setNewsOn } from '../news/news.js';
import { settingsChanged } from '../state/settings.js';
import { PRODUCT_PAGE, PRODUCT_PAGE_LABEL, ROADMAP_PAGE, guidePage } from '../site.js';
import { normalizeSection } from './sections.js';
import { SECTION_GUIDES, FOOTER_LINE } from './guides.js';
import { HELP_ANSWERS, HELP_INTRO } from './help_answers.js';
import { FEATURE_IDS, dottedElements, featuresUsedBy } from './features.js';
import {
  CARDS_AT_A_TIME_LINES, RECORD_DEFAULTS, TEST_ALERT_TITLE, cardsAtATimeOf, dateStyleOf, newNtfyTopic, queueModeOf, randomBase36,
  reportPaperOf, testAlertBody, testAlertLine, typedNamesText,
} from './settings_rules.js';

export const SAVE_DELAY_MS = 250;

let settingsSection = 'appearance';
let settingsLoaded = false;
let record = {};             // the last settings read by this page
let queueMode = 'join';      // written back as read: the page has no control for it
let cardsAtATime = 'one';
let dateFormat = '';
let reportPaper = 'a4';
let seenFeatures = [];
let saveTimer = null;

const randomBytes = (n) => globalThis.crypto.getRandomValues(new Uint8Array(n));

// ---- following ----------------------------------------------------------

function tellFollowers(reason) {
  settingsChanged(currentSettings(), reason);
}

// The record as the page shows it now: the last read, with the controls'
// values in place of the stored ones.
export function currentSettings() {
  const checked = (id, fallback) => (byId(id) ? byId(id).checked : fallback);
  return {
    ...record,
    ntfy_topic: byId('set-ntfy') ? byId('set-ntfy').value.trim() : record.ntfy_topic,
    queue_mode: queueMode,
    cards_at_a_time: cardsAtATime,
    date_format: dateFormat,
    report_paper: reportPaper,
    fake_format: checked('set-ff', record.fake_format === true),
    wrap_single_copy: checked('set-ff-single', record.wrap_single_copy === true),
    card_log: checked('set-cardlog', record.card_log === true),
  };
}

// ---- opening ------------------------------------------------------------

// Marks the rail item and shows that section alone.
export function setSettingsSection(section) {
  settingsSection = normalizeSection(section);
  markSegment(byId('settings-rail'), 'sec', settingsSection);
  for (const node of document.querySelectorAll('.settings-section')) {
    node.hidden = node.dataset.section !== settingsSection;
  }
}

// Reads the settings and fills the page; answers whether it may open.
async function openSettings() {
  const loaded = await invokeQuiet('load_settings');
  if (BRIDGE && !isRecord(loaded)) {
    showAlert('Could not read your settings just now, so Settings was not opened.', 'Nothing was changed. Please try again in a moment.');
    return false;
  }
  settingsLoaded = true;
  fillControls(isRecord(loaded) ? loaded : {});
  tellFollowers('open');
  return true;
}

// Opens the Settings view on `section`, else on the section last shown;
// answers whether it opened.
export async function openSettingsPage(section) {
  if (!(await openSettings())) return false;
  setSettingsSection(section ?? settingsSection);
  showView('settings');
  window.scrollTo(0, 0);
  return true;
}

// Opens Help on one answer and brings it to the middle of the window.
export async function openHelpAnswer(id) {
  if (!(await openSettingsPage('help'))) return;
  const answer = byId(id);
  if (!answer) return;
  answer.open = true;
  answer.scrollIntoView({ block: 'center' });
}

// Reads the settings again after a refused save; without an answer every
// control stays as it is and nothing more is saved until the page reads
// them again.
export async function reloadSettingsIntoDialog() {
  const loaded = await invokeQuiet('load_settings');
  if (BRIDGE && !isRecord(loaded)) {
    settingsLoaded = false;
    return;
  }
  settingsLoaded = true;
  fillControls(isRecord(loaded) ? loaded : {});
  tellFollowers('reload');
}

function isRecord(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function fillControls(read) {
  // The browser preview, or a start without settings: the program's defaults.
  const settings = { ...RECORD_DEFAULTS, ...read };
  record = { ...read };
  const box = byId('set-ntfy');
  if (box) box.value = typeof settings.ntfy_topic === 'string' ? settings.ntfy_topic : '';
  queueMode = queueModeOf(settings);
  showCardsAtATime(cardsAtATimeOf(settings.cards_at_a_time));
  dateFormat = dateStyleOf(settings.date_format);
  markSegment(byId('datefmt-seg'), 'dfmt', dateFormat);
  reportPaper = reportPaperOf(settings.report_paper);
  markSegment(byId('paper-seg'), 'paper', reportPaper);
  setChecked('set-ff', settings.fake_format === true);
  setChecked('set-ff-single', settings.wrap_single_copy === true);
  setChecked('set-cardlog', settings.card_log === true);
  // The browser preview reads no record: its look stays as stored.
  if ('theme' in settings) applyTheme(settings.theme);
  if ('surface' in settings) applySurface(settings.surface);
  setChecked('set-promo', isNewsOn());
  showDependentRow();
  setText('hist-count', typedNamesText(settings.clients, settings.projects));
}

function setChecked(id, value) {
  const box = byId(id);
  if (box) box.checked = value;
}

function showCardsAtATime(mode) {
  cardsAtATime = mode;
  markSegment(byId('cards-seg'), 'cmode', mode);
  setText('cards-sub', CARDS_AT_A_TIME_LINES[mode]);
}

// The second wrap switch is dimmed and inert while the first is off; its
// own value is left alone, so switching the first back on restores it.
function showDependentRow() {
  const parent = byId('set-ff');
  const row = byId('set-ff-single-row');
  const child = byId('set-ff-single');
  if (!parent || !row || !child) return;
  const off = !parent.checked;
  row.classList.toggle('is-off', off);
  row.inert = off;
  child.disabled = off;
}

// ---- saving -------------------------------------------------------------

// A burst of changes (typing a topic) is one save, 250 ms after the last.
export function queueSettingsSave() {
  clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    saveTimer = null;
    persistSettings();
  }, SAVE_DELAY_MS);
}

// Writes every control of the page in a fixed order; the first refusal
// stops it (the settings before it are saved), says so, and puts the
// controls back to what the program holds.
async function persistSettings() {
  if (BRIDGE) {
    if (!settingsLoaded) return;
    const now = currentSettings();
    const writes = [
      ['save_ntfy_topic', { topic: now.ntfy_topic }],
      ['set_queue_mode', { mode: now.queue_mode }],
      ['set_cards_at_a_time', { mode: now.cards_at_a_time }],
      ['set_date_format', { format: now.date_format }],
      ['set_fake_format', { enabled: now.fake_format }],
      ['set_wrap_single_copy', { enabled: now.wrap_single_copy }],
      ['set_card_log', { enabled: now.card_log }],
    ];
    for (const [command, args] of writes) {
      try {
        await invoke(command, args);
      } catch (reason) {
        showAlert('Could not save that setting.', errorText(reason),
          'Your previous settings are still on disk, and the switches have been put back to match them.');
        await reloadSettingsIntoDialog();
        return;
      }
    }
    record = { ...record, ...now };
  }
  tellFollowers('saved');
}

// The set-up guide saved the wrap choice: the page-wide permission follows.
export function noteWrapChoice(enabled) {
  record = { ...record, fake_format: !!enabled };
  setChecked('set-ff', !!enabled);
  showDependentRow();
  tellFollowers('saved');
}

// ---- the Alerts section -------------------------------------------------

function generateTopic() {
  const box = byId('set-ntfy');
  if (!box) return;
  box.value = newNtfyTopic(randomBytes);
  queueSettingsSave();
}

async function testAlert() {
  const line = byId('set-alert-result');
  const button = byId('test-alert-btn');
  const topic = byId('set-ntfy').value.trim();
  const machine = await invokeQuiet('machine_name');
  const body = testAlertBody(machine);
  if (button) button.disabled = true;
  try {
    let desktop = 'sent';
    try {
      await invoke('notify_done', { title: TEST_ALERT_TITLE, body });
    } catch (reason) {
      console.warn('the desktop test alert failed', errorText(reason));
      desktop = 'failed';
    }
    let phone = 'no topic set';
    if (topic) {
      try {
        await invoke('send_push', { topic, title: TEST_ALERT_TITLE, body });
        phone = 'sent';
      } catch (reason) {
        phone = `failed (${errorText(reason)})`;
      }
      // A topic that was just tried is kept, whatever became of the alert.
      if (BRIDGE && settingsLoaded) {
        try {
          await invoke('save_ntfy_topic', { topic });
        } catch {
          phone += ' · the topic could not be saved - change it again in a moment';
        }
      }
    }
    if (line) line.textContent = testAlertLine(desktop, phone);
  } finally {
    if (button) button.disabled = false;
  }
}

// ---- the Maintenance section --------------------------------------------

async function forgetTypedNames() {
  const yes = await ask('Forget the client and shoot names Velk suggests as you type, on this computer? This cannot be undone.');
  if (!yes) return;
  try {
    await invoke('clear_history');
  } catch (reason) {
    showAlert('Could not clear the history.', errorText(reason));
    return;
  }
  for (const id of ['client-history', 'project-history']) {
    const list = byId(id);
    if (list) list.replaceChildren();
  }
  record = { ...record, clients: [], projects: [] };
  setText('hist-count', typedNamesText([], []));
}

// ---- new-feature dots ---------------------------------------------------

// From the settings read at start (null when they could not be read).
// The page state starts from the same read, so what the set-up guide tells
// other areas before Settings is ever opened is what the program holds.
export function applySettings(settings) {
  seenFeatures = settings && Array.isArray(settings.seen_features) ? settings.seen_features.slice() : [];
  fillControls(isRecord(settings) ? settings : {});
}

export function renderFeatureDots() {
  for (const dot of document.querySelectorAll('.feature-dot')) dot.remove();
  for (const id of dottedElements(seenFeatures)) {
    const target = byId(id);
    if (!target) continue;
    if (target.classList.contains('icon-btn')) {
      target.appendChild(el('span', { class: 'dot is-new dot-corner feature-dot', 'aria-hidden': 'true' }));
    } else {
      const label = target.querySelector('.set-label') ?? target;
      label.appendChild(el('span', { class: 'dot is-new dot-inline feature-dot', 'aria-hidden': 'true' }));
    }
  }
}

function featureClicked(id) {
  if (seenFeatures.includes(id)) return;
  seenFeatures.push(id);
  renderFeatureDots();
  if (BRIDGE) invokeQuiet('mark_features_seen', { ids: [id] });
}

// Every current feature counts as seen (the set-up guide's Finish).
export function markAllFeaturesSeen() {
  seenFeatures = [...new Set([...seenFeatures, ...FEATURE_IDS])];
  renderFeatureDots();
}

// Inspects every click before the page handles it: the click that uses a
// feature also clears its dot.
function inspectClick(event) {
  const ids = [];
  for (let node = event.target; node instanceof Element; node = node.parentElement) {
    if (node.id) ids.push(node.id);
  }
  for (const id of featuresUsedBy(ids, seenFeatures)) featureClicked(id);
}

// ---- guides, footers and Help -------------------------------------------

function guideCard(guide) {
  const outside = !!guide.url;
  return el('button', {
    type: 'button',
    class: 'guide-card',
    on: { click: () => (outside ? openExternal(guide.url) : openHelpAnswer(guide.answer)) },
  }, el('span', { class: 'guide-title' }, `${guide.title} ${outside ? '↗' : '→'}`), el('span', { class: 'guide-line' }, guide.line));
}

function sectionEnd(section) {
  const guides = SECTION_GUIDES[section] ?? [];
  return [
    guides.length ? el('p', { class: 'eyebrow guides-title' }, 'Guides for this section') : null,
    guides.length ? el('div', { class: 'guide-grid' }, guides.map(guideCard)) : null,
    el('div', { class: 'section-foot' },
      el('p', null, FOOTER_LINE),
      el('p', { class: 'section-links' },
        el('button', { type: 'button', class: 'linklike', 'data-action': 'open-help' }, 'Help'),
        el('button', { type: 'button', class: 'linklike', 'data-action': 'open-contact-form' }, 'Contact us'),
        el('button', {
          type: 'button', class: 'linklike', 'data-action': 'open-roadmap',
          title: 'What is shipping, what is planned, and what other people have asked for',
        }, 'Roadmap ↗'),
        el('button', { type: 'button', class: 'linklike', 'data-action': 'open-site' }, `${PRODUCT_PAGE_LABEL} ↗`))),
  ];
}

export function renderSettingsGuides() {
  for (const end of document.querySelectorAll('.section-end[data-end]')) fill(end, sectionEnd(end.dataset.end));
}

function helpPiece(piece) {
  if (typeof piece === 'string') return piece;
  return el('button', { type: 'button', class: 'linklike', 'data-action': piece.action }, piece.text);
}

function renderHelp() {
  setText('help-intro', HELP_INTRO);
  const list = byId('help-list');
  if (!list) return;
  fill(list, HELP_ANSWERS.map((qa) => el('details', { class: 'qa', id: qa.id },
    el('summary', null, qa.question),
    el('div', { class: 'qa-answer' }, qa.answer.map((paragraph) => el('p', null, paragraph.map(helpPiece)))))));
}

// ---- wiring -------------------------------------------------------------

export const ACTIONS = Object.assign(Object.create(null), {
  'open-settings': () => openSettingsPage(),
  'open-help': () => openSettingsPage('help'),
  'gen-ntfy': () => generateTopic(),
  'test-alert': () => testAlert(),
  'clear-history': () => forgetTypedNames(),
  'help-cardlog': () => openHelpAnswer('qa-topup'),
  'wrap-help': () => openHelpAnswer('qa-wrap'),
  'open-alerts-guide': () => openExternal(guidePage('phone-alerts.html')),
  'open-naming-guide': () => openExternal(guidePage('naming-cameras-and-operators.html')),
  'open-site': () => openExternal(PRODUCT_PAGE),
  'open-roadmap': () => openExternal(ROADMAP_PAGE),
});

export function init() {
  onSegment(byId('settings-rail'), 'sec', (section) => setSettingsSection(section));
  setSettingsSection(settingsSection);
  renderSettingsGuides();
  renderHelp();
  const box = byId('set-ntfy');
  if (box) {
    box.placeholder = `ntfy topic, e.g. velk-${randomBase36(6, randomBytes)}`;
    box.addEventListener('input', queueSettingsSave);
  }
  byId('set-ff')?.addEventListener('change', () => {
    showDependentRow();
    queueSettingsSave();
  });
  byId('set-ff-single')?.addEventListener('change', queueSettingsSave);
  byId('set-cardlog')?.addEventListener('change', queueSettingsSave);
  byId('set-promo')?.addEventListener('change', (event) => setNewsOn(event.target.checked));
  onSegment(byId('datefmt-seg'), 'dfmt', (value) => {
    dateFormat = dateStyleOf(value);
    markSegment(byId('datefmt-seg'), 'dfmt', dateFormat);
    tellFollowers('change');
    queueSettingsSave();
  });
  onSegment(byId('cards-seg'), 'cmode', (value) => {
    showCardsAtATime(cardsAtATimeOf(value));
    tellFollowers('change');
    queueSettingsSave();
  });
  onSegment(byId('paper-seg'), 'paper', (value) => {
    const paper = reportPaperOf(value);
    if (paper === reportPaper) return;
    reportPaper = paper;
    markSegment(byId('paper-seg'), 'paper', paper);
    invoke('set_report_paper', { paper }).catch(settingSaveFailed);
  });
  document.addEventListener('click', inspectClick, true);
}
