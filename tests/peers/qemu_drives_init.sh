#!/bin/sh
# /init of the QEMU drive guest: QEMU's own CD/DVD drives (two scsi-cd on
# virtio-scsi, named by their product, and one ide-cd on the PIIX IDE
# controller) as /dev/srN, and
# vizburn and drive_probe talking to them through SG_IO. Everything is
# reported on the serial console as "@@P" lines for the host to judge.
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t tmpfs tmpfs /dev
mount -t tmpfs tmpfs /tmp
mknod /dev/null c 1 3
mknod /dev/zero c 1 5
mknod /dev/urandom c 1 9
say() { echo "@@P $*"; }

for m in $(cat /etc/modules-load); do
    insmod "/lib/modules/$m" || say "WARN insmod $m failed"
done

# The three drives, as the sr driver finds them.
i=0
while [ "$(ls -d /sys/block/sr* 2>/dev/null | wc -l)" -lt 3 ] && [ $i -lt 300 ]; do
    usleep 100000; i=$((i + 1))
done
for d in $(ls -d /sys/block/sr* 2>/dev/null); do
    n=${d##*/}
    mm=$(cat "$d/dev")
    mknod "/dev/$n" b "${mm%%:*}" "${mm##*:}"   # block major 11
done
say "INFO kernel $(uname -r); drives: $(ls /dev | grep '^sr' | tr '\n' ' ')"

run() {
    label=$1; shift
    say "CMD $label"
    "$@" > /tmp/out 2>&1 < /dev/null
    rc=$?
    sed 's/^/@@P | /' /tmp/out
    say "RC $rc"
}

run "drives" vizburn drives
run "drives --all" vizburn drives --all

for d in $(ls -d /sys/block/sr* 2>/dev/null); do
    n=${d##*/}
    model=$(cat "$d/device/model")
    case "$model" in
        "PEER SMALL CD"*) disc=CD-ROM ;;
        "PEER EMPTY CD"*) disc=None ;;
        "QEMU DVD-ROM"*) disc=DVD-ROM ;;   # ide-cd keeps its product name
        *) disc=unknown ;;
    esac
    run "probe $n $(echo $model | tr ' ' _) $disc" drive_probe "/dev/$n" "$disc"
done

say DONE
poweroff -f
