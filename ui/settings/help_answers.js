// The Help section: the opening line and the twenty questions, each a
// folding answer with an id that guide cards and links open directly.
// An answer is a list of paragraphs; a paragraph is a list of pieces, each
// a text or a link {text, action} to a page action.

export const HELP_INTRO = 'Velk copies a camera card to one or more destinations, proves every file is identical to the source, files it into a tidy folder tree, and tells you when it is safe to format the card. Your footage is only ever read, never altered.';

const p = (...pieces) => pieces;

export const HELP_ANSWERS = Object.freeze([
  {
    id: 'qa-delete',
    question: 'Does it ever delete or format my card?',
    answer: [
      p('Never. "Safe to format" is advice: you format the card in the camera, when you choose to.'),
      p('The one exception is Wrap. It is off unless you switch it on, and it makes a small, reversible change to the start of a card that is already verified, so the camera offers a fresh format. Your footage is never touched, and Unwrap brings the card straight back.'),
    ],
  },
  {
    id: 'qa-amber',
    question: 'Why is my result amber ("one copy") and not green?',
    answer: [
      p('Only one destination verified. Green needs at least two verified copies on two different drives, so one failing drive can never cost you the footage.'),
      p('Add a second destination to the card and queue it again: what is already verified is checked, and only what is missing is copied.'),
    ],
  },
  {
    id: 'qa-topup',
    question: 'I shot more on a card I already offloaded. Do I have to copy it all again?',
    answer: [
      p('No. Into the same project folder, only the new files are copied and the earlier ones are checked again.'),
      p('Into another folder, the card\'s offload log lets Velk offer "copy everything" or "only the new files", every time. A run that left files out never marks the card safe to format, because those files were not read back in that run.'),
      p('With "Remember what was copied" off there is no log on the card, so the whole card is copied.'),
    ],
  },
  {
    id: 'qa-verified',
    question: 'What does "verified" actually mean?',
    answer: [
      p('Every file was read back from the destination drive itself, not from the computer\'s memory, and its checksum (XXH3-128) was compared with the checksum of the file on the card. Only files that match count.'),
    ],
  },
  {
    id: 'qa-resume',
    question: 'An offload was interrupted. How do I resume?',
    answer: [
      p('Add the same card to the same destinations and queue it. The card shows "Resume": Velk checks what is already there ("Checking what is already copied") and tops up only what is missing, into the first folder, keeping the first shoot date.'),
    ],
  },
  {
    id: 'qa-multi',
    question: 'Can I copy more than one card at a time?',
    answer: [
      p('Yes. By default cards copy one after another. "All at once", under Settings > Offload > Advanced, copies every queued card at the same time and shares the drives between them.'),
    ],
  },
  {
    id: 'qa-midrun',
    question: 'I plugged a card in halfway through. What happens?',
    answer: [
      p('It waits in the tray until you set it up and add it to the queue. During a run it takes its turn after the cards already queued; otherwise press "Start copying".'),
    ],
  },
  {
    id: 'qa-labels',
    question: 'What do the labels on a card mean?',
    answer: [
      p('"Copied": the card\'s files are already verified on the drives attached now. "Not copied here": no copy of this card on these drives, which says nothing about drives that are not plugged in. "Part copied": an earlier offload stopped before the end. "Wrapped": the card carries Velk\'s reversible mark. "Likely damaged": the card could not be read as it should be; copy what you can and keep it.'),
    ],
  },
  {
    id: 'qa-room',
    question: 'Velk says a drive has not got enough room.',
    answer: [
      p('Before it starts, Velk compares the size of the queued cards with each destination\'s free space and names the drive that is short. Starting anyway skips that drive for the cards that do not fit.'),
    ],
  },
  {
    id: 'qa-files',
    question: 'Where do my files go?',
    answer: [
      p('By default: client, then date and shoot, then camera and label, then the card, on every destination. The proof files sit in a hidden "_verification" folder inside each card\'s folder.'),
      p('"Clips & Photos" copies the media files only; "Just the footage" keeps the card\'s own structure. Each card can be filed straight into its own folder or under folders you build on the card.'),
    ],
  },
  {
    id: 'qa-report',
    question: 'Where is the report?',
    answer: [
      p('One report per run, in each destination\'s session folder, as a web page with a PDF beside it. Open it from "Open report" under a finished card.'),
    ],
  },
  {
    id: 'qa-dates',
    question: 'Do the copies keep the original date and time?',
    answer: [
      p('Yes. Each copy keeps the modification date and time the camera gave the file.'),
    ],
  },
  {
    id: 'qa-proof',
    question: 'What is "Open proof files"?',
    answer: [
      p('It opens the card\'s "_verification" folder: the ASC MHL hash list, checksums.csv and the offload log, which prove what was copied and verified.'),
      p('Months later, ', { text: 'Re-check a backup', action: 'open-archive-check' }, ' reads the copy again against that hash list to catch silent corruption.'),
    ],
  },
  {
    id: 'qa-alerts',
    question: 'How do phone alerts work?',
    answer: [
      p('Generate a topic in Settings > Alerts, and subscribe to the same topic in the free ntfy app on your phone. When an offload finishes, Velk sends the result there.'),
      p('"Test" sends an alert at once and reports the desktop notification and the phone alert separately, because they fail for different reasons. Keep the topic to yourself: whoever knows it can read the alerts.'),
    ],
  },
  {
    id: 'qa-updates',
    question: 'How do updates work?',
    answer: [
      p('When a newer version is ready, a calm banner says so. On your request the new version is downloaded, checked as genuine, installed and reopened. It never happens during a copy.'),
    ],
  },
  {
    id: 'qa-naming',
    question: 'The card says "Name this camera", or files under Source_01.',
    answer: [
      p('A new camera is named once and remembered by its model code, or by the card\'s serial number when the camera writes no model code. To rename a camera everywhere, click its name on the card.'),
      p({ text: 'The naming guide', action: 'open-naming-guide' }, ' covers per-body names, card labels and naming for teams.'),
    ],
  },
  {
    id: 'qa-ab',
    question: 'Two identical cameras on one shoot (A-Cam / B-Cam)?',
    answer: [
      p('Name each card (A001, B001), or add a Name folder above the card in the folder layout, so the two cameras never share a folder.'),
    ],
  },
  {
    id: 'qa-internet',
    question: 'Does Velk ever connect to the internet?',
    answer: [
      p('Copying, verifying and camera detection work entirely offline. Left alone, Velk makes two small requests to its maker\'s site: the daily version file and the news file (switch the news off under Maintenance, "News about Dranfel"). Only a running count of checks is kept.'),
      p('Otherwise it connects only when you act: installing an update, pressing Send, or a phone alert.'),
    ],
  },
  {
    id: 'qa-wrap',
    question: 'What does "Wrap" a card mean?',
    answer: [
      p('Optional and off by default: a reversible mark at the start of a verified card, so the camera itself offers a fresh format next time. It is offered only when a verified copy exists, normally on a green result.'),
      p('With "Also offer it with only one verified copy" on, an amber card can be wrapped too: it keeps its amber verdict and Velk asks you to confirm each time.'),
    ],
  },
  {
    id: 'qa-samedrive',
    question: 'Can both copies be on the same drive?',
    answer: [
      p('That is no real protection: one failing drive takes both copies with it. Velk warns when two destinations share a physical drive.'),
    ],
  },
]);
