// The drive tray: the disks the program lists, kept current by polling,
// dragged onto Cards or onto a card's "Copy to" box, ejected and unwrapped.
export const ACTIONS = Object.create(null);

export function init() {}

// Starts the drive poll (at start, then every 2.5 s).
export function startDrivePolling() {}

// Asks once, at start, for the window to open as tall as the screen allows.
export function fitWindow() {}
