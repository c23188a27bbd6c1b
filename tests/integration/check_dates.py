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
exactly, in local time with its real year. In zones whose offset was then
no whole number of quarter hours (historic mean times) both trees must
record the moment in UTC with offset 0.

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


# Dates in zones whose offset then was no whole number of quarter hours,
# from the system's zone database: no ISO 9660 offset (quarter hours) nor
# UDF offset (minutes) names the moment in local time, so both trees record
# it in UTC, offset 0. (zone, name, UTC date, local offset)
IN_UTC = [
    ("Africa/Monrovia", "mon.txt", (1930, 6, 15, 12, 0, 0), "-0:44:30"),
    ("Europe/Amsterdam", "ams.txt", (1930, 1, 15, 12, 0, 0), "+0:19:32"),
    ("Asia/Kathmandu", "ktm.txt", (1906, 6, 15, 12, 0, 0), "+5:41:16"),
]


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


def check_in_utc(pycdlib, vizburn, outdir, fails):
    for tz, name, fields, offset in IN_UTC:
        if not os.path.exists(os.path.join("/usr/share/zoneinfo", tz)):
            fails.append("%s: not in the zone database (tzdata)" % tz)
            continue
        tree = os.path.join(outdir, "utc-" + name)
        os.makedirs(tree, exist_ok=True)
        path = os.path.join(tree, name)
        with open(path, "wb") as f:
            f.write(name.encode())
        mtime = calendar.timegm(fields)
        os.utime(path, ns=(mtime * 10**9, mtime * 10**9))
        image = os.path.join(outdir, "utc.iso")
        run = subprocess.run([vizburn, "write", tree, "--iso", image, "--quiet"],
                             env=dict(os.environ, TZ=tz), capture_output=True, text=True, check=False)
        if run.returncode != 0:
            fails.append("%s: vizburn write exited %d: %s" % (tz, run.returncode, run.stdout + run.stderr))
            continue
        where = "%s (%s) %s" % (tz, offset, name)
        iso = pycdlib.PyCdlib()
        iso.open(image)
        try:
            d = iso.get_record(iso_path="/" + name.upper() + ";1").date
            got = (d.years_since_1900 + 1900, d.month, d.day_of_month, d.hour, d.minute, d.second)
            if got != fields or d.gmtoffset != 0:
                fails.append("%s: ISO %r offset %d, not %r in UTC" % (where, got, d.gmtoffset, fields))
            u = iso.get_record(udf_path="/" + name).mod_time
            got = (u.year, u.month, u.day, u.hour, u.minute, u.second)
            if got != fields or u.timetype != 1 or u.tz != 0:
                fails.append("%s: UDF %r type %d offset %d, not %r in UTC" % (where, got, u.timetype, u.tz, fields))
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
    check_in_utc(pycdlib, vizburn, outdir, fails)
    for f in fails:
        print("FAIL " + f)
    print("check_dates: %s" % ("FAIL" if fails else "PASS"))
    return 1 if fails else 0


if __name__ == "__main__":
    sys.exit(main())
