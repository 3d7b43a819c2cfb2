// Adds a card for `source` named `name` with the destinations `dests` and
// puts it in the queue through its row's control; answers its token.
export async function queueCard(page, source, name, dests) {
  const token = await page.run('cards/reading.js', (m, s, n) => m.addCardEntry(s, n).token, source, name);
  await page.tick(0);
  await page.run('destinations/destinations.js', async (m, t, list, n) => {
    const { cards } = await import('/state/cards.js');
    const card = cards.find((c) => c.token === t);
    card.name = n;
    for (const path of list) m.addCardDest(card, { path, label: path.split('/').pop(), kind: 'folder' });
  }, token, dests, name);
  await page.tick(0);
  await page.page.click(`#card-list .card-row[data-token="${token}"] .q-add`);
  await page.tick(0);
  return token;
}
