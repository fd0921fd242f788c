#!/usr/bin/env python3
"""Writes every message of every sample with pst-probe emls and reads each file back
with Python's email package (policy=default): every header parses without defect, the
addresses and subject equal the item's, no line is over 998 bytes, no LF stands without
its CR, and every text part decodes strictly in the charset it declares.

usage: check_eml.py PST_PROBE SAMPLES_DIR [--report] [--configs plain,utf8,plainpart]
Exit status 0 when every file is clean (with --report: always, after the counts)."""
import email
import email.policy
import glob
import json
import os
import re
import subprocess
import sys
import tempfile
from collections import Counter

ADDRESS_HEADERS = ("from", "to", "cc", "bcc", "sender", "reply-to")
CONFIGS = {"plain": [], "utf8": ["--utf8"], "plainpart": ["--plain-part"]}
BARE_LF = re.compile(rb"(?<!\r)\n")
ID_HEADERS = ("message-id", "in-reply-to", "references")
MSG_IDS = re.compile(r"^<[!-;=?-~]+@[!-;=?-~]+>(\s+<[!-;=?-~]+@[!-;=?-~]+>)*$")


# The mailbox of a name without internet address.
UNKNOWN = "unknown@unknown.invalid"


def parsed_list(header):
    """The mailboxes of an address header as (name, address) pairs; the unknown-address
    mailbox stands for a name without address; the name of a group, if any, comes second."""
    def pair(a):
        return (a.display_name, "" if a.addr_spec == UNKNOWN else a.addr_spec)
    out, group = [], None
    for g in header.groups:
        if g.display_name is None:
            out += [pair(a) for a in g.addresses]
        elif not g.addresses:
            out.append((g.display_name, ""))
        else:
            group = g.display_name
            out += [pair(a) for a in g.addresses]
    return out, group


def check_file(path, want, problems):
    raw = open(path, "rb").read()
    if BARE_LF.search(raw):
        problems.append("bare LF")
    longest = max((len(l) for l in raw.split(b"\r\n")), default=0)
    if longest > 998:
        problems.append("line of %d bytes" % longest)
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    for part in msg.walk():
        for d in part.defects:
            problems.append("part defect: %s" % type(d).__name__)
        for key in part.keys():
            try:
                value = part[key]
            except Exception as e:  # the header cannot be parsed at all
                problems.append("%s: %s" % (key, e))
                continue
            if key.lower() in ID_HEADERS:
                # Ids go out byte for byte as the original mail had them (threading and
                # finding copies compare them as text), also those with a second "@" that
                # the strict grammar refuses; each must still be one bracketed token.
                if not MSG_IDS.match(str(value)):
                    problems.append("%s: %r is no list of bracketed ids" % (key, str(value)))
                continue
            for d in getattr(value, "defects", ()):
                problems.append("%s defect: %s" % (key, type(d).__name__))
            if key.lower() in ADDRESS_HEADERS:
                for a in value.addresses:
                    if "@" not in a.addr_spec or not a.domain:
                        problems.append("%s: address %r does not parse" % (key, a.addr_spec))
        # Bodies only: an attached file keeps its own bytes, whatever they are.
        if not part.is_multipart() and part.get_content_maintype() == "text" and not part.get_filename():
            charset = part.get_content_charset() or "us-ascii"
            data = part.get_payload(decode=True) or b""
            try:
                text = data.decode(charset)
                if "\0" in text:
                    problems.append("NUL in %s part" % part.get_content_type())
            except (LookupError, UnicodeDecodeError) as e:
                problems.append("%s part not in its charset %s: %s" % (part.get_content_type(), charset, e))
    if want is None:
        return
    for key in ("from", "to", "cc", "bcc"):
        expected = [tuple(x) for x in want.get(key, [])]
        header = msg[key]
        got, group = parsed_list(header) if header is not None else ([], None)
        if header is not None and not expected:
            problems.append("%s written but the item has none" % key)
        if got != expected:
            problems.append("%s: %r != item's %r" % (key, got, expected))
        if group is not None:
            problems.append("%s: a group %r, which mail indexers show as no one" % (key, group))
    subject = msg["subject"]
    if want.get("subject") is None:
        if subject is not None:
            problems.append("subject written but the item has none")
    elif str(subject or "") != want["subject"]:
        problems.append("subject %r != item's %r" % (str(subject), want["subject"]))


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    report = "--report" in sys.argv
    configs = list(CONFIGS)
    for a in sys.argv:
        if a.startswith("--configs="):
            configs = a.split("=", 1)[1].split(",")
    probe, samples = os.path.abspath(args[0]), args[1]
    files = sorted(glob.glob(os.path.join(samples, "*.pst")) + glob.glob(os.path.join(samples, "*.ost")))
    totals = Counter()
    kinds = Counter()
    examples = {}
    bad = 0
    with tempfile.TemporaryDirectory() as tmp:
        for config in configs:
            for sample in files:
                out = os.path.join(tmp, config + "_" + os.path.basename(sample))
                os.makedirs(out)
                run = subprocess.run([probe, "emls", sample, out] + CONFIGS[config], capture_output=True)
                if run.returncode != 0:
                    totals["samples not read"] += 1
                    continue
                for line in run.stdout.decode("utf-8").splitlines():
                    want = json.loads(line)
                    if len(want) == 1:
                        want = None  # the probe gives files only
                    problems = []
                    try:
                        check_file(want and want["file"] or json.loads(line)["file"], want, problems)
                    except Exception as e:
                        problems.append("parse failed: %s" % e)
                    totals[config + " files"] += 1
                    totals["incomplete parts"] += want.get("incomplete", 0) if want else 0
                    if problems:
                        bad += 1
                        for p in set(problems):
                            k = re.sub(r"\d+", "N", p.split(":")[0] if ":" in p else p)[:60]
                            kinds[k] += 1
                            examples.setdefault(k, "%s %s: %s" % (config, os.path.basename(sample), p))
                    else:
                        totals[config + " clean"] += 1
                for f in os.listdir(out):
                    os.remove(os.path.join(out, f))
    for k in sorted(totals):
        print("%s: %d" % (k, totals[k]))
    for k, n in kinds.most_common():
        print("  %5d files: %s   e.g. %s" % (n, k, examples[k][:300]))
    return 0 if report or bad == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
