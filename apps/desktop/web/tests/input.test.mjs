// Input capture on the session screen: pointer fractions, the move throttle, buttons, wheel,
// keys, view only, and that nothing stays held on the remote side.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useFixture, gridPicture, gridColour, decodePng } from './harness.mjs';

const shared = useFixture();
const { withPage } = shared;

// A viewer session showing a 1280 x 720 picture of 4 x 4 coloured cells.
async function viewing(p) {
  await p.viewAsViewer();
  const data = await gridPicture(p.page, { width: 1280, height: 720 });
  await p.emit({ type: 'frame', mime: 'image/png', data_b64: data, width: 1280, height: 720 });
  await p.page.waitForFunction(
    () => document.getElementById('screen').getContext('2d').getImageData(5, 5, 1, 1).data[3] === 255);
  await p.setClock(1000);
  await p.clearCalls();
}

let clock = 1000;
// One pointer move that passes the throttle; returns the mouse_move it sent, if any.
async function moveTo(p, x, y) {
  clock += 100;
  await p.setClock(clock);
  const before = (await p.inputs()).length;
  await p.page.mouse.move(x, y);
  const sent = (await p.inputs()).slice(before).filter((e) => e.type === 'mouse_move');
  return sent.at(-1);
}

function near(actual, expected, tolerance, label) {
  assert.ok(Math.abs(actual - expected) <= tolerance, `${label}: ${actual} is not within ${tolerance} of ${expected}`);
}

// Where the canvas's box can be seen: its on-screen box cut by the viewport's inner box.
async function geometry(p) {
  return p.page.evaluate(() => {
    const c = document.getElementById('screen').getBoundingClientRect();
    const vp = document.getElementById('viewport');
    const v = vp.getBoundingClientRect();
    const visible = {
      left: Math.max(c.left, v.left),
      top: Math.max(c.top, v.top),
      right: Math.min(c.right, v.left + vp.clientWidth, innerWidth),
      bottom: Math.min(c.bottom, v.top + vp.clientHeight, innerHeight),
    };
    return { box: { x: c.left, y: c.top, width: c.width, height: c.height }, visible };
  });
}

const VIEW_CASES = [
  { mode: 'fit', zoom: '50' },
  { mode: 'fit', zoom: '100' },
  { mode: 'fit', zoom: '200' },
  { mode: 'fill', zoom: '100' },
  { mode: 'fill', zoom: '150' },
  { mode: 'original', zoom: '75' },
  { mode: 'original', zoom: '125', scroll: true },
];

test('pointer positions are fractions of the picture under the pointer, in every view mode and zoom', () =>
  withPage(async (p) => {
    await viewing(p);
    for (const c of VIEW_CASES) {
      const label = `${c.mode} at ${c.zoom}%`;
      await p.page.selectOption('#view-mode', c.mode);
      await p.page.selectOption('#zoom', c.zoom);
      await p.page.evaluate(() => document.getElementById('viewport').scrollTo(0, 0));
      let { box, visible } = await geometry(p);
      if (c.mode === 'fill') {
        const v = await p.page.locator('#viewport').boundingBox();
        near(box.width, v.width, 1, `${label} width`);
        near(box.height, v.height, 1, `${label} height`);
      } else if (c.mode === 'original') {
        near(box.width, 1280 * Number(c.zoom) / 100, 0.5, `${label} width`);
      } else {
        near(box.width / box.height, 1280 / 720, 0.01, `${label} proportions`);
      }

      const topLeft = await moveTo(p, box.x, box.y);
      near(topLeft.x, 0, 0.002, `${label} left`);
      near(topLeft.y, 0, 0.002, `${label} top`);

      if (c.scroll) {
        await p.page.evaluate(() => {
          const vp = document.getElementById('viewport');
          vp.scrollTo(vp.scrollWidth, vp.scrollHeight);
        });
        ({ box, visible } = await geometry(p));
      }
      if (box.x + box.width <= visible.right + 0.5 && box.y + box.height <= visible.bottom + 0.5) {
        const bottomRight = await moveTo(p, box.x + box.width - 0.5, box.y + box.height - 0.5);
        near(bottomRight.x, 1, 0.01, `${label} right`);
        near(bottomRight.y, 1, 0.01, `${label} bottom`);
      } else {
        assert.ok(c.zoom === '200', `${label}: bottom right corner unexpectedly out of view`);
      }

      // The cell that the sent fraction names is the cell that the pointer is over.
      const shot = decodePng(await p.page.screenshot());
      let probes = 0;
      for (let j = 0; j < 4; j++) {
        for (let i = 0; i < 4; i++) {
          const x = box.x + ((i + 0.5) / 4) * box.width;
          const y = box.y + ((j + 0.5) / 4) * box.height;
          if (x < visible.left + 2 || x > visible.right - 2 || y < visible.top + 2 || y > visible.bottom - 2) continue;
          const sent = await moveTo(p, x, y);
          const cell = [Math.floor(sent.x * 4), Math.floor(sent.y * 4)];
          const seen = shot.pixel(x, y);
          const want = gridColour(...cell);
          for (let k = 0; k < 3; k++) near(seen[k], want[k], 8, `${label} colour at cell ${cell}`);
          probes++;
        }
      }
      assert.ok(probes >= 1, `${label}: no cell in view`);
    }
  }));

test('moves pass at most once per 24 ms on the monotonic clock', () => withPage(async (p) => {
  await viewing(p);
  const box = await p.page.locator('#screen').boundingBox();
  const run = async (start, step, count) => {
    await p.clearCalls();
    for (let k = 0; k < count; k++) {
      await p.setClock(start + k * step);
      await p.page.mouse.move(box.x + 10 + k * 5, box.y + 10);
    }
    return (await p.inputs()).map((e) => Math.round(e.x * box.width - 10) / 5);
  };
  assert.deepEqual(await run(10000, 10, 7), [0, 3, 6], '10 ms apart: every third');
  assert.deepEqual(await run(20000, 24, 5), [0, 1, 2, 3, 4], '24 ms apart: all');
  assert.deepEqual(await run(30000, 23.5, 3), [0, 2], 'fractions of a millisecond count');
}));

test('a move held back by the throttle goes out before the next button or wheel event', () => withPage(async (p) => {
  await viewing(p);
  const box = await p.page.locator('#screen').boundingBox();
  await p.setClock(5000);
  await p.page.mouse.move(box.x + 100, box.y + 100);
  await p.setClock(5010);
  await p.page.mouse.move(box.x + 200, box.y + 150);
  await p.page.mouse.down();
  await p.page.mouse.up();
  await p.setClock(5020);
  await p.page.mouse.move(box.x + 300, box.y + 150);
  await p.page.mouse.wheel(0, 120);
  await p.settle();
  const events = await p.inputs();
  assert.deepEqual(events.map((e) => e.type),
    ['mouse_move', 'mouse_move', 'mouse_down', 'mouse_up', 'mouse_move', 'wheel']);
  near(events[1].x * box.width, 200, 0.5, 'held-back move x');
  near(events[1].y * box.height, 150, 0.5, 'held-back move y');
  near(events[4].x * box.width, 300, 0.5, 'second held-back move x');
  assert.deepEqual(events.slice(2, 4), [{ type: 'mouse_down', button: 0 }, { type: 'mouse_up', button: 0 }]);
  assert.deepEqual(events[5], { type: 'wheel', delta_x: 0, delta_y: 120 });
}));

test('buttons: the secondary one opens no menu; a release outside the canvas is still sent', () => withPage(async (p) => {
  await viewing(p);
  const box = await p.page.locator('#screen').boundingBox();
  await p.page.evaluate(() => {
    window.__menus = [];
    window.addEventListener('contextmenu', (e) => window.__menus.push(e.defaultPrevented));
  });
  await p.page.mouse.click(box.x + 50, box.y + 50, { button: 'right' });
  await p.page.mouse.click(box.x + 50, box.y + 50, { button: 'middle' });
  await p.settle();
  assert.deepEqual(await p.page.evaluate(() => window.__menus), [true]);
  const buttons = (await p.inputs()).filter((e) => e.type !== 'mouse_move');
  assert.deepEqual(buttons, [
    { type: 'mouse_down', button: 2 }, { type: 'mouse_up', button: 2 },
    { type: 'mouse_down', button: 1 }, { type: 'mouse_up', button: 1 },
  ]);

  await p.clearCalls();
  await p.page.mouse.move(box.x + 50, box.y + 50);
  await p.page.mouse.down();
  const bar = await p.page.locator('.session-bar').boundingBox();
  await p.page.mouse.move(bar.x + 5, bar.y + 5, { steps: 3 });
  await p.page.mouse.up();
  await p.settle();
  const sent = (await p.inputs()).filter((e) => e.type !== 'mouse_move');
  assert.deepEqual(sent, [{ type: 'mouse_down', button: 0 }, { type: 'mouse_up', button: 0 }]);
}));

test('wheel deltas go out as reported and the viewport may still scroll', () => withPage(async (p) => {
  await viewing(p);
  await p.page.selectOption('#view-mode', 'original');
  await p.page.selectOption('#zoom', '200');
  const box = await p.page.locator('#viewport').boundingBox();
  await p.page.mouse.move(box.x + 100, box.y + 100);
  await p.clearCalls();
  await p.page.mouse.wheel(30, 200);
  await p.page.waitForFunction(() => document.getElementById('viewport').scrollTop > 0);
  assert.deepEqual((await p.inputs()).filter((e) => e.type === 'wheel'), [{ type: 'wheel', delta_x: 30, delta_y: 200 }]);
}));

test('keys while viewing go to the remote and do nothing here, wherever the focus is', () => withPage(async (p) => {
  await viewing(p);
  await p.page.evaluate(() => {
    window.__prevented = [];
    window.addEventListener('keydown', (e) => window.__prevented.push(e.defaultPrevented));
  });
  await p.page.focus('#zoom');
  await p.page.keyboard.down('Control');
  await p.page.keyboard.press('ArrowDown');
  await p.page.keyboard.up('Control');
  await p.page.keyboard.down('a');
  await p.page.keyboard.down('a'); // an automatic repeat
  await p.page.keyboard.up('a');
  await p.page.keyboard.press('F5');
  await p.settle();
  assert.deepEqual(await p.inputs(), [
    { type: 'key_down', code: 'ControlLeft', key: 'Control' },
    { type: 'key_down', code: 'ArrowDown', key: 'ArrowDown' },
    { type: 'key_up', code: 'ArrowDown', key: 'ArrowDown' },
    { type: 'key_up', code: 'ControlLeft', key: 'Control' },
    { type: 'key_down', code: 'KeyA', key: 'a' },
    { type: 'key_down', code: 'KeyA', key: 'a' },
    { type: 'key_up', code: 'KeyA', key: 'a' },
    { type: 'key_down', code: 'F5', key: 'F5' },
    { type: 'key_up', code: 'F5', key: 'F5' },
  ]);
  assert.ok((await p.page.evaluate(() => window.__prevented)).every(Boolean));
  assert.equal(await p.page.inputValue('#zoom'), '100', 'the focused select did not move');
  assert.equal(await p.page.evaluate(() => window.__standIn.listeners('core-event')), 1, 'no reload');
}));

test('on the host side and at home the canvas and keys send nothing and keys work as usual', () =>
  withPage(async (p) => {
    await p.page.locator('#remote-id').focus();
    await p.page.keyboard.type('123456');
    assert.equal(await p.page.inputValue('#remote-id'), '123 456');
    await p.emit({ type: 'session_started', role: 'host', peer_display: 'x' });
    await p.page.evaluate(() => {
      window.__prevented = [];
      window.addEventListener('keydown', (e) => window.__prevented.push(e.defaultPrevented));
    });
    const box = await p.page.locator('#screen').boundingBox();
    await p.page.mouse.move(box.x + 10, box.y + 10);
    await p.page.mouse.click(box.x + 20, box.y + 20);
    await p.page.mouse.wheel(0, 50);
    await p.page.keyboard.press('b');
    await p.settle();
    assert.deepEqual(await p.inputs(), []);
    assert.deepEqual(await p.page.evaluate(() => window.__prevented), [false]);
  }));

test('view only keeps pointer, wheel, keys, hotkeys and clipboard here, but not the screen or quality', () =>
  withPage(async (p) => {
    await viewing(p);
    await p.emit({ type: 'displays', displays: [{ index: 0, name: 'A' }, { index: 1, name: 'B' }], active: 0 });
    await p.page.check('#view-only');
    const box = await p.page.locator('#screen').boundingBox();
    await moveTo(p, box.x + 30, box.y + 30);
    await p.page.mouse.down();
    await p.page.mouse.up();
    await p.page.mouse.wheel(0, 40);
    await p.page.keyboard.press('x');
    for (const id of ['#cad', '#taskmgr', '#get-clip', '#send-clip']) await p.page.click(id);
    await p.page.selectOption('#display-sel', '1');
    await p.page.selectOption('#quality-sel', 'low');
    await p.settle();
    assert.deepEqual(await p.inputs(), [
      { type: 'select_display', index: 1 },
      { type: 'set_quality', preset: 'low' },
    ]);
    assert.notEqual(await p.status(), 'Clipboard sent to remote');
    // The home screen clears view only.
    await p.emit({ type: 'session_ended', reason: 'x' });
    await p.viewAsViewer();
    assert.equal(await p.page.isChecked('#view-only'), false);
    await p.clearCalls();
    await p.page.keyboard.press('y');
    assert.equal((await p.inputs()).length, 2);
  }));

test('nothing stays held remotely: losing focus, view only and the session end release keys and buttons', async () => {
  const endings = [
    ['the window loses focus', (p) => p.page.evaluate(() => window.dispatchEvent(new Event('blur')))],
    // The held button keeps the pointer on the canvas, so the box is ticked from the page.
    ['view only is checked', (p) => p.page.evaluate(() => document.getElementById('view-only').click())],
    ['the session ends', (p) => p.emit({ type: 'session_ended', reason: 'gone' })],
  ];
  for (const [name, end] of endings) {
    await withPage(async (p) => {
      await viewing(p);
      const box = await p.page.locator('#screen').boundingBox();
      await p.page.mouse.move(box.x + 40, box.y + 40);
      await p.page.keyboard.down('Shift');
      await p.page.keyboard.down('KeyQ');
      await p.page.keyboard.up('KeyQ');
      await p.page.keyboard.down('KeyW');
      await p.page.mouse.down({ button: 'right' });
      await p.clearCalls();
      await end(p);
      await p.settle();
      const released = (await p.inputs()).sort((a, b) => JSON.stringify(a).localeCompare(JSON.stringify(b)));
      assert.deepEqual(released, [
        { type: 'key_up', code: 'KeyW', key: 'W' },
        { type: 'key_up', code: 'ShiftLeft', key: 'Shift' },
        { type: 'mouse_up', button: 2 },
      ], name);
      // Released once: a second ending sends nothing more.
      await p.clearCalls();
      await p.page.evaluate(() => window.dispatchEvent(new Event('blur')));
      await p.settle();
      assert.deepEqual(await p.inputs(), [], `${name}: released twice`);
    });
  }
});
