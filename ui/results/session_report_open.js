// Opening the session report a card belongs to. One report covers the whole
// run and is written on every destination: each copy is tried in turn.
import { invoke } from '../bridge.js';
import { showNotice } from '../dialogs/notice.js';

export async function openCardSessionReport(card) {
  for (const path of Array.isArray(card.reportPaths) ? card.reportPaths : []) {
    try {
      await invoke('open_report', { path });
      return;
    } catch {
      // the next destination's copy may open
    }
  }
  showNotice('The report could not be opened. It is in the session folder on each destination, so plug one of those drives back in to read it.');
}
