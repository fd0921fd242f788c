#!/usr/bin/env python3
"""Whether the rows marked damaged when listed are the rows whose items cannot be read
whole: for damaged copies of the shared samples, per kind and mode, the rows `pst-probe
list` lists, those it marks (its seventh column), those whose item `pst-probe item` would
refuse with exit 1 (an item that does not load, or one read with a part missing or with
blocks that failed their check), and the two sets' difference both ways.

    mark_agreement.py PST_PROBE OUTDIR [SAMPLE...]

The items are read in one run per copy and mode (`pst-probe items`), which prints for
every listed row what `pst-probe item` prints; a row counts as refused where that output
holds an "error:", "incomplete:", "damaged:" or "older version:" line, as `item` exits 1 on those. The
damage kinds are those of damage_marks.py (MARKS_KINDS chooses them, comma-separated);
the default set is bad_sectors, btree_pages_zeroed, cut_30, cut_70, cut_95 and
page_noise_2. Advanced runs with --align, as the window does. Prints Markdown, and with
VERBOSE=1 the IDs of the rows that differ.
"""
import os
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import damage_marks  # noqa: E402

KINDS = ["bad_sectors", "btree_pages_zeroed", "cut_30", "cut_70", "cut_95", "page_noise_2"]
if os.environ.get("MARKS_KINDS"):
    KINDS = os.environ["MARKS_KINDS"].split(",")
MODES = [("advanced", ["--mode", "advanced", "--align"]), ("deep", ["--mode", "deep"])]
REFUSED = re.compile(r"^\s*(error|incomplete|damaged|older version):", re.M)


def run(probe, args):
    p = subprocess.run([probe] + args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=3600)
    return p.stdout.decode("utf-8", "replace")


def listed(probe, path, extra):
    """(listed IDs, marked IDs) of `list`."""
    rows, marked = set(), set()
    for line in run(probe, ["list", path] + extra).splitlines():
        if line.startswith("#") or line.startswith("file:") or "\t" not in line:
            continue
        cells = line.split("\t")
        rows.add(cells[0])
        if len(cells) >= 7 and cells[6] == "damaged":
            marked.add(cells[0])
    return rows, marked


def refused(probe, path, extra):
    """IDs of the rows whose item `item` would refuse."""
    out = set()
    for block in run(probe, ["items", path] + extra).split("\n## ")[0:]:
        head, _, body = block.partition("\n")
        ident = head[3:] if head.startswith("## ") else head
        if ident and REFUSED.search(body):
            out.add(ident.strip())
    return out


def make_copy(outdir, name, kind):
    """The damaged copy's path, made before any run reads it; None where the kind does not apply."""
    copy = os.path.join(outdir, "%s.%s.pst" % (os.path.splitext(name)[0], kind))
    if os.path.exists(copy):
        return copy
    with open(os.path.join(damage_marks.SAMPLES, name), "rb") as f:
        data = f.read()
    damaged = damage_marks.damage(data, kind, data[10] in (14, 15))
    if damaged is None:
        return None
    with open(copy + ".part", "wb") as f:
        f.write(damaged)
    os.rename(copy + ".part", copy)
    return copy


def measure(probe, copy, name, kind, mode, extra):
    if copy is None:
        return None
    rows, marked = listed(probe, copy, extra)
    bad = refused(probe, copy, extra) & rows
    return {"sample": name, "kind": kind, "mode": mode, "rows": len(rows), "marked": len(marked),
            "refused": len(bad), "marked_whole": sorted(marked - bad), "refused_unmarked": sorted(bad - marked)}


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    probe, outdir = os.path.abspath(argv[1]), argv[2]
    os.makedirs(outdir, exist_ok=True)
    samples = argv[3:] or ["pst-extractor__enron.pst", "aspose-java__Outlook.pst",
                           "pst2john__97_outlook_qwerty12345.pst"]
    copies = {(s, k): make_copy(outdir, s, k) for s in samples for k in KINDS}
    jobs = [(copies[(s, k)], s, k, m, e) for s in samples for k in KINDS for (m, e) in MODES]
    with ThreadPoolExecutor(max_workers=int(os.environ.get("JOBS", "3"))) as pool:
        results = [r for r in pool.map(lambda j: measure(probe, *j), jobs) if r]
    print("| sample | kind | mode | listed | marked | `item` exit 1 | marked, whole | exit 1, unmarked |")
    print("|---|---|---|---:|---:|---:|---:|---:|")
    for r in results:
        print("| %s | %s | %s | %d | %d | %d | %d | %d |" % (r["sample"], r["kind"], r["mode"], r["rows"], r["marked"],
                                                         r["refused"], len(r["marked_whole"]),
                                                         len(r["refused_unmarked"])))
    if os.environ.get("VERBOSE"):
        for r in results:
            if r["marked_whole"] or r["refused_unmarked"]:
                print("\n%s %s %s: marked, whole: %s; exit 1, unmarked: %s" %
                      (r["sample"], r["kind"], r["mode"], " ".join(r["marked_whole"]),
                       " ".join(r["refused_unmarked"])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
