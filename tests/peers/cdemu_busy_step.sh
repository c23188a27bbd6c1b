# The CDEmu guest's step for a drive that a job holds (sourced by the guest's
# /init in place of its recordings, see cdemu.sh): while a first vizburn
# records a CD-R, a second one's jobs and eject are refused as busy, and the
# first job has locked the tray; once the first is killed (kill -9), the disc
# it left is described as holding an unfinished recording.
say PHASE "busy|a second process while a first records a CD-R"
run "create blank cdr80 [busy]" G DeviceCreateBlank 0 "/tmp/busy-disc.iso" "{'writer-id': <'WRITER-ISO'>, 'medium-type': <'cdr80'>}"
usleep 1500000
mkdir -p /tmp/big
head -c 60000000 /dev/urandom > /tmp/big/a.bin
rm -f /tmp/trace-first
SGSHIM_TRACE=/tmp/trace-first LD_PRELOAD=/usr/lib/sgshim.so vizburn write /tmp/big --drive 0 --no-eject \
    > /tmp/first.out 2>&1 < /dev/null &
FIRST=$!
# The first job holds the drive and has locked it once its first WRITE(10) went.
i=0
while ! grep -q "cdb 2a " /tmp/trace-first 2>/dev/null && [ $i -lt 1200 ]; do usleep 100000; i=$((i + 1)); done
say INFO "[busy] first job recording: $(grep -c 'cdb 2a ' /tmp/trace-first 2>/dev/null) WRITE(10) so far"
run "second write while the first records [busy]" $VB write /data/folder --drive 0
run "second test write while the first records [busy]" $VB write /data/folder --drive 0 --test
run "second write with an image file while the first records [busy]" $VB write /data/folder --drive 0 --iso /tmp/second.iso
run "eject while the first records [busy]" $VB eject --drive 0
run "status while the first records [busy]" G DeviceGetStatus 0
say INFO "[busy] first still recording after the refusals: $(kill -0 $FIRST 2>/dev/null && echo yes || echo no)"
kill -9 $FIRST 2>/dev/null
wait $FIRST 2>/dev/null
usleep 1000000
run "first job's tray lock [busy]" grep "cdb 1e " /tmp/trace-first
run "write after the first was killed [busy]" $VB write /data/folder --drive 0
cp /tmp/trace-first /tmp/out/trace-first-busy.txt 2>/dev/null
cp /tmp/first.out /tmp/out/first-busy.txt 2>/dev/null
G DeviceUnload 0 >/dev/null 2>&1
