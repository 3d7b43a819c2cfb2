// The page's entry: wires every area and starts the page.
//
// Each area of the window is a folder with a module (ui/queue/queue.js)
// exporting init(), which wires the area's own listeners, and ACTIONS, an
// Object.create(null) table of its data-action handlers; its decisions live
// in modules of their own that touch neither the DOM nor the bridge (tested
// by *.test.mjs beside them), its styles in its own stylesheet imported by
// app.css, and its browser tests in *.dom.test.mjs. This module merges the
// tables (a name claimed twice is refused), listens for clicks once for the
// whole document, starts each area on its own (a failing area is reported
// and the others carry on) and then runs the start-up steps in their fixed
// order.
//
// The layers. Every import points down; the lint (import/no-cycle) refuses
// a loop. An area imports only what stands below it, and calls the areas
// below it only for pieces it holds (a card row holds the Copy to box, the
// folder-layout box and the queue control) or actions it takes; an area
// that must follow a change made elsewhere subscribes to a state topic.
//
//   app.js    wires the areas and the start-up order
//   areas     top down: recheck > tray > cards > destinations > queue >
//             results > wrap, setup, contact > settings > layout, header >
//             history, access, appearance, news, updates, panes > status
//   rules/    pure rules and words more than one area reads
//   state/    cards, drives, queue and run, destinations, the settings the
//             page follows, and notify.js (subscribe(topic, fn) /
//             changed(topic)); no DOM, no bridge
//   helpers   dom.js, bridge.js, dialogs/, paths.js, errors.js, dates.js,
//             store.js, site.js
import { invokeQuiet, appVersion, BRIDGE } from './bridge.js';
import { mergeActions } from './actions.js';
import { byId } from './dom.js';
import { somethingDidNotComplete } from './dialogs/notice.js';
import * as dialogs from './dialogs/modal.js';
import * as header from './header/header.js';
import * as appearance from './appearance/appearance.js';
import * as panes from './panes/panes.js';
import * as tray from './tray/tray.js';
import * as destinations from './destinations/destinations.js';
import * as cards from './cards/cards.js';
import * as layout from './layout/layout.js';
import * as queue from './queue/queue.js';
import * as results from './results/results.js';
import * as settings from './settings/settings.js';
import * as setup from './setup/setup.js';
import * as contact from './contact/contact.js';
import * as history from './history/history.js';
import * as news from './news/news.js';
import * as updates from './updates/updates.js';
import * as recheck from './recheck/recheck.js';
import * as access from './access/access.js';

const AREAS = {
  dialogs, header, appearance, news, settings, destinations, tray, cards, layout, queue, results,
  setup, history, updates, recheck, access, contact, panes,
};

export const ACTIONS = mergeActions(Object.fromEntries(Object.entries(AREAS).map(([name, area]) => [name, area.ACTIONS])));

// A start-up step or area that throws is reported; the page carries on.
function step(what, fn) {
  try {
    const result = fn();
    if (result && typeof result.then === 'function') {
      result.catch((reason) => {
        console.error(`${what} failed`, reason);
        somethingDidNotComplete(reason);
      });
    }
  } catch (reason) {
    console.error(`${what} failed`, reason);
    somethingDidNotComplete(reason);
  }
}

// One click listener for every control: the nearest element carrying
// data-action names the handler, which gets the element and the event.
function onClick(event) {
  const control = event.target instanceof Element ? event.target.closest('[data-action]') : null;
  if (!control) return;
  if (control.tagName === 'A' && control.getAttribute('href') === '#') event.preventDefault();
  if (control.getAttribute('aria-disabled') === 'true') return;
  const name = control.dataset.action;
  const handler = ACTIONS[name];
  if (!handler) {
    console.warn(`no handler for the action "${name}"`);
    return;
  }
  step(`the action ${name}`, () => handler(control, event));
}

// "v" and the version in the window's corner; "preview" without the program.
function showVersion() {
  const tag = byId('app-ver');
  if (!tag) return;
  try {
    const version = appVersion();
    tag.textContent = version === null ? 'preview' : version ? `v${version}` : '';
  } catch {
    tag.textContent = '';
  }
}

// The settings are read once at start; every area takes its part, or its
// defaults when they could not be read. Then the questions of a start, at
// most one of the two guides, and the news.
async function initSettings() {
  const loaded = await invokeQuiet('load_settings');
  for (const area of [results, tray, cards, layout, queue, appearance, settings]) {
    step('applying the settings', () => area.applySettings(loaded));
  }
  step('the new-feature dots', () => settings.renderFeatureDots());
  let guideOpened = false;
  try {
    guideOpened = await setup.maybeShowSetupGuide(loaded);
  } catch (reason) {
    console.error('the set-up guide failed', reason);
  }
  if (!guideOpened) step('the disk-access guide', () => access.checkDiskAccessGuide());
  step('the news', () => news.loadNews());
}

function initApp() {
  step('drawing the cards', () => cards.renderCards());
  step('drawing the Start box', () => queue.updateStartState());
  invokeQuiet('sync_registry_from_known');
  step('reading the settings', () => initSettings());
  step('the drive poll', () => tray.startDrivePolling());
  step('the update check', () => updates.checkForUpdate());
  setTimeout(() => step('the installer offer', () => access.maybeOfferInstallerCleanup()), 2500);
  setTimeout(() => step('the rating invitation', () => contact.considerRatingOnOpen()), 3500);
  step('the version tag', () => showVersion());
  step('fitting the window', () => tray.fitWindow());
}

window.addEventListener('unhandledrejection', (event) => somethingDidNotComplete(event.reason));
document.addEventListener('click', onClick);
for (const [name, area] of Object.entries(AREAS)) step(`starting ${name}`, () => area.init());
initApp();
document.documentElement.dataset.app = BRIDGE ? 'ready' : 'preview';
