#!/usr/bin/python3
"""A file of 4.5 GiB composed by vizburn, judged whole through both trees.

  check_large.py compose VIZBURN OUTDIR   makes the folder, composes OUTDIR/large.iso
  check_large.py readers OUTDIR           isoinfo, xorriso, 7z, pycdlib, udfinfo and
                                          the image's own records see all of the file
  check_large.py mount OUTDIR             the kernel's iso9660 and udf drivers too
                                          (77, skipped, where nothing can be mounted)
  check_large.py cleanup OUTDIR           removes the folder and the image

The file is sparse, with marks where a reader that stops short or puts a
piece in the wrong place would read zeros: its start, the end of the first
UDF extent, the end of the first ISO 9660 section, 4 GiB - 1 and its very end.
Readers are asked for sizes and for the marks at their offsets, never for
4.5 GiB of zeros on disk.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

SIZE = 4608 * 1024 * 1024  # 4.5 GiB
UDF_EXTENT = 2**30 - 2048  # OSTA UDF 1.02 2.3.10: the longest extent, whole blocks
ISO_SECTION = 2**32 - 2048  # ECMA-119 6.5.1: the longest section but the last
SECTOR = 2048
MARKS = {
    0: b"HEAD",
    UDF_EXTENT - 2: b"UDF1",
    ISO_SECTION - 2: b"SEC1",
    2**32 - 1: b"MID!",
    SIZE - 4: b"TAIL",
}
SMALL = b"a small file after the large one\n"
BIG_ISO, SMALL_ISO = "A_BIG.BIN;1", "Z_SMALL.TXT;1"
BIG, SMALL_NAME = "a_big.bin", "z_small.txt"


class Fails:
    def __init__(self):
        self.items = []

    def check(self, ok, what):
        if not ok:
            self.items.append(what)
        return ok


def run(args):
    proc = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")


def paths(outdir):
    return os.path.join(outdir, "large"), os.path.join(outdir, "large.iso")


def compose(vizburn, outdir):
    tree, image = paths(outdir)
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    with open(os.path.join(tree, BIG), "wb") as f:
        f.truncate(SIZE)
        for at, mark in MARKS.items():
            f.seek(at)
            f.write(mark)
    with open(os.path.join(tree, SMALL_NAME), "wb") as f:
        f.write(SMALL)
    if os.path.exists(image):
        os.remove(image)
    code, out, err = run([vizburn, "write", tree, "--iso", image, "--volume", "LARGE", "--quiet"])
    sys.stdout.write(out + err)
    if code != 0:
        print("check_large: vizburn write exited %d" % code)
        return 1
    return 0


def read_at(image, offset, n):
    with open(image, "rb") as f:
        f.seek(offset)
        return f.read(n)


def marks_from(read, what, fails):
    """read(offset, n) over the file's bytes as some reader places them."""
    for at, mark in sorted(MARKS.items()):
        got = read(at, len(mark))
        fails.check(got == mark, "%s: %r at %d, expected %r" % (what, got, at, mark))


def marks_in_pieces(image, pieces, what, fails):
    """pieces: (first sector, bytes) in file order, as a reader reports them."""

    def read(at, n):
        out = b""
        start = 0
        for sector, length in pieces:
            while n > 0 and start <= at < start + length:
                take = min(n, start + length - at)
                out += read_at(image, sector * SECTOR + at - start, take)
                at += take
                n -= take
            start += length
        return out

    fails.check(sum(length for _, length in pieces) == SIZE,
                "%s: pieces of %d bytes, the file has %d" % (what, sum(l for _, l in pieces), SIZE))
    marks_from(read, what, fails)


def own_records(image, fails):
    """The root directory's records, read as ECMA-119 9.1 lays them out."""
    pvd = read_at(image, 16 * SECTOR, SECTOR)
    root = pvd[156:190]
    extent, length = struct.unpack_from("<I", root, 2)[0], struct.unpack_from("<I", root, 10)[0]
    data = read_at(image, extent * SECTOR, length)
    records = []
    at = 0
    while at < len(data):
        n = data[at]
        if n == 0:
            at = (at // SECTOR + 1) * SECTOR
            continue
        r = data[at:at + n]
        fails.check(r[2:6] == r[6:10][::-1] and r[10:14] == r[14:18][::-1],
                    "a record's both-endian fields differ")
        records.append({
            "location": struct.unpack_from("<I", r, 2)[0],
            "length": struct.unpack_from("<I", r, 10)[0],
            "flags": r[25],
            "name": r[33:33 + r[32]].decode("latin-1"),
        })
        at += n
    return records


def check_own_records(image, fails):
    records = [r for r in own_records(image, fails) if r["name"] not in ("\0", "\1")]
    big = [r for r in records if r["name"] == BIG_ISO]
    ok = fails.check([r["name"] for r in records] == [BIG_ISO, BIG_ISO, SMALL_ISO],
                     "records: %r" % [r["name"] for r in records])
    if not ok:
        return
    fails.check([r["flags"] for r in big] == [0x80, 0], "section flags %r" % [r["flags"] for r in big])
    fails.check([r["length"] for r in big] == [ISO_SECTION, SIZE - ISO_SECTION],
                "section lengths %r" % [r["length"] for r in big])
    fails.check(big[1]["location"] == big[0]["location"] + ISO_SECTION // SECTOR,
                "the second section does not follow the first")
    marks_in_pieces(image, [(r["location"], r["length"]) for r in big], "the records", fails)
    small = records[2]
    fails.check(read_at(image, small["location"] * SECTOR, len(SMALL)) == SMALL,
                "the small file's bytes")


def check_isoinfo(image, fails):
    code, out, err = run(["isoinfo", "-l", "-i", image])
    if not fails.check(code == 0, "isoinfo -l exited %d: %s" % (code, err)):
        return
    # "SIZE Mon DD YYYY [EXTENT FLAGS] NAME"; the flags as isoinfo shows them.
    found = re.findall(r"\s(\d+) \w{3} [ \d]\d \d{4} \[\s*(\d+) [0-9A-F]+\]?\s+A_BIG\.BIN;1", out)
    sections = [(int(size), int(extent)) for size, extent in found]
    fails.check([n for n, _ in sections] == [ISO_SECTION, SIZE - ISO_SECTION],
                "isoinfo -l sections %r" % sections)
    if len(sections) == 2:
        marks_in_pieces(image, [(extent, n) for n, extent in sections], "isoinfo", fails)
    fails.check("Z_SMALL.TXT;1" in out, "isoinfo -l does not list the small file")


def check_xorriso(image, fails):
    code, out, err = run(["xorriso", "-indev", image, "-find", "/", "-type", "f",
                          "-exec", "report_lba", "--"])
    if not fails.check(code == 0, "xorriso -find exited %d: %s" % (code, err)):
        return
    pieces, sizes = {}, {}
    for m in re.finditer(r"File data lba:\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*'([^']*)'", out):
        xt, lba, blocks, filesize, path = int(m.group(1)), int(m.group(2)), int(m.group(3)), int(m.group(4)), m.group(5)
        pieces.setdefault(path, []).append((xt, lba, blocks))
        sizes[path] = filesize
    fails.check(sizes.get("/A_BIG.BIN") == SIZE, "xorriso: the large file's size %r" % sizes.get("/A_BIG.BIN"))
    fails.check(sizes.get("/Z_SMALL.TXT") == len(SMALL), "xorriso: the small file's size")
    big = sorted(pieces.get("/A_BIG.BIN", []))
    lengths = [blocks * SECTOR for _, _, blocks in big]
    if lengths:
        lengths[-1] -= sum(lengths) - SIZE  # the last piece's padding
    marks_in_pieces(image, [(lba, n) for (_, lba, _), n in zip(big, lengths)], "xorriso", fails)


def check_7z(image, fails):
    for tree, big, small, handler in (("UDF", BIG, SMALL_NAME, []), ("ISO 9660", "A_BIG.BIN", "Z_SMALL.TXT", ["-tiso"])):
        code, out, err = run(["7z", "l", "-slt"] + handler + [image])
        if not fails.check(code == 0, "7z l (%s) exited %d: %s" % (tree, code, err)):
            continue
        sizes = {}
        for block in out.split("\n\n"):
            fields = dict(line.split(" = ", 1) for line in block.splitlines() if " = " in line)
            if "Path" in fields and "Size" in fields:
                sizes[fields["Path"]] = fields["Size"]
        fails.check(sizes.get(big) == str(SIZE), "7z (%s): the large file's size %r" % (tree, sizes.get(big)))
        fails.check(sizes.get(small) == str(len(SMALL)), "7z (%s): the small file's size" % tree)


def udf_partition_start(image, fails):
    code, out, err = run(["udfinfo", image])
    if not fails.check(code == 0, "udfinfo exited %d: %s" % (code, err)):
        return None
    fails.check(re.search(r"^numfiles=2$", out, re.M) is not None, "udfinfo: numfiles is not 2")
    m = re.search(r"^start=(\d+), blocks=\d+, type=PSPACE$", out, re.M)
    fails.check(m is not None, "udfinfo: no partition space")
    return int(m.group(1)) if m else None


def check_pycdlib(image, fails):
    import pycdlib

    class Sink:
        """Counts what is written and keeps the bytes at the marks."""

        def __init__(self):
            self.n = 0
            self.seen = {}

        def write(self, b):
            for at, mark in MARKS.items():
                lo, hi = max(at, self.n), min(at + len(mark), self.n + len(b))
                if lo < hi:
                    self.seen[at] = self.seen.get(at, b"") + bytes(b[lo - self.n:hi - self.n])
            self.n += len(b)
            return len(b)

    iso = pycdlib.PyCdlib()
    iso.open(image)
    try:
        sink = Sink()
        iso.get_file_from_iso_fp(sink, iso_path="/" + BIG_ISO, blocksize=8 * 1024 * 1024)
        fails.check(sink.n == SIZE, "pycdlib (ISO 9660): %d bytes of the file, expected %d" % (sink.n, SIZE))
        marks_from(lambda at, n: sink.seen.get(at, b""), "pycdlib (ISO 9660)", fails)

        record = iso.get_record(udf_path="/" + BIG)
        fails.check(record.get_data_length() == SIZE,
                    "pycdlib (UDF): the file entry's length %d" % record.get_data_length())
        ads = [(ad.extent_length, ad.log_block_num, ad.extent_type) for ad in record.alloc_descs]
        fails.check([a[0] for a in ads] == [UDF_EXTENT] * 4 + [SIZE - 4 * UDF_EXTENT],
                    "pycdlib (UDF): extents %r" % [a[0] for a in ads])
        fails.check(all(a[2] == 0 for a in ads), "pycdlib (UDF): an extent not recorded and allocated")
        start = udf_partition_start(image, fails)
        if start is not None and ads:
            marks_in_pieces(image, [(start + block, length) for length, block, _ in ads], "pycdlib (UDF)", fails)
        for kw in ({"iso_path": "/" + SMALL_ISO}, {"udf_path": "/" + SMALL_NAME}):
            with iso.open_file_from_iso(**kw) as f:
                fails.check(f.read() == SMALL, "pycdlib: the small file's bytes by %r" % kw)
    finally:
        iso.close()


def readers(outdir):
    _, image = paths(outdir)
    fails = Fails()
    for check in (check_own_records, check_isoinfo, check_xorriso, check_7z, check_pycdlib):
        check(image, fails)
    for f in fails.items:
        print("check_large: " + f)
    return 1 if fails.items else 0


def mount(outdir):
    _, image = paths(outdir)
    if os.geteuid() != 0:
        print("check_large: mounting needs root: skipped")
        return 77
    fails = Fails()
    mounted_any = False
    for fstype, big, small in (("iso9660", BIG.lower(), SMALL_NAME.lower()), ("udf", BIG, SMALL_NAME)):
        where = tempfile.mkdtemp(prefix="vizburn-large-")
        try:
            code, _, err = run(["mount", "-o", "loop,ro", "-t", fstype, image, where])
            if code != 0:
                print("check_large: the kernel's %s cannot be mounted here: %s" % (fstype, err.strip()))
                continue
            mounted_any = True
            try:
                names = {n.lower(): n for n in os.listdir(where)}
                path = os.path.join(where, names.get(big.lower(), big))
                fails.check(os.path.getsize(path) == SIZE,
                            "kernel %s: size %d" % (fstype, os.path.getsize(path)))
                with open(path, "rb") as f:
                    def read(at, n):
                        f.seek(at)
                        return f.read(n)
                    marks_from(read, "kernel " + fstype, fails)
                with open(os.path.join(where, names.get(small.lower(), small)), "rb") as f:
                    fails.check(f.read() == SMALL, "kernel %s: the small file's bytes" % fstype)
            finally:
                run(["umount", where])
        finally:
            os.rmdir(where)
    for f in fails.items:
        print("check_large: " + f)
    if fails.items:
        return 1
    return 0 if mounted_any else 77


def cleanup(outdir):
    tree, image = paths(outdir)
    shutil.rmtree(tree, ignore_errors=True)
    if os.path.exists(image):
        os.remove(image)
    return 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "compose":
        return compose(sys.argv[2], sys.argv[3])
    actions = {"readers": readers, "mount": mount, "cleanup": cleanup}
    if len(sys.argv) == 3 and sys.argv[1] in actions:
        return actions[sys.argv[1]](sys.argv[2])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
