// How a question's text is laid out and how a typed answer reads.

// Paragraphs of a message, split at blank lines; the first is the title. A
// single line break inside a paragraph stays a line break.
export function questionParagraphs(message) {
  return String(message ?? '')
    .split(/\r?\n(?:[ \t]*\r?\n)+/)
    .map((p) => p.replace(/^\s*\n|\n\s*$/g, ''))
    .filter((p) => p.trim() !== '');
}

// The answer of a text question: the trimmed text, or null when nothing
// but blanks was typed.
export function textAnswer(value) {
  const text = String(value ?? '').trim();
  return text === '' ? null : text;
}

// At most this many characters go into the text box.
export const TEXT_ANSWER_MAX = 60;
