#!/bin/sh
# Whole-process benchmark: one image recorded on three virtual writers at
# once (the station) against the same image on one, every writer recording
# at 16x DVD speed (22160 kB/s, real time):
#   vizburn write SRC.img --drive 0 --drive 1 --drive 2 --quiet
#   vizburn write SRC.img --drive 0 --quiet
# Three writers should take no more than 10 % longer than one. When the
# page cache can be dropped (root), a cold run of the three-writer station
# also tells how much was read from storage: the source once.
# Usage: bench/scripts/station.sh [VIZBURN]
# Environment: BENCH_DIR (default /tmp/vizburn-bench), BENCH_RUNS (3),
#              BENCH_IMAGE_MIB (256), BENCH_KEEP=1 keeps the source image,
#              BENCH_COLD=0 leaves out the cold run.
set -u
. "$(dirname "$0")/lib.sh"

vizburn=$(bench_vizburn "${1:-}") || exit 1
bench_need_tools dd
mib=${BENCH_IMAGE_MIB:-256}
bytes=$((mib * 1048576))
src="$BENCH_DIR/station.src.img"
bench_need_space $((bytes + 64 * 1048576))
cleanup() {
  rm -f "$BENCH_DIR/time.out" "$BENCH_DIR/run.log"
  [ "${BENCH_KEEP:-0}" = 1 ] || rm -f "$src"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

if ! [ -f "$src" ] || [ "$(stat -c %s "$src")" -ne "$bytes" ]; then
  echo "making a $mib MiB source image in $src"
  dd if=/dev/urandom of="$src" bs=1M count="$mib" status=none || bench_die "cannot make $src"
fi
bench_warm "$src"

# The discs live in memory: the writers' pace is the record speed alone.
writer="media=dvd+r,record-speed=16x,time-factor=0"
one="$writer"
three="$writer;$writer;$writer"
echo "station, $mib MiB image, 16x DVD writers, best of $BENCH_RUNS runs, $BENCH_DIR"
bench_load
unset BENCH_OUT
bench_run "one writer" env VIZBURN_VIRTUAL_DRIVES="$one" \
  "$vizburn" write "$src" --drive 0 --quiet --force || exit 1
one_seconds=$BEST_SECONDS
one_kb=$PEAK_KB
bench_run "three writers" env VIZBURN_VIRTUAL_DRIVES="$three" \
  "$vizburn" write "$src" --drive 0 --drive 1 --drive 2 --quiet --force || exit 1
three_seconds=$BEST_SECONDS
three_kb=$PEAK_KB
BEST_SECONDS=$one_seconds PEAK_KB=$one_kb bench_line "one writer" "$bytes" "$one_seconds" |
  sed 's/x cat/x one/g'
BEST_SECONDS=$three_seconds PEAK_KB=$three_kb bench_line "three writers" "$bytes" "$one_seconds" |
  sed 's/x cat/x one/g'
awk -v o="$one_seconds" -v t="$three_seconds" 'BEGIN {
  r = t / o
  printf "  time of three writers = %.3f x one writer (wanted <= 1.10): %s\n", r, (r <= 1.1 ? "met" : "NOT met")
}'

# Read from storage with the cache dropped before the run, in bytes; the
# program and its libraries are read too, alike for one writer and three.
cold_read() {
  bench_drop_caches
  report="$BENCH_DIR/time.out"
  env VIZBURN_VIRTUAL_DRIVES="$1" /usr/bin/time -v -o "$report" "$vizburn" write "$src" \
    $2 --quiet --force >"$BENCH_DIR/run.log" 2>&1 || { tail -5 "$BENCH_DIR/run.log" >&2; return 1; }
  awk -F': ' '/File system inputs/ { print $2 * 512 }' "$report"
}

if [ "${BENCH_COLD:-1}" = 1 ] && bench_cold_ready; then
  one_read=$(cold_read "$one" "--drive 0") || exit 1
  three_read=$(cold_read "$three" "--drive 0 --drive 1 --drive 2") || exit 1
  awk -v o="$one_read" -v t="$three_read" -v s="$bytes" 'BEGIN {
    printf "  cold: read from storage %.1f MiB with one writer, %.1f MiB with three (source %.1f MiB)\n",
           o / 1048576, t / 1048576, s / 1048576
    printf "  source read once by three writers (three - one < 10 %% of the source): %s\n",
           (t - o < s / 10 ? "met" : "NOT met")
  }'
fi
