// The set-up guide's steps and their words. Linux asks no program for disk
// access, so the guide has no disk-access step.

export const SETUP_STEPS = Object.freeze(['updates', 'cardlog', 'wrap', 'alerts', 'done']);

export const STEP_TEXT = Object.freeze({
  updates: {
    title: 'Updates',
    text: 'You will always know when a newer version is ready. Velk checks once a day, and the check sends nothing about you. Want an answer straight away? Check for updates is in the menu.',
  },
  cardlog: {
    title: 'Offload log on the card',
    text: 'Plug a card into any computer and see whether it was offloaded, when, and where to. With this on, the card carries its own history: one small readable text file, updated after each verified offload - and any machine running Velk can offer to copy only the new files when a part-full card comes back. This and Wrap are the only times Velk ever writes to a card.',
    box: 'Remember what was copied',
  },
  wrap: {
    title: 'Wrap',
    text: 'Know which cards are done without guessing. Wrap makes a small, reversible change to a verified card, so the camera itself offers to format it next time. Your footage is never touched, and unwrapping brings the card straight back. Optional, and off by default.',
    box: 'Let me wrap a card once it\'s verified',
  },
  alerts: {
    title: 'Phone alerts',
    text: 'Did you know? Velk can send an alert to your phone when an offload finishes, so you do not need to stay beside it. It takes a free app and a few minutes, so no need to set it up now.',
    link: 'How to set up phone alerts',
    after: ' - the same guide and the switch live in Settings, under Alerts, whenever you are ready.',
  },
  done: {
    title: 'That\'s it',
    text: 'You can change any of these choices later in Settings, along with a few more options. A small blue dot appears on the menu whenever a new feature has been added.',
  },
});

// "2 / 5"
export function stepCounter(index, count) {
  return `${index + 1} / ${count}`;
}
