#!/usr/bin/python3
"""Reads the text fields of saved files with independent parsers: .eml with Python's email
package, .vcf with vobject, .ics with icalendar (Debian's python3-vobject and
python3-icalendar).

  read_texts.py MANIFEST
      MANIFEST lines: one path a line (.eml, .vcf or .ics).

Prints "path<TAB>field<TAB>value as UTF-8 hex" per field read, and "FAIL<TAB>path<TAB>why"
where a file does not parse. A .vcf or .ics is read as UTF-8 and nothing else: a byte that
is not UTF-8 is a fault. Fields: subject, from.name, body, attachment.N (eml); fn,
n.family, n.given, org.0, note (vcf); summary, location, description (ics).
"""
import email
import email.policy
import sys

import icalendar
import vobject


def out(path, field, value):
    print("%s\t%s\t%s" % (path, field, value.encode("utf-8").hex()))


def read_eml(path):
    with open(path, "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    out(path, "subject", str(msg["subject"] or ""))
    sender = msg["from"]
    if sender is not None and sender.addresses:
        out(path, "from.name", sender.addresses[0].display_name)
    body = msg.get_body(preferencelist=("plain", "html"))
    if body is not None:
        # The text as written: line breaks as LF, without the one a writer puts at the end.
        out(path, "body", body.get_content().replace("\r\n", "\n").rstrip("\n"))
    for i, part in enumerate(msg.iter_attachments()):
        out(path, "attachment.%d" % i, part.get_filename() or "")


def read_vcf(path):
    with open(path, "rb") as f:
        text = f.read().decode("utf-8", errors="strict")
    card = vobject.readOne(text)
    out(path, "fn", card.fn.value)
    out(path, "n.family", card.n.value.family)
    out(path, "n.given", card.n.value.given)
    if hasattr(card, "org"):
        out(path, "org.0", card.org.value[0])
    if hasattr(card, "note"):
        out(path, "note", card.note.value)


def read_ics(path):
    with open(path, "rb") as f:
        text = f.read().decode("utf-8", errors="strict")
    cal = icalendar.Calendar.from_ical(text)
    events = cal.walk("VEVENT")
    if len(events) != 1:
        raise ValueError("%d VEVENT" % len(events))
    for name in ("summary", "location", "description"):
        if name.upper() in events[0]:
            out(path, name, str(events[0][name.upper()]))


def main(manifest):
    failures = 0
    with open(manifest, encoding="utf-8") as f:
        for line in f:
            path = line.rstrip("\n")
            if not path:
                continue
            try:
                if path.endswith(".eml"):
                    read_eml(path)
                elif path.endswith(".vcf"):
                    read_vcf(path)
                else:
                    read_ics(path)
            except Exception as e:  # noqa: BLE001 - every parser fault is a finding
                failures += 1
                print("FAIL\t%s\t%s" % (path, repr(e).replace("\n", " ").replace("\t", " ")[:300]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
