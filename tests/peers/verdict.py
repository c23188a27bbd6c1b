"""The verdict of a peer test: checks that pass or fail, and checks that wait
for a mend named in VIZ_PEERS_AWAITED (space-separated numbers), whose
failure is reported without failing the test."""
import os


class Verdict:
    def __init__(self):
        self.awaited = set(os.environ.get("VIZ_PEERS_AWAITED", "").split())
        self.failed = 0
        self.waiting = 0

    def check(self, name, ok, detail="", mend=None):
        """Records one check; returns `ok`."""
        if ok:
            print("PASS  %s%s" % (name, " (passes here; mend %s awaited)" % mend if mend in self.awaited else ""))
        elif mend is not None and mend in self.awaited:
            self.waiting += 1
            print("XFAIL %s: %s (waits for mend %s)" % (name, detail, mend))
        else:
            self.failed += 1
            print("FAIL  %s: %s" % (name, detail))
        return ok

    def finish(self):
        if self.waiting:
            print("%d check(s) wait for mends %s" % (self.waiting, " ".join(sorted(self.awaited))))
        print("FAILED" if self.failed else "PASSED")
        return 1 if self.failed else 0
