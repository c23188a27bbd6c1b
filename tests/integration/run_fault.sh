#!/bin/sh
# A write that goes wrong on purpose while it runs, judged by what vizburn
# reports. Usage: run_fault.sh VIZBURN WORKDIR CASE
#   cancel  Ctrl-C during the write: the job ends with
#           "Error 0x80004004 occurred. Operation aborted."
#   shrink  a file is cut short after the scan: the job fails
#   vanish  a file is removed after the scan: the job fails
# The source starts with a sparse file of BIG_MIB (default 1024) MiB that
# reads fast but takes the writer long enough to act while it runs.
# Exit 0 pass, 1 fail, 77 when the write ended before the fault could be made.
set -u

vizburn=$1
work=$2
case=$3
big_mib=${BIG_MIB:-1024}
src="$work/$case.src"
image="$work/$case.iso"
log="$work/$case.log"

rm -rf "$src" "$image" "$log"
mkdir -p "$src"
# Placed in name order: A.BIN, then B.BIN, which is spoiled while A.BIN is
# being written.
truncate -s "${big_mib}M" "$src/A.BIN"
head -c 102400 /dev/urandom >"$src/B.BIN"
echo "after the others" >"$src/C.TXT"

"$vizburn" write "$src" --iso "$image" --quiet >"$log" 2>&1 &
pid=$!
# The image file grows once the scan is over and the data flows.
tries=0
while ! [ -s "$image" ]; do
  if ! kill -0 "$pid" 2>/dev/null; then
    break
  fi
  tries=$((tries + 1))
  if [ "$tries" -gt 3000 ]; then
    kill "$pid"
    echo "run_fault: no image data after 30 s"
    exit 1
  fi
  sleep 0.01
done
case $case in
cancel) kill -INT "$pid" 2>/dev/null ;;
shrink) truncate -s 51200 "$src/B.BIN" ;;
vanish) rm -f "$src/B.BIN" ;;
*)
  echo "run_fault: unknown case $case"
  exit 2
  ;;
esac
wait "$pid"
status=$?
cat "$log"
rm -rf "$src" "$image"

if grep -q "Operation completed." "$log"; then
  if [ "$case" = cancel ]; then
    echo "run_fault: the write ended before Ctrl-C reached it (use a larger BIG_MIB)"
    exit 77
  fi
  echo "run_fault: the job reported success after $case"
  exit 1
fi
if [ "$status" -eq 0 ]; then
  echo "run_fault: vizburn exited 0 after $case"
  exit 1
fi
if [ "$case" = cancel ]; then
  grep -q "^Error 0x80004004 occurred. Operation aborted.$" "$log" || {
    echo "run_fault: no \"Error 0x80004004 occurred. Operation aborted.\" report"
    exit 1
  }
else
  grep -q "^Error 0x[0-9A-F]\{8\} occurred. Operation aborted.$" "$log" || {
    echo "run_fault: no \"Error 0x... occurred. Operation aborted.\" report"
    exit 1
  }
fi
echo "run_fault: $case handled (exit status $status)"
