"""judge_cdemu.py OUTPUTS_MD MEDIA: the verdict on vizburn against
CDEmu's emulated writer, from the run script's outputs.md.

For each medium: the recording succeeded and reads back byte for byte, both
through READ(10) (sgread) and as the daemon's own image file, and again
through the block device once the recorded image is loaded back; the BD-R
as the CD-R and the DVD+R, its type named. Then the door state and the speed names: the drive refuses MECHANISM STATUS,
so a closed tray must still read as ejectable (mend 7), and its CD speeds
are named by 176.4 kB/s (mend 8).
"""
import os
import re
import sys

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from verdict import Verdict  # noqa: E402

# The CDB length of each opcode group (SPC): 00h-1Fh, 20h-5Fh, 80h-9Fh, A0h-BFh.
GROUP_LENGTHS = ((0x00, 0x1F, 6), (0x20, 0x5F, 10), (0x80, 0x9F, 16), (0xA0, 0xBF, 12))

# MMC's 1x CD is 75 sectors of 2352 bytes a second (176.4 kB/s): the factors
# the drive's own labels give for its CD-R speeds.
CD_SPEED_NAMES = {7056: "40x", 5645: "32x", 4234: "24x"}

# The disc type each blank reads as.
DISC_TYPE_NAMES = {"cdr80": "CD-R", "dvd+r": "DVD+R", "bdr": "BD-R"}


def sections(path):
    """{label: (output lines, exit code)} of outputs.md, and its labels in order."""
    out, order, label, in_trace = {}, [], None, False
    for line in open(path, encoding="utf-8", errors="replace"):
        line = line.rstrip("\n")
        # The SCSI trace of a command follows its exit code, indented further.
        if line.startswith("  SCSI trace"):
            in_trace = True
            continue
        if in_trace and line.startswith("    "):
            continue
        in_trace = False
        if line.startswith("### "):
            label = line[4:]
            # A label met twice ("unload") keeps its first section.
            if label not in out:
                out[label] = ([], None)
                order.append(label)
            else:
                label = None
            continue
        if label is None or line.startswith("$ "):
            continue
        m = re.match(r"  \[exit (\d+)\]$", line)
        if m:
            out[label] = (out[label][0], int(m.group(1)))
        elif line.startswith("  "):
            out[label][0].append(line[2:])
        elif line.startswith("## ") or line.startswith("- "):
            label = None
    return out, order


def traced_cdbs(path):
    """{(opcode, length)} of every CDB in the SCSI traces (the trace-only shim
    in the guest records what vizburn handed to SG_IO)."""
    out = set()
    for line in open(path, encoding="utf-8", errors="replace"):
        m = re.match(r"    \S.*?\bcdb ((?:[0-9a-f]{2} )+)->", line)
        if m:
            b = m.group(1).split()
            out.add((int(b[0], 16), len(b)))
    return out


def field(lines, name):
    for l in lines:
        m = re.match(r"\s*%s:\s*(\S+)" % re.escape(name), l)
        if m:
            return m.group(1)
    return None


def main():
    path, media = sys.argv[1], sys.argv[2].split()
    v = Verdict()
    if not v.check("outputs.md written", os.path.exists(path), path):
        return v.finish()
    s, _ = sections(path)
    missing = ([], None)
    for m in media:
        write_lines, write_rc = s.get("write --drive 0 [%s]" % m, missing)
        v.check("[%s] write exits 0" % m, write_rc == 0, "exit %s: %s" % (write_rc, write_lines[-3:]))
        v.check("[%s] Operation completed." % m, "Operation completed." in write_lines, str(write_lines[-3:]))
        for label in ("cmp SG_IO read-back vs img.iso [%s]" % m,
                      "cmp daemon image disc.iso vs img.iso [%s]" % m,
                      "cmp dd read-back after reload vs img.iso [%s]" % m):
            lines, rc = s.get(label, missing)
            v.check(label + ": byte for byte", rc == 0, "exit %s %s" % (rc, lines))
        read_lines, _ = s.get("SG_IO read-back of the recorded disc [%s]" % m, missing)
        v.check("[%s] every recorded sector read back" % m,
                any(re.match(r"read (\d+) of \1 sectors", l) for l in read_lines), str(read_lines))

        # A blank in the drive, tray closed: the drive can eject it.
        disc, _ = s.get("disc --drive 0 [%s]" % m, missing)
        if m in DISC_TYPE_NAMES:
            t = field(disc, "disc type")
            v.check("[%s] disc type %s" % (m, DISC_TYPE_NAMES[m]), t == DISC_TYPE_NAMES[m],
                    "disc type: %s" % t)
        e = field(disc, "ejectable")
        v.check("[%s] blank disc, tray closed: ejectable" % m, e == "yes", "ejectable: %s" % e, "7")
        l = field(disc, "loadable")
        v.check("[%s] blank disc, tray closed: not loadable" % m, l == "no", "loadable: %s" % l)

    speeds, rc = s.get("speeds --drive 0 [cdr80]", missing)
    v.check("speeds on the CD-R exits 0", rc == 0, "exit %s" % rc)
    for kbs, name in sorted(CD_SPEED_NAMES.items(), reverse=True):
        row = [l for l in speeds if str(kbs) in l.split()]
        v.check("CD-R speed %d kB/s listed" % kbs, len(row) == 1, str(speeds))
        if row:
            names = [t for t in row[0].split() if re.fullmatch(r"\d+x", t)]
            v.check("CD-R speed %d kB/s named %s" % (kbs, name), names[:1] == [name], row[0].strip(), "8")

    cdbs = traced_cdbs(path)
    v.check("SCSI traces found", len(cdbs) > 0, "no cdb in the traces")
    for op, length in sorted(cdbs):
        want = next((n for lo, hi, n in GROUP_LENGTHS if lo <= op <= hi), None)
        v.check("CDB %02Xh sent in %d bytes, as its group" % (op, length), want in (None, length),
                "its group takes %s" % want, "5")

    for label, want in (("eject --drive 0", 0), ("load --drive 0", 0)):
        lines, rc = s.get(label, missing)
        v.check(label + " exits 0", rc == want, "exit %s %s" % (rc, lines))
    return v.finish()


if __name__ == "__main__":
    sys.exit(main())
