#!/usr/bin/env python3
"""Measures how many of an intact file's listed messages each recovery mode gives back
from damaged copies of it.

    recovery_table.py PST_PROBE [SAMPLE...]

The damaged copies are made in a temporary folder with the shared damage tool
(../shared/tools/damage.py, run in place) and deleted afterwards. For every sample and
damage kind, the messages of `pst-probe list` in Standard mode on the intact file are the
reference; a mode recovers a message when its list holds a row with the same class,
sender, subject and delivery time. The attachment flag and a subject prefix ("FW: ") are
not compared: a heap found by the Deep scan comes without the node's subnodes, and its
summary reads the subject as stored. Standard and Advanced runs use
--align; the file type and encoding are those Auto Detect finds on the intact file, as a
user would set them by hand for a file whose header is lost. Prints one table per sample
and a summary per damage kind (Markdown).
"""
import collections
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SHARED = os.path.normpath(os.path.join(ROOT, "..", "shared"))
DAMAGE = os.path.join(SHARED, "tools", "damage.py")
SAMPLES = os.path.join(SHARED, "testdata", "pst")
KINDS = ["intact", "header_zeroed", "nbt_root_zeroed", "bbt_root_zeroed", "roots_zeroed", "displaced_1000",
         "displaced_3", "truncated_70", "page_noise_2", "btree_pages_zeroed"]
PREFIX = re.compile(r"^[^:\s]{1,4}: ")
MODES = [("standard", ["--mode", "standard", "--align"]), ("advanced", ["--mode", "advanced", "--align"]),
         ("deep", ["--mode", "deep"])]


def rows(probe, path, extra):
    r = subprocess.run([probe, "list", path] + extra, capture_output=True, text=True, errors="replace", timeout=600)
    out = collections.Counter()
    seen = set()
    for line in r.stdout.splitlines():
        # A row under two tree items (the store's and "Lost & Found" of a file without a
        # store folder with children) is one message.
        if line.startswith(("#", "file: ")) or not line or line in seen:
            continue
        seen.add(line)
        cells = line.split("\t")[1:5]
        if len(cells) == 4:
            cells[2] = PREFIX.sub("", cells[2])
            out[tuple(cells)] += 1
    return out


def settings(probe, path):
    r = subprocess.run([probe, "detect", path], capture_output=True, text=True)
    f = dict(kv.split("=") for kv in r.stdout.split())
    t = "ansi" if f.get("version") == "ANSI" else "unicode"
    e = f.get("encryption", "NONE").lower()
    return ["--type", t, "--encryption", e if e in ("none", "compressible", "high", "deflect") else "none"]


def main(argv):
    probe = argv[1]
    names = argv[2:] or sorted(n for n in os.listdir(SAMPLES) if n.endswith((".pst", ".ost")))
    totals = collections.defaultdict(lambda: collections.Counter())
    with tempfile.TemporaryDirectory() as tmp:
        for name in names:
            src = os.path.join(SAMPLES, name)
            opts = settings(probe, src)
            ref = rows(probe, src, opts + ["--mode", "standard"])
            n = sum(ref.values())
            if n == 0:
                continue
            print("\n### %s (%d messages)\n\n| damage | standard | advanced | deep |\n|---|---|---|---|" % (name, n))
            for kind in KINDS:
                dst = os.path.join(tmp, kind + "-" + name)
                if subprocess.run([sys.executable, DAMAGE, src, kind, dst], capture_output=True).returncode != 0:
                    print("| %s | n/a | n/a | n/a |" % kind)
                    continue
                cells = []
                for mode, extra in MODES:
                    got = sum((ref & rows(probe, dst, opts + extra)).values())
                    totals[kind][mode] += got
                    cells.append("%d" % got)
                totals[kind]["total"] += n
                os.unlink(dst)
                print("| %s | %s |" % (kind, " | ".join(cells)))
    print("\n### Per damage kind (messages recovered of the intact files' messages)\n")
    print("| damage | messages | standard | advanced | deep | best mode |\n|---|---|---|---|---|---|")
    for kind in KINDS:
        t = totals[kind]
        if not t["total"]:
            continue
        pct = {m: 100.0 * t[m] / t["total"] for m, _ in MODES}
        best = max(pct, key=pct.get)
        print("| %s | %d | %s | %s |" % (kind, t["total"], " | ".join("%d (%.1f%%)" % (t[m], pct[m]) for m, _ in MODES),
                                         "%s %.1f%%" % (best, pct[best])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
