// One stylesheet per theme, each built on its own and linked at start for the chosen theme only.
import blue from './blue.css?url';
import cyan from './cyan.css?url';
import green from './green.css?url';
import orange from './orange.css?url';

const SHEETS = { blue, cyan, green, orange };

// The address of a theme's stylesheet; a name that is none of the four gets the blue one.
export function themeSheet(name) {
  return SHEETS[name] ?? SHEETS.blue;
}

export function loadTheme(name) {
  const link = document.createElement('link');
  link.rel = 'stylesheet';
  link.href = themeSheet(name);
  document.head.append(link);
}
