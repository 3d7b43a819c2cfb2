// Messages that only need acknowledging go to the web view's alert, which
// the program shows as a native message box: the first paragraph is its
// headline, the others its text.
export function showAlert(...paragraphs) {
  const text = paragraphs.filter((p) => p !== undefined && p !== null && String(p) !== '').join('\n\n');
  window.alert(text);
}
