#!/bin/sh
# Whole-process benchmark: folders composed into image files by
#   vizburn write DIR --iso OUT.iso --quiet
# against cat of the same files into one file, side by side in one run, page
# cache warm; genisoimage -udf and xorrisofs alongside for reference.
# Cold rows (sets large and small, when the page cache can be dropped: root)
# repeat cat, vizburn and genisoimage with the cache dropped before every
# run, beside 8 parallel cats reading the files to /dev/null, a listing of
# the tree with sizes, the write of an image's worth of bytes, and vizburn
# composing to an unthrottled virtual writer (a DVD-R kept as a file), and
# to one whose closing takes 20 ms.
# Sets (BENCH_SETS, default all four):
#   large     about 3 GiB in 6 large files
#   small     100,000 small files in 1,000 directories
#   small1m   the same kind, 1,000,000 files in 10,000 directories (growth:
#             time and memory per entry against small's)
#   clash10k  10,000 files whose names all map to one level-1 identifier
#             (longfilename_00001.txt ...) in one directory
#   clash20k  the same with 20,000 files (twice clash10k: shows how the
#             name-clash resolution grows)
# Usage: bench/scripts/folder_image.sh [VIZBURN]
# Environment: BENCH_DIR (default /tmp/vizburn-bench), BENCH_RUNS (3),
#              BENCH_SETS, BENCH_REFERENCE=0 leaves out genisoimage and
#              xorrisofs, BENCH_KEEP=1 keeps the generated folders,
#              BENCH_COLD=0 leaves out the cold rows.
set -u
. "$(dirname "$0")/lib.sh"

vizburn=$(bench_vizburn "${1:-}") || exit 1
bench_need_tools cat find sort xargs /usr/bin/python3
sets=${BENCH_SETS:-large small small1m clash10k clash20k}
reference=${BENCH_REFERENCE:-1}
out="$BENCH_DIR/folder_image.out.iso"

cleanup() {
  rm -f "$out" "$BENCH_DIR/time.out" "$BENCH_DIR/run.log"
  [ "${BENCH_KEEP:-0}" = 1 ] || for set in $sets; do rm -rf "${BENCH_DIR:?}/$set" "${BENCH_DIR:?}/$set.complete"; done
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Bytes of data and of room each set needs: its files, one image of them and
# the file system's per-file overhead.
set_room() {
  case $1 in
  large) echo $((2 * 3 * 1073741824 + 536870912)) ;;
  small) echo $((2 * 100000 * 8192 + 536870912)) ;;
  small1m) echo $((2 * 1000000 * 8192 + 536870912)) ;;
  clash10k) echo $((2 * 10000 * 4096 + 134217728)) ;;
  clash20k) echo $((2 * 20000 * 4096 + 134217728)) ;;
  *) bench_die "unknown set $1 (sets: large small small1m clash10k clash20k)" ;;
  esac
}

make_set() { # NAME DIR
  [ -f "$2.complete" ] && [ -d "$2" ] && return 0
  rm -rf "$2" "$2.complete"
  /usr/bin/python3 - "$1" "$2" <<'EOF' || bench_die "cannot make the $1 set"
import os, sys

name, root = sys.argv[1], sys.argv[2]
os.makedirs(root)

def write(path, data):
    with open(path, "wb") as f:
        f.write(data)

if name == "large":
    block = os.urandom(16 << 20)
    for i in range(6):
        with open(os.path.join(root, "large_%d.bin" % i), "wb") as f:
            for _ in range(32):  # 512 MiB
                f.write(block)
elif name in ("small", "small1m"):
    seed = os.urandom(8192)
    for d in range(1000 if name == "small" else 10000):
        directory = os.path.join(root, "dir%04d" % d)
        os.makedirs(directory)
        for i in range(100):
            n = d * 100 + i
            size = 1 + (n * 2654435761) % 8191
            write(os.path.join(directory, "file%03d.dat" % i), n.to_bytes(4, "little") + seed[: size - 4])
else:
    count = 10000 if name == "clash10k" else 20000
    for i in range(1, count + 1):
        write(os.path.join(root, "longfilename_%05d.txt" % i), b"file %d\n" % i)
EOF
  : >"$2.complete"
}

data_bytes() {
  find "$1" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f\n", s }'
}

if bench_vizburn_supports_folders "$vizburn"; then
  viz_folders=1
else
  viz_folders=0
  echo "note: this vizburn build cannot compose folder images yet (E_NOTIMPL); its rows are left out"
fi

cold=0
bench_cold_ready && cold=1
echo "folder images, best of $BENCH_RUNS runs, $(nproc) CPUs, $BENCH_DIR"
bench_load
BENCH_OUT=$out
for set in $sets; do
  dir="$BENCH_DIR/$set"
  room=$(set_room "$set") || exit 1
  [ -f "$dir.complete" ] && room=$((room / 2))
  bench_need_space "$room"
  make_set "$set" "$dir"
  bytes=$(data_bytes "$dir")
  files=$(find "$dir" -type f | wc -l)
  dirs=$(find "$dir" -type d | wc -l)
  bench_warm "$dir"
  echo "$set: $files files in $dirs directories, $((bytes >> 20)) MiB"

  bench_run "cat" sh -c 'find "$1" -type f -print0 | sort -z | xargs -0 cat >"$2"' \
    sh "$dir" "$out" || exit 1
  cat_seconds=$BEST_SECONDS
  cat_kb=$PEAK_KB
  BEST_SECONDS=$cat_seconds PEAK_KB=$cat_kb bench_line "cat" "$bytes" "$cat_seconds"

  viz_seconds=failed
  if [ "$viz_folders" = 1 ]; then
    bench_run "vizburn" "$vizburn" write "$dir" --iso "$out" --quiet
    bench_line "vizburn write --iso" "$bytes" "$cat_seconds"
    eval "viz_seconds_$set=$BEST_SECONDS viz_kb_$set=$PEAK_KB files_$set=$files cat_seconds_$set=$cat_seconds"
    viz_seconds=$BEST_SECONDS
    viz_kb=$PEAK_KB
    case $set in
    small | small1m)
      # The composition alone: an image of 1,000,000 files (5 GiB) no longer
      # fits under the system's dirty-page limit, so writing it to a file
      # waits for the storage, cat's copy as much as vizburn's.
      bench_run "vizburn null" "$vizburn" write "$dir" --iso /dev/null --quiet
      bench_line "vizburn --iso /dev/null" "$bytes" "$cat_seconds"
      eval "null_seconds_$set=$BEST_SECONDS"
      ;;
    esac
  fi
  if [ "$reference" = 1 ]; then
    if command -v genisoimage >/dev/null 2>&1; then
      bench_run "genisoimage" genisoimage -quiet -udf -iso-level 1 -D -input-charset utf-8 -o "$out" "$dir"
      bench_line "genisoimage -udf" "$bytes" "$cat_seconds"
    fi
    if command -v xorrisofs >/dev/null 2>&1; then
      bench_run "xorrisofs" xorrisofs -quiet -iso-level 1 -D -o "$out" "$dir"
      bench_line "xorrisofs" "$bytes" "$cat_seconds"
    fi
  fi

  if [ "$viz_folders" = 1 ] && [ "$viz_seconds" != failed ]; then
    v=$viz_seconds
    k=$viz_kb
    case $set in
    large)
      awk -v c="$cat_seconds" -v v="$v" -v kb="$k" 'BEGIN {
        printf "  warm: vizburn time = %.2f x cat (wanted <= 0.60): %s\n", v / c, (v / c <= 0.6 ? "met" : "NOT met")
        printf "  warm: vizburn peak RSS   = %.1f MiB (wanted < 32 MiB): %s\n", kb / 1024, (kb < 32768 ? "met" : "NOT met")
      }'
      ;;
    small | small1m)
      awk -v c="$cat_seconds" -v v="$v" -v kb="$k" -v n="$files" 'BEGIN {
        printf "  warm: vizburn time = %.2f x cat (wanted <= 0.60): %s\n", v / c, (v / c <= 0.6 ? "met" : "NOT met")
        printf "  warm: vizburn peak RSS = %.1f MiB, %.0f bytes per entry (wanted <= 400): %s\n", kb / 1024, kb * 1024 / n, (kb * 1024 / n <= 400 ? "met" : "NOT met")
      }'
      ;;
    esac
  fi

  case $set in large | small) set_cold=$cold ;; *) set_cold=0 ;; esac
  if [ "$set_cold" = 1 ]; then
    echo "  cold (page cache dropped before every run):"
    bench_load | sed 's/^/  /'
    bench_cold_run "cat" sh -c 'find "$1" -type f -print0 | sort -z | xargs -0 cat >"$2"' \
      sh "$dir" "$out" || exit 1
    ccat=$BEST_SECONDS
    bench_line "cat" "$bytes" "$ccat"
    per=$(((files + 7) / 8))
    bench_cold_run "8 cats" sh -c 'find "$1" -type f -print0 | sort -z | xargs -0 -P8 -n "$2" cat >/dev/null' \
      sh "$dir" "$per" || exit 1
    c8=$BEST_SECONDS
    bench_line "8 cats >/dev/null" "$bytes" "$ccat"
    bench_cold_run "listing" find "$dir" -printf '%s\n' || exit 1
    bench_line "find -printf %s" "$bytes" "$ccat"
    cviz=failed
    cdrive=failed
    image_write=0
    if [ "$viz_folders" = 1 ]; then
      bench_cold_run "vizburn" "$vizburn" write "$dir" --iso "$out" --quiet
      cviz=$BEST_SECONDS
      bench_line "vizburn write --iso" "$bytes" "$ccat"
      # Writing the image's bytes alone, from memory: what composing adds
      # to reading the files at best.
      image_mib=$((($(stat -c %s "$out" 2>/dev/null || echo 0) + 1048575) / 1048576))
      bench_run "image write" dd if=/dev/zero of="$out" bs=1M count="$image_mib" status=none
      image_write=$BEST_SECONDS
      bench_line "dd image size (warm)" "$bytes" "$ccat"
      disc="$BENCH_DIR/folder_image.disc"
      BENCH_OUT=$disc
      # The unthrottled writer ends its busy periods (closing) at once. The
      # second row gives it a closing of 1/1000 of a real one's (20 ms for a
      # DVD-R): the drive layer looks again every 500 ms, so that row pays
      # about half a second more, whatever the amount of data.
      bench_cold_run "vizburn drive" sh -c 'rm -f "$3.state"; VIZBURN_VIRTUAL_DRIVES="media=dvd-r,disc=$3,time-factor=0" "$1" write "$2" --drive 0 --quiet' \
        sh "$vizburn" "$dir" "$disc"
      cdrive=$BEST_SECONDS
      bench_line "vizburn virtual writer" "$bytes" "$ccat"
      bench_cold_run "vizburn drive, closing" sh -c 'rm -f "$3.state"; VIZBURN_VIRTUAL_DRIVES="media=dvd-r,disc=$3,time-factor=1000" "$1" write "$2" --drive 0 --quiet' \
        sh "$vizburn" "$dir" "$disc"
      BENCH_OUT=$out
      bench_line "  with 20 ms of closing" "$bytes" "$ccat"
      rm -f "$disc" "$disc.state"
    fi
    if [ "$reference" = 1 ] && command -v genisoimage >/dev/null 2>&1; then
      bench_cold_run "genisoimage" genisoimage -quiet -udf -iso-level 1 -D -input-charset utf-8 -o "$out" "$dir"
      bench_line "genisoimage -udf" "$bytes" "$ccat"
    fi
    if [ "$cviz" != failed ]; then
      awk -v c="$ccat" -v v="$cviz" -v p="$c8" -v w="$image_write" -v d="$cdrive" -v set="$set" 'BEGIN {
        if (set == "small") {
          printf "  cold: vizburn time = %.2f x cat (wanted <= 0.40): %s\n", v / c, (v / c <= 0.4 ? "met" : "NOT met")
          printf "  cold: vizburn %.2f s against 8 cats + image write %.2f s: %s\n", v, p + w, (v <= p + w ? "met" : "NOT met")
        } else {
          printf "  cold: vizburn time = %.2f x cat (wanted <= 1.00): %s\n", v / c, (v / c <= 1.0 ? "met" : "NOT met")
        }
        if (d != "failed")
          printf "  cold: virtual writer speed = %.2f x image file (wanted >= 0.90): %s\n", v / d, (v / d >= 0.9 ? "met" : "NOT met")
      }'
    fi
  fi
  [ "${BENCH_KEEP:-0}" = 1 ] || rm -rf "$dir" "$dir.complete"
done

if [ "$viz_folders" = 1 ] && [ -n "${viz_seconds_clash10k:-}" ] && [ -n "${viz_seconds_clash20k:-}" ]; then
  awk -v a="$viz_seconds_clash10k" -v b="$viz_seconds_clash20k" 'BEGIN {
    printf "vizburn clash20k / clash10k time = %.2f (2 when the clash resolution grows linearly, 4 when quadratically)\n", b / a
  }'
fi

if [ "$viz_folders" = 1 ] && [ -n "${viz_seconds_small:-}" ] && [ -n "${viz_seconds_small1m:-}" ] &&
  [ "$viz_seconds_small" != failed ] && [ "$viz_seconds_small1m" != failed ]; then
  awk -v t1="$viz_seconds_small" -v k1="$viz_kb_small" -v n1="$files_small" -v c1="$cat_seconds_small" \
    -v t2="$viz_seconds_small1m" -v k2="$viz_kb_small1m" -v n2="$files_small1m" -v c2="$cat_seconds_small1m" \
    -v z1="${null_seconds_small:-failed}" -v z2="${null_seconds_small1m:-failed}" 'BEGIN {
    e1 = t1 / n1 * 1e6; e2 = t2 / n2 * 1e6; m1 = k1 * 1024 / n1; m2 = k2 * 1024 / n2
    printf "growth, small1m against small:\n"
    printf "  into an image file: %.2f us per entry against %.2f us (%.2f x; cat %.2f x)\n", e2, e1, e2 / e1, (c2 / n2) / (c1 / n1)
    if (z1 != "failed" && z2 != "failed") {
      y1 = z1 / n1 * 1e6; y2 = z2 / n2 * 1e6
      printf "  composition alone (--iso /dev/null): %.2f us per entry against %.2f us (%.2f x, wanted <= 1.10): %s\n", y2, y1, y2 / y1, (y2 / y1 <= 1.1 ? "met" : "NOT met")
    }
    printf "  peak RSS per entry: %.0f B against %.0f B (%.2f x, wanted <= 1.10): %s\n", m2, m1, m2 / m1, (m2 / m1 <= 1.1 ? "met" : "NOT met")
  }'
fi
