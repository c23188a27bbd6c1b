#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset, clang) and runs each for a short
# while from seed corpora made from the samples. A property that fails, or a
# sanitizer report, fails the run and leaves the input that caused it in
# build/fuzz/findings/.
#   scripts/fuzz.sh [SECONDS_PER_TARGET]   (default 30)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${VIZBURN_JOBS:-$(nproc)}"

work=build/fuzz/fuzzing
rm -rf "$work"
mkdir -p "$work" build/fuzz/findings
/usr/bin/python3 tests/fuzz/make_seeds.py samples "$work/seeds" README.md docs/virtual-drives.md
mkdir -p "$work/seeds/drive_replies"
VIZ_FUZZ_MAKE_SEEDS="$work/seeds/drive_replies" build/fuzz/tests/fuzz/fuzz_drive_replies

status=0
for exe in build/fuzz/tests/fuzz/fuzz_*; do
  target=${exe##*/fuzz_}
  corpus="$work/corpus/$target"
  mkdir -p "$corpus" "$work/seeds/$target"
  echo "== fuzz $target: ${seconds}s"
  if ! "$exe" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="build/fuzz/findings/$target-" "$corpus" "$work/seeds/$target" \
      >"$work/$target.log" 2>&1; then
    echo "fuzz $target FAILED (input in build/fuzz/findings/):"
    tail -40 "$work/$target.log"
    status=1
  else
    grep -E '^stat::number_of_executed_units' "$work/$target.log" || true
  fi
done
exit $status
