// Makes the page's pictures and fonts before each build: the SVG drawings in art/ are rasterised
// with rsvg-convert (once per theme for the result pictures); the Nunito Sans web fonts come in
// one file per script subset, which are unpacked with woff2_decompress and merged with fontTools
// into one .ttf per weight, so every listed language's letters are in the page's own font.
// Everything lands in public/generated, which Vite copies to the root of dist/.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const art = path.join(root, 'art');
const out = path.join(root, 'public', 'generated');
const fontFiles = path.join(root, 'node_modules', '@fontsource', 'nunito-sans', 'files');

// Colours of the result pictures, matching each theme's stylesheet.
const THEMES = {
  blue: { accent: '#0781FC', soft: '#82CDFF', pale: '#E1F1FF', deep: '#052D62' },
  green: { accent: '#0BC86C', soft: '#7EEDAC', pale: '#CFE7DB', deep: '#1F382B' },
  orange: { accent: '#FD8200', soft: '#FFCC7A', pale: '#FFEFDE', deep: '#3D3024' },
  cyan: { accent: '#20CDB9', soft: '#8FE9DD', pale: '#B8F9F1', deep: '#1F382B' },
};
const FONTS = { 600: 'Nunito Sans-Bold600', 700: 'Nunito Sans-Bold700' };
// Basic Latin first: where subsets share a glyph, the first one's is kept. The font has no Greek,
// Armenian or Georgian; those letters, like the non-alphabetic scripts, come from the system.
const FONT_SUBSETS = ['latin', 'latin-ext', 'vietnamese', 'cyrillic', 'cyrillic-ext'];
// Debian's interpreter, where python3-fonttools installs; a python3 first on PATH may lack it.
const PYTHON = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
const MISSING_PACKAGE = {
  'rsvg-convert': 'librsvg2-bin',
  woff2_decompress: 'woff2',
  [PYTHON]: 'python3',
};
// The family name recorded inside those font files.
const FONT_FAMILY_INSIDE = 'Nunito Sans 12pt ExtraLight 12pt';
const SLIDES = ['slide00', 'slide01', 'slide02', 'slide03'];

function run(command, args, options = {}) {
  try {
    return execFileSync(command, args, { stdio: ['pipe', 'pipe', 'inherit'], ...options });
  } catch (err) {
    if (err.code === 'ENOENT') {
      throw new Error(
        `${command} is missing: install the Debian package ${MISSING_PACKAGE[command]}`,
        {
          cause: err,
        },
      );
    }
    throw err;
  }
}

function makeFonts(work) {
  const dir = path.join(out, 'font');
  fs.mkdirSync(dir, { recursive: true });
  for (const [weight, name] of Object.entries(FONTS)) {
    const subsets = FONT_SUBSETS.map((subset) => {
      const packed = path.join(work, `${subset}-${weight}.woff2`);
      fs.copyFileSync(path.join(fontFiles, `nunito-sans-${subset}-${weight}-normal.woff2`), packed);
      run('woff2_decompress', [packed]);
      return packed.replace(/\.woff2$/, '.ttf');
    });
    try {
      run(PYTHON, [
        path.join(root, 'scripts', 'merge_fonts.py'),
        path.join(dir, `${name}.ttf`),
        ...subsets,
      ]);
    } catch (err) {
      throw new Error(
        `merging the ${name} subsets failed (is python3-fonttools installed?): ${err.message}`,
        { cause: err },
      );
    }
  }
  return dir;
}

// The drawings name the family "Nunito Sans": point fontconfig at the fonts just made (whose
// internal family name is longer), so the pictures come out the same on every machine.
function fontEnvironment(work, fontDir) {
  const conf = path.join(work, 'fonts.conf');
  fs.writeFileSync(
    conf,
    `<?xml version="1.0"?>
<fontconfig>
  <dir>${fontDir}</dir>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <match target="pattern">
    <test name="family"><string>Nunito Sans</string></test>
    <edit name="family" mode="prepend" binding="strong"><string>${FONT_FAMILY_INSIDE}</string></edit>
  </match>
  <cachedir>${path.join(work, 'cache')}</cachedir>
</fontconfig>
`,
  );
  return { ...process.env, FONTCONFIG_FILE: conf };
}

function rasterise(svg, width, height, dest, env) {
  fs.mkdirSync(path.dirname(dest), { recursive: true });
  run('rsvg-convert', ['-w', String(width), '-h', String(height), '-o', dest], { input: svg, env });
}

function fillIn(template, colours) {
  return template.replace(/\{\{(\w+)\}\}/g, (whole, name) => {
    if (!(name in colours)) throw new Error(`unknown colour ${name} in a result picture`);
    return colours[name];
  });
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'page-assets-'));
try {
  fs.rmSync(out, { recursive: true, force: true });
  const env = fontEnvironment(work, makeFonts(work));
  for (const slide of SLIDES) {
    const svg = fs.readFileSync(path.join(art, `${slide}.svg`), 'utf8');
    rasterise(svg, 1172, 500, path.join(out, 'swiper', `${slide}.png`), env);
  }
  for (const picture of ['succeed', 'error']) {
    const template = fs.readFileSync(path.join(art, `${picture}.svg`), 'utf8');
    for (const [theme, colours] of Object.entries(THEMES)) {
      rasterise(fillIn(template, colours), 180, 120, path.join(out, theme, `${picture}.png`), env);
    }
  }
  console.log(`page assets written to ${path.relative(root, out)}`);
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
