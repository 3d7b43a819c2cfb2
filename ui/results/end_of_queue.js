// What frames a run on the page: the offer made at Start to copy only the
// files that are new, and what happens when the queue has ended: the alert
// on the desktop and the phone, and the session report on every destination.
import { invoke, invokeQuiet } from '../bridge.js';
import { errorText } from '../errors.js';
import { showNotice } from '../dialogs/notice.js';
import { rememberedDests } from '../state/destinations.js';
import { currentPattern } from '../layout/layout_state.js';
import { cardsOfRun } from '../state/run.js';
import { runDestinations } from '../rules/start_checks.js';
import { applyFilterAnswer } from './filter_offer.js';
import { showFilterDialog } from './filter_dialog.js';
import { queueAlert } from './queue_alert.js';
import { sessionReport } from './session_report.js';
import { queueChanged } from '../state/queue.js';

// The last run's session report paths.
let lastReportPaths = null;

export function reportPaths() {
  return lastReportPaths;
}

// Made at Start over the run's cards before anything is copied, one card
// and one dialog at a time, for each card the card log recognises. Nothing
// of the answer is sent but `filter_known`: the program works out the files
// to skip itself when the run begins, so the offer and the run never
// disagree. `contentsOf(card)` is what the run will copy of the card.
// Answers whether any card is left to copy (false ends the Start with no
// run).
export async function offerIncrementalFilter(runCards, contentsOf) {
  const manyCards = runCards.length > 1;
  for (const card of runCards) {
    if (card.removed || card.hold) continue;
    // Asked for what the run will copy, so the counts match that run.
    const probe = await invokeQuiet('probe_card_log', { source: card.source, contents: contentsOf(card) });
    if (!probe || probe.recognised !== true) continue;
    applyFilterAnswer(card, probe, await showFilterDialog(card, probe, { manyCards }));
  }
  return runCards.some((card) => !card.removed && !card.hold);
}

// The phone alert tells the operator whether it left: a failure is shown as
// one, never as sent.
async function sendPhoneAlert(topic, alert) {
  try {
    await invoke('send_push', { topic, title: alert.title, body: alert.body });
    showNotice('Phone alert sent.');
  } catch (reason) {
    showNotice(`The phone alert could not be sent: ${errorText(reason)}`);
  }
}

// The desktop notification and, when a phone topic is set, the phone alert.
export async function notifyQueueDone(run) {
  const alert = queueAlert(cardsOfRun(run), String((await invokeQuiet('machine_name')) ?? ''));
  if (!alert) return;
  await invokeQuiet('notify_done', { title: alert.title, body: alert.body });
  const settings = await invokeQuiet('load_settings');
  const topic = settings && typeof settings.ntfy_topic === 'string' ? settings.ntfy_topic.trim() : '';
  if (topic) await sendPhoneAlert(topic, alert);
}

// The run's cards in the page's order (the order they were added, which
// their tokens keep), those taken off the page since included.
const tokenNumber = (card) => Number(String(card.token ?? '').replace(/^card-/, '')) || 0;
function runCardsInOrder(run) {
  return [...cardsOfRun(run)].sort((a, b) => tokenNumber(a) - tokenNumber(b));
}

// Asks the program to write the session report for the run's cards.
export async function generateSessionReport(run) {
  const runCards = runCardsInOrder(run);
  if (!runCards.some((card) => card.report)) return;
  try {
    const paths = runDestinations(runCards);
    const facts = await invokeQuiet('destination_info', { paths });
    const knownDests = [...rememberedDests(), ...runCards.flatMap((card) => card.dests ?? [])];
    const session = sessionReport({ run, cards: runCards, paths, facts, knownDests, layout: currentPattern() });
    const written = await invoke('write_session_report', { session });
    const problems = written && Array.isArray(written.problems) ? written.problems : [];
    if (problems.length) showNotice(`The report could not be written everywhere: ${problems.join('; ')}`);
    const writtenPaths = written && Array.isArray(written.paths) ? written.paths : [];
    if (writtenPaths.length) {
      lastReportPaths = writtenPaths;
      for (const card of runCards) if (card.report || card.error) card.reportPaths = writtenPaths;
      queueChanged();
    }
  } catch (reason) {
    showNotice(`The report could not be written: ${errorText(reason)}`);
  }
}

// The end of the queue, called the moment a run has ended with the run's
// record. The alert leaves at once; the report waits for `statusesChecked`
// (every card's status asked again). Neither is awaited by the queue.
export function queueEnded(run, statusesChecked) {
  notifyQueueDone(run).catch(() => {});
  Promise.resolve(statusesChecked).catch(() => {}).then(() => generateSessionReport(run));
}
