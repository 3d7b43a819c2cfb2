// The small menus of the layout area (a row's kinds, a layout's rename and
// delete): one at a time, placed at a point, closed by any later click or
// by Escape.
import { el } from '../dom.js';

let open = null;

export function closePopupMenu() {
  if (!open) return;
  open.menu.remove();
  document.removeEventListener('click', open.onClick, true);
  document.removeEventListener('contextmenu', open.onClick, true);
  document.removeEventListener('keydown', open.onKey, true);
  open = null;
}

// items: [{label, run, disabled, title}]; at: {x, y} in page pixels.
export function openPopupMenu(items, at, className) {
  closePopupMenu();
  const menu = el('div', { class: ['popup-menu', className], role: 'menu' },
    items.map((item) => el('button', {
      type: 'button', class: 'popup-item', role: 'menuitem', disabled: !!item.disabled, title: item.title,
      on: { click: (event) => { event.stopPropagation(); closePopupMenu(); item.run(); } },
    }, item.label)));
  menu.style.left = `${Math.round(at.x)}px`;
  menu.style.top = `${Math.round(at.y)}px`;
  document.body.appendChild(menu);
  const onClick = (event) => {
    if (!menu.contains(event.target)) closePopupMenu();
  };
  const onKey = (event) => {
    if (event.key === 'Escape') closePopupMenu();
  };
  // Capturing listeners added while the opening click is on its way miss
  // that click: the document's capture phase has already passed.
  document.addEventListener('click', onClick, true);
  document.addEventListener('contextmenu', onClick, true);
  document.addEventListener('keydown', onKey, true);
  open = { menu, onClick, onKey };
  const first = menu.querySelector('.popup-item:not(:disabled)');
  if (first) first.focus();
  return menu;
}

// Just under an element.
export function belowElement(node) {
  const box = node.getBoundingClientRect();
  return { x: box.left + window.scrollX, y: box.bottom + window.scrollY + 2 };
}
