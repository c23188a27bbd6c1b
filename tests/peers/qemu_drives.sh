#!/usr/bin/env bash
# qemu_drives.sh VIZBURN DRIVE_PROBE WORK
#
# Boots a small Linux guest under QEMU (TCG) with QEMU's own optical drives:
# a scsi-cd holding a small CD image, an empty scsi-cd, and an ide-cd holding
# a DVD-sized (sparse) image. Inside it, through /dev/srN and SG_IO, runs
# `vizburn drives` (these read-only drives are no writers) and drive_probe on
# each drive (disc type, door state, eject and load, a refused command).
#
# The guest's kernel and a static busybox come from Debian packages fetched
# with `apt-get download` into WORK/cache (once); vizburn and drive_probe go
# into the initramfs with their shared libraries.
#
# VIZ_PEERS_AWAITED: the numbers of mends not yet in (space-separated); a
# check tagged "[mend N]" with N in the list may fail without failing the
# test, and says so. Exit status 0 pass, 1 fail.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
vizburn=$(realpath "${1:?usage: qemu_drives.sh VIZBURN DRIVE_PROBE WORK}")
probe=$(realpath "${2:?}")
work=${3:?}
mkdir -p "$work/cache/debs"
work=$(realpath "$work")
cache=$work/cache

note() { echo "qemu_drives: $*" >&2; }
die() { note "$*"; exit 1; }

command -v qemu-system-x86_64 >/dev/null || die "qemu-system-x86_64 missing (scripts/deps.sh peers)"

# apt-get download PKG into the cache, once; echoes the .deb.
fetch_deb() {
    local deb
    deb=$(ls "$cache/debs/$1"_*.deb 2>/dev/null | head -n1 || true)
    if [ -z "$deb" ]; then
        ( cd "$cache/debs" && apt-get -q -o APT::Sandbox::User=root download "$1" >&2 ) ||
        { apt-get -q update >&2 && ( cd "$cache/debs" && apt-get -q -o APT::Sandbox::User=root download "$1" >&2 ); } ||
            die "cannot download the Debian package $1"
        deb=$(ls "$cache/debs/$1"_*.deb | head -n1)
    fi
    echo "$deb"
}

# One guest setup at a time per cache.
exec 9>"$cache/.lock"
flock 9

if [ ! -x "$cache/busybox/bin/busybox" ]; then
    rm -rf "$cache/busybox"
    dpkg-deb -x "$(fetch_deb busybox-static)" "$cache/busybox"
fi
busybox=$cache/busybox/bin/busybox

if [ ! -f "$cache/kernel/.ready" ]; then
    kpkg=$(apt-cache depends linux-image-amd64 2>/dev/null |
           awk '$1 ~ /Depends:/ && $2 ~ /^linux-image-[0-9]/ {print $2; exit}')
    [ -n "$kpkg" ] || { apt-get -q update >&2;
        kpkg=$(apt-cache depends linux-image-amd64 | awk '$1 ~ /Depends:/ && $2 ~ /^linux-image-[0-9]/ {print $2; exit}'); }
    [ -n "$kpkg" ] || die "no Debian kernel package behind linux-image-amd64"
    rm -rf "$cache/kernel"
    dpkg-deb -x "$(fetch_deb "$kpkg")" "$cache/kernel"
    kver=$(ls "$cache/kernel/lib/modules" | head -n1)
    "$busybox" depmod -b "$cache/kernel" "$kver"   # the package ships no modules.dep
    touch "$cache/kernel/.ready"
fi
kver=$(ls "$cache/kernel/lib/modules" | head -n1)
kroot=$cache/kernel/lib/modules/$kver
vmlinuz=$cache/kernel/boot/vmlinuz-$kver

# The modules for virtio-scsi, the PIIX IDE controller and the sr driver,
# dependencies first.
modules=$(python3 - "$kroot/modules.dep" sr_mod virtio_pci virtio_scsi ata_piix <<'EOF'
import os, sys
dep = {}
for line in open(sys.argv[1]):
    k, _, v = line.partition(":")
    dep[k] = v.split()
byname = {os.path.basename(k)[:-3].replace("-", "_"): k for k in dep}
out = []
def visit(k):
    if k in out:
        return
    for d in dep[k]:
        visit(d)
    out.append(k)
for name in sys.argv[2:]:
    visit(byname[name])
print("\n".join(out))
EOF
)

# The initramfs.
stage=$work/stage
rm -rf "$stage"
mkdir -p "$stage"/{bin,dev,proc,sys,tmp,etc,lib/modules}
cp "$busybox" "$stage/bin/busybox"
for f in $("$busybox" --list); do
    [ "$f" = busybox ] || ln -sf busybox "$stage/bin/$f"
done
for m in $modules; do
    mkdir -p "$stage/lib/modules/$(dirname "$m")"
    cp "$kroot/$m" "$stage/lib/modules/$m"
done
echo "$modules" > "$stage/etc/modules-load"
cp "$vizburn" "$stage/bin/vizburn"
cp "$probe" "$stage/bin/drive_probe"
for lib in $(ldd "$vizburn" "$probe" | awk '/=> \//{print $3} /^\t\/[^ ]+ \(/{print $1}' | sort -u); do
    mkdir -p "$stage$(dirname "$lib")"
    cp -L "$lib" "$stage$lib"
done
cp "$here/qemu_drives_init.sh" "$stage/init"
chmod 755 "$stage/init"
( cd "$stage" && find . | "$busybox" cpio -o -H newc > "$work/initrd.cpio" 2>/dev/null )
flock -u 9

# The discs: a small CD image and a DVD-sized one (sparse: a DVD+R's
# 2295104 sectors), the size by which QEMU's drive reports DVD-ROM.
head -c $((2048 * 1024)) /dev/zero > "$work/small.img"
rm -f "$work/dvd.img"
truncate -s $((2295104 * 2048)) "$work/dvd.img"

accel=(-accel tcg,thread=multi)
log=$work/serial.log
rm -f "$log"
rc=0
timeout -k 5 "${VIZ_PEERS_GUEST_TIMEOUT:-300}" qemu-system-x86_64 "${accel[@]}" -machine pc -m 1024 -smp 2 \
    -nographic -nodefaults -no-user-config -no-reboot -nic none \
    -serial "file:$log" -monitor none \
    -kernel "$vmlinuz" -initrd "$work/initrd.cpio" \
    -append "console=ttyS0 loglevel=1 panic=-1" \
    -device virtio-scsi-pci,id=scsi0 \
    -drive "if=none,id=small,media=cdrom,readonly=on,format=raw,file=$work/small.img" \
    -device scsi-cd,bus=scsi0.0,scsi-id=0,drive=small,product="PEER SMALL CD" \
    -drive "if=none,id=empty,media=cdrom,readonly=on" \
    -device scsi-cd,bus=scsi0.0,scsi-id=1,drive=empty,product="PEER EMPTY CD" \
    -drive "if=none,id=dvd,media=cdrom,readonly=on,format=raw,file=$work/dvd.img" \
    -device ide-cd,bus=ide.1,unit=0,drive=dvd \
    </dev/null >"$log.qemu" 2>&1 || rc=$?
[ "$rc" = 0 ] || { cat "$log.qemu" >&2; die "qemu exited $rc (124: timed out); serial log $log"; }

python3 "$here/judge_qemu_drives.py" "$log"
