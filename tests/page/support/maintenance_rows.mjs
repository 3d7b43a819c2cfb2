// The rows of the Settings page's Maintenance section that the update and
// Black box areas answer for ("Check now" with its result, the Black box's
// button and section). The Settings page brings them; where a page does not
// have them yet, the tests add them as that page writes them.
export function addMaintenanceRows(page) {
  return page.page.evaluate(() => {
    const section = document.getElementById('sec-maintenance');
    const make = (tag, attrs, text) => {
      const node = document.createElement(tag);
      for (const [name, value] of Object.entries(attrs)) node.setAttribute(name, value);
      if (text) node.textContent = text;
      return node;
    };
    if (!document.getElementById('chk-upd-btn')) {
      const line = make('p', { class: 'set-line' }, 'Velk checks once a day so you are not left on an old version. Nothing about you is sent. ');
      line.append(make('span', { id: 'chk-upd-result' }));
      section.append(line, make('button', { type: 'button', class: 'btn btn-ghost btn-small', id: 'chk-upd-btn', 'data-action': 'check-update-now' }, 'Check now'));
    }
    if (!document.getElementById('bb-toggle')) {
      section.append(make('button', { type: 'button', class: 'btn btn-ghost btn-small', id: 'bb-toggle', 'data-action': 'blackbox-toggle' }, 'Open'),
        make('div', { class: 'bb-section', id: 'bb-section', hidden: '' }));
    }
  });
}
