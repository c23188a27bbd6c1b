#!/usr/bin/env bash
# cdemu.sh VIZBURN CDEMU_DIR WORK: records CD-R, DVD+R and BD-R blanks on
# CDEmu's emulated writer with VIZBURN (CDEMU_DIR/run builds CDEmu once into
# WORK and boots its guest), then judges WORK/out/outputs.md.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
vizburn=$(realpath "$1")
cdemu=$2
mkdir -p "$3"
export CDEMU_WORK=$(realpath "$3")
export MEDIA="cdr80 dvd+r bdr"
rm -f "$CDEMU_WORK/out/outputs.md"
bash "$cdemu/run" "$vizburn"
python3 "$here/judge_cdemu.py" "$CDEMU_WORK/out/outputs.md" "$MEDIA"
