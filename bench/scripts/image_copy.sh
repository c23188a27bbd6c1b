#!/bin/sh
# Whole-process benchmark: a 2 GiB image file copied to an image file by
#   vizburn write SRC.img --iso DST.img --quiet
# against cat SRC.img > DST.img, side by side in one run, page cache warm.
# Prints the best-of-N wall times, throughputs, their ratio and vizburn's
# peak resident set size. Cold rows (when the page cache can be dropped:
# root) repeat cat and vizburn with the cache dropped before every run.
# Usage: bench/scripts/image_copy.sh [VIZBURN]
# Environment: BENCH_DIR (default /tmp/vizburn-bench), BENCH_RUNS (3),
#              BENCH_IMAGE_MIB (2048), BENCH_KEEP=1 keeps the source image,
#              BENCH_COLD=0 leaves out the cold rows.
set -u
. "$(dirname "$0")/lib.sh"

vizburn=$(bench_vizburn "${1:-}") || exit 1
bench_need_tools cat dd cmp
mib=${BENCH_IMAGE_MIB:-2048}
bytes=$((mib * 1048576))
src="$BENCH_DIR/image_copy.src.img"
dst="$BENCH_DIR/image_copy.dst.img"

# The source, and one destination at a time, plus some room.
need=$((2 * bytes + 256 * 1048576))
[ -f "$src" ] && [ "$(stat -c %s "$src")" -eq "$bytes" ] && need=$((bytes + 256 * 1048576))
bench_need_space "$need"
cleanup() {
  rm -f "$dst" "$BENCH_DIR/time.out" "$BENCH_DIR/run.log"
  [ "${BENCH_KEEP:-0}" = 1 ] || rm -f "$src"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

if ! [ -f "$src" ] || [ "$(stat -c %s "$src")" -ne "$bytes" ]; then
  echo "making a $mib MiB source image in $src"
  dd if=/dev/urandom of="$src" bs=1M count="$mib" status=none || bench_die "cannot make $src"
fi
bench_warm "$src"

cold=0
bench_cold_ready && cold=1
echo "image copy, $mib MiB, best of $BENCH_RUNS runs, $(nproc) CPUs, $BENCH_DIR"
bench_load
BENCH_OUT=$dst
# Alternate the two so neither always runs on a fresher cache.
bench_run "cat" sh -c 'cat "$1" >"$2"' sh "$src" "$dst" || exit 1
cat_seconds=$BEST_SECONDS
cat_kb=$PEAK_KB
bench_run "vizburn" "$vizburn" write "$src" --iso "$dst" --quiet || exit 1
viz_seconds=$BEST_SECONDS
viz_kb=$PEAK_KB
cmp -s "$src" "$dst" || bench_die "vizburn's copy differs from the source"
# For reference: a user-space copy through a 32 KiB buffer, as vizburn's
# output writer does (cat of coreutils 9 copies in the kernel instead, with
# copy_file_range, when both ends are files).
bench_run "dd bs=32K" dd if="$src" of="$dst" bs=32K status=none || exit 1
dd_seconds=$BEST_SECONDS
dd_kb=$PEAK_KB
bench_run "cat" sh -c 'cat "$1" >"$2"' sh "$src" "$dst" || exit 1
cat_seconds=$(awk -v a="$cat_seconds" -v b="$BEST_SECONDS" 'BEGIN { print (a < b) ? a : b }')

BEST_SECONDS=$cat_seconds PEAK_KB=$cat_kb bench_line "cat SRC > DST" "$bytes" "$cat_seconds"
BEST_SECONDS=$dd_seconds PEAK_KB=$dd_kb bench_line "dd bs=32K (reference)" "$bytes" "$cat_seconds"
BEST_SECONDS=$viz_seconds PEAK_KB=$viz_kb bench_line "vizburn write --iso" "$bytes" "$cat_seconds"
awk -v c="$cat_seconds" -v v="$viz_seconds" -v kb="$viz_kb" 'BEGIN {
  ratio = c / v
  printf "  vizburn throughput = %.2f x cat (wanted >= 0.90): %s\n", ratio, (ratio >= 0.9 ? "met" : "NOT met")
  printf "  vizburn peak RSS   = %.1f MiB (wanted < 16 MiB): %s\n", kb / 1024, (kb < 16384 ? "met" : "NOT met")
}'

if [ "$cold" = 1 ]; then
  echo "  cold (page cache dropped before every run):"
  bench_load | sed 's/^/  /'
  bench_cold_run "cat" sh -c 'cat "$1" >"$2"' sh "$src" "$dst" || exit 1
  ccat=$BEST_SECONDS
  bench_line "cat SRC > DST" "$bytes" "$ccat"
  bench_cold_run "vizburn" "$vizburn" write "$src" --iso "$dst" --quiet || exit 1
  cviz=$BEST_SECONDS
  bench_line "vizburn write --iso" "$bytes" "$ccat"
  awk -v c="$ccat" -v v="$cviz" 'BEGIN {
    printf "  cold: vizburn time = %.2f x cat (wanted <= 1.00): %s\n", v / c, (v / c <= 1.0 ? "met" : "NOT met")
  }'
fi
