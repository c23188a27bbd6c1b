#!/usr/bin/python3
"""ISO 9660 identifiers of source names that are not ASCII, as a reader
takes them.

Usage: check_names.py VIZBURN OUTDIR

vizburn composes a small tree of UTF-8 names; pycdlib lists the ISO 9660
tree back. A character that level 1 cannot hold (ECMA-119 7.5.1: d-characters
only) becomes one '_' whatever its number of bytes, and counts once against
the 8.3 limits; ASCII names are mapped as ever. The UDF tree keeps the source
names.

Exit 0 pass, 1 fail, 77 skipped (pycdlib is not importable).
"""

import os
import subprocess
import sys

# source name -> ISO 9660 identifier (files get ";1")
NAMES = {
    "caf\u00e9.txt": "CAF_.TXT;1",
    "ab\U0001F600.txt": "AB_.TXT;1",
    "\u65e5\u672c\u8a9e.txt": "___.TXT;1",
    "abcd\u00e9fghij.txt": "ABCD_FGH.TXT;1",
    "plain-name.text": "PLAIN_NA.TEX;1",
    "donn\u00e9es": "DONN_ES",  # a directory
}
# Two names that map alike: one keeps the identifier, the other is numbered.
CLASH = {"\u00e9t\u00e9.txt": None, "\u00f6t\u00f6.txt": None}
CLASH_IDS = {"_T_.TXT;1", "_T_000.TXT;1"}


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    vizburn, outdir = sys.argv[1], sys.argv[2]
    try:
        import pycdlib  # noqa: PLC0415 (only this check needs it)
    except ImportError:
        print("check_names: pycdlib not importable (python3-pycdlib): skipped")
        return 77
    tree = os.path.join(outdir, "names-tree")
    os.makedirs(tree, exist_ok=True)
    for name in list(NAMES) + list(CLASH):
        path = os.path.join(tree, name)
        if "." in name:
            with open(path, "wb") as f:
                f.write(name.encode())
        else:
            os.makedirs(path, exist_ok=True)
    image = os.path.join(outdir, "names.iso")
    run = subprocess.run([vizburn, "write", tree, "--iso", image, "--quiet"],
                         capture_output=True, text=True, check=False)
    if run.returncode != 0:
        print("FAIL vizburn write exited %d: %s" % (run.returncode, run.stdout + run.stderr))
        return 1
    fails = []
    iso = pycdlib.PyCdlib()
    iso.open(image)
    try:
        found = set()
        for child in iso.list_children(iso_path="/"):
            ident = child.file_identifier().decode("ascii", "backslashreplace")
            if ident not in (".", "..", "\x00", "\x01"):
                found.add(ident)
        for name, ident in NAMES.items():
            if ident not in found:
                fails.append("%r: no ISO 9660 identifier %s" % (name, ident))
        if not CLASH_IDS <= found:
            fails.append("clashing names: %s, not %s" % (sorted(found - set(NAMES.values())), sorted(CLASH_IDS)))
        _, dirs, files = next(iso.walk(udf_path="/"))
        udf = set(dirs) | set(files)
        for name in list(NAMES) + list(CLASH):
            if name not in udf:
                fails.append("%r: not in the UDF tree" % name)
    finally:
        iso.close()
    for f in fails:
        print("FAIL " + f)
    print("check_names: %s" % ("FAIL" if fails else "PASS"))
    return 1 if fails else 0


if __name__ == "__main__":
    sys.exit(main())
