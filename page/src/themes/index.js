// One stylesheet per theme, each built on its own and linked at start for the chosen theme only.
import blue from './blue.css?url';
import cyan from './cyan.css?url';
import green from './green.css?url';
import orange from './orange.css?url';

const SHEETS = { blue, cyan, green, orange };

// The theme whose stylesheet is used: a name that is none of the four gets the blue one.
export function sheetTheme(name) {
  return Object.hasOwn(SHEETS, name) ? name : 'blue';
}

export function loadTheme(name) {
  const link = document.createElement('link');
  link.rel = 'stylesheet';
  link.href = SHEETS[sheetTheme(name)];
  document.head.append(link);
}
