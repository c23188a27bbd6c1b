#!/bin/sh
# Rebuilds the sample sources in this folder:
#   dvd-video/VIDEO_TS/  a small DVD-Video folder (NTSC, 352x240): a video
#                        manager menu, title set 1 with a menu and two titles
#                        (one title file shared by both), title set 2 with one
#                        title; clips synthesised by ffmpeg, authored by dvdauthor
#   data/                a few plain files in a nested folder
#   sample.img           an ISO 9660 + UDF image of data/, made by genisoimage
# Usage: samples/make-dvd-sample.sh   (from anywhere; writes next to itself)
set -eu

here=$(cd "$(dirname "$0")" && pwd)

need_packages=""
for pair in ffmpeg:ffmpeg dvdauthor:dvdauthor genisoimage:genisoimage; do
  tool=${pair%%:*}
  package=${pair#*:}
  command -v "$tool" >/dev/null 2>&1 || need_packages="$need_packages $package"
done
if [ -n "$need_packages" ]; then
  if [ "$(id -u)" -eq 0 ]; then
    as_root=""
  elif command -v sudo >/dev/null 2>&1; then
    as_root="sudo"
  else
    echo "make-dvd-sample: need root or sudo to install:$need_packages" >&2
    exit 1
  fi
  $as_root apt-get update
  # shellcheck disable=SC2086
  $as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $need_packages
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# A short NTSC DVD stream: MPEG-2 video at a low rate, AC-3 audio.
make_clip() { # pattern seconds tone_hz output
  ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "$1=size=352x240:rate=30000/1001" \
    -f lavfi -i "sine=frequency=$3:sample_rate=48000" \
    -t "$2" -target ntsc-dvd -s 352x240 -aspect 4:3 \
    -b:v 400k -maxrate 2000k -bufsize 1835k -b:a 96k \
    "$4"
}
make_clip testsrc 2 440 "$work/title1.mpg"
make_clip testsrc2 2 660 "$work/title2.mpg"
make_clip smptebars 1 880 "$work/menu.mpg"

cat >"$work/dvd.xml" <<EOF
<dvdauthor dest="$work/out">
  <vmgm>
    <menus>
      <video format="ntsc" aspect="4:3"/>
      <pgc entry="title">
        <vob file="$work/menu.mpg"/>
        <post>jump title 1;</post>
      </pgc>
    </menus>
  </vmgm>
  <titleset>
    <menus>
      <video format="ntsc" aspect="4:3"/>
      <pgc entry="root">
        <vob file="$work/menu.mpg"/>
        <post>jump title 1;</post>
      </pgc>
    </menus>
    <titles>
      <video format="ntsc" aspect="4:3"/>
      <pgc>
        <vob file="$work/title1.mpg"/>
        <post>jump title 2;</post>
      </pgc>
      <pgc>
        <vob file="$work/title2.mpg"/>
        <post>call vmgm menu;</post>
      </pgc>
    </titles>
  </titleset>
  <titleset>
    <titles>
      <video format="ntsc" aspect="4:3"/>
      <pgc>
        <vob file="$work/title2.mpg"/>
        <post>call vmgm menu;</post>
      </pgc>
    </titles>
  </titleset>
</dvdauthor>
EOF
VIDEO_FORMAT=NTSC dvdauthor -x "$work/dvd.xml" >"$work/dvdauthor.log" 2>&1 || {
  cat "$work/dvdauthor.log" >&2
  exit 1
}

rm -rf "$here/dvd-video"
mkdir -p "$here/dvd-video"
cp -r "$work/out/VIDEO_TS" "$here/dvd-video/VIDEO_TS"

rm -rf "$here/data"
mkdir -p "$here/data/docs/notes"
printf 'vizburn sample data.\nThese files are copied into sample images.\n' >"$here/data/README.txt"
printf 'first line\nsecond line\n' >"$here/data/docs/lines.txt"
printf 'a note kept two folders down\n' >"$here/data/docs/notes/note.txt"
: >"$here/data/docs/empty.txt"
# 5000 bytes: more than two sectors, the last one partly filled.
awk 'BEGIN { for (i = 0; i < 5000; i++) printf "%c", 65 + i % 26 }' >"$here/data/docs/letters.txt"

rm -f "$here/sample.img"
genisoimage -quiet -V VIZSAMPLE -udf -iso-level 1 -no-pad -o "$here/sample.img" "$here/data"

echo "made $here/dvd-video/VIDEO_TS, $here/data and $here/sample.img"
du -sh "$here/dvd-video" "$here/sample.img"
