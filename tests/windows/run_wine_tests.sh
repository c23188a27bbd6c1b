#!/usr/bin/env bash
# The component under Wine: registration with regsvr32 and its edge cases, a
# C++ client, JScript and VBScript clients run by cscript, the images they
# compose judged by the independent readers, and a recording on a virtual
# DVD+R compared with the image.
#   run_wine_tests.sh BIN_DIR WORK_DIR
# BIN_DIR holds vizburn.dll, newer/vizburn.dll (a higher file version),
# com_client.exe and vizburn.exe. WINEPREFIX names the prefix (made here when missing).
set -uo pipefail
bin=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
sample=$root/samples/dvd-video
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix}"
export WINEPREFIX

rm -rf "${work:?}"/*
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Wine prints through files: command substitution costs seconds a call.
winpath() { # Unix path -> Z:\ form (the file need not exist)
  printf 'Z:%s' "$(printf '%s' "$1" | tr '/' '\\')"
}

bash "$here/make_prefix.sh" >/dev/null || exit 1

# A script or program passes when it exits 0 and prints an OK line (cscript
# exits 0 on an uncaught script error).
expect_ok() { # name log status
  local name=$1 log=$2 status=$3
  tr -d '\r' <"$log" >"$log.txt"
  if [ "$status" -ne 0 ] || ! grep -qx OK "$log.txt"; then
    fail "$name (exit $status)"
    sed 's/^/  | /' "$log.txt"
    return 1
  fi
  echo "ok: $name"
}

clsid='{5B0C6E21-8D4A-4F3E-9A61-2C7E14D803B5}'
libid='{5B0C6E20-8D4A-4F3E-9A61-2C7E14D803B5}'
table_keys=("HKCR\\VIZIvidev.ZKVIZIvidev.2" "HKCR\\VIZIvidev.ZKVIZIvidev" "HKCR\\CLSID\\$clsid")
snapshot() { # out: every key of the table with its values
  : >"$1"
  for k in "${table_keys[@]}"; do
    wine reg query "$k" /s >>"$1" 2>&1
    echo "-- $k: $?" >>"$1"
  done
  tr -d '\r' <"$1" >"$1.txt"
}
server_path() { # the registered server value
  wine reg query "HKCR\\CLSID\\$clsid\\InprocServer32" /ve >"$work/server.log" 2>&1
  tr -d '\r' <"$work/server.log" | sed -n 's/^ *(Default) *REG_SZ *//p'
}
regsvr() { # [/u] dll
  wine regsvr32 /s "$@" >"$work/regsvr32.log" 2>&1
}

t0=$(date +%s)
dll=$bin/vizburn.dll
dll_win=$(winpath "$dll")
newer_dir=$work/newer-copy
mkdir -p "$newer_dir"
cp "$bin/newer/vizburn.dll" "$newer_dir/vizburn.dll"
newer_win=$(winpath "$newer_dir/vizburn.dll")

# --- Registration and its edge cases.
# The entry a copy with the first version of the type library left: the
# updated library supersedes it, and unregistering removes it too.
wine reg add "HKCR\\TypeLib\\$libid\\1.0\\0\\win32" /ve /d "$dll_win" /f >"$work/reg-add.log" 2>&1 ||
  fail "a type library entry of version 1.0 could not be made"
regsvr "$dll" || fail "regsvr32 vizburn.dll"
[ "$(server_path)" = "$dll_win" ] || fail "the server value names $dll_win, not $(server_path)"
snapshot "$work/first"
for want in "VIZIvidev.ZKVIZIvidev.2" "VIZIvidev.ZKVIZIvidev\\\\CurVer" "ThreadingModel    REG_SZ    Apartment" \
  "ProgID" "VersionIndependentProgID" "Programmable" "TypeLib"; do
  grep -q "$want" "$work/first.txt" || fail "registration lacks $want"
done
wine reg query "HKCR\\TypeLib\\$libid\\1.1" /s >"$work/typelib.log" 2>&1
helpdir=$(tr -d '\r' <"$work/typelib.log" | awk '/\\HELPDIR$/ { getline; sub(/^ *\(Default\) *REG_SZ */, ""); print }')
[ "$helpdir" = "$(winpath "$bin")" ] || fail "the type library's help folder is $helpdir, not the module's folder"

regsvr "$dll" || fail "regsvr32 twice"
snapshot "$work/second"
cmp -s "$work/first.txt" "$work/second.txt" || fail "registering twice changed the entries"

regsvr "$newer_dir/vizburn.dll" || fail "regsvr32 the newer copy"
[ "$(server_path)" = "$newer_win" ] || fail "the newer copy did not take the registration"
snapshot "$work/newer"
regsvr "$dll" || fail "regsvr32 an older copy over a newer one"
snapshot "$work/older-over-newer"
cmp -s "$work/newer.txt" "$work/older-over-newer.txt" || fail "an older copy replaced a newer registration"
regsvr /u "$dll" || fail "regsvr32 /u while another copy is registered"
snapshot "$work/unregister-other"
cmp -s "$work/newer.txt" "$work/unregister-other.txt" ||
  fail "unregistering changed another copy's registration"

regsvr /u "$newer_dir/vizburn.dll" || fail "regsvr32 /u"
snapshot "$work/after-u"
[ "$(grep -c ': 0$' "$work/after-u.txt")" -eq 0 ] || { fail "keys left after regsvr32 /u"; cat "$work/after-u.txt"; }
wine reg query "HKCR\\TypeLib\\$libid" >"$work/typelib-after-u.log" 2>&1 && fail "the type library stays registered"
(cd "$here" && wine cscript //nologo create_fails.vbs >"$work/create_fails.log" 2>&1)
expect_ok "creation fails after regsvr32 /u" "$work/create_fails.log" $?

# Nothing registered is nothing to remove.
regsvr /u "$dll" || fail "regsvr32 /u of a DLL that is not registered"
snapshot "$work/after-u-twice"
[ "$(grep -c ': 0$' "$work/after-u-twice.txt")" -eq 0 ] || fail "regsvr32 /u of nothing left keys"

server_key="HKCR\\CLSID\\$clsid\\InprocServer32"
# A newer copy whose server value names it through the environment
# (REG_EXPAND_SZ) is still the newer copy.
export VIZ_NEWER_COPY_DIR
VIZ_NEWER_COPY_DIR=$(winpath "$newer_dir")
regsvr "$newer_dir/vizburn.dll" || fail "regsvr32 the newer copy (for REG_EXPAND_SZ)"
wine reg add "$server_key" /ve /t REG_EXPAND_SZ /d '%VIZ_NEWER_COPY_DIR%\vizburn.dll' /f >"$work/reg-add.log" 2>&1 ||
  fail "reg add REG_EXPAND_SZ"
snapshot "$work/expand-newer"
regsvr "$dll" || fail "regsvr32 an older copy over a REG_EXPAND_SZ newer one"
snapshot "$work/expand-older-over-newer"
cmp -s "$work/expand-newer.txt" "$work/expand-older-over-newer.txt" ||
  fail "an older copy replaced a newer registration named through REG_EXPAND_SZ"
regsvr /u "$newer_dir/vizburn.dll" || fail "regsvr32 /u the REG_EXPAND_SZ copy"
snapshot "$work/expand-after-u"
[ "$(grep -c ': 0$' "$work/expand-after-u.txt")" -eq 0 ] || fail "keys left after regsvr32 /u of the REG_EXPAND_SZ copy"

# A server value that names this very file another way (forward slashes) is
# this copy's registration, and unregistering removes it.
regsvr "$dll" || fail "regsvr32 vizburn.dll (for forward slashes)"
wine reg add "$server_key" /ve /t REG_SZ /d "$(printf '%s' "$dll_win" | tr '\\' '/')" /f >"$work/reg-add.log" 2>&1 ||
  fail "reg add forward slashes"
regsvr /u "$dll" || fail "regsvr32 /u with the server value in forward slashes"
snapshot "$work/slashes-after-u"
[ "$(grep -c ': 0$' "$work/slashes-after-u.txt")" -eq 0 ] ||
  fail "unregistering left a registration that names this file with forward slashes"

regsvr "$dll" || fail "regsvr32 vizburn.dll again"
t1=$(date +%s)
echo "registration: $((t1 - t0)) s"

# --- Clients. Each composes the sample; the readers judge the image.
judge() { # name image sectors_log
  local sectors
  sectors=$(tr -d '\r' <"$3" | sed -n 's/^sectors //p')
  if [ -z "$sectors" ]; then
    fail "$1: no image size reported"
    return
  fi
  /usr/bin/python3 "$root/tests/integration/check_image.py" "$2" "$sample" --dvd-video \
    --expect-sectors "$sectors" >"$2.check.log" 2>&1 || {
    fail "$1: the readers refuse the image"
    sed 's/^/  | /' "$2.check.log"
  }
}
sample_win=$(winpath "$sample")

wine "$bin/com_client.exe" "$sample_win" "$(winpath "$work/cpp.iso")" >"$work/cpp.log" 2>&1
expect_ok "C++ client" "$work/cpp.log" $? && judge "C++ client" "$work/cpp.iso" "$work/cpp.log"

# The native operations by slot, as a client of any compiler lays them out;
# and the last reference released from the progress callback, on the worker,
# with the unused libraries freed at once after it.
wine "$bin/native_client.exe" slots "$sample_win" "$(winpath "$work/slots.iso")" >"$work/slots.log" 2>&1
expect_ok "native client: set_progress_callback by its slot" "$work/slots.log" $?
for run in 1 2 3; do
  wine "$bin/native_client.exe" unload "$sample_win" "$(winpath "$work/unload.iso")" >"$work/unload-$run.log" 2>&1
  expect_ok "native client: the module unloads after the worker's last release (run $run)" \
    "$work/unload-$run.log" $? || break
done

# Errors for every client: the component's reason as the description, by
# IDispatch from both script hosts and by slot from a native client, and no
# error information left behind by a member that succeeds.
(cd "$here" && wine cscript //nologo describe_errors.vbs >"$work/describe_errors.log" 2>&1)
expect_ok "VBScript client: failures raise their code with the component's reason" "$work/describe_errors.log" $?
(cd "$here" && wine cscript //nologo describe_errors.js >"$work/describe_errors_js.log" 2>&1)
expect_ok "JScript client: failures throw their code with the component's reason" "$work/describe_errors_js.log" $?
wine "$bin/native_client.exe" errors >"$work/errors.log" 2>&1
expect_ok "native client: members called by slot set and clear the error information" "$work/errors.log" $?

for id in VIZIvidev.ZKVIZIvidev.2 VIZIvidev.ZKVIZIvidev; do
  (cd "$here" && wine cscript //nologo compose.vbs "$id" "$sample_win" "$(winpath "$work/$id.vbs.iso")" >"$work/$id.vbs.log" 2>&1)
  expect_ok "VBScript client ($id)" "$work/$id.vbs.log" $? &&
    judge "VBScript client" "$work/$id.vbs.iso" "$work/$id.vbs.log"
  (cd "$here" && wine cscript //nologo compose.js "$id" "$sample_win" "$(winpath "$work/$id.js.iso")" >"$work/$id.js.log" 2>&1)
  expect_ok "JScript client ($id)" "$work/$id.js.log" $? &&
    judge "JScript client" "$work/$id.js.iso" "$work/$id.js.log"
done

# --- An image file too large for the interface's LONG (5 TiB, sparse):
# ImageSize answers 0, never a wrapped count.
if truncate -s 5T "$work/huge.iso" 2>"$work/huge.log"; then
  (cd "$here" && wine cscript //nologo image_size.vbs "$(winpath "$work/huge.iso")" >"$work/image_size.log" 2>&1)
  expect_ok "VBScript client: ImageSize of a 5 TiB image file" "$work/image_size.log" $?
else
  fail "cannot make a sparse 5 TiB file here: $(cat "$work/huge.log")"
fi
rm -f "$work/huge.iso"

# --- Names outside the ANSI code page (1252 here): a folder named in
# Japanese reaches the image, its Unicode name in UDF and its mapped name in
# ISO 9660, both read back by the readers. Wine reads the Unix names as UTF-8
# only under a UTF-8 locale.
acp=$(wine reg query 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' /v ACP 2>/dev/null | tr -d '\r' |
  sed -n 's/^ *ACP *REG_SZ *//p')
[ "$acp" = 1252 ] || fail "the prefix's ANSI code page is $acp, not 1252"
unicode_src=$work/unicode-src
mkdir -p "$unicode_src/日本語フォルダ"
printf 'hello from a folder outside the code page\n' >"$unicode_src/日本語フォルダ/ファイル.txt"
printf 'plain\n' >"$unicode_src/plain.txt"
(cd "$here" && LC_ALL=C.UTF-8 wine cscript //nologo compose.vbs VIZIvidev.ZKVIZIvidev "$(winpath "$unicode_src")" \
  "$(winpath "$work/unicode.iso")" >"$work/unicode.log" 2>&1)
if expect_ok "VBScript client: a folder named outside the ANSI code page" "$work/unicode.log" $?; then
  /usr/bin/python3 "$root/tests/integration/check_image.py" "$work/unicode.iso" "$unicode_src" \
    >"$work/unicode.check.log" 2>&1 || {
    fail "the folder named outside the ANSI code page is not in the image as it is named"
    sed 's/^/  | /' "$work/unicode.check.log"
  }
fi

# --- A virtual DVD+R: drive and speed set by integer literals, the sample
# recorded to the disc and an image file in one pass, the disc file compared
# with the image.
export VIZBURN_VIRTUAL_DRIVES="media=dvd+r,time-factor=100,disc=$(winpath "$work/dvdr.bin")"
(cd "$here" && wine cscript //nologo compose.vbs VIZIvidev.ZKVIZIvidev "$sample_win" "$(winpath "$work/record.iso")" >"$work/record.log" 2>&1)
expect_ok "VBScript recording on a virtual DVD+R" "$work/record.log" $? && {
  judge "VBScript recording" "$work/record.iso" "$work/record.log"
  size=$(stat -c %s "$work/record.iso")
  if [ "$(stat -c %s "$work/dvdr.bin")" -ne "$size" ] || ! cmp -s "$work/record.iso" "$work/dvdr.bin"; then
    fail "the recorded disc differs from the image"
  else
    echo "ok: the recorded disc equals the image ($size bytes)"
  fi
}
unset VIZBURN_VIRTUAL_DRIVES

# --- vizburn.exe, the same tool: an image of the sample, and its size.
wine "$bin/vizburn.exe" write "$sample_win" --iso "$(winpath "$work/exe.iso")" --quiet >"$work/exe.log" 2>&1
status=$?
wine "$bin/vizburn.exe" size "$sample_win" >"$work/exe-size.log" 2>&1
sectors=$(tr -d '\r' <"$work/exe-size.log" | sed -n 's/^\([0-9][0-9]*\) sectors.*/\1/p')
if [ "$status" -ne 0 ] || [ -z "$sectors" ]; then
  fail "vizburn.exe write/size (exit $status)"
  tr -d '\r' <"$work/exe.log" | sed 's/^/  | /'
else
  echo "sectors $sectors" >"$work/exe-sectors.log"
  judge "vizburn.exe" "$work/exe.iso" "$work/exe-sectors.log"
  echo "ok: vizburn.exe"
fi

# --- vizburn.exe takes every name: arguments and VIZBURN_VIRTUAL_DRIVES
# outside the ANSI code page, carried as UTF-8 and printed as UTF-8 bytes
# into a file; a folder named with a trailing backslash for every command.
wine "$bin/vizburn.exe" size "$sample_win\\" >"$work/trailing-size.log" 2>&1
status=$?
if [ "$status" -ne 0 ] || ! tr -d '\r' <"$work/trailing-size.log" | grep -qx "$sectors sectors, .*"; then
  fail "vizburn.exe size of a folder named with a trailing backslash (exit $status)"
  tr -d '\r' <"$work/trailing-size.log" | sed 's/^/  | /'
else
  echo "ok: vizburn.exe size dvd-video\\"
fi
names=$work/names
mkdir -p "$names/源フォルダ😀"
cp -r "$sample"/. "$names/源フォルダ😀/"
names_src="$(winpath "$names/源フォルダ😀")\\"
LC_ALL=C.UTF-8 wine "$bin/vizburn.exe" size "$names_src" >"$work/names-size.log" 2>&1
status=$?
if [ "$status" -ne 0 ] || ! tr -d '\r' <"$work/names-size.log" | grep -qx "$sectors sectors, .*"; then
  fail "vizburn.exe size of a folder named outside the code page, with a trailing backslash (exit $status)"
  tr -d '\r' <"$work/names-size.log" | sed 's/^/  | /'
else
  echo "ok: vizburn.exe size 源フォルダ😀\\"
fi
LC_ALL=C.UTF-8 wine "$bin/vizburn.exe" write "$names_src" --iso "$(winpath "$names/イメージ😀.iso")" >"$work/names-write.log" 2>&1
status=$?
if [ "$status" -ne 0 ] || ! tr -d '\r' <"$work/names-write.log" | grep -q 'イメージ😀.iso'; then
  fail "vizburn.exe write of a folder named outside the code page (exit $status)"
  tr -d '\r' <"$work/names-write.log" | sed 's/^/  | /'
else
  echo "sectors $sectors" >"$work/names-sectors.log"
  judge "vizburn.exe write 源フォルダ😀" "$names/イメージ😀.iso" "$work/names-sectors.log"
  echo "ok: vizburn.exe write 源フォルダ😀\\"
fi
export VIZBURN_VIRTUAL_DRIVES="media=dvd+r,time-factor=100,disc=$(winpath "$names/ディスク😀.bin");media=dvd+r,time-factor=100,disc=$(winpath "$names/ディスク2.bin")"
LC_ALL=C.UTF-8 wine "$bin/vizburn.exe" write "$names_src" --drive 0 --no-eject --quiet >"$work/names-disc.log" 2>&1
status=$?
LC_ALL=C.UTF-8 wine "$bin/vizburn.exe" verify "$names_src" --drive 0 >>"$work/names-disc.log" 2>&1
verify_status=$?
# An image file so named, recorded and compared with the disc.
names_iso=$(winpath "$names/イメージ😀.iso")
LC_ALL=C.UTF-8 wine "$bin/vizburn.exe" write "$names_iso" --drive 1 --no-eject --quiet >>"$work/names-disc.log" 2>&1 ||
  status=$?
LC_ALL=C.UTF-8 wine "$bin/vizburn.exe" verify "$names_iso" --drive 1 >>"$work/names-disc.log" 2>&1 ||
  verify_status=$?
unset VIZBURN_VIRTUAL_DRIVES
if [ "$status" -ne 0 ] || [ "$verify_status" -ne 0 ] || [ ! -s "$names/ディスク😀.bin" ] ||
  ! cmp -s "$names/ディスク2.bin" "$names/イメージ😀.iso"; then
  fail "vizburn.exe write and verify on a virtual drive whose disc file is named outside the code page (exit $status, $verify_status)"
  tr -d '\r' <"$work/names-disc.log" | sed 's/^/  | /'
else
  echo "ok: vizburn.exe write and verify 源フォルダ😀\\ on ディスク😀.bin, and イメージ😀.iso"
fi
# On a console the names show as they are (WriteConsoleW, not bytes in the
# console's code page): a terminal made by script(1), of which Wine makes a
# console. Wine's terminal shows each half of a surrogate pair as U+FFFD, so
# the name here keeps to the Basic Multilingual Plane.
console_cmd=$(printf '%q ' wine "$bin/vizburn.exe" size "$(winpath "$names/コンソール")")
LC_ALL=C.UTF-8 script -qec "$console_cmd" /dev/null >"$work/console.log" 2>&1
if ! grep -q 'names\\コンソール' "$work/console.log"; then
  fail "vizburn.exe on a console does not show the name it was given"
  tr -d '\r' <"$work/console.log" | sed 's/^/  | /'
else
  echo "ok: vizburn.exe on a console shows コンソール"
fi

t2=$(date +%s)
echo "clients: $((t2 - t1)) s"

wineserver -w
[ "$failures" -eq 0 ] && echo "all Wine tests passed" || echo "$failures Wine test(s) failed"
exit $((failures > 0))
