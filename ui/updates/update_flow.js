// The words and decisions of the update notice and the in-place update,
// apart from the page: what a manual check answers, how the link reads as
// a download goes, what the install question says and which download page
// may be opened. Everything the update server sent (versions, notes,
// addresses) stays text here; the page writes it with textContent.
import { SITE_NAME } from '../site.js';

export const GET_THE_UPDATE = 'Get the update';
export const CHECKING = 'Checking…';
export const RESTARTING = 'Restarting…';

export const UNREACHABLE = 'Could not reach the update server - check your connection and try again.';
export const CHECK_FAILED = 'The check failed - try again in a moment.';
export const RUNS_IN_THE_APP = '(runs in the app)';

export const COPYING_NOW = ['Velk is copying right now.', 'The update will still be here when the offload has finished.'];
export const COULD_NOT_INSTALL = 'The update could not install automatically.\n\nOpen the download page instead?';

// The answer of a manual check (the reply of check_for_update_now, or null
// when there was none): {notice: {version, url}} for a newer version, else
// {message} and, when the check confirmed this version is the newest,
// current: true.
export function manualCheckOutcome(reply) {
  if (!reply || typeof reply !== 'object' || reply.failed) return { message: UNREACHABLE };
  const notice = reply.notice;
  if (notice && typeof notice === 'object' && notice.latest) {
    return { notice: { version: String(notice.latest), url: notice.url ? String(notice.url) : '' } };
  }
  return { message: `You are on the newest version (${String(reply.current ?? '')}).`, current: true };
}

// The install question: the version, the release notes as further
// paragraphs when there are any, then what installing does.
export function installQuestion(version, notes) {
  const paragraphs = [`Install Velk ${String(version)}?`];
  const text = typeof notes === 'string' ? notes.trim() : '';
  if (text) paragraphs.push(text);
  paragraphs.push('Velk will close briefly and reopen. Your settings and footage are not touched.');
  return paragraphs.join('\n\n');
}

// A download as its progress events tell it: the announced length (0 when
// the server gave none), the bytes received and whether it has finished.
export const DOWNLOAD_START = Object.freeze({ length: 0, received: 0, finished: false });

function byteCount(value) {
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

export function nextDownload(state, event) {
  switch (event && event.event) {
    case 'Started': return { ...state, length: byteCount(event.content_length) };
    case 'Progress': return { ...state, received: state.received + byteCount(event.chunk_length) };
    case 'Finished': return { ...state, finished: true };
    default: return state;
  }
}

// "Downloading…", with the rounded percentage when the length is known
// (never above 99 until the download has finished), then "Installing…".
export function downloadLabel(state) {
  if (state.finished) return 'Installing…';
  if (!(state.length > 0)) return 'Downloading…';
  const percent = Math.min(99, Math.round((100 * state.received) / state.length));
  return `Downloading… ${percent}%`;
}

// The only download pages the page opens: https pages on the maker's site
// or its "www." host, written without blanks or control characters.
export function isMakerDownloadPage(url) {
  const text = typeof url === 'string' ? url : '';
  // eslint-disable-next-line no-control-regex -- control characters are what is refused
  if (/[\s"\u0000-\u001f\u007f]/.test(text)) return false;
  return [SITE_NAME, `www.${SITE_NAME}`].some((host) => text.startsWith(`https://${host}/`));
}

// The download page to keep after a notice: its address when the maker's,
// else the one kept so far.
export function downloadPageAfter(current, url) {
  return isMakerDownloadPage(url) ? url : current;
}
