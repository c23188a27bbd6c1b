#!/bin/sh
# Whole-process benchmark of the read-ahead of large files: a folder of a few
# large files composed into an image file with the page cache dropped before
# every command, against cat of the same files, in interleaved rounds
# (cat, 8 cats, vizburn, [baseline vizburn], cat, ...). The figure is the
# ratio of the medians; every round's own ratio is printed too, since cold
# reads of a shared virtual disk move by a factor of two between minutes
# and only commands timed side by side compare.
#
# The read-ahead hints the files to the system from several threads ahead
# of the copy; without it vizburn reads as one cat does (about 1.0 x cat),
# with it the storage gets several requests at once (wanted <= 0.45 x cat).
# 8 parallel cats reading the files to /dev/null show what the storage gives
# to several readers: the read-ahead's limit.
# Give a second vizburn (an older build) to bisect a change: its rows and
# its ratio to the first are printed beside.
#
# Usage: bench/scripts/cold_large.sh [VIZBURN [BASELINE_VIZBURN]]
# Environment: BENCH_DIR (default /tmp/vizburn-bench), BENCH_RUNS (rounds,
#              default 5), BENCH_KEEP=1 keeps the generated folder,
#              BENCH_LARGE_FILES (6) and BENCH_LARGE_MIB (512): the set.
# Needs root (to drop the page cache).
set -u
BENCH_RUNS=${BENCH_RUNS:-5}
. "$(dirname "$0")/lib.sh"

vizburn=$(bench_vizburn "${1:-}") || exit 1
baseline=${2:-}
[ -z "$baseline" ] || [ -x "$baseline" ] || bench_die "no baseline vizburn at $baseline"
bench_need_tools cat find sort xargs /usr/bin/python3
BENCH_COLD=1
bench_cold_ready || bench_die "the cold rows are all this benchmark measures"

files=${BENCH_LARGE_FILES:-6}
mib=${BENCH_LARGE_MIB:-512}
dir="$BENCH_DIR/cold_large_${files}x${mib}"
out="$BENCH_DIR/cold_large.out.iso"
times="$BENCH_DIR/cold_large.times"

cleanup() {
  rm -f "$out" "$times" "$BENCH_DIR/time.out" "$BENCH_DIR/run.log"
  [ "${BENCH_KEEP:-0}" = 1 ] || rm -rf "${dir:?}" "$dir.complete"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

if ! [ -f "$dir.complete" ]; then
  bench_need_space $((2 * files * mib * 1048576 + 536870912))
  rm -rf "$dir"
  /usr/bin/python3 - "$dir" "$files" "$mib" <<'EOF' || bench_die "cannot make the set"
import os, sys

root, files, mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.makedirs(root)
block = os.urandom(16 << 20)
for i in range(files):
    with open(os.path.join(root, "large_%d.bin" % i), "wb") as f:
        for _ in range(mib // 16):
            f.write(block)
EOF
  : >"$dir.complete"
else
  bench_need_space $((files * mib * 1048576 + 268435456))
fi
bytes=$(find "$dir" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f\n", s }')

# timed LABEL CMD...: one cold run; appends "LABEL SECONDS" to $times.
timed() {
  label=$1
  shift
  rm -f "$out"
  bench_drop_caches
  start=$(date +%s%N)
  if ! "$@" >"$BENCH_DIR/run.log" 2>&1; then
    echo "  $label failed:" >&2
    tail -5 "$BENCH_DIR/run.log" >&2
    exit 1
  fi
  end=$(date +%s%N)
  awk -v l="$label" -v a="$start" -v b="$end" 'BEGIN { printf "%s %.3f\n", l, (b - a) / 1e9 }' >>"$times"
}

echo "cold large files: $files files of $mib MiB, $BENCH_RUNS interleaved rounds, $(nproc) CPUs, $BENCH_DIR"
bench_load
: >"$times"
round=1
while [ "$round" -le "$BENCH_RUNS" ]; do
  timed cat sh -c 'find "$1" -type f -print0 | sort -z | xargs -0 cat >"$2"' sh "$dir" "$out"
  timed cats8 sh -c 'find "$1" -type f -print0 | sort -z | xargs -0 -P8 -n1 cat >/dev/null' sh "$dir"
  timed vizburn "$vizburn" write "$dir" --iso "$out" --quiet
  [ -n "$baseline" ] && timed baseline "$baseline" write "$dir" --iso "$out" --quiet
  round=$((round + 1))
done
bench_load

awk -v bytes="$bytes" -v has_base="${baseline:+1}" '
  { t[$1, ++n[$1]] = $2 }
  function median(l,   i, j, k, v, m) {
    m = n[l]
    for (i = 1; i <= m; i++) v[i] = t[l, i]
    for (i = 2; i <= m; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { k = v[j]; v[j] = v[j - 1]; v[j - 1] = k }
    return m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
  }
  END {
    for (i = 1; i <= n["cat"]; i++) {
      printf "  round %d: cat %.3f s, 8 cats %.3f s, vizburn %.3f s (%.2f x cat)", i, t["cat", i], t["cats8", i], t["vizburn", i], t["vizburn", i] / t["cat", i]
      if (has_base) printf ", baseline %.3f s (%.2f x cat)", t["baseline", i], t["baseline", i] / t["cat", i]
      printf "\n"
    }
    c = median("cat"); v = median("vizburn"); p = median("cats8")
    printf "  median: cat %.3f s (%.0f MiB/s), 8 cats %.3f s (%.0f MiB/s), vizburn %.3f s (%.0f MiB/s)\n", c, bytes / 1048576 / c, p, bytes / 1048576 / p, v, bytes / 1048576 / v
    printf "  cold: vizburn time = %.2f x 8 cats (the storage with several readers)\n", v / p
    printf "  cold: vizburn time = %.2f x cat (wanted <= 0.45): %s\n", v / c, (v / c <= 0.45 ? "met" : "NOT met")
    if (has_base) {
      b = median("baseline")
      printf "  baseline: %.3f s, %.2f x cat; vizburn / baseline = %.2f\n", b, b / c, v / b
    }
  }' "$times"
