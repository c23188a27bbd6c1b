#!/usr/bin/env bash
# Makes the Windows zip (cpack -G ZIP) of the build tree into a scratch
# folder and checks that it holds the component, the tool, the type library,
# the text on regsvr32 and the licence, in one folder, and nothing of the tests.
# Then, under Wine (WINEPREFIX names the prefix), registers the DLL from the
# unpacked folder as its README says, composes an image through it with a
# script client, runs the tool from there and unregisters the DLL again.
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

: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix}"
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset VIZBURN_VIRTUAL_DRIVES
here=$(cd "$(dirname "$0")" && pwd)
sample=$(cd "$here/../../samples/dvd-video" && pwd)
dir=$scratch/x/$top
winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr '/' '\\')"; }
clsid='{5B0C6E21-8D4A-4F3E-9A61-2C7E14D803B5}'
server_path() {
  wine reg query "HKCR\\CLSID\\$clsid\\InprocServer32" /ve >"$scratch/server.log" 2>&1 || true
  tr -d '\r' <"$scratch/server.log" | sed -n 's/^ *(Default) *REG_SZ *//p'
}
# Whatever happens, the unpacked copy does not stay registered.
unregister() { (cd "$dir" && wine regsvr32 /s /u vizburn.dll) >/dev/null 2>&1 || true; }
trap 'unregister; rm -rf "$scratch"' EXIT
(cd "$dir" && wine regsvr32 /s vizburn.dll) >"$scratch/regsvr32.log" 2>&1 ||
  { cat "$scratch/regsvr32.log"; echo "regsvr32 vizburn.dll failed in the unpacked folder"; exit 1; }
[ "$(server_path)" = "$(winpath "$dir/vizburn.dll")" ] ||
  { echo "the server value is '$(server_path)', not the unpacked DLL"; exit 1; }
(cd "$here" && wine cscript //nologo compose.vbs VIZIvidev.ZKVIZIvidev "$(winpath "$sample")" \
  "$(winpath "$scratch/zip.iso")") >"$scratch/compose.log" 2>&1 || true
tr -d '\r' <"$scratch/compose.log" >"$scratch/compose.txt"
grep -qx OK "$scratch/compose.txt" || { cat "$scratch/compose.txt"; echo "the script client failed"; exit 1; }
sectors=$(sed -n 's/^sectors \([0-9]*\)$/\1/p' "$scratch/compose.txt")
# The independent readers judge the image, as for the other clients.
/usr/bin/python3 "$here/../integration/check_image.py" "$scratch/zip.iso" "$sample" --dvd-video \
  --expect-sectors "$sectors" >"$scratch/check.log" 2>&1 ||
  { cat "$scratch/check.log"; echo "the readers refuse the script client's image"; exit 1; }
wine "$dir/vizburn.exe" --version >"$scratch/exe.log" 2>&1 ||
  { cat "$scratch/exe.log"; echo "vizburn.exe from the zip failed"; exit 1; }
(cd "$dir" && wine regsvr32 /s /u vizburn.dll) >"$scratch/regsvr32-u.log" 2>&1 ||
  { echo "regsvr32 /u vizburn.dll failed"; exit 1; }
[ -z "$(server_path)" ] || { echo "the class stays registered after regsvr32 /u"; exit 1; }
wineserver -w
echo "windows zip: its DLL registers from the unpacked folder, a script client composed $sectors sectors"
