#!/usr/bin/env bash
# Builds the engine and the connection service with clang's AddressSanitizer and
# UndefinedBehaviorSanitizer (CMakePresets.json's `sanitize`: build-sanitize/, the core library
# with every module, orvanel-server, and their tests) and runs their tests under it: unit, X
# server and network tests alike. Any report of either sanitizer fails the test it came from.
# Exits non-zero on any failure. scripts/test.sh runs this build too; this script runs it alone.
# Usage: bash scripts/sanitize.sh [extra ctest arguments, e.g. -L net]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh

jobs="$(nproc)"
source scripts/compiler-cache.sh

# CMakePresets.json's test preset `sanitize` sets the sanitizers' options for every test: a
# small quarantine of freed memory (the default 256 MiB shows as resident growth in the tests
# that bound the engine's memory), and full unwinding on every allocation, so that leaks
# allocated inside libraries built without frame pointers (GLib) show their whole stack. Its
# configure preset sets the factors of the tests' time and memory bounds
# (ORVANEL_TEST_TIME_SCALE, ORVANEL_TEST_MEMORY_SCALE). scripts/test.sh runs the same build.

# What this build leaves out, and why (configure prints it among its other lines).
configured="$(cmake --preset sanitize)"
grep -i "left out" <<<"$configured" || true
if [ "$(id -u)" -ne 0 ]; then
  echo "sanitize.sh: not root, so the WebRTC tests (scripts/with-netns.sh) fail and the engine's" \
       "network tests skip: they need a network namespace of their own" >&2
fi
start=$SECONDS
cmake --build --preset sanitize -j "$jobs"
built=$SECONDS
status=0
ctest --preset sanitize -j "$jobs" "$@" || status=$?
echo "sanitize.sh: build $((built - start)) s, tests $((SECONDS - built)) s on $jobs cores"
exit "$status"
