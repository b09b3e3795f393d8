// The page at start, its look at three window widths, and screenshots for a reviewer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useFixture, openPage, gridPicture } from './harness.mjs';

const shared = useFixture();
const { withPage } = shared;

const RECENTS = {
  type: 'recents',
  items: [
    { id: '111222333', display: '111 222 333', hostname: 'a-very-long-host-name-that-cannot-fit-on-one-card.example', last_at: 3, password: null, favorite: false },
    { id: '444555666', display: '444 555 666', hostname: 'studio', last_at: 2, password: null, favorite: true },
    { id: '777888999', display: '', hostname: '', last_at: 1, password: null, favorite: false },
  ],
};

test('start state: home showing, everything else hidden, no requests beyond the page', async () => {
  const p = await openPage(shared.fixture, {
    init: "localStorage.setItem('orvanel.server', 'ws://old');",
  });
  try {
    const shown = async (sel) => !(await p.hidden(sel));
    assert.equal(await p.page.title(), 'Orvanel');
    assert.equal(await p.status(), 'Starting\u2026');
    assert.equal(await p.text('#my-id'), '\u2022\u2022\u2022 \u2022\u2022\u2022 \u2022\u2022\u2022');
    assert.equal(await shown('#home'), true);
    for (const sel of ['#session', '#incoming', '#connect-overlay', '#connect-fail', '#warning', '#remote-cursor']) {
      assert.equal(await shown(sel), false, sel);
    }
    assert.equal(await shown('#recents-empty'), true);
    assert.equal(await p.page.locator('#viewport').getAttribute('class'), 'canvas-wrap mode-fit');
    assert.deepEqual(await p.page.evaluate(() => {
      const c = document.getElementById('screen');
      return [c.width, c.height, c.tabIndex];
    }), [1280, 720, 0]);
    assert.equal(await p.page.evaluate(() => [...document.querySelectorAll('button')]
      .filter((b) => b.type !== 'button').length), 0, 'no button submits');
    const selects = await p.page.evaluate(() => Object.fromEntries(['view-mode', 'zoom', 'display-sel', 'quality-sel']
      .map((id) => [id, [document.getElementById(id).value,
        [...document.getElementById(id).options].map((o) => `${o.value}:${o.textContent}`)]])));
    assert.deepEqual(selects, {
      'view-mode': ['fit', ['fit:Best fit', 'fill:Stretch', 'original:Original size']],
      zoom: ['100', ['50:50%', '75:75%', '100:100%', '125:125%', '150:150%', '200:200%']],
      'display-sel': ['0', ['0:Screen 1']],
      'quality-sel': ['medium', ['low:Low', 'medium:Medium', 'high:High']],
    });
    assert.deepEqual(await p.page.evaluate(() => ['show-local-cursor', 'show-remote-cursor', 'view-only', 'unattended-on']
      .map((id) => document.getElementById(id).checked)), [true, true, false, false]);
    assert.deepEqual(await p.page.evaluate(() => {
      const f = (id) => document.getElementById(id);
      return [f('unattended-pass').type, f('unattended-pass').autocomplete, f('unattended-pass').spellcheck,
        f('remote-pass').type, f('remote-id').maxLength];
    }), ['password', 'new-password', false, 'password', -1]);
    assert.equal(await p.page.evaluate(() => localStorage.getItem('orvanel.server')), null);
    assert.deepEqual(await p.calls(), [], 'the page asks the engine for nothing at start');
    assert.deepEqual(p.requests.sort(), ['/assets/index-BCNsl_rI.js', '/assets/index-CLkWl625.css', '/index.html']);
    await p.assertClean();
  } finally {
    await p.close();
  }
});

test('the dark theme: palette, type and controls', () => withPage(async (p) => {
  const style = (sel, props) => p.page.locator(sel).first().evaluate((e, names) => {
    const cs = getComputedStyle(e);
    return Object.fromEntries(names.map((n) => [n, cs.getPropertyValue(n).trim()]));
  }, props);
  assert.deepEqual(await style(':root', ['--bg', '--bg-card', '--line', '--text', '--muted', '--accent', '--accent-2', '--danger', '--ok']), {
    '--bg': '#0c111a', '--bg-card': '#161e2c', '--line': '#2b364a', '--text': '#eef3fb', '--muted': '#8b98b0',
    '--accent': '#3b9eff', '--accent-2': '#1e78d6', '--danger': '#e25b5b', '--ok': '#3ecf8e',
  });
  assert.deepEqual(await style('body', ['background-color', 'color', 'margin']),
    { 'background-color': 'rgb(12, 17, 26)', color: 'rgb(238, 243, 251)', margin: '0px' });
  assert.deepEqual(await style('#status', ['color', 'font-size', 'border-radius']),
    { color: 'rgb(62, 207, 142)', 'font-size': '12px', 'border-radius': '999px' });
  assert.deepEqual(await style('#connect', ['background-color', 'color', 'border-radius']),
    { 'background-color': 'rgb(59, 158, 255)', color: 'rgb(255, 255, 255)', 'border-radius': '11px' });
  assert.deepEqual(await style('#disconnect', ['background-color']), { 'background-color': 'rgb(226, 91, 91)' });
  assert.deepEqual(await style('#my-id', ['font-size', 'font-weight']), { 'font-size': '34px', 'font-weight': '700' });
  // Class rules on fields are not overridden by the plain field rule.
  assert.deepEqual(await style('#remote-pass', ['font-size']), { 'font-size': '14px' });
  assert.deepEqual(await style('#remote-id', ['font-size', 'letter-spacing']), { 'font-size': '22px', 'letter-spacing': '2px' });
  assert.deepEqual(await style('#unattended-pass', ['font-size']), { 'font-size': '16px' });
  // A disabled Connect: faded, no pointer.
  await p.page.fill('#remote-id', '123456789');
  await p.page.click('#connect');
  assert.deepEqual(await style('#connect', ['opacity', 'cursor']), { opacity: '0.55', cursor: 'default' });
  await p.page.click('#connect-cancel');
  // Focus: accent border and halo, never the default outline, on fields and the toolbar's selects.
  const focused = { 'border-top-color': 'rgb(59, 158, 255)', 'box-shadow': 'rgba(59, 158, 255, 0.18) 0px 0px 0px 3px',
    'outline-style': 'none' };
  for (const sel of ['#remote-pass', '#remote-id', '#unattended-pass', '#zoom', '#quality-sel']) {
    if (sel === '#zoom') await p.viewAsViewer();
    await p.page.focus(sel);
    assert.deepEqual(await style(sel, Object.keys(focused)), focused, sel);
  }
  // The overlays' action buttons sit at the start of their row; only the text is centred.
  await p.emit({ type: 'session_started', role: 'host', peer_display: '1' }, { type: 'session_ended', reason: 'x' });
  const [card, ok] = await p.page.evaluate(() => ['#closed-overlay .card', '#closed-dismiss']
    .map((sel) => document.querySelector(sel).getBoundingClientRect().left));
  assert.ok(Math.abs(ok - (card + 1 + 26)) < 1, `OK at ${ok}, card at ${card}`);
  await p.page.click('#closed-dismiss');
  // Check boxes keep their own size.
  const box = await p.page.locator('#unattended-on').boundingBox();
  assert.ok(box.width < 24, `check box ${box.width} px wide`);
  // Selects and check boxes are drawn by the style sheet, never by the toolkit's light theme.
  for (const sel of ['#view-mode', '#zoom', '#display-sel', '#quality-sel', '#unattended-on', '#view-only']) {
    assert.deepEqual(await style(sel, ['appearance', 'color-scheme']), { appearance: 'none', 'color-scheme': 'dark' }, sel);
  }
  assert.deepEqual(await style('#quality-sel', ['background-color', 'color']),
    { 'background-color': 'rgb(18, 24, 38)', color: 'rgb(238, 243, 251)' });
  // The toolbar's selects: padding 6 px 8 px (the right side also holds the drawn arrow), radius
  // 8 px, the select's own type size rather than the labels' 12 px.
  assert.deepEqual(await style('#quality-sel', ['padding-top', 'padding-bottom', 'padding-left', 'padding-right',
    'border-top-left-radius', 'border-top-width']), { 'padding-top': '6px', 'padding-bottom': '6px',
    'padding-left': '8px', 'padding-right': '26px', 'border-top-left-radius': '8px', 'border-top-width': '1px' });
  assert.notEqual(await style('#quality-sel', ['font-size']).then((v) => v['font-size']), '12px');
  assert.match(await style('#quality-sel', ['background-image']).then((v) => v['background-image']), /^url\("data:image\/svg/);
  assert.deepEqual(await style('#view-only', ['background-color', 'border-top-color']),
    { 'background-color': 'rgb(15, 21, 32)', 'border-top-color': 'rgb(139, 152, 176)' }, 'unchecked: a dark box');
  assert.deepEqual(await style('#show-local-cursor', ['background-color']), { 'background-color': 'rgb(59, 158, 255)' },
    'checked: an accent box with a mark');
}));

test('a long host name ends in an ellipsis and Remove stays in the top right corner', () => withPage(async (p) => {
  await p.emit(RECENTS);
  const [name, card, remove] = await p.page.evaluate(() => {
    const c = document.querySelector('.recent-card');
    const n = c.querySelector('.recent-name');
    const r = c.querySelector('.recent-remove').getBoundingClientRect();
    const b = c.getBoundingClientRect();
    return [{ scroll: n.scrollWidth, client: n.clientWidth, height: n.getBoundingClientRect().height,
      overflow: getComputedStyle(n).textOverflow, right: n.getBoundingClientRect().right },
    { top: b.top, right: b.right }, { top: r.top, right: r.right, left: r.left }];
  });
  assert.ok(name.scroll > name.client, 'the name is cut');
  assert.equal(name.overflow, 'ellipsis');
  assert.ok(name.height < 25, 'on one line');
  assert.ok(Math.abs(remove.top - card.top - 8) < 1.5 && Math.abs(card.right - remove.right - 8) < 1.5);
  assert.ok(name.right <= remove.left, 'the name stops before Remove');
}));

test('overlays: the later one in the document is on top', () => withPage(async (p) => {
  await p.page.fill('#remote-id', '123456789');
  await p.page.click('#connect');
  await p.emit({ type: 'incoming', session_id: 's', from_display: '1', hostname: 'h' });
  // All three showing: Incoming, Connecting, Closed (the page itself never puts Closed over a prompt).
  await p.page.evaluate(() => {
    for (const id of ['connect-overlay', 'closed-overlay']) {
      document.getElementById(id).classList.remove('hidden');
      document.getElementById(id).inert = false;
    }
  });
  const top = await p.page.evaluate(() => document.elementFromPoint(innerWidth / 2, innerHeight / 2).closest('.overlay').id);
  assert.equal(top, 'closed-overlay');
  await p.page.click('#closed-dismiss');
  assert.equal(await p.page.evaluate(() => document.elementFromPoint(innerWidth / 2, innerHeight / 2).closest('.overlay').id),
    'connect-overlay');
}));

const WIDTHS = [
  { width: 1120, height: 760, columns: 2, shareRow: false, fits: true },
  { width: 900, height: 760, columns: 1, shareRow: false },
  { width: 640, height: 760, columns: 1, shareRow: true },
];

for (const w of WIDTHS) {
  test(`at ${w.width} px wide: ${w.columns} column(s)${w.shareRow ? ', fields and buttons share their rows' : ''}`, () =>
    withPage(async (p) => {
      await p.emit(
        { type: 'status', text: 'Ready' },
        { type: 'registered', id: '123456789', display: '123 456 789' },
        { ...RECENTS, items: RECENTS.items.slice(0, 2) },
        { type: 'presence', online: ['444555666'] },
        { type: 'unattended', enabled: true, has_password: true },
      );
      const layout = await p.page.evaluate(() => {
        const cols = getComputedStyle(document.getElementById('home')).gridTemplateColumns.split(' ').length;
        const row = (sel) => [...document.querySelector(sel).children].map((e) => Math.round(e.getBoundingClientRect().width));
        const tops = (sel) => [...document.querySelector(sel).children].map((e) => Math.round(e.getBoundingClientRect().top));
        return { cols, pass: row('.panel .field-row'), passTops: tops('.panel .field-row'), connect: row('.connect-row'),
          id: getComputedStyle(document.getElementById('my-id')).fontSize,
          header: getComputedStyle(document.querySelector('.header')).padding };
      });
      assert.equal(layout.cols, w.columns);
      const [field, gen, save] = layout.pass;
      if (w.columns === 2) {
        // Too narrow for the longest placeholder beside the buttons: the password field has a
        // line of its own; Generate and Save share the one under it.
        assert.ok(field > gen + save && Math.abs(gen - save) <= 5, `password row ${layout.pass}`);
      } else if (!w.shareRow) {
        // One row: the field takes the free width, the buttons keep theirs.
        assert.ok(field > gen + save && gen > save && layout.passTops.every((t) => t === layout.passTops[0]),
          `password row ${layout.pass} at ${layout.passTops}`);
      }
      if (w.shareRow) {
        // Equal shares from a zero base; only the controls' own padding tells them apart.
        assert.ok(Math.abs(layout.connect[0] - layout.connect[1]) <= 5, `address row ${layout.connect}`);
      } else {
        assert.ok(layout.connect[0] > layout.connect[1], 'the field takes the free width');
      }
      assert.equal(layout.id, w.width <= 900 ? '28px' : '34px');
      // The page itself never scrolls; Home scrolls inside itself only where it cannot fit.
      const fit = await p.page.evaluate(() => {
        const home = document.getElementById('home');
        const font = (e) => { const cs = getComputedStyle(e); return `${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`; };
        const g = document.createElement('canvas').getContext('2d');
        const placeholders = ['unattended-pass', 'remote-id', 'remote-pass'].map((id) => {
          const f = document.getElementById(id);
          const cs = getComputedStyle(f);
          g.font = font(f);
          const room = f.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
          const text = g.measureText(f.placeholder).width + (parseFloat(cs.letterSpacing) || 0) * f.placeholder.length;
          return { id, text: f.placeholder, fits: text <= room };
        });
        return { page: document.scrollingElement.scrollHeight - innerHeight,
          home: home.scrollHeight - home.clientHeight, placeholders };
      });
      assert.ok(fit.page <= 0, `the page scrolls by ${fit.page} px`);
      if (w.fits) {
        assert.ok(fit.home <= 0, `Home scrolls by ${fit.home} px`);
        // More cards than fit: the list scrolls inside its card, Home stays put.
        const many = Array.from({ length: 8 }, (_, i) => ({ id: `10000000${i}`, display: `100 000 00${i}`,
          hostname: `host-${i}`, last_at: i, password: null, favorite: false }));
        await p.emit({ type: 'recents', items: many });
        const inner = await p.page.evaluate(() => {
          const h = document.getElementById('home');
          const l = document.getElementById('recents-list');
          return [document.scrollingElement.scrollHeight - innerHeight, h.scrollHeight - h.clientHeight,
            l.scrollHeight > l.clientHeight, getComputedStyle(l).overflowY];
        });
        assert.deepEqual(inner, [0, 0, true, 'auto']);
        await p.emit({ ...RECENTS, items: RECENTS.items.slice(0, 2) });
      }
      for (const f of fit.placeholders) assert.ok(f.fits, `"${f.text}" is cut in #${f.id}`);
      assert.equal(layout.header, w.width <= 900 ? '14px 18px' : '18px 32px');
      await p.screenshot(`home-${w.width}`);

      await p.viewAsViewer();
      const data = await gridPicture(p.page, { width: 1280, height: 720, mime: 'image/jpeg' });
      await p.emit({ type: 'frame', mime: 'image/jpeg', data_b64: data, width: 1280, height: 720 },
        { type: 'cursor', x: 0.4, y: 0.3 });
      await p.page.waitForFunction(
        () => document.getElementById('screen').getContext('2d').getImageData(5, 5, 1, 1).data[3] === 255);
      // Best fit shows the whole picture inside the viewport.
      const [canvas, viewport] = await p.page.evaluate(() => ['screen', 'viewport']
        .map((id) => document.getElementById(id).getBoundingClientRect().toJSON()));
      assert.ok(canvas.bottom <= viewport.bottom + 0.5 && canvas.right <= viewport.right + 0.5
        && canvas.top >= viewport.top - 0.5 && canvas.left >= viewport.left - 0.5, 'picture within the viewport');
      await p.screenshot(`session-${w.width}`);

      await p.emit({ type: 'session_ended', reason: 'The other computer closed the session.' });
      await p.screenshot(`closed-${w.width}`);
      await p.page.click('#closed-dismiss');
      await p.page.fill('#remote-id', '987654321');
      await p.page.click('#connect');
      await p.screenshot(`connecting-${w.width}`);
      await p.page.click('#connect-cancel');
      await p.emit({ type: 'incoming', session_id: 's', from_display: '555 666 777', hostname: 'workstation' });
      await p.screenshot(`incoming-${w.width}`);
    }, { width: w.width, height: w.height }));
}

// The window's two glows are painted only in the band at the top where they have colour, so a
// new picture repaints no gradient under it; the window must look exactly as with the glows
// painted over the whole window, at any size.
const FULL_WINDOW_GLOWS = 'radial-gradient(900px 480px at 8% -20%, rgba(59, 158, 255, .18), transparent 55%), '
  + 'radial-gradient(700px 420px at 100% 0%, rgba(62, 207, 142, .08), transparent 42%), #0c111a';
for (const [width, height] of [[1120, 760], [1600, 1000], [760, 420], [1920, 1200]]) {
  test(`the glows at ${width} x ${height} look as over the whole window`, () => withPage(async (p) => {
    const shot = () => p.page.screenshot({ animations: 'disabled', caret: 'hide' });
    for (const view of ['home', 'session']) {
      if (view === 'session') await p.viewAsViewer();
      const banded = await shot();
      await p.page.evaluate((bg) => { document.body.style.background = bg; }, FULL_WINDOW_GLOWS);
      const full = await shot();
      await p.page.evaluate(() => { document.body.style.background = ''; });
      assert.ok(banded.equals(full), `${view}: the banded glows differ from the full-window ones`);
    }
  }, { width, height }));
}
