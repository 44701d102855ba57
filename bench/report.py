#!/usr/bin/env python3
"""Runs every benchmark of the project at its size, a tenth of it and ten
times it, and writes BENCHMARKS.md: each figure beside its cat-style
baseline as a ratio from the same run, the growth from each size to the
next as a factor and as an exponent, and the targets beside them, each
target's goal said in the report itself (TARGETS).

    report.py BIN_DIR [SCRATCH_DIR] [OUTPUT]

BIN_DIR holds the built programs and benchmarks (a RelWithDebInfo or
Release build with TOLLPOST_BENCH on), SCRATCH_DIR the folder the
benchmarks work in (it should lie on the file system the gateway would
use; default $TMPDIR or /tmp), OUTPUT the report (default BENCHMARKS.md at
the top of the checkout). Progress goes to standard error. The report names
the commit of the checkout (or BENCH_COMMIT, when the build is of another
tree). BENCH_ONLY=jam_areas (a comma-separated list of the benchmark
functions below) runs just those; give such a run its own OUTPUT.

The growth exponent of two sizes n1 < n2 with times t1, t2 is
log(t2 / t1) / log(n2 / n1): 1.0 is linear; for n2 = 10 n1 it is
log10(t2 / t1).
"""
import datetime
import math
import os
import platform
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)


def log(text):
    sys.stderr.write(text + "\n")
    sys.stderr.flush()


def run(command, timeout=900):
    """Runs one benchmark command; its standard output, or None on failure."""
    log("  $ " + " ".join(command))
    start = time.perf_counter()
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              timeout=timeout)
    except subprocess.TimeoutExpired:
        log("    timed out")
        return None
    log("    %.1fs: %s" % (time.perf_counter() - start, done.stdout.strip()[:300]))
    if done.returncode != 0:
        log("    failed (%d): %s" % (done.returncode, done.stderr.strip()[:300]))
        return None
    return done.stdout


def number(pattern, text):
    found = re.search(pattern, text)
    return float(found.group(1)) if found else None


def best(command, runs, key):
    """The output of the run (of `runs`) whose figure `key` is lowest."""
    outputs = [o for o in (run(command) for _ in range(runs)) if o]
    outputs = [o for o in outputs if key(o) is not None]
    return min(outputs, key=key) if outputs else None


def exponent(n1, t1, n2, t2):
    if not (t1 and t2 and t1 > 0 and t2 > 0):
        return None
    return math.log(t2 / t1) / math.log(n2 / n1)


def secs(t):
    if t is None:
        return "—"
    return "%.1f ms" % (t * 1000) if t < 1 else "%.2f s" % t


def times(x, digits=2):
    return "—" if x is None else ("%." + str(digits) + "fx") % x


def verdict(value, limit):
    if value is None or limit is None:
        return "—"
    return "met" if value <= limit else "**missed**"


def fmt_n(n):
    return "{:,}".format(n)


class Report:
    def __init__(self):
        self.figures = []  # (benchmark, size text, figure name, t, baseline name, b, target)
        self.growth = []   # (benchmark, what, n1, n2, t1, t2, b1, b2, target factor)
        self.notes = []

    def figure(self, bench, size, name, t, base_name, b, target=None):
        ratio = t / b if t is not None and b else None
        self.figures.append((bench, size, name, t, base_name, b, ratio, target))

    def grow(self, bench, what, n1, n2, t1, t2, b1=None, b2=None, target=None):
        self.growth.append((bench, what, n1, n2, t1, t2, b1, b2, target))


# ---- The benchmarks ----

def message_base(r, bin_dir, scratch):
    log("message base")
    key = lambda o: number(r"append\+read ([0-9.]+)s", o)
    t = {}
    for n in (1000, 10000, 100000):
        out = best([os.path.join(bin_dir, "msgapi_bench"), str(n), scratch], 3, key)
        if not out:
            continue
        total = key(out)
        flushes = number(r"unlock and close with their fsyncs ([0-9.]+)s", out)
        cat_sync = number(r"cat>file\+sync ([0-9.]+)s", out)
        cat_file = number(r"\| cat>file ([0-9.]+)s", out)
        named = n in (10000, 100000)
        size = "%s messages of 2.4 KB" % fmt_n(n)
        r.figure("Message base: append + read back", size, "with the flushes", total,
                 "`cat > file` + `sync`", cat_sync, 3.0 if named else None)
        r.figure("Message base: append + read back", size, "without unlock and close", total - flushes,
                 "`cat > file`", cat_file, 8.0 if named else None)
        t[n] = (total, cat_sync)
    for n1, n2 in ((1000, 10000), (10000, 100000)):
        if n1 in t and n2 in t:
            r.grow("Message base: append + read back (with the flushes)", "messages", n1, n2, t[n1][0], t[n2][0],
                   t[n1][1], t[n2][1], 11.0 if n2 == 100000 else None)


def jam_areas(r, bin_dir, scratch):
    """JAM areas beside Squish areas: the message base append and read back
    (goal: within 1.5x the Squish figure of the same run at 10,000
    messages) and the outbound scan (goal: within 3x `cat` of the area's
    .jdt at 100,000 messages, 10 unsent)."""
    log("JAM areas")
    key = lambda o: number(r"append\+read ([0-9.]+)s", o)
    bench = os.path.join(bin_dir, "msgapi_bench")
    t = {}
    for n in (1000, 10000, 100000):
        # The two kinds take turns, so that both meet the same load.
        outs = {"squish": [], "jam": []}
        for _ in range(3):
            for kind in ("squish", "jam"):
                out = run([bench, str(n), scratch, kind])
                if out and key(out) is not None:
                    outs[kind].append(out)
        if not outs["squish"] or not outs["jam"]:
            continue
        squish = min(key(o) for o in outs["squish"])
        jam = min(key(o) for o in outs["jam"])
        r.figure("JAM area: append + read back", "%s messages of 2.4 KB" % fmt_n(n), "JAM, with the flushes", jam,
                 "Squish area, same run", squish, 1.5 if n == 10000 else None)
        t[n] = (jam, squish)
    for n1, n2 in ((1000, 10000), (10000, 100000)):
        if n1 in t and n2 in t:
            r.grow("JAM area: append + read back (with the flushes)", "messages", n1, n2, t[n1][0], t[n2][0],
                   t[n1][1], t[n2][1])
    tollpost = os.path.join(bin_dir, "tollpost")
    scan_bench = os.path.join(bin_dir, "outbound_bench")
    key = lambda o: number(r"ScanOut ([0-9.]+)s", o)
    s = {}
    for n in (10000, 100000):
        out = best([scan_bench, "scan", str(n), "2048", tollpost, scratch, "jam"], 3, key)
        if not out:
            continue
        cat = number(r"cat>/dev/null ([0-9.]+)s", out)
        report = number(r"CountOutbound ([0-9.]+)s", out)
        size = "%s JAM messages, 2 KB texts, 10 unsent" % fmt_n(n)
        r.figure("Outbound, JAM area: `tollpost -po` (CountOutbound)", size, "report", report,
                 "`cat AREA.jdt > /dev/null`", cat)
        r.figure("Outbound, JAM area: `tollpost -out` (ScanOut)", size, "scan, 10 sent", key(out),
                 "`cat AREA.jdt > /dev/null`", cat, 3.0 if n == 100000 else None)
        s[n] = (key(out), cat)
    if 10000 in s and 100000 in s:
        r.grow("Outbound, JAM area: ScanOut, 2 KB texts", "messages", 10000, 100000, s[10000][0], s[100000][0],
               s[10000][1], s[100000][1])


def msg_listing(r, bin_dir, scratch):
    log("*.MSG listing")
    t = {}
    for n in (1000, 10000, 100000):
        out = run([os.path.join(bin_dir, "msg_list_bench"), str(n), scratch, os.path.join(bin_dir, "msgbase")])
        if not out:
            continue
        walk = number(r"\| list ([0-9.]+)s", out)
        tool = number(r"msgbase list ([0-9.]+)s", out)
        cat = number(r"cat>/dev/null ([0-9.]+)s", out)
        size = "%s files + 100 stray numbers" % fmt_n(n)
        named = n == 10000
        r.figure("*.MSG area: list", size, "library walk (next message, header)", walk,
                 "`cat` of its files", cat, 3.0 if named else None)
        r.figure("*.MSG area: list", size, "`msgbase list`", tool, "`cat` of its files", cat,
                 3.0 if named else None)
        t[n] = (tool, cat)
    for n1, n2 in ((1000, 10000), (10000, 100000)):
        if n1 in t and n2 in t:
            r.grow("*.MSG area: `msgbase list`", "files", n1, n2, t[n1][0], t[n2][0], t[n1][1], t[n2][1])


def outbound_scan(r, bin_dir, scratch):
    log("outbound scan")
    tollpost = os.path.join(bin_dir, "tollpost")
    bench = os.path.join(bin_dir, "outbound_bench")
    key = lambda o: number(r"ScanOut ([0-9.]+)s", o)
    t = {}
    for n, text in ((10000, 2048), (100000, 2048), (1000000, 2048), (100000, 8192)):
        out = best([bench, "scan", str(n), str(text), tollpost, scratch], 1 if n >= 1000000 else 3, key)
        if not out:
            continue
        cat = number(r"cat>/dev/null ([0-9.]+)s", out)
        report = number(r"CountOutbound ([0-9.]+)s", out)
        scan = key(out)
        size = "%s messages, %d KB texts, 10 unsent" % (fmt_n(n), text // 1024)
        named = n == 100000 and text == 2048
        r.figure("Outbound: `tollpost -po` (CountOutbound)", size, "report", report,
                 "`cat AREA.sqd > /dev/null`", cat, 3.0 if named else None)
        r.figure("Outbound: `tollpost -out` (ScanOut)", size, "scan, 10 sent", scan,
                 "`cat AREA.sqd > /dev/null`", cat, 3.0 if named else None)
        t[(n, text)] = (scan, report, cat)
    for n1, n2 in ((10000, 100000), (100000, 1000000)):
        if (n1, 2048) in t and (n2, 2048) in t:
            a, b = t[(n1, 2048)], t[(n2, 2048)]
            r.grow("Outbound: ScanOut, 2 KB texts", "messages", n1, n2, a[0], b[0], a[2], b[2], 11.0)
            r.grow("Outbound: CountOutbound, 2 KB texts", "messages", n1, n2, a[1], b[1], a[2], b[2], 11.0)
    if (100000, 2048) in t and (100000, 8192) in t:
        a, b = t[(100000, 2048)], t[(100000, 8192)]
        r.texts = [("ScanOut", a[0], b[0]), ("CountOutbound", a[1], b[1]), ("`cat` of the .sqd", a[2], b[2])]


def outbound_send(r, bin_dir, scratch):
    log("outbound hand-over")
    tollpost = os.path.join(bin_dir, "tollpost")
    bench = os.path.join(bin_dir, "outbound_bench")
    key = lambda o: number(r"ScanOut ([0-9.]+)s", o)
    t = {}
    for n in (100, 1000, 10000):
        out = best([bench, "send", str(n), "4096", tollpost, scratch], 3 if n <= 100 else 1, key)
        if not out:
            continue
        bare = number(r"bare hand-over ([0-9.]+)s", out)
        r.figure("Outbound: `tollpost -out` of unsent 4 KB messages", "%s messages" % fmt_n(n),
                 "scan and hand-over", key(out), "bare hand-over (same sendmail, same bytes)", bare,
                 1.5 if n in (1000, 10000) else None)
        t[n] = (key(out), bare)
    for n1, n2 in ((100, 1000), (1000, 10000)):
        if n1 in t and n2 in t:
            r.grow("Outbound: ScanOut through a discarding sendmail", "messages", n1, n2, t[n1][0], t[n2][0],
                   t[n1][1], t[n2][1], 11.0 if n2 == 10000 else None)


def queue(r, bin_dir, scratch):
    log("sendmail queue")
    key = lambda o: number(r"SendQ ([0-9.]+)s", o)
    t = {}
    for n in (100, 1000, 10000):
        out = best([os.path.join(bin_dir, "queue_bench"), str(n), scratch], 3 if n <= 100 else 1, key)
        if not out:
            continue
        plain = number(r"plain write\+flush\+link ([0-9.]+)s", out)
        r.figure("Queue: SendQ of 4 KB copies", "%s copies" % fmt_n(n), "SendQ", key(out),
                 "plain program (same three files: write, flush, link)", plain,
                 1.5 if n in (1000, 10000) else None)
        t[n] = (key(out), plain)
    for n1, n2 in ((100, 1000), (1000, 10000)):
        if n1 in t and n2 in t:
            r.grow("Queue: SendQ", "copies", n1, n2, t[n1][0], t[n2][0], t[n1][1], t[n2][1],
                   11.0 if n2 == 10000 else None)


def toss(r, bin_dir, scratch):
    log("toss")
    script = os.path.join(HERE, "toss_bench.py")
    t = {}

    def one(mails, users, mime=False):
        # Best of five where a run is short, of three for 2,550 mails.
        os.environ["TOSS_BENCH_RUNS"] = "5" if mails <= 255 else "3"
        out = run([sys.executable, script, bin_dir, scratch, str(mails), str(users)] + (["mime"] if mime else []))
        if not out:
            return None
        got = (number(r"tollpost -in ([0-9.]+)s", out), number(r"cat\+sync ([0-9.]+)s", out),
               number(r"removing the inbox files alone ([0-9.]+)s", out),
               number(r"cat\+sync\+rm ([0-9.]+)s", out))
        before = t.get((mails, users, mime))
        if before:  # another round of the same size: the best of each figure
            got = tuple(min(a, b) if a is not None and b is not None else a or b for a, b in zip(before, got))
        t[(mails, users, mime)] = got
        return got

    # The toss of 255 mails with 200, 2,000 and 20,000 users, taking turns
    # for three rounds, so that the sizes compared see the same device (the
    # removals' and flushes' waits change with what else the machine does).
    for _ in range(3):
        for users in (200, 2000, 20000):
            one(255, users)
    for mails in (25, 255, 2550):
        got = t.get((mails, 2000, False)) if mails == 255 else one(mails, 2000)
        if got:
            r.figure("Toss: `tollpost -in`", "%s mails, 2,000 users" % fmt_n(mails), "toss", got[0],
                     "`cat` of the inbox into a file + `sync`", got[1], 4.0 if mails == 255 else None)
            r.figure("Toss: `tollpost -in`", "%s mails, 2,000 users" % fmt_n(mails), "toss", got[0],
                     "`cat` of the inbox into a file + `sync` + removing the inbox files", got[3],
                     2.5 if mails == 255 else None)
    for users in (200, 20000):
        got = t.get((255, users, False))
        if got:
            r.figure("Toss: `tollpost -in`", "255 mails, %s users" % fmt_n(users), "toss", got[0],
                     "`cat` of the inbox into a file + `sync`", got[1])
    for mails in (25, 255, 2550):
        got = one(mails, 2000, mime=True)
        if got:
            plain = t.get((mails, 2000, False))
            r.figure("Toss: `tollpost -in`, Mime = yes", "%s MIME mails, 2,000 users" % fmt_n(mails), "toss",
                     got[0], "`cat` of the inbox into a file + `sync`", got[1])
            if plain:
                r.figure("Toss: Mime = yes beside the plain toss", "%s mails" % fmt_n(mails),
                         "MIME toss", got[0], "plain toss of the same mails", plain[0],
                         1.3 if mails == 255 else None)
    for n1, n2 in ((25, 255), (255, 2550)):
        for mime in (False, True):
            a, b = t.get((n1, 2000, mime)), t.get((n2, 2000, mime))
            if a and b:
                r.grow("Toss" + (", Mime = yes" if mime else ""), "mails", n1, n2, a[0], b[0], a[1], b[1],
                       11.0 if (n2 == 2550 and not mime) else None)
    for u1, u2 in ((200, 2000), (2000, 20000)):
        a, b = t.get((255, u1, False)), t.get((255, u2, False))
        if a and b:
            r.grow("Toss of 255 mails", "users", u1, u2, a[0], b[0], None, None, 1.1 if u2 == 20000 else None)
    r.toss = t


def threads(r, bin_dir, scratch):
    log("thread map")
    script = os.path.join(HERE, "thread_bench.py")
    for pairs in (10000, 100000, 1000000):
        out = run([sys.executable, script, bin_dir, scratch, str(pairs)], timeout=1800)
        if out:
            r.figure("Toss with the thread map", "255 replies, a map of %s pairs" % fmt_n(pairs), "toss",
                     number(r"map of [0-9]+ pairs ([0-9.]+)s", out), "the same toss with an empty map",
                     number(r"empty map ([0-9.]+)s", out), 1.1 if pairs == 1000000 else None)
    out = run([sys.executable, script, bin_dir, scratch, "growth"], timeout=1800)
    if out:
        r.thread_sizes = [(int(n), int(b)) for n, b in
                          re.findall(r"thread map ([0-9]+) pairs: ([0-9]+) bytes", out)]


def mime_corpus(r, bin_dir, scratch):
    log("MIME toss of the mail corpus")
    folder = os.environ.get("TOLLPOST_MAIL_CORPUS") or os.path.join(TOP, "..", "shared", "fixtures", "mail-corpus")
    if not os.path.isdir(folder):
        log("no mail corpus at %s (TOLLPOST_MAIL_CORPUS): skipped" % folder)
        return
    os.environ["TOSS_BENCH_RUNS"] = "5"
    os.environ["CORPUS_COPIES"] = "50"
    out = run([sys.executable, os.path.join(HERE, "toss_bench.py"), bin_dir, scratch, "corpus", folder], timeout=1800)
    if not out:
        return
    m = re.search(r"toss corpus: (\d+) mails .*worst ([0-9.]+)x \((\S+): ([0-9.]+)s / ([0-9.]+)s\), "
                  r"median ([0-9.]+)x \((\S+): ([0-9.]+)s / ([0-9.]+)s\), all mails ([0-9.]+)s / ([0-9.]+)s", out)
    if not m:
        return
    size = "%s corpus mails, 50 copies each" % m.group(1)
    base = "plain toss (Mime = no) of the same bytes"
    r.figure("Toss: a corpus mail with Mime = yes", size, "worst mail (%s)" % m.group(3), float(m.group(4)),
             base, float(m.group(5)), 1.5)
    r.figure("Toss: a corpus mail with Mime = yes", size, "median mail (%s)" % m.group(7), float(m.group(8)),
             base, float(m.group(9)), 1.5)
    r.figure("Toss: a corpus mail with Mime = yes", size, "all mails", float(m.group(10)), base,
             float(m.group(11)))


def user_lookup(r, bin_dir, scratch):
    log("user lookup")
    bench = os.path.join(bin_dir, "user_lookup_bench")
    t = {}
    for users, recipients in ((5000, 2550), (50000, 2550), (500000, 2550), (50000, 255), (50000, 25500)):
        out = run([bench, str(users), str(recipients), scratch])
        if not out:
            continue
        look = number(r"LookupBbsName ([0-9.]+)s", out)
        unknown = number(r"keys not known first ([0-9.]+)s", out)
        read = number(r"read both files once ([0-9.]+)s", out)
        t[(users, recipients)] = (look, read)
        size = "%s recipients; list and User.BBS of %s users each" % (fmt_n(recipients), fmt_n(users))
        r.figure("User lookup: LookupBbsName", size, "lookups, the recipients handed over first (as the toss does)",
                 look, "reading both files once", read, 3.0 if (users, recipients) == (50000, 2550) else None)
        r.figure("User lookup: LookupBbsName", size, "lookups one by one, no keys known first", unknown,
                 "reading both files once", read)
    for u1, u2 in ((5000, 50000), (50000, 500000)):
        a, b = t.get((u1, 2550)), t.get((u2, 2550))
        if a and b:
            r.grow("User lookup of 2,550 recipients", "users in each source", u1, u2, a[0], b[0], a[1], b[1])
    for k1, k2 in ((255, 2550), (2550, 25500)):
        a, b = t.get((50000, k1)), t.get((50000, k2))
        if a and b:
            r.grow("User lookup, sources of 50,000 users", "recipients", k1, k2, a[0], b[0], a[1], b[1])
    r.lookup = t


# ---- The report ----

def machine(scratch):
    lines = []
    try:
        cpus = os.cpu_count()
        with open("/proc/meminfo") as f:
            mem = int(f.readline().split()[1]) // (1024 * 1024)
        lines.append("%d cores, %d GiB of memory, Linux %s" % (cpus, mem, platform.release()))
    except OSError:
        pass
    try:
        fs = subprocess.run(["findmnt", "-n", "-o", "FSTYPE,OPTIONS", "-T", scratch], stdout=subprocess.PIPE,
                            text=True).stdout.strip()
        if fs:
            kind, _, options = fs.partition(" ")
            lines.append("scratch folder `%s` on %s (%s)" % (scratch, kind, options.strip()))
    except OSError:
        pass
    try:
        load = os.getloadavg()
        lines.append("load average at the start %.1f (other work shares the machine)" % load[0])
    except OSError:
        pass
    return lines


def write(r, output, bin_dir, scratch, started, took, commit):
    out = []
    w = out.append
    w("# Benchmarks")
    w("")
    w("Written by `bench/report.sh` (one run, %s, %s of running) from the build in `%s` at commit %s."
      % (started.strftime("%Y-%m-%d %H:%M"), secs(took), bin_dir, commit or "?"))
    for line in machine(scratch):
        w("- " + line)
    w("")
    w("Every benchmark runs at its size (the one its targets are set for), a tenth of it and ten times it. "
      "A ratio is the figure divided by its baseline from the same run. The growth from a size n1 to "
      "n2 = 10 n1 is t(n2)/t(n1) and its exponent log10(t(n2)/t(n1)): 1.0 is linear, above 1 the cost "
      "grows faster than the work (for 25 and 255 mails the exponent is taken over 255/25). "
      "The targets are the goals below; a dash means there is none for that size. Times are the best "
      "of three runs where a run takes less than about two seconds, else of one run (see each section).")
    w("")
    w("## The targets")
    w("")
    for line in TARGETS:
        w(line)
    w("")
    w("## Figures beside their baselines")
    w("")
    w("| Benchmark | Size | Figure | Time | Baseline | Baseline time | Ratio | Target | |")
    w("|---|---|---|---:|---|---:|---:|---:|---|")
    for bench, size, name, t, base_name, b, ratio, target in r.figures:
        w("| %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            bench, size, name, secs(t), base_name, secs(b), times(ratio, 1 if (ratio or 0) >= 10 else 2),
            ("≤ %gx" % target) if target else "—", verdict(ratio, target)))
    w("")
    w("## Growth")
    w("")
    w("| Benchmark | Grows in | From → to | Time | Growth | Exponent | Baseline growth (exponent) "
      "| Target | |")
    w("|---|---|---|---:|---:|---:|---:|---:|---|")
    for bench, what, n1, n2, t1, t2, b1, b2, target in r.growth:
        g = t2 / t1 if t1 and t2 else None
        e = exponent(n1, t1, n2, t2)
        bg = b2 / b1 if b1 and b2 else None
        be = exponent(n1, b1, n2, b2)
        w("| %s | %s | %s → %s | %s → %s | %s | %s | %s | %s | %s |" % (
            bench, what, fmt_n(n1), fmt_n(n2), secs(t1), secs(t2), times(g, 1), "—" if e is None else "%.2f" % e,
            "—" if bg is None else "%.1fx (%.2f)" % (bg, be), ("≤ %gx" % target) if target else "—",
            verdict(g, target)))
    w("")
    if getattr(r, "texts", None):
        w("Outbound, 100,000 messages with 8 KB texts beside the same area with 2 KB texts (target: ScanOut "
          "and CountOutbound at most 1.3x, the text of a message that stays is never read):")
        w("")
        w("| Figure | 2 KB texts | 8 KB texts | 8 KB / 2 KB | Target | |")
        w("|---|---:|---:|---:|---:|---|")
        for name, a, b in r.texts:
            target = None if name.startswith("`cat") else 1.3
            ratio = b / a if a and b else None
            w("| %s | %s | %s | %s | %s | %s |" % (name, secs(a), secs(b), times(ratio), ("≤ %gx" % target)
                                                   if target else "—", verdict(ratio, target)))
        w("")
    misses = [(bench, size, "%.2fx, target %gx" % (ratio, target), True)
              for bench, size, _, _, _, _, ratio, target in r.figures
              if ratio is not None and target is not None and ratio > target]
    misses += [(bench, "%s → %s %s" % (fmt_n(n1), fmt_n(n2), what), "grew %.1fx, target %gx" % (t2 / t1, target),
                False) for bench, what, n1, n2, t1, t2, _, _, target in r.growth
               if t1 and t2 and target is not None and t2 / t1 > target]
    if getattr(r, "texts", None):
        misses += [("Outbound: %s, 8 KB texts beside 2 KB" % name, "100,000 messages",
                    "%.2fx, target 1.3x" % (b2 / a2), False) for name, a2, b2 in r.texts
                   if not name.startswith("`cat") and a2 and b2 and b2 / a2 > 1.3]
    w("## Figures that miss their target")
    w("")
    if not misses:
        w("None in this run.")
    for bench, size, figure, is_ratio in misses:
        cause = next((text for head, text in MISS_NOTES if is_ratio and bench.startswith(head)), "")
        w("- %s, %s: %s%s" % (bench, size, figure, (". " + cause) if cause else ""))
    w("")
    w("## What each benchmark does")
    w("")
    for line in NOTES:
        w(line)
    sizes = getattr(r, "thread_sizes", [])
    if sizes:
        w("")
        w("### The thread map's file")
        w("")
        w("| Pairs | File | Bytes a pair | Growth from the size before (linear: 10.0x) |")
        w("|---:|---:|---:|---:|")
        before = None
        for pairs, size in sizes:
            w("| %s | %.1f MB | %.1f | %s |" % (fmt_n(pairs), size / 1e6, size / pairs,
                                               "%.1fx" % (size / before) if before else "—"))
            before = size
    toss = getattr(r, "toss", {})
    if toss:
        w("")
        w("### Where the toss's time goes")
        w("")
        w("| Mails | Toss | `cat` + `sync` | Removing the same inbox files alone | Toss less the removal, "
          "beside `cat` + `sync` |")
        w("|---:|---:|---:|---:|---:|")
        for (mails, users, mime), (tt, cat, rm, _) in sorted(toss.items()):
            if users != 2000 or mime or tt is None or cat is None or rm is None:
                continue
            w("| %s | %s | %s | %s | %s |" % (fmt_n(mails), secs(tt), secs(cat), secs(rm), times((tt - rm) / cat, 1)))
        w("")
        per_file = [rm / mails for (mails, users, mime), (tt, cat, rm, _) in toss.items()
                    if users == 2000 and not mime and rm and mails >= 255]
        for line in TOSS_NOTES:
            options = subprocess.run(["findmnt", "-n", "-o", "OPTIONS", "-T", scratch], stdout=subprocess.PIPE,
                                     text=True).stdout
            removal = ("On this machine's file system (mounted with `discard`) removing a file whose blocks are "
                       "on disk waits for the device to discard them" if "discard" in options.split(",") else
                       "Removing a file whose blocks are on disk frees them")
            w(line.replace("{per_file}", "%.2f ms" % (1000 * min(per_file)) if per_file else "a fraction of a "
                           "millisecond").replace("{removal}", removal))
    with open(output, "w") as f:
        f.write("\n".join(out) + "\n")


MISS_NOTES = [
    ("Toss: `tollpost -in`", "The removal of the tossed inbox files and the flushes of the decoded "
                             "attachments take most of the time on this machine; see *Where the toss's time "
                             "goes* below."),
]

TARGETS = [
    "- **Message base**: at 10,000 and 100,000 messages, appending and reading back with the flushes "
    "within 3x `cat > file` + `sync`, and without the unlock and close within 8x `cat > file`; from "
    "10,000 to 100,000 messages at most 11x the time (the cost grows with the messages, no faster).",
    "- ***.MSG listing**: at 10,000 files, the library's walk and `msgbase list` within 3x `cat` of the "
    "area's files: numbers far above the rest do not make the walk try every number up to them.",
    "- **JAM areas**: at 10,000 messages, appending and reading back a JAM area within 1.5x the Squish "
    "figure of the same run; `tollpost -out` of a JAM area of 100,000 messages within 3x `cat` of its "
    ".jdt.",
    "- **Outbound scan**: at 100,000 messages, `tollpost -po` and `tollpost -out` each within 3x `cat` "
    "of the .sqd; at most 11x the time for ten times the messages; with 8 KB texts at most 1.3x the "
    "time with 2 KB texts (the text of a message that stays is never read).",
    "- **Outbound hand-over**: at 1,000 and 10,000 messages, the scan and hand-over within 1.5x the bare "
    "hand-over of the same bytes to the same sendmail; from 1,000 to 10,000 messages at most 11x.",
    "- **Queue**: at 1,000 and 10,000 copies, SendQ within 1.5x a plain program that writes, flushes and "
    "links the same three files; from 1,000 to 10,000 copies at most 11x.",
    "- **Toss**: at 255 mails within 4x `cat` of the inbox + `sync` (the first target, set before the "
    "removal of the inbox files was counted), and within 2.5x the honest baseline that also removes the "
    "same inbox files (the toss must remove every file it tossed, and on this file system each removal "
    "waits for the device); from 255 to 2,550 mails at most 11x; from 2,000 to 20,000 users at most 1.1x "
    "(a lookup costs the same however many users the sources hold); with Mime = yes, 255 mails within "
    "1.3x the plain toss.",
    "- **MIME toss of real mail**: each mail of the mail corpus, tossed alone with Mime = yes, within 1.5x "
    "the plain toss (Mime = no) of the same bytes, for the median mail and for the worst: decoding, and "
    "writing the decoded attachments to FileA, add little to a toss.",
    "- **User lookup**: the lookups of 2,550 recipients (255 mails of 10) over a user list and a BBS "
    "user file of 50,000 users each within 3x reading both files once: the toss hands its recipients "
    "over first and each source is read once for all of them.",
]

NOTES = [
    "- **Message base** (`bench/msgapi_bench.cpp`): N messages of about 2.4 KB appended to a Squish area "
    "in one open under the lock, as the toss writes, then read back one by one as the outbound scan "
    "reads; beside `cat` writing a file of the same size (and `sync` of it when the area's flushes are "
    "counted). Sizes 1,000, 10,000 (its targets') and 100,000 messages.",
    "- **JAM areas** (`bench/msgapi_bench.cpp` with `jam`, `bench/outbound_bench.cpp scan` with `jam`): the "
    "message-base benchmark above on a JAM area beside a Squish area, the two kinds taking turns, best of three "
    "each (goal: the JAM figure within 1.5x the Squish figure of the same run at 10,000 messages); and the "
    "outbound scan above on a JAM area of N messages, 10 unsent, beside `cat` of its .jdt to /dev/null "
    "(goal: `tollpost -out` within 3x that at 100,000 messages). Sizes 1,000, 10,000 and 100,000 messages, "
    "and 10,000 and 100,000 for the scan.",
    "- ***.MSG listing** (`bench/msg_list_bench.cpp`): an area of N message files of about 1.5 KB and 100 "
    "files at numbers far above the rest, listed by the library's walk and by `msgbase list`, beside "
    "`cat` of all its files (their names handed over through `xargs`, so that 100,000 files fit the "
    "argument limit). Best of three. Sizes 1,000, 10,000 (its targets') and 100,000 files.",
    "- **Outbound scan** (`bench/outbound_bench.cpp scan`): a Squish area of N messages all marked sent "
    "but the 10 newest, `tollpost -po` (the report) and `tollpost -out` (the scan, with a sendmail that "
    "discards its input) beside `cat` of the area's .sqd to /dev/null from the page cache. Sizes 10,000, "
    "100,000 (its targets') and 1,000,000 messages (a .sqd of 2.4 GB), best of three but for the "
    "1,000,000 run (one run: building its area is the cost), and 100,000 messages with 8 KB texts.",
    "- **Outbound hand-over** (`bench/outbound_bench.cpp send`): N unsent messages of 4 KB scanned out "
    "through a discarding sendmail, beside the bare hand-over: a small program starting the same "
    "sendmail N times and writing it the same bytes. Sizes 100, 1,000 (its targets') and 10,000 "
    "messages; one run each but for 100 (best of three).",
    "- **Queue** (`bench/queue_bench.cpp`): N copies of a 4 KB transit file queued by SendQ beside a "
    "small program that writes, flushes and links the same three files per copy, the two taking turns in "
    "blocks of 100. Sizes 100, 1,000 (its targets') and 10,000 copies; one run each but for 100.",
    "- **Toss with the thread map** (`bench/thread_bench.py`): 255 mails of about 8 KB, each a reply "
    "(In-Reply-To: and References:) for a known user, half of them naming a pair of the map, tossed into a "
    "Squish area with a state database whose thread map holds 10,000, 100,000 or 1,000,000 recent pairs, "
    "beside the same toss with an empty map (target: at most 1.1x at 1,000,000 pairs). Best of "
    "three. The map file's size at 10,000, 100,000 and 1,000,000 pairs is in *The thread map's file*.",
    "- **Toss** (`bench/toss_bench.py`): an inbox of N mails of about 8 KB (every tenth with a uuencoded "
    "attachment of 100 KB) tossed into a Squish area with the users in a user list (half of them) and a "
    "BBS user file (all), beside `cat` of the inbox into a file followed by `sync`, and beside the same "
    "followed by the removal of each inbox file (the second baseline). 2,550 mails take ten "
    "runs of `tollpost -in` (the inbox list holds 255 files). Sizes 25, 255 (its targets') and 2,550 "
    "mails with 2,000 users; 200, 2,000 and 20,000 users with 255 mails (these three take turns for "
    "three rounds, the best of each kept, so that the sizes compared see the same device); and the "
    "same mails written as MIME with Mime = yes. Best of five runs (three for 2,550 mails), each run on a fresh copy that went to disk before the clock "
    "started, of an installation that has run once before on an empty inbox (its area and its state "
    "database exist, as for every toss but the first).",
    "- **MIME toss of real mail** (`bench/toss_bench.py BIN SCRATCH corpus`): each mail of the mail corpus "
    "(`../shared/fixtures/mail-corpus` beside the checkout, or TOLLPOST_MAIL_CORPUS; skipped without it), "
    "addressed to a known user as the corpus test does, 50 copies in the inbox, tossed by one `tollpost -in` "
    "with Mime = yes and, beside it, with Mime = no; best of five runs each, the two taking turns, every run "
    "on a fresh copy of an installation that has run once before on an empty inbox, gone to disk before the "
    "clock started. The worst and the median of the per-mail ratios are the figures; the mails with "
    "attachments write one file to FileA for each decoded part (the plain toss writes none).",
    "- **User lookup** (`bench/user_lookup_bench.cpp`): LookupBbsName for 255 mails of 10 recipients "
    "(2,550 keys: a third names of the user list, a third names only in the BBS user file, a sixth "
    "aliases, a sixth nobody) through one run's UserDirectory over a text user list and a BBS user file "
    "(180-byte records) of N users each, the list first; beside reading both files once in 128 KB "
    "blocks as `cat` does, in the same process. Best of three. Sizes 5,000, 50,000 (its targets') and "
    "500,000 users, and 255, 2,550 and 25,500 recipients over 50,000 users (the lookups amortised "
    "constant: each source is read once per run). The lookups are timed as the toss makes them, all "
    "keys handed to the directory first (ExpectUserLookups: each source read once for them, keeping only "
    "the users they may find), and also one by one with no keys known first (each source read whole and "
    "its names tabled, as for a lookup the toss did not announce).",
]

TOSS_NOTES = [
    "{removal} ({per_file} a file in this run); "
    "the toss must remove every inbox file it tossed (the inbox clean-up), which the first baseline does "
    "not and the second does. Each decoded attachment is written to a temporary file; when the session of "
    "its area ends, the attachments of the session are flushed one after the other, then each takes its "
    "name, then FileA is flushed once (26 files in the 255-mail run, in one session), so that no mail "
    "leaves the inbox before its attachment is safe on disk; every attachment of this benchmark has the "
    "same name, so each also replaces (and discards) the one before it. What the toss does besides the "
    "removal is in the last column.",
]


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: report.py BIN_DIR [SCRATCH_DIR] [OUTPUT]")
    bin_dir = os.path.abspath(sys.argv[1])
    scratch = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.environ.get("TMPDIR", "/tmp"))
    output = sys.argv[3] if len(sys.argv) > 3 else os.path.join(TOP, "BENCHMARKS.md")
    for program in ("tollpost", "msgbase", "msgapi_bench", "msg_list_bench", "outbound_bench", "queue_bench",
                    "user_lookup_bench"):
        if not os.access(os.path.join(bin_dir, program), os.X_OK):
            sys.exit("report.py: %s/%s is missing (build with TOLLPOST_BENCH=ON)" % (bin_dir, program))
    os.makedirs(scratch, exist_ok=True)
    started = datetime.datetime.now()
    commit = os.environ.get("BENCH_COMMIT") or subprocess.run(
        ["git", "-C", TOP, "rev-parse", "--short", "HEAD"], stdout=subprocess.PIPE, text=True).stdout.strip()
    start = time.perf_counter()
    r = Report()
    steps = (message_base, jam_areas, msg_listing, outbound_scan, outbound_send, queue, toss, threads, mime_corpus,
             user_lookup)
    # BENCH_ONLY=name,name runs just those (the function names above).
    only = [name for name in os.environ.get("BENCH_ONLY", "").split(",") if name]
    if only:
        steps = [step for step in steps if step.__name__ in only]
    for step in steps:
        # What one benchmark left to write back or discard goes to disk
        # before the next starts.
        subprocess.run(["sync"])
        time.sleep(2)
        step(r, bin_dir, scratch)
    write(r, output, bin_dir, scratch, started, time.perf_counter() - start, commit)
    log("wrote %s" % output)


if __name__ == "__main__":
    main()
