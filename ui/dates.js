// Dates as the page writes them.

// "YYYY-MM-DD" of a Date on this computer's clock.
export function localDateText(date) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

// The page's default shoot date: today when the page loaded, and not
// advanced while it stays open (a shoot past midnight keeps its day).
export const selected = localDateText(new Date());
