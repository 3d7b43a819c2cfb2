// Drives as the `drives` command lists them, and drags as the page sees
// them, for the browser tests of the tray, the cards and their destinations.
//
//   const card = drive({ path: '/media/u/A001', kind: 'sd', serial: '77' });
//   const page = await chrome.open({ replies: { drives: { value: [card] } } });
//   await dragChip(page, card.path, '#zone-cards .card-slot');

export const GB = 1073741824;

// A DriveDto with everything a mounted external drive has; `fields` wins.
export function drive(fields = {}) {
  const name = String(fields.path ?? '/media/u/DRIVE').split('/').pop();
  return {
    path: `/media/u/${name}`, letter: name, label: name, kind: 'usb', total_bytes: 500 * GB, free_bytes: 380 * GB,
    ejectable: true, bus: 'USB', internal: false, camera: null, wrapped: false, wrapped_nb: false, removable: false,
    serial: null, ...fields,
  };
}

// A camera card in a reader.
export function cardDrive(fields = {}) {
  return drive({ kind: 'sd', bus: 'SD', removable: true, total_bytes: 64 * GB, free_bytes: 10 * GB, serial: '1234', ...fields });
}

// Drags the tray chip of `path` and drops it on the element `target`
// (a selector), with the events a real drag sends. `over` can name another
// element that the pointer crosses first.
export async function dragChip(page, path, target) {
  return page.page.evaluate((from, to) => {
    const chip = [...document.querySelectorAll('#drive-list .chip')].find((n) => n.dataset.path === from);
    const onto = document.querySelector(to);
    if (!chip || !onto) throw new Error(`no chip ${from} or no target ${to}`);
    const data = new DataTransfer();
    const fire = (node, type) => node.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
    fire(chip, 'dragstart');
    fire(onto, 'dragenter');
    fire(onto, 'dragover');
    const lit = [...document.querySelectorAll('.is-lit')].map((n) => n.id || n.className);
    fire(onto, 'drop');
    fire(chip, 'dragend');
    return { lit, text: data.getData('text/plain') };
  }, path, target);
}

// A drag of files from the system's file manager over `target`, then a
// drop: whether the page took each event over from the browser.
export async function dragFilesFrom(page, target) {
  return page.page.evaluate((to) => {
    const onto = document.querySelector(to);
    const data = new DataTransfer();
    data.items.add(new File(['x'], 'clip.mov'));
    const over = new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: data });
    onto.dispatchEvent(over);
    const drop = new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data });
    onto.dispatchEvent(drop);
    return { overRefused: over.defaultPrevented, dropRefused: drop.defaultPrevented };
  }, target);
}
