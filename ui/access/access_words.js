// The words of the access banner and of the offer to tidy away leftover
// installers. Pure.

// On Linux no setting grants a program access to disks: the system refuses
// reading a card when the user may not read its files or its device, and
// the fix is the card's ownership or a group, never a settings pane.
export const ACCESS_TITLE = 'Linux did not let Velk read the card.';
export const ACCESS_TEXT = 'Reading the card\'s files or device was refused (permission denied). Check that your user may read ' +
  'the card - remounting it, or adding your user to the group that owns its device, usually fixes it - then reconnect ' +
  'the card and add it to the queue again. Nothing on the card was changed, and fixing this never touches the footage.';

// Some card still on the set-up could not be read because the system
// refused: its last status says so, or its run stopped on that refusal.
export function readingDenied(cards) {
  return cards.some((card) => !card.removed &&
    ((card.status_info && card.status_info.access === 'denied') || card.errorAccess === true));
}

// The question about leftover installers ({path, name}), in paragraphs: a
// file under "/" goes to the Bin, any other is deleted outright.
export function installerQuestion(installers) {
  const many = installers.length > 1;
  const toBin = String(installers[0]?.path ?? '').startsWith('/');
  const action = toBin
    ? (many ? 'Move them to the Bin?' : 'Move it to the Bin?')
    : (many ? 'Delete them permanently?' : 'Delete it permanently?');
  return [
    many
      ? 'Velk is installed and running, so the installer files in your Downloads folder are no longer needed:'
      : 'Velk is installed and running, so the installer file in your Downloads folder is no longer needed:',
    installers.map((item) => String(item.name ?? '')).join('\n'),
    action,
  ].join('\n\n');
}
