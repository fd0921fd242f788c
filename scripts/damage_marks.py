#!/usr/bin/env python3
"""Measures whether damaged data is marked: for damaged copies of the shared samples,
how many rows each mode lists, how many of them are whole, how many are marked as read
from blocks that failed their check, and how many are neither whole nor marked (what
the program would hand over as sound when it is not).

    damage_marks.py PST_PROBE OUTDIR [SAMPLE...]

For every sample the intact file's Standard rows, with their item shapes and a hash of
their bodies and attachment data (`pst-probe shapes`), are the reference. A row of a
damaged copy is whole when its class, sender, subject (without a "FW: "-like prefix),
delivery time and contents hash equal a reference row's, or a row the same mode lists
on the intact file (Deep lists older copies too). A row is marked when `pst-probe
shapes` reports failing blocks for it; incomplete when an attachment of it cannot be
read (Save counts such items as incomplete). Unloadable rows are counted apart.

Damage kinds, made from a seed and the file's contents so that runs repeat:
  page_noise_16   16 bytes overwritten at random places in every 4 KiB page (flaky media)
  bad_sectors     one run of six 512-byte sectors read as zeros, in the data part
  bit_flip_block  one bit flipped in every block that a block trailer vouches for
  cut_30, cut_70, cut_95   the file cut short at 30, 70 or 95% of its length
The shared damage tool's classes (damage.py --list) may be named as well. MARKS_KINDS
(comma-separated) in the environment chooses the kinds of a run.

Advanced runs with --align; Deep runs only where it can (no cyclic encoding, no 4 KB
pages). The intact samples are run too: marks on them are faults. Prints Markdown.
"""
import collections
import hashlib
import os
import random
import re
import struct
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SHARED = "/work/shared" if os.path.isdir("/work/shared") else os.path.join(ROOT, "..", "shared")
SAMPLES = os.path.join(SHARED, "testdata", "pst")
KINDS = ["page_noise_16", "bad_sectors", "bit_flip_block", "cut_30", "cut_70", "cut_95"]
if os.environ.get("MARKS_KINDS"):
    KINDS = os.environ["MARKS_KINDS"].split(",")
sys.path.insert(0, os.path.join(SHARED, "tools"))
import damage as shared_damage  # noqa: E402
PREFIX = re.compile(r"^[^:\s]{1,4}: ")
MODES = [("advanced", ["--mode", "advanced", "--align"]), ("deep", ["--mode", "deep"])]
DATA_START = 0x4400


def rng_for(kind, data):
    return random.Random(kind + "-" + hashlib.sha256(data).hexdigest())


def sig(ib, bid):
    ib ^= bid
    return ((ib >> 16) ^ ib) & 0xFFFF


def blocks_512(data, ansi):
    """(offset, size) of the blocks whose trailers vouch for them, 512-byte-page layouts."""
    out = []
    trailer = 12 if ansi else 16
    for q in range(64, len(data) + 1, 64):
        t = q - trailer
        if ansi:
            cb, ws, bid = struct.unpack_from("<HHI", data, t)
        else:
            cb, ws, _, bid = struct.unpack_from("<HHIQ", data, t)
        if cb == 0 or cb > 8192 - trailer or bid == 0:
            continue
        alloc = (cb + trailer + 63) // 64 * 64
        ib = q - alloc
        if ib >= DATA_START and ws == sig(ib, bid):
            out.append((ib, cb))
    return out


def damage(data, kind, ansi):
    d = bytearray(data)
    rng = rng_for(kind, data)
    if kind == "page_noise_16":
        for page in range(0, len(d), 4096):
            for _ in range(16):
                at = page + rng.randrange(min(4096, len(d) - page))
                d[at] = rng.randrange(256)
    elif kind == "bad_sectors":
        if len(d) > DATA_START + 6 * 512:
            start = DATA_START + rng.randrange((len(d) - DATA_START) // 512 - 6) * 512
            d[start:start + 6 * 512] = bytes(6 * 512)
    elif kind == "bit_flip_block":
        for ib, cb in blocks_512(data, ansi):
            at = ib + rng.randrange(cb)
            d[at] ^= 1 << rng.randrange(8)
    elif kind.startswith("cut_"):
        del d[len(d) * int(kind[4:]) // 100:]
    elif kind in shared_damage.CLASSES:
        try:
            out, _ = shared_damage.damage_bytes(data, kind)
        except shared_damage.DamageError:
            return None  # the class does not apply to this file
        return bytes(out)
    return bytes(d)


def run(probe, args):
    try:
        r = subprocess.run([probe] + args, capture_output=True, text=True, errors="replace", timeout=900)
    except subprocess.TimeoutExpired:
        return None
    return r.stdout if r.returncode == 0 else None


def row_key(cells):
    """What names a row across runs: its kind, folder, subject without its prefix, sender."""
    return (cells[1], cells[2], PREFIX.sub("", cells[3]), "" if cells[4] == "N/A" else cells[4])


def shape_rows(probe, path, extra):
    """The probe's shape rows as (cells, key); None when the run failed."""
    out = run(probe, ["shapes", path] + extra)
    if out is None:
        return None
    rows = []
    for line in out.splitlines():
        cells = line.split("\t")
        # The list's attachment column (after the delivery time) is no part of what is measured.
        if len(cells) >= 11:
            del cells[5]
        if not line.startswith("#") and len(cells) >= 7:
            rows.append((cells, row_key(cells)))
    return rows


def shapes(probe, path, extra):
    """Rows as (key, digest, marked, incomplete) with unloadable rows as (key, None, False, False)."""
    found = shape_rows(probe, path, extra)
    if found is None:
        return None
    rows = []
    for cells, key in found:
        if cells[6] == "unloadable" or len(cells) < 9:
            rows.append((key, None, False, False))
        else:
            rows.append((key, cells[7], cells[8] != "damaged=0", "unreadable" in cells[6]))
    return rows


def marked_rows(probe, path, extra):
    """The marked rows' (id, key, digest, whether every block it names is missing)."""
    rows = []
    for cells, key in shape_rows(probe, path, extra) or []:
        if len(cells) < 9 or cells[8] == "damaged=0":
            continue
        missing = len(cells) > 9 and cells[9].split("=")[-1] == cells[8].split("=")[-1]
        rows.append((cells[0], key, cells[7], missing))
    return rows


def settings(probe, path):
    out = run(probe, ["detect", path]) or ""
    f = dict(kv.split("=", 1) for kv in out.split() if "=" in kv)
    t = "ansi" if f.get("version") == "ANSI" else "unicode"
    e = f.get("encryption", "NONE").lower()
    return ["--type", t, "--encryption", e if e in ("none", "compressible", "high", "deflect") else "none"]


def measure(probe, outdir, name):
    src = os.path.join(SAMPLES, name)
    with open(src, "rb") as f:
        intact = f.read()
    opts = settings(probe, src)
    ansi = "ansi" in opts
    deep_ok = "high" not in opts and "deflect" not in opts
    ref = shapes(probe, src, opts + ["--mode", "standard"])
    if not ref:
        return None
    result = {"name": name, "n": len(ref), "kinds": {}, "intact_marks": collections.Counter()}
    reference = collections.Counter((k, d) for k, d, _, _ in ref if d is not None)
    listed = {line.split("\t")[0] for line in (run(probe, ["list", src] + opts + ["--mode", "standard"]) or "").splitlines()
              if line and not line.startswith(("#", "file: "))}
    # Marks on the intact file: on a row Standard lists as it is (the store's current items)
    # they are faults; on a stale row (an older copy the scans find, which Standard does not
    # list) they may be true: its blocks were freed and reused.
    for mode, extra in [("standard", ["--mode", "standard"])] + MODES:
        if mode == "deep" and not deep_ok:
            continue
        for rid, key, digest, missing in marked_rows(probe, src, opts + extra):
            # Advanced rows are nodes: current when Standard lists the node. Deep rows are
            # offsets: current when Standard lists the same contents.
            current = (mode == "standard" or (mode == "advanced" and rid in listed) or
                       (mode == "deep" and reference[(key, digest)] > 0))
            what = "current" if current else "stale, truly missing" if missing else "stale, failing its check"
            result["intact_marks"][(mode, what)] += 1
    for mode, extra in MODES:
        if mode == "deep" and not deep_ok:
            continue
        own = shapes(probe, src, opts + extra) or []
        known = reference | collections.Counter((k, d) for k, d, _, _ in own if d is not None)
        for kind in KINDS:
            dst = os.path.join(outdir, kind + "-" + name)
            if not os.path.exists(dst):
                damaged = damage(intact, kind, ansi)
                if damaged is None:
                    continue
                with open(dst, "wb") as f:
                    f.write(damaged)
            rows = shapes(probe, dst, opts + extra)
            c = collections.Counter()
            if rows is None:
                c["failed"] = 1
            else:
                left = collections.Counter(known)
                for key, digest, marked, incomplete in rows:
                    c["listed"] += 1
                    if digest is None:
                        c["unloadable"] += 1
                        continue
                    if left[(key, digest)] > 0:
                        left[(key, digest)] -= 1
                        c["whole"] += 1
                        if marked:
                            c["whole_marked"] += 1
                        continue
                    # An attachment that cannot be read makes the item incomplete, which Save
                    # counts as such: not handed over as sound either.
                    c["marked" if marked else "incomplete" if incomplete else "unmarked"] += 1
            result["kinds"][(kind, mode)] = c
    return result


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    probe, outdir = argv[1], argv[2]
    os.makedirs(outdir, exist_ok=True)
    names = argv[3:] or sorted(n for n in os.listdir(SAMPLES) if n.endswith((".pst", ".ost")))
    with ThreadPoolExecutor(max_workers=int(os.environ.get("JOBS", "3"))) as pool:
        results = [r for r in pool.map(lambda n: measure(probe, outdir, n), names) if r]
    totals = collections.defaultdict(collections.Counter)
    print("| sample | messages | kind | mode | listed | whole | marked (not whole) | whole but marked | "
          "incomplete, unmarked | not whole, unmarked | unloadable |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for r in results:
        for (kind, mode), c in sorted(r["kinds"].items()):
            totals[(kind, mode)].update(c)
            if c["unmarked"] or c["incomplete"] or c["failed"]:
                print("| %s | %d | %s | %s | %d | %d | %d | %d | %d | %d | %d%s |" % (
                    r["name"], r["n"], kind, mode, c["listed"], c["whole"], c["marked"], c["whole_marked"],
                    c["incomplete"], c["unmarked"], c["unloadable"], " (run failed)" if c["failed"] else ""))
    print("\n| kind | mode | listed | whole | marked (not whole) | whole but marked | incomplete, unmarked |"
          " not whole, unmarked | unloadable | runs failed |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for (kind, mode), c in sorted(totals.items()):
        print("| %s | %s | %d | %d | %d | %d | %d | %d | %d | %d |" % (
            kind, mode, c["listed"], c["whole"], c["marked"], c["whole_marked"], c["incomplete"], c["unmarked"],
            c["unloadable"], c["failed"]))
    marks = collections.Counter()
    for r in results:
        marks.update(r["intact_marks"])
    print("\nMarks on the intact samples (Standard, Advanced and Deep rows): %d over %d samples" %
          (sum(marks.values()), len(results)))
    print("\n| sample | mode | on current items | stale, truly missing | stale, failing its check |")
    print("|---|---|---|---|---|")
    for r in results:
        for mode in sorted({m for m, _ in r["intact_marks"]}):
            c = r["intact_marks"]
            print("| %s | %s | %d | %d | %d |" % (r["name"], mode, c[(mode, "current")],
                                                 c[(mode, "stale, truly missing")], c[(mode, "stale, failing its check")]))
    for what in ("current", "stale, truly missing", "stale, failing its check"):
        print("- %s: %d" % ("on current items (faults)" if what == "current" else what,
                            sum(v for (_, w), v in marks.items() if w == what)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
