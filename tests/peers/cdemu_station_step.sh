# The CDEmu guest's station step (sourced by the busy run's /init after the
# busy step, see cdemu.sh): one image recorded at once on CDEmu's writer and
# on a virtual writer beside it; both discs are then the image.
say PHASE "station|one image on CDEmu's writer and a virtual writer at once"
run "create blank dvd+r [station]" G DeviceCreateBlank 0 "/tmp/station-disc.iso" "{'writer-id': <'WRITER-ISO'>, 'medium-type': <'dvd+r'>}"
usleep 1500000
run "image of the folder [station]" $VB write /data/folder --iso /tmp/station.iso --quiet
rm -f /tmp/station-virtual.bin /tmp/station-virtual.bin.state
run "write on both drives [station]" env VIZBURN_VIRTUAL_DRIVES="media=dvd+r,disc=/tmp/station-virtual.bin,time-factor=0" \
    $VB write /tmp/station.iso --drive 0 --drive virtual:0 --no-eject --verify --json
run "the virtual disc is the image [station]" cmp -n "$(stat -c %s /tmp/station.iso)" /tmp/station.iso /tmp/station-virtual.bin
run "the CDEmu disc read back is the image [station]" $VB verify /tmp/station.iso --drive 0
G DeviceUnload 0 >/dev/null 2>&1
