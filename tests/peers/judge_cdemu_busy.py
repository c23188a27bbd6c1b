"""judge_cdemu_busy.py OUTPUTS_MD: the verdict on the CDEmu guest's busy step
(cdemu_busy_step.sh): while a first vizburn records a CD-R, a second one's
write (also --test, also with --iso) and its eject are refused with the busy
code and "drive 0 is in use by another job (of this or another program)",
before any look at the disc; the first job sent PREVENT MEDIUM REMOVAL and
the drive took it; the disc a killed job left is said to hold an unfinished
recording, not to be closed or full.
"""
import os
import re
import sys

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from judge_cdemu import sections  # noqa: E402
from verdict import Verdict  # noqa: E402

BUSY = "drive 0 is in use by another job (of this or another program)"


def main():
    path = sys.argv[1]
    v = Verdict()
    if not v.check("busy outputs.md written", os.path.exists(path), path):
        return v.finish()
    s, _ = sections(path)
    missing = ([], None)
    text = open(path, encoding="utf-8", errors="replace").read()
    v.check("the first job was recording when the second came",
            re.search(r"\[busy\] first job recording: [1-9]", text) is not None, "no WRITE(10) seen")
    v.check("the first job still recorded after the refusals",
            "[busy] first still recording after the refusals: yes" in text, "it had ended")
    for label in ("second write while the first records [busy]",
                  "second test write while the first records [busy]",
                  "second write with an image file while the first records [busy]",
                  "eject while the first records [busy]"):
        lines, rc = s.get(label, missing)
        v.check(label + ": exit 1", rc == 1, "exit %s %s" % (rc, lines))
        v.check(label + ": called busy", any(BUSY in l for l in lines), str(lines))
        v.check(label + ": not described by its disc",
                not any("closed or full" in l or "holds a" in l for l in lines), str(lines))
    lines, rc = s.get("eject while the first records [busy]", missing)
    v.check("the refused eject gives 0x800700AA", any("0x800700AA" in l for l in lines), str(lines))
    lines, rc = s.get("first job's tray lock [busy]", missing)
    prevent = [l for l in lines if re.search(r"cdb 1e 00 00 00 01 00\b", l)]
    v.check("the first job sent PREVENT MEDIUM REMOVAL", len(prevent) >= 1, str(lines))
    v.check("the drive took the prevention (GOOD)",
            any(re.search(r"status 0?0\b|GOOD", l) for l in prevent), str(prevent))
    lines, rc = s.get("write after the first was killed [busy]", missing)
    v.check("after kill -9 the drive is free again", not any(BUSY in l for l in lines), str(lines))
    v.check("after kill -9 the disc is not called closed or full",
            not any("closed or full" in l for l in lines), str(lines))
    v.check("after kill -9 the disc holds an unfinished recording",
            any("unfinished recording" in l for l in lines), str(lines))
    return v.finish()


if __name__ == "__main__":
    sys.exit(main())
