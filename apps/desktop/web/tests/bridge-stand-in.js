// Stand-in of the desktop bridge (window.__orvanel), injected before the page's scripts as the
// desktop window injects the real one. It records every call and lets a test push events,
// choose each command's answer, steer the clock that the page reads and play the clipboard.
// Test controls live on window.__standIn.
(() => {
  const calls = [];
  const outcomes = new Map(); // command -> { resolve: value } | { reject: value } | { hang: true }
  const handlers = new Map(); // event name -> handlers
  const early = new Map(); // event name -> payloads emitted before anyone listened
  let eventId = 0;

  const realNow = performance.now.bind(performance);
  const clipboard = { text: '', refuseRead: false, refuseWrite: false, writes: [] };

  const standIn = {
    calls,
    clipboard,
    now: null, // a number replaces the page's monotonic clock
    violations: [],
    respond(cmd, outcome) {
      outcomes.set(cmd, outcome);
    },
    emit(event, payload) {
      const list = handlers.get(event);
      if (!list || list.length === 0) {
        if (!early.has(event)) early.set(event, []);
        early.get(event).push(payload);
        return;
      }
      for (const handler of [...list]) deliver(handler, event, payload);
    },
    listeners(event) {
      return (handlers.get(event) || []).length;
    },
  };

  function deliver(handler, event, payload) {
    try {
      handler({ event, id: ++eventId, payload });
    } catch (err) {
      console.error('handler failed:', err);
    }
  }

  function call(cmd, args) {
    // The real bridge sends the arguments as JSON: record what would have arrived.
    const sent = JSON.parse(JSON.stringify(args === undefined ? {} : args));
    calls.push({ cmd, args: sent });
    const outcome = outcomes.get(cmd);
    if (!outcome) return Promise.resolve(cmd === 'plugin:window|is_fullscreen' ? false : null);
    if (outcome.hang) return new Promise(() => {});
    if ('reject' in outcome) return Promise.reject(outcome.reject);
    return Promise.resolve(outcome.resolve);
  }

  const windowOps = Object.freeze({
    unminimize: () => call('plugin:window|unminimize'),
    show: () => call('plugin:window|show'),
    setFocus: () => call('plugin:window|set_focus'),
    requestUserAttention: (level) => call('plugin:window|request_user_attention', { value: level }),
    isFullscreen: () => call('plugin:window|is_fullscreen'),
    setFullscreen: (flag) => call('plugin:window|set_fullscreen', { value: flag }),
  });

  Object.defineProperty(window, '__orvanel', {
    value: Object.freeze({
      invoke: (cmd, args) => call(cmd, args),
      listen(event, handler) {
        if (!handlers.has(event)) handlers.set(event, []);
        handlers.get(event).push(handler);
        const queued = early.get(event) || [];
        early.delete(event);
        for (const payload of queued) deliver(handler, event, payload);
        return Promise.resolve(() => {
          const list = handlers.get(event) || [];
          const at = list.indexOf(handler);
          if (at >= 0) list.splice(at, 1);
        });
      },
      window: windowOps,
    }),
  });
  window.__standIn = standIn;

  performance.now = () => (typeof standIn.now === 'number' ? standIn.now : realNow());

  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value: {
      writeText(text) {
        if (clipboard.refuseWrite) return Promise.reject(new DOMException('refused', 'NotAllowedError'));
        clipboard.text = String(text);
        clipboard.writes.push(String(text));
        return Promise.resolve();
      },
      readText() {
        if (clipboard.refuseRead) return Promise.reject(new DOMException('refused', 'NotAllowedError'));
        return Promise.resolve(clipboard.text);
      },
    },
  });

  document.addEventListener('securitypolicyviolation', (e) => {
    standIn.violations.push(`${e.violatedDirective}: ${e.blockedURI}`);
  });
})();
