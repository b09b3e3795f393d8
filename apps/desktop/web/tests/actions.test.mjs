// The page's controls: which command each invokes, with which arguments, and what the page shows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { useFixture, gridPicture } from './harness.mjs';

const shared = useFixture();
const { withPage } = shared;

const RECENTS = {
  type: 'recents',
  items: [
    { id: '111222333', display: '111 222 333', hostname: 'alpha', last_at: 2, password: 'alpha-pass', favorite: false },
    { id: '444555666', display: '444 555 666', hostname: 'beta', last_at: 1, password: null, favorite: false },
  ],
};

test('the address field formats typing and pasting, capped at nine digits', () => withPage(async (p) => {
  const field = p.page.locator('#remote-id');
  const cases = [
    // [typed one key at a time, or pasted in one go, shown]
    ['type', '1234', '123 4'],
    ['type', '123456789', '123 456 789'],
    ['type', '1234567890', '123 456 789'],
    ['type', 'ab12-3', '123'],
    ['paste', '123 - 456 - 789', '123 456 789'],
    ['paste', '(123) 456.7890 12', '123 456 789'],
    ['paste', 'no digits', ''],
  ];
  for (const [how, input, shown] of cases) {
    await field.fill('');
    await field.focus();
    if (how === 'type') await p.page.keyboard.type(input);
    else await p.page.keyboard.insertText(input);
    assert.equal(await field.inputValue(), shown, `${how} ${input}`);
  }
}));

test('Connect and Enter send connect_to with the field text and a trimmed or null password', () => withPage(async (p) => {
  const cases = [
    { password: '', sent: null },
    { password: '   ', sent: null },
    { password: '  s3cret \t', sent: 's3cret' },
  ];
  for (const c of cases) {
    await p.clearCalls();
    await p.page.fill('#remote-id', '123456789');
    await p.page.fill('#remote-pass', c.password);
    await p.page.click('#connect');
    await p.settle();
    assert.deepEqual(await p.calls(), [{ cmd: 'connect_to', args: { id: '123 456 789', password: c.sent } }]);
    assert.equal(await p.hidden('#connect-overlay'), false);
    assert.equal(await p.hidden('#connect-busy'), false);
    assert.equal(await p.hidden('#connect-fail'), true);
    assert.equal(await p.text('#connect-busy-text'),
      'Connecting to 123 456 789\u2026 Waiting for the other computer to accept.');
    assert.equal(await p.page.locator('#connect').isDisabled(), true);
    await p.page.click('#connect-cancel');
    await p.settle();
    assert.equal(await p.hidden('#connect-overlay'), true);
    assert.equal(await p.page.locator('#connect').isDisabled(), false);
    assert.deepEqual((await p.calls()).at(-1), { cmd: 'cancel_connect', args: {} });
  }
  await p.clearCalls();
  await p.page.fill('#remote-pass', '');
  await p.page.fill('#remote-id', '987654321');
  await p.page.press('#remote-id', 'Enter');
  await p.settle();
  assert.deepEqual(await p.calls(), [{ cmd: 'connect_to', args: { id: '987 654 321', password: null } }]);
}));

test('an address without nine digits opens the failure panel and sends nothing', () => withPage(async (p) => {
  await p.page.fill('#remote-id', '12345678');
  await p.page.click('#connect');
  assert.equal(await p.hidden('#connect-fail'), false);
  assert.equal(await p.hidden('#connect-busy'), true);
  assert.equal(await p.text('#connect-fail-text'), 'Enter a 9-digit address, like 123 456 789.');
  assert.deepEqual(await p.calls(), []);
  await p.page.click('#connect-dismiss');
  assert.equal(await p.hidden('#connect-overlay'), true);
}));

test('a refused connect_to shows the refusal in the failure panel', () => withPage(async (p) => {
  for (const [refusal, shown] of [
    ['invalid args `id` for command `connect_to`', 'invalid args `id` for command `connect_to`'],
    [{ message: 'an error object' }, 'an error object'],
  ]) {
    await p.respond('connect_to', { reject: refusal });
    await p.page.fill('#remote-id', '123 456 789');
    await p.page.click('#connect');
    await p.settle();
    assert.equal(await p.hidden('#connect-fail'), false);
    assert.equal(await p.text('#connect-fail-text'), shown);
    assert.equal(await p.page.locator('#connect').isDisabled(), false);
    await p.page.click('#connect-dismiss');
  }
}));

test('recent cards: click or Enter/space connects; Remove removes without connecting', () => withPage(async (p) => {
  await p.emit(RECENTS);
  await p.page.click('.recent-card[data-id="444555666"] .recent-name');
  await p.settle();
  assert.deepEqual(await p.calls(), [{ cmd: 'connect_to', args: { id: '444 555 666', password: null } }]);
  assert.equal(await p.page.inputValue('#remote-id'), '444 555 666');
  await p.page.click('#connect-cancel');

  for (const key of ['Enter', ' ']) {
    await p.clearCalls();
    await p.page.focus('.recent-card[data-id="111222333"]');
    await p.page.keyboard.press(key);
    await p.settle();
    assert.deepEqual(await p.calls(), [{ cmd: 'connect_to', args: { id: '111 222 333', password: 'alpha-pass' } }],
      `key ${JSON.stringify(key)}`);
    await p.page.click('#connect-cancel');
  }

  await p.clearCalls();
  await p.page.click('.recent-card[data-id="111222333"] .recent-remove');
  for (const key of ['Enter', ' ']) {
    await p.page.focus('.recent-card[data-id="444555666"] .recent-remove');
    await p.page.keyboard.press(key);
  }
  await p.settle();
  assert.deepEqual(await p.calls(), [
    { cmd: 'remove_recent', args: { id: '111222333' } },
    { cmd: 'remove_recent', args: { id: '444555666' } },
    { cmd: 'remove_recent', args: { id: '444555666' } },
  ]);
  assert.equal(await p.hidden('#connect-overlay'), true);
  // The card goes only with the engine's next list.
  assert.equal(await p.page.locator('.recent-card').count(), 2);
}));

test("a recent card's password is sent to that address only", () => withPage(async (p) => {
  await p.emit(RECENTS);
  await p.page.click('.recent-card[data-id="111222333"]');
  await p.page.click('#connect-cancel');
  assert.equal(await p.page.inputValue('#remote-pass'), 'alpha-pass');

  // Another address typed over it: the filled password goes.
  await p.clearCalls();
  await p.page.fill('#remote-id', '999 888 777');
  assert.equal(await p.page.inputValue('#remote-pass'), '');
  await p.page.click('#connect');
  await p.settle();
  assert.deepEqual(await p.calls(), [{ cmd: 'connect_to', args: { id: '999 888 777', password: null } }]);
  await p.page.click('#connect-cancel');

  // Editing within the same address keeps it; a password the user typed is the user's.
  await p.page.click('.recent-card[data-id="111222333"]');
  await p.page.click('#connect-cancel');
  await p.page.fill('#remote-id', '111-222-333');
  assert.equal(await p.page.inputValue('#remote-pass'), 'alpha-pass');
  await p.page.fill('#remote-pass', 'typed by hand');
  await p.page.fill('#remote-id', '555 555 555');
  assert.equal(await p.page.inputValue('#remote-pass'), 'typed by hand');
}));

test('Save sends set_unattended, reports the outcome and never leaves the password on screen', () => withPage(async (p) => {
  const cases = [
    { checked: true, text: '  pass word ', sent: { enabled: true, password: 'pass word' }, status: 'Unattended access saved' },
    { checked: true, text: '   ', sent: { enabled: true, password: null }, status: 'Unattended access saved' },
    { checked: false, text: '', sent: { enabled: false, password: null }, status: 'Unattended access turned off' },
  ];
  for (const c of cases) {
    await p.clearCalls();
    await p.page.setChecked('#unattended-on', c.checked);
    await p.page.fill('#unattended-pass', c.text);
    await p.page.click('#unattended-save');
    await p.settle();
    assert.deepEqual(await p.calls(), [{ cmd: 'set_unattended', args: c.sent }]);
    assert.equal(await p.status(), c.status);
    assert.equal(await p.page.inputValue('#unattended-pass'), '', 'the field is emptied');
    assert.equal(await p.page.getAttribute('#unattended-pass', 'type'), 'password');
  }
  // The engine's word on the saved password, before or after Save's answer, sets the placeholder.
  await p.emit({ type: 'unattended', enabled: true, has_password: true });
  await p.page.fill('#unattended-pass', 'another one');
  await p.page.click('#unattended-save');
  await p.settle();
  assert.equal(await p.page.getAttribute('#unattended-pass', 'placeholder'), 'New password (leave blank to keep current)');
  await p.respond('set_unattended', { reject: 'Set a password before enabling unattended access.' });
  await p.page.fill('#unattended-pass', 'kept on failure');
  await p.page.click('#unattended-save');
  await p.settle();
  assert.equal(await p.status(), 'Set a password before enabling unattended access.');
  assert.equal(await p.page.inputValue('#unattended-pass'), 'kept on failure');
  assert.equal(await p.page.getAttribute('#unattended-pass', 'type'), 'password');
}));

test('a generated password shows as text until it is edited or saved', () => withPage(async (p) => {
  const type = () => p.page.getAttribute('#unattended-pass', 'type');
  assert.equal(await type(), 'password');
  await p.page.click('#unattended-gen');
  assert.equal(await type(), 'text');
  await p.page.press('#unattended-pass', 'x');
  assert.equal(await type(), 'password', 'an edit hides it');
  await p.page.click('#unattended-gen');
  const generated = await p.page.inputValue('#unattended-pass');
  assert.equal(await type(), 'text');
  await p.page.click('#unattended-save');
  await p.settle();
  assert.deepEqual(await p.calls('set_unattended'), [{ cmd: 'set_unattended', args: { enabled: true, password: generated } }]);
  assert.equal(await type(), 'password');
  assert.equal(await p.page.inputValue('#unattended-pass'), '');
}));

test('Generate fills a 14-character password from the alphabet, checks the box, saves nothing', () => withPage(async (p) => {
  const alphabet = /^[A-HJ-NP-Za-km-z2-9]{14}$/;
  const seen = new Set();
  for (let i = 0; i < 40; i++) {
    await p.page.click('#unattended-gen');
    await p.settle();
    const value = await p.page.inputValue('#unattended-pass');
    assert.match(value, alphabet);
    assert.equal(await p.page.evaluate(() => window.__standIn.clipboard.text), value);
    seen.add(value);
  }
  assert.equal(seen.size, 40);
  assert.equal(await p.page.getAttribute('#unattended-pass', 'type'), 'text');
  assert.equal(await p.page.isChecked('#unattended-on'), true);
  assert.equal(await p.status(), 'Password generated and copied');
  assert.deepEqual(await p.calls(), []);
  await p.page.evaluate(() => {
    window.__standIn.clipboard.refuseWrite = true;
  });
  await p.page.click('#unattended-gen');
  await p.settle();
  assert.equal(await p.status(), 'Password generated \u2014 copy it before you save');
}));

test('Copy writes the bare address once it is known, and nothing before', () => withPage(async (p) => {
  await p.page.click('#copy');
  await p.settle();
  assert.deepEqual(await p.page.evaluate(() => window.__standIn.clipboard.writes), []);
  assert.equal(await p.status(), 'Starting\u2026');
  await p.emit({ type: 'registered', id: '123456789', display: '123 456 789' });
  await p.page.click('#copy');
  await p.settle();
  assert.deepEqual(await p.page.evaluate(() => window.__standIn.clipboard.writes), ['123456789']);
  assert.equal(await p.status(), 'Address copied');
  await p.emit({ type: 'status', text: 'Ready' });
  await p.page.evaluate(() => {
    window.__standIn.clipboard.refuseWrite = true;
  });
  await p.page.click('#copy');
  await p.settle();
  assert.equal(await p.status(), 'Ready');
}));

test('Accept, Deny, Disconnect and the overlays\u2019 OK buttons', () => withPage(async (p) => {
  await p.emit({ type: 'incoming', session_id: 'abc', from_display: '1', hostname: 'h' });
  await p.page.click('#deny');
  await p.viewAsViewer();
  await p.page.click('#disconnect');
  await p.settle();
  assert.deepEqual(await p.calls(), [
    { cmd: 'deny_session', args: { sessionId: 'abc' } },
    { cmd: 'disconnect', args: {} },
  ]);
  assert.equal(await p.hidden('#session'), false, 'home returns only with session_ended');
  await p.emit({ type: 'session_ended', reason: 'Disconnected' });
  await p.page.click('#closed-dismiss');
  assert.equal(await p.hidden('#closed-overlay'), true);
}));

test('toolbar commands go out as input events while viewing, and not before', () => withPage(async (p) => {
  await p.emit({ type: 'displays', displays: [{ index: 0, name: 'A' }, { index: 3, name: 'B' }], active: 0 });
  const act = async () => {
    await p.page.click('#cad');
    await p.page.click('#taskmgr');
    await p.page.click('#get-clip');
    await p.page.click('#send-clip');
    await p.page.selectOption('#display-sel', '3');
    await p.page.selectOption('#quality-sel', 'high');
    await p.settle();
  };
  // The host's screen has no toolbar; call the handlers directly to show nothing leaves.
  await p.emit({ type: 'session_started', role: 'host', peer_display: 'x' });
  await p.page.evaluate(() => {
    for (const id of ['cad', 'taskmgr', 'get-clip', 'send-clip']) document.getElementById(id).click();
    document.getElementById('quality-sel').dispatchEvent(new Event('change'));
  });
  await p.settle();
  assert.deepEqual(await p.inputs(), []);

  await p.page.evaluate(() => {
    window.__standIn.clipboard.text = 'local <clip>';
  });
  await p.viewAsViewer();
  await act();
  assert.deepEqual(await p.inputs(), [
    { type: 'hotkey', name: 'ctrl_alt_del' },
    { type: 'hotkey', name: 'task_manager' },
    { type: 'clipboard_get' },
    { type: 'clipboard_set', text: 'local <clip>' },
    { type: 'select_display', index: 3 },
    { type: 'set_quality', preset: 'high' },
  ]);
  assert.equal(await p.status(), 'Clipboard sent to remote');

  await p.page.evaluate(() => {
    window.__standIn.clipboard.refuseRead = true;
  });
  await p.clearCalls();
  await p.page.click('#send-clip');
  await p.settle();
  assert.equal(await p.status(), 'Clipboard permission denied');
  assert.deepEqual(await p.inputs(), []);
}));

test('Send clipboard: up to 1 MiB of UTF-8 goes out whole and is told as sent; more is refused before sending', () =>
  withPage(async (p) => {
    await p.viewAsViewer();
    const KIB = 1024;
    const cases = [
      { name: '60 KiB', text: 'a'.repeat(60 * KIB), sent: true },
      { name: '70 KiB', text: 'b'.repeat(70 * KIB), sent: true },
      { name: '1 MiB of two-byte characters', text: '\u00e9'.repeat(512 * KIB), sent: true },
      { name: 'one byte over 1 MiB', text: `${'\u00e9'.repeat(512 * KIB)}a`, sent: false },
      { name: '2 MiB', text: 'c'.repeat(2048 * KIB), sent: false },
    ];
    for (const c of cases) {
      await p.clearCalls();
      await p.page.evaluate((t) => {
        window.__standIn.clipboard.text = t;
        document.getElementById('status').textContent = '';
      }, c.text);
      await p.page.click('#send-clip');
      await p.settle();
      const inputs = await p.page.evaluate(() => window.__standIn.calls.filter((x) => x.cmd === 'send_input')
        .map((x) => [x.args.event.type, x.args.event.text.length, x.args.event.text === window.__standIn.clipboard.text]));
      if (c.sent) {
        assert.deepEqual(inputs, [['clipboard_set', c.text.length, true]], c.name);
        assert.equal(await p.status(), 'Clipboard sent to remote', c.name);
      } else {
        assert.deepEqual(inputs, [], c.name);
        assert.equal(await p.status(), 'The clipboard is too large to send (over 1 MiB).', c.name);
      }
    }
    // The program refuses the text: its word is shown, never "sent".
    await p.page.evaluate(() => {
      window.__standIn.clipboard.text = 'short';
      window.__standIn.respond('send_input', { reject: 'The clipboard is too large to send (over 1 MiB).' });
    });
    await p.page.click('#send-clip');
    await p.settle();
    assert.equal(await p.status(), 'The clipboard is too large to send (over 1 MiB).');
  }));

test('view mode, zoom and the local cursor box restyle the viewport and canvas', () => withPage(async (p) => {
  await p.viewAsViewer();
  const look = () => p.page.evaluate(() => ({
    modes: [...document.getElementById('viewport').classList].filter((c) => c.startsWith('mode-')),
    transform: document.getElementById('stage').style.transform,
    hideLocal: document.getElementById('screen').classList.contains('hide-local'),
    cursor: getComputedStyle(document.getElementById('screen')).cursor,
  }));
  assert.deepEqual(await look(), { modes: ['mode-fit'], transform: 'scale(1)', hideLocal: false, cursor: 'default' });
  await p.page.selectOption('#zoom', '125');
  assert.equal((await look()).transform, 'scale(1.25)');
  await p.page.selectOption('#view-mode', 'fill');
  assert.deepEqual((await look()).modes, ['mode-fill']);
  assert.equal((await look()).transform, 'none');
  await p.page.selectOption('#view-mode', 'original');
  assert.deepEqual((await look()).modes, ['mode-original']);
  assert.equal((await look()).transform, 'scale(1.25)');
  await p.page.uncheck('#show-local-cursor');
  assert.equal((await look()).hideLocal, true);
  assert.equal((await look()).cursor, 'none');
  // The choices outlive the session, and nothing is sent for them.
  await p.emit({ type: 'session_ended', reason: 'x' });
  await p.viewAsViewer();
  assert.deepEqual(await look(), { modes: ['mode-original'], transform: 'scale(1.25)', hideLocal: true, cursor: 'none' });
  assert.deepEqual(await p.inputs(), []);
}));

test('Fullscreen toggles the window, loading the window module only then', () => withPage(async (p) => {
  await p.viewAsViewer();
  assert.equal(p.requests.includes('/assets/window-B2pKiVPA.js'), false, 'not loaded at start');
  await p.page.click('#fullscreen');
  // The first toggle has to finish (module loaded, window asked) before the answer changes.
  await p.page.waitForFunction(() => window.__standIn.calls.some((c) => c.cmd === 'plugin:window|set_fullscreen'));
  assert.equal(p.requests.includes('/assets/window-B2pKiVPA.js'), true);
  await p.respond('plugin:window|is_fullscreen', { resolve: true });
  await p.page.click('#fullscreen');
  await p.settle();
  assert.deepEqual(await p.calls((c) => c.cmd.startsWith('plugin:window|')), [
    { cmd: 'plugin:window|is_fullscreen', args: {} },
    { cmd: 'plugin:window|set_fullscreen', args: { value: true } },
    { cmd: 'plugin:window|is_fullscreen', args: {} },
    { cmd: 'plugin:window|set_fullscreen', args: { value: false } },
  ]);
  assert.equal(await p.page.evaluate(() => document.fullscreenElement), null);
}));

test('Fullscreen falls back to the document when the window cannot', async () => {
  const failures = [
    ['a refused window operation', async (p) => p.respond('plugin:window|set_fullscreen', { reject: 'not allowed' })],
    ['a window module that does not load', async (p) => p.page.route('**/window-B2pKiVPA.js', (r) => r.abort())],
  ];
  for (const [name, breakIt] of failures) {
    await withPage(async (p) => {
      await p.viewAsViewer();
      await breakIt(p);
      await p.page.click('#fullscreen');
      await p.page.waitForFunction(() => document.fullscreenElement !== null);
      assert.equal(await p.page.evaluate(() => document.fullscreenElement.id), 'session', name);
      await p.page.click('#fullscreen');
      await p.page.waitForFunction(() => document.fullscreenElement === null);
      // The blocked module load is expected to be reported.
      p.allowErrors(/net::ERR_FAILED/);
    });
  }
});

test('Screenshot downloads the canvas as orvanel-<ms>.png', () => withPage(async (p) => {
  await p.viewAsViewer();
  const data = await gridPicture(p.page, { width: 320, height: 200 });
  await p.emit({ type: 'frame', mime: 'image/png', data_b64: data, width: 320, height: 200 });
  await p.page.waitForFunction(() => document.getElementById('screen').width === 320);
  const linksBefore = await p.page.locator('a').count();
  const t0 = Date.now();
  const [download] = await Promise.all([p.page.waitForEvent('download'), p.page.click('#shot')]);
  const t1 = Date.now();
  const name = download.suggestedFilename();
  const match = /^orvanel-(\d+)\.png$/.exec(name);
  assert.ok(match, name);
  assert.ok(Number(match[1]) >= t0 && Number(match[1]) <= t1, `${name} not within ${t0}..${t1}`);
  const bytes = readFileSync(await download.path());
  assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.deepEqual([bytes.readUInt32BE(16), bytes.readUInt32BE(20)], [320, 200]);
  const expected = await p.page.evaluate(() => document.getElementById('screen').toDataURL('image/png'));
  assert.equal(bytes.toString('base64'), expected.split(',')[1]);
  assert.equal(await p.page.locator('a').count(), linksBefore, 'the link is never added to the document');
}));

// While an overlay shows, only its own controls take focus, keys and clicks.
const OVERLAYS = [
  {
    name: 'Connecting',
    id: 'connect-overlay',
    async open(p) {
      await p.page.fill('#remote-id', '123456789');
      await p.page.focus('#remote-id');
      await p.page.keyboard.press('Enter');
    },
    controls: ['connect-cancel'],
  },
  {
    name: 'Incoming',
    id: 'incoming',
    open: (p) => p.emit({ type: 'incoming', session_id: 's-1', from_display: '555 666 777', hostname: 'h' }),
    controls: ['accept', 'deny'],
  },
  {
    name: 'Closed',
    id: 'closed-overlay',
    open: (p) => p.emit({ type: 'session_started', role: 'host', peer_display: '555 666 777' },
      { type: 'session_ended', reason: 'The other computer left.' }),
    controls: ['closed-dismiss'],
  },
];

for (const o of OVERLAYS) {
  test(`${o.name} overlay: the page under it takes no focus, keys or clicks`, () => withPage(async (p) => {
    await p.emit({ type: 'registered', id: '123456789', display: '123 456 789' }, RECENTS);
    await p.page.fill('#remote-id', '123456789');
    await o.open(p);
    await p.clearCalls();
    const active = () => p.page.evaluate(() => document.activeElement.id || document.activeElement.className);
    assert.equal(await p.page.evaluate((id) => document.getElementById(id).contains(document.activeElement), o.id),
      true, 'the overlay has the focus');
    // Enter on the overlay's card does nothing; Tab and Shift+Tab go round its own buttons.
    await p.page.keyboard.press('Enter');
    const seen = [];
    for (let i = 0; i < o.controls.length + 2; i++) {
      await p.page.keyboard.press('Tab');
      seen.push(await active());
    }
    for (const id of seen) assert.ok(o.controls.includes(id), `Tab reached ${id}`);
    assert.deepEqual([...new Set(seen)].sort(), [...o.controls].sort());
    await p.page.keyboard.press('Shift+Tab');
    assert.ok(o.controls.includes(await active()));
    // A click where the Connect button and a recent card lie reaches neither.
    for (const sel of ['#connect', '.recent-card', '#remote-pass']) {
      const box = await p.page.locator(sel).first().boundingBox();
      await p.page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    }
    assert.notEqual(await active(), 'remote-pass');
    await p.settle();
    assert.deepEqual(await p.calls((c) => !c.cmd.startsWith('plugin:window|')), []);
    assert.equal(await p.page.evaluate(() => document.querySelector('.app').inert), true);
  }));
}

test('a second Enter while connecting sends nothing more; the page comes back to life after Cancel', () => withPage(async (p) => {
  await p.page.fill('#remote-id', '123456789');
  await p.page.focus('#remote-id');
  await p.page.keyboard.press('Enter');
  await p.page.keyboard.press('Enter');
  await p.page.evaluate(() => document.getElementById('remote-id').dispatchEvent(
    new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
  await p.settle();
  assert.equal((await p.calls('connect_to')).length, 1);
  assert.equal(await p.hidden('#connect-busy'), false);
  await p.page.click('#connect-cancel');
  assert.equal(await p.page.evaluate(() => document.querySelector('.app').inert), false);
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'remote-id', 'the focus returns');
  await p.page.keyboard.press('Enter');
  await p.settle();
  assert.equal((await p.calls('connect_to')).length, 2);
}));
