#!/usr/bin/env python3
"""The thread map benchmark: `tollpost -in` of 255 mails of about 8 KB into
a Squish area, each an Internet reply (In-Reply-To: and References:
naming earlier mails) for a known user, with a state database whose
thread map holds N pairs, beside the same toss with an empty map. Every
mail's ids are looked up in the map, and half of them name a pair that is
there (the reply gets REPLY:); the toss writes a pair of its own for each
mail in the transaction that records it as served. Then the size of the
database file for maps of growing size (the map is to grow linearly).

    thread_bench.py BIN_DIR SCRATCH_DIR [PAIRS]     one toss figure (default 1,000,000)
    thread_bench.py BIN_DIR SCRATCH_DIR growth      the file's size at 10,000, 100,000, 1,000,000 pairs

The pairs are recent (none old enough for ThreadDays to remove), so the
figure is the look-ups and writes of a large map, not its pruning. Each
toss is the best of three runs (THREAD_BENCH_RUNS sets another count), the
runs with the map and with the empty map taking turns, each on a fresh
copy of the installation, the database copied too and flushed to disk
before the clock starts.
"""
import os
import random
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

RUNS = int(os.environ.get("THREAD_BENCH_RUNS", "3"))
MAILS = 255
BODY_BYTES = 8 * 1024
SCHEMA = (
    "CREATE TABLE IF NOT EXISTS thread_map (msgid TEXT NOT NULL, area TEXT NOT NULL,"
    " message_id TEXT NOT NULL, origin INTEGER NOT NULL, number INTEGER NOT NULL DEFAULT 0,"
    " address TEXT NOT NULL DEFAULT '', made INTEGER NOT NULL, PRIMARY KEY (msgid, area)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS thread_map_message_id ON thread_map (message_id);"
    "CREATE INDEX IF NOT EXISTS thread_map_made ON thread_map (made);")


def map_id(n):
    return "<%d.list@lists.example.net>" % n


def make_map(path, pairs):
    """A state database of ours with `pairs` pairs, half tossed mails and
    half BBS messages that went out, as the gateway writes them."""
    db = sqlite3.connect(path)
    db.execute("PRAGMA application_id = 1414546498")
    db.execute("PRAGMA journal_mode = WAL")
    db.executescript(SCHEMA)
    now = int(time.time())
    rng = random.Random(pairs)

    def rows():
        for n in range(pairs):
            if n % 2:
                # Serials all different, spread over the 32 bits as the
                # gateway's (from the mails' keys) are.
                yield ("2:250/1 %08x" % ((n * 2654435761) & 0xFFFFFFFF), "msg/email", map_id(n), 1, n + 1,
                       "sender%d@lists.example.net" % n, now - rng.randrange(86400 * 300))
            else:
                yield ("2:250/1.%d %08x" % (n % 50, n), "msg/email",
                       "<fido.2=3A250/1=2E%d.%08x@bbs.example>" % (n % 50, n), 2, n + 1, "",
                       now - rng.randrange(86400 * 300))
    db.executemany("INSERT INTO thread_map VALUES (?, ?, ?, ?, ?, ?, ?)", rows())
    db.commit()
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.close()


def make_installation(top, pairs):
    for d in ("inbox", "msg", "files", "bad", "users", "tmp"):
        os.makedirs(os.path.join(top, d))
    with open(os.path.join(top, "tollpost.cfg"), "w") as f:
        f.write("ServerI = inbox\nFileA = files\nEmailA = msg/email $\nBadA = bad\n"
                "UserF = users\nMyA = 2:250/1\nMyDom = bbs.example\n")
    with open(os.path.join(top, "users", "userfile"), "w") as f:
        for n in range(200):
            f.write("First%03d Last%03d\n" % (n, n))
    make_map(os.path.join(top, "Tollpost.Db"), pairs)
    rng = random.Random(7)
    line = "The quick brown fox jumps over the lazy dog, again and again and again.\n"
    body = line * (BODY_BYTES // len(line))
    for i in range(MAILS):
        n = rng.randrange(200)
        # Half the mails answer a pair of the map (when it has one); the
        # other half name ids nobody knows.
        known = pairs > 0 and i % 2 == 0
        answered = map_id(rng.randrange(pairs) | 1) if known else "<nobody.%d@example.com>" % i
        mail = ("Return-Path: <sender%d@example.com>\n"
                "From: Sender %d <sender%d@example.com>\n"
                "To: first%03d_last%03d@bbs.example\n"
                "Subject: Re: mail %d\n"
                "Date: Tue, 5 Mar 1996 14:07:00 +0100\n"
                "Message-ID: <%d.reply@example.com>\n"
                "In-Reply-To: %s\n"
                "References: <root.%d@example.com> <other.%d@example.com> %s\n\n"
                % (i, i, i, n, n, i, i, answered, i, i, answered)) + body
        with open(os.path.join(top, "inbox", "m%06d" % i), "w") as f:
            f.write(mail)


def toss_figures(bin_dir, scratch, pairs):
    """The best toss with the map of `pairs` and with an empty map, the
    runs of the two taking turns, so that a busy moment of the machine
    falls on both alike."""
    tollpost = os.path.join(bin_dir, "tollpost")
    msgbase = os.path.join(bin_dir, "msgbase")
    work = tempfile.mkdtemp(prefix="thread_bench.", dir=scratch)
    try:
        pristine = {n: os.path.join(work, "pristine%d" % n) for n in (0, pairs)}
        for n, path in pristine.items():
            make_installation(path, n)
        copies = [0]

        def toss(n):
            copies[0] += 1
            run_dir = os.path.join(work, "run%d" % copies[0])
            shutil.copytree(pristine[n], run_dir)
            subprocess.run([msgbase, "create", "squish", os.path.join(run_dir, "msg", "email")],
                           check=True, stdout=subprocess.DEVNULL)
            subprocess.run(["sync"], check=True)
            env = {"PATH": "/usr/bin:/bin", "TOLLPOST": run_dir + "/", "TMP": run_dir + "/tmp/", "TZ": "UTC"}
            start = time.perf_counter()
            subprocess.run([tollpost, "-in"], cwd=run_dir, env=env, check=True, stdout=subprocess.DEVNULL)
            took = time.perf_counter() - start
            if os.listdir(os.path.join(run_dir, "inbox")):
                sys.exit("thread_bench: mails were left in the inbox")
            db = sqlite3.connect(os.path.join(run_dir, "Tollpost.Db"))
            held = db.execute("SELECT count(*) FROM thread_map").fetchone()[0]
            db.close()
            # A mail's serial may fall on one of the map's (one in millions).
            if not n + MAILS - 3 <= held <= n + MAILS:
                sys.exit("thread_bench: the map holds %d pairs, not %d" % (held, n + MAILS))
            shutil.rmtree(run_dir, ignore_errors=True)
            return took

        full, empty = [], []
        for _ in range(RUNS):
            full.append(toss(pairs))
            empty.append(toss(0))
        return min(full), min(empty)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    bin_dir, scratch = sys.argv[1], sys.argv[2]
    what = sys.argv[3] if len(sys.argv) > 3 else "1000000"
    if what == "growth":
        sizes = []
        for pairs in (10000, 100000, 1000000):
            work = tempfile.mkdtemp(prefix="thread_bench.", dir=scratch)
            try:
                path = os.path.join(work, "Tollpost.Db")
                make_map(path, pairs)
                size = os.path.getsize(path)
            finally:
                shutil.rmtree(work, ignore_errors=True)
            sizes.append((pairs, size))
            print("thread map %d pairs: %d bytes, %.1f bytes a pair" % (pairs, size, size / pairs))
        (n1, s1), (n3, s3) = sizes[0], sizes[-1]
        print("thread map growth %d -> %d pairs: %.1fx the file" % (n1, n3, s3 / s1))
        return
    pairs = int(what)
    full, empty = toss_figures(bin_dir, scratch, pairs)
    print("toss %d replies with a map of %d pairs %.4fs, with an empty map %.4fs, ratio %.2fx"
          % (MAILS, pairs, full, empty, full / empty))


if __name__ == "__main__":
    main()
