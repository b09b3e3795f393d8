// Debian's chromium as the other side of a session: a standard WebRTC peer that speaks the
// connection service's protocol from a small page (peer_page.js), as the viewer of a host or as
// a host to a viewer. Driven by the test over stdin and stdout, one JSON object a line each way:
// every command gets exactly one answer line, {"ok":true,...} or {"ok":false,"error":...}.
//
// Usage: ORVANEL_NODE_MODULES=DIR node chromium_peer.mjs
// Commands: {"cmd":"start","role":"viewer"|"host","url":...,"target":...,"password":...}
//           {"cmd":"state"}  {"cmd":"input","events":[...]}  {"cmd":"resize","width":..,"height":..}
//           {"cmd":"bars"}  {"cmd":"shot","path":...}  {"cmd":"quit"}
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { createServer } from 'node:http';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = dirname(fileURLToPath(import.meta.url));
// playwright-core as scripts/install-deps.sh --page-tests put it in apps/desktop/web/node_modules.
const modules = process.env.ORVANEL_NODE_MODULES;
if (!modules) throw new Error('ORVANEL_NODE_MODULES is not set');
const { chromium } = createRequire(join(modules, 'noop.js'))('playwright-core');
const pageScript = readFileSync(join(here, 'peer_page.js'), 'utf8');

const args = [
  '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync',
  // Real host candidates (private range on the namespace's veth), not .local names libnice cannot resolve.
  '--disable-features=WebRtcHideLocalIpsWithMdns',
  '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
  // Chromium keeps its timers and rendering running in a page nobody looks at.
  '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
  '--disable-backgrounding-occluded-windows',
];
// Chromium's sandbox cannot start as root; anyone else keeps it.
if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');

function reply(obj) {
  process.stdout.write(JSON.stringify(obj) + '\n');
}

const browser = await chromium.launch({
  executablePath: process.env.ORVANEL_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args,
});
const context = await browser.newContext({ viewport: { width: 1300, height: 760 } });
const page = await context.newPage();
const pageErrors = [];
page.on('pageerror', (e) => pageErrors.push(String(e)));
page.on('console', (m) => {
  if (m.type() === 'error') pageErrors.push(m.text());
});
// The page comes from 127.0.0.1, a secure context, where it may ask for a camera (chromium's
// fake one): a page granted one gathers candidates on every interface, not only on the one
// that carries the default route, which the namespace does not have.
const server = createServer((req, res) => {
  if (req.method === 'GET' && req.url === '/') {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end('<!doctype html><html><body style="margin:0;background:#202020"><script src="/peer_page.js"></script></body></html>');
  } else if (req.method === 'GET' && req.url === '/peer_page.js') {
    res.writeHead(200, { 'Content-Type': 'text/javascript' });
    res.end(pageScript);
  } else if (req.url === '/favicon.ico') {
    res.writeHead(204).end();
  } else {
    res.writeHead(404).end();
  }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
await page.goto(`http://127.0.0.1:${server.address().port}/`);
await page.waitForFunction(() => window.peer);
reply({ ok: true, ready: true, version: browser.version() });

const rl = createInterface({ input: process.stdin });
for await (const line of rl) {
  let cmd;
  try {
    cmd = JSON.parse(line);
  } catch (e) {
    reply({ ok: false, error: `not JSON: ${e}` });
    continue;
  }
  try {
    if (cmd.cmd === 'quit') {
      reply({ ok: true });
      break;
    } else if (cmd.cmd === 'shot') {
      const target = cmd.selector ? page.locator(cmd.selector) : page;
      await target.screenshot({ path: cmd.path });
      reply({ ok: true });
    } else {
      const out = await page.evaluate((c) => window.peer.command(c), cmd);
      reply({ ok: true, ...out, pageErrors });
    }
  } catch (e) {
    reply({ ok: false, error: String(e && e.message ? e.message : e), pageErrors });
  }
}
await browser.close();
server.close();
