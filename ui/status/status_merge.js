// A card's status once its late network destinations have answered (or
// not). The first status counted what answered in time and listed network
// destinations still silent as pending; the follow-up looked at those only.
// Pure.

// `first` is the card's status, `more` the follow-up's answer (null when it
// failed or gave none), `pending` the paths the follow-up was asked about.
export function mergeLateStatus(first, more, pending) {
  const late = more && typeof more === 'object' ? more : null;
  const count = (key) => (Number(first[key]) || 0) + (late ? Number(late[key]) || 0 : 0);
  return {
    ...first,
    pending: [],
    asleep: late ? (Array.isArray(late.asleep) ? late.asleep : []) : [...pending],
    copies: count('copies'),
    folders: count('folders'),
    checked: count('checked'),
    partial: !!first.partial || !!(late && late.partial),
    date: first.date || (late && late.date) || '',
    session: first.session || (late && late.session) || null,
  };
}
