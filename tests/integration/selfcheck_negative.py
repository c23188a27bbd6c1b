#!/usr/bin/python3
"""Proves that check_image.py rejects faulty images and accepts sound ones.

Usage: selfcheck_negative.py CASE TREES_DIR OUTDIR

Each case starts from an image that genisoimage makes from one of the trees,
changes it (or the source it is compared with) in one known way, and expects
check_image.py to fail with a given message, or to pass. Exit 0 when the
checker behaves as expected.
"""

import os
import re
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, "check_image.py")
SECTOR = 2048
sys.path.insert(0, HERE)
from check_image import crc_itu  # noqa: E402


def make_reference(tree, image, dvd=False):
    args = ["genisoimage", "-quiet", "-input-charset", "utf-8", "-udf", "-iso-level", "1", "-D"]
    if dvd:
        args.append("-dvd-video")
    subprocess.run(args + ["-o", image, tree], check=True)


def run_checker(image, tree, *options):
    proc = subprocess.run(
        ["/usr/bin/python3", CHECKER, image, tree] + list(options), stdout=subprocess.PIPE, stderr=subprocess.STDOUT
    )
    out = proc.stdout.decode("utf-8", "replace")
    print(out, end="")
    return proc.returncode, out


def file_extent(image, iso_path):
    import pycdlib

    iso = pycdlib.PyCdlib()
    iso.open(image)
    try:
        return iso.get_record(iso_path=iso_path).extent_location()
    finally:
        iso.close()


def flip_byte(image, offset):
    with open(image, "r+b") as f:
        f.seek(offset)
        value = f.read(1)[0]
        f.seek(offset)
        f.write(bytes([value ^ 0xFF]))


def anchor_sector(template, location):
    """An anchor volume descriptor pointer like the template, moved to location."""
    body = template[16:512]
    head = bytearray(template[0:16])
    struct.pack_into("<HHI", head, 8, crc_itu(body), len(body), location)
    head[4] = 0
    head[4] = sum(head[0:4] + head[5:16]) & 0xFF
    return bytes(head) + body + bytes(SECTOR - 512)


def add_end_anchors(image):
    """Gives an image the end layout vizburn writes: zero sectors up to a
    multiple of 16 that becomes the ISO 9660 volume end, then 256 anchors."""
    with open(image, "r+b") as f:
        f.seek(256 * SECTOR)
        template = f.read(SECTOR)
        f.seek(0, os.SEEK_END)
        sectors = f.tell() // SECTOR
        end = (sectors + 15) // 16 * 16
        f.write(bytes((end - sectors) * SECTOR))
        for number in range(end, end + 256):
            f.write(anchor_sector(template, number))
        f.seek(16 * SECTOR + 80)
        f.write(struct.pack("<I", end) + struct.pack(">I", end))
    return end + 256


def expect(status, out, passes, pattern=None):
    if passes and status != 0:
        print("selfcheck: expected the checker to pass")
        return 1
    if not passes and status == 0:
        print("selfcheck: expected the checker to fail")
        return 1
    if pattern and not re.search(pattern, out, re.M):
        print("selfcheck: expected a failure matching %r" % pattern)
        return 1
    print("selfcheck: the checker behaved as expected")
    return 0


def case_tampered_data(trees, out):
    tree = os.path.join(trees, "sizes")
    image = os.path.join(out, "tampered.iso")
    make_reference(tree, image)
    flip_byte(image, file_extent(image, "/SUB/SIZE_204.BIN;1") * SECTOR + 2048)
    status, text = run_checker(image, tree, "--reference")
    return expect(status, text, False, r"FAIL \[7z\] .*size_2049.bin.* differs") or expect(
        status, text, False, r"FAIL \[pycdlib\] pycdlib UDF: /sub/size_2049.bin differs"
    )


def case_wrong_source(trees, out):
    image = os.path.join(out, "sizes.iso")
    make_reference(os.path.join(trees, "sizes"), image)
    status, text = run_checker(image, os.path.join(trees, "many"), "--reference")
    return expect(status, text, False, r"FAIL \[xorriso\] xorriso reports 11 files; the source has 1000")


def case_no_end_anchors(trees, out):
    tree = os.path.join(trees, "sizes")
    image = os.path.join(out, "plain.iso")
    make_reference(tree, image)
    status, text = run_checker(image, tree)
    return expect(status, text, False, r"FAIL \[layout\] only \d+ anchor sectors at the end")


def case_end_anchors(trees, out):
    tree = os.path.join(trees, "sizes")
    image = os.path.join(out, "anchored.iso")
    make_reference(tree, image)
    sectors = add_end_anchors(image)
    status, text = run_checker(image, tree, "--expect-sectors", str(sectors))
    if expect(status, text, True):
        return 1
    # One end anchor with a broken descriptor CRC.
    flip_byte(image, (sectors - 100) * SECTOR + 40)
    status, text = run_checker(image, tree)
    return expect(status, text, False, r"only 99 anchor sectors at the end .*descriptor CRC wrong")


def retag(sector_bytes):
    """Recomputes a descriptor tag's CRC and checksum after a change."""
    data = bytearray(sector_bytes)
    crc_len = struct.unpack_from("<H", data, 10)[0]
    struct.pack_into("<H", data, 8, crc_itu(data[16 : 16 + crc_len]))
    data[4] = 0
    data[4] = sum(data[0:4] + data[5:16]) & 0xFF
    return bytes(data)


def case_udf_moved(trees, out):
    """One UDF file entry points one sector past the data the ISO 9660 record
    names: both trees still read, but they no longer share the data."""
    tree = os.path.join(trees, "sizes")
    image = os.path.join(out, "udf-moved.iso")
    make_reference(tree, image)
    with open(image, "r+b") as f:
        number = 257
        while True:
            f.seek(number * SECTOR)
            sector = f.read(SECTOR)
            if len(sector) < SECTOR:
                print("selfcheck: no file entry of 2049 bytes found")
                return 1
            ident = struct.unpack_from("<H", sector, 0)[0]
            if ident == 261 and struct.unpack_from("<Q", sector, 56)[0] == 2049:
                break
            number += 1
        ea_len = struct.unpack_from("<I", sector, 168)[0]
        data = bytearray(sector)
        ad = 176 + ea_len
        struct.pack_into("<I", data, ad + 4, struct.unpack_from("<I", data, ad + 4)[0] + 1)
        f.seek(number * SECTOR)
        f.write(retag(data))
    status, text = run_checker(image, tree, "--reference")
    return expect(status, text, False, r"FAIL \[bridge\] bridge: at sector \d+ the ISO 9660 tree has files of \[2049\] bytes, the UDF tree \[\]")


def case_dvd_unplaced(trees, out):
    tree = os.path.join(trees, "dvd")
    image = os.path.join(out, "dvd-unplaced.iso")
    make_reference(tree, image, dvd=False)
    status, text = run_checker(image, tree, "--reference", "--dvd-video")
    return expect(status, text, False, r"FAIL \[dvd-video\] .* relative to VIDEO_TS.IFO; the information files name")


CASES = {
    "tampered-data": case_tampered_data,
    "wrong-source": case_wrong_source,
    "no-end-anchors": case_no_end_anchors,
    "end-anchors": case_end_anchors,
    "dvd-unplaced": case_dvd_unplaced,
    "udf-moved": case_udf_moved,
}


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in CASES:
        print("usage: selfcheck_negative.py {%s} TREES_DIR OUTDIR" % ",".join(CASES))
        return 2
    if shutil.which("genisoimage") is None:
        print("selfcheck: genisoimage not found: install the genisoimage package")
        return 1
    out = os.path.join(sys.argv[3], sys.argv[1])
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    return CASES[sys.argv[1]](sys.argv[2], out)


if __name__ == "__main__":
    sys.exit(main())
