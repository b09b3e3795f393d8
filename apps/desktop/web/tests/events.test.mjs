// Engine events pushed through the bridge stand-in and what the page shows for each.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useFixture, gridPicture, solidPicture, FAKE_TIME } from './harness.mjs';

const BULLETS = '\u2022\u2022\u2022 \u2022\u2022\u2022 \u2022\u2022\u2022';
const HOSTILE = `<img src=x onerror="window.__pwned=1">'"&amp;<b>x</b>`;

const shared = useFixture({
  check: async (p) =>
    assert.equal(await p.page.evaluate(() => window.__pwned), undefined, 'markup from an event ran'),
});
const { withPage } = shared;

// Waits until the page has invoked a command (the window module loads on first use).
function waitForCall(p, cmd) {
  return p.page.waitForFunction((c) => window.__standIn.calls.some((call) => call.cmd === c), cmd);
}

// Counts elements under a node: values from events must add none.
function childCount(p, selector) {
  return p.page.locator(selector).evaluate((e) => e.querySelectorAll('*').length);
}

const cases = [
  {
    name: 'status sets the pill; only the exact "Reconnecting…" brings the bullets back',
    async run(p) {
      await p.emit({ type: 'registered', id: '123456789', display: '123 456 789' });
      await p.emit({ type: 'status', text: 'Reconnecting...' });
      assert.equal(await p.status(), 'Reconnecting...');
      assert.equal(await p.text('#my-id'), '123 456 789');
      await p.emit({ type: 'status', text: HOSTILE });
      assert.equal(await p.status(), HOSTILE);
      assert.equal(await childCount(p, '#status'), 0);
      await p.emit({ type: 'status', text: 'Reconnecting\u2026' });
      assert.equal(await p.status(), 'Reconnecting\u2026');
      assert.equal(await p.text('#my-id'), BULLETS);
      // No longer registered: an error now goes to the banner with "Offline".
      await p.emit({ type: 'error', message: 'service down' });
      assert.equal(await p.hidden('#warning'), false);
      assert.equal(await p.text('#warning'), 'service down');
      assert.equal(await p.status(), 'Offline');
    },
  },
  {
    name: 'registered shows the display form and "Ready", and hides an error in the banner',
    async run(p) {
      await p.emit({ type: 'error', message: 'not reachable' });
      assert.equal(await p.hidden('#warning'), false);
      await p.emit({ type: 'registered', id: '123456789', display: '123 456 789' });
      assert.equal(await p.text('#my-id'), '123 456 789');
      assert.equal(await p.status(), 'Ready');
      assert.equal(await p.hidden('#warning'), true);
    },
  },
  {
    name: 'the display warning stays through registering and reconnecting; errors meanwhile go to the pill',
    async run(p) {
      const WAYLAND = 'This Linux session is Wayland.';
      await p.emit({ type: 'display_warning', message: WAYLAND });
      await p.emit({ type: 'error', message: 'Could not reach the connection service.' });
      assert.equal(await p.text('#warning'), WAYLAND);
      assert.equal(await p.status(), 'Could not reach the connection service.');
      await p.emit({ type: 'registered', id: '123456789', display: '123 456 789' });
      assert.equal(await p.status(), 'Ready');
      await p.emit({ type: 'status', text: 'Reconnecting\u2026' }, { type: 'error', message: 'down again' },
        { type: 'registered', id: '123456789', display: '123 456 789' });
      assert.equal(await p.hidden('#warning'), false);
      assert.equal(await p.text('#warning'), WAYLAND);
      assert.equal(await p.status(), 'Ready');
    },
  },
  {
    name: 'statuses follow the state: incoming, Deny, a session and a reconnection during it',
    async run(p) {
      await p.emit({ type: 'status', text: 'Ready' }, { type: 'registered', id: '123456789', display: '123 456 789' });
      const copied = async () => {
        await p.page.click('#copy');
        await p.settle();
        assert.equal(await p.status(), 'Address copied');
      };
      await copied();
      await p.emit({ type: 'incoming', session_id: 's1', from_display: '111 222 333', hostname: 'h' });
      assert.equal(await p.status(), 'Ready', 'an incoming prompt replaces "Address copied"');
      await p.page.click('#deny');
      await p.settle();
      assert.equal(await p.status(), 'Ready');
      await p.emit({ type: 'incoming', session_id: 's2', from_display: '111 222 333', hostname: 'h' });
      await p.page.evaluate(() => document.getElementById('status').textContent = 'Address copied');
      await p.page.click('#deny');
      await p.settle();
      assert.equal(await p.status(), 'Ready', 'Deny replaces "Address copied"');
      // A session as host; the engine's word on it follows its start.
      await copied();
      await p.emit({ type: 'session_started', role: 'host', peer_display: '111 222 333' },
        { type: 'status', text: 'Connecting\u2026' });
      assert.equal(await p.status(), 'Connecting\u2026');
      await p.emit({ type: 'status', text: 'Connected' });
      // The service goes away and comes back while the session goes on.
      await p.emit({ type: 'status', text: 'Reconnecting\u2026' }, { type: 'status', text: 'Getting your address\u2026' },
        { type: 'registered', id: '123456789', display: '123 456 789' });
      assert.notEqual(await p.status(), 'Ready', 'no "Ready" while the session runs');
      await p.emit({ type: 'status', text: 'Using a relayed connection' });
      assert.equal(await p.status(), 'Using a relayed connection');
      await p.emit({ type: 'incoming', session_id: 's3', from_display: '1', hostname: 'h' });
      await p.page.click('#deny');
      await p.settle();
      assert.equal(await p.status(), 'Using a relayed connection', 'the session\u2019s state, not "Ready"');
      await p.emit({ type: 'session_ended', reason: 'Disconnected' });
      await p.page.click('#closed-dismiss');
      assert.equal(await p.status(), 'Ready');
    },
  },
  {
    name: 'recent cards show no "Online" while the service is unreachable',
    async run(p) {
      await p.emit({ type: 'registered', id: '123456789', display: '123 456 789' },
        { type: 'recents', items: [{ id: '444555666', display: '444 555 666', hostname: 'studio', last_at: 1,
          password: null, favorite: false }] },
        { type: 'presence', online: ['444555666'] });
      assert.equal(await p.page.locator('.recent-status.online').count(), 1);
      await p.emit({ type: 'status', text: 'Reconnecting\u2026' });
      assert.equal(await p.page.locator('.recent-status.online').count(), 0);
      assert.equal(await p.page.locator('.recent-status.offline').count(), 1);
      await p.emit({ type: 'registered', id: '123456789', display: '123 456 789' }, { type: 'presence', online: ['444555666'] });
      assert.equal(await p.page.locator('.recent-status.online').count(), 1);
    },
  },
  {
    name: 'incoming shows the address apart and the name as text; a later request never takes over the prompt',
    async run(p) {
      await p.emit({ type: 'incoming', session_id: 's1', from_display: '<i>111</i> 222 333', hostname: HOSTILE });
      assert.equal(await p.hidden('#incoming'), false);
      assert.equal(await p.text('#incoming-from'), '<i>111</i> 222 333');
      assert.equal(await p.text('#incoming-text'), `\u201c${HOSTILE}\u201d wants to control this computer.`);
      assert.equal(await childCount(p, '#incoming-from'), 0);
      assert.equal(await childCount(p, '#incoming-text'), 0);
      // The address stands first, in bold, on a line of its own above the name.
      const [from, text] = await p.page.evaluate(() => ['incoming-from', 'incoming-text'].map((id) => {
        const e = document.getElementById(id);
        return { top: e.getBoundingClientRect().top, bottom: e.getBoundingClientRect().bottom,
          weight: Number(getComputedStyle(e).fontWeight) };
      }));
      assert.ok(from.bottom <= text.top, 'the address is above the name');
      assert.ok(from.weight >= 700 && text.weight < 700);

      await p.emit({ type: 'incoming', session_id: 's2', from_display: '999 999 999', hostname: 'first' });
      assert.equal(await p.text('#incoming-from'), '<i>111</i> 222 333', 'the open prompt was replaced');
      await p.page.waitForSelector('#accept:not([aria-disabled])');
      await p.page.click('#accept');
      await p.settle();
      assert.equal(await p.hidden('#incoming'), true);
      assert.deepEqual(await p.calls('accept_session'), [{ cmd: 'accept_session', args: { sessionId: 's1' } }]);
      // Closed, the prompt opens for the next request the engine sends.
      await p.emit({ type: 'incoming', session_id: 's3', from_display: '1', hostname: 'h' });
      await p.page.click('#deny');
      await p.settle();
      assert.deepEqual(await p.calls('deny_session'), [{ cmd: 'deny_session', args: { sessionId: 's3' } }]);
      await p.page.evaluate(() => document.getElementById('deny').click());
      await p.settle();
      assert.equal((await p.calls('deny_session')).length, 1, 'a closed prompt answers nothing');
    },
  },
  {
    name: 'a withdrawn request closes its prompt with a status line, no closed overlay, no raise',
    async run(p) {
      await p.emit({ type: 'registered', id: '123456789', display: '123 456 789' });
      await p.emit({ type: 'incoming', session_id: 's1', from_display: '111 222 333', hostname: 'h' });
      await p.emit({ type: 'incoming_withdrawn', session_id: 'other', from_display: '999 999 999' });
      assert.equal(await p.hidden('#incoming'), false, 'another request\u2019s end closed the prompt');
      assert.equal(await p.status(), 'Ready');
      await p.emit({ type: 'incoming_withdrawn', session_id: 's1', from_display: '111 222 333' });
      assert.equal(await p.hidden('#incoming'), true);
      assert.equal(await p.hidden('#closed-overlay'), true);
      assert.equal(await p.status(), 'The request from 111 222 333 was withdrawn.');
      await p.settle();
      assert.deepEqual(await p.calls((c) => c.cmd.startsWith('plugin:window|')), []);
      await p.page.evaluate(() => document.getElementById('accept').click());
      await p.settle();
      assert.deepEqual(await p.calls('accept_session'), []);
    },
  },
  {
    name: 'incoming hides a closed overlay; a session that ends under an open prompt leaves it answerable',
    async run(p) {
      await p.viewAsViewer();
      await p.emit({ type: 'session_ended', reason: 'The other computer left.' });
      assert.equal(await p.hidden('#closed-overlay'), false);
      await p.emit({ type: 'incoming', session_id: 's1', from_display: '111 222 333', hostname: 'h' });
      assert.equal(await p.hidden('#closed-overlay'), true);
      assert.equal(await p.page.evaluate(() => document.activeElement.closest('.overlay').id), 'incoming');
      await p.emit({ type: 'session_started', role: 'host', peer_display: '555 666 777' },
        { type: 'session_ended', reason: 'Disconnected' });
      assert.equal(await p.hidden('#closed-overlay'), true);
      assert.equal(await p.hidden('#incoming'), false);
      assert.equal(await p.status(), 'Disconnected');
      await p.page.click('#deny');
      await p.settle();
      assert.deepEqual(await p.calls('deny_session'), [{ cmd: 'deny_session', args: { sessionId: 's1' } }]);
    },
  },
  {
    name: 'session_started as viewer: overlays closed, titled, toolbar shown, canvas focused',
    async run(p) {
      await p.page.fill('#remote-id', '123456789');
      await p.page.click('#connect');
      await p.emit({ type: 'incoming', session_id: 's', from_display: 'x', hostname: 'y' });
      assert.equal(await p.hidden('#connect-overlay'), false);
      await p.emit({ type: 'session_started', role: 'viewer', peer_display: HOSTILE });
      assert.equal(await p.hidden('#connect-overlay'), true);
      assert.equal(await p.hidden('#incoming'), false, 'the incoming overlay stays');
      assert.equal(await p.hidden('#home'), true);
      assert.equal(await p.hidden('#session'), false);
      assert.equal(await p.hidden('#viewer-tools'), false);
      assert.equal(await p.text('#session-label'), `Connected to ${HOSTILE}`);
      assert.equal(await childCount(p, '#session-label'), 0);
      // The request keeps the focus until it is answered; then the picture has it.
      assert.equal(await p.page.evaluate(() => document.activeElement.closest('.overlay').id), 'incoming');
      await p.page.click('#deny');
      assert.equal(await p.page.evaluate(() => document.activeElement.id), 'screen');
      assert.equal(await p.page.locator('#connect').isDisabled(), false);
    },
  },
  {
    name: 'session_started as host: toolbar hidden; a later one retitles the open screen',
    async run(p) {
      await p.viewAsViewer();
      await p.emit({ type: 'session_ended', reason: 'x' });
      assert.equal(await p.hidden('#closed-overlay'), false);
      await p.emit({ type: 'session_started', role: 'host', peer_display: '555 666 777' });
      assert.equal(await p.hidden('#closed-overlay'), true);
      assert.equal(await p.text('#session-label'), 'Sharing with 555 666 777');
      assert.equal(await p.hidden('#viewer-tools'), true);
      assert.equal(await p.hidden('#session'), false);
      await p.emit({ type: 'session_started', role: 'viewer', peer_display: '1' });
      assert.equal(await p.text('#session-label'), 'Connected to 1');
      assert.equal(await p.hidden('#viewer-tools'), false);
    },
  },
  {
    name: 'session_ended with no connect under way: home, closed overlay, reason in the pill, window raised',
    async run(p) {
      await p.viewAsViewer();
      await p.page.check('#view-only');
      await p.emit({ type: 'session_ended', reason: 'The other computer left.' });
      await waitForCall(p, 'plugin:window|request_user_attention');
      assert.equal(await p.hidden('#home'), false);
      assert.equal(await p.hidden('#session'), true);
      assert.equal(await p.hidden('#closed-overlay'), false);
      assert.equal(await p.text('#closed-text'), 'The other computer left.');
      assert.equal(await p.status(), 'The other computer left.');
      assert.equal(await p.page.isChecked('#view-only'), false);
      const raise = (await p.calls((c) => c.cmd.startsWith('plugin:window|')));
      assert.deepEqual(raise, [
        { cmd: 'plugin:window|unminimize', args: {} },
        { cmd: 'plugin:window|show', args: {} },
        { cmd: 'plugin:window|set_focus', args: {} },
        { cmd: 'plugin:window|request_user_attention', args: { value: 'critical' } },
      ]);
      for (const reason of [null, '']) {
        await p.emit({ type: 'session_started', role: 'host', peer_display: '1' }, { type: 'session_ended', reason });
        assert.equal(await p.text('#closed-text'), 'The remote connection ended.');
      }
    },
  },
  {
    name: 'one session ends once: a second end shows nothing and raises nothing',
    async run(p) {
      await p.emit({ type: 'registered', id: '123456789', display: '123 456 789' });
      await p.viewAsViewer();
      await p.emit({ type: 'session_ended', reason: 'The connection to the other computer was lost.' });
      await waitForCall(p, 'plugin:window|request_user_attention');
      await p.page.click('#closed-dismiss');
      assert.equal(await p.status(), 'Ready');
      // The host's Disconnect reaches this side after the loss: the session is over already.
      await p.emit({ type: 'session_ended', reason: 'The other computer disconnected.' });
      await p.settle();
      assert.equal(await p.hidden('#closed-overlay'), true, 'a second Closed overlay');
      assert.equal(await p.status(), 'Ready');
      assert.equal((await p.calls('plugin:window|unminimize')).length, 1, 'the window was raised again');
      // The next session ends once too.
      await p.emit({ type: 'session_started', role: 'host', peer_display: '555 666 777' },
        { type: 'session_ended', reason: 'Disconnected' }, { type: 'session_ended', reason: 'again' });
      assert.equal(await p.text('#closed-text'), 'Disconnected');
      await waitForCall(p, 'plugin:window|unminimize');
      await p.page.waitForFunction(() => window.__standIn.calls.filter((c) => c.cmd === 'plugin:window|unminimize').length === 2);
    },
  },
  {
    name: 'an end for no session of this computer\u2019s shows nothing and leaves the window be',
    async run(p) {
      await p.emit({ type: 'registered', id: '123456789', display: '123 456 789' });
      // A request the engine refused, gone before its answer, under the host user's open prompt
      // and with nothing open.
      await p.emit({ type: 'session_ended', reason: 'The other computer disconnected.' });
      await p.emit({ type: 'incoming', session_id: 's1', from_display: '111 222 333', hostname: 'h' });
      await p.emit({ type: 'session_ended', reason: 'The other computer disconnected.' });
      await p.settle();
      assert.equal(await p.hidden('#closed-overlay'), true);
      assert.equal(await p.hidden('#incoming'), false);
      assert.equal(await p.status(), 'Ready');
      assert.deepEqual(await p.calls((c) => c.cmd.startsWith('plugin:window|')), []);
    },
  },
  {
    name: 'session_ended while connecting: failure panel, the pill back to what holds',
    async run(p) {
      // Before the address is known the engine's word on its service connection holds.
      await p.emit({ type: 'status', text: 'Connecting\u2026' });
      await p.page.fill('#remote-id', '123 456 789');
      await p.page.click('#connect');
      await p.emit({ type: 'session_ended', reason: null });
      assert.equal(await p.hidden('#connect-fail'), false);
      assert.equal(await p.hidden('#connect-busy'), true);
      assert.equal(await p.text('#connect-fail-text'), 'The session ended before it started.');
      assert.equal(await p.hidden('#closed-overlay'), true);
      assert.equal(await p.status(), 'Connecting\u2026');
      assert.equal(await p.page.locator('#connect').isDisabled(), false);
    },
  },
  {
    name: 'a failing window operation ends the raise silently',
    async run(p) {
      await p.respond('plugin:window|show', { reject: 'window is gone' });
      await p.viewAsViewer();
      await p.emit({ type: 'session_ended', reason: 'bye' });
      await waitForCall(p, 'plugin:window|show');
      await p.settle();
      const raise = (await p.calls((c) => c.cmd.startsWith('plugin:window|'))).map((c) => c.cmd);
      assert.deepEqual(raise, ['plugin:window|unminimize', 'plugin:window|show']);
      assert.equal(await p.hidden('#closed-overlay'), false);
    },
  },
  {
    name: 'display_warning shows the banner with the message as text',
    async run(p) {
      await p.emit({ type: 'display_warning', message: HOSTILE });
      assert.equal(await p.hidden('#warning'), false);
      assert.equal(await p.text('#warning'), HOSTILE);
      assert.equal(await childCount(p, '#warning'), 0);
    },
  },
  {
    name: 'error goes to the failure panel, the pill or the banner by the page state',
    async run(p) {
      await p.emit({ type: 'error', message: 'not reachable' });
      assert.equal(await p.text('#warning'), 'not reachable');
      assert.equal(await p.status(), 'Offline');
      await p.emit({ type: 'registered', id: '123456789', display: '123 456 789' });
      await p.emit({ type: 'error', message: 'later failure' });
      assert.equal(await p.status(), 'later failure');
      assert.equal(await p.hidden('#warning'), true);
      await p.page.fill('#remote-id', '123456789');
      await p.page.click('#connect');
      await p.emit({ type: 'error', message: HOSTILE });
      assert.equal(await p.hidden('#connect-fail'), false);
      assert.equal(await p.text('#connect-fail-text'), HOSTILE);
      assert.equal(await p.status(), 'Ready', 'the connect is over: this computer is ready again');
    },
  },
  {
    name: 'cursor places the marker by percentages, only while Remote cursor is checked',
    async run(p) {
      await p.viewAsViewer();
      await p.emit({ type: 'cursor', x: 0.25, y: 0.75 });
      const marker = p.page.locator('#remote-cursor');
      assert.equal(await p.hidden('#remote-cursor'), false);
      assert.deepEqual(await marker.evaluate((e) => [e.style.left, e.style.top]), ['25%', '75%']);
      // The marker's tip lands on the named point of the canvas's box (within a pixel).
      const [tip, box] = await p.page.evaluate(() => {
        const m = document.getElementById('remote-cursor').getBoundingClientRect();
        const c = document.getElementById('screen').getBoundingClientRect();
        return [{ x: m.left + 1, y: m.top + 1 }, { x: c.left + c.width * 0.25, y: c.top + c.height * 0.75 }];
      });
      assert.ok(Math.abs(tip.x - box.x) <= 1.01 && Math.abs(tip.y - box.y) <= 1.01, JSON.stringify({ tip, box }));
      await p.page.uncheck('#show-remote-cursor');
      assert.equal(await p.hidden('#remote-cursor'), true);
      await p.emit({ type: 'cursor', x: 0.5, y: 0.5 });
      assert.equal(await p.hidden('#remote-cursor'), true);
      await p.page.check('#show-remote-cursor');
      assert.equal(await p.hidden('#remote-cursor'), true, 'nothing until the next cursor event');
      await p.emit({ type: 'cursor', x: 0.5, y: 0.5 });
      assert.equal(await p.hidden('#remote-cursor'), false);
      await p.emit({ type: 'cursor', x: 'left', y: null });
      assert.deepEqual(await marker.evaluate((e) => [e.style.left, e.style.top]), ['50%', '50%']);
    },
  },
  {
    name: 'clipboard writes the text and says so, also when the clipboard refuses',
    async run(p) {
      await p.emit({ type: 'clipboard', text: 'from the host <b>' });
      await p.settle();
      assert.equal(await p.page.evaluate(() => window.__standIn.clipboard.text), 'from the host <b>');
      assert.equal(await p.status(), 'Remote clipboard copied');
      await p.page.evaluate(() => {
        window.__standIn.clipboard.refuseWrite = true;
      });
      await p.emit({ type: 'status', text: 'x' }, { type: 'clipboard', text: 'again' });
      await p.settle();
      assert.equal(await p.status(), 'Remote clipboard copied');
    },
  },
  {
    name: 'displays refills the Screen select as text and chooses the active one',
    async run(p) {
      const options = () => p.page.locator('#display-sel option').evaluateAll(
        (list) => list.map((o) => [o.value, o.textContent, o.children.length]));
      await p.emit({
        type: 'displays',
        displays: [
          { index: 0, name: 'DP-1', width: 1920, height: 1080, primary: false },
          { index: 1, name: '<b>HDMI</b>', width: 1280, height: 720, primary: true },
        ],
        active: 1,
      });
      assert.deepEqual(await options(), [['0', 'DP-1', 0], ['1', '<b>HDMI</b> (primary)', 0]]);
      assert.equal(await p.page.inputValue('#display-sel'), '1');
      // Without "active": the value chosen before, when it still exists.
      await p.emit({ type: 'displays', displays: [{ index: 0, name: 'a' }, { index: 1, name: 'b' }] });
      assert.equal(await p.page.inputValue('#display-sel'), '1');
      await p.emit({ type: 'displays', displays: [], active: 0 });
      assert.deepEqual(await options(), [['0', 'Screen 1', 0]]);
      await p.emit({ type: 'displays', displays: [{ index: 2, name: 'x' }, { index: 0, name: 'y' }] });
      assert.equal(await p.page.inputValue('#display-sel'), '0');
    },
  },
  {
    name: 'unattended sets the box; the placeholder follows has_password only while the field is empty',
    async run(p) {
      const placeholder = () => p.page.getAttribute('#unattended-pass', 'placeholder');
      await p.emit({ type: 'unattended', enabled: true, has_password: true });
      assert.equal(await p.page.isChecked('#unattended-on'), true);
      assert.equal(await placeholder(), 'New password (leave blank to keep current)');
      await p.emit({ type: 'unattended', enabled: false, has_password: false });
      assert.equal(await p.page.isChecked('#unattended-on'), false);
      assert.equal(await placeholder(), 'Create or generate a password');
      await p.page.fill('#unattended-pass', 'typed');
      await p.emit({ type: 'unattended', enabled: true, has_password: true });
      assert.equal(await p.page.isChecked('#unattended-on'), true);
      assert.equal(await placeholder(), 'Create or generate a password');
      assert.equal(await p.page.inputValue('#unattended-pass'), 'typed');
    },
  },
  {
    name: 'recents and presence build cards from text, in order, online or offline',
    async run(p) {
      await p.emit({
        type: 'recents',
        items: [
          { id: '111222333', display: '111 222 333', hostname: HOSTILE, last_at: 9, password: null, favorite: false },
          { id: '444555666', display: '', hostname: '', last_at: 8, password: 'Zq7-secret-Zq7', favorite: true },
          { id: `9" data-x="1`, display: `<u>d</u>'`, hostname: null, last_at: 7, password: null, favorite: false },
        ],
      });
      await p.emit({ type: 'presence', online: ['444555666', '000000000'] });
      assert.equal(await p.hidden('#recents-empty'), true);
      assert.equal(await p.hidden('#recents-list'), false);
      const cards = await p.page.locator('#recents-list > .recent-card').evaluateAll((list) => list.map((c) => ({
        id: c.dataset.id,
        role: c.getAttribute('role'),
        tab: c.tabIndex,
        attrs: c.getAttributeNames().sort().join(','),
        name: c.querySelector('.recent-name').textContent,
        addr: c.querySelector('.recent-addr').textContent,
        status: c.querySelector('.recent-status').className,
        dot: c.querySelector('.recent-dot').className,
        label: c.querySelector('.recent-status').textContent,
        remove: c.querySelector('.recent-remove').dataset.remove,
        removeLabel: c.querySelector('.recent-remove').getAttribute('aria-label'),
        elements: c.querySelectorAll('*').length,
      })));
      const base = { role: 'button', tab: 0, attrs: 'class,data-id,role,tabindex', elements: 5, removeLabel: 'Remove' };
      assert.deepEqual(cards, [
        { ...base, id: '111222333', name: HOSTILE, addr: '111 222 333', status: 'recent-status offline',
          dot: 'recent-dot offline', label: 'Offline', remove: '111222333' },
        { ...base, id: '444555666', name: 'Remote computer', addr: '444 555 666', status: 'recent-status online',
          dot: 'recent-dot online', label: 'Online', remove: '444555666' },
        { ...base, id: `9" data-x="1`, name: 'Remote computer', addr: `<u>d</u>'`, status: 'recent-status offline',
          dot: 'recent-dot offline', label: 'Offline', remove: `9" data-x="1` },
      ]);
      // No password ever reaches the markup.
      assert.equal((await p.page.content()).includes('Zq7-secret-Zq7'), false);
      await p.emit({ type: 'presence' });
      assert.equal(await p.page.locator('.recent-status.online').count(), 0);
      await p.emit({ type: 'recents', items: [] });
      assert.equal(await p.hidden('#recents-empty'), false);
      assert.equal(await p.hidden('#recents-list'), true);
      assert.equal(await p.page.locator('.recent-card').count(), 0);
    },
  },
  {
    name: 'events of unknown type or shape are ignored without a fault',
    async run(p) {
      await p.emit(
        { type: 'registered', id: '123456789', display: '123 456 789' },
        null, 'text', 42, [], {}, { type: 'nonsense', text: 'x' },
        { type: 'recents', items: 'not a list' }, { type: 'recents', items: [null, 5, 'x'] },
        { type: 'displays', displays: [null, { index: -1, name: 'neg' }, { index: 'a' }] },
        { type: 'frame', mime: 7, data_b64: null }, { type: 'presence', online: 'x' },
        { type: 'incoming' },
      );
      await p.settle();
      assert.equal(await p.text('#my-id'), '123 456 789');
      assert.equal(await p.page.locator('.recent-card').count(), 0);
      assert.deepEqual(await p.page.locator('#display-sel option').allTextContents(), ['Screen 1']);
      assert.equal(await p.text('#incoming-from'), '');
      assert.equal(await p.text('#incoming-text'), '\u201c\u201d wants to control this computer.');
    },
  },
];

for (const c of cases) {
  test(c.name, () => withPage((p) => c.run(p)));
}

// Accept and the time a prompt has been seen, on the test's clock (FAKE_TIME): a frame is
// painted only when the test says so, and each click or key carries the time it was made.
const clock = {
  advance: (p, ms) => p.page.evaluate((t) => window.__clock.advance(t), ms),
  frame: (p) => p.page.evaluate(() => window.__clock.frame()),
  now: (p) => p.page.evaluate(() => window.__clock.now),
  stampNext: (p, type, t) => p.page.evaluate(([k, at]) => window.__clock.stampNext(k, at), [type, t]),
};

// Tries every way of answering the open prompt: a click, Enter on Accept, a Space on it.
async function tryAccept(p, how) {
  if (how === 'click') {
    await p.page.click('#accept', { force: true });
  } else {
    await p.page.focus('#accept');
    await p.page.keyboard.press(how);
  }
  await p.settle();
}

const ANSWERS = ['click', 'Enter', 'Space'];

async function accepted(p) {
  return (await p.calls('accept_session')).map((c) => c.args.sessionId);
}

test('Accept answers only a second after the first frame painted with the prompt, by click, Enter or Space', () => withPage(async (p) => {
  await p.emit({ type: 'incoming', session_id: 's1', from_display: '111 222 333', hostname: 'h' });
  // Shown in the page long ago, but never painted: nothing answers.
  await clock.advance(p, 5000);
  for (const how of ANSWERS) await tryAccept(p, how);
  // One frame is the one being painted; the second comes after it is on the screen.
  await clock.frame(p);
  await clock.advance(p, 3000);
  for (const how of ANSWERS) await tryAccept(p, how);
  await clock.frame(p);
  await clock.advance(p, 999);
  for (const how of ANSWERS) await tryAccept(p, how);
  assert.deepEqual(await accepted(p), [], 'an Accept within the prompt\u2019s first seen second answered');
  assert.equal(await p.page.getAttribute('#accept', 'aria-disabled'), 'true');
  assert.equal(await p.hidden('#incoming'), false);
  await clock.advance(p, 1);
  assert.equal(await p.page.getAttribute('#accept', 'aria-disabled'), null, 'Accept undims after the second');
  // Made within the second and handled only now (a busy page): judged by when they were made.
  const late = (await clock.now(p)) - 200;
  await clock.stampNext(p, 'click', late);
  await clock.stampNext(p, 'mousedown', late);
  await tryAccept(p, 'click');
  await clock.stampNext(p, 'keydown', late);
  await tryAccept(p, 'Enter');
  await clock.stampNext(p, 'keydown', late);
  await tryAccept(p, 'Space');
  assert.deepEqual(await accepted(p), [], 'an action made within the second answered when handled late');
  await tryAccept(p, 'Enter');
  assert.deepEqual(await accepted(p), ['s1']);
  assert.equal(await p.hidden('#incoming'), true);
  // The next prompt waits its own second, even right after an answer.
  await p.emit({ type: 'incoming', session_id: 's2', from_display: '444 555 666', hostname: 'h' });
  assert.equal(await p.page.getAttribute('#accept', 'aria-disabled'), 'true');
  await clock.advance(p, 5000);
  await tryAccept(p, 'click');
  assert.deepEqual(await accepted(p), ['s1']);
}, { init: FAKE_TIME }));

test('the window gaining the focus starts the prompt\u2019s second again; a click, Enter and Space each answer after it', () => withPage(async (p) => {
  const focusWindow = () => p.page.evaluate(() => window.dispatchEvent(new FocusEvent('focus')));
  // The focus comes and goes while no prompt is open: nothing to hold.
  await focusWindow();
  for (const [i, how] of ANSWERS.entries()) {
    const id = `s${i + 1}`;
    await p.emit({ type: 'incoming', session_id: id, from_display: '111 222 333', hostname: 'h' });
    await clock.frame(p);
    await clock.frame(p);
    await clock.advance(p, 1500);
    assert.equal(await p.page.getAttribute('#accept', 'aria-disabled'), null);
    // The user was in another window and comes back to this one.
    await focusWindow();
    assert.equal(await p.page.getAttribute('#accept', 'aria-disabled'), 'true');
    await tryAccept(p, how);
    await clock.frame(p);
    await clock.frame(p);
    await clock.advance(p, 999);
    await tryAccept(p, how);
    assert.equal((await accepted(p)).length, i, `${how} answered within a second of the window gaining the focus`);
    await clock.advance(p, 1);
    await tryAccept(p, how);
    assert.deepEqual((await accepted(p)).at(-1), id, how);
  }
}, { init: FAKE_TIME }));

// Frames: sized from the event or the picture, undecodable ones skipped, drawn in arrival order.

// Holds every picture's decode until the test lets it through, and counts the decoded pictures
// and those released again (their image no longer holds its data).
const GATED_DECODES = `
(() => {
  const real = HTMLImageElement.prototype.decode;
  const gate = [];
  const decoded = [];
  window.__decodeGate = gate;
  window.__pictures = () => ({ made: decoded.length, released: decoded.filter((i) => !i.hasAttribute('src')).length });
  HTMLImageElement.prototype.decode = function decode() {
    return new Promise((resolve, reject) => {
      gate.push({ release: () => real.call(this).then(() => { decoded.push(this); resolve(); }, reject) });
    });
  };
})();`;

function pixel(p, x, y) {
  return p.page.evaluate(([px, py]) => {
    const c = document.getElementById('screen');
    return [c.width, c.height, ...c.getContext('2d').getImageData(px, py, 1, 1).data.slice(0, 3)];
  }, [x, y]);
}

test('frame sizes the canvas from the event, or from the picture when a size is 0', () => withPage(async (p) => {
  await p.viewAsViewer();
  const data = await gridPicture(p.page, { width: 64, height: 48, mime: 'image/jpeg' });
  await p.emit({ type: 'frame', mime: 'image/jpeg', data_b64: data, width: 640, height: 480 });
  await p.page.waitForFunction(() => document.getElementById('screen').width === 640);
  const [w, h, r, g, b] = await pixel(p, 5, 5);
  assert.deepEqual([w, h], [640, 480]);
  assert.ok(Math.abs(r - 40) < 12 && Math.abs(g - 40) < 12 && Math.abs(b - 20) < 12, `${r},${g},${b}`);
  await p.emit({ type: 'frame', mime: 'image/jpeg', data_b64: data, width: 0, height: 480 });
  await p.page.waitForFunction(() => document.getElementById('screen').width === 64);
  assert.deepEqual((await pixel(p, 0, 0)).slice(0, 2), [64, 48]);
  // A picture that does not decode leaves the canvas as it was.
  await p.emit({ type: 'frame', mime: 'image/jpeg', data_b64: 'bm90IGEgcGljdHVyZQ==', width: 320, height: 200 });
  await p.settle();
  assert.deepEqual((await pixel(p, 0, 0)).slice(0, 2), [64, 48]);
}));

// What one picture leaves on a canvas that showed an opaque red one of the same size: a JPEG
// covers it all, a picture with see-through pixels has the canvas cleared under it, and a frame
// whose type is not an image type is not taken at all (it stays red).
const REPLACEMENTS = [
  { name: 'an opaque JPEG', mime: 'image/jpeg', fill: '#00ff00', want: (px) => px[1] > 200 && px[0] < 60 },
  { name: 'a PNG that is all see-through', mime: 'image/png', fill: 'rgba(0, 0, 0, 0)', want: (px) => px.every((v) => v === 0) },
  { name: 'a frame of type text/html', mime: 'text/html', as: 'image/png', fill: '#0000ff', want: (px) => px[0] === 255 },
  { name: 'a frame of type image/png;x,', mime: 'image/png;x,', as: 'image/png', fill: '#0000ff', want: (px) => px[0] === 255 },
];

test('a picture replaces the one before it wholly, and only image types are taken', () => withPage(async (p) => {
  await p.viewAsViewer();
  const red = await solidPicture(p, 64, 48, '#ff0000');
  for (const r of REPLACEMENTS) {
    await p.emit({ type: 'frame', mime: 'image/png', data_b64: red, width: 64, height: 48 });
    await p.page.waitForFunction(() => document.getElementById('screen').getContext('2d').getImageData(5, 5, 1, 1).data[0] === 255);
    const data = await p.page.evaluate(([w, h, fill, type]) => {
      const c = document.createElement('canvas');
      c.width = w;
      c.height = h;
      const g = c.getContext('2d');
      g.fillStyle = fill;
      g.fillRect(0, 0, w, h);
      return c.toDataURL(type, 0.9).split(',')[1];
    }, [64, 48, r.fill, r.as || r.mime]);
    await p.emit({ type: 'frame', mime: r.mime, data_b64: data, width: 64, height: 48 });
    const read = () => p.page.evaluate(() => [...document.getElementById('screen').getContext('2d').getImageData(5, 5, 1, 1).data]);
    let px = await read();
    if (r.as) {
      await p.settle();
      px = await read();
    } else {
      for (const end = Date.now() + 20000; !r.want(px) && Date.now() < end; px = await read()) await p.settle();
    }
    assert.ok(r.want(px), `${r.name}: ${px}`);
  }
}));

test('frames arriving during a decode: only the newest is drawn next, each picture released', () => withPage(async (p) => {
  await p.viewAsViewer();
  const red = await solidPicture(p, 32, 32, '#ff0000');
  const green = await solidPicture(p, 24, 24, '#00ff00');
  const blue = await solidPicture(p, 16, 16, '#0000ff');
  await p.emit({ type: 'frame', mime: 'image/png', data_b64: red, width: 32, height: 32 });
  await p.page.waitForFunction(() => window.__decodeGate.length === 1);
  // Two more while the first is decoding: the green one is replaced before it is ever decoded.
  await p.emit(
    { type: 'frame', mime: 'image/png', data_b64: green, width: 24, height: 24 },
    { type: 'frame', mime: 'image/png', data_b64: blue, width: 16, height: 16 },
  );
  await p.page.evaluate(() => window.__decodeGate[0].release());
  await p.page.waitForFunction(() => window.__decodeGate.length === 2);
  assert.deepEqual(await pixel(p, 1, 1), [32, 32, 255, 0, 0]);
  await p.page.evaluate(() => window.__decodeGate[1].release());
  await p.page.waitForFunction(() => document.getElementById('screen').width === 16);
  assert.deepEqual(await pixel(p, 1, 1), [16, 16, 0, 0, 255]);
  assert.deepEqual(await p.page.evaluate(() => window.__pictures()), { made: 2, released: 2 });
}, { init: GATED_DECODES }));

test('a steady stream of frames keeps no picture and makes no Blob: every picture is released', () => withPage(async (p) => {
  await p.viewAsViewer();
  const data = await gridPicture(p.page, { width: 320, height: 180, mime: 'image/jpeg' });
  await p.page.evaluate(() => {
    const real = HTMLImageElement.prototype.decode;
    const decoded = [];
    window.__live = () => decoded.filter((i) => i.hasAttribute('src')).length;
    HTMLImageElement.prototype.decode = function decode() {
      decoded.push(this);
      return real.call(this);
    };
    window.__made = () => decoded.length;
    window.__blobs = 0;
    window.__urls = 0;
    const RealBlob = window.Blob;
    window.Blob = class extends RealBlob {
      constructor(...args) { super(...args); window.__blobs++; }
    };
    const make = URL.createObjectURL.bind(URL);
    URL.createObjectURL = (b) => { window.__urls++; return make(b); };
  });
  for (let i = 0; i < 40; i++) {
    await p.emit({ type: 'frame', mime: 'image/jpeg', data_b64: data, width: 320, height: 180 });
  }
  await p.page.waitForFunction(() => document.getElementById('screen').width === 320);
  await p.settle();
  // The newest picture's decode may still be under way: it must end released too.
  await p.page.waitForFunction(() => window.__live() === 0, null, { timeout: 30000 });
  const [made, blobs, urls] = await p.page.evaluate(() => [window.__made(), window.__blobs, window.__urls]);
  assert.ok(made > 0, 'pictures were decoded');
  assert.deepEqual([blobs, urls], [0, 0]);
}));

// The status pill returns to what holds once a connect or a session is over.
const AFTERMATHS = [
  {
    name: 'a denied connect',
    async run(p) {
      await p.page.fill('#remote-id', '123456789');
      await p.page.click('#connect');
      await p.emit({ type: 'status', text: 'Connecting\u2026' }, { type: 'error', message: 'The other computer declined.' });
    },
  },
  {
    name: 'a cancelled connect',
    async run(p) {
      await p.page.fill('#remote-id', '123456789');
      await p.page.click('#connect');
      await p.emit({ type: 'status', text: 'Connecting\u2026' });
      await p.page.click('#connect-cancel');
    },
  },
  {
    name: 'an address error',
    async run(p) {
      await p.setStatusText('Address copied');
      await p.page.fill('#remote-id', '12345678');
      await p.page.click('#connect');
    },
  },
  {
    name: 'a refused connect_to',
    async run(p) {
      await p.respond('connect_to', { reject: 'busy' });
      await p.page.fill('#remote-id', '123456789');
      await p.page.click('#connect');
      await p.settle();
    },
  },
  {
    name: 'a session, once its Closed overlay is dismissed',
    async run(p) {
      await p.viewAsViewer();
      await p.emit({ type: 'session_ended', reason: 'The other computer disconnected.' });
      assert.equal(await p.status(), 'The other computer disconnected.');
      await p.page.click('#closed-dismiss');
    },
  },
];

for (const a of AFTERMATHS) {
  for (const registered of [true, false]) {
    test(`after ${a.name} the pill reads ${registered ? '"Ready"' : 'the service status'}`, () => withPage(async (p) => {
      p.setStatusText = (text) => p.page.evaluate((t) => { document.getElementById('status').textContent = t; }, text);
      if (registered) await p.emit({ type: 'status', text: 'Getting your address\u2026' }, { type: 'registered', id: '123456789', display: '123 456 789' });
      else await p.emit({ type: 'status', text: 'Getting your address\u2026' });
      await a.run(p);
      assert.equal(await p.status(), registered ? 'Ready' : 'Getting your address\u2026');
    }));
  }
}
