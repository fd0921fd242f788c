#!/usr/bin/python3
"""Opens the saved files of every shared sample in the programs users open them with, as
Debian packages them: the address book khard (every card with a name is listed under that
name), the calendar khal (every .ics imports into a scratch calendar) and the mail indexer
mu (a maildir of every saved message is indexed; From, To, Subject and Date of each equal
the item's, names kept where the item has one). Each program runs with a private HOME and
configuration in a temporary folder.

  open_in_programs.py PST_PROBE SAMPLES_DIR [--keep DIR]

Prints "FAIL<TAB>what<TAB>why" per fault, "COUNT<TAB>program<TAB>name<TAB>ok<TAB>total"
per measure and exits 0 when nothing failed; exits 77 (skipped) when a program is missing.
"""
import concurrent.futures
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
# The placeholder mailbox of a name without an internet address.
UNKNOWN = "unknown@unknown.invalid"
TIMEOUT = 300


class Tally:
    def __init__(self):
        self.counts = {}
        self.failures = []

    def count(self, name, ok, what="", why=""):
        good, total = self.counts.get(name, (0, 0))
        self.counts[name] = (good + (1 if ok else 0), total + 1)
        if not ok:
            self.failures.append("FAIL\t%s\t%s: %s" % (what, name, str(why).replace("\n", " ")[:300]))

    def merge(self, other):
        for name, (good, total) in other.counts.items():
            g, t = self.counts.get(name, (0, 0))
            self.counts[name] = (g + good, t + total)
        self.failures += other.failures


def run(args, env, timeout=TIMEOUT, **kw):
    return subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                          check=False, **kw)


def private_env(home):
    os.makedirs(os.path.join(home, ".config"), exist_ok=True)
    os.makedirs(os.path.join(home, ".local", "share"), exist_ok=True)
    os.makedirs(os.path.join(home, ".cache"), exist_ok=True)
    env = {
        "HOME": home,
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "LANG": "C.UTF-8",
        "LC_ALL": "C.UTF-8",
        "TZ": "UTC",
    }
    return env


def squash(text):
    return re.sub(r"\s+", " ", text or "").strip()


def json_lines(text):
    return [json.loads(line) for line in text.splitlines() if line.startswith("{")]


# ---- khard ----

def check_khard(tally, sample, cards, work):
    vcards = [c for c in cards if c["kind"] == "vcf"]
    if not vcards:
        return
    home = os.path.join(work, "khard-home")
    env = private_env(home)
    book = os.path.dirname(vcards[0]["file"])
    conf = os.path.join(home, ".config", "khard", "khard.conf")
    os.makedirs(os.path.dirname(conf), exist_ok=True)
    with open(conf, "w", encoding="utf-8") as f:
        f.write("[addressbooks]\n[[saved]]\npath = %s\n\n[general]\ndebug = no\ndefault_action = list\n"
                "editor = /bin/true\nmerge_editor = /bin/true\n\n[contact table]\ndisplay = formatted_name\n"
                "group_by_addressbook = no\nreverse = no\nshow_nicknames = no\nshow_uids = yes\n"
                "sort = last_name\nlocalize_dates = no\npreferred_phone_number_type = pref, cell, home\n"
                "preferred_email_address_type = pref, work, home\n\n[vcard]\n"
                "preferred_version = 3.0\nsearch_in_source_files = no\nskip_unparsable = no\n" % book)
    result = run(["khard", "-c", conf, "list", "--parsable"], env)
    listed = {}
    for line in result.stdout.decode("utf-8", "replace").splitlines():
        parts = line.split("\t")
        if len(parts) >= 2:
            listed.setdefault(squash(parts[1]), 0)
            listed[squash(parts[1])] += 1
    if result.returncode != 0:
        tally.count("khard runs", False, sample, result.stderr.decode("utf-8", "replace"))
    tally.count("khard lists every card", sum(listed.values()) == len(vcards), sample,
                "%d listed of %d" % (sum(listed.values()), len(vcards)))
    for card in vcards:
        name = squash(card["name"])
        if not name:
            continue  # a card without any name has nothing to list it by
        ok = listed.get(name, 0) > 0
        if ok:
            listed[name] -= 1
        tally.count("khard lists card by its name", ok, card["file"], "%r not listed" % name)


# ---- khal ----

def check_khal(tally, sample, cards, work):
    events = [c for c in cards if c["kind"] == "ics"]
    if not events:
        return
    home = os.path.join(work, "khal-home")
    env = private_env(home)
    calendar = os.path.join(home, "calendar")
    os.makedirs(calendar)
    conf = os.path.join(home, ".config", "khal", "config")
    os.makedirs(os.path.dirname(conf), exist_ok=True)
    with open(conf, "w", encoding="utf-8") as f:
        f.write("[calendars]\n[[scratch]]\npath = %s\ntype = calendar\n\n[locale]\ntimeformat = %%H:%%M\n"
                "dateformat = %%Y-%%m-%%d\nlongdateformat = %%Y-%%m-%%d\ndatetimeformat = %%Y-%%m-%%d %%H:%%M\n"
                "longdatetimeformat = %%Y-%%m-%%d %%H:%%M\ndefault_timezone = UTC\nlocal_timezone = UTC\n\n"
                "[default]\ndefault_calendar = scratch\n\n[sqlite]\npath = %s\n"
                % (calendar, os.path.join(home, "khal.db")))
    for event in events:
        before = len(os.listdir(calendar))
        result = run(["khal", "-c", conf, "import", "--batch", "-a", "scratch", event["file"]], env)
        after = len(os.listdir(calendar))
        err = result.stderr.decode("utf-8", "replace")
        ok = result.returncode == 0 and after == before + 1 and "error" not in err.lower()
        tally.count("khal imports .ics", ok, event["file"], "exit %d, %d new, %s" % (result.returncode,
                                                                                     after - before, err))


# ---- mu ----

def mu_seconds(date):
    if isinstance(date, list) and len(date) >= 2:
        return date[0] * 65536 + date[1]
    return None


def want_mailboxes(pairs):
    return [(squash(name), (addr or UNKNOWN).lower()) for name, addr in pairs if name or addr]


def got_mailboxes(entries):
    return [(squash(e.get(":name", "")), (e.get(":email") or "").lower()) for e in entries or []]


def same_mailboxes(want, got):
    if len(want) != len(got):
        return False
    for (wn, wa), (gn, ga) in zip(want, got):
        if wa != ga:
            return False
        # A name that only repeats the address is not written.
        if wn and wn.lower() != wa and wn != gn:
            return False
    return True


def check_mu(tally, sample, messages, work):
    if not messages:
        return
    home = os.path.join(work, "mu-home")
    env = private_env(home)
    maildir = os.path.join(work, "maildir")
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(maildir, sub))
    by_path = {}
    for n, message in enumerate(messages):
        target = os.path.join(maildir, "cur", "%d.eml:2," % n)
        shutil.copyfile(message["file"], target)
        by_path[target] = message
    store = os.path.join(home, "mu")
    result = run(["mu", "init", "--muhome=" + store, "--maildir=" + maildir], env)
    if result.returncode != 0:
        tally.count("mu runs", False, sample, result.stderr.decode("utf-8", "replace"))
        return
    result = run(["mu", "index", "--muhome=" + store], env)
    if result.returncode != 0:
        tally.count("mu runs", False, sample, result.stderr.decode("utf-8", "replace"))
        return
    result = run(["mu", "find", "--muhome=" + store, "--format=json", ""], env)
    found = {}
    try:
        for entry in json.loads(result.stdout.decode("utf-8", "replace") or "[]"):
            found[entry.get(":path")] = entry
    except ValueError as e:
        tally.count("mu runs", False, sample, "find: %r" % e)
        return
    for path, message in by_path.items():
        entry = found.get(path)
        what = message["file"]
        tally.count("mu indexes message", entry is not None, what, "not indexed")
        if entry is None:
            continue
        want_from = want_mailboxes(message["from"])
        got_from = got_mailboxes(entry.get(":from"))
        tally.count("mu From equal", same_mailboxes(want_from, got_from), what, "%r, want %r" % (got_from, want_from))
        tally.count("mu From not empty (item has a sender)", not want_from or bool(got_from), what, "empty")
        want_to = want_mailboxes(message["to"])
        got_to = got_mailboxes(entry.get(":to"))
        tally.count("mu To equal", same_mailboxes(want_to, got_to), what, "%r, want %r" % (got_to, want_to))
        tally.count("mu To not empty (item has recipients)", not want_to or bool(got_to), what, "empty")
        want_subject = squash(message["subject"]) if message["subject"] is not None else ""
        got_subject = squash(entry.get(":subject", ""))
        tally.count("mu Subject equal", want_subject == got_subject, what, "%r, want %r" % (got_subject, want_subject))
        if message.get("date") is not None:
            got_date = mu_seconds(entry.get(":date"))
            tally.count("mu Date equal", got_date == message["date"], what, "%r, want %r" % (got_date, message["date"]))


def one_sample(probe, sample, keep):
    tally = Tally()
    name = os.path.basename(sample)
    work = tempfile.mkdtemp(prefix="programs-", dir=keep)
    try:
        emls, cards = os.path.join(work, "eml"), os.path.join(work, "cards")
        os.makedirs(emls)
        os.makedirs(cards)
        env = dict(os.environ, TZ="UTC")
        result = run([probe, "emls", sample, emls], env)
        if result.returncode != 0:
            # A sample the reader cannot open (a password or no store) saves nothing.
            return tally
        messages = json_lines(result.stdout.decode("utf-8"))
        result = run([probe, "cards", sample, cards, "--utf8"], env)
        if result.returncode != 0:
            tally.count("pst-probe cards", False, name, result.stderr.decode("utf-8", "replace"))
            return tally
        saved = json_lines(result.stdout.decode("utf-8"))
        # Nothing written is no saved file: every file the probe names holds something.
        for entry in messages + saved:
            size = os.path.getsize(entry["file"]) if os.path.exists(entry["file"]) else -1
            tally.count("saved file not empty", size > 0, entry["file"], "size %d" % size)
        check_khard(tally, name, saved, work)
        check_khal(tally, name, saved, work)
        check_mu(tally, name, messages, work)
    finally:
        if not keep:
            shutil.rmtree(work, ignore_errors=True)
    return tally


def main():
    args = sys.argv[1:]
    keep = None
    if "--keep" in args:
        keep = args[args.index("--keep") + 1]
        del args[args.index("--keep"):args.index("--keep") + 2]
    if len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    probe, samples = args
    missing = [p for p in ("khard", "khal", "mu") if shutil.which(p) is None]
    if missing:
        print("SKIP: not installed: %s (scripts/install-deps.sh installs them)" % ", ".join(missing))
        return SKIP
    files = sorted(glob.glob(os.path.join(samples, "*.pst")) + glob.glob(os.path.join(samples, "*.ost")))
    if not files:
        print("FAIL\t%s\tno samples" % samples)
        return 1
    tally = Tally()
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for result in pool.map(lambda f: one_sample(probe, f, keep), files):
            tally.merge(result)
    for line in tally.failures:
        print(line)
    for name in sorted(tally.counts):
        good, total = tally.counts[name]
        print("COUNT\t%s\t%d\t%d" % (name, good, total))
    return 1 if tally.failures else 0


if __name__ == "__main__":
    sys.exit(main())
