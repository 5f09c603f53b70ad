// Message catalogue: one table per language, keyed by the English source phrase. The language is
// chosen once from the web view's preferred tag; any key the chosen language lacks falls back
// along the tag's shorter forms and finally to English. Keys contain dots and spaces, so tables
// are flat maps and a key is never split.
import { reactive } from 'vue';

const FALLBACK = 'en';
const PREFIXES = ['en', 'fr', 'de', 'it', 'es', 'pt'];
// Catalogue codes that are not the language tags they hold: "br" is Brazilian Portuguese (the
// tag "br" is Breton) and "ua" Ukrainian.
const TAGS = { br: 'pt-BR', ua: 'uk', zh_CN: 'zh-CN', zh_TW: 'zh-TW' };
const RIGHT_TO_LEFT = new Set(['ar', 'fa', 'he']);
const LANGUAGE_TAG = /^[a-z]{2,3}(-[a-z0-9]{2,8})*$/i;

// Maps a preferred-language tag such as "en-US" to a catalogue code.
export function chooseLanguage(tag) {
  if (!tag) return FALLBACK;
  if (tag === 'zh-CN') return 'zh_CN';
  if (tag === 'zh-TW') return 'zh_TW';
  const prefix = PREFIXES.find((p) => tag.startsWith(p));
  return prefix ?? tag;
}

// The codes tried for a lookup, most specific first: "ja-JP" gives ["ja-JP", "ja", "en"].
export function languageChain(code) {
  const chain = [code];
  let rest = code;
  while (rest.includes('-')) {
    rest = rest.slice(0, rest.lastIndexOf('-'));
    chain.push(rest);
  }
  if (!chain.includes(FALLBACK)) chain.push(FALLBACK);
  return chain;
}

function fill(text, values) {
  return text.replace(/%\{(\w+)\}/g, (whole, name) =>
    Object.hasOwn(values, name) ? String(values[name]) : whole,
  );
}

// tables: {code: {key: text}}; tag: the preferred-language tag.
export function createCatalogue(tables, tag) {
  // Reactive, so that texts drawn before the caption merge are redrawn by it.
  const store = reactive(Object.fromEntries(Object.entries(tables).map(([c, t]) => [c, { ...t }])));
  const language = chooseLanguage(tag);
  const chain = languageChain(language);

  function t(key, values = {}) {
    for (const code of chain) {
      const table = store[code];
      if (table && Object.hasOwn(table, key)) return fill(table[key], values);
    }
    return key;
  }

  function merge(code, records) {
    if (!store[code]) store[code] = {};
    Object.assign(store[code], records);
  }

  // The code of the table most texts come from: the first of the chain that has one.
  function textLanguage() {
    return chain.find((code) => store[code]) ?? FALLBACK;
  }

  // The language tag of those texts, for writing numbers, sizes and times to match them.
  function locale() {
    return languageTag(textLanguage());
  }

  return { language, chain, t, merge, textLanguage, locale };
}

// The document's lang attribute for a catalogue code: a valid language tag, English otherwise.
export function languageTag(code) {
  const tag = TAGS[code] ?? code;
  return LANGUAGE_TAG.test(tag) ? tag : FALLBACK;
}

// The writing direction of a catalogue code's texts.
export function textDirection(code) {
  return RIGHT_TO_LEFT.has(code) ? 'rtl' : 'ltr';
}

// The delivered tables, lang/<code>.json, keyed by file name.
export function deliveredTables() {
  const files = import.meta.glob('../lang/*.json', { eager: true, import: 'default' });
  return Object.fromEntries(
    Object.entries(files).map(([path, table]) => [path.replace(/^.*\/(.+)\.json$/, '$1'), table]),
  );
}
