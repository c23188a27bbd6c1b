#!/bin/sh
# Self-check of check_image.py: judges an image that genisoimage makes from
# TREE, so that the checker is proven on images we did not make.
# Usage: run_reference.sh TREE OUTDIR [check_image.py options]
set -u

tree=$1
outdir=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
name=$(basename "$tree")
image="$outdir/$name.ref.iso"
volume=VIZTEST

command -v genisoimage >/dev/null 2>&1 || {
  echo "run_reference: genisoimage not found: install the genisoimage package"
  exit 1
}
dvd=""
for option in "$@"; do
  [ "$option" = "--dvd-video" ] && dvd="-dvd-video"
done

mkdir -p "$outdir"
rm -f "$image"
# -D keeps deep trees at their true depth, as vizburn does.
genisoimage -quiet -input-charset utf-8 -udf -iso-level 1 -D $dvd -V "$volume" \
  -o "$image" "$tree" || {
  echo "run_reference: genisoimage failed"
  exit 1
}
exec /usr/bin/python3 "$here/check_image.py" "$image" "$tree" --reference --volume "$volume" "$@"
