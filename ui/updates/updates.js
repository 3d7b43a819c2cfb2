// The update notice and the in-place update: the calm banner that says a
// newer Velk exists, the two dots that keep saying so until a check finds
// this version the newest, the manual checks from the "More" menu and from
// Settings, and the install through the program's self-updater, ending in
// a restart. An update never starts during a copy, and an installed update
// never restarts into a copy that began while it downloaded.
import { BRIDGE, invokeDirect, invokeQuiet, openExternal, relaunch, updater } from '../bridge.js';
import { runGoing } from '../state/cards.js';
import { byId, el, fill, setShown, setText } from '../dom.js';
import { showAlert } from '../dialogs/alert.js';
import { ask } from '../dialogs/question.js';
import { errorText } from '../errors.js';
import { PRODUCT_PAGE } from '../site.js';
import {
  CHECKING, CHECK_FAILED, COPYING_NOW, COULD_NOT_INSTALL, DOWNLOAD_START, GET_THE_UPDATE, RESTARTING,
  RUNS_IN_THE_APP, downloadLabel, downloadPageAfter, installQuestion, manualCheckOutcome, nextDownload,
} from './update_flow.js';

let updateUrl = PRODUCT_PAGE;  // the download page to fall back on
let installing = false;        // an install is in flight: the link is disabled
let installedVersion = null;   // installed in place but not restarted into

// Shows or hides both update dots.
export function setUpdateDots(on) {
  setShown(byId('upd-dot-btn'), on);
  setShown(byId('upd-dot-item'), on);
}

// A newer version: the banner names it and shows, the dots light, and its
// download page (when the maker's) becomes the one to fall back on.
function showNotice(version, url) {
  updateUrl = downloadPageAfter(updateUrl, url);
  setText('upd-ver', version);
  setShown(byId('upd-banner'), true);
  setUpdateDots(true);
}

// The daily check at start (throttled by the program): a newer version
// shows the banner; no answer changes nothing.
export async function checkForUpdate() {
  const notice = await invokeQuiet('check_for_update');
  if (notice && typeof notice === 'object' && notice.latest) showNotice(String(notice.latest), notice.url);
}

// Hides the banner until the next launch; the dots stay lit.
export function dismissUpdate() {
  setShown(byId('upd-banner'), false);
}

// The forced check. From Settings it answers in the row; from the menu,
// which has closed, the banner or an alert is the answer.
export async function checkUpdateNow(fromMenu) {
  const result = byId('chk-upd-result');
  if (!BRIDGE) {
    if (result) result.textContent = RUNS_IN_THE_APP;
    return;
  }
  const button = byId('chk-upd-btn');
  if (button) button.disabled = true;
  if (!fromMenu && result) result.textContent = CHECKING;
  const answer = (message) => {
    if (fromMenu) showAlert(message);
    else if (result) result.textContent = message;
  };
  try {
    let outcome;
    try {
      outcome = manualCheckOutcome(await invokeDirect('check_for_update_now'));
    } catch (reason) {
      console.warn('the update check was refused', errorText(reason));
      answer(CHECK_FAILED);
      return;
    }
    if (outcome.notice) {
      showNotice(outcome.notice.version, outcome.notice.url);
      if (!fromMenu && result) {
        fill(result, `Velk ${outcome.notice.version} is available. `,
          el('a', { href: '#', class: 'linklike', 'data-action': 'open-update' }, GET_THE_UPDATE));
      }
      return;
    }
    if (outcome.current) setUpdateDots(false);
    answer(outcome.message);
  } finally {
    if (button) button.disabled = false;
  }
}

// The banner's link names every stage of an install; it is disabled while
// one is in flight.
function setLink(label, enabled) {
  const link = byId('upd-get');
  if (!link) return;
  link.textContent = label;
  if (enabled) link.removeAttribute('aria-disabled');
  else link.setAttribute('aria-disabled', 'true');
}

function openDownloadPage() {
  if (BRIDGE) return invokeQuiet('updater_open_download_page', { url: updateUrl });
  return openExternal(updateUrl);
}

// Installed but not restarted into: the banner says so, whatever it showed
// or whether it was dismissed.
function showInstalled(version) {
  installedVersion = version;
  const banner = byId('upd-banner');
  if (!banner) return;
  fill(banner, el('div', { class: 'banner-text' },
    el('p', null, el('strong', null, `Velk ${version} is installed.`),
      ' Quit Velk and open it again to finish - your settings and footage are untouched.')));
  setShown(banner, true);
}

async function installFailed(reason) {
  console.error('the update could not install', errorText(reason));
  setLink(GET_THE_UPDATE, true);
  if (await ask(COULD_NOT_INSTALL)) openDownloadPage();
}

// Installs the pending update in place and restarts into it.
export async function openUpdate() {
  if (installing) return;
  if (installedVersion !== null) {
    showInstalled(installedVersion);
    return;
  }
  if (!updater) {
    openDownloadPage();
    return;
  }
  if (runGoing()) {
    showAlert(...COPYING_NOW);
    return;
  }
  installing = true;
  try {
    setLink(CHECKING, false);
    let pending;
    try {
      pending = await updater.check();
    } catch (reason) {
      await installFailed(reason);
      return;
    }
    if (!pending || !pending.version) {
      setLink(GET_THE_UPDATE, true);
      openDownloadPage();
      return;
    }
    const version = String(pending.version);
    if (!(await ask(installQuestion(version, pending.notes)))) {
      setLink(GET_THE_UPDATE, true);
      return;
    }
    let download = DOWNLOAD_START;
    setLink(downloadLabel(download), false);
    let installed;
    try {
      installed = await updater.downloadAndInstall(version, (event) => {
        download = nextDownload(download, event);
        // Started only announces the length; the label moves with the bytes.
        if (event && event.event !== 'Started') setLink(downloadLabel(download), false);
      });
    } catch (reason) {
      await installFailed(reason);
      return;
    }
    const done = installed && installed.version ? String(installed.version) : version;
    setLink(RESTARTING, false);
    // A copy may have started while the update downloaded: restarting now
    // would cut it off. The program refuses too; either way the operator
    // is told to quit and open Velk again later.
    if (runGoing() || !relaunch) {
      showInstalled(done);
      return;
    }
    try {
      await relaunch();
    } catch (reason) {
      console.warn('the restart was refused', errorText(reason));
      showInstalled(done);
    }
  } finally {
    installing = false;
  }
}

export const ACTIONS = Object.assign(Object.create(null), {
  'check-update-now-menu': () => checkUpdateNow(true),
  'check-update-now': () => checkUpdateNow(false),
  'open-update': () => openUpdate(),
  'dismiss-update': () => dismissUpdate(),
});

export function init() {}
