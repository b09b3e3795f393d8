// The window interface: operations on the page's own window, loaded on first use.
import { windowOp } from './index-BCNsl_rI.js';

export const UserAttentionType = Object.freeze({
  Critical: 'critical',
  Informational: 'informational',
});

class AppWindow {
  unminimize() {
    return windowOp('unminimize');
  }

  show() {
    return windowOp('show');
  }

  setFocus() {
    return windowOp('setFocus');
  }

  // level: a UserAttentionType, or null to clear the request.
  requestUserAttention(level) {
    return windowOp('requestUserAttention', level === undefined ? null : level);
  }

  async isFullscreen() {
    return (await windowOp('isFullscreen')) === true;
  }

  setFullscreen(flag) {
    return windowOp('setFullscreen', Boolean(flag));
  }
}

const current = new AppWindow();

export function getCurrentWindow() {
  return current;
}
