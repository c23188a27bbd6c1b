#!/bin/sh
# run_peer.sh qemu_drives|cdemu|wine_cdemu ARGS...: runs one peer test, or skips it
# (exit 77, saying why) on a machine that cannot boot its guest.
here=$(cd "$(dirname "$0")" && pwd)
test=$1
shift
skip() {
    echo "SKIP: $*"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root (apt-get download of the guest kernel)"
command -v qemu-system-x86_64 >/dev/null 2>&1 || skip "qemu-system-x86_64 missing: run scripts/deps.sh peers"
if [ "$test" = cdemu ] || [ "$test" = wine_cdemu ]; then
    [ -f "$2/run" ] || skip "no CDEmu peer at $2"
fi
exec bash "$here/$test.sh" "$@"
