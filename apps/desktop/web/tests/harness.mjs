// Shared fixture of the page's browser tests: the four page files served from 127.0.0.1 under
// the window's content-security policy, Debian's chromium driven headless, and a fresh browser
// context per test with the bridge stand-in injected before the page runs.
import { createServer } from 'node:http';
import { readFileSync, mkdirSync } from 'node:fs';
import { inflateSync } from 'node:zlib';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { before, after } from 'node:test';

const here = dirname(fileURLToPath(import.meta.url));
export const webRoot = join(here, '..');
export const shotDir = process.env.ORVANEL_PAGE_SHOTS || join(webRoot, 'test-output');

export const CSP = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
  + "connect-src 'none'; object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'";

const FILES = {
  '/index.html': ['index.html', 'text/html; charset=utf-8'],
  '/assets/index-BCNsl_rI.js': ['assets/index-BCNsl_rI.js', 'text/javascript'],
  '/assets/index-CLkWl625.css': ['assets/index-CLkWl625.css', 'text/css'],
  '/assets/window-B2pKiVPA.js': ['assets/window-B2pKiVPA.js', 'text/javascript'],
};

const standInSource = readFileSync(join(here, 'bridge-stand-in.js'), 'utf8');

const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// Starts the static server and the browser; returns { origin, browser, close }.
// Registers the shared fixture for a test file and returns it with `withPage(fn, options)`, which
// opens a page, runs fn, checks that the page stayed clean (plus `check`, when given) and closes it.
export function useFixture({ check } = {}) {
  const shared = { fixture: null };
  before(async () => {
    shared.fixture = await startFixture();
  });
  after(async () => {
    await shared.fixture.close();
  });
  shared.withPage = async (fn, options) => {
    const p = await openPage(shared.fixture, options);
    try {
      await fn(p);
      await p.assertClean();
      if (check) await check(p);
    } finally {
      await p.close();
    }
  };
  return shared;
}

export async function startFixture() {
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    const file = FILES[path];
    if (req.method !== 'GET' || !file) {
      res.writeHead(404).end();
      return;
    }
    const headers = { 'Content-Type': file[1], 'Cache-Control': 'no-store' };
    if (path === '/index.html') headers['Content-Security-Policy'] = CSP;
    res.writeHead(200, headers).end(readFileSync(join(webRoot, file[0])));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({
    executablePath: process.env.ORVANEL_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
  });
  return {
    origin,
    browser,
    async close() {
      await browser.close();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// Opens the page in a fresh context. Returns a helper object around the Playwright page.
export async function openPage(fixture, { width = 1120, height = 760, init = '' } = {}) {
  const context = await fixture.browser.newContext({
    viewport: { width, height },
    acceptDownloads: true,
    serviceWorkers: 'block',
  });
  // Nothing leaves this machine: only the page's own server is reachable.
  await context.route('**/*', (route) => {
    if (route.request().url().startsWith(`${fixture.origin}/`)) return route.continue();
    return route.abort();
  });
  await context.addInitScript({ content: standInSource + '\n' + init });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(String(err)));
  page.on('console', (msg) => {
    if (msg.type() === 'error') errors.push(msg.text());
  });
  const requests = [];
  page.on('request', (req) => requests.push(new URL(req.url()).pathname));
  await page.goto(`${fixture.origin}/index.html`);
  await page.waitForFunction(() => window.__standIn.listeners('core-event') > 0);
  return new PageUnderTest(context, page, errors, requests);
}

export class PageUnderTest {
  constructor(context, page, errors, requests) {
    this.context = context;
    this.page = page;
    this.errors = errors;
    this.requests = requests;
  }

  // Pushes engine events ("core-event" payloads) in order.
  async emit(...events) {
    await this.page.evaluate((list) => {
      for (const ev of list) window.__standIn.emit('core-event', ev);
    }, events);
  }

  async calls(filter) {
    const all = await this.page.evaluate(() => window.__standIn.calls);
    return filter ? all.filter((c) => (typeof filter === 'string' ? c.cmd === filter : filter(c))) : all;
  }

  async clearCalls() {
    await this.page.evaluate(() => {
      window.__standIn.calls.length = 0;
    });
  }

  // The input events sent so far, in order.
  async inputs() {
    return (await this.calls('send_input')).map((c) => c.args.event);
  }

  async respond(cmd, outcome) {
    await this.page.evaluate(([c, o]) => window.__standIn.respond(c, o), [cmd, outcome]);
  }

  async setClock(ms) {
    await this.page.evaluate((t) => {
      window.__standIn.now = t;
    }, ms);
  }

  text(selector) {
    return this.page.locator(selector).textContent();
  }

  async hidden(selector) {
    return this.page.locator(selector).evaluate((e) => e.classList.contains('hidden'));
  }

  async status() {
    return this.text('#status');
  }

  // Lets pending promise callbacks and image decodes settle (on the real clock, also under
  // FAKE_TIME).
  async settle() {
    await this.page.evaluate(() => new Promise((r) => (window.__realSetTimeout || setTimeout)(r, 30)));
  }

  async viewAsViewer(peer = '987 654 321') {
    await this.emit({ type: 'session_started', role: 'viewer', peer_display: peer });
  }

  async screenshot(name) {
    mkdirSync(shotDir, { recursive: true });
    await this.page.screenshot({ path: join(shotDir, `${name}.png`) });
  }

  // The page must run clean under its policy: no violations, no script errors.
  async assertClean() {
    const violations = await this.page.evaluate(() => window.__standIn.violations);
    assert.deepEqual(violations, [], 'content-security-policy violations');
    assert.deepEqual(this.errors, [], 'page errors');
  }

  // Drops reported errors that a test provoked on purpose.
  allowErrors(pattern) {
    const kept = this.errors.filter((e) => !pattern.test(e));
    this.errors.splice(0, this.errors.length, ...kept);
  }

  async close() {
    await this.context.close();
  }
}

// A picture as a data-URL payload: a grid of distinct colours, made by the browser's own canvas.
export async function gridPicture(page, { width, height, cols = 4, rows = 4, mime = 'image/png' }) {
  return page.evaluate(({ w, h, c, r, m }) => {
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const g = canvas.getContext('2d');
    for (let j = 0; j < r; j++) {
      for (let i = 0; i < c; i++) {
        g.fillStyle = `rgb(${40 + i * 60}, ${40 + j * 60}, ${(i + j) % 2 ? 220 : 20})`;
        g.fillRect((i * w) / c, (j * h) / r, w / c, h / r);
      }
    }
    return canvas.toDataURL(m).split(',')[1];
  }, { w: width, h: height, c: cols, r: rows, m: mime });
}

// A picture of one colour as a PNG data-URL payload, made by the browser's own canvas.
export function solidPicture(p, width, height, colour) {
  return p.page.evaluate(([w, h, fill]) => {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const g = c.getContext('2d');
    g.fillStyle = fill;
    g.fillRect(0, 0, w, h);
    return c.toDataURL('image/png').split(',')[1];
  }, [width, height, colour]);
}

export function gridColour(i, j) {
  return [40 + i * 60, 40 + j * 60, (i + j) % 2 ? 220 : 20];
}

// Reads a screenshot: a minimal decoder of 8-bit, non-interlaced RGB or RGBA PNG files.
export function decodePng(buffer) {
  const width = buffer.readUInt32BE(16);
  const height = buffer.readUInt32BE(20);
  const depth = buffer[24];
  const colourType = buffer[25];
  if (depth !== 8 || (colourType !== 2 && colourType !== 6) || buffer[28] !== 0) {
    throw new Error(`unsupported PNG: depth ${depth}, colour type ${colourType}`);
  }
  const channels = colourType === 6 ? 4 : 3;
  const chunks = [];
  for (let at = 8; at < buffer.length;) {
    const length = buffer.readUInt32BE(at);
    const type = buffer.toString('latin1', at + 4, at + 8);
    if (type === 'IDAT') chunks.push(buffer.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(chunks));
  const stride = width * channels;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? out[y * stride + x - channels] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? out[(y - 1) * stride + x - channels] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[y * stride + x] = v & 0xff;
    }
  }
  return {
    width,
    height,
    pixel(x, y) {
      const at = Math.floor(y) * stride + Math.floor(x) * channels;
      return [out[at], out[at + 1], out[at + 2]];
    },
  };
}

// An init script that puts the page's time in the test's hands: performance.now, setTimeout,
// requestAnimationFrame and every event's timeStamp read a clock that stands still until the
// test moves it. window.__clock:
//   advance(ms)   moves the clock on, running the timers that fall due on the way, in order;
//   frame()       runs the animation frames asked for so far (one painted frame), at the clock's time;
//   stampNext(type, t)  gives the next event of that type the time t, as an event that waited
//                 in a busy web process is handled later than it was made.
// An event takes the clock's time when it is first read, which is while it is being handled.
// Playwright's own waits (waitForFunction) run on the page's timers: tests under this clock poll
// with settle() instead.
export const FAKE_TIME = `
(() => {
  let now = 10000;
  let nextId = 1;
  const timers = new Map();
  let frames = [];
  const stamps = new WeakMap();
  const pending = new Map();
  window.__realSetTimeout = window.setTimeout.bind(window);
  performance.now = () => now;
  window.setTimeout = (fn, ms = 0, ...args) => {
    const id = nextId++;
    timers.set(id, { at: now + Math.max(0, Number(ms) || 0), run: () => fn(...args) });
    return id;
  };
  window.clearTimeout = (id) => { timers.delete(id); };
  window.requestAnimationFrame = (fn) => {
    const id = nextId++;
    frames.push({ id, fn });
    return id;
  };
  window.cancelAnimationFrame = (id) => { frames = frames.filter((f) => f.id !== id); };
  Object.defineProperty(Event.prototype, 'timeStamp', {
    configurable: true,
    get() {
      if (!stamps.has(this)) stamps.set(this, now);
      return stamps.get(this);
    },
  });
  for (const type of ['keydown', 'keyup', 'mousedown', 'mouseup', 'click', 'pointerdown', 'pointerup']) {
    window.addEventListener(type, (e) => {
      if (pending.has(type)) {
        stamps.set(e, pending.get(type));
        pending.delete(type);
      }
    }, true);
  }
  window.__clock = {
    get now() { return now; },
    advance(ms) {
      const end = now + ms;
      for (;;) {
        let due = null;
        for (const [id, t] of timers) if (t.at <= end && (!due || t.at < due[1].at)) due = [id, t];
        if (!due) break;
        timers.delete(due[0]);
        now = Math.max(now, due[1].at);
        due[1].run();
      }
      now = end;
    },
    frame() {
      const list = frames;
      frames = [];
      for (const f of list) f.fn(now);
      return list.length;
    },
    stampNext(type, t) { pending.set(type, t); },
  };
})();`;
