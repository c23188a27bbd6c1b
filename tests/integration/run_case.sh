#!/bin/sh
# One integration case: composes TREE into an image with vizburn, asks vizburn
# for the image size, and has check_image.py judge the image.
# Usage: run_case.sh VIZBURN TREE OUTDIR [check_image.py options]
# Exit 0 pass, 1 fail.
set -u

vizburn=$1
tree=$2
outdir=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
name=$(basename "$tree")
image="$outdir/$name.iso"
# VIZ_VOLUME=default leaves the volume name to vizburn, which takes the
# folder's name (upper case on the ISO 9660 side).
volume=${VIZ_VOLUME:-VIZTEST}
if [ "$volume" = default ]; then
  set -- "$@" --volume "$(printf '%s' "$name" | tr 'a-z' 'A-Z')" --udf-volume "$name"
  volume_args=""
else
  set -- "$@" --volume "$volume"
  volume_args="--volume $volume"
fi

mkdir -p "$outdir"
rm -f "$image"

log="$outdir/$name.write.log"
# shellcheck disable=SC2086 # volume_args is empty or two words
"$vizburn" write "$tree" --iso "$image" $volume_args --quiet >"$log" 2>&1
status=$?
cat "$log"
# A tree the build cannot compose is a fault of the build, not a case to pass over.
if grep -q '0x80004001' "$log"; then
  echo "run_case: vizburn cannot compose this tree (E_NOTIMPL)"
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "run_case: vizburn write failed with exit status $status"
  exit 1
fi

size_out=$("$vizburn" size "$tree" 2>&1)
status=$?
echo "vizburn size: $size_out"
sectors=$(printf '%s\n' "$size_out" | sed -n 's/^\([0-9][0-9]*\) sectors.*/\1/p')
if [ "$status" -ne 0 ] || [ -z "$sectors" ]; then
  echo "run_case: vizburn size failed (exit status $status)"
  exit 1
fi

exec /usr/bin/python3 "$here/check_image.py" "$image" "$tree" \
  --expect-sectors "$sectors" "$@"
