#!/usr/bin/env bash
# The test command: builds and runs the whole suite under AddressSanitizer +
# UndefinedBehaviorSanitizer, then the tests that use threads under
# ThreadSanitizer, then each fuzz target for 30 s (clang). Installs what it
# needs first. The ASan run includes the peer drive tests (label "peers":
# QEMU guests, about a minute; skipped unless root).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test

jobs=$(nproc)
run_preset() {
  local preset=$1
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: test"
  ctest --preset "$preset" -j "$jobs"
}

run_preset asan
run_preset tsan

# The libFuzzer targets need clang (deps.sh test installs it).
if command -v clang++ >/dev/null 2>&1; then
  echo "== fuzz: 30 s per target"
  bash scripts/fuzz.sh 30
else
  echo "== fuzz: skipped, clang++ not found"
fi
