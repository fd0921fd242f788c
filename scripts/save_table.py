#!/usr/bin/env python3
"""Compares what the Save writes with what pst-probe writes, on every sample.

    save_table.py BUILD OUTDIR [SAMPLE...]

BUILD is a build folder with the benchmarks (bench/export_bench, tests/probe/pst-probe).
Per sample: the rows the Standard listing shows (`pst-probe list --mode standard`); the
files the Save writes with every folder checked (`export_bench --save-only --keep`, the
path the window's Save takes) and its saved / incomplete / failed counts; the files
`pst-probe emls` and `pst-probe cards` write; and how many of the Save's files have no
byte-equal file among the probe's, and the other way round (MIME boundaries masked, as
they are random). Prints a Markdown table. OUTDIR holds each sample's files afterwards.
"""
import collections
import glob
import hashlib
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAMPLES = os.path.join(ROOT, "..", "shared", "testdata", "pst")
BOUNDARY = re.compile(rb"(__=_Part_Boundary_)[0-9_.]+")
COUNTS = re.compile(r"\(save with \d+ threads: (\d+) saved, (\d+) incomplete, (\d+) failed\)")
ROW = re.compile(r"^[0-9a-fA-F]+\t")
LIMIT = 1800  # seconds, for each command


def run(cmd):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=LIMIT)


def digests(folder, extensions):
    """The masked contents' digests of the files below folder, as a multiset."""
    found = collections.Counter()
    for dirpath, _, names in os.walk(folder):
        for name in names:
            if not name.endswith(extensions):
                continue
            with open(os.path.join(dirpath, name), "rb") as f:
                found[hashlib.sha256(BOUNDARY.sub(rb"\1X", f.read())).hexdigest()] += 1
    return found


def one(build, out, sample):
    name = os.path.basename(sample)
    probe = os.path.join(build, "tests", "probe", "pst-probe")
    bench = os.path.join(build, "bench", "export_bench")
    listed = run([probe, "list", sample, "--mode", "standard"]).stdout.decode("utf-8", "replace")
    rows = sum(1 for line in listed.splitlines() if ROW.match(line))
    here = os.path.join(out, name)
    shutil.rmtree(here, ignore_errors=True)
    os.makedirs(os.path.join(here, "save"))
    os.makedirs(os.path.join(here, "probe"))
    saved = run([bench, sample, "--save-only", "--keep", "--rounds", "1", "--out", os.path.join(here, "save")])
    counts = COUNTS.search(saved.stdout.decode("utf-8", "replace"))
    run([probe, "emls", sample, os.path.join(here, "probe")])
    run([probe, "cards", sample, os.path.join(here, "probe")])
    kinds = (".eml", ".vcf", ".ics")
    ours = digests(os.path.join(here, "save"), kinds)
    theirs = digests(os.path.join(here, "probe"), kinds)
    return {
        "sample": name,
        "rows": rows,
        "save files": sum(ours.values()),
        "probe files": sum(theirs.values()),
        "counts": counts.groups() if counts else ("?", "?", "?"),
        "save only": sum((ours - theirs).values()),
        "probe only": sum((theirs - ours).values()),
    }


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    build, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    samples = sys.argv[3:] or sorted(p for p in glob.glob(os.path.join(SAMPLES, "*")) if p.endswith((".pst", ".ost")))
    print("| sample | rows (Standard) | Save files | probe emls+cards | saved / incomplete / failed "
          "| Save files without an equal probe file | probe files without an equal Save file |")
    print("|---|---|---|---|---|---|---|")
    for sample in samples:
        r = one(build, out, sample)
        print("| %s | %d | %d | %d | %s | %d | %d |" % (r["sample"], r["rows"], r["save files"], r["probe files"],
                                                      " / ".join(r["counts"]), r["save only"], r["probe only"]),
              flush=True)


if __name__ == "__main__":
    main()
