// The Settings page's decisions, apart from the page: the values its
// controls show and save, the phone-alert topic, the test alert's words and
// the typed-names count.

// What the program answers for the keys this page shows when it has no
// settings file (its defaults), for the browser preview and a start whose
// read failed. The look (theme, surface) is left to the page as it stands.
export const RECORD_DEFAULTS = Object.freeze({
  ntfy_topic: '', auto_queue: true, queue_mode: '', cards_at_a_time: 'one', date_format: '', report_paper: 'a4',
  fake_format: false, wrap_single_copy: false, card_log: false, clients: [], projects: [],
});

// The queue mode as the settings hold it: "queue_mode" when it is there,
// else "wait" when auto_queue is false, else "join". The page has no control
// for it and writes it back as read.
export function queueModeOf(settings) {
  if (settings && typeof settings.queue_mode === 'string' && settings.queue_mode !== '') return settings.queue_mode;
  return settings && settings.auto_queue === false ? 'wait' : 'join';
}

// "one" stays "one"; anything else is "all".
export function cardsAtATimeOf(value) {
  return value === 'one' ? 'one' : 'all';
}

export const CARDS_AT_A_TIME_LINES = Object.freeze({
  one: 'One card after another. Best for a NAS or hard drives.',
  all: 'Every card copies at once. Best with SSDs and fast drives.',
});

const DATE_STYLES = new Set(['yyyymmdd', 'yymmdd', 'ddmmyyyy']);

// The date style of folder names; empty text is the plain YYYY-MM-DD.
export function dateStyleOf(value) {
  return DATE_STYLES.has(value) ? value : '';
}

export function reportPaperOf(value) {
  return value === 'letter' ? 'letter' : 'a4';
}

// "Nothing stored", else "3 clients · 1 project stored".
export function typedNamesText(clients, projects) {
  const c = Array.isArray(clients) ? clients.length : 0;
  const p = Array.isArray(projects) ? projects.length : 0;
  if (c === 0 && p === 0) return 'Nothing stored';
  return `${c} ${c === 1 ? 'client' : 'clients'} · ${p} ${p === 1 ? 'project' : 'projects'} stored`;
}

// The topic is the phone alert's only secret: whoever knows it can read
// the alerts and send to the phone. So it is drawn from the system's
// cryptographic source, 16 base-36 characters (about 82 bits).
export const TOPIC_RANDOM_CHARS = 16;
const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz';

// `count` random base-36 characters; randomBytes(n) answers n random bytes.
// Bytes from 252 up are drawn again, so every character is equally likely.
export function randomBase36(count, randomBytes) {
  let text = '';
  while (text.length < count) {
    for (const byte of randomBytes(count)) {
      if (byte < 252 && text.length < count) text += BASE36[byte % 36];
    }
  }
  return text;
}

export function newNtfyTopic(randomBytes) {
  return `velk-${randomBase36(TOPIC_RANDOM_CHARS, randomBytes)}`;
}

export const TEST_ALERT_TITLE = 'Velk: test alert';

export function testAlertBody(machineName) {
  const name = typeof machineName === 'string' ? machineName.trim() : '';
  return `${name ? `${name}\n` : ''}If you can see this, alerts are working.`;
}

// The line under the topic box after a test: the two channels apart,
// because they fail for different reasons.
export function testAlertLine(desktop, phone) {
  const tail = desktop === 'sent' ? '. If nothing appeared on screen, check the desktop\'s notification settings for Velk.' : '';
  return `Desktop: ${desktop} · Phone: ${phone}${tail}`;
}
