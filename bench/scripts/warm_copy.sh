#!/bin/sh
# Whole-process benchmark of the copy of a warm folder into an image file:
# vizburn write DIR --iso OUT --quiet against cat of the same files into one
# file, in interleaved rounds (cat, vizburn, [baseline vizburn], cat, ...),
# page cache warm. The figure is the ratio of the medians; each round's own
# ratio is printed too, since the machine is shared and only commands timed
# side by side compare. Run it once with BENCH_DIR on the disk's file
# system and once on a tmpfs (/dev/shm): the costs of writing the image's
# pages differ between them.
#
# Sets (BENCH_SETS, default both):
#   large   6 files of 512 MiB (wanted: vizburn <= 0.60 x cat, peak RSS < 32 MiB)
#   small   100,000 files of 1 B to 8 KiB in 1,000 directories
#           (wanted: vizburn <= 0.60 x cat, about 340 B of peak RSS an entry)
# Usage: bench/scripts/warm_copy.sh [VIZBURN [BASELINE_VIZBURN]]
# Environment: BENCH_DIR (default /tmp/vizburn-bench), BENCH_RUNS (rounds,
#              default 5), BENCH_SETS, BENCH_KEEP=1 keeps the generated sets.
set -u
BENCH_RUNS=${BENCH_RUNS:-5}
. "$(dirname "$0")/lib.sh"

vizburn=$(bench_vizburn "${1:-}") || exit 1
baseline=${2:-}
[ -z "$baseline" ] || [ -x "$baseline" ] || bench_die "no baseline vizburn at $baseline"
bench_need_tools cat find sort xargs awk /usr/bin/python3
sets=${BENCH_SETS:-large small}
out="$BENCH_DIR/warm_copy.out.iso"
times="$BENCH_DIR/warm_copy.times"

cleanup() {
  rm -f "$out" "$times" "$BENCH_DIR/time.out" "$BENCH_DIR/run.log"
  [ "${BENCH_KEEP:-0}" = 1 ] || for set in $sets; do rm -rf "${BENCH_DIR:?}/warm_$set" "${BENCH_DIR:?}/warm_$set.complete"; done
}
trap cleanup EXIT
trap 'exit 1' INT TERM

make_set() { # NAME DIR
  [ -f "$2.complete" ] && [ -d "$2" ] && return 0
  rm -rf "$2"
  /usr/bin/python3 - "$1" "$2" <<'EOF' || bench_die "cannot make the $1 set"
import os, sys

name, root = sys.argv[1], sys.argv[2]
os.makedirs(root)
if name == "large":
    block = os.urandom(16 << 20)
    for i in range(6):
        with open(os.path.join(root, "large_%d.bin" % i), "wb") as f:
            for _ in range(32):  # 512 MiB
                f.write(block)
else:
    seed = os.urandom(8192)
    for d in range(1000):
        directory = os.path.join(root, "dir%04d" % d)
        os.makedirs(directory)
        for i in range(100):
            n = d * 100 + i
            size = 1 + (n * 2654435761) % 8191
            with open(os.path.join(directory, "file%03d.dat" % i), "wb") as f:
                f.write(n.to_bytes(4, "little") + seed[: size - 4])
EOF
  : >"$2.complete"
}

# timed LABEL CMD...: one run; appends "LABEL SECONDS PEAK_KB" to $times.
timed() {
  label=$1
  shift
  rm -f "$out"
  start=$(date +%s%N)
  if ! /usr/bin/time -f %M -o "$BENCH_DIR/time.out" "$@" >"$BENCH_DIR/run.log" 2>&1; then
    echo "  $label failed:" >&2
    tail -5 "$BENCH_DIR/run.log" >&2
    exit 1
  fi
  end=$(date +%s%N)
  awk -v l="$label" -v a="$start" -v b="$end" -v kb="$(tail -1 "$BENCH_DIR/time.out")" \
    'BEGIN { printf "%s %.3f %d\n", l, (b - a) / 1e9, kb }' >>"$times"
}

echo "warm copies: $BENCH_RUNS interleaved rounds, $(nproc) CPUs, $BENCH_DIR ($(df -P -T "$BENCH_DIR" 2>/dev/null | awk 'NR == 2 { print $2 }'))"
bench_load
for set in $sets; do
  case $set in
  large) room=$((2 * 3 * 1073741824 + 536870912)) ;;
  small) room=$((2 * 100000 * 8192 + 536870912)) ;;
  *) bench_die "unknown set $set (sets: large small)" ;;
  esac
  dir="$BENCH_DIR/warm_$set"
  [ -f "$dir.complete" ] && room=$((room / 2))
  bench_need_space "$room"
  make_set "$set" "$dir"
  bench_warm "$dir"
  files=$(find "$dir" -type f | wc -l)
  : >"$times"
  round=1
  while [ "$round" -le "$BENCH_RUNS" ]; do
    timed cat sh -c 'find "$1" -type f -print0 | sort -z | xargs -0 cat >"$2"' sh "$dir" "$out"
    timed vizburn "$vizburn" write "$dir" --iso "$out" --quiet
    [ -n "$baseline" ] && timed baseline "$baseline" write "$dir" --iso "$out" --quiet
    round=$((round + 1))
  done
  echo "$set: $files files"
  awk -v set="$set" -v files="$files" -v has_base="${baseline:+1}" '
    { t[$1, ++n[$1]] = $2; if ($3 > kb[$1]) kb[$1] = $3 }
    function median(l,   i, j, k, v, m) {
      m = n[l]
      for (i = 1; i <= m; i++) v[i] = t[l, i]
      for (i = 2; i <= m; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { k = v[j]; v[j] = v[j - 1]; v[j - 1] = k }
      return m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
    }
    END {
      for (i = 1; i <= n["cat"]; i++) {
        printf "  round %d: cat %.3f s, vizburn %.3f s (%.2f x cat)", i, t["cat", i], t["vizburn", i], t["vizburn", i] / t["cat", i]
        if (has_base) printf ", baseline %.3f s (%.2f x cat)", t["baseline", i], t["baseline", i] / t["cat", i]
        printf "\n"
      }
      c = median("cat"); v = median("vizburn")
      printf "  median: cat %.3f s, vizburn %.3f s: %.2f x cat (wanted <= 0.60): %s\n", c, v, v / c, (v / c <= 0.6 ? "met" : "NOT met")
      if (set == "large")
        printf "  vizburn peak RSS %.1f MiB (wanted < 32 MiB): %s\n", kb["vizburn"] / 1024, (kb["vizburn"] < 32768 ? "met" : "NOT met")
      else
        printf "  vizburn peak RSS %.1f MiB, %.0f B an entry\n", kb["vizburn"] / 1024, kb["vizburn"] * 1024 / files
      if (has_base) {
        b = median("baseline")
        printf "  baseline: %.3f s, %.2f x cat, peak RSS %.1f MiB; vizburn / baseline = %.2f\n", b, b / c, kb["baseline"] / 1024, v / b
      }
    }' "$times"
  [ "${BENCH_KEEP:-0}" = 1 ] || rm -rf "$dir" "$dir.complete"
done
bench_load
