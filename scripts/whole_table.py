#!/usr/bin/env python3
"""Measures how whole the messages are that each recovery mode brings back from damaged
copies of the shared samples.

    whole_table.py PST_PROBE OUTDIR [SAMPLE...]

For every sample the intact file's Standard list, with each row's item shape (`pst-probe
shapes`: body sizes, count and sizes of attachments), is the reference. Damaged copies are
written to OUTDIR (the shared damage tool's nine kinds and the kinds below). Per mode a
row is correct when class, sender, subject (without a "FW: "-like prefix) and delivery
time equal a reference row's, and whole when its shape equals that row's shape too. A
delivery time of "N/A" (Standard and Advanced: the message has none) equals an empty one
(what a Deep row shows for the same message).

The ceiling of a kind is the number of messages whose blocks all survive: a copy of the
damaged file with the header and every B-tree page put back from the intact file is read
in Standard mode, and its whole messages are counted (displaced copies lose no block).

Standard and Advanced run with --align; format and encoding are those Auto Detect gives
on the intact file (as a user sets them by hand). Auto Detect is also run on each damaged
copy; it is right when it gives the intact file's answer. Prints Markdown tables.

WHOLE_KINDS (comma-separated damage kinds) and WHOLE_MODES (comma-separated modes) in the
environment restrict a run; the intact reference is always read.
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
sys.path.insert(0, os.path.join(SHARED, "tools"))
import damage  # noqa: E402

SAMPLES = os.path.join(SHARED, "testdata", "pst")
TOOL_KINDS = ["header_zeroed", "nbt_root_zeroed", "bbt_root_zeroed", "roots_zeroed", "displaced_1000",
              "displaced_3", "truncated_70", "page_noise_2", "btree_pages_zeroed"]
OWN_KINDS = ["truncated_40", "truncated_90", "zeroed_runs_8x4k", "header_and_btree_zeroed"]
KINDS = ["intact"] + TOOL_KINDS + OWN_KINDS
if os.environ.get("WHOLE_KINDS"):
    KINDS = [k for k in KINDS if k in os.environ["WHOLE_KINDS"].split(",")]
PREFIX = re.compile(r"^[^:\s]{1,4}: ")
MODES = [("standard", ["--mode", "standard", "--align"]), ("advanced", ["--mode", "advanced", "--align"]),
         ("deep", ["--mode", "deep"])]
if os.environ.get("WHOLE_MODES"):
    MODES = [m for m in MODES if m[0] in os.environ["WHOLE_MODES"].split(",")]


def own_damage(data, kind):
    if kind.startswith("truncated_"):
        return bytes(data[:len(data) * int(kind.split("_")[1]) // 100])
    if kind == "zeroed_runs_8x4k":
        # Eight runs of eight zeroed 512-byte sectors, placed from a seed and the content.
        rng = random.Random("zeroed-runs-" + hashlib.sha256(data).hexdigest())
        buf = bytearray(data)
        for _ in range(8):
            at = rng.randrange(0x4400, max(0x4401, len(buf) - 4096)) & ~511
            buf[at:at + 4096] = bytes(min(4096, len(buf) - at))
        return bytes(buf)
    if kind == "header_and_btree_zeroed":
        buf, _ = damage.CLASSES["btree_pages_zeroed"](data)
        buf = bytearray(buf)
        buf[0:512] = bytes(512)
        return bytes(buf)
    raise ValueError(kind)


def make(data, kind):
    if kind == "intact":
        return bytes(data)
    if kind in TOOL_KINDS:
        out, _ = damage.CLASSES[kind](data)
        return out
    return own_damage(data, kind)


def live_btree_pages(data, lay):
    """Offsets of the pages the intact file's two B-trees reach from the header's roots.
    Pages whose trailer merely looks like a B-tree page's (stale pages, or their leftover
    trailers in space since given to blocks) are not among them."""
    ansi, k4 = lay.fmt == "ANSI", lay.fmt == "Unicode-4K"
    if ansi:
        cent_at, level_at, entry, fmt = 496, 499, 12, "<III"
    elif k4:
        cent_at, level_at, entry, fmt = 4056, 4061, 24, "<QQQ"
    else:
        cent_at, level_at, entry, fmt = 488, 491, 24, "<QQQ"
    seen, todo = set(), [lay.nbt_root, lay.bbt_root]
    while todo:
        off = todo.pop()
        if off in seen or off < 0 or off + lay.page_size > len(data) or not damage.btree_page_type(data, lay, off):
            continue
        seen.add(off)
        if data[off + level_at] == 0:
            continue
        cent = struct.unpack_from("<H" if k4 else "<B", data, off + cent_at)[0]
        for k in range(min(cent, lay.page_size // entry)):
            todo.append(struct.unpack_from(fmt, data, off + k * entry)[2])
    return seen


def restored(intact, damaged):
    """The damaged bytes with the header and the intact file's live B-tree pages put back."""
    buf = bytearray(damaged[:len(intact)].ljust(len(intact), b"\0"))
    lay = damage.read_layout(intact)
    buf[0:512] = intact[0:512]
    for off in live_btree_pages(intact, lay):
        buf[off:off + lay.page_size] = intact[off:off + lay.page_size]
    return bytes(buf)


def run(probe, args, timeout=600):
    try:
        r = subprocess.run([probe] + args, capture_output=True, text=True, errors="replace", timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, "timeout"
    return r.stdout, r.stderr if r.returncode == 0 else "exit %d: %s" % (r.returncode, r.stderr[-300:])


def shapes(probe, path, extra):
    out, err = run(probe, ["shapes", path] + extra)
    rows = collections.Counter()
    whole = collections.Counter()
    if out is None:
        return rows, whole, err
    for line in out.splitlines():
        cells = line.split("\t")
        if len(cells) < 7:
            continue
        key = (cells[1], cells[2], PREFIX.sub("", cells[3]), "" if cells[4] == "N/A" else cells[4])
        rows[key] += 1
        whole[key + (cells[6],)] += 1
    return rows, whole, (err if err and not err.startswith("exit") else None) if out is not None else err


def detect(probe, path):
    out, _ = run(probe, ["detect", path])
    return (out or "").strip()


def settings(detected):
    f = dict(kv.split("=") for kv in detected.split() if "=" in kv)
    t = "ansi" if f.get("version") == "ANSI" else "unicode"
    e = f.get("encryption", "NONE").lower()
    return ["--type", t, "--encryption", e if e in ("none", "compressible", "high", "deflect") else "none"]


def measure(probe, outdir, name):
    src = os.path.join(SAMPLES, name)
    intact = open(src, "rb").read()
    det = detect(probe, src)
    opts = settings(det)
    ref_rows, ref_whole, _ = shapes(probe, src, opts + ["--mode", "standard"])
    n = sum(ref_rows.values())
    result = {"name": name, "n": n, "kinds": {}, "detect": {}, "deep_ok": "high" not in opts and "deflect" not in opts
              and not ("unicode" in opts and intact[10] in (36, 37))}
    if n == 0:
        return result
    for kind in KINDS:
        try:
            data = make(intact, kind)
        except Exception as exc:  # the kind does not apply to this file
            result["kinds"][kind] = {"skip": str(exc)}
            continue
        dst = os.path.join(outdir, kind + "-" + name)
        with open(dst, "wb") as f:
            f.write(data)
        k = {"problems": []}
        if kind.startswith("displaced"):
            k["ceiling"] = sum(ref_whole.values())
        else:
            rst = dst + ".restored"
            with open(rst, "wb") as f:
                f.write(restored(intact, data))
            _, w, _ = shapes(probe, rst, opts + ["--mode", "standard"])
            k["ceiling"] = sum((ref_whole & w).values())
            os.unlink(rst)
        for mode, extra in MODES:
            rows, whole, err = shapes(probe, dst, opts + extra)
            k[mode] = (sum((ref_rows & rows).values()), sum((ref_whole & whole).values()))
            if err:
                k["problems"].append("%s: %s" % (mode, err))
        if kind in ("header_zeroed", "displaced_1000", "displaced_3", "header_and_btree_zeroed"):
            result["detect"][kind] = detect(probe, dst) == det
        result["kinds"][kind] = k
    return result


def main(argv):
    probe, outdir = os.path.abspath(argv[1]), argv[2]
    os.makedirs(outdir, exist_ok=True)
    names = argv[3:] or sorted(n for n in os.listdir(SAMPLES) if n.endswith((".pst", ".ost")))
    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda n: measure(probe, outdir, n), names))
    totals = collections.defaultdict(collections.Counter)
    deep = collections.defaultdict(collections.Counter)
    detect_right = collections.Counter()
    problems = []
    for r in results:
        if not r["n"]:
            continue
        print("\n### %s (%d messages)\n" % (r["name"], r["n"]))
        print("| damage | ceiling | %s |\n|---|---|%s" % (" | ".join(m + " rows/whole" for m, _ in MODES),
                                                   "---|" * len(MODES)))
        for kind in KINDS:
            k = r["kinds"].get(kind)
            if not k or "skip" in k:
                continue
            print("| %s | %d | %s |" % (kind, k["ceiling"], " | ".join("%d/%d" % k[m] for m, _ in MODES)))
            t = totals[kind]
            t["n"] += r["n"]
            t["ceiling"] += k["ceiling"]
            for m, _ in MODES:
                t[m + "_rows"] += k[m][0]
                t[m + "_whole"] += k[m][1]
            if r["deep_ok"] and "deep" in k and kind in ("intact", "btree_pages_zeroed"):
                deep[kind]["n"] += r["n"]
                deep[kind]["ceiling"] += k["ceiling"]
                deep[kind]["whole"] += k["deep"][1]
                deep[kind]["rows"] += k["deep"][0]
            problems += ["%s %s %s" % (r["name"], kind, p) for p in k["problems"]]
        for kind, ok in r["detect"].items():
            detect_right[kind, ok] += 1
    print("\n### Per damage kind\n")
    print("| damage | messages | ceiling | standard rows | standard whole | advanced rows | advanced whole "
          "| advanced whole / ceiling | deep rows | deep whole |\n|---|---|---|---|---|---|---|---|---|---|")
    for kind in KINDS:
        t = totals[kind]
        if not t["n"]:
            continue
        pct = 100.0 * t["advanced_whole"] / t["ceiling"] if t["ceiling"] else 100.0
        print("| %s | %d | %d | %d | %d | %d | %d | %.1f%% | %d | %d |" % (
            kind, t["n"], t["ceiling"], t["standard_rows"], t["standard_whole"], t["advanced_rows"],
            t["advanced_whole"], pct, t["deep_rows"], t["deep_whole"]))
    print("\n### Deep on the samples it accepts\n\n| copy | messages | ceiling | rows | whole | whole % |"
          "\n|---|---|---|---|---|---|")
    for kind, t in deep.items():
        print("| %s | %d | %d | %d | %d | %.1f%% |" % (kind, t["n"], t["ceiling"], t["rows"], t["whole"],
                                                     100.0 * t["whole"] / max(1, t["n"])))
    print("\n### Auto Detect on damaged copies (right / wrong)\n\n| copy | right | wrong |\n|---|---|---|")
    for kind in ("header_zeroed", "displaced_1000", "displaced_3", "header_and_btree_zeroed"):
        print("| %s | %d | %d |" % (kind, detect_right[kind, True], detect_right[kind, False]))
    print("\n### Problems (timeouts, failed runs)\n")
    for p in problems or ["none"]:
        print("- " + p)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
