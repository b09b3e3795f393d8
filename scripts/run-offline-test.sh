#!/usr/bin/env bash
# The first README command on a machine that reaches no registry, once everything is installed:
# inside a private network namespace (nothing outside reachable) with an X server of its own,
# scripts/run.sh must open the window and say what it started, asking no registry. Then, in the
# same namespace, the test command's npm step must fail with its one line, not silently.
# A screenshot of the window goes to test-output/run-offline.png.
# Usage (as root): run-offline-test.sh OUTPUT_DIR
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$root/test-output}"
fail() { echo "run-offline-test: $*" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ]; then
  [ "${CI:-}" = "true" ] && fail "needs root for its network namespace, and CI runs as root"
  echo "run-offline-test: skipped, needs root"; exit 77
fi

if [ "${ORVANEL_RUN_OFFLINE_INSIDE:-}" != "1" ]; then
  mkdir -p "$out"
  exec env ORVANEL_RUN_OFFLINE_INSIDE=1 bash "$root/scripts/with-netns.sh" \
    bash "$root/scripts/with-xvfb.sh" --size 1280x800 bash "${BASH_SOURCE[0]}" "$out"
fi

work="$(mktemp -d)"
run_pid=""
cleanup() {
  if [ -n "$run_pid" ]; then kill "$run_pid" 2>/dev/null || true; fi
  pkill -f "$root/build/apps/desktop/native/orvanel-desktop" 2>/dev/null || true
  pkill -f "$root/build/apps/server/orvanel-server --data-dir $work" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# 1. The window opens: no registry is reachable here, so any registry step would fail it.
env HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
  CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/orvanel-ccache}" \
  bash "$root/scripts/run.sh" >"$work/run.log" 2>&1 &
run_pid=$!
window=""
deadline=$((SECONDS + 600))
while [ "$SECONDS" -lt "$deadline" ]; do
  window="$(xdotool search --onlyvisible --name '^Orvanel$' 2>/dev/null | head -n 1 || true)"
  [ -n "$window" ] && break
  if ! kill -0 "$run_pid" 2>/dev/null; then
    cat "$work/run.log" >&2
    fail "run.sh ended before its window opened"
  fi
  sleep 0.2
done
[ -n "$window" ] || { cat "$work/run.log" >&2; fail "no window within 600 s"; }
grep -q "^run.sh: the connection service listens on ws://127.0.0.1:8090/ws" "$work/run.log" ||
  { cat "$work/run.log" >&2; fail "run.sh did not say what it started"; }
grep -q "^run.sh: built into $root/build; to start again without building:" "$work/run.log" ||
  { cat "$work/run.log" >&2; fail "run.sh did not say where the build went"; }
if grep -qi "apt-get\|npm" "$work/run.log"; then
  cat "$work/run.log" >&2; fail "run.sh reached for a registry"
fi
# The window's engine registers with the service run.sh started, and the page shows the address
# the service handed out (read off the screen).
address=""
for _ in $(seq 1 600); do
  address="$(grep -o 'registered as [0-9]\{9\}' "$work/run.log" | head -n 1 | grep -o '[0-9]\{9\}' || true)"
  [ -n "$address" ] && break
  sleep 0.2
done
[ -n "$address" ] || { cat "$work/run.log" >&2; fail "the window never registered with the service"; }
shown=""
for _ in $(seq 1 120); do
  import -window root "$out/run-offline.png" 2>/dev/null || true
  shown="$(tesseract "$out/run-offline.png" - 2>/dev/null | tr -d ' ' || true)"
  grep -q "$address" <<<"$shown" && break
  sleep 0.5
done
grep -q "$address" <<<"$shown" ||
  fail "the window does not show its address $address (screenshot: $out/run-offline.png)"
echo "run-offline-test: the window opened offline and shows its address $address; screenshot $out/run-offline.png"

# Closing the window ends run.sh, and with it the service it started.
xdotool windowclose "$window" 2>/dev/null || pkill -f "$root/build/apps/desktop/native/orvanel-desktop" || true
for _ in $(seq 1 300); do kill -0 "$run_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$run_pid" 2>/dev/null && fail "run.sh still ran 30 s after its window closed"
run_pid=""
pgrep -f "orvanel-server --data-dir $work" >/dev/null && fail "the service outlived run.sh"

# 2. The page tests' npm step, offline, fails with one line that names it.
mkdir -p "$work/copy/scripts" "$work/copy/apps/desktop/web"
cp "$root/scripts/install-deps.sh" "$work/copy/scripts/"
cp "$root/apps/desktop/web/package.json" "$root/apps/desktop/web/package-lock.json" "$work/copy/apps/desktop/web/"
status=0
env HOME="$work/home" npm_config_fetch_retries=0 npm_config_cache="$work/npm-cache" \
  timeout 300 bash "$work/copy/scripts/install-deps.sh" --page-tests >"$work/npm.log" 2>&1 || status=$?
[ "$status" -eq 1 ] || { cat "$work/npm.log" >&2; fail "install-deps --page-tests offline exited $status, not 1"; }
grep -q "^install-deps: could not install playwright-core from the npm registry; " "$work/npm.log" ||
  { cat "$work/npm.log" >&2; fail "install-deps --page-tests failed offline without saying why"; }
echo "run-offline-test: offline npm step said: $(grep '^install-deps: could not' "$work/npm.log")"
