// The guide cards at the end of each Settings section: a page on the
// maker's site (opened outside, marked ↗) or a Help answer (marked →).
import { LEARN_PAGE, SITE_NAME, guidePage } from '../site.js';

const page = (name) => ({ url: guidePage(name) });
const answer = (id) => ({ answer: id });

export const SECTION_GUIDES = Object.freeze({
  appearance: [
    { title: 'How Velk works', line: 'The whole flow in one page: copy, verify, verdict, and what a not-verified result means.', ...page('how-velk-works.html') },
  ],
  offload: [
    { title: 'Getting started', line: 'The wizard, a first offload, at least two drives.', ...page('getting-started.html') },
    { title: 'Copy only what\'s new', line: 'The offer when a part-full card comes back, and what the log records.', ...page('copy-only-whats-new.html') },
    { title: 'Resume an interrupted offload', line: 'Add the same card again; only what is missing is copied.', ...page('resume-interrupted-offloads.html') },
    { title: 'Naming cameras and operators', line: 'Per-body names, per-card labels, and naming for teams.', ...page('naming-cameras-and-operators.html') },
  ],
  wrap: [
    { title: 'What does "Wrap" a card mean?', line: 'A reversible mark that makes the camera offer a fresh format. Your footage is never touched.', ...answer('qa-wrap') },
    { title: 'Does it ever delete or format my card?', line: 'No. Wrap is the one exception, and it is opt-in and reversible.', ...answer('qa-delete') },
  ],
  alerts: [
    { title: 'Phone alerts, step by step', line: 'Install the free ntfy app, generate a topic, subscribe, test.', ...page('phone-alerts.html') },
    { title: 'How do phone alerts work?', line: 'The short answer, and what the Test button checks.', ...answer('qa-alerts') },
  ],
  maintenance: [
    { title: 'How do updates work?', line: 'A calm banner, a verified download, and never mid-copy.', ...answer('qa-updates') },
    { title: 'Does Velk ever connect to the internet?', line: 'One daily version check, nothing about you, and only when you act otherwise.', ...answer('qa-internet') },
  ],
  help: [
    { title: 'How Velk works', line: 'The whole flow in one page, with the not-verified section.', ...page('how-velk-works.html') },
    { title: `All guides on ${SITE_NAME}`, line: 'Getting started, copy only what\'s new, resume, naming, phone alerts.', url: LEARN_PAGE },
  ],
  contact: [
    { title: 'Before you write: the guides', line: 'Most questions are answered in a minute there.', url: LEARN_PAGE },
  ],
});

export const FOOTER_LINE = 'Every change is saved as you make it. Nothing here touches your footage.';
