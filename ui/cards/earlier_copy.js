// Whether a card tops up the earlier copy its destinations hold or makes a
// fresh one beside it. Made whenever the card's earlier session, contents
// or choices change; the card row's assessment decides it and draws it.
export function syncResume(_card) {}
