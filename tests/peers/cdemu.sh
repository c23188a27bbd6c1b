#!/usr/bin/env bash
# cdemu.sh VIZBURN CDEMU_DIR WORK: records CD-R, DVD+R and BD-R blanks on
# CDEmu's emulated writer with VIZBURN (CDEMU_DIR/run builds CDEmu once into
# WORK and boots its guest), then judges WORK/out/outputs.md. A second guest
# run, on the same build, takes the busy step (cdemu_busy_step.sh) in place
# of the recordings: a second process while a first records; judged from
# WORK/out/outputs-busy.md. The same run then takes the station step
# (cdemu_station_step.sh): one image on CDEmu's writer and a virtual writer
# at once.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
vizburn=$(realpath "$1")
cdemu=$2
mkdir -p "$3"
export CDEMU_WORK=$(realpath "$3")
export MEDIA="cdr80 dvd+r bdr"
rm -f "$CDEMU_WORK/out/outputs.md" "$CDEMU_WORK/out/outputs-busy.md"
bash "$cdemu/run" "$vizburn"
rc=0
python3 "$here/judge_cdemu.py" "$CDEMU_WORK/out/outputs.md" "$MEDIA" || rc=1
cp "$CDEMU_WORK/out/outputs.md" "$CDEMU_WORK/out/outputs-recordings.md"

# --- the busy step: the harness again, its /init cut at its recordings and
# the step put in their place (the set-up and the end are the harness's own).
busy=$CDEMU_WORK/busy-harness
rm -rf "$busy"
mkdir -p "$busy"
for f in "$cdemu"/*; do ln -s "$(realpath "$f")" "$busy/"; done
rm "$busy/guest-init"
{
    sed -n '/^say PHASE "0|/q;p' "$cdemu/guest-init"
    cat "$here/cdemu_busy_step.sh"
    cat "$here/cdemu_station_step.sh"
    sed -n '/^say PHASE "end|/,$p' "$cdemu/guest-init"
} > "$busy/guest-init"
chmod +x "$busy/guest-init"
grep -q '^say PHASE "busy|' "$busy/guest-init" && grep -q '^poweroff' "$busy/guest-init" ||
    { echo "cdemu.sh: the harness's /init has changed its shape: no busy step made" >&2; exit 1; }
MEDIA=cdr80 bash "$busy/run" "$vizburn"
mv "$CDEMU_WORK/out/outputs.md" "$CDEMU_WORK/out/outputs-busy.md"
cp "$CDEMU_WORK/out/outputs-recordings.md" "$CDEMU_WORK/out/outputs.md"
python3 "$here/judge_cdemu_busy.py" "$CDEMU_WORK/out/outputs-busy.md" || rc=1
python3 "$here/judge_cdemu_station.py" "$CDEMU_WORK/out/outputs-busy.md" || rc=1
exit $rc
