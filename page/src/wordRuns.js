// Chinese and Japanese write words without spaces between them, and a browser may break a line
// between any two of their characters, splitting a word. The captions are therefore laid out
// with `word-break: keep-all` (no break between letters) and a <wbr> wherever one word ends and
// the next begins; this finds those places. Text in scripts that separate words keeps its
// spaces as its break opportunities and comes back as one run.
//
// The segmenter's dictionary does not know every word: one it lacks comes back as one-character
// words (离线, "offline", as 离 and 线), so two one-character words in a row are kept together.
// What stands in quotation marks (a button's name: 「再試行」, “重试”) is kept together too.

const OPENING_QUOTES = '「『“';
const CLOSING_QUOTES = '」』”';

// `text` cut into runs, each ending where a word meets the next word directly.
export function wordRuns(text, lang) {
  if (typeof Intl.Segmenter !== 'function') return [text];
  const runs = [];
  let run = '';
  let previous = null; // the segment before, when it was a word
  let quoted = 0; // how many quotation marks are open
  for (const { segment, isWordLike } of new Intl.Segmenter(lang, { granularity: 'word' }).segment(
    text,
  )) {
    const unknownWord =
      [...segment].length === 1 && previous !== null && [...previous].length === 1;
    if (isWordLike && previous !== null && !unknownWord && quoted === 0) {
      runs.push(run);
      run = '';
    }
    run += segment;
    previous = isWordLike ? segment : null;
    for (const character of segment) {
      if (OPENING_QUOTES.includes(character)) quoted += 1;
      else if (CLOSING_QUOTES.includes(character)) quoted = Math.max(0, quoted - 1);
    }
  }
  if (run) runs.push(run);
  return runs;
}
