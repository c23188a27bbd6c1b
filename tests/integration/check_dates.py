#!/usr/bin/python3
"""Dates of a whole image as a reader takes them, in zones and years that the
ISO 9660 fields cannot hold as they stand.

Usage: check_dates.py VIZBURN OUTDIR

For each time zone, vizburn composes a small tree whose entries carry known
modification times; pycdlib reads the image back. Every ISO 9660 date must
carry an offset that ECMA-119 (8.4.26.1, 9.1.5) allows, -48 to +52 quarter
hours (readers ignore any other and take the date for another moment), and
must name the entry's moment, or for a year past 2155 the last second the
7-byte date holds. Every UDF timestamp (ECMA-167 1/7.3) must name the moment
exactly, in local time with its real year.

Exit 0 pass, 1 fail, 77 skipped (pycdlib is not importable).
"""

import calendar
import os
import subprocess
import sys
import time

# name -> (modification time, is a directory)
ENTRIES = {
    "now.txt": (calendar.timegm((2024, 6, 15, 12, 0, 0)), False),
    "far.txt": (calendar.timegm((2200, 3, 1, 12, 0, 0)), False),
    "sub": (calendar.timegm((2023, 11, 14, 22, 13, 20)), True),
}
LAST_DATE7 = (2155, 12, 31, 23, 59, 59)

# POSIX zones (no zone database needed): UTC+14 as Pacific/Kiritimati,
# UTC+13:45 as Pacific/Chatham in summer, and two that the fields hold.
ZONES = {"XXX-14": 14 * 60, "XXX-13:45": 13 * 60 + 45, "XXX-13": 13 * 60, "XXX+5": -5 * 60}


def make_tree(root):
    os.makedirs(os.path.join(root, "sub"), exist_ok=True)
    for name, (mtime, is_dir) in ENTRIES.items():
        path = os.path.join(root, name)
        if not is_dir:
            with open(path, "wb") as f:
                f.write(name.encode())
        os.utime(path, ns=(mtime * 10**9, mtime * 10**9))


def iso_moment(fields, quarters):
    return calendar.timegm(tuple(fields)) - quarters * 15 * 60


def check_zone(pycdlib, vizburn, tree, image, tz, zone_minutes, fails):
    env = dict(os.environ, TZ=tz)
    run = subprocess.run([vizburn, "write", tree, "--iso", image, "--quiet"], env=env,
                         capture_output=True, text=True, check=False)
    if run.returncode != 0:
        fails.append("%s: vizburn write exited %d: %s" % (tz, run.returncode, run.stdout + run.stderr))
        return
    iso = pycdlib.PyCdlib()
    iso.open(image)
    try:
        for name, (mtime, is_dir) in ENTRIES.items():
            iso_name = "/" + name.upper() + ("" if is_dir else ";1")
            d = iso.get_record(iso_path=iso_name).date
            fields = (d.years_since_1900 + 1900, d.month, d.day_of_month, d.hour, d.minute, d.second)
            where = "%s: ISO %s" % (tz, iso_name)
            if not -48 <= d.gmtoffset <= 52:
                fails.append("%s: offset %d is outside -48..+52" % (where, d.gmtoffset))
            held = time.gmtime(mtime).tm_year > 2155 or time.gmtime(mtime + zone_minutes * 60).tm_year > 2155
            if held:
                if fields != LAST_DATE7:
                    fails.append("%s: %r is not held at the end of 2155" % (where, fields))
            elif iso_moment(fields, d.gmtoffset) != mtime:
                fails.append("%s: %r offset %d is not the moment %d" % (where, fields, d.gmtoffset, mtime))

            u = iso.get_record(udf_path="/" + name).mod_time
            where = "%s: UDF /%s" % (tz, name)
            ufields = (u.year, u.month, u.day, u.hour, u.minute, u.second)
            if u.timetype != 1 or u.tz != zone_minutes:
                fails.append("%s: type %d offset %d, not local time at %d" % (where, u.timetype, u.tz, zone_minutes))
            if calendar.timegm(ufields) - u.tz * 60 != mtime:
                fails.append("%s: %r offset %d is not the moment %d" % (where, ufields, u.tz, mtime))

        c = iso.pvd.volume_creation_date
        if not -48 <= c.gmtoffset <= 52:
            fails.append("%s: volume creation date offset %d is outside -48..+52" % (tz, c.gmtoffset))
    finally:
        iso.close()


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    vizburn, outdir = sys.argv[1], sys.argv[2]
    try:
        import pycdlib  # noqa: PLC0415 (only this check needs it)
    except ImportError:
        print("check_dates: pycdlib not importable (python3-pycdlib): skipped")
        return 77
    tree = os.path.join(outdir, "dates-tree")
    make_tree(tree)
    fails = []
    for tz, minutes in ZONES.items():
        check_zone(pycdlib, vizburn, tree, os.path.join(outdir, "dates.iso"), tz, minutes, fails)
    for f in fails:
        print("FAIL " + f)
    print("check_dates: %s" % ("FAIL" if fails else "PASS"))
    return 1 if fails else 0


if __name__ == "__main__":
    sys.exit(main())
