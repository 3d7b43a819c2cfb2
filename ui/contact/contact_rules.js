// The forms' decisions, apart from the page: which e-mail addresses pass,
// the one-tap answer sent with a note, and when to ask for a rating.

// Contact needs an address a reply can reach: a run without "@" or white
// space, "@", another such run, ".", and a last such run.
export function contactEmailOk(email) {
  return /^[^@\s]+@[^@\s]+\.[^@\s]+$/.test(String(email ?? '').trim());
}

// The mailing list refuses an address whose first "@" is missing or first,
// or which is shorter than five characters.
export function listEmailOk(email) {
  const text = String(email ?? '').trim();
  return text.indexOf('@') > 0 && text.length >= 5;
}

// "Before Velk, what did you use?": each answer's label and the value sent.
export const PREVIOUS_TOOLS = Object.freeze([
  Object.freeze({ label: 'Finder or Explorer', value: 'Finder or File Explorer' }),
  Object.freeze({ label: 'A paid offload app', value: 'A paid offload app' }),
  Object.freeze({ label: 'Another free app', value: 'Another free app' }),
  Object.freeze({ label: 'Nothing yet', value: 'Nothing, this is my first' }),
]);

// The two app answers ask which one.
export function asksToolName(value) {
  return typeof value === 'string' && value.endsWith('app');
}

// The value sent: the chosen answer, with the typed tool name in
// parentheses when there is one; empty when nothing is chosen.
export function previousToolText(value, toolName) {
  if (!value) return '';
  const name = asksToolName(value) ? String(toolName ?? '').trim() : '';
  return name ? `${value} (${name})` : value;
}

function count(value) {
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

// A rating is due from five verified offloads, unless one was given (or
// declined) less than ten verified offloads ago.
export function ratingDue(settings) {
  if (!settings) return false;
  const done = count(settings.verified_offloads);
  if (done < 5) return false;
  return settings.rated !== true || done >= count(settings.rate_asked_at) + 10;
}

export function ratingLine(settings) {
  const n = count(settings && settings.verified_offloads);
  if (settings && count(settings.rate_asked_at) > 0) {
    return `You have run ${n} verified offloads now, and Velk has moved on since you last told me how it was going. Has it got better?`;
  }
  return `You have run ${n} verified offloads. If you have a minute, I would value your opinion, whatever it is.`;
}
