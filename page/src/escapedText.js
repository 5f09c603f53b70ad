// A native text in the form the program's log shows it, so that what a user copies for support
// matches the log line by line: characters that could end a line or steer a terminal are written
// as escapes (\n, \r, \t, \xNN for the other C0 controls and DEL, \u{NN} for the C1 controls and
// the line and paragraph separators), and so is a lone surrogate, which is no character at all.
const NAMED = { '\n': '\\n', '\r': '\\r', '\t': '\\t' };

function escapeOne(character) {
  const code = character.codePointAt(0);
  if (NAMED[character]) return NAMED[character];
  if (code < 0x20 || code === 0x7f) return `\\x${code.toString(16).padStart(2, '0')}`;
  return `\\u{${code.toString(16)}}`;
}

export function escapedText(text) {
  // eslint-disable-next-line no-control-regex
  return text.replace(/[\x00-\x1f\x7f-\x9f\u2028\u2029]|[\ud800-\udfff]/gu, escapeOne);
}
