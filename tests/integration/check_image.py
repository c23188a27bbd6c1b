#!/usr/bin/python3
"""Judges an ISO 9660 + UDF bridge image by readers we did not write.

Usage: check_image.py IMAGE SOURCE_DIR [--dvd-video [--dvd-moved NAME=SECTORS]] [--reference]
                      [--expect-sectors N] [--volume NAME] [--strict-level1]

Every reader is a separate check, so a missing tool shows up as that check's
failure and the others still run:
  layout    image size a multiple of 16 sectors (and N sectors with
            --expect-sectors), an anchor volume descriptor pointer at sector
            256 and at least 256 at the end, the ISO 9660 volume ending 256
            sectors before the image
  isoinfo   isoinfo -d and -l accept the image; counts agree with the source
  xorriso   file sizes and LBAs: no overlaps, nothing past the volume end
  udfinfo   udfinfo accepts the UDF volume; revision 1.02, counts agree
  7z        the UDF view extracted by 7z equals the source byte for byte
  pycdlib   both the ISO 9660 and the UDF trees walked, every file read
            through both and compared with the source; level-1 identifiers;
            UDF names exact, none twice in a folder; directory link counts
  bridge    both trees place every file's data at the same sectors
  dvd-video (with --dvd-video) every VIDEO_TS file starts at the sector,
            relative to VIDEO_TS.IFO, that the information files name, and
            the DVD-Video files come before all others
--reference skips the layout check, for images made by other programs whose
end layout differs (the self-check of this script).
Two things are noted, not failed: a directory identifier of 8.3 form (beyond
level 1, read by every reader; --strict-level1 fails it), and a source name
too long for a UDF file identifier (255 bytes of CS0) recorded cut short.
Exit 0 when all checks pass, 1 otherwise, with one line per failure.
"""

import argparse
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

SECTOR = 2048
MAX_LISTED = 15  # failures listed per check before the rest are counted

TOOL_PACKAGES = {
    "isoinfo": "genisoimage",
    "xorriso": "xorriso",
    "udfinfo": "udftools",
    "7z": "p7zip-full",
}


class CheckFailed(Exception):
    pass


class Failures:
    """Collects a check's failures; only the first few are spelled out."""

    def __init__(self):
        self.items = []
        self.notes = []

    def add(self, message):
        self.items.append(message)

    def note(self, message):
        """Worth knowing, not a failure."""
        self.notes.append(message)

    def __bool__(self):
        return bool(self.items)

    def lines(self):
        shown = self.items[:MAX_LISTED]
        if len(self.items) > MAX_LISTED:
            shown.append("... and %d more" % (len(self.items) - MAX_LISTED))
        return shown


def sectors_of(size):
    return (size + SECTOR - 1) // SECTOR


def run_tool(args, check_name):
    tool = args[0]
    if shutil.which(tool) is None:
        raise CheckFailed(
            "%s not found: install the %s package" % (tool, TOOL_PACKAGES.get(tool, tool))
        )
    proc = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = proc.stdout.decode("utf-8", "replace")
    err = proc.stderr.decode("utf-8", "replace")
    if proc.returncode != 0:
        tail = (err.strip() or out.strip()).splitlines()[-5:]
        raise CheckFailed("%s exited with %d: %s" % (" ".join(args[:3]), proc.returncode, " | ".join(tail)))
    return out, err


def file_digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            chunk = f.read(1 << 20)
            if not chunk:
                break
            h.update(chunk)
    return h.hexdigest()


class HashWriter:
    """A write-only file object that keeps only a digest and a length."""

    def __init__(self):
        self.h = hashlib.sha256()
        self.length = 0

    def write(self, data):
        self.h.update(data)
        self.length += len(data)
        return len(data)

    def hexdigest(self):
        return self.h.hexdigest()


# Where a link leads into the kernel's own file systems, which vizburn does
# not enter.
KERNEL_FILE_SYSTEMS = ("/proc", "/sys", "/dev/pts")


def made_up_by_kernel(path):
    real = os.path.realpath(path)
    return any(real == top or real.startswith(top + "/") for top in KERNEL_FILE_SYSTEMS)


class SourceTree:
    """The source folder: directories by relative path, file sizes, digests.
    What is no file of an image (a pipe, a socket, a device) and what lies on
    the kernel's file systems are not expected in it."""

    def __init__(self, root):
        self.root = root
        self.dirs = {}  # "" or "a/b" -> (set of subdirectory names, {file name: size})
        for top, dirnames, filenames in os.walk(root):
            rel = os.path.relpath(top, root)
            rel = "" if rel == "." else rel.replace(os.sep, "/")
            dirnames[:] = [d for d in dirnames if not made_up_by_kernel(os.path.join(top, d))]
            files = {}
            for name in filenames:
                path = os.path.join(top, name)
                if not os.path.isfile(path) or made_up_by_kernel(path):
                    continue
                files[name] = os.path.getsize(path)
            self.dirs[rel] = (set(dirnames), files)
        self._digests = {}

    def path(self, rel):
        return os.path.join(self.root, *rel.split("/")) if rel else self.root

    def digest(self, rel):
        if rel not in self._digests:
            self._digests[rel] = file_digest(self.path(rel))
        return self._digests[rel]

    def file_count(self):
        return sum(len(files) for _, files in self.dirs.values())

    def dir_count(self):
        return len(self.dirs)  # the root included

    def sizes(self):
        return sorted(size for _, files in self.dirs.values() for size in files.values())

    def signature(self, rel=""):
        """A digest of the subtree's shape and contents, blind to names."""
        subdirs, files = self.dirs[rel]
        parts = ["F" + self.digest(join(rel, name)) for name in files]
        parts += ["D" + self.signature(join(rel, name)) for name in subdirs]
        return hashlib.sha256("\n".join(sorted(parts)).encode()).hexdigest()


def join(rel, name):
    return name if not rel else rel + "/" + name


def read_sector(image, number, count=1):
    with open(image, "rb") as f:
        f.seek(number * SECTOR)
        return f.read(count * SECTOR)


def iso_volume_sectors(image):
    pvd = read_sector(image, 16)
    if len(pvd) < SECTOR or pvd[0] != 1 or pvd[1:6] != b"CD001":
        raise CheckFailed("sector 16 holds no ISO 9660 primary volume descriptor")
    return struct.unpack_from("<I", pvd, 80)[0]


# --- UDF descriptor tag (ECMA-167 3/7.2) ---------------------------------

def crc_itu(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else (crc << 1)
            crc &= 0xFFFF
    return crc


def tag_problem(sector_bytes, sector_number, tag_id):
    """None when the sector starts with a valid tag of tag_id, else why not."""
    if len(sector_bytes) < 16:
        return "short sector"
    ident, _version, checksum, _res, _serial, crc, crc_len, location = struct.unpack_from(
        "<HHBBHHHI", sector_bytes, 0
    )
    if ident != tag_id:
        return "tag identifier %d, not %d" % (ident, tag_id)
    if sum(sector_bytes[0:4] + sector_bytes[5:16]) & 0xFF != checksum:
        return "tag checksum wrong"
    if 16 + crc_len > len(sector_bytes):
        return "descriptor CRC length %d too long" % crc_len
    if crc_itu(sector_bytes[16 : 16 + crc_len]) != crc:
        return "descriptor CRC wrong"
    if location != sector_number:
        return "tag location %d" % location
    return None


# --- the checks ----------------------------------------------------------

def check_layout(ctx, fails):
    size = os.path.getsize(ctx.image)
    if size % SECTOR:
        fails.add("image size %d is not a whole number of sectors" % size)
        return
    sectors = size // SECTOR
    if sectors % 16:
        fails.add("image has %d sectors, not a multiple of 16" % sectors)
    if ctx.expect_sectors is not None and sectors != ctx.expect_sectors:
        fails.add("image has %d sectors; the size query said %d" % (sectors, ctx.expect_sectors))
    if sectors <= 257:
        fails.add("image has %d sectors, too few for an anchor at 256 and any after it" % sectors)
        return
    problem = tag_problem(read_sector(ctx.image, 256), 256, 2)
    if problem:
        fails.add("sector 256: no anchor volume descriptor pointer (%s)" % problem)
    # Count the anchors backwards from the end.
    with open(ctx.image, "rb") as f:
        anchors = 0
        for number in range(sectors - 1, 256, -1):
            f.seek(number * SECTOR)
            problem = tag_problem(f.read(SECTOR), number, 2)
            if problem:
                break
            anchors += 1
    if anchors < 256:
        fails.add(
            "only %d anchor sectors at the end (need 256); sector %d: %s"
            % (anchors, sectors - 1 - anchors, problem)
        )
    volume = iso_volume_sectors(ctx.image)
    if volume + 256 != sectors:
        fails.add("ISO 9660 volume of %d sectors; expected the image's %d less 256" % (volume, sectors))


def check_isoinfo(ctx, fails):
    out, _ = run_tool(["isoinfo", "-d", "-i", ctx.image], "isoinfo")
    if "CD-ROM is in ISO 9660 format" not in out:
        fails.add("isoinfo -d does not see an ISO 9660 volume")
    fields = dict(re.findall(r"^([A-Za-z ]+?) ?(?:is|id):? *(.*)$", out, re.M))
    if fields.get("Logical block size", "").strip() != "2048":
        fails.add("isoinfo: logical block size %r" % fields.get("Logical block size"))
    volume = int(fields.get("Volume size", "0") or 0)
    sectors = os.path.getsize(ctx.image) // SECTOR
    if not 0 < volume <= sectors:
        fails.add("isoinfo: volume size %d, image %d sectors" % (volume, sectors))
    if ctx.volume is not None and fields.get("Volume", "").strip() != ctx.volume:
        fails.add("isoinfo: volume id %r, expected %r" % (fields.get("Volume"), ctx.volume))
    for marker in ("Joliet", "Rock Ridge"):
        if ("NO %s present" % marker) not in out and not ctx.reference:
            fails.add("isoinfo: %s extensions present" % marker)

    out, _ = run_tool(["isoinfo", "-l", "-i", ctx.image], "isoinfo")
    listings = 0
    files = 0
    entry = re.compile(r"^([d-])\S+\s+\d+\s+\d+\s+\d+\s+(\d+)\s+.*\[\s*(\d+)\s+\d+\]\s+(.*?)\s*$")
    for line in out.splitlines():
        if line.startswith("Directory listing of "):
            listings += 1
            continue
        m = entry.match(line)
        if not m:
            continue
        kind, length, extent, name = m.group(1), int(m.group(2)), int(m.group(3)), m.group(4)
        if kind == "d":
            continue
        files += 1
        if length and extent + sectors_of(length) > volume:
            fails.add("isoinfo -l: %s ends at sector %d, past the volume end %d" % (name, extent + sectors_of(length), volume))
    if listings != ctx.source.dir_count():
        fails.add("isoinfo -l lists %d directories; the source has %d" % (listings, ctx.source.dir_count()))
    if files != ctx.source.file_count():
        fails.add("isoinfo -l lists %d files; the source has %d" % (files, ctx.source.file_count()))


def check_xorriso(ctx, fails):
    out, err = run_tool(
        ["xorriso", "-abort_on", "FAILURE", "-return_with", "SORRY", "32", "-indev", ctx.image,
         "-find", "/", "-exec", "report_lba", "--"],
        "xorriso",
    )
    for line in err.splitlines():
        if re.search(r": (SORRY|FAILURE|FATAL|WARNING) :", line):
            fails.add("xorriso: " + line.strip())
    files = {}  # path -> [size, [(lba, blocks), ...]]
    row = re.compile(r"^File data lba:\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*'(.*)'\s*$")
    for line in out.splitlines():
        m = row.match(line)
        if not m:
            continue
        _xt, lba, blocks, size, path = int(m.group(1)), int(m.group(2)), int(m.group(3)), int(m.group(4)), m.group(5)
        record = files.setdefault(path, [0, []])
        record[0] += size
        record[1].append((lba, blocks))
    ctx.iso_lbas = {path: extents[0][0] for path, (_, extents) in files.items()}
    ctx.iso_sizes = {path: size for path, (size, _) in files.items()}

    volume = iso_volume_sectors(ctx.image)
    sectors = os.path.getsize(ctx.image) // SECTOR
    runs = []
    for path, (size, extents) in sorted(files.items()):
        blocks = sum(b for _, b in extents)
        if blocks != sectors_of(size):
            fails.add("xorriso: %s has %d bytes in %d blocks" % (path, size, blocks))
        for lba, count in extents:
            if count == 0:
                continue
            if lba + count > volume or lba + count > sectors:
                fails.add("xorriso: %s runs to sector %d, past the volume end %d" % (path, lba + count, volume))
            if lba <= 17 or lba <= 256 < lba + count:
                fails.add("xorriso: %s at sector %d covers the volume descriptors or the anchor" % (path, lba))
            runs.append((lba, lba + count, path))
    runs.sort()
    for (a_start, a_end, a_path), (b_start, _b_end, b_path) in zip(runs, runs[1:]):
        if b_start < a_end:
            fails.add("xorriso: %s (sectors %d-%d) overlaps %s (from %d)" % (a_path, a_start, a_end - 1, b_path, b_start))
    if len(files) != ctx.source.file_count():
        fails.add("xorriso reports %d files; the source has %d" % (len(files), ctx.source.file_count()))
    elif sorted(size for size, _ in files.values()) != ctx.source.sizes():
        fails.add("xorriso: the file sizes differ from the source's")


def check_udfinfo(ctx, fails):
    out, _ = run_tool(["udfinfo", ctx.image], "udfinfo")
    info = dict(line.split("=", 1) for line in out.splitlines() if "=" in line and not line.startswith("start="))
    if info.get("udfrev") != "1.02":
        fails.add("udfinfo: UDF revision %r, expected 1.02" % info.get("udfrev"))
    if info.get("blocksize") != "2048":
        fails.add("udfinfo: block size %r" % info.get("blocksize"))
    if info.get("integrity") != "closed":
        fails.add("udfinfo: integrity %r, expected closed" % info.get("integrity"))
    if info.get("numfiles") != str(ctx.source.file_count()):
        fails.add("udfinfo: %s files; the source has %d" % (info.get("numfiles"), ctx.source.file_count()))
    if info.get("numdirs") != str(ctx.source.dir_count()):
        fails.add("udfinfo: %s directories; the source has %d" % (info.get("numdirs"), ctx.source.dir_count()))
    if ctx.udf_volume is not None and info.get("lvid") != ctx.udf_volume:
        fails.add("udfinfo: logical volume id %r, expected %r" % (info.get("lvid"), ctx.udf_volume))
    if not re.search(r"^start=256, blocks=1, type=ANCHOR$", out, re.M):
        fails.add("udfinfo finds no anchor at sector 256")


def compare_udf_dir(found_subdirs, found_files, source, rel, fails, who):
    """One directory of a UDF view against the source: the same directory
    names, the same file names and the same bytes. found_files maps name ->
    (size, digest)."""
    where = "/" + rel
    src_subdirs, src_files = source.dirs[rel]
    for name in sorted(set(found_subdirs) - src_subdirs):
        fails.add("%s: directory %s is not in the source" % (who, join(where.rstrip("/"), name)))
    for name in sorted(src_subdirs - set(found_subdirs)):
        fails.add("%s: directory %s is missing" % (who, join(where.rstrip("/"), name)))
    found = {name: digest for name, (_, digest) in found_files.items()}
    wanted = {name: source.digest(join(rel, name)) for name in src_files}
    for name, src in match_udf_names(found, wanted, fails, who, where.rstrip("/")):
        size, digest = found_files[name]
        if size != src_files[src] or digest != wanted[src]:
            fails.add("%s: %s/%s differs from the source" % (who, where.rstrip("/"), src))


def compare_extracted(root, source, fails, who):
    seen_dirs = set()
    for top, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(top, root)
        rel = "" if rel == "." else rel.replace(os.sep, "/")
        seen_dirs.add(rel)
        if rel not in source.dirs:
            fails.add("%s: directory %r is not in the source" % (who, rel))
            continue
        files = {}
        for name in filenames:
            path = os.path.join(top, name)
            files[name] = (os.path.getsize(path), file_digest(path))
        compare_udf_dir(dirnames, files, source, rel, fails, who)
    for rel in sorted(set(source.dirs) - seen_dirs):
        if rel.rpartition("/")[0] in seen_dirs:
            continue  # already named missing by its parent
        fails.add("%s: directory %r is missing" % (who, rel))


def check_7z(ctx, fails):
    if ctx.source.file_count() == 0:
        check_7z_no_files(ctx, fails)
        return
    with tempfile.TemporaryDirectory(prefix="check_image_7z_") as out_dir:
        run_tool(["7z", "x", "-tudf", "-y", "-bd", "-o" + out_dir, ctx.image], "7z")
        compare_extracted(out_dir, ctx.source, fails, "7z")


def check_7z_no_files(ctx, fails):
    """7z reports "Headers Error" for any UDF volume that holds no file data
    (other programs' images included), so without files only its listing of
    the folders is judged."""
    if shutil.which("7z") is None:
        raise CheckFailed("7z not found: install the p7zip-full package")
    proc = subprocess.run(["7z", "l", "-tudf", "-slt", ctx.image], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = proc.stdout.decode("utf-8", "replace")
    if "Type = Udf" not in out:
        fails.add("7z does not open the image as UDF: " + " | ".join(out.strip().splitlines()[-4:]))
        return
    errors = re.findall(r"^ERRORS:\n((?:.+\n)+?)(?:WARNINGS:|\n|$)", out, re.M)
    for block in errors:
        for line in block.splitlines():
            if line.strip() not in ("Headers Error", ""):
                fails.add("7z: " + line.strip())
    listed = set(re.findall(r"^Path = (.+)$", out, re.M)) - {ctx.image}
    expected = {rel for rel in ctx.source.dirs if rel}
    if listed != expected:
        fails.add("7z lists %s; the source has folders %s" % (sorted(listed)[:5], sorted(expected)[:5]))


LEVEL1_FILE = re.compile(r"^[A-Z0-9_]{0,8}\.[A-Z0-9_]{0,3};1$")
LEVEL1_DIR = re.compile(r"^[A-Z0-9_]{1,8}$")
# A directory identifier with an 8.3 form is beyond level 1 (which allows
# eight characters and no separator) but every reader accepts it.
STRICT_LEVEL1 = [False]  # set once from the command line
DIR_WITH_EXTENSION = re.compile(r"^[A-Z0-9_]{1,8}\.[A-Z0-9_]{1,3}$")


def udf_identifier_fits(name):
    """Whether a name fits a UDF file identifier exactly: at most 255 bytes
    of OSTA CS0, the compression byte included (8 bits per character when
    every character is below U+0100, else 16 bits per UTF-16 unit)."""
    if all(ord(ch) < 0x100 for ch in name):
        return len(name) + 1 <= 255
    return len(name.encode("utf-16-be")) + 1 <= 255


def recordable_exactly(name):
    """Whether a source name can be a UDF identifier as it stands: valid text
    (os.walk hands invalid bytes over as U+DC80..U+DCFF) that fits."""
    if any(0xDC80 <= ord(ch) <= 0xDCFF for ch in name):
        return False
    return udf_identifier_fits(name)


def read_as(name):
    """A name as a UDF reader sees it once its invalid bytes became U+FFFD."""
    return "".join("\ufffd" if 0xDC80 <= ord(ch) <= 0xDCFF else ch for ch in name)


# The distinguishing "~N" a name takes when its UDF text meets another's,
# before a short extension.
DISTINGUISHED = re.compile(r"~[0-9]+(?=(\.[^.]{1,16})?$)")


def without_suffix(name):
    matches = list(DISTINGUISHED.finditer(name))
    if not matches:
        return name
    last = matches[-1]
    return name[: last.start()] + name[last.end():]


def shorten(name):
    return name if len(name) <= 40 else "%s...%s" % (name[:16], name[-16:])


def match_udf_names(found, source, fails, who, where):
    """Compares one directory's names as a UDF reader found them with the
    source's. found and source map name -> digest (None for a directory).
    A source name too long for a UDF file identifier may be recorded cut
    short (with a distinguishing tail), one with invalid UTF-8 bytes with
    U+FFFD in their place, and either with a "~N" that keeps it apart from
    the others; it is paired by its form and its contents and noted. Names
    recordable as they stand must be found exactly. Returns the pairs
    (found name, source name)."""
    pairs = [(name, name) for name in found if name in source]
    extra = sorted(set(found) - set(source))
    missing = sorted(set(source) - set(found))
    for src in list(missing):
        if recordable_exactly(src):
            continue
        for name in extra:
            if found[name] != source[src]:
                continue
            common = len(os.path.commonprefix([name, src]))
            cut = not udf_identifier_fits(read_as(src)) and common >= len(name) - 16 and common >= 64
            if cut or without_suffix(name) == read_as(src) or name == read_as(src):
                src_shown = shorten(src.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace"))
                fails.note("%s: %s/%s (%d characters, not recordable as it stands) recorded as %s"
                           % (who, where, src_shown, len(src), shorten(name)))
                pairs.append((name, src))
                extra.remove(name)
                missing.remove(src)
                break
    for name in extra:
        fails.add("%s: %s/%s is not in the source" % (who, where, name))
    for name in missing:
        fails.add("%s: %s/%s is missing" % (who, where, name))
    return pairs


def open_pycdlib(image):
    try:
        import pycdlib  # noqa: PLC0415 (only this check needs it)
    except ImportError:
        raise CheckFailed("pycdlib not importable: install python3-pycdlib and run with /usr/bin/python3")
    iso = pycdlib.PyCdlib()
    iso.open(image)
    return iso


def pycdlib_tree(iso, fails, facade, who):
    """{dir path: (subdir names, {file name: (size, digest)})} read through one facade."""
    tree = {}
    for dirname, dirlist, filelist in iso.walk(**{facade: "/"}):
        files = {}
        for name in filelist:
            if name in files:
                fails.add("%s: two entries named %r in %s: one of them cannot be reached" % (who, name, dirname))
                continue
            path = dirname.rstrip("/") + "/" + name
            out = HashWriter()
            try:
                iso.get_file_from_iso_fp(out, **{facade: path})
            except Exception as error:  # pycdlib raises its own exception types
                fails.add("%s: cannot read %r: %s" % (who, path, error))
                continue
            files[name] = (out.length, out.hexdigest())
        tree[dirname.rstrip("/") or "/"] = (list(dirlist), files)
    return tree


def iso_signature(tree, path, memo):
    if path not in memo:
        subdirs, files = tree[path]
        parts = ["F" + digest for _, digest in files.values()]
        parts += ["D" + iso_signature(tree, path.rstrip("/") + "/" + d, memo) for d in subdirs]
        memo[path] = hashlib.sha256("\n".join(sorted(parts)).encode()).hexdigest()
    return memo[path]


def match_iso_dir(tree, iso_path, source, rel, fails, memo):
    """The ISO names differ from the source's, so directories are matched by
    what they hold: the same files by content and the same subtrees."""
    subdirs, files = tree[iso_path]
    src_subdirs, src_files = source.dirs[rel]
    where = iso_path
    for name in files:
        if not LEVEL1_FILE.match(name) or name in ("." + ";1", ";1"):
            fails.add("pycdlib ISO: %s/%s is not a level-1 file identifier" % (where.rstrip("/"), name))
    for name in subdirs:
        if LEVEL1_DIR.match(name):
            continue
        message = "pycdlib ISO: %s/%s is not a level-1 directory identifier" % (where.rstrip("/"), name)
        if DIR_WITH_EXTENSION.match(name) and not STRICT_LEVEL1[0]:
            fails.note(message + " (it has an extension)")
        else:
            fails.add(message)
    if len(files) != len(src_files) or len(subdirs) != len(src_subdirs):
        fails.add(
            "pycdlib ISO: %s holds %d files and %d directories; source %r holds %d and %d"
            % (where, len(files), len(subdirs), rel or "/", len(src_files), len(src_subdirs))
        )
    iso_contents = sorted(digest for _, digest in files.values())
    src_contents = sorted(source.digest(join(rel, n)) for n in src_files)
    if iso_contents != src_contents:
        fails.add("pycdlib ISO: the file contents in %s differ from those in source %r" % (where, rel or "/"))
    unmatched = {name: source.signature(join(rel, name)) for name in src_subdirs}
    by_signature = {}
    for name in sorted(unmatched):
        by_signature.setdefault(unmatched[name], []).append(name)
    for name in subdirs:
        child = iso_path.rstrip("/") + "/" + name
        sig = iso_signature(tree, child, memo)
        candidates = by_signature.get(sig)
        if candidates:
            found = candidates.pop(0)
        else:
            # No identical subtree: pair with any remaining one to point at the difference.
            found = min(unmatched) if unmatched else None
            if found is None:
                continue
            by_signature[unmatched[found]].remove(found)
            match_iso_dir(tree, child, source, join(rel, found), fails, memo)
        del unmatched[found]


def check_pycdlib(ctx, fails):
    iso = open_pycdlib(ctx.image)
    try:
        # ISO 9660 view.
        tree = pycdlib_tree(iso, fails, "iso_path", "pycdlib ISO")
        match_iso_dir(tree, "/", ctx.source, "", fails, {})
        # UDF view: names and bytes exactly as in the source.
        if not iso.has_udf():
            fails.add("pycdlib finds no UDF volume")
            return
        udf = pycdlib_tree(iso, fails, "udf_path", "pycdlib UDF")
        for path, (subdirs, files) in sorted(udf.items()):
            # The link count is 16 bits: held at 65,535, never wrapped.
            links = iso.get_record(udf_path=path).file_link_count
            if links != min(1 + len(subdirs), 0xFFFF):
                fails.add("pycdlib UDF: %s has %d subdirectories and link count %d" % (path, len(subdirs), links))
            rel = path.strip("/")
            if rel not in ctx.source.dirs:
                fails.add("pycdlib UDF: directory %r is not in the source" % path)
                continue
            compare_udf_dir(subdirs, files, ctx.source, rel, fails, "pycdlib UDF")
    finally:
        iso.close()


def udf_partition_start(image):
    """The partition starting location, read from the partition descriptor
    (tag 5, bytes 188-191) of the main sequence that the anchor at 256 names."""
    anchor = read_sector(image, 256)
    if tag_problem(anchor, 256, 2):
        raise CheckFailed("no anchor volume descriptor pointer at sector 256")
    length, location = struct.unpack_from("<II", anchor, 16)
    for number in range(location, location + length // SECTOR):
        sector = read_sector(image, number)
        if tag_problem(sector, number, 5) is None:
            return struct.unpack_from("<I", sector, 188)[0]
        if tag_problem(sector, number, 8) is None:
            break
    raise CheckFailed("no partition descriptor in the main volume descriptor sequence")


def check_bridge(ctx, fails):
    """Both faces must share the file data: every file with data starts at the
    same sector, with the same length, in the ISO 9660 and the UDF tree, and
    its UDF extents follow one another without gaps."""
    part_start = udf_partition_start(ctx.image)
    iso = open_pycdlib(ctx.image)
    try:
        iso_runs = {}
        for dirname, _dirs, files in iso.walk(iso_path="/"):
            for name in files:
                record = iso.get_record(iso_path=dirname.rstrip("/") + "/" + name)
                if record.get_data_length():
                    iso_runs.setdefault(record.extent_location(), []).append(record.get_data_length())
        udf_runs = {}
        for dirname, _dirs, files in iso.walk(udf_path="/"):
            for name in files:
                path = dirname.rstrip("/") + "/" + name
                entry = iso.get_record(udf_path=path)
                if not entry.get_data_length():
                    continue
                descs = [(ad.log_block_num + part_start, ad.extent_length) for ad in entry.alloc_descs]
                cursor = descs[0][0]
                for sector, length in descs:
                    if sector != cursor:
                        fails.add("bridge: the UDF extents of %s are not contiguous" % path)
                        break
                    cursor += sectors_of(length)
                if sum(length for _, length in descs) != entry.get_data_length():
                    fails.add("bridge: the UDF extents of %s do not add up to its size" % path)
                udf_runs.setdefault(descs[0][0], []).append(entry.get_data_length())
    except AttributeError as error:
        raise CheckFailed("this pycdlib does not expose UDF allocation descriptors: %s" % error)
    finally:
        iso.close()
    for sector in sorted(set(iso_runs) | set(udf_runs)):
        a, b = sorted(iso_runs.get(sector, [])), sorted(udf_runs.get(sector, []))
        if a != b:
            fails.add("bridge: at sector %d the ISO 9660 tree has files of %s bytes, the UDF tree %s" % (sector, a, b))


# --- DVD-Video placement -------------------------------------------------

def be16(data, offset):
    if offset + 2 > len(data):
        raise CheckFailed("information file too short for the field at %d" % offset)
    return struct.unpack_from(">H", data, offset)[0]


def be32(data, offset):
    if offset + 4 > len(data):
        raise CheckFailed("information file too short for the field at %d" % offset)
    return struct.unpack_from(">I", data, offset)[0]


def expected_dvd_sectors(video_ts):
    """{file name: sector relative to VIDEO_TS.IFO} from the information files."""

    def read(name):
        with open(os.path.join(video_ts, name), "rb") as f:
            return f.read()

    def size_of(name):
        path = os.path.join(video_ts, name)
        return os.path.getsize(path) if os.path.exists(path) else None

    vmg = read("VIDEO_TS.IFO")
    if vmg[:12] != b"DVDVIDEO-VMG":
        raise CheckFailed("VIDEO_TS.IFO does not begin with DVDVIDEO-VMG")
    want = {"VIDEO_TS.IFO": 0}
    vmg_last = be32(vmg, 12)
    if size_of("VIDEO_TS.VOB"):
        want["VIDEO_TS.VOB"] = be32(vmg, 192)
    if size_of("VIDEO_TS.BUP") is not None:
        want["VIDEO_TS.BUP"] = vmg_last + 1 - sectors_of(size_of("VIDEO_TS.BUP"))

    title_sets = be16(vmg, 62)
    srpt = be32(vmg, 196) * SECTOR
    titles = be16(vmg, srpt)
    starts = {}
    for i in range(titles):
        entry = srpt + 8 + 12 * i
        vts, start = vmg[entry + 6], be32(vmg, entry + 8)
        if starts.setdefault(vts, start) != start:
            raise CheckFailed("titles of title set %d name different start sectors" % vts)
    for n in range(1, title_sets + 1):
        if n not in starts:
            raise CheckFailed("no title names the start of title set %d" % n)
        base = starts[n]
        ifo_name = "VTS_%02d_0.IFO" % n
        vts = read(ifo_name)
        if vts[:12] != b"DVDVIDEO-VTS":
            raise CheckFailed("%s does not begin with DVDVIDEO-VTS" % ifo_name)
        want[ifo_name] = base
        if be32(vts, 192) and size_of("VTS_%02d_0.VOB" % n):
            want["VTS_%02d_0.VOB" % n] = base + be32(vts, 192)
        cursor = base + be32(vts, 196)
        for part in range(1, 10):
            size = size_of("VTS_%02d_%d.VOB" % (n, part))
            if size is None:
                break
            want["VTS_%02d_%d.VOB" % (n, part)] = cursor
            cursor += sectors_of(size)
        bup = size_of("VTS_%02d_0.BUP" % n)
        if bup is not None:
            want["VTS_%02d_0.BUP" % n] = base + be32(vts, 12) + 1 - sectors_of(bup)
    return want


def check_dvd_video(ctx, fails):
    video_ts = os.path.join(ctx.source.root, "VIDEO_TS")
    if not os.path.isdir(video_ts):
        raise CheckFailed("the source has no VIDEO_TS folder")
    want = expected_dvd_sectors(video_ts)
    iso = open_pycdlib(ctx.image)
    try:
        lbas = {}
        for name in os.listdir(video_ts):
            record = iso.get_record(iso_path="/VIDEO_TS/%s;1" % name)
            lbas[name] = record.extent_location()
    finally:
        iso.close()
    base = lbas.get("VIDEO_TS.IFO")
    if base is None:
        raise CheckFailed("no /VIDEO_TS/VIDEO_TS.IFO in the ISO 9660 tree")
    for name, moved in ctx.dvd_moved.items():
        if name not in want:
            raise CheckFailed("--dvd-moved names %s, which the information files do not place" % name)
        want[name] += moved
    for name, sector in sorted(want.items()):
        if name not in lbas:
            fails.add("dvd-video: %s missing from the image" % name)
        elif lbas[name] - base != sector:
            fails.add(
                "dvd-video: %s starts at sector %d relative to VIDEO_TS.IFO; the information files name %d"
                % (name, lbas[name] - base, sector)
            )
    # The DVD-Video files come first, the other files after them.
    if ctx.iso_lbas:
        video_paths = {"/VIDEO_TS/" + name for name in lbas}
        others = [lba for path, lba in ctx.iso_lbas.items() if path not in video_paths and ctx.iso_sizes.get(path)]
        if others and min(others) < max(lbas.values()):
            first = min((lba, path) for path, lba in ctx.iso_lbas.items()
                        if path not in video_paths and ctx.iso_sizes.get(path))
            fails.add("dvd-video: %s (sector %d) lies among the DVD-Video files" % (first[1], first[0]))
    # The 7z, xorriso and pycdlib checks look at the ISO 9660 locations through
    # other readers; here the UDF face must agree with the ISO 9660 one too.
    if ctx.iso_lbas:
        for name, lba in sorted(lbas.items()):
            other = ctx.iso_lbas.get("/VIDEO_TS/" + name)
            if other is not None and other != lba and os.path.getsize(os.path.join(video_ts, name)):
                fails.add("dvd-video: xorriso puts %s at %d, pycdlib at %d" % (name, other, lba))


class Context:
    def __init__(self, args):
        self.image = args.image
        self.source = SourceTree(args.source)
        self.reference = args.reference
        self.expect_sectors = args.expect_sectors
        self.volume = args.volume
        self.dvd_moved = {}  # VIDEO_TS file name -> sectors it lies after its place
        for item in args.dvd_moved or ():
            name, _, sectors = item.partition("=")
            self.dvd_moved[name] = int(sectors)
        self.udf_volume = args.udf_volume if args.udf_volume is not None else args.volume
        self.iso_lbas = {}  # from xorriso: ISO 9660 path -> first sector
        self.iso_sizes = {}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("image")
    parser.add_argument("source")
    parser.add_argument("--dvd-video", action="store_true", help="also check the DVD-Video placement")
    parser.add_argument("--dvd-moved", action="append", metavar="NAME=SECTORS",
                        help="with --dvd-video: this file lies SECTORS after its place (all others at theirs)")
    parser.add_argument("--reference", action="store_true", help="skip the end-layout check (images from other programs)")
    parser.add_argument("--expect-sectors", type=int, help="the image size the size query reported")
    parser.add_argument("--volume", help="the volume name the image must carry")
    parser.add_argument("--udf-volume", help="the UDF side's, when it differs from --volume")
    parser.add_argument("--strict-level1", action="store_true",
                        help="fail directory identifiers with an extension instead of noting them")
    args = parser.parse_args()
    # Source names with invalid bytes must not stop the report.
    sys.stdout.reconfigure(errors="backslashreplace")
    STRICT_LEVEL1[0] = args.strict_level1
    if not os.path.isfile(args.image):
        print("check_image: no image file %s" % args.image)
        return 2
    if not os.path.isdir(args.source):
        print("check_image: no source folder %s" % args.source)
        return 2

    ctx = Context(args)
    checks = [("isoinfo", check_isoinfo), ("xorriso", check_xorriso), ("udfinfo", check_udfinfo),
              ("7z", check_7z), ("pycdlib", check_pycdlib), ("bridge", check_bridge)]
    if not args.reference:
        checks.insert(0, ("layout", check_layout))
    if args.dvd_video:
        checks.append(("dvd-video", check_dvd_video))

    failed = 0
    for name, check in checks:
        fails = Failures()
        try:
            check(ctx, fails)
        except CheckFailed as error:
            fails.add(str(error))
        except Exception as error:  # a reader's own exception is a failure of its check
            fails.add("%s: %s" % (type(error).__name__, error))
        for line in fails.notes[:MAX_LISTED]:
            print("note [%s] %s" % (name, line))
        if fails:
            failed += 1
            for line in fails.lines():
                print("FAIL [%s] %s" % (name, line))
        else:
            print("ok   [%s]" % name)
    if failed:
        print("check_image: %d of %d checks failed for %s" % (failed, len(checks), args.image))
        return 1
    print("check_image: all %d checks passed for %s" % (len(checks), args.image))
    return 0


if __name__ == "__main__":
    sys.exit(main())
