// The remote picture belongs to its session: a new session's view starts blank, nothing of an
// ended session stays drawn, and a picture of the session before is never drawn into the next.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { useFixture, decodePng, shotDir, solidPicture } from './harness.mjs';

const shared = useFixture();
const { withPage } = shared;

// The canvas: its pixel size and how many of its pixels are drawn at all (alpha above 0), and
// the colour at one point.
function canvasState(p, x = 5, y = 5) {
  return p.page.evaluate(([px, py]) => {
    const c = document.getElementById('screen');
    const all = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let drawn = 0;
    for (let i = 3; i < all.length; i += 4) if (all[i] !== 0) drawn++;
    const at = c.getContext('2d').getImageData(px, py, 1, 1).data;
    return { size: [c.width, c.height], drawn, at: [...at] };
  }, [x, y]);
}

function frame(data, width, height) {
  return { type: 'frame', mime: 'image/png', data_b64: data, width, height };
}

const BLANK = { size: [1280, 720], drawn: 0, at: [0, 0, 0, 0] };

// A screenshot of the session view: the canvas's box shows the canvas's own black background
// and nothing of the picture before (sampled on a grid across the box).
async function assertViewBlank(p, name) {
  await p.screenshot(name);
  const png = decodePng(readFileSync(join(shotDir, `${name}.png`)));
  const box = await p.page.locator('#screen').evaluate((e) => e.getBoundingClientRect().toJSON());
  assert.ok(box.width > 100 && box.height > 50, JSON.stringify(box));
  for (let j = 1; j < 8; j++) {
    for (let i = 1; i < 8; i++) {
      const x = box.left + (box.width * i) / 8;
      const y = box.top + (box.height * j) / 8;
      assert.deepEqual(png.pixel(x, y), [0, 0, 0], `${name}: the view at ${Math.round(x)},${Math.round(y)}`);
    }
  }
}

// How a session can end; each leaves the page as the engine would.
const ENDINGS = [
  {
    name: 'ended by the user with Disconnect',
    async end(p) {
      await p.page.click('#disconnect');
      await p.page.waitForFunction(() => window.__standIn.calls.some((c) => c.cmd === 'disconnect'));
      await p.emit({ type: 'session_ended', reason: 'Disconnected' });
    },
  },
  {
    name: 'ended by the peer',
    async end(p) {
      await p.emit({ type: 'session_ended', reason: 'The other computer disconnected.' });
    },
  },
  {
    name: 'ended by the peer going offline',
    async end(p) {
      await p.emit({ type: 'session_ended', reason: 'The other computer went offline.' });
    },
  },
  {
    name: 'ended by an error',
    async end(p) {
      await p.emit({
        type: 'session_ended',
        reason: 'Could not reach the connection service. Check your internet and try again.',
      });
    },
  },
  {
    name: 'ended with no reason',
    async end(p) {
      await p.emit({ type: 'session_ended', reason: null });
    },
  },
  {
    name: 'replaced by a new session without an end',
    replaced: true,
    async end() {},
  },
];

for (const ending of ENDINGS) {
  test(`session ${ending.name}: blank until the next session's first frame`, () => withPage(async (p) => {
    await p.viewAsViewer('111 111 111');
    const red = await solidPicture(p, 320, 200, '#ff0000');
    await p.emit(frame(red, 320, 200), { type: 'cursor', x: 0.5, y: 0.5 });
    await p.page.waitForFunction(() => document.getElementById('screen').width === 320);
    assert.deepEqual(await canvasState(p), { size: [320, 200], drawn: 320 * 200, at: [255, 0, 0, 255] });
    assert.equal(await p.hidden('#remote-cursor'), false);

    await ending.end(p);
    if (!ending.replaced) {
      assert.equal(await p.hidden('#home'), false);
      assert.deepEqual(await canvasState(p), BLANK, 'nothing of the ended session stays in the canvas');
      assert.equal(await p.hidden('#remote-cursor'), true);
      // A picture arriving after its session ended is not taken.
      await p.emit(frame(red, 320, 200));
      await p.settle();
      assert.deepEqual(await canvasState(p), BLANK);
    }

    await p.viewAsViewer('222 222 222');
    assert.equal(await p.text('#session-label'), 'Connected to 222 222 222');
    assert.deepEqual(await canvasState(p), BLANK, 'the new session starts blank');
    assert.equal(await p.hidden('#remote-cursor'), true, 'no marker of the session before');
    await assertViewBlank(p, `session-picture-blank-${ENDINGS.indexOf(ending)}`);

    const green = await solidPicture(p, 400, 300, '#00ff00');
    await p.emit(frame(green, 400, 300));
    await p.page.waitForFunction(() => document.getElementById('screen').width === 400);
    assert.deepEqual(await canvasState(p), { size: [400, 300], drawn: 400 * 300, at: [0, 255, 0, 255] });
  }));
}

// Holds every picture's decode until the test lets it through.
const GATED_DECODES = `
(() => {
  const real = HTMLImageElement.prototype.decode;
  const gate = [];
  window.__decodeGate = gate;
  HTMLImageElement.prototype.decode = function decode() {
    return new Promise((resolve, reject) => {
      gate.push(() => real.call(this).then(resolve, reject));
    });
  };
})();`;

const release = (p, i) => p.page.evaluate((n) => window.__decodeGate[n](), i);
const decodes = (p, n) => p.page.waitForFunction((k) => window.__decodeGate.length === k, n);

test('a picture still decoding when its session ends is not drawn into the next one', () => withPage(async (p) => {
  const red = await solidPicture(p, 320, 200, '#ff0000');
  const blue = await solidPicture(p, 160, 100, '#0000ff');
  const green = await solidPicture(p, 400, 300, '#00ff00');
  await p.viewAsViewer('111 111 111');
  await p.emit(frame(red, 320, 200));
  await decodes(p, 1);
  // While red decodes: blue takes the waiting slot, then the session ends and the next starts.
  await p.emit(frame(blue, 160, 100), { type: 'session_ended', reason: 'Disconnected' });
  await p.viewAsViewer('222 222 222');
  await release(p, 0);
  await p.settle();
  assert.deepEqual(await canvasState(p), BLANK, 'the old picture was dropped once decoded');
  assert.equal(await p.page.evaluate(() => window.__decodeGate.length), 1, 'the waiting old picture is never decoded');

  // The next session's first frame is decoded and drawn, also when it waited behind an old one.
  await p.emit(frame(red, 320, 200));
  await decodes(p, 2);
  await p.emit({ type: 'session_started', role: 'viewer', peer_display: '333 333 333' }, frame(green, 400, 300));
  await release(p, 1);
  await decodes(p, 3);
  assert.deepEqual(await canvasState(p), BLANK);
  await release(p, 2);
  await p.page.waitForFunction(() => document.getElementById('screen').width === 400);
  assert.deepEqual(await canvasState(p), { size: [400, 300], drawn: 400 * 300, at: [0, 255, 0, 255] });
}, { init: GATED_DECODES }));

test('a frame before any session is not drawn; the first session still starts blank', () => withPage(async (p) => {
  const red = await solidPicture(p, 320, 200, '#ff0000');
  await p.emit(frame(red, 320, 200));
  await p.settle();
  assert.deepEqual(await canvasState(p), BLANK);
  await p.viewAsViewer();
  assert.deepEqual(await canvasState(p), BLANK);
}));
