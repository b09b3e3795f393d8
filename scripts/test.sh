#!/usr/bin/env bash
# Installs every dependency, builds Orvanel and runs every test: the normal build's tests (unit,
# X server, network, browser), the ThreadSanitizer build of the async primitives, the ASan/UBSan
# build of the wire protocol with its fuzz targets, and the ASan/UBSan build of the engine and
# the connection service with their tests. Exits non-zero on any failure.
# Usage: bash scripts/test.sh [extra ctest arguments, e.g. -L unit]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh --page-tests

jobs="$(nproc)"
# Most tests wait on time (a session's deadlines, a window's paint, the network) more than they
# use a processor: two more run at once than there are processors.
test_jobs=$((jobs + 2))
source scripts/compiler-cache.sh
status=0

# The configurations are CMakePresets.json's: default (build/), tsan (build-tsan/), fuzz
# (build-fuzz/), sanitize (build-sanitize/; its presets set the sanitizers' options and the
# factors of its tests' time and memory bounds, as for scripts/sanitize.sh).
configure_and_build() {  # preset
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

run_ctest() {  # preset, then ctest arguments
  local preset="$1"; shift
  if ! ctest --preset "$preset" -j "$test_jobs" "$@"; then
    status=1
  fi
}

configure_and_build default
configure_and_build tsan
configure_and_build fuzz
configure_and_build sanitize

run_ctest default "$@"
run_ctest tsan "$@"
run_ctest fuzz "$@"
run_ctest sanitize "$@"
exit "$status"
