// Orvanel's page: loader, the script interface over the desktop bridge, then the page itself.

// ---------------------------------------------------------------------------------------------
// Loader

// Module-preload links for web views that do not know them: fetch the module so that a later
// import finds it in the cache. The page itself carries none; a failure here changes nothing.
(function preloadModules() {
  const link = document.createElement('link');
  if (link.relList && link.relList.supports && link.relList.supports('modulepreload')) return;
  const preload = (el) => {
    if (el.ep || !el.href) return;
    el.ep = true;
    const init = { credentials: el.crossOrigin === 'use-credentials' ? 'include' : 'same-origin' };
    if (el.integrity) init.integrity = el.integrity;
    try {
      fetch(el.href, init).catch(() => {});
    } catch {
      // No fetch here: the import loads the module itself.
    }
  };
  for (const el of document.querySelectorAll('link[rel="modulepreload"]')) preload(el);
  new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (node.tagName === 'LINK' && node.rel === 'modulepreload') preload(node);
      }
    }
  }).observe(document, { childList: true, subtree: true });
})();

// The window-control module's load, once begun (a promise), or null; changed only by
// loadWindowModule.
const windowModule = { load: null };

// Loads the window-control module on first use; a failed load reaches the caller and is tried
// again next time.
function loadWindowModule() {
  if (!windowModule.load) {
    windowModule.load = import('./window-B2pKiVPA.js').catch((err) => {
      windowModule.load = null;
      throw err;
    });
  }
  return windowModule.load;
}

// ---------------------------------------------------------------------------------------------
// Script interface: a thin layer over the bridge that the desktop window injects as
// window.__orvanel (invoke, listen, window operations). This is the only place that touches it.

function bridge() {
  const b = window.__orvanel;
  if (!b) throw new Error('The desktop bridge is not available.');
  return b;
}

// Invokes a named command with named arguments; the promise rejects with what the program's
// refusal carried (an error text).
async function invoke(cmd, args = {}) {
  return bridge().invoke(cmd, args);
}

// Subscribes to a named event; the handler receives { event, id, payload }. Resolves with the
// unlisten function.
async function listen(event, handler) {
  return bridge().listen(event, handler);
}

// One operation on the page's own window (unminimize, show, setFocus, requestUserAttention,
// isFullscreen, setFullscreen).
async function windowOp(name, ...args) {
  const ops = bridge().window;
  if (!ops || typeof ops[name] !== 'function') throw new Error(`window operation ${name} is not available`);
  return ops[name](...args);
}

// ---------------------------------------------------------------------------------------------
// The page

const BULLETS = '\u2022\u2022\u2022 \u2022\u2022\u2022 \u2022\u2022\u2022';
const RECONNECTING = 'Reconnecting\u2026';
const CONNECTING = 'Connecting\u2026';
const MOVE_INTERVAL_MS = 24;
// The canvas's pixel size before the first picture of a session.
const SCREEN_WIDTH = 1280;
const SCREEN_HEIGHT = 720;
const PASSWORD_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789';
// The most clipboard text that goes to the remote side, in bytes of UTF-8.
const MAX_CLIPBOARD_BYTES = 1 << 20;
const CLIPBOARD_TOO_LARGE = 'The clipboard is too large to send (over 1 MiB).';

// The fixed markup: no value from outside ever goes in here.
const TEMPLATE = `
<div class="app">
  <header class="header">
    <div class="brand">
      <div class="logo">VX</div>
      <div>
        <h1>Orvanel</h1>
        <p>Remote desktop for Windows, macOS, and Linux</p>
      </div>
    </div>
    <div id="status" class="status-pill">Starting\u2026</div>
  </header>
  <div id="warning" class="warning hidden"></div>
  <main id="home" class="home">
    <section class="card">
      <div class="card-kicker">This computer</div>
      <h2>Your address</h2>
      <div class="id-box">
        <div id="my-id" class="id">${BULLETS}</div>
        <button type="button" id="copy" class="ghost">Copy</button>
      </div>
      <p class="hint">Share this number so someone can connect. You will be asked to accept each session unless unattended access is on.</p>
      <div class="panel">
        <label class="switch"><input type="checkbox" id="unattended-on" />Allow unattended access</label>
        <p class="hint tight">With a password, others can connect without you clicking Accept. Without one, you still get an Accept prompt.</p>
        <label class="field-label" for="unattended-pass">Password</label>
        <div class="field-row">
          <input type="password" id="unattended-pass" placeholder="Create or generate a password" autocomplete="new-password" spellcheck="false" />
          <button type="button" id="unattended-gen" class="ghost">Generate</button>
          <button type="button" id="unattended-save" class="primary">Save</button>
        </div>
      </div>
    </section>
    <section class="card">
      <div class="card-kicker">Remote computer</div>
      <h2>Connect</h2>
      <p class="hint">Enter the 9-digit address shown on the other computer.</p>
      <label class="field-label" for="remote-id">Address</label>
      <div class="field-row connect-row">
        <input type="text" id="remote-id" placeholder="000 000 000" autocomplete="off" />
        <button type="button" id="connect" class="primary">Connect</button>
      </div>
      <label class="field-label" for="remote-pass">Unattended password <span class="optional">optional</span></label>
      <input type="password" id="remote-pass" class="pass-field" placeholder="Leave blank to ask them to Accept" autocomplete="off" />
    </section>
    <section class="card recents-panel">
      <div class="card-kicker">History</div>
      <h2>Recent sessions</h2>
      <p id="recents-empty" class="hint">Computers you connect to will appear here.</p>
      <div id="recents-list" class="recents-list"></div>
    </section>
  </main>
  <section id="session" class="session hidden">
    <div class="session-bar">
      <div id="session-label">In session</div>
      <div class="toolbar" id="viewer-tools">
        <label>View
          <select id="view-mode">
            <option value="fit" selected>Best fit</option>
            <option value="fill">Stretch</option>
            <option value="original">Original size</option>
          </select>
        </label>
        <label>Zoom
          <select id="zoom">
            <option value="50">50%</option>
            <option value="75">75%</option>
            <option value="100" selected>100%</option>
            <option value="125">125%</option>
            <option value="150">150%</option>
            <option value="200">200%</option>
          </select>
        </label>
        <label>Screen
          <select id="display-sel">
            <option value="0">Screen 1</option>
          </select>
        </label>
        <label>Quality
          <select id="quality-sel">
            <option value="low">Low</option>
            <option value="medium" selected>Medium</option>
            <option value="high">High</option>
          </select>
        </label>
        <button type="button" id="fullscreen" class="ghost">Fullscreen</button>
        <label class="check"><input type="checkbox" id="show-local-cursor" checked />Local cursor</label>
        <label class="check"><input type="checkbox" id="show-remote-cursor" checked />Remote cursor</label>
        <label class="check"><input type="checkbox" id="view-only" />View only</label>
        <button type="button" id="cad" class="ghost">Ctrl+Alt+Del</button>
        <button type="button" id="taskmgr" class="ghost">Task manager</button>
        <button type="button" id="send-clip" class="ghost">Send clipboard</button>
        <button type="button" id="get-clip" class="ghost">Get clipboard</button>
        <button type="button" id="shot" class="ghost">Screenshot</button>
      </div>
      <button type="button" id="disconnect" class="danger">Disconnect</button>
    </div>
    <div id="viewport" class="canvas-wrap mode-fit">
      <div id="stage" class="stage">
        <canvas id="screen" width="${SCREEN_WIDTH}" height="${SCREEN_HEIGHT}" tabindex="0"></canvas>
        <div id="remote-cursor" class="remote-cursor hidden"></div>
      </div>
    </div>
  </section>
</div>
<div id="incoming" class="overlay hidden">
  <div class="card" tabindex="-1">
    <h2>Incoming session</h2>
    <p id="incoming-from" class="incoming-from"></p>
    <p id="incoming-text" class="hint"></p>
    <div class="actions">
      <button type="button" id="accept" class="primary">Accept</button>
      <button type="button" id="deny" class="ghost">Deny</button>
    </div>
  </div>
</div>
<div id="connect-overlay" class="overlay hidden">
  <div class="card connect-card" tabindex="-1">
    <div id="connect-busy">
      <div class="spinner" aria-hidden="true"></div>
      <h2 id="connect-busy-title">Connecting</h2>
      <p id="connect-busy-text" class="hint">Waiting for the other computer to accept\u2026</p>
      <button type="button" id="connect-cancel" class="ghost">Cancel</button>
    </div>
    <div id="connect-fail" class="hidden">
      <h2>Could not connect</h2>
      <p id="connect-fail-text" class="hint"></p>
      <div class="actions">
        <button type="button" id="connect-dismiss" class="primary">OK</button>
      </div>
    </div>
  </div>
</div>
<div id="closed-overlay" class="overlay hidden">
  <div class="card connect-card" tabindex="-1">
    <h2>Remote connection closed</h2>
    <p id="closed-text" class="hint"></p>
    <div class="actions">
      <button type="button" id="closed-dismiss" class="primary">OK</button>
    </div>
  </div>
</div>
`;

// --- Pure helpers --------------------------------------------------------------------------

function digitsOf(text) {
  return String(text).replace(/[^0-9]/g, '');
}

// The display form of a partly typed address: digits only, at most nine, in groups of three.
function formatAddress(text) {
  const d = digitsOf(text).slice(0, 9);
  if (d.length > 6) return `${d.slice(0, 3)} ${d.slice(3, 6)} ${d.slice(6)}`;
  if (d.length > 3) return `${d.slice(0, 3)} ${d.slice(3)}`;
  return d;
}

function textOf(value) {
  return value === undefined || value === null ? '' : String(value);
}

function errorMessage(err) {
  if (err instanceof Error) return err.message;
  if (err && typeof err === 'object' && typeof err.message === 'string') return err.message;
  return String(err);
}

function generatePassword() {
  const bytes = new Uint8Array(14);
  crypto.getRandomValues(bytes);
  let out = '';
  for (const b of bytes) out += PASSWORD_ALPHABET[b % PASSWORD_ALPHABET.length];
  return out;
}

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function show(el, visible) {
  el.classList.toggle('hidden', !visible);
}

// --- Start: markup, elements, state --------------------------------------------------------

const app = document.getElementById('app');
app.innerHTML = TEMPLATE;

const ids = [
  'status', 'warning', 'home', 'my-id', 'copy', 'unattended-on', 'unattended-pass', 'unattended-gen',
  'unattended-save', 'remote-id', 'connect', 'remote-pass', 'recents-empty', 'recents-list', 'session',
  'session-label', 'viewer-tools', 'view-mode', 'zoom', 'display-sel', 'quality-sel', 'fullscreen',
  'show-local-cursor', 'show-remote-cursor', 'view-only', 'cad', 'taskmgr', 'send-clip', 'get-clip',
  'shot', 'disconnect', 'viewport', 'stage', 'screen', 'remote-cursor', 'incoming', 'incoming-from', 'incoming-text',
  'accept', 'deny', 'connect-overlay', 'connect-busy', 'connect-busy-text', 'connect-cancel',
  'connect-fail', 'connect-fail-text', 'connect-dismiss', 'closed-overlay', 'closed-text',
  'closed-dismiss',
];
const el = {};
for (const id of ids) el[id.replace(/-([a-z])/g, (_, c) => c.toUpperCase())] = document.getElementById(id);
const ctx = el.screen.getContext('2d');
const frame = app.querySelector('.app');
// In document order: a later overlay paints over an earlier one.
const overlays = [el.incoming, el.connectOverlay, el.closedOverlay];

const state = {
  incomingSessionId: '',
  incomingFrom: '',
  isViewing: false,
  viewOnly: false,
  isConnecting: false,
  isRegistered: false,
  recentItems: [],
  onlineIds: new Set(),
};

// The connect form: which recent entry's password the password field holds (its id, in
// digits), or null. The field is cleared when the address field stops holding that entry's
// address. Changed only by fillFromRecent and forgetFilledPassword.
const connectForm = { passwordOf: null };

// The viewer's input on its way to the remote side. Changed only by the input functions
// (pressed, released, releaseAll, throttleMove, flushPendingMove, dropPendingMove).
const input = {
  // What has been sent down and not yet up, so nothing stays pressed on the remote side.
  keysDown: new Map(), // code -> key
  buttonsDown: new Set(),
  // The last pointer move that the throttle held back, sent before the next button or wheel
  // event; and when the last move went out (performance.now()).
  pendingMove: null,
  lastMoveTime: 0,
};

// The session's picture. Changed only by clearPicture (a session starts or ends), onFrame and
// drawFrames.
const picture = {
  // Which session a picture belongs to. Frames carry no session of their own: a frame belongs
  // to the session that had started when it arrived. Every start and end counts one further,
  // so a picture still decoding when its session ends is never drawn, and frames that arrive
  // while no session shows are not taken at all.
  session: 0,
  showing: false,
  // Pictures are decoded one at a time; a frame that arrives meanwhile waits in this one slot,
  // and a newer frame takes its place, so the page never holds more than one undecoded picture.
  decoding: false,
  waiting: null,
};

// The engine's latest words that the page shows again later. Changed only by onEvent.
const engineSaid = {
  // The status text that holds when nothing is under way: "Ready" once the address is known,
  // otherwise the engine's latest word on its connection to the service.
  restingStatus: '',
  // The latest status text: while a session shows, the session's state.
  status: '',
  // The warning banner shows the display's warning (kept until the program ends) rather than
  // an error of the connection service (hidden once the address arrives).
  warningIsDisplay: false,
  // Whether unattended access has a password, for the password field's placeholder.
  unattendedHasPassword: false,
};

// The overlays' hold on the focus: where it was before the first overlay took it. Changed only
// by showOverlay and focusWhenFree.
const overlayFocus = { before: null };
// Accept answers a prompt only once it has been seen for this long, so a click or key aimed at
// something else cannot land on an Accept that has just appeared: counted from the first frame
// painted with the prompt on top, and again from the first frame after the window gains the
// focus. A click or key made before then (by its event's time, however late the page handles
// it) does nothing.
const ACCEPT_DELAY_MS = 1000;
const acceptHold = {
  seenAt: null, // performance.now() of the first frame painted with the prompt, or null
  frame: 0, // the animation frame asked for on the way there
  timer: null, // undims Accept once the delay has passed
  keyStamp: null, // when the key now activating a control went down
};
// --- Status, overlays, screens ------------------------------------------------------------

function setStatus(text) {
  el.status.textContent = textOf(text);
}

const ADDRESS_COPIED = 'Address copied';

function restoreStatus() {
  if (picture.showing && engineSaid.status) setStatus(engineSaid.status);
  else setStatus(state.isRegistered ? 'Ready' : engineSaid.restingStatus || el.status.textContent);
}

function topOverlay() {
  for (let i = overlays.length - 1; i >= 0; i--) {
    if (!overlays[i].classList.contains('hidden')) return overlays[i];
  }
  return null;
}

// Only the topmost overlay takes part: the screens and any overlay under it are inert (no focus,
// no keys, no clicks), and the focus moves onto its card, where Enter does nothing.
function showOverlay(overlay, visible) {
  const before = topOverlay();
  show(overlay, visible);
  const top = topOverlay();
  frame.inert = top !== null;
  for (const o of overlays) o.inert = o !== top;
  if (top === el.incoming && before !== el.incoming) holdAccept();
  if (top === before) return;
  if (top) {
    if (!before) overlayFocus.before = document.activeElement;
    top.querySelector('.card').focus({ preventScroll: true });
    return;
  }
  const back = overlayFocus.before;
  overlayFocus.before = null;
  if (back && back.isConnected && back !== document.body && !back.closest('.hidden')) {
    back.focus({ preventScroll: true });
  }
}

// Focuses the element now, or once the overlays that cover it are gone.
function focusWhenFree(target) {
  if (topOverlay()) overlayFocus.before = target;
  else target.focus();
}

function focusableIn(root) {
  return [...root.querySelectorAll('button, input, select, [tabindex]')]
    .filter((e) => e.tabIndex >= 0 && !e.disabled && !e.closest('.hidden'));
}

// Tab and Shift+Tab go round the topmost overlay's controls and never leave it. (WebKitGTK
// reports Shift+Tab with the key "Unidentified": the physical key tells.)
document.addEventListener('keydown', (e) => {
  if (e.key !== 'Tab' && e.code !== 'Tab') return;
  const top = topOverlay();
  if (!top) return;
  const items = focusableIn(top);
  e.preventDefault();
  if (items.length === 0) return;
  const at = items.indexOf(document.activeElement);
  let next;
  if (at < 0) next = e.shiftKey ? items.length - 1 : 0;
  else next = (at + (e.shiftKey ? -1 : 1) + items.length) % items.length;
  items[next].focus();
}, true);

function showWarning(message) {
  el.warning.textContent = textOf(message);
  show(el.warning, true);
}

function showConnecting(address) {
  state.isConnecting = true;
  el.connect.disabled = true;
  show(el.connectBusy, true);
  show(el.connectFail, false);
  el.connectBusyText.textContent =
    `Connecting to ${formatAddress(address)}\u2026 Waiting for the other computer to accept.`;
  showOverlay(el.connectOverlay, true);
}

function showConnectFailure(message) {
  state.isConnecting = false;
  el.connect.disabled = false;
  show(el.connectBusy, false);
  show(el.connectFail, true);
  el.connectFailText.textContent = textOf(message);
  showOverlay(el.connectOverlay, true);
  restoreStatus();
}

function closeConnectOverlay() {
  state.isConnecting = false;
  el.connect.disabled = false;
  showOverlay(el.connectOverlay, false);
}

// Accept does nothing until ACCEPT_DELAY_MS after the next painted frame: the second animation
// frame from now comes after the frame that shows the page as it is now has been painted.
function holdAccept() {
  clearTimeout(acceptHold.timer);
  cancelAnimationFrame(acceptHold.frame);
  acceptHold.seenAt = null;
  el.accept.setAttribute('aria-disabled', 'true');
  acceptHold.frame = requestAnimationFrame(() => {
    acceptHold.frame = requestAnimationFrame(() => {
      acceptHold.frame = 0;
      acceptHold.seenAt = performance.now();
      acceptHold.timer = setTimeout(() => el.accept.removeAttribute('aria-disabled'), ACCEPT_DELAY_MS);
    });
  });
}

// Whether an action made at `stamp` (an event's timeStamp) may answer the open prompt.
function acceptMayAnswer(stamp) {
  return acceptHold.seenAt !== null && stamp >= acceptHold.seenAt + ACCEPT_DELAY_MS;
}

// When the action behind a click was made: a click that a key made (Enter, Space) is as old as
// that key's press.
function actionStamp(e) {
  if (e.detail === 0 && acceptHold.keyStamp !== null) return Math.min(e.timeStamp, acceptHold.keyStamp);
  return e.timeStamp;
}

function promptOpen() {
  return !el.incoming.classList.contains('hidden');
}

function showIncoming(ev) {
  const sessionId = textOf(ev.session_id);
  // One prompt answers one request: a request never takes over a prompt that is open.
  if (promptOpen() && sessionId !== state.incomingSessionId) return;
  state.incomingSessionId = sessionId;
  state.incomingFrom = textOf(ev.from_display);
  // The address the service vouches for stands alone, in bold, before the name it cannot imitate.
  el.incomingFrom.textContent = state.incomingFrom;
  el.incomingText.textContent = `\u201c${textOf(ev.hostname)}\u201d wants to control this computer.`;
  showOverlay(el.closedOverlay, false);
  showOverlay(el.incoming, true);
}

function withdrawIncoming(ev) {
  if (!promptOpen() || textOf(ev.session_id) !== state.incomingSessionId) return;
  showOverlay(el.incoming, false);
  state.incomingSessionId = '';
  setStatus(`The request from ${textOf(ev.from_display) || state.incomingFrom} was withdrawn.`);
}

function showPasswordPlaceholder() {
  el.unattendedPass.placeholder = engineSaid.unattendedHasPassword
    ? 'New password (leave blank to keep current)'
    : 'Create or generate a password';
}

function showClosed(reason) {
  setStatus(reason);
  el.closedText.textContent = textOf(reason);
  showOverlay(el.closedOverlay, true);
}

function stopViewing() {
  if (state.isViewing) releaseAll();
  dropPendingMove();
  state.isViewing = false;
}

function showHome() {
  stopViewing();
  state.viewOnly = false;
  el.viewOnly.checked = false;
  show(el.home, true);
  show(el.session, false);
}

function showSession(title, asViewer) {
  if (!asViewer) stopViewing();
  state.isViewing = Boolean(asViewer);
  el.sessionLabel.textContent = textOf(title);
  show(el.home, false);
  show(el.session, true);
  show(el.viewerTools, state.isViewing);
  applyViewMode();
  applyCursorOptions();
  if (state.isViewing) focusWhenFree(el.screen);
}

function applyViewMode() {
  const viewport = el.viewport;
  viewport.classList.remove('mode-fit', 'mode-fill', 'mode-original');
  viewport.classList.add(`mode-${el.viewMode.value}`);
  const zoom = Number(el.zoom.value) / 100;
  el.stage.style.transform = el.viewMode.value === 'fill' ? 'none' : `scale(${zoom})`;
}

function applyCursorOptions() {
  el.screen.classList.toggle('hide-local', !el.showLocalCursor.checked);
  if (!el.showRemoteCursor.checked) show(el.remoteCursor, false);
}

async function raiseWindow() {
  try {
    const { getCurrentWindow, UserAttentionType } = await loadWindowModule();
    const win = getCurrentWindow();
    await win.unminimize();
    await win.show();
    await win.setFocus();
    await win.requestUserAttention(UserAttentionType.Critical);
  } catch {
    // The window stays as it is.
  }
}

// --- Recent sessions ----------------------------------------------------------------------

function recentCard(entry) {
  const id = textOf(entry.id);
  const online = state.onlineIds.has(id);
  const mark = online ? 'online' : 'offline';

  const card = document.createElement('div');
  card.className = 'recent-card';
  card.dataset.id = id;
  card.setAttribute('role', 'button');
  card.tabIndex = 0;

  const name = document.createElement('span');
  name.className = 'recent-name';
  name.textContent = textOf(entry.hostname) || 'Remote computer';

  const addr = document.createElement('span');
  addr.className = 'recent-addr';
  addr.textContent = textOf(entry.display) || formatAddress(id);

  const status = document.createElement('span');
  status.className = `recent-status ${mark}`;
  const dot = document.createElement('span');
  dot.className = `recent-dot ${mark}`;
  status.append(dot, online ? 'Online' : 'Offline');

  const remove = document.createElement('button');
  remove.type = 'button';
  remove.className = 'ghost recent-remove';
  remove.dataset.remove = id;
  remove.setAttribute('aria-label', 'Remove');
  remove.textContent = 'Remove';

  card.append(name, addr, status, remove);
  return card;
}

function renderRecents() {
  const has = state.recentItems.length > 0;
  show(el.recentsEmpty, !has);
  show(el.recentsList, has);
  el.recentsList.replaceChildren(...state.recentItems.map(recentCard));
}

// --- Engine events ------------------------------------------------------------------------

// A picture's type as it may stand in a data: URL: an image type, nothing that could end it.
const PICTURE_TYPE = /^image\/[a-z0-9.+-]{1,40}$/;

// Decodes one picture from its Base64 text through a data: URL: the web view turns the text
// into bytes and the bytes into pixels in its own code and process. No Blob is made (WebKit
// registers every Blob in its network process, a round trip of each picture's bytes).
async function decodePicture(ev) {
  const image = new Image();
  image.src = `data:${ev.mime};base64,${ev.data_b64}`;
  try {
    await image.decode();
  } catch (e) {
    image.removeAttribute('src');
    throw e;
  }
  return image;
}

// Decodes and draws one picture; the decoded picture is released at once. A picture that does
// not decode is not drawn. A JPEG covers the whole canvas with opaque pixels, so only a picture
// that may hold transparency has the canvas cleared under it.
async function drawFrame(ev) {
  let image = null;
  try {
    image = await decodePicture(ev);
  } catch {
    return;
  }
  try {
    if (ev.session !== picture.session) return;
    const width = ev.width > 0 && ev.height > 0 ? ev.width : image.naturalWidth;
    const height = ev.width > 0 && ev.height > 0 ? ev.height : image.naturalHeight;
    if (el.screen.width !== width || el.screen.height !== height) {
      el.screen.width = width;
      el.screen.height = height;
    } else if (ev.mime !== 'image/jpeg') {
      ctx.clearRect(0, 0, width, height);
    }
    ctx.drawImage(image, 0, 0, width, height);
  } finally {
    image.removeAttribute('src');
  }
}

// A session starts or ends: nothing of the session before stays drawn. The canvas goes back to
// its start size, blank (setting its size clears it), the remote cursor marker is hidden, and
// pictures of that session still waiting or decoding are dropped.
function clearPicture(showing) {
  picture.session++;
  picture.showing = showing;
  picture.waiting = null;
  el.screen.width = SCREEN_WIDTH;
  el.screen.height = SCREEN_HEIGHT;
  ctx.clearRect(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT);
  show(el.remoteCursor, false);
}

async function drawFrames(ev) {
  picture.decoding = true;
  try {
    for (let next = ev; next; next = picture.waiting, picture.waiting = null) await drawFrame(next);
  } finally {
    picture.decoding = false;
  }
}

function onFrame(ev) {
  if (!picture.showing) return;
  if (typeof ev.mime !== 'string' || !PICTURE_TYPE.test(ev.mime) || typeof ev.data_b64 !== 'string') return;
  const taken = {
    mime: ev.mime,
    data_b64: ev.data_b64,
    width: Number(ev.width) || 0,
    height: Number(ev.height) || 0,
    session: picture.session,
  };
  if (picture.decoding) {
    picture.waiting = taken;
    return;
  }
  drawFrames(taken);
}

function onDisplays(ev) {
  const sel = el.displaySel;
  const remembered = sel.value;
  const options = [];
  for (const d of Array.isArray(ev.displays) ? ev.displays : []) {
    if (!isObject(d) || !Number.isInteger(d.index) || d.index < 0) continue;
    const option = document.createElement('option');
    option.value = String(d.index);
    option.textContent = textOf(d.name) + (d.primary === true ? ' (primary)' : '');
    options.push(option);
  }
  if (options.length === 0) {
    const option = document.createElement('option');
    option.value = '0';
    option.textContent = 'Screen 1';
    options.push(option);
  }
  sel.replaceChildren(...options);
  const wanted = ev.active !== undefined && ev.active !== null ? [String(ev.active)] : [remembered, '0'];
  const match = wanted.find((value) => options.some((o) => o.value === value));
  sel.value = match !== undefined ? match : options[0].value;
}

function onEvent(ev) {
  if (!isObject(ev)) return;
  switch (ev.type) {
    case 'status':
      setStatus(ev.text);
      engineSaid.status = textOf(ev.text);
      // The engine's own word on an outgoing connect does not outlast it.
      if (!(state.isConnecting && ev.text === CONNECTING)) engineSaid.restingStatus = textOf(ev.text);
      if (ev.text === RECONNECTING) {
        state.isRegistered = false;
        el.myId.textContent = BULLETS;
        // Nothing is known to be online while the service cannot be reached.
        state.onlineIds = new Set();
        renderRecents();
      }
      break;
    case 'registered':
      state.isRegistered = true;
      el.myId.textContent = textOf(ev.display);
      // During a session the pill keeps the session's state, which the engine sends next.
      if (!picture.showing) setStatus('Ready');
      engineSaid.restingStatus = 'Ready';
      if (!engineSaid.warningIsDisplay) show(el.warning, false);
      break;
    case 'incoming':
      showIncoming(ev);
      // The prompt replaces a passing note of this window; what the engine said (a withdrawn
      // request among it) stays.
      if (el.status.textContent === ADDRESS_COPIED) restoreStatus();
      break;
    case 'incoming_withdrawn':
      withdrawIncoming(ev);
      break;
    case 'session_started': {
      clearPicture(true);
      closeConnectOverlay();
      showOverlay(el.closedOverlay, false);
      const peer = textOf(ev.peer_display);
      if (ev.role === 'viewer') showSession(`Connected to ${peer}`, true);
      else showSession(`Sharing with ${peer}`, false);
      break;
    }
    case 'session_ended': {
      // Only this computer's own session ends here: the one that shows, or its connect request.
      // Anything else (a second end of a session already ended, a request this computer never
      // held) shows nothing and never raises the window.
      if (!picture.showing && !state.isConnecting) break;
      clearPicture(false);
      showHome();
      raiseWindow();
      const reason = textOf(ev.reason);
      if (state.isConnecting) showConnectFailure(reason || 'The session ended before it started.');
      // An open prompt stays answerable: nothing is put over it.
      else if (promptOpen()) setStatus(reason || 'The remote connection ended.');
      else showClosed(reason || 'The remote connection ended.');
      break;
    }
    case 'frame':
      onFrame(ev);
      break;
    case 'display_warning':
      engineSaid.warningIsDisplay = true;
      showWarning(ev.message);
      break;
    case 'error':
      if (state.isConnecting) showConnectFailure(ev.message);
      else if (state.isRegistered) setStatus(ev.message);
      else if (engineSaid.warningIsDisplay) {
        // The display's warning keeps the banner: the error goes to the pill.
        setStatus(ev.message);
        engineSaid.restingStatus = 'Offline';
      } else {
        showWarning(ev.message);
        setStatus('Offline');
        engineSaid.restingStatus = 'Offline';
      }
      break;
    case 'cursor': {
      if (!el.showRemoteCursor.checked) break;
      const x = Number(ev.x);
      const y = Number(ev.y);
      if (!Number.isFinite(x) || !Number.isFinite(y)) break;
      el.remoteCursor.style.left = `${x * 100}%`;
      el.remoteCursor.style.top = `${y * 100}%`;
      show(el.remoteCursor, true);
      break;
    }
    case 'clipboard':
      writeClipboard(textOf(ev.text)).catch(() => {});
      setStatus('Remote clipboard copied');
      break;
    case 'displays':
      onDisplays(ev);
      break;
    case 'unattended':
      el.unattendedOn.checked = ev.enabled === true;
      engineSaid.unattendedHasPassword = ev.has_password === true;
      if (el.unattendedPass.value === '') showPasswordPlaceholder();
      break;
    case 'recents':
      state.recentItems = Array.isArray(ev.items) ? ev.items.filter(isObject) : [];
      renderRecents();
      break;
    case 'presence':
      state.onlineIds = new Set(Array.isArray(ev.online) ? ev.online.map(textOf) : []);
      renderRecents();
      break;
    default:
      break;
  }
}

// --- Clipboard ----------------------------------------------------------------------------

async function writeClipboard(text) {
  if (!navigator.clipboard) throw new Error('no clipboard');
  await navigator.clipboard.writeText(text);
}

// The text a paste would give. The desktop window reads it natively (its web view's own
// clipboard API sees only some owners); null or '' when the clipboard holds no text.
async function readClipboard() {
  const clip = window.__orvanel ? bridge().clipboard : undefined;
  if (clip && typeof clip.readText === 'function') return clip.readText();
  if (!navigator.clipboard) throw new Error('no clipboard');
  return navigator.clipboard.readText();
}

// --- Actions ------------------------------------------------------------------------------

// Sends one input event to the session, not waiting for the answer. Returns whether it was sent.
function forwardInput(event) {
  if (!state.isViewing) return false;
  if (state.viewOnly && event.type !== 'select_display' && event.type !== 'set_quality') return false;
  invoke('send_input', { event }).catch(() => {});
  return true;
}

// A button or key goes down: it is remembered as held once it has been sent.
function pressed(event) {
  if (!forwardInput(event)) return;
  if (event.type === 'mouse_down') input.buttonsDown.add(event.button);
  else input.keysDown.set(event.code, event.key);
}

// A button or key goes up: sent, and no longer held either way.
function released(event) {
  forwardInput(event);
  if (event.type === 'mouse_up') input.buttonsDown.delete(event.button);
  else input.keysDown.delete(event.code);
}

function releaseAll() {
  for (const button of [...input.buttonsDown]) forwardInput({ type: 'mouse_up', button });
  input.buttonsDown.clear();
  for (const [code, key] of [...input.keysDown]) forwardInput({ type: 'key_up', code, key });
  input.keysDown.clear();
}

async function startConnect() {
  // One connect at a time: a second Enter while the first is under way does nothing.
  if (state.isConnecting) return;
  const text = el.remoteId.value;
  if (digitsOf(text).length !== 9) {
    showConnectFailure('Enter a 9-digit address, like 123 456 789.');
    return;
  }
  dropForeignPassword();
  showConnecting(text);
  const password = el.remotePass.value.trim() || null;
  try {
    await invoke('connect_to', { id: text, password });
  } catch (err) {
    showConnectFailure(errorMessage(err));
  }
}

function dropForeignPassword() {
  if (connectForm.passwordOf !== null && digitsOf(el.remoteId.value) !== connectForm.passwordOf) {
    el.remotePass.value = '';
    forgetFilledPassword();
  }
}

// The password field no longer holds a recent entry's password (it was cleared or edited).
function forgetFilledPassword() {
  connectForm.passwordOf = null;
}

// The connect form takes a recent entry's address and its password, if it keeps one.
function fillFromRecent(entry) {
  const id = textOf(entry.id);
  el.remoteId.value = formatAddress(id);
  const password = typeof entry.password === 'string' ? entry.password : '';
  el.remotePass.value = password;
  connectForm.passwordOf = password ? digitsOf(id) : null;
}

function connectToRecent(entry) {
  fillFromRecent(entry);
  startConnect();
}

function entryOfCard(card) {
  return state.recentItems.find((entry) => textOf(entry.id) === card.dataset.id);
}

el.recentsList.addEventListener('click', (e) => {
  const remove = e.target.closest('[data-remove]');
  if (remove && el.recentsList.contains(remove)) {
    e.preventDefault();
    e.stopPropagation();
    invoke('remove_recent', { id: remove.dataset.remove }).catch(() => {});
    return;
  }
  const card = e.target.closest('.recent-card');
  if (!card || !el.recentsList.contains(card)) return;
  const entry = entryOfCard(card);
  if (entry) connectToRecent(entry);
});

el.recentsList.addEventListener('keydown', (e) => {
  if (e.key !== 'Enter' && e.key !== ' ') return;
  if (e.target.closest('[data-remove]')) return;
  const card = e.target.closest('.recent-card');
  if (!card || !el.recentsList.contains(card)) return;
  e.preventDefault();
  const entry = entryOfCard(card);
  if (entry) connectToRecent(entry);
});

el.copy.addEventListener('click', async () => {
  if (!state.isRegistered) return;
  try {
    await writeClipboard(el.myId.textContent.replace(/\s+/g, ''));
    setStatus(ADDRESS_COPIED);
  } catch {
    // Nothing to show.
  }
});

el.unattendedGen.addEventListener('click', async () => {
  const password = generatePassword();
  el.unattendedPass.value = password;
  // Shown until Save or an edit, so it can be read out and shared.
  el.unattendedPass.type = 'text';
  el.unattendedOn.checked = true;
  try {
    await writeClipboard(password);
    setStatus('Password generated and copied');
  } catch {
    setStatus('Password generated \u2014 copy it before you save');
  }
});

el.unattendedSave.addEventListener('click', async () => {
  const password = el.unattendedPass.value.trim() || null;
  el.unattendedPass.type = 'password';
  try {
    await invoke('set_unattended', { enabled: el.unattendedOn.checked, password });
    // A saved password is never left on the screen.
    el.unattendedPass.value = '';
    showPasswordPlaceholder();
    setStatus(el.unattendedOn.checked ? 'Unattended access saved' : 'Unattended access turned off');
  } catch (err) {
    setStatus(errorMessage(err));
  }
});

el.unattendedPass.addEventListener('input', () => {
  el.unattendedPass.type = 'password';
});

el.remoteId.addEventListener('input', () => {
  const formatted = formatAddress(el.remoteId.value);
  if (formatted !== el.remoteId.value) el.remoteId.value = formatted;
  dropForeignPassword();
});

el.remoteId.addEventListener('keydown', (e) => {
  if (e.key === 'Enter') startConnect();
});

el.remotePass.addEventListener('input', () => {
  forgetFilledPassword();
});

el.connect.addEventListener('click', () => startConnect());

el.connectCancel.addEventListener('click', async () => {
  closeConnectOverlay();
  restoreStatus();
  await invoke('cancel_connect').catch(() => {});
});

el.connectDismiss.addEventListener('click', () => {
  closeConnectOverlay();
  restoreStatus();
});
el.closedDismiss.addEventListener('click', () => {
  showOverlay(el.closedOverlay, false);
  restoreStatus();
});

// The press of a key that may activate a control; cleared at the next key or click.
document.addEventListener('keydown', (e) => {
  acceptHold.keyStamp = e.timeStamp;
}, true);

// The window gains the focus: whatever was typed into another window is not an answer, so the
// prompt has to be seen again.
window.addEventListener('focus', (e) => {
  if (e.target === window && topOverlay() === el.incoming) holdAccept();
});

el.accept.addEventListener('click', async (e) => {
  const stamp = actionStamp(e);
  acceptHold.keyStamp = null;
  if (!promptOpen() || !acceptMayAnswer(stamp)) return;
  const sessionId = state.incomingSessionId;
  showOverlay(el.incoming, false);
  await invoke('accept_session', { sessionId }).catch(() => {});
});

el.deny.addEventListener('click', async () => {
  if (!promptOpen()) return;
  const sessionId = state.incomingSessionId;
  showOverlay(el.incoming, false);
    restoreStatus();
  await invoke('deny_session', { sessionId }).catch(() => {});
});

el.disconnect.addEventListener('click', async () => {
  await invoke('disconnect').catch(() => {});
});

el.viewMode.addEventListener('change', applyViewMode);
el.zoom.addEventListener('change', applyViewMode);
el.showLocalCursor.addEventListener('change', applyCursorOptions);
el.showRemoteCursor.addEventListener('change', applyCursorOptions);

el.viewOnly.addEventListener('change', () => {
  // Let go of whatever is held before input stops flowing.
  if (el.viewOnly.checked) releaseAll();
  state.viewOnly = el.viewOnly.checked;
});

el.displaySel.addEventListener('change', () => {
  forwardInput({ type: 'select_display', index: Number(el.displaySel.value) });
});

el.qualitySel.addEventListener('change', () => {
  forwardInput({ type: 'set_quality', preset: el.qualitySel.value });
});

el.fullscreen.addEventListener('click', async () => {
  try {
    const { getCurrentWindow } = await loadWindowModule();
    const win = getCurrentWindow();
    const full = await win.isFullscreen();
    await win.setFullscreen(!full);
  } catch {
    try {
      if (document.fullscreenElement) await document.exitFullscreen();
      else await el.session.requestFullscreen();
    } catch {
      // Full screen is not to be had.
    }
  }
});

el.cad.addEventListener('click', () => forwardInput({ type: 'hotkey', name: 'ctrl_alt_del' }));
el.taskmgr.addEventListener('click', () => forwardInput({ type: 'hotkey', name: 'task_manager' }));

el.sendClip.addEventListener('click', async () => {
  let text;
  try {
    text = await readClipboard();
  } catch {
    setStatus('Clipboard permission denied');
    return;
  }
  if (typeof text !== 'string' || text === '') {
    if (state.isViewing && !state.viewOnly) setStatus('The clipboard holds no text: nothing was sent');
    return;
  }
  if (!state.isViewing || state.viewOnly) return;
  if (new TextEncoder().encode(text).length > MAX_CLIPBOARD_BYTES) {
    setStatus(CLIPBOARD_TOO_LARGE);
    return;
  }
  // Told as sent only once the program has taken the text for the session.
  try {
    await invoke('send_input', { event: { type: 'clipboard_set', text } });
    setStatus('Clipboard sent to remote');
  } catch (err) {
    setStatus(errorMessage(err));
  }
});

el.getClip.addEventListener('click', () => forwardInput({ type: 'clipboard_get' }));

el.shot.addEventListener('click', () => {
  const link = document.createElement('a');
  link.href = el.screen.toDataURL('image/png');
  link.download = `orvanel-${Date.now()}.png`;
  link.click();
});

// --- Input capture ------------------------------------------------------------------------

function pointerFraction(e) {
  const box = el.screen.getBoundingClientRect();
  return { x: (e.clientX - box.left) / box.width, y: (e.clientY - box.top) / box.height };
}

function flushPendingMove() {
  if (!input.pendingMove) return;
  const move = input.pendingMove;
  input.pendingMove = null;
  input.lastMoveTime = performance.now();
  forwardInput({ type: 'mouse_move', x: move.x, y: move.y });
}

function dropPendingMove() {
  input.pendingMove = null;
}

// A pointer move goes out at most once every MOVE_INTERVAL_MS; one made sooner is held back in
// place of any held before it.
function throttleMove(e) {
  const now = performance.now();
  if (now - input.lastMoveTime < MOVE_INTERVAL_MS) {
    if (state.isViewing) input.pendingMove = pointerFraction(e);
    return;
  }
  input.lastMoveTime = now;
  input.pendingMove = null;
  const { x, y } = pointerFraction(e);
  forwardInput({ type: 'mouse_move', x, y });
}

el.screen.addEventListener('pointermove', throttleMove);

// The canvas keeps the pointer while a button is held, so the release is seen wherever it
// happens.
el.screen.addEventListener('pointerdown', (e) => {
  if (!state.isViewing) return;
  try {
    el.screen.setPointerCapture(e.pointerId);
  } catch {
    // The pointer is gone already.
  }
});

el.screen.addEventListener('mousedown', (e) => {
  e.preventDefault();
  flushPendingMove();
  pressed({ type: 'mouse_down', button: e.button });
});

el.screen.addEventListener('mouseup', (e) => {
  flushPendingMove();
  released({ type: 'mouse_up', button: e.button });
});

el.screen.addEventListener('wheel', (e) => {
  flushPendingMove();
  forwardInput({ type: 'wheel', delta_x: e.deltaX, delta_y: e.deltaY });
}, { passive: true });

el.screen.addEventListener('contextmenu', (e) => e.preventDefault());

window.addEventListener('keydown', (e) => {
  if (!state.isViewing) return;
  e.preventDefault();
  pressed({ type: 'key_down', code: e.code, key: e.key });
}, true);

window.addEventListener('keyup', (e) => {
  if (!state.isViewing) return;
  e.preventDefault();
  released({ type: 'key_up', code: e.code, key: e.key });
}, true);

window.addEventListener('blur', () => releaseAll());

// --- Engine event subscription ------------------------------------------------------------

listen('core-event', (e) => onEvent(e && e.payload)).catch(() => {});

try {
  localStorage.removeItem('orvanel.server');
} catch {
  // No local storage: nothing to remove.
}

// ---------------------------------------------------------------------------------------------
// The script interface, shared with the window module.

export { invoke, listen, windowOp };
