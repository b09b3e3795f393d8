#!/usr/bin/env bash
# Installs every dependency, builds Orvanel and runs every test: the normal build's tests (unit,
# X server, network, browser), the ThreadSanitizer build of the async primitives, and the
# ASan/UBSan build of the wire protocol with its fuzz targets. Exits non-zero on any failure.
# Usage: bash scripts/test.sh [extra ctest arguments, e.g. -L unit]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh

jobs="$(nproc)"
# The compiler cache lives outside the clone, so a fresh clone on the same machine (as CI runs)
# reuses it; paths inside the clone are taken relative to it, so any clone's objects match.
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/orvanel-ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
mkdir -p "$CCACHE_DIR"
status=0

configure_and_build() {  # dir, then cmake arguments
  local dir="$1"; shift
  cmake -S . -B "$dir" -G Ninja -Wno-dev "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

run_ctest() {  # dir, then ctest arguments
  local dir="$1"; shift
  if ! ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"; then
    status=1
  fi
}

configure_and_build build
configure_and_build build-tsan -DORVANEL_SLICE=async -DORVANEL_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug
configure_and_build build-fuzz -DORVANEL_SLICE=protocol -DORVANEL_SANITIZE=address,undefined \
  -DORVANEL_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug

run_ctest build "$@"
run_ctest build-tsan "$@"
run_ctest build-fuzz "$@"
exit "$status"
