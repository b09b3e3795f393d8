#!/usr/bin/env bash
# Installs what building and running Orvanel needs, from Debian's archive. With --page-tests it
# also installs playwright-core from the npm registry, which only the page's browser tests use
# (scripts/test.sh asks for it; scripts/run.sh does not). With --bench it also installs what the
# benchmarks alone need (xterm, the scrolling screen of bench/host-vs-gstreamer.sh). Safe to run again: when everything is
# already present it prints nothing, changes nothing and asks no registry.
# A step that fails says so in one line, naming what to try, and exits non-zero.
set -euo pipefail

page_tests=0
bench=0
for arg in "$@"; do
  case "$arg" in
    --page-tests) page_tests=1 ;;
    --bench) bench=1 ;;
    *) echo "install-deps: unknown argument '$arg' (known: --page-tests, --bench)" >&2; exit 2 ;;
  esac
done
log="$(mktemp "${TMPDIR:-/tmp}/orvanel-install.XXXXXX")"
trap 'rm -f "$log"' EXIT
fail() {  # what failed, what to try
  echo "install-deps: $1; $2" >&2
  if [ -s "$log" ]; then
    echo "install-deps: its last lines:" >&2
    tail -n 5 "$log" | sed 's/^/  /' >&2
  fi
  exit 1
}

packages=(
  # Toolchain
  build-essential cmake ninja-build pkg-config ccache git lld
  # clang and its runtime: libFuzzer targets and sanitizer builds
  clang libclang-rt-14-dev
  # Boost 1.81 (Asio with C++20 coroutines, Beast); Debian's default 1.74 lacks what we use
  libboost1.81-dev
  # TLS, JSON tokenizer, logging, tests, benchmarks
  libssl-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # Server state
  libsqlite3-dev sqlite3
  # WebRTC: GStreamer webrtcbin with libnice
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-nice libnice-dev gstreamer1.0-tools
  # Codecs and pictures
  libopenh264-dev libturbojpeg0-dev libjpeg62-turbo-dev libyuv-dev
  # X11: capture, input injection, clipboard
  libxcb1-dev libxcb-randr0-dev libxcb-shm0-dev libxcb-xfixes0-dev libxcb-damage0-dev libxdo-dev libxkbcommon-dev
  libx11-dev libxi-dev libx11-xcb-dev
  # Desktop window: GTK 3, WebKitGTK 4.1, D-Bus; Brotli for the embedded page
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libdbus-1-dev libbrotli-dev
  # Tests with real parts: X server, X tools, TURN server, namespaces, browser
  xvfb x11-xserver-utils x11-utils xdotool xclip coturn iproute2 util-linux procps
  # End-to-end test: screenshots and their pixels (ImageMagick), reading texts off the screen
  imagemagick tesseract-ocr python3
  # End-to-end test: the window's texts and controls read from its accessibility tree (a D-Bus
  # session bus, the AT-SPI registry, its Python bindings) and screenshots' pixels with numpy,
  # in a fraction of what OCR of the whole window takes on a loaded machine
  dbus-daemon at-spi2-core gir1.2-atspi-2.0 python3-gi python3-numpy
  chromium fonts-dejavu-core
  # Thread dumps of both programs when the end-to-end test fails
  gdb
)
# Node.js runs the page's browser tests; machines of this kind bring their own Node.js 20 and
# npm, which Debian's npm package would conflict with, so Debian's is only used when none is there.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi
# Benchmarks only: the terminal that scrolls the side-by-side comparison's screen
if [ "$bench" = 1 ]; then
  packages+=(xterm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: these packages are missing and root is needed to install them: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >"$log" 2>&1 ||
    fail "could not read Debian's package lists (apt-get update)" \
      "check the network and /etc/apt/sources.list, then run this again"
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >"$log" 2>&1 ||
    fail "could not install ${missing[*]} from Debian's archive" \
      "check the network, or install them with apt-get yourself"
fi

# playwright-core for the page tests (it drives Debian's chromium; no browser download)
if [ "$page_tests" = 1 ]; then
  web="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/apps/desktop/web"
  if [ ! -d "$web/node_modules/playwright-core" ]; then
    (cd "$web" && { npm ci --no-audit --no-fund >"$log" 2>&1 || npm install --no-audit --no-fund >"$log" 2>&1; }) ||
      fail "could not install playwright-core from the npm registry" \
        "the page's browser tests need it; check the network and run this again"
  fi
fi
