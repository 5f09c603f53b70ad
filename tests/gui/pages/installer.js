// The real installer page in a frame that fills the window, with the preferred language of the
// query's `lang`: it sizes and shows the window itself, and this page drives it through its
// views by handing it events as the native side would, reporting what a person would see:
// direction, where things sit, whether any is cut off, how captions break, the error line's
// contrast in every theme, and which letters of every language's texts its fonts lack.
import { report, sleep } from '/probe.js';

const lang = new URLSearchParams(location.search).get('lang') ?? 'en-US';

async function until(what, test) {
  for (let i = 0; i < 500; i++) {
    const value = test();
    if (value) return value;
    await sleep(20);
  }
  throw new Error(`the installer page never showed ${what}`);
}

// The page as built, with its preferred language pinned before its script runs.
const frame = document.createElement('iframe');
frame.src = `/installer-frame.html?lang=${encodeURIComponent(lang)}`;
document.body.append(frame);
await until('its frame', () => frame.contentDocument?.querySelector('#main'));
const page = frame.contentWindow;
const doc = frame.contentDocument;
await until('its fonts', () => doc.fonts.status === 'loaded' && page.__fetchwell);
const $ = (selector) => doc.querySelector(selector);
const deliver = (event, payload) => page.__fetchwell.deliver([[event, payload]]);
const settle = () => sleep(400); // past the page's 150 ms throttle, and a frame or two

function box(selector) {
  const element = typeof selector === 'string' ? $(selector) : selector;
  if (!element) return null;
  const r = element.getBoundingClientRect();
  return { left: Math.round(r.left), right: Math.round(r.right), top: Math.round(r.top), bottom: Math.round(r.bottom) };
}

// Whether every one of the elements lies wholly inside the page's viewport.
function allVisible(selectors) {
  const cut = selectors.filter((s) => {
    const b = box(s);
    return !b || b.left < 0 || b.top < 0 || b.right > page.innerWidth || b.bottom > page.innerHeight;
  });
  return cut.length ? `cut off: ${cut.join(', ')}` : 'all visible';
}

// The lines a caption paragraph was laid out in, read back character by character.
function lines(paragraph) {
  const out = [];
  let top = null;
  const walker = doc.createTreeWalker(paragraph, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    for (let i = 0; i < node.length; i++) {
      const range = doc.createRange();
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const rect = range.getClientRects()[0];
      if (!rect) continue;
      if (top === null || rect.top > top + 4) {
        out.push('');
        top = rect.top;
      }
      out[out.length - 1] += node.data[i];
    }
  }
  return out.map((line) => line.trim());
}

// The page sizes the window itself, some time after it has started: wait for a size that has
// held for a second.
let size = '';
for (let same = 0, i = 0; same < 10 && i < 300; i++) {
  await sleep(100);
  const now = `${page.innerWidth}x${page.innerHeight}`;
  same = now === size ? same + 1 : 0;
  size = now;
}
await report('page viewport', size);
await report('page lang', `${doc.documentElement.lang} ${doc.documentElement.dir}`);
// Each caption as laid out in its box, and in narrower boxes too, so that where its lines break
// does not hang on one font's letter widths.
function caption(p) {
  const box = p.parentElement;
  const laidOut = { fits: p.scrollWidth <= box.clientWidth, align: page.getComputedStyle(p).textAlign };
  const width = box.style.width;
  const layouts = [];
  for (const narrower of [0, 30, 60, 90]) {
    box.style.width = `calc(${width} - ${narrower}px)`;
    layouts.push(lines(p));
  }
  box.style.width = width;
  return { ...laidOut, layouts };
}
await report('captions', [...doc.querySelectorAll('.swiper-slide:not(.swiper-slide-duplicate) .caption p')].map(caption));
await report('getInfo', allVisible(['#main .info']));

deliver('install_state_changed', { state: 'Downloading', role: null, progress: 30, total_bytes: 1000 });
await settle();
await until('the download view', () => $('#main .install .fill'));
await report('download', {
  bar: box('.progress'),
  fill: box('.progress .fill'),
  status: box('.progress-info .left'),
  speed: box('.progress-info .right'),
  live: $('.progress-info .left').getAttribute('role'),
  visible: allVisible(['.progress', '.progress-info .left', '.progress-info .right']),
});

deliver('window:close-requested', null);
await until('the close dialog', () => $('.close-dialog'));
await settle();
await report('dialog', {
  cross: box('.dialog-header .close'),
  quit: box('.dialog-footer .quit-btn'),
  continue: box('.dialog-footer .primary-btn'),
  crossName: $('.dialog-header .close').getAttribute('aria-label'),
  continueName: $('.dialog-footer .primary-btn').textContent.trim(),
  visible: allVisible(['.close-dialog', '.dialog-footer .quit-btn', '.dialog-footer .primary-btn']),
});
doc.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
await until('the dialog closing', () => !$('.close-dialog'));

deliver('install_finished', { error: true, message: 'Download failed' });
await until('the error view', () => $('#main .error .retry-btn'));
await settle();
await report('error', {
  focused: doc.activeElement?.classList.contains('retry-btn') ?? false,
  visible: allVisible(['.retry-btn']),
});

// WCAG contrast of the error line on its panel, in each theme's stylesheet.
function luminance([r, g, b]) {
  const linear = (c) => (c / 255 <= 0.03928 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}
function rgba(text) {
  const [r, g, b, a = 1] = text.match(/[\d.]+/g).map(Number);
  return { rgb: [r, g, b], a };
}
function contrast() {
  const panel = rgba(page.getComputedStyle($('#header .error')).backgroundColor).rgb;
  const ink = rgba(page.getComputedStyle($('#header .error p')).color);
  const shown = ink.rgb.map((c, i) => c * ink.a + panel[i] * (1 - ink.a));
  const [light, dark] = [luminance(panel), luminance(shown)].sort((x, y) => y - x);
  return Math.round(((light + 0.05) / (dark + 0.05)) * 100) / 100;
}
const script = await (await fetch(doc.querySelector('script[type=module]').src)).text();
const themeSheets = Object.fromEntries(
  [...script.matchAll(/\/assets\/(blue|cyan|green|orange)-[\w-]+\.css/g)].map((m) => [m[1], m[0]]),
);
const themeLink = [...doc.querySelectorAll('link[rel=stylesheet]')].find((l) => /\/assets\/(blue|cyan|green|orange)-/.test(l.href));
const contrasts = {};
for (const [theme, sheet] of Object.entries(themeSheets)) {
  themeLink.href = sheet;
  await until(`the ${theme} theme`, () => themeLink.sheet?.href?.endsWith(sheet) && themeLink.sheet.cssRules.length);
  contrasts[theme] = contrast();
}
await report('error contrast', contrasts);

// The error view of a failure whose kind the native side named: its title, sentence and Details
// button inside the result panel, and the Details box too once opened. With `fit` in the query,
// every language's tallest text laid out as the title and as the sentence at once, in turn.
function within(selectors, container) {
  const outer = $(container).getBoundingClientRect();
  const cut = selectors.filter((s) => {
    const r = $(s)?.getBoundingClientRect();
    return !r || !r.height || r.top < outer.top - 0.5 || r.bottom > outer.bottom + 0.5 || r.left < outer.left || r.right > outer.right;
  });
  return cut.length ? `cut off: ${cut.join(', ')}` : 'all visible';
}
const CODES = ['ar', 'az', 'bg', 'br', 'bs', 'ca', 'cs', 'da', 'de', 'el', 'en', 'es', 'eu', 'fa', 'fi', 'fil', 'fr', 'gl', 'he', 'hi', 'hr', 'hu', 'hy', 'id', 'it', 'ja', 'jv', 'ka', 'ko', 'mk', 'ms', 'mt', 'nl', 'no', 'pl', 'pt', 'ro', 'ru', 'sk', 'sv', 'ta', 'th', 'tr', 'ua', 'vi', 'zh_CN', 'zh_TW', 'zu'];
async function everyLanguageFits() {
  const title = $('.failure .title');
  const advice = $('.failure .advice');
  const kept = [title.textContent, advice.textContent];
  const height = (element, text) => {
    element.textContent = text;
    return element.getBoundingClientRect().height;
  };
  const tallest = (element, texts) => texts.reduce((a, b) => (height(element, b) > height(element, a) ? b : a));
  const cut = [];
  for (const code of CODES) {
    const table = await (await fetch(`/lang/${code}.json`)).json();
    const texts = Object.values(table).map((t) =>
      t.replace('%{app}', 'Orvella').replace('%{size}', '1.3 GB').replace('%{time}', '2 minutes'));
    const [longTitle, longAdvice] = [tallest(title, texts), tallest(advice, texts)];
    title.textContent = longTitle;
    advice.textContent = longAdvice;
    if (within(['.failure .title', '.failure .advice', '.details-toggle'], '#header') !== 'all visible') cut.push(code);
  }
  [title.textContent, advice.textContent] = kept;
  return cut.length ? `cut off: ${cut.join(', ')}` : 'all fit';
}
$('.retry-btn').click();
await until('a new attempt', () => $('#main .info'));
deliver('install_finished', {
  error: true,
  kind: 'denied',
  message: 'cannot remove /Applications/Orvella.app: Permission denied\nadministrator rights were not given',
});
await until('the failure view', () => $('#header .failure .title'));
await settle();
const failure = {
  visible: within(['.failure .title', '.failure .advice', '.details-toggle', '.failure img'], '#header'),
  fit: new URLSearchParams(location.search).has('fit') ? await everyLanguageFits() : 'not asked',
};
$('.details-toggle').click();
await settle();
failure.details = within(['.failure .title', '.details-toggle', '.failure textarea'], '#header');
failure.expanded = $('.details-toggle').getAttribute('aria-expanded');
await report('failure', failure);

// Letters of a text that the page's fonts lack: measured in two fallback stacks, a letter the
// font has is as wide in both.
async function missing(family, text) {
  await doc.fonts.load(`16px "${family}"`, text);
  const span = doc.createElement('span');
  span.style.cssText = 'position:absolute;white-space:pre;font-size:16px;visibility:hidden';
  doc.body.append(span);
  const width = (fallback, letter) => {
    span.style.fontFamily = `"${family}", ${fallback}`;
    span.textContent = letter.repeat(8);
    return span.getBoundingClientRect().width;
  };
  const letters = [...new Set(text.replace(/[\s\u200B-\u200F]/g, ''))];
  const lacking = letters.filter((l) => Math.abs(width('monospace', l) - width('serif', l)) > 0.01);
  span.remove();
  return lacking.join('');
}
const resources = await (await fetch('/branding/appResource.json')).json();
const codes = new URLSearchParams(location.search).get('fonts')?.split(',') ?? [];
const lacking = {};
for (const code of codes) {
  const table = code === 'sentinel' ? { georgian: 'ქართ' } : await (await fetch(`/lang/${code}.json`)).json();
  const text = [...Object.values(table), ...Object.values(resources.locale[code] ?? {})].join(' ');
  const regular = await missing('Nunito Sans-Regular', text);
  const bold = await missing('Nunito Sans-Bold', text);
  lacking[code] = regular === bold ? regular : `${regular} | ${bold}`;
}
await report('fonts lack', lacking);
await report('done');
