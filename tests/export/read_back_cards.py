#!/usr/bin/python3
"""Reads written vCard and iCalendar files back with independent parsers (vobject and
icalendar, Debian's python3-vobject and python3-icalendar) and compares what they read
with what the test expects.

  read_back_cards.py files MANIFEST
      MANIFEST lines: kind (vcf|ics), path, encoding, start (YYYYMMDDTHHMMSSZ or empty),
      all-day (0|1), tab-separated. Every file must parse; an .ics must hold one VEVENT
      whose DTSTART is the start in UTC (for an all-day event a date whose midnight lies
      within 14 hours of it); a .vcf must hold FN.
  read_back_cards.py values MANIFEST
      MANIFEST lines: path, encoding, field, expected text as UTF-8 hex, tab-separated.
      Fields: fn, n.family, n.given, n.additional, n.prefix, n.suffix, org.N, title,
      note, adr.TYPE.COMPONENT, label.TYPE (vcf); summary, location, description (ics,
      read by both parsers).

Prints one "FAIL<TAB>path<TAB>why" line per fault and "COUNT<TAB>name<TAB>ok<TAB>total"
lines; exits 0 when nothing failed.
"""
import datetime
import sys

import icalendar
import vobject


def read_text(path, encoding):
    with open(path, "rb") as f:
        data = f.read()
    # The plain form is the ANSI code page; bytes it leaves undefined are no parse fault.
    return data.decode(encoding, errors="strict" if encoding == "utf-8" else "replace")


class Tally:
    def __init__(self):
        self.counts = {}
        self.failures = 0

    def count(self, name, ok):
        good, total = self.counts.get(name, (0, 0))
        self.counts[name] = (good + (1 if ok else 0), total + 1)

    def fail(self, path, why):
        self.failures += 1
        print("FAIL\t%s\t%s" % (path, str(why).replace("\n", " ").replace("\t", " ")[:300]))

    def report(self):
        for name in sorted(self.counts):
            good, total = self.counts[name]
            print("COUNT\t%s\t%d\t%d" % (name, good, total))


def check_start(tally, path, parser, value, start, all_day):
    if not start:
        return
    want = datetime.datetime.strptime(start, "%Y%m%dT%H%M%SZ").replace(tzinfo=datetime.timezone.utc)
    if all_day:
        ok = isinstance(value, datetime.date) and not isinstance(value, datetime.datetime)
        if ok:
            midnight = datetime.datetime(value.year, value.month, value.day, tzinfo=datetime.timezone.utc)
            ok = abs((midnight - want).total_seconds()) <= 14 * 3600
    else:
        ok = isinstance(value, datetime.datetime) and value.tzinfo is not None and value == want
    tally.count(parser + " DTSTART equal", ok)
    if not ok:
        tally.fail(path, "%s DTSTART %r, want %s%s" % (parser, value, start, " (all day)" if all_day else ""))


def check_ics(tally, path, text, start, all_day):
    try:
        cal = icalendar.Calendar.from_ical(text)
        events = cal.walk("VEVENT")
        if len(events) != 1:
            raise ValueError("%d VEVENT" % len(events))
        event = events[0]
        for c in cal.walk():
            if c.errors:
                raise ValueError("errors %r" % (c.errors,))
        tally.count("icalendar parses .ics", True)
        check_start(tally, path, "icalendar", event.decoded("DTSTART") if "DTSTART" in event else None, start, all_day)
    except Exception as e:  # noqa: BLE001 - every parser fault is a finding
        tally.count("icalendar parses .ics", False)
        tally.fail(path, "icalendar: %r" % e)
    try:
        cal = vobject.readOne(text)
        event = cal.vevent
        tally.count("vobject parses .ics", True)
        check_start(tally, path, "vobject", event.dtstart.value if hasattr(event, "dtstart") else None, start, all_day)
    except Exception as e:  # noqa: BLE001
        tally.count("vobject parses .ics", False)
        tally.fail(path, "vobject: %r" % e)


def check_vcf(tally, path, text):
    try:
        card = vobject.readOne(text)
        # Touch every line's value, so that decoding faults show here.
        for line in card.lines():
            _ = line.value
        tally.count("vobject parses .vcf", True)
        ok = hasattr(card, "fn")
        tally.count("vobject FN present", ok)
        if not ok:
            tally.fail(path, "no FN")
    except Exception as e:  # noqa: BLE001
        tally.count("vobject parses .vcf", False)
        tally.fail(path, "vobject: %r" % e)


def files(manifest):
    tally = Tally()
    with open(manifest, encoding="utf-8") as f:
        for row in f:
            kind, path, encoding, start, all_day = row.rstrip("\n").split("\t")
            try:
                text = read_text(path, encoding)
            except Exception as e:  # noqa: BLE001
                tally.count("decodes as " + encoding, False)
                tally.fail(path, "decode: %r" % e)
                continue
            if kind == "ics":
                check_ics(tally, path, text, start, all_day == "1")
            else:
                check_vcf(tally, path, text)
    tally.report()
    return tally.failures


ADR_PARTS = ("box", "extended", "street", "city", "region", "code", "country")


def card_field(card, field):
    parts = field.split(".")
    if parts[0] == "n":
        return getattr(card.n.value, parts[1])
    if parts[0] == "org":
        values = card.org.value
        index = int(parts[1])
        return values[index] if index < len(values) else ""
    if parts[0] in ("adr", "label"):
        for line in card.contents.get(parts[0], []):
            if parts[1] in [t.lower() for t in line.params.get("TYPE", [])]:
                if parts[0] == "label":
                    return line.value
                return getattr(line.value, parts[2])
        raise KeyError(field)
    return getattr(card, parts[0]).value


def event_fields(text):
    event = icalendar.Calendar.from_ical(text).walk("VEVENT")[0]
    vevent = vobject.readOne(text).vevent
    return event, vevent


def icalendar_value(tally, event, field, expected):
    """What icalendar reads for the field. Its unescaping (4.0.3) replaces one escape after
    another, so a backslash of the text followed by n, a comma or a semicolon comes back
    wrong even from a rightly escaped value. For a text with a backslash, reading what
    icalendar reads back from a calendar it wrote itself counts as equal (and is counted)."""
    got = str(event[field.upper()])
    if got != expected and "\\" in expected:
        mine = icalendar.Event()
        mine.add(field, expected)
        cal = icalendar.Calendar()
        cal.add_component(mine)
        own = str(icalendar.Calendar.from_ical(cal.to_ical()).walk("VEVENT")[0][field.upper()])
        if got == own and own != expected:
            tally.count("icalendar reads as from its own escape", True)
            return expected
    return got


def values(manifest):
    tally = Tally()
    parsed = {}
    with open(manifest, encoding="utf-8") as f:
        for row in f:
            path, encoding, field, expected_hex = row.rstrip("\n").split("\t")
            expected = bytes.fromhex(expected_hex).decode("utf-8")
            try:
                if path not in parsed:
                    text = read_text(path, encoding)
                    parsed[path] = event_fields(text) if path.endswith(".ics") else vobject.readOne(text)
                item = parsed[path]
                if path.endswith(".ics"):
                    event, vevent = item
                    got = [("icalendar", icalendar_value(tally, event, field, expected)),
                           ("vobject", getattr(vevent, field).value)]
                else:
                    got = [("vobject", card_field(item, field))]
            except Exception as e:  # noqa: BLE001
                tally.count("fields read", False)
                tally.fail(path, "%s: %r" % (field, e))
                continue
            for parser, value in got:
                ok = value == expected
                tally.count("fields read", ok)
                if not ok:
                    tally.fail(path, "%s %s: %r, want %r" % (parser, field, value, expected))
    tally.report()
    return tally.failures


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("files", "values"):
        print(__doc__, file=sys.stderr)
        return 2
    failures = files(sys.argv[2]) if sys.argv[1] == "files" else values(sys.argv[2])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
