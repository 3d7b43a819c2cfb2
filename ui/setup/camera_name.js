// A camera name as the registry keeps it: one line of text. Control
// characters (a tab or line break would split the registry's line) become
// blanks, runs of white space one blank, and the ends are trimmed.
export function cleanCameraName(text) {
  return String(text ?? '')
    // eslint-disable-next-line no-control-regex -- control characters are what is removed
    .replace(/[\u0000-\u001f\u007f-\u009f\u2028\u2029]/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
}
