#!/usr/bin/env python3
"""The toss benchmark: `tollpost -in` of an inbox of mails of about 8 KB
each, a tenth of them with a uuencoded attachment of 100 KB, into a Squish
area, with the users in two sources (a user list holding half of them and
a BBS user file holding all), beside `cat` of the same inbox into a file
followed by `sync` (the toss flushes the area when it closes it), and
beside the same followed by the removal of every inbox file (the toss
must remove the files it tossed; on a file system that discards freed
blocks at once each removal waits for the device). Then the
same with ten times the mails (one run takes at most the 255 files that
the inbox list holds, so they take ten runs) and with ten times the users,
and the growth. Last, the toss with Mime = yes of the same mails written as
MIME (quoted-printable text, base64 attachments in multipart/mixed) beside
the plain toss of the plain mails.

    toss_bench.py BIN_DIR [SCRATCH_DIR]
    toss_bench.py BIN_DIR SCRATCH_DIR MAILS USERS [mime]
    toss_bench.py BIN_DIR SCRATCH_DIR corpus [CORPUS_DIR]

The second form measures one size and prints its one line, with the time
that removing the same inbox files takes alone (the toss removes every
file it tossed; on a file system that discards freed blocks at once that
removal is a large share of the toss).

The third form tosses each mail of the MIME test corpus (CORPUS_DIR, else
../shared/fixtures/mail-corpus beside the checkout), its To: lines made one
for a known user, as an inbox of CORPUS_COPIES copies (default 50) with
Mime = yes and again without it (the same bytes, tossed as text), and
prints the ratio of each mail and the worst, the median and the whole.

Each figure is the best of three runs (TOSS_BENCH_RUNS in the environment
sets another count); the ratios are from the same runs.
Every run works on a fresh copy of the installation (one that has run
once before on an empty inbox, so that its area and its state database
exist, as for every toss but the first) in a folder of its own, and the copies are removed only at the end: a file system without a
journal passes over the inodes freed in the last seconds when it makes a
file, so removing the last copy just before the clock starts would put
that cost on the toss.
"""
import base64
import binascii
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time

RUNS = int(os.environ.get("TOSS_BENCH_RUNS", "3"))
BODY_BYTES = 8 * 1024
ATTACHMENT_BYTES = 100 * 1024


def user_name(n):
    return "First%05d Last%05d" % (n, n)


def bbs_record(name):
    record = bytearray(180)
    record[0:len(name)] = name.encode()
    return bytes(record)


def uuencoded(data, name):
    lines = ["begin 644 %s\n" % name]
    for at in range(0, len(data), 45):
        lines.append(binascii.b2a_uu(data[at:at + 45]).decode())
    lines.append("`\nend\n")
    return "".join(lines)


def make_installation(top, mails, users, mime=False, stay=0, prepare=None):
    for d in ("inbox", "msg", "files", "bad", "users", "bbs", "tmp"):
        os.makedirs(os.path.join(top, d))
    with open(os.path.join(top, "tollpost.cfg"), "w") as f:
        f.write("ServerI = inbox\nFileA = files\nEmailA = msg/email $\nBadA = bad\n"
                "UserF = users\nMax2UserBBS = bbs\nMyA = 2:250/1\nMyDom = bbs.example\n")
        if mime:
            f.write("Mime = yes\n")
    # The user list holds the first half of the users, the BBS user file all.
    with open(os.path.join(top, "users", "userfile"), "w") as f:
        for n in range(users // 2):
            f.write(user_name(n) + "\n")
    with open(os.path.join(top, "bbs", "User.BBS"), "wb") as f:
        for n in range(users):
            f.write(bbs_record(user_name(n)))

    if prepare:
        prepare(top)
    rng = random.Random(mails * 7 + users)
    data = bytes(rng.getrandbits(8) for _ in range(ATTACHMENT_BYTES))
    attachment = uuencoded(data, "data.bin")
    line = "The quick brown fox jumps over the lazy dog, again and again and again.\n"
    body = line * (BODY_BYTES // len(line))
    total = 0
    # The mails that stay: each names an unknown user beside its known one.
    staying = {k * mails // stay for k in range(stay)} if stay else set()
    for i in range(mails):
        n = rng.randrange(users)
        first, last = user_name(n).split()
        mail = ("Return-Path: <sender%d@example.com>\n"
                "Received: from mx.example.com by bbs.example; Tue, 5 Mar 1996 14:07:00 +0100\n"
                "From: Sender %d <sender%d@example.com>\n"
                "To: %s_%s@bbs.example%s\n"
                "Subject: mail %d\n"
                "Date: Tue, 5 Mar 1996 14:07:00 +0100\n"
                "Message-ID: <%d@example.com>\n\n"
                % (i, i, i, first.lower(), last.lower(),
                   ", nobody.here@bbs.example" if i in staying else "", i, i))
        if mime:
            mail = mail[:-1] + "MIME-Version: 1.0\n"
            text = ("Content-Type: text/plain; charset=us-ascii\n"
                    "Content-Transfer-Encoding: quoted-printable\n\n" + body)
            if i % 10 == 0:
                mail += ("Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\n" + text +
                         "\nThe file:\n--b\nContent-Type: application/octet-stream; name=\"data.bin\"\n"
                         "Content-Transfer-Encoding: base64\n\n" +
                         base64.encodebytes(data).decode() + "--b--\n")
            else:
                mail += text
        else:
            mail += body
            if i % 10 == 0:
                mail += "\nThe file:\n\n" + attachment
        path = os.path.join(top, "inbox", "m%06d" % i)
        with open(path, "w") as f:
            f.write(mail)
        total += len(mail)
    return total


def best_of(function):
    best = None
    for _ in range(RUNS):
        took = function()
        best = took if best is None or took < best else best
    return best


def one_size(bin_dir, scratch, mails, users, mime=False, with_removal=False):
    # TOSS_BENCH_STAY=N: N of the mails also name a user the BBS lacks, so
    # they stay in the inbox with their served recipients recorded; the
    # figure is then the one run that tosses them all, and a second run
    # over the mails that stayed is measured too.
    stay = int(os.environ.get("TOSS_BENCH_STAY", "0"))
    tollpost = os.path.join(bin_dir, "tollpost")
    msgbase = os.path.join(bin_dir, "msgbase")
    work = tempfile.mkdtemp(prefix="toss_bench.", dir=scratch)
    try:
        pristine = os.path.join(work, "pristine")

        def prepare(top):
            # The installation has run once before (an empty inbox): its
            # area and its state database exist, as for every toss but the
            # first.
            subprocess.run([msgbase, "create", "squish", os.path.join(top, "msg", "email")],
                           check=True, stdout=subprocess.DEVNULL)
            subprocess.run([tollpost, "-in"], cwd=top, check=True, stdout=subprocess.DEVNULL,
                           env={"PATH": "/usr/bin:/bin", "TOLLPOST": top + "/", "TMP": top + "/tmp/", "TZ": "UTC"})

        size = make_installation(pristine, mails, users, mime, stay, prepare)
        copies = [0]

        def fresh():
            copies[0] += 1
            run_dir = os.path.join(work, "run%d" % copies[0])
            shutil.copytree(pristine, run_dir)
            # The copy goes to disk before the clock starts, so that neither
            # the toss's flushes nor the sync of the baseline write it.
            subprocess.run(["sync"], check=True)
            return run_dir

        def cat_sync():
            run_dir = fresh()
            inbox = os.path.join(run_dir, "inbox")
            names = sorted(os.listdir(inbox))
            start = time.perf_counter()
            with open(os.path.join(run_dir, "copy"), "wb") as out:
                subprocess.run(["cat"] + names, cwd=inbox, stdout=out, check=True)
            subprocess.run(["sync"], check=True)
            return time.perf_counter() - start

        def cat_sync_remove():
            # The same, and then each inbox file removed, as the toss must
            # remove every file it tossed.
            run_dir = fresh()
            inbox = os.path.join(run_dir, "inbox")
            names = sorted(os.listdir(inbox))
            start = time.perf_counter()
            with open(os.path.join(run_dir, "copy"), "wb") as out:
                subprocess.run(["cat"] + names, cwd=inbox, stdout=out, check=True)
            subprocess.run(["sync"], check=True)
            for name in names:
                os.unlink(os.path.join(inbox, name))
            return time.perf_counter() - start

        def remove_inbox():
            run_dir = fresh()
            inbox = os.path.join(run_dir, "inbox")
            paths = [os.path.join(inbox, name) for name in sorted(os.listdir(inbox))]
            start = time.perf_counter()
            for path in paths:
                os.unlink(path)
            return time.perf_counter() - start

        def toss():
            run_dir = fresh()
            env = {"PATH": "/usr/bin:/bin", "TOLLPOST": run_dir + "/", "TMP": run_dir + "/tmp/",
                   "TZ": "UTC"}
            # One run takes as many files as the inbox list holds (255):
            # a larger inbox takes runs until it is empty, as from cron.
            start = time.perf_counter()
            for _ in range(mails // 255 + 2):
                subprocess.run([tollpost, "-in"], cwd=run_dir, env=env, check=True)
                if len(os.listdir(os.path.join(run_dir, "inbox"))) == stay:
                    took = time.perf_counter() - start
                    if stay:
                        start = time.perf_counter()
                        subprocess.run([tollpost, "-in"], cwd=run_dir, env=env, check=True)
                        again.append(time.perf_counter() - start)
                    return took
            sys.exit("toss_bench: mails were left in the inbox")

        again = []

        t_cat = best_of(cat_sync)
        t_cat_rm = best_of(cat_sync_remove)
        t_toss = best_of(toss)
        line = ("toss %d %smails (%d with a 100 KB attachment, %.1f MB), %d users: "
                "tollpost -in %.4fs, cat+sync %.4fs, ratio %.1fx, cat+sync+rm %.4fs, ratio %.2fx"
                % (mails, "MIME " if mime else "", (mails + 9) // 10, size / 1e6, users, t_toss,
                   t_cat, t_toss / t_cat, t_cat_rm, t_toss / t_cat_rm))
        if stay:
            line += ", %d staying with their served recipients recorded, the run after %.4fs" % (
                stay, min(again))
        if with_removal:
            line += ", removing the inbox files alone %.4fs" % best_of(remove_inbox)
        print(line)
        sys.stdout.flush()
        return t_toss
    finally:
        shutil.rmtree(work, ignore_errors=True)


def corpus(bin_dir, scratch, folder):
    """Each corpus mail tossed with Mime = yes beside the plain toss of the
    same bytes."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "inbound"))
    from corpus_test import addressed  # noqa: E402
    copies = int(os.environ.get("CORPUS_COPIES", "50"))
    tollpost = os.path.join(bin_dir, "tollpost")
    msgbase = os.path.join(bin_dir, "msgbase")
    names = sorted(n for n in os.listdir(folder) if n.startswith("msg_"))
    only = os.environ.get("CORPUS_NAMES")  # a few mails: "msg_a.txt,msg_b.txt"
    if only:
        names = [n for n in names if n in only.split(",")]
    work = tempfile.mkdtemp(prefix="toss_bench.", dir=scratch)
    ratios = []
    totals = [0.0, 0.0]
    count = [0]
    try:
        # Nothing is removed before the end: on a file system without a
        # journal (ext4 in that mode), a new file's inode is not one freed in
        # the last half minute, and a folder full of those makes every file
        # the MIME toss creates cost a search past them, a cost of the
        # benchmark's own clean-up rather than of the toss.
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                raw = addressed(f.read())
            pristine = os.path.join(work, "pristine-" + name)
            for d in ("inbox", "msg", "files", "bad", "users", "tmp"):
                os.makedirs(os.path.join(pristine, d))
            with open(os.path.join(pristine, "users", "userfile"), "w") as f:
                f.write("Joe User\n")
            for i in range(copies):
                with open(os.path.join(pristine, "inbox", "m%04d" % i), "wb") as f:
                    f.write(raw)

            def toss(mime):
                count[0] += 1
                run_dir = os.path.join(work, "run%d" % count[0])
                shutil.copytree(pristine, run_dir)
                with open(os.path.join(run_dir, "tollpost.cfg"), "w") as f:
                    f.write("ServerI = inbox\nFileA = files\nEmailA = msg/email $\nBadA = bad\n"
                            "UserF = users\nMyA = 2:250/1\nMyDom = bbs.example\n"
                            + ("Mime = yes\n" if mime else ""))
                subprocess.run([msgbase, "create", "squish", os.path.join(run_dir, "msg", "email")],
                               check=True, stdout=subprocess.DEVNULL)
                env = {"PATH": "/usr/bin:/bin", "TOLLPOST": run_dir + "/",
                       "TMP": run_dir + "/tmp/", "TZ": "UTC"}
                # The installation has run once before (an empty inbox), so
                # that its state database exists, as for every toss but the
                # first.
                inbox = os.path.join(run_dir, "inbox")
                waiting = os.path.join(run_dir, "waiting")
                os.rename(inbox, waiting)
                os.mkdir(inbox)
                subprocess.run([tollpost, "-in"], cwd=run_dir, env=env, check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                os.rmdir(inbox)
                os.rename(waiting, inbox)
                subprocess.run(["sync"], check=True)
                start = time.perf_counter()
                subprocess.run([tollpost, "-in"], cwd=run_dir, env=env, check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                return time.perf_counter() - start

            # The two take turns, so that a busy moment of the machine falls
            # on both alike.
            t_mime = t_plain = None
            for _ in range(RUNS):
                took = toss(True)
                t_mime = took if t_mime is None else min(t_mime, took)
                took = toss(False)
                t_plain = took if t_plain is None else min(t_plain, took)
            totals[0] += t_mime
            totals[1] += t_plain
            ratios.append((t_mime / t_plain, name, t_mime, t_plain))
            print("corpus %s: %d copies, MIME toss %.4fs, plain toss %.4fs, ratio %.2fx"
                  % (name, copies, t_mime, t_plain, t_mime / t_plain))
            sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    ratios.sort()
    worst = ratios[-1]
    median = ratios[len(ratios) // 2]
    print("toss corpus: %d mails of %d copies each, MIME toss / plain toss of the same bytes: "
          "worst %.2fx (%s: %.4fs / %.4fs), median %.2fx (%s: %.4fs / %.4fs), "
          "all mails %.4fs / %.4fs = %.2fx (target at most 1.5x for the worst and the median)"
          % (len(ratios), copies, worst[0], worst[1], worst[2], worst[3], median[0], median[1], median[2],
             median[3], totals[0], totals[1], totals[0] / totals[1]))


def main():
    if len(sys.argv) > 3 and sys.argv[3] == "corpus":
        folder = sys.argv[4] if len(sys.argv) > 4 else os.path.join(
            os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "fixtures", "mail-corpus")
        corpus(sys.argv[1], sys.argv[2], folder)
        return
    if len(sys.argv) < 2:
        sys.exit("usage: toss_bench.py BIN_DIR [SCRATCH_DIR] | BIN_DIR SCRATCH_DIR MAILS USERS [mime]")
    bin_dir = sys.argv[1]
    scratch = sys.argv[2] if len(sys.argv) > 2 else os.environ.get("TMPDIR", "/tmp")
    if len(sys.argv) > 4:
        one_size(bin_dir, scratch, int(sys.argv[3]), int(sys.argv[4]),
                 mime=len(sys.argv) > 5 and sys.argv[5] == "mime", with_removal=True)
        return
    base = one_size(bin_dir, scratch, 255, 2000)
    more_mail = one_size(bin_dir, scratch, 2550, 2000)
    more_users = one_size(bin_dir, scratch, 255, 20000)
    print("toss: 2,550 mails (ten runs) / 255 mails: %.1fx (target at most 11x); "
          "20,000 users / 2,000 users: %.2fx (target at most 1.5x)"
          % (more_mail / base, more_users / base))
    mime = one_size(bin_dir, scratch, 255, 2000, mime=True)
    print("toss with Mime = yes of the same mails as MIME / plain toss: %.2fx (target at most 1.3x)"
          % (mime / base))


if __name__ == "__main__":
    main()
