#!/usr/bin/python3
"""Makes the source trees that the integration tests compose into images.

Usage: make_trees.py OUTDIR [--dvd-sample DIR]

Each tree is a folder OUTDIR/<name>; a tree that already exists is made
again from scratch:
  empty      an empty folder
  sizes      zero-length files and files of 1, 2047, 2048, 2049, 4095, 4096
             and 4097 bytes, an empty subfolder
  clash      names that map to the same level-1 identifier, or hold
             characters level 1 does not allow
  utf8       non-ASCII UTF-8 names, one outside the Basic Multilingual Plane
  longnames  names of 100 characters and of 300 (cut to what the file system
             allows, 255 on most Linux file systems; noted when cut)
  udfclash   names that read alike as UDF text: invalid UTF-8 bytes (all
             U+FFFD) beside a real U+FFFD, and a cut name whose '#' tail is
             another file's real name
  deep       a tree 10 levels deep
  many       1,000 files in 4 folders
  dvd        the DVD-Video sample plus other files
  dvdpad     the same with information files that ask for empty sectors
  big        (only with --only big) a 3 GiB file and a small one
  manydirs   (only with --only manydirs) 65,535 empty folders in the root,
             whose link count 1 + 65,535 passes the 16-bit field
  huge       2,050 sparse files just under 4 GiB each (8.8 TB, more than
             2^32 sectors), which no image can hold
  special    two files beside what is no file of an image: a named pipe, a
             link to /dev/null (a device) and a link to /proc/self (the
             kernel's own file system, whose walk would not end)
"""

import argparse
import os
import shutil
import sys

from check_image import crc_itu as udf_crc  # the CRC of ECMA-167

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_DVD_SAMPLE = os.path.normpath(os.path.join(HERE, "..", "..", "samples", "dvd-video"))


def pattern(size, seed):
    """Bytes that differ from file to file and from sector to sector."""
    block = bytes((seed * 31 + i * 7 + i // 2048) & 0xFF for i in range(min(size, 65536)))
    out = bytearray()
    while len(out) < size:
        out += block
    return bytes(out[:size])


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def make_empty(root):
    os.makedirs(root)


def make_sizes(root):
    # Zero-length files and sizes on either side of one sector.
    write(os.path.join(root, "empty_1.dat"), b"")
    write(os.path.join(root, "empty_2.dat"), b"")
    for seed, size in enumerate((1, 2047, 2048, 2049, 4095, 4096, 4097)):
        write(os.path.join(root, "size_%d.bin" % size), pattern(size, seed))
    write(os.path.join(root, "sub", "empty_3.dat"), b"")
    write(os.path.join(root, "sub", "size_2049.bin"), pattern(2049, 99))
    os.makedirs(os.path.join(root, "empty_dir"))


# Names that collapse onto the same level-1 identifier, or hold characters
# level 1 does not allow.
CLASH_NAMES = (
    "longfilename_1.txt",
    "longfilename_2.txt",
    "longfilename_3.txt",
    "LongFileName_1.TXT.bak",
    "a.b.c",
    "a b.txt",
    "a-b.txt",
    "a#b.txt",
    "a_b.txt",
    "A_B.TXT.OLD",
    "noext",
    "NOEXT.",
    ".hidden",
    "x.verylongextension",
    "x.verylongextension2",
)
CLASH_DIRS = ("long directory name one", "long directory name two", "dir.with.dots")


def make_clash(root):
    for i, name in enumerate(CLASH_NAMES):
        write(os.path.join(root, name), ("%s\n" % name).encode() * (i + 1))
    for i, name in enumerate(CLASH_DIRS):
        write(os.path.join(root, name, "same.txt"), ("inside %s\n" % name).encode())
        write(os.path.join(root, name, "longfilename_1.txt"), pattern(3000 + i, i))


UTF8_NAMES = (
    "caf\u00e9.txt",
    "na\u00efve r\u00e9sum\u00e9.txt",
    "\u00fcber\u00df.txt",
    "\u65e5\u672c\u8a9e.txt",
    "\u0440\u0443\u0441\u0441\u043a\u0438\u0439.txt",
    "\u03b5\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac.txt",
    "emoji\U0001f600.txt",
)


def make_utf8(root):
    for i, name in enumerate(UTF8_NAMES):
        write(os.path.join(root, name), pattern(100 + 700 * i, i))
    write(os.path.join(root, "d\u00e9j\u00e0 vu", "\u00e9t\u00e9.txt"), b"summer\n")


def longest_name_allowed(directory, wanted):
    """The longest name of up to `wanted` characters the file system takes."""
    length = wanted
    while length > 0:
        name = ("n%03d_" % wanted + "x" * wanted)[:length]
        try:
            with open(os.path.join(directory, name), "wb"):
                pass
            os.remove(os.path.join(directory, name))
            return length
        except OSError:
            length -= 1
    return 0


def make_long_names(root):
    os.makedirs(root)
    notes = []
    for wanted in (100, 300):
        length = longest_name_allowed(root, wanted)
        if length < wanted:
            notes.append("a %d-character name was asked for; the file system allows %d" % (wanted, length))
        base = ("n%03d_" % wanted + "x" * wanted)[:length]
        write(os.path.join(root, base), pattern(5000 + wanted, wanted))
        # A second name equal to the first but for its last character.
        write(os.path.join(root, base[:-1] + "y"), pattern(7000 + wanted, wanted + 1))
    dirname = ("d100_" + "d" * 100)[:100]
    write(os.path.join(root, dirname, "inner.txt"), b"inside a directory with a 100-character name\n")
    return notes




def make_udf_clash(root):
    os.makedirs(root)
    broot = os.fsencode(root)
    long_name = b"L" * 254 + b"a"
    names = [
        b"x\xff",
        b"x\xfe",
        "x\ufffd".encode(),
        b"r\xff.txt",
        b"r\xfe.txt",
        "r\ufffd~1.txt".encode(),
        long_name,
        b"L" * 249 + b"#%04X" % udf_crc(long_name),
    ]
    for i, name in enumerate(names):
        with open(os.path.join(broot, name), "wb") as f:
            f.write(pattern(1000 + 300 * i, 200 + i))


def make_deep(root):
    path = root
    for level in range(1, 11):
        path = os.path.join(path, "level%02d" % level)
        write(os.path.join(path, "file%02d.txt" % level), ("depth %d\n" % level).encode() * level)


def make_many(root):
    # About 1,000 files in a few directories; sizes vary so the files differ.
    for d in range(4):
        for i in range(250):
            size = (i * 37 + d * 11) % 5000
            write(os.path.join(root, "dir%d" % d, "file%04d.dat" % i), pattern(size, d * 1000 + i))


def make_dvd(root, sample):
    if not os.path.isdir(os.path.join(sample, "VIDEO_TS")):
        raise RuntimeError("no DVD-Video sample at %s (run samples/make-dvd-sample.sh)" % sample)
    shutil.copytree(os.path.join(sample, "VIDEO_TS"), os.path.join(root, "VIDEO_TS"))
    # Other files after the DVD-Video ones, as on a real disc.
    write(os.path.join(root, "README.TXT"), b"A DVD-Video sample with extra files.\n")
    write(os.path.join(root, "extras", "notes.txt"), pattern(3000, 5))


def add_be32(data, offset, delta):
    value = int.from_bytes(data[offset : offset + 4], "big") + delta
    data[offset : offset + 4] = value.to_bytes(4, "big")


def make_dvd_padded(root, sample):
    """The DVD-Video sample with its information files moved apart: the
    manager leaves 2 empty sectors after VIDEO_TS.IFO and 5 after
    VIDEO_TS.BUP, title set 1 leaves 3 after its menu. The fields changed are
    the ones that place the files (sector fields of the manager and title set
    headers and the title search table); backups are changed like their
    information files."""
    make_dvd(root, sample)
    video_ts = os.path.join(root, "VIDEO_TS")

    def patch(names, change):
        for name in names:
            path = os.path.join(video_ts, name)
            with open(path, "rb") as f:
                data = bytearray(f.read())
            change(data)
            with open(path, "wb") as f:
                f.write(data)

    def manager(data):
        add_be32(data, 12, 2)  # last sector of the manager
        add_be32(data, 192, 2)  # first sector of the menu
        srpt = int.from_bytes(data[196:200], "big") * 2048
        for i in range(int.from_bytes(data[srpt : srpt + 2], "big")):
            entry = srpt + 8 + 12 * i
            add_be32(data, entry + 8, 7 if data[entry + 6] == 1 else 10)

    def title_set_1(data):
        add_be32(data, 12, 3)  # last sector of the title set
        add_be32(data, 196, 3)  # first sector of the title files

    patch(("VIDEO_TS.IFO", "VIDEO_TS.BUP"), manager)
    patch(("VTS_01_0.IFO", "VTS_01_0.BUP"), title_set_1)


def make_big(root):
    # A 3 GiB file needs several UDF allocation descriptors (each at most
    # 1 GiB less one sector); every MiB carries its own number, so a misplaced
    # extent shows.
    os.makedirs(root)
    chunk = bytearray(pattern(1 << 20, 77))
    with open(os.path.join(root, "big.bin"), "wb") as f:
        for i in range(3 * 1024):
            chunk[0:8] = i.to_bytes(8, "little")
            f.write(chunk)
    write(os.path.join(root, "after.txt"), pattern(5000, 78))


def make_many_dirs(root):
    os.makedirs(root)
    for i in range(65535):
        os.mkdir(os.path.join(root, "d%05d" % i))
    write(os.path.join(root, "d00000", "inside.txt"), b"one file, so that every reader has data\n")


def make_huge(root):
    # Sparse: no data blocks, the sizes alone pass the 32-bit sector counter.
    os.makedirs(root)
    for i in range(2050):
        with open(os.path.join(root, "part%04d.bin" % i), "wb") as f:
            f.truncate(0xFFFFFFFF)


def make_special(root):
    write(os.path.join(root, "a.txt"), pattern(3000, 1))
    write(os.path.join(root, "sub", "b.bin"), pattern(5000, 2))
    os.mkfifo(os.path.join(root, "sub", "fifo"))
    os.symlink("/dev/null", os.path.join(root, "sub", "null"))
    os.symlink("/proc/self", os.path.join(root, "self"))


TREES = {
    "empty": make_empty,
    "sizes": make_sizes,
    "clash": make_clash,
    "utf8": make_utf8,
    "longnames": make_long_names,
    "udfclash": make_udf_clash,
    "huge": make_huge,
    "deep": make_deep,
    "many": make_many,
    "special": make_special,
    "dvd": None,  # made by make_dvd, which needs the sample path
    "dvdpad": None,  # made by make_dvd_padded, the same
}
# Made only when asked for by name (--only big): 3 GiB; 65,535 folders.
EXTRA_TREES = {"big": make_big, "manydirs": make_many_dirs}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("outdir")
    parser.add_argument("--dvd-sample", default=DEFAULT_DVD_SAMPLE, help="folder that holds VIDEO_TS")
    parser.add_argument("--only", action="append", choices=sorted(TREES) + sorted(EXTRA_TREES),
                        help="make only these trees")
    args = parser.parse_args()

    os.makedirs(args.outdir, exist_ok=True)
    for name in args.only or TREES:
        root = os.path.join(args.outdir, name)
        shutil.rmtree(root, ignore_errors=True)
        if name in ("dvd", "dvdpad"):
            (make_dvd if name == "dvd" else make_dvd_padded)(root, args.dvd_sample)
            continue
        notes = {**TREES, **EXTRA_TREES}[name](root)
        for note in notes or ():
            print("make_trees: %s: %s" % (name, note))
    return 0


if __name__ == "__main__":
    sys.exit(main())
