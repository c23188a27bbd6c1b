"""judge_qemu_drives.py SERIAL_LOG: the verdict on the QEMU drive guest.

The guest reports "@@P" lines: "CMD label", "| output", "RC n". drive_probe's
output holds "CHECK name PASS|FAIL detail" lines; a name tagged "[mend N]"
waits for mend N while N is listed in VIZ_PEERS_AWAITED, and its failure is
then reported, not counted. Exit status 0 pass, 1 fail.
"""
import os
import re
import sys

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from verdict import Verdict  # noqa: E402

EXPECTED_DRIVES = {"PEER_SMALL_CD": "CD-ROM", "PEER_EMPTY_CD": "None", "QEMU_DVD-ROM": "DVD-ROM"}


def commands(log_path):
    """[(label, [output lines], rc)] in the guest's order, and whether it ended."""
    out, done = [], False
    text = open(log_path, "rb").read().decode("utf-8", "replace").replace("\r", "")
    for line in text.split("\n"):
        i = line.find("@@P ")
        if i < 0:
            continue
        rec = line[i + 4:]
        if rec.startswith("CMD "):
            out.append([rec[4:], [], None])
        elif (rec.startswith("| ") or rec == "|") and out:
            out[-1][1].append(rec[2:])
        elif rec.startswith("RC ") and out:
            out[-1][2] = int(rec[3:])
        elif rec.startswith("INFO ") or rec.startswith("WARN "):
            print(rec)
        elif rec == "DONE":
            done = True
    return out, done


def main():
    v = Verdict()
    cmds, done = commands(sys.argv[1])
    v.check("the guest ran to its end", done, "no DONE on the serial console")

    drives = [c for c in cmds if c[0] == "drives"]
    if v.check("vizburn drives ran", len(drives) == 1, "not run"):
        _, lines, rc = drives[0]
        print("vizburn drives:\n  " + "\n  ".join(lines))
        v.check("vizburn drives exits 0", rc == 0, "exit %s" % rc)
        v.check("vizburn drives lists no writer", any(l.startswith("No writer drives found") for l in lines),
                "output: %r" % lines)
        # ... and says why: three drives that read but cannot write.
        v.check("vizburn drives counts the read-only drives",
                any(re.search(r"\b3\b.*read", l) for l in lines), "output: %r" % lines, "cli")

    # `drives --all` also lists the drives that read but cannot write.
    listed = [c for c in cmds if c[0] == "drives --all"]
    if listed:
        _, lines, rc = listed[0]
        print("vizburn drives --all:\n  " + "\n  ".join(lines))
        v.check("vizburn drives --all exits 0", rc == 0, "exit %s" % rc, "cli")
        for dev in ("/dev/sr0", "/dev/sr1", "/dev/sr2"):
            v.check("vizburn drives --all lists %s" % dev, any(dev in l for l in lines), "not listed", "cli")

    seen = {}
    for label, lines, rc in cmds:
        if not label.startswith("probe "):
            continue
        _, dev, model, disc = label.split(" ")
        seen[model] = disc
        print("drive_probe %s (%s, expects %s), exit %s" % (dev, model, disc, rc))
        for l in lines:
            m = re.match(r"CHECK (.+?) (PASS|FAIL) ?(.*)$", l)
            if not m:
                print("  " + l)
                continue
            name, result, detail = m.groups()
            mend = re.search(r"\[mend (\d+)\]", name)
            v.check("%s %s" % (dev, name), result == "PASS", detail, mend.group(1) if mend else None)
        v.check("%s drive_probe ended" % dev, rc in (0, 1), "exit %s" % rc)
    v.check("the three drives were found", seen == EXPECTED_DRIVES, "found %r" % seen)
    return v.finish()


if __name__ == "__main__":
    sys.exit(main())
