#!/usr/bin/env bash
# The test command: builds and runs the whole suite under AddressSanitizer +
# UndefinedBehaviorSanitizer, then the tests that use threads under
# ThreadSanitizer, then the whole suite again in the optimised build (the
# preset release-tests; without the peer drive tests), then the Debian packages
# (dpkg-buildpackage, lintian, unpacked and run), then each fuzz target for 30 s
# (clang). Installs what it needs first. The ASan run includes the peer drive
# tests (label "peers": QEMU guests, about a minute; skipped unless root).
# Then the 32-bit Windows
# build (vizburn.dll, vizburn.exe and the test programs, with mingw-w64) runs
# under Wine: the unit and component suites, regsvr32 and its edge cases, the
# C++, JScript and VBScript clients (a few minutes on a fresh machine, most of
# it the build), and, as root, the Windows build and a script client on
# CDEmu's emulated writer in a QEMU guest (label "peers": two guest runs,
# about 4 minutes, beside the rest).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test

# Build and test jobs: VIZBURN_JOBS, else every core.
jobs=${VIZBURN_JOBS:-$(nproc)}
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
run_preset release-tests

# The Debian packages (dpkg-buildpackage: one optimised build with the
# distribution's flags, about a minute), judged by lintian, unpacked into a
# scratch root, with the tool and the consumer programs run from there. The
# CPack package, the quick path, is run by every preset's suite.
packaging_start=$(date +%s)
bash tests/cli/debian_packages.sh . "$jobs"
echo "== debian: $(($(date +%s) - packaging_start)) s"

# The libFuzzer targets need clang (deps.sh test installs it).
if command -v clang++ >/dev/null 2>&1; then
  echo "== fuzz: 30 s per target"
  bash scripts/fuzz.sh 30
else
  echo "== fuzz: skipped, clang++ not found"
fi

windows_start=$(date +%s)
run_preset windows
echo "== windows: $(($(date +%s) - windows_start)) s"
