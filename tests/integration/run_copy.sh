#!/bin/sh
# An image file source: vizburn copies it unchanged, and the size query
# gives its size in sectors.
# Usage: run_copy.sh VIZBURN SOURCE_IMAGE OUTDIR
set -u

vizburn=$1
source=$2
outdir=$3
copy="$outdir/$(basename "$source").copy"

mkdir -p "$outdir"
rm -f "$copy"
"$vizburn" write "$source" --iso "$copy" --quiet || {
  echo "run_copy: vizburn write failed"
  exit 1
}
cmp "$source" "$copy" || {
  echo "run_copy: the copy differs from the source"
  exit 1
}
size_out=$("$vizburn" size "$source") || {
  echo "run_copy: vizburn size failed"
  exit 1
}
want=$(($(stat -c %s "$source") / 2048))
case "$size_out" in
"$want sectors"*) echo "run_copy: copy identical, size $size_out" ;;
*)
  echo "run_copy: vizburn size says '$size_out'; the image has $want sectors"
  exit 1
  ;;
esac
