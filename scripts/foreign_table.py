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
                         lost blocks are those that a cut splits.

  shift_1000_40          1000 bytes at 40% of the file written twice (a copy resumed at the
                         wrong point): everything behind them lies 1000 bytes further on.
  shifts_doubled         100, 1000 and 3000 bytes written twice at 20, 40 and 70%.
  shifts_dropped         100, 1000 and 3000 bytes lost at 20, 40 and 70% (a disk image that
                         lost bytes).
                         The shifts' lost blocks are those cut by a shift's edges.
The foreign kinds' lost blocks are those that lie in the overwritten tail.

The intact copy is measured too, as the mark that the damaged copies are held to.
The intact files' Standard rows, with their item shapes and contents hashes (`pst-probe
shapes`), are the references. Rows are matched to references one to one, best agreement
first. An Advanced row whose NID is a reference's, with that reference's key, takes it;
one whose NID is another row of the intact file's in the same mode (a deleted message, an
older node) is another copy of this file's. The other rows (Deep's, named by file offset,
and the nodes Advanced makes for copies that a block's reference count tells of) are
matched by contents: a row whose class, sender, subject (without a "FW: "-like prefix),
delivery time, shape and contents hash equal a free reference's is whole and takes it
before any row that agrees only in its key (an unmarked row before a marked one); a row
that agrees only in its key then takes a reference left over (this file's, not whole). A
row whose key names a reference already taken, or a row of a key that the same mode lists
on the intact file, is another copy of this file's. Copies are counted apart, with how many
of them are not marked. Else a row is the other file's when its key equals a reference row
of the partner's. Of the other file's rows the table counts those not marked (no block that
failed its check) and those listed in a folder other than "Lost & Found" (this file's own
folders); of this file's whole rows, those marked (false marks where the message's blocks
survive; else a part that the shape and hash do not cover was lost).

A reference message's blocks survive when `pst-probe item` reads it in Standard mode, with
no failed block, from the intact file with the lost blocks zeroed (the ceiling file): the
share "whole % of those" counts the whole rows among those messages only, so that it cannot
pass 100%. A second share counts the references whose nodes name one data block in the
intact file (copies of a message that share one heap, which a scan of the bytes finds once)
as one message, whole when a row brings any of them back whole. Advanced runs with --align. Prints Markdown.

FOREIGN_KINDS (comma-separated) in the environment restricts a run. FOREIGN_LOST=1 lists each
message whose blocks survive but that a mode does not bring back whole; FOREIGN_KEEP=1 keeps
the damaged copies in OUTDIR.
"""
import collections
import hashlib
import os
import random
import struct
import subprocess
import sys
import zlib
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


def pst_crc(data):
    """The check value the file's trailers hold: CRC-32 from 0, without the final inversion."""
    return zlib.crc32(data, 0xFFFFFFFF) ^ 0xFFFFFFFF


def blocks(data):
    """(offset, bytes taken) of the blocks whose trailers vouch for them where they lie and
    whose check values hold (a freed block's trailer outlives the bytes written over its
    start: such a block is no block of the file's any more)."""
    lay = damage.read_layout(data)
    ansi, k4 = lay.fmt == "ANSI", lay.fmt == "Unicode-4K"
    unit, trailer = (512, 24) if k4 else (64, 12 if ansi else 16)
    out = []
    for q in range(unit, len(data) + 1, unit):
        t = q - trailer
        if ansi:
            cb, ws, bid, crc = struct.unpack_from("<HHII", data, t)
        else:
            cb, ws, crc, bid = struct.unpack_from("<HHIQ", data, t)
        if cb == 0 or (not k4 and cb > 8192 - trailer) or bid == 0:
            continue
        alloc = (cb + trailer + unit - 1) // unit * unit
        ib = q - alloc
        x = (ib ^ bid) & 0xFFFFFFFF
        if ib >= 0 and ws == ((x >> 16) ^ x) & 0xFFFF and pst_crc(data[ib:ib + cb]) == crc:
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
    """The rows as (id, key, whole, marked), whole being the shape and contents hash; None
    when the run failed."""
    found = shape_rows(probe, path, extra)
    if found is None:
        return None
    return [(cells[0], key, (cells[6], cells[7] if len(cells) > 7 else ""), len(cells) > 8 and cells[8] != "damaged=0")
            for cells, key in found]


def match(rows, refs, ref_ids, theirs, also_own, mode_ids, survive=frozenset()):
    """Matches rows (id, key, whole, marked) to the references (key, whole) one to one, best
    agreement first. A row whose NID (Advanced) is a reference's and whose key is that
    reference's takes it; a row whose NID is one of the intact file's other rows of the mode
    is another copy of this file's (an older node of a message whose contents may equal a
    live one's). The rest (Deep's rows, named by file offset, and nodes the mode made for
    copies that a block's reference count tells of) are matched by key and contents: a row whose key, shape and hash equal a free reference's
    takes it (an unmarked row before a marked one), then a row whose key does. A row left over
    whose key names a reference, or a row that the mode lists on the intact file (also_own:
    their keys), is another copy of this file's; else it is the other file's where its key
    names a row of theirs. Of references equal in key and contents, a row takes one whose
    blocks survive (survive: their indexes) first: such messages cannot be told apart, and
    the one that a row brings back whole is the one whose blocks are there. Returns
    {row id: (what, reference index)}, what being "whole", "own", "copy", "other" or None."""
    out = {}
    by_id = {rid: i for i, rid in enumerate(ref_ids)}
    taken = set()
    for rid, key, whole, marked in rows:
        if rid.startswith("@"):
            continue
        i = by_id.get(rid)
        if i is not None and refs[i][0] == key:
            out[rid] = ("whole" if refs[i][1] == whole else "own", i)
            taken.add(i)
        elif i is None and rid in mode_ids:
            # A NID of the intact file's that names no reference: a deleted message or an
            # older node of this file's, whose contents may equal a live message's.
            out[rid] = ("copy", None)
    free = collections.defaultdict(list)
    for i, (key, whole) in enumerate(refs):
        if i not in taken:
            free[key, whole].append(i)
    # Taken from the end: those whose blocks survive last.
    for idx in free.values():
        idx.sort(key=lambda i: (i in survive, -i))
    # Whole rows first, unmarked before marked, so that a marked or older copy does not take
    # the reference that the live row equals.
    for rid, key, whole, marked in sorted(rows, key=lambda r: r[3]):
        if rid not in out and free[key, whole]:
            out[rid] = ("whole", free[key, whole].pop())
    left = collections.defaultdict(list)
    for key_whole, idx in free.items():
        left[key_whole[0]].extend(idx)
    named = {key for key, _ in refs} | also_own
    other = theirs.copy()
    for rid, key, whole, marked in rows:
        if rid in out:
            continue
        if left[key]:
            out[rid] = ("own", left[key].pop())
        elif key in named:
            out[rid] = ("copy", None)
        elif other[key] > 0:
            other[key] -= 1
            out[rid] = ("other", None)
        else:
            out[rid] = (None, None)
    return out


def surviving(probe, path, refs, ref_ids, opts):
    """The indexes of the references whose message Standard mode reads with no failed block
    from the file at path (the intact file with the lost blocks zeroed)."""
    rows = shapes(probe, path, opts + ["--mode", "standard"]) or []
    by_id = {rid: (whole, marked) for rid, _, whole, marked in rows}
    out = set()
    for i, rid in enumerate(ref_ids):
        if rid in by_id:
            whole, marked = by_id[rid]
            if not marked and whole == refs[i][1]:
                out.add(i)
        else:
            # Not listed (its folder's table lost): read by its NID.
            r = subprocess.run([probe, "item", path, rid, "--mode", "standard"] + opts, capture_output=True,
                               timeout=600)
            if r.returncode == 0:
                out.add(i)
    return out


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
    """The intact file's Standard rows: [(key, whole)] and their ids."""
    rows = shapes(probe, os.path.join(SAMPLES, name), opts + ["--mode", "standard"]) or []
    return [(k, w) for _, k, w, _ in rows], [rid for rid, _, _, _ in rows]


def lost_blocks_zeroed(intact, kind):
    """The intact file with the blocks that the kind's damage loses zeroed, or None for the
    intact kind."""
    if kind == "reordered_8x4k":
        return cut_blocks_zeroed(intact)
    if kind in SHIFTS:
        return blocks_zeroed(intact, lambda ib, alloc: lost_to_shifts(intact, kind, ib, alloc))
    if kind.startswith("foreign_tail_"):
        at = len(intact) * int(kind.split("_")[2]) // 100 // RUN * RUN
        return blocks_zeroed(intact, lambda ib, alloc: ib + alloc > at)
    return None


def damaged_copy(intact, name, kind, partner):
    """The kind's copy of the sample, or None where the kind does not apply."""
    if kind == "intact":
        return intact
    if kind.startswith("foreign_tail_"):
        if not partner:
            return None
        return foreign_tail(intact, open(os.path.join(SAMPLES, partner), "rb").read(), int(kind.split("_")[2]))
    if kind in SHIFTS:
        return shifted(intact, kind)
    try:
        return reordered(intact)
    except ValueError:
        return None


def data_blocks(data):
    """NID -> the key of its data block (BID without its two low bits), as the intact file's
    node tree gives them: copies of a message that share one heap share it."""
    lay = damage.read_layout(data)
    ansi, k4 = lay.fmt == "ANSI", lay.fmt == "Unicode-4K"
    size, meta = (512, 0x1F0) if ansi else (4096, 4056) if k4 else (512, 0x1E8)
    word, fmt = (4, "<I") if ansi else (8, "<Q")
    out, pending, seen = {}, [lay.nbt_root], set()
    while pending and len(seen) < len(data) // size:
        at = pending.pop()
        if at in seen or at + size > len(data):
            continue
        seen.add(at)
        count = struct.unpack_from("<H", data, at + meta)[0] if k4 else data[at + meta]
        cb = data[at + meta + (4 if k4 else 2)]
        level = data[at + meta + (5 if k4 else 3)]
        for k in range(min(count, (meta // cb) if cb else 0)):
            e = at + k * cb
            if level:
                pending.append(struct.unpack_from(fmt, data, e + 2 * word)[0])
            else:
                nid = struct.unpack_from(fmt, data, e)[0]
                out["%X" % nid] = struct.unpack_from(fmt, data, e + word)[0] & ~3
    return out


def count_rows(rows, matched, refs, survive, where, heaps):
    c = collections.Counter(listed=len(rows))
    for rid, key, whole, marked in rows:
        what, idx = matched[rid]
        if what in ("whole", "own"):
            c["own"] += 1
        if what == "whole":
            c["whole"] += 1
            # A mark on a row whose blocks survive is false; where one of its blocks was lost
            # (a part that the shape and hash do not cover), the mark tells the truth.
            c["whole_marked"] += marked and idx in survive
            c["whole_marked_lost"] += marked and idx not in survive
            c["whole_survive"] += idx in survive
        elif what == "copy":
            c["copies"] += 1
            c["copies_unmarked"] += not marked
        elif what == "other":
            c["other"] += 1
            c["other_unmarked"] += not marked
            c["other_own_folders"] += not where.get(rid, "").startswith("Lost & Found")
    # Copies of a message that share one heap (its data block, in the intact file's node
    # tree) are found once by a scan of the bytes. Counted as one message, such a group is
    # whole when one row brings any of them back whole.
    whole_refs = {matched[rid][1] for rid, _, _, _ in rows if matched[rid][0] == "whole"}
    groups = collections.defaultdict(list)
    for i in survive:
        groups[heaps[i]].append(i)
    c["one_survive"] = len(groups)
    c["one_whole"] = sum(any(i in whole_refs for i in g) for g in groups.values())
    return c


def lost_survivors(rows, matched, survive, ref_ids):
    """The references whose blocks survive but that no row brings back whole, as (intact NID,
    row id or "", what): "missing" when no row takes it, else "not whole"."""
    whole, own = set(), {}
    for rid, _, _, _ in rows:
        what, idx = matched[rid]
        if what == "whole":
            whole.add(idx)
        elif what == "own":
            own[idx] = rid
    return [(ref_ids[i], own.get(i, ""), "not whole" if i in own else "missing")
            for i in sorted(survive - whole)]


def measure(probe, outdir, name, partner, all_names):
    src = os.path.join(SAMPLES, name)
    intact = open(src, "rb").read()
    opts = detect(probe, src)
    refs, ref_ids = reference(probe, name, opts)
    result = {"name": name, "n": len(refs), "partner": partner, "kinds": {}}
    if not refs:
        return result
    try:
        blocks_of = data_blocks(intact)
    except (damage.DamageError, struct.error, IndexError):
        blocks_of = {}
    # A reference the node tree does not place is a message of its own.
    heaps = [blocks_of.get(rid, ("nid", rid)) for rid in ref_ids]
    deep_ok = "high" not in opts and "deflect" not in opts and not ("unicode" in opts and intact[10] in (36, 37))
    # What each mode lists on the intact file: a deleted message or an older copy that only
    # Advanced or Deep lists is this file's own, also where the partner holds the same message.
    intact_rows = {mode: shapes(probe, src, opts + extra) or [] for mode, extra in MODES if mode != "deep" or deep_ok}
    also_own = {mode: {key for _, key, _, _ in rows} for mode, rows in intact_rows.items()}
    mode_ids = {mode: {rid for rid, _, _, _ in rows} for mode, rows in intact_rows.items()}
    other_keys = collections.Counter()
    if partner:
        theirs, _ = reference(probe, partner, detect(probe, os.path.join(SAMPLES, partner)))
        other_keys = collections.Counter(k for k, _ in theirs)
    for kind in KINDS:
        data = damaged_copy(intact, name, kind, partner)
        if data is None:
            continue
        dst = os.path.join(outdir, kind + "-" + name)
        with open(dst, "wb") as f:
            f.write(data)
        k = {}
        ceiling = lost_blocks_zeroed(intact, kind)
        survive = set(range(len(refs)))
        if ceiling is not None:
            cut = dst + ".cut"
            with open(cut, "wb") as f:
                f.write(ceiling)
            survive = surviving(probe, cut, refs, ref_ids, opts)
            os.unlink(cut)
        k["ceiling"] = len(survive)
        for mode, extra in MODES:
            if mode == "deep" and not deep_ok:
                continue
            rows = shapes(probe, dst, opts + extra)
            if rows is None:
                k[mode] = None
                continue
            where = folders(probe, dst, opts + extra)
            # Only a copy that holds the partner's bytes can list the partner's rows.
            theirs = other_keys if kind.startswith("foreign") else collections.Counter()
            matched = match(rows, refs, ref_ids, theirs, also_own[mode], mode_ids[mode], survive)
            k[mode] = count_rows(rows, matched, refs, survive, where, heaps)
            k[mode + "_lost"] = lost_survivors(rows, matched, survive, ref_ids)
        result["kinds"][kind] = k
        if not os.environ.get("FOREIGN_KEEP"):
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
    failed = []
    print("| sample | partner | messages | kind | mode | listed | this file's | whole | whole marked | other copies | "
          "other copies unmarked | other's | other's unmarked | other's in this file's folders |\n"
          "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in results:
        if not r["n"]:
            continue
        for kind in KINDS:
            for mode, _ in MODES:
                c = r["kinds"].get(kind, {}).get(mode, 0)
                if c is None:
                    failed.append("%s %s %s" % (r["name"], kind, mode))
                    continue
                if not c:
                    continue
                t = totals[kind, mode]
                t["n"] += r["n"]
                t["ceiling"] += r["kinds"][kind]["ceiling"]
                t.update(c)
                if c["listed"] != c["own"] or c["own"] != r["n"] or c["whole"] != c["own"] or c["whole_marked"]:
                    print("| %s | %s | %d | %s | %s | %d | %d | %d | %d | %d | %d | %d | %d | %d |" % (
                        r["name"], r["partner"] if kind.startswith("foreign") else "", r["n"], kind, mode,
                        c["listed"], c["own"], c["whole"], c["whole_marked"], c["copies"], c["copies_unmarked"],
                        c["other"], c["other_unmarked"], c["other_own_folders"]))
    print("\n| kind | mode | messages | listed | this file's | whole | whole % | whole marked (false) | "
          "whole marked, a block lost | blocks survive | "
          "whole of those | whole % of those | whole % of those, copies of one heap as one | other copies | other copies unmarked | other's | other's unmarked | "
          "other's in this file's folders |\n|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for kind in KINDS:
        for mode, _ in MODES:
            t = totals[kind, mode]
            if not t["n"]:
                continue
            ceil = t["ceiling"]
            print("| %s | %s | %d | %d | %d | %d | %.1f%% | %d | %d | %d | %d | %s | %s | %d | %d | %d | %d | %d |" % (
                kind, mode, t["n"], t["listed"], t["own"], t["whole"], 100.0 * t["whole"] / t["n"],
                t["whole_marked"], t["whole_marked_lost"], ceil, t["whole_survive"],
                "%.1f%%" % (100.0 * t["whole_survive"] / ceil) if ceil else "-",
                "%.1f%% (%d/%d)" % (100.0 * t["one_whole"] / t["one_survive"], t["one_whole"], t["one_survive"])
                if t["one_survive"] else "-", t["copies"], t["copies_unmarked"],
                t["other"], t["other_unmarked"], t["other_own_folders"]))
    print("\nRuns failed: %s" % (", ".join(failed) or "none"))
    if os.environ.get("FOREIGN_LOST"):
        print("\n| sample | kind | mode | intact NID | row | what |\n|---|---|---|---|---|---|")
        for r in results:
            for kind in KINDS:
                for mode, _ in MODES:
                    for nid, rid, what in r["kinds"].get(kind, {}).get(mode + "_lost", []):
                        print("| %s | %s | %s | %s | %s | %s |" % (r["name"], kind, mode, nid, rid, what))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
