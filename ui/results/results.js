// The end of a run: verdicts, the incremental-copy offer, the end-of-queue
// alert, the session report and wrapping verified cards.
import { ACTIONS as FILTER_ACTIONS } from './filter_dialog.js';
import { ACTIONS as REPORT_ACTIONS } from './report_pane.js';

export const ACTIONS = Object.assign(Object.create(null), FILTER_ACTIONS, REPORT_ACTIONS);

export function init() {}

// Takes the wrap permissions from the settings read at start.
export function applySettings(_settings) {}
