#!/usr/bin/python3
"""Seed corpora for the fuzz targets, made from the committed samples.

Usage: make_seeds.py SAMPLES_DIR OUTDIR [DOC ...]
Writes OUTDIR/<target>/seed-N: folder listings of the samples for the name
targets, the DVD-Video sample's files for the title set reader, and every
VIZBURN_VIRTUAL_DRIVES='...' example of the DOC files for the configuration
parser. (The drive reply target records its own seeds from the virtual
writer: VIZ_FUZZ_MAKE_SEEDS=DIR.)
"""

import os
import re
import struct
import sys

TITLE_SET_FILES = [
    "VIDEO_TS.IFO", "VIDEO_TS.VOB", "VTS_01_0.IFO", "VTS_01_0.VOB", "VTS_01_1.VOB",
    "VTS_01_2.VOB", "VTS_01_3.VOB", "VTS_02_0.IFO", "VTS_02_0.VOB", "VTS_02_1.VOB",
    "VTS_03_0.IFO", "VTS_03_1.VOB", "VTS_01_9.VOB", "VTS_10_0.IFO",
]


def save(outdir, target, number, data):
    os.makedirs(os.path.join(outdir, target), exist_ok=True)
    with open(os.path.join(outdir, target, "seed-%d" % number), "wb") as f:
        f.write(data)


def folder_listings(samples):
    """One listing per folder of the samples: names, folders with a '/'."""
    for top, dirs, files in os.walk(os.fsencode(samples)):
        yield b"\n".join([b"/" + d for d in sorted(dirs)] + sorted(files))


def title_set_records(video_ts):
    out = b""
    for index, name in enumerate(TITLE_SET_FILES):
        path = os.path.join(video_ts, name)
        if not os.path.isfile(path):
            continue
        if name.endswith(".IFO"):
            with open(path, "rb") as f:
                data = f.read()
            out += struct.pack("<BI", index, len(data)) + data
        else:
            out += struct.pack("<BI", index, os.path.getsize(path) // 2048)
    return out


def main():
    samples, outdir = sys.argv[1], sys.argv[2]
    for i, listing in enumerate(folder_listings(samples)):
        save(outdir, "iso_names", i, listing)
        save(outdir, "udf_names", 2 * i, b"\x01" + listing)
        save(outdir, "udf_names", 2 * i + 1, b"\x00" + listing)
    video_ts = os.path.join(samples, "dvd-video", "VIDEO_TS")
    records = title_set_records(video_ts)
    save(outdir, "title_sets", 0, records)
    # The manager alone, and the manager with the first title set only.
    first = records.split(b"\x02", 1)[0]
    save(outdir, "title_sets", 1, first)
    examples = set()
    for doc in sys.argv[3:]:
        with open(doc, encoding="utf-8") as f:
            examples.update(re.findall(r"VIZBURN_VIRTUAL_DRIVES='([^']*)'", f.read()))
    for i, text in enumerate(sorted(examples)):
        save(outdir, "vdrive_config", i, text.encode())
    return 0


if __name__ == "__main__":
    sys.exit(main())
