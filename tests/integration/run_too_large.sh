#!/bin/sh
# A source of more than 2^32 - 1 sectors (the sparse "huge" tree): vizburn
# write must fail with 0x80070216 before it creates the image file, and
# vizburn size must fail too.
# Usage: run_too_large.sh VIZBURN TREE OUTDIR
set -u
vizburn=$1
tree=$2
outdir=$3
image="$outdir/$(basename "$tree").iso"
mkdir -p "$outdir"
rm -f "$image"

out=$("$vizburn" write "$tree" --iso "$image" --quiet 2>&1)
status=$?
echo "$out"
fail=0
if [ "$status" -ne 1 ]; then
  echo "run_too_large: vizburn write exited $status, expected 1"
  fail=1
fi
if ! printf '%s\n' "$out" | grep -q '0x80070216'; then
  echo "run_too_large: vizburn write did not report 0x80070216"
  fail=1
fi
if [ -e "$image" ]; then
  echo "run_too_large: the image file was created ($(wc -c <"$image") bytes)"
  fail=1
fi
out=$("$vizburn" size "$tree" 2>&1)
status=$?
echo "vizburn size: $out"
if [ "$status" -ne 1 ]; then
  echo "run_too_large: vizburn size exited $status, expected 1"
  fail=1
fi
exit $fail
