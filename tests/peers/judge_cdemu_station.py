"""judge_cdemu_station.py OUTPUTS_MD: the verdict on the CDEmu guest's station
step (cdemu_station_step.sh): one image recorded at once on CDEmu's writer
(/dev/sr0) and a virtual writer beside it; both drives succeed and verify,
and both discs hold the image.
"""
import json
import os
import sys

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from judge_cdemu import sections  # noqa: E402
from verdict import Verdict  # noqa: E402


def main():
    path = sys.argv[1]
    v = Verdict()
    if not v.check("station outputs written", os.path.exists(path), path):
        return v.finish()
    s, _ = sections(path)
    missing = ([], None)
    lines, rc = s.get("image of the folder [station]", missing)
    v.check("the image was made", rc == 0, "exit %s %s" % (rc, lines))
    lines, rc = s.get("write on both drives [station]", missing)
    v.check("the station exits 0", rc == 0, "exit %s %s" % (rc, lines))
    report = None
    text = "\n".join(lines)
    start = text.find("{")
    if start >= 0:
        try:
            report = json.loads(text[start:text.rfind("}") + 1])
        except ValueError:
            report = None
    if v.check("the station's JSON report", report is not None, text):
        drives = report.get("drives", [])
        v.check("two drives", len(drives) == 2, str(drives))
        for d in drives:
            v.check("%s succeeded" % d.get("drive"), d.get("result") == "succeeded", str(d))
            v.check("%s verified the same" % d.get("drive"),
                    (d.get("verify") or {}).get("same") is True, str(d))
        v.check("CDEmu's drive is one of them",
                any(str(d.get("drive", "")).startswith("/dev/sr") for d in drives), str(drives))
    lines, rc = s.get("the virtual disc is the image [station]", missing)
    v.check("the virtual disc is the image", rc == 0, "exit %s %s" % (rc, lines))
    lines, rc = s.get("the CDEmu disc read back is the image [station]", missing)
    v.check("the CDEmu disc is the image", rc == 0, "exit %s %s" % (rc, lines))
    return v.finish()


if __name__ == "__main__":
    sys.exit(main())
