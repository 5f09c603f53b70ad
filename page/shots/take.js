// Screenshot harness only: serves dist/ on the loopback interface with stub.js put in front of
// the page script, and has headless Chromium photograph each view state into shots/out/.
//   node shots/take.js [--lang=de] [--theme=green] [--wait=ms] [--instant] [view ...]
// --theme serves another theme's stylesheet and pictures in place of the blue ones the page asks
// for.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const here = path.dirname(fileURLToPath(import.meta.url));
const dist = path.join(here, '..', 'dist');
const out = path.join(here, 'out');
const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.ttf': 'font/ttf',
};
const KINDS = ['busy', 'unreachable', 'host_error', 'bad_feed', 'untrusted', 'damaged', 'no_space'];
const VIEWS = [
  ...['getInfo', 'download', 'install', 'error', 'success', 'dialog', 'timeLeft', 'lost'],
  ...[...KINDS, 'bad_archive', 'denied', 'internal', 'sign_in', 'proxy_login'].map(
    (kind) => `failure-${kind}`,
  ),
  'failure-no_space-sized',
  'failure-unreachable-details',
];

const args = process.argv.slice(2);
const lang = args.find((a) => a.startsWith('--lang='))?.slice(7) ?? 'en-US';
const theme = args.find((a) => a.startsWith('--theme='))?.slice(8) ?? 'blue';
const wait = args.find((a) => a.startsWith('--wait='))?.slice(7) ?? '2600';
const instant = args.includes('--instant') ? '&instant' : '';
const views = args.filter((a) => !a.startsWith('--'));
const assets = fs.readdirSync(path.join(dist, 'assets'));
const sheetOf = (name) =>
  `/assets/${assets.find((f) => f.startsWith(`${name}-`) && f.endsWith('.css'))}`;

function served(pathname) {
  if (pathname === '/') return '/index.html';
  if (theme === 'blue') return pathname;
  if (pathname === sheetOf('blue')) return sheetOf(theme);
  return pathname.replace(/^\/blue\//, `/${theme}/`);
}

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  if (url.pathname === '/__stub.js') {
    res.writeHead(200, { 'content-type': 'text/javascript' });
    return res.end(fs.readFileSync(path.join(here, 'stub.js')));
  }
  const file = path.join(dist, decodeURIComponent(served(url.pathname)));
  if (!file.startsWith(dist) || !fs.existsSync(file)) {
    res.writeHead(404);
    return res.end();
  }
  let body = fs.readFileSync(file);
  if (file.endsWith('index.html'))
    body = body.toString().replace('<head>', '<head><script src="/__stub.js"></script>');
  res.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
  res.end(body);
});

server.listen(0, '127.0.0.1', async () => {
  const { port } = server.address();
  fs.mkdirSync(out, { recursive: true });
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'shots-'));
  try {
    for (const view of views.length ? views : VIEWS) {
      const suffix = [lang === 'en-US' ? '' : lang, theme === 'blue' ? '' : theme]
        .filter(Boolean)
        .join('-');
      const file = path.join(out, `${view}${suffix ? `-${suffix}` : ''}.png`);
      // async, so that this process keeps serving the page while Chromium loads it
      await promisify(execFile)(
        'chromium',
        [
          '--headless',
          '--no-sandbox',
          '--disable-gpu',
          '--no-first-run',
          '--disable-background-networking',
          '--disable-component-update',
          '--disable-sync',
          `--user-data-dir=${profile}`,
          `--lang=${lang}`,
          `--accept-lang=${lang}`,
          '--hide-scrollbars',
          '--window-size=588,388',
          `--virtual-time-budget=${wait}`,
          `--screenshot=${file}`,
          `http://127.0.0.1:${port}/?view=${view}${instant}`,
        ],
        { timeout: 60000, env: { ...process.env, LANGUAGE: lang } },
      );
      console.log(file);
    }
  } finally {
    fs.rmSync(profile, { recursive: true, force: true });
    server.close();
  }
});
