#!/usr/bin/env bash
# Makes the Windows zip (cpack -G ZIP) of the build tree into a scratch
# folder and checks that it holds the component, the tool, the type library,
# the text on regsvr32 and the licence, in one folder, and nothing of the tests.
#   zip_package.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$scratch" >/dev/null
zips=("$scratch"/vizburn-*-win32.zip)
[ -f "${zips[0]}" ] || { echo "cpack made no vizburn-*-win32.zip"; exit 1; }
top=$(basename "${zips[0]}" .zip)
listing=$(cd "$scratch" && cmake -E tar tf "${zips[0]}" | sort)
expected=$(printf '%s\n' "$top/LICENSE.txt" "$top/README.txt" "$top/vizburn.dll" \
                         "$top/vizburn.exe" "$top/zkvizividev.tlb" | sort)
if [ "$listing" != "$expected" ]; then
  echo "the zip holds:"; echo "$listing"; echo "expected:"; echo "$expected"; exit 1
fi
mkdir "$scratch/x" && (cd "$scratch/x" && cmake -E tar xf "${zips[0]}")
grep -q 'regsvr32 vizburn.dll' "$scratch/x/$top/README.txt"
# A PE image (MZ), and the type library's own signature (MSFT).
[ "$(head -c 2 "$scratch/x/$top/vizburn.dll")" = MZ ]
[ "$(head -c 2 "$scratch/x/$top/vizburn.exe")" = MZ ]
[ "$(head -c 4 "$scratch/x/$top/zkvizividev.tlb")" = MSFT ]
echo "windows zip: $top.zip holds the component, the tool, the type library and the texts"
