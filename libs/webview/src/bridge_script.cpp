/*
 * Produces the script that gives the page its bridge object. In it, invoke() posts {cmd, args} as
 * a JSON string, the form handle_message expects, and returns the reply's promise. listen() stores
 * the handler before it sends the listen command, since that command can release held events at
 * once; the unlisten command goes out when an event's last handler is removed. __dispatch takes
 * the batches deliver() sends and loops over a copy of the handlers, so one may remove itself
 * while running, and one that throws does not stop the rest.
 */
#include <string>
#include <string_view>

#include "core.hpp"

namespace webview::detail {

namespace {

// @GLOBAL@ and @HANDLER@ are replaced by the bridge object's and the message handler's names.
constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '@GLOBAL@')) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers['@HANDLER@'];
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const errorText = (e) => (e !== null && typeof e === 'object' && 'message' in e) ? String(e.message) : String(e);
  const handlers = new Map();
  let nextId = 0;

  function invoke(cmd, args) {
    let message;
    try {
      if (typeof cmd !== 'string') throw new TypeError('invoke: the command name must be a string');
      message = stringify({ cmd, args: args === undefined ? {} : args });
      if (message === undefined) throw new TypeError('invoke: arguments cannot be sent');
      return post(message).then((answer) => answer, (e) => { throw errorText(e); });
    } catch (e) {
      return Promise.reject(errorText(e));
    }
  }

  function unlistenOne(event, id) {
    const set = handlers.get(event);
    if (!set || !set.delete(id)) return;
    if (set.size === 0) {
      handlers.delete(event);
      invoke('plugin:event|unlisten', { event }).catch(() => {});
    }
  }

  function listen(event, handler) {
    if (typeof event !== 'string' || typeof handler !== 'function') {
      return Promise.reject('listen: expected an event name and a handler function');
    }
    const id = ++nextId;
    let set = handlers.get(event);
    if (!set) { set = new Map(); handlers.set(event, set); }
    set.set(id, handler);
    return invoke('plugin:event|listen', { event, handler: id }).then(
      () => () => unlistenOne(event, id),
      (e) => { unlistenOne(event, id); throw e; });
  }

  function dispatch(batch) {
    for (const [event, payload] of batch) {
      const set = handlers.get(event);
      if (!set) continue;
      for (const [id, fn] of Array.from(set)) {
        try { fn({ event, id, payload }); } catch (e) { console.error(e); }
      }
    }
  }

  const win = Object.freeze({
    unminimize: () => invoke('plugin:window|unminimize'),
    show: () => invoke('plugin:window|show'),
    setFocus: () => invoke('plugin:window|set_focus'),
    requestUserAttention: (level) => invoke('plugin:window|request_user_attention', { value: level === undefined ? null : level }),
    isFullscreen: () => invoke('plugin:window|is_fullscreen'),
    setFullscreen: (flag) => invoke('plugin:window|set_fullscreen', { value: flag }),
  });
  const clipboard = Object.freeze({
    readText: () => invoke('plugin:clipboard|read_text'),
  });
  Object.defineProperty(window, '@GLOBAL@', {
    value: Object.freeze({ invoke, listen, window: win, clipboard, __dispatch: dispatch }),
    writable: false, enumerable: false, configurable: false,
  });
})();
)JS";

// Replaces in place and resumes after the inserted text, so a replacement that contains `from` is
// not expanded again. With "@GLOBAL@" at 10 and "app" put in, the search goes on at 13. `from`
// must not be empty: it would match at each position and the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

}  // namespace

// Both names land unescaped inside single-quoted literals, so they must hold no quotes or
// backslashes. `global` must also be a plain identifier, because deliver() writes it after
// "window.".
std::string bridge_script(std::string_view global, std::string_view handler) {
  std::string s(kScript);
  replace_all(s, "@GLOBAL@", global);
  replace_all(s, "@HANDLER@", handler);
  return s;
}

}  // namespace webview::detail
