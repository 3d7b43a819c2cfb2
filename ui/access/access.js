// Disk access: the access banner and guide, and the offer to tidy away
// the installer file after start.
export const ACTIONS = Object.create(null);

export function init() {}

// Opens the disk-access guide unless access is granted.
export function checkDiskAccessGuide() {}

// Offers, once after start, to remove leftover installer files.
export function maybeOfferInstallerCleanup() {}
