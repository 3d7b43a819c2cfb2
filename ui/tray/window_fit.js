// The window's height. At start the program is asked once for a height no
// screen has, so the window opens as tall as the screen allows; a window
// resized by hand then stays as the operator left it. The Offload view is
// sized to the window through --setup-h (see tray.css).
import { BRIDGE, invokeQuiet } from '../bridge.js';

export function fitWindow() {
  if (!BRIDGE) return;
  invokeQuiet('fit_window_height', { contentPx: 100000 });
}

// The window's inner height less the header and the stage's top and bottom
// spacing, in whole pixels, never below 0.
export function sizeSetupToWindow() {
  const header = document.querySelector('.app-header');
  const stage = document.querySelector('.stage');
  const headerHeight = header ? header.getBoundingClientRect().height : 0;
  let spacing = 0;
  if (stage) {
    const style = getComputedStyle(stage);
    spacing = (parseFloat(style.paddingTop) || 0) + (parseFloat(style.paddingBottom) || 0);
  }
  const height = Math.max(0, Math.floor(window.innerHeight - headerHeight - spacing));
  setupHeightRule().replaceSync(`:root { --setup-h: ${height}px; }`);
}

// The variable lives in a sheet of its own rather than in a style attribute,
// so the page keeps no inline style at all.
let sheet = null;

function setupHeightRule() {
  if (!sheet) {
    sheet = new CSSStyleSheet();
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
  }
  return sheet;
}
