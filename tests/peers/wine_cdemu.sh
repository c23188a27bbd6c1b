#!/usr/bin/env bash
# wine_cdemu.sh BIN_DIR HARNESS_DIR WORK: the 32-bit Windows build under Wine
# on CDEmu's emulated writer (HARNESS_DIR/run boots its guest, builds into
# WORK once). Two runs of the guest:
#   - vizburn.exe's own sequence on a blank CD-R and DVD+R, the drive named by
#     its Windows device path (\\.\D:): listed, recorded, read back byte for
#     byte and verified;
#   - a VBScript client: vizburn.dll registered with regsvr32, the folder
#     recorded on a blank CD-R through the component, the disc read back
#     through pass-through and compared with the image the job wrote beside it;
#   - a drive that a job holds (tests/windows/hold_drive.vbs): while a job of
#     one process records a CD-R, a second process's eject, load and job are
#     refused as busy; once the first is cancelled, the second's eject works.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=$(realpath "$1")
harness=$2
mkdir -p "$3"
export WINE_CDEMU_WORK=$(realpath "$3")
failures=0
t0=$(date +%s)

export VIZBURN_SOURCE=$root/samples/dvd-video
if DRIVE='\\.\D:' MEDIA="cdr80 dvd+r" bash "$harness/run" "$bin/vizburn.exe"; then
  echo "ok: vizburn.exe lists, records, reads back and verifies CD-R and DVD+R by \\\\.\\D:"
else
  echo "FAIL: vizburn.exe on the emulated writer (see $WINE_CDEMU_WORK/out/outputs.md)"
  failures=$((failures + 1))
fi
t1=$(date +%s)

if MEDIA=cdr80 bash "$harness/run" "$bin/guest_client.exe" register ';' \
  cscript record_drive.vbs @SOURCE @IMAGE ';' \
  readback '\\.\D:' @IMAGE; then
  echo "ok: a VBScript client records a CD-R through vizburn.dll and the disc reads back equal"
else
  echo "FAIL: the VBScript client on the emulated writer (see $WINE_CDEMU_WORK/out/outputs.md)"
  failures=$((failures + 1))
fi
t2=$(date +%s)

# --- A drive that a job holds, seen from a second process. The first job
# records a folder large enough to last while the second process starts.
busy_source=$WINE_CDEMU_WORK/busy-source
mkdir -p "$busy_source"
[ -f "$busy_source/a.bin" ] || head -c 150000000 /dev/urandom > "$busy_source/a.bin"
if MEDIA=cdr80 VIZBURN_SOURCE=$busy_source bash "$harness/run" "$bin/guest_client.exe" register ';' \
  cscript hold_drive.vbs @SOURCE; then
  echo "ok: a second process's eject, load and job are refused as busy while a job records"
else
  echo "FAIL: the busy drive under Wine (see $WINE_CDEMU_WORK/out/outputs.md)"
  failures=$((failures + 1))
fi
t3=$(date +%s)
echo "vizburn.exe: $((t1 - t0)) s; the script client: $((t2 - t1)) s; the busy drive: $((t3 - t2)) s"
exit $((failures > 0))
