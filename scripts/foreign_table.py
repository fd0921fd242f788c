#!/usr/bin/env python3
"""Measures what Advanced and Deep mode list from damaged copies of the shared samples that
hold bytes which are not the file's own, or the file's own bytes in another order.

    foreign_table.py PST_PROBE OUTDIR [SAMPLE...]

Damage kinds, made from a seed and the file's contents so that runs repeat:
  foreign_tail_60/75/90  from the 4 KiB boundary at 60, 75 or 90% of the file on, the bytes
                         another sample of the same format has at the same offsets (a file
                         system that cross-linked the file's clusters into another file's);
                         past the other sample's end, zeros. The partner is the next larger
                         sample of the same format (the largest takes the next smaller).
  reordered_8x4k         the file cut at seven 4 KiB boundaries into eight runs and put back
                         with the first run in place and the other seven in another order
                         (an undelete or carving tool's output): every byte is present. Its
                         ceiling is the count of whole messages that Standard mode reads
                         without a failed block from the intact file with the blocks that a
                         cut splits zeroed.

  shift_1000_40          1000 bytes at 40% of the file written twice (a copy resumed at the
                         wrong point): everything behind them lies 1000 bytes further on.
  shifts_doubled         100, 1000 and 3000 bytes written twice at 20, 40 and 70%.
  shifts_dropped         100, 1000 and 3000 bytes lost at 20, 40 and 70% (a disk image that
                         lost bytes).
                         The shifts' ceiling, as the reordered kind's, counts the messages
                         whose blocks survive whole in one place: a block cut by a shift's
                         edges is zeroed in the intact file read by Standard mode.
The ceiling of the foreign kinds is the intact file read by Standard mode with the blocks
that lie in the overwritten tail zeroed.

The intact copy is measured too, as the mark that the damaged copies are held to.
The intact files' Standard rows, with their item shapes (`pst-probe shapes`), are the
references. A row of a damaged copy is this file's when its class, sender, subject (without
a "FW: "-like prefix) and delivery time equal a reference row of the sample's, whole when
its shape equals that row's too; else it is the other file's when it equals a reference row
of the partner's. Of the other file's rows the table counts those not marked (no block that
failed its check) and those listed in a folder other than "Lost & Found" (this file's own
folders); of this file's whole rows, those marked. Advanced runs with --align. Prints
Markdown.

FOREIGN_KINDS (comma-separated) in the environment restricts a run.
"""
import collections
import hashlib
import os
import random
import struct
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SHARED = "/work/shared" if os.path.isdir("/work/shared") else os.path.join(ROOT, "..", "shared")
sys.path.insert(0, os.path.join(SHARED, "tools"))
import damage  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from damage_marks import run, settings as detect, shape_rows  # noqa: E402

SAMPLES = os.path.join(SHARED, "testdata", "pst")
KINDS = ["intact", "foreign_tail_60", "foreign_tail_75", "foreign_tail_90", "reordered_8x4k", "shift_1000_40",
         "shifts_doubled", "shifts_dropped"]
# (bytes, percent of the file): n > 0 writes the n bytes before the point twice, n < 0 drops
# the |n| bytes behind it.
SHIFTS = {"shift_1000_40": [(1000, 40)], "shifts_doubled": [(100, 20), (1000, 40), (3000, 70)],
          "shifts_dropped": [(-100, 20), (-1000, 40), (-3000, 70)]}
if os.environ.get("FOREIGN_KINDS"):
    KINDS = [k for k in KINDS if k in os.environ["FOREIGN_KINDS"].split(",")]
MODES = [("advanced", ["--mode", "advanced", "--align"]), ("deep", ["--mode", "deep"])]
RUN = 4096


def foreign_tail(data, other, percent):
    at = len(data) * percent // 100 // RUN * RUN
    tail = bytes(other[at:len(data)])
    return bytes(data[:at]) + tail + bytes(len(data) - at - len(tail))


def cuts_of(data):
    runs = len(data) // RUN
    if runs < 8:
        raise ValueError("fewer than eight 4 KiB runs")
    rng = random.Random("reordered-" + hashlib.sha256(data).hexdigest())
    return rng, [c * RUN for c in sorted(rng.sample(range(1, runs), 7))]


def reordered(data):
    rng, cuts = cuts_of(data)
    bounds = [0] + cuts + [len(data)]
    pieces = [data[bounds[i]:bounds[i + 1]] for i in range(8)]
    order = list(range(1, 8))
    while order == sorted(order):
        rng.shuffle(order)
    return bytes(pieces[0]) + b"".join(bytes(pieces[i]) for i in order)


def blocks(data):
    """(offset, bytes taken) of the blocks whose trailers vouch for them where they lie."""
    lay = damage.read_layout(data)
    ansi, k4 = lay.fmt == "ANSI", lay.fmt == "Unicode-4K"
    unit, trailer = (512, 24) if k4 else (64, 12 if ansi else 16)
    out = []
    for q in range(unit, len(data) + 1, unit):
        t = q - trailer
        if ansi:
            cb, ws, bid = struct.unpack_from("<HHI", data, t)
        else:
            cb, ws, _, bid = struct.unpack_from("<HHIQ", data, t)
        if cb == 0 or (not k4 and cb > 8192 - trailer) or bid == 0:
            continue
        alloc = (cb + trailer + unit - 1) // unit * unit
        ib = q - alloc
        x = (ib ^ bid) & 0xFFFFFFFF
        if ib >= 0 and ws == ((x >> 16) ^ x) & 0xFFFF:
            out.append((ib, alloc))
    return out


def shifted(data, kind):
    out = bytes(data)
    # From the last point back, so that each point is where it lies in the intact file.
    for n, percent in sorted(SHIFTS[kind], key=lambda s: -s[1]):
        at = len(data) * percent // 100
        out = out[:at] + out[at - n:]
    return out


def lost_to_shifts(data, kind, ib, alloc):
    """Whether a block of the intact file lies whole nowhere in its shifted copy."""
    for n, percent in SHIFTS[kind]:
        at = len(data) * percent // 100
        if n > 0 and ib < at - n < ib + alloc and ib + alloc > at:
            return True
        if n < 0 and ib < at - n and ib + alloc > at:
            return True
    return False


def blocks_zeroed(data, lost):
    buf = bytearray(data)
    for ib, alloc in blocks(data):
        if lost(ib, alloc):
            buf[ib:ib + alloc] = bytes(alloc)
    return bytes(buf)


def cut_blocks_zeroed(data):
    """The intact file with the blocks that a cut of the reordered kind splits zeroed: what
    no reading of the pieces that takes a block from one place gives back."""
    _, cuts = cuts_of(data)
    buf = bytearray(data)
    for ib, alloc in blocks(data):
        if any(ib < c < ib + alloc for c in cuts):
            buf[ib:ib + alloc] = bytes(alloc)
    return bytes(buf)


def shapes(probe, path, extra):
    """The rows as (id, key, shape, marked); None when the run failed."""
    found = shape_rows(probe, path, extra)
    if found is None:
        return None
    return [(cells[0], key, cells[6], len(cells) > 8 and cells[8] != "damaged=0") for cells, key in found]


def folders(probe, path, extra):
    """Row id -> the folder path the list shows it under."""
    out = run(probe, ["list", path] + extra) or ""
    where, folder = {}, ""
    for line in out.splitlines():
        if line.startswith("# "):
            folder = line[2:]
        elif line.startswith("#"):
            folder = ""
        elif line:
            where[line.split("\t")[0]] = folder
    return where


def layout_format(path):
    try:
        return damage.read_layout(open(path, "rb").read(1 << 16)).fmt
    except Exception:
        return None


def partners(names):
    """Each sample's partner: the next larger sample of its format (by size, then name)."""
    by_fmt = collections.defaultdict(list)
    for n in names:
        p = os.path.join(SAMPLES, n)
        fmt = layout_format(p)
        if fmt:
            by_fmt[fmt].append((os.path.getsize(p), n))
    out = {}
    for group in by_fmt.values():
        group.sort()
        for i, (_, n) in enumerate(group):
            if len(group) > 1:
                out[n] = group[i + 1][1] if i + 1 < len(group) else group[i - 1][1]
    return out


def reference(probe, name, opts):
    rows = shapes(probe, os.path.join(SAMPLES, name), opts + ["--mode", "standard"]) or []
    return collections.Counter(k for _, k, _, _ in rows), collections.Counter((k, s) for _, k, s, _ in rows)


def measure(probe, outdir, name, partner, all_names):
    src = os.path.join(SAMPLES, name)
    intact = open(src, "rb").read()
    opts = detect(probe, src)
    ref_keys, ref_whole = reference(probe, name, opts)
    result = {"name": name, "n": sum(ref_keys.values()), "partner": partner, "kinds": {}}
    if not result["n"]:
        return result
    deep_ok = "high" not in opts and "deflect" not in opts and not ("unicode" in opts and intact[10] in (36, 37))
    other_keys = collections.Counter()
    if partner:
        other_keys, _ = reference(probe, partner, detect(probe, os.path.join(SAMPLES, partner)))
    for kind in KINDS:
        if kind == "intact":
            data = intact
        elif kind.startswith("foreign_tail_"):
            if not partner:
                continue
            data = foreign_tail(intact, open(os.path.join(SAMPLES, partner), "rb").read(), int(kind.split("_")[2]))
        elif kind in SHIFTS:
            data = shifted(intact, kind)
        else:
            try:
                data = reordered(intact)
            except ValueError:
                continue
        dst = os.path.join(outdir, kind + "-" + name)
        with open(dst, "wb") as f:
            f.write(data)
        k = {}
        ceiling = None
        if kind == "reordered_8x4k":
            ceiling = cut_blocks_zeroed(intact)
        elif kind in SHIFTS:
            ceiling = blocks_zeroed(intact, lambda ib, alloc: lost_to_shifts(intact, kind, ib, alloc))
        elif kind.startswith("foreign_tail_"):
            at = len(intact) * int(kind.split("_")[2]) // 100 // RUN * RUN
            ceiling = blocks_zeroed(intact, lambda ib, alloc: ib + alloc > at)
        if ceiling is not None:
            # The ceiling: whole messages of the intact file with the lost blocks zeroed.
            cut = dst + ".cut"
            with open(cut, "wb") as f:
                f.write(ceiling)
            rows = shapes(probe, cut, opts + ["--mode", "standard"]) or []
            k["ceiling"] = sum((ref_whole & collections.Counter((key, sh) for _, key, sh, m in rows if not m)).values())
            os.unlink(cut)
        for mode, extra in MODES:
            if mode == "deep" and not deep_ok:
                continue
            rows = shapes(probe, dst, opts + extra)
            if rows is None:
                k[mode] = None
                continue
            where = folders(probe, dst, opts + extra)
            # Only a copy that holds the partner's bytes can list the partner's rows.
            theirs = other_keys.copy() if kind.startswith("foreign") else collections.Counter()
            own, whole, other = ref_keys.copy(), ref_whole.copy(), theirs
            c = collections.Counter(listed=len(rows))
            for rid, key, shape, marked in rows:
                if own[key] > 0:
                    own[key] -= 1
                    c["own"] += 1
                    if whole[key, shape] > 0:
                        whole[key, shape] -= 1
                        c["whole"] += 1
                        c["whole_marked"] += marked
                elif other[key] > 0:
                    other[key] -= 1
                    c["other"] += 1
                    c["other_unmarked"] += not marked
                    c["other_own_folders"] += not where.get(rid, "").startswith("Lost & Found")
            k[mode] = c
        result["kinds"][kind] = k
        os.unlink(dst)
    return result


def main(argv):
    probe, outdir = os.path.abspath(argv[1]), argv[2]
    os.makedirs(outdir, exist_ok=True)
    every = sorted(n for n in os.listdir(SAMPLES) if n.endswith((".pst", ".ost")))
    names = argv[3:] or every
    pair = partners(every)
    with ThreadPoolExecutor(int(os.environ.get("FOREIGN_JOBS", "3"))) as pool:
        results = list(pool.map(lambda n: measure(probe, outdir, n, pair.get(n), every), names))
    totals = collections.defaultdict(collections.Counter)
    ceilings = collections.Counter()
    failed = []
    print("| sample | partner | messages | kind | mode | listed | this file's | whole | whole marked | other's | "
          "other's unmarked | other's in this file's folders |\n|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in results:
        if not r["n"]:
            continue
        for kind in KINDS:
            for mode, _ in MODES:
                if "ceiling" in r["kinds"].get(kind, {}) and mode == MODES[0][0]:
                    ceilings[kind] += r["kinds"][kind]["ceiling"]
                if "ceiling" in r["kinds"].get(kind, {}) and r["kinds"][kind].get(mode):
                    totals[kind, mode]["ceiling"] += r["kinds"][kind]["ceiling"]
                c = r["kinds"].get(kind, {}).get(mode, 0)
                if c is None:
                    failed.append("%s %s %s" % (r["name"], kind, mode))
                    continue
                if not c:
                    continue
                t = totals[kind, mode]
                t["n"] += r["n"]
                t.update(c)
                if c["listed"] != c["own"] or c["own"] != r["n"] or c["whole"] != c["own"] or c["whole_marked"]:
                    print("| %s | %s | %d | %s | %s | %d | %d | %d | %d | %d | %d | %d |" % (
                        r["name"], r["partner"] if kind.startswith("foreign") else "", r["n"], kind, mode,
                        c["listed"], c["own"], c["whole"], c["whole_marked"], c["other"], c["other_unmarked"],
                        c["other_own_folders"]))
    print("\n| kind | mode | messages | listed | this file's | whole | this file's % | whole % | whole marked | "
          "blocks survive | whole % of those | other's | other's unmarked | other's in this file's folders |\n"
          "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for kind in KINDS:
        for mode, _ in MODES:
            t = totals[kind, mode]
            if not t["n"]:
                continue
            ceil = t["ceiling"] if kind != "intact" else t["n"]
            print("| %s | %s | %d | %d | %d | %d | %.1f%% | %.1f%% | %d | %s | %s | %d | %d | %d |" % (
                kind, mode, t["n"], t["listed"], t["own"], t["whole"], 100.0 * t["own"] / t["n"],
                100.0 * t["whole"] / t["n"], t["whole_marked"], ceil if ceil else "-",
                "%.1f%%" % (100.0 * t["whole"] / ceil) if ceil else "-", t["other"], t["other_unmarked"],
                t["other_own_folders"]))
    for kind, n in ceilings.items():
        print("\n%s: %d whole messages where no block is split by a cut (the ceiling)" % (kind, n))
    print("\nRuns failed: %s" % (", ".join(failed) or "none"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
