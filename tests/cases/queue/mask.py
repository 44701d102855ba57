#!/usr/bin/env python3
"""Prints what a run left in the sendmail queue and its other outputs, with
the identifiers and dates masked by their shape, for the queue cases.

    mask.py [--letters] [--skip LIST] QUEUE [FILE...]

Each entry of QUEUE is printed in the order it was written (by the time of
its "T" line, then by name): its control file, then its data file, each
with its mode, then any other file of the folder. The time of every "T"
line gives the masks: the number itself becomes <TIME>, its asctime text
<ASCTIME>, its month/day/year form <DATE>, and its last four hexadecimal
digits after an identifier's two letters <HEX>; the date written that ends
the gateway's own Message-ID becomes <WRITTEN>. So an identifier whose
digits are not those of its own time, or a date that is not its time, stays
unmasked and shows. With --letters the two letters become ?? as well (for
runs of several copies, which may straddle a second). Names listed in the
file LIST (one a line) are left out. The FILEs (console output, the log)
follow, masked the same way; a log line's own time stamp becomes <LOGTIME>.
"""
import os
import re
import sys
import time

args = sys.argv[1:]
letters = False
skip = set()
while args and args[0].startswith("--"):
    flag = args.pop(0)
    if flag == "--letters":
        letters = True
    elif flag == "--skip":
        with open(args.pop(0)) as f:
            skip = {line.strip() for line in f if line.strip()}
queue, files = args[0], args[1:]


def read(path):
    with open(path, "rb") as f:
        return f.read().decode("latin-1")


names = sorted(n for n in os.listdir(queue) if n not in skip)
times = {}
for name in names:
    if name.startswith("qf"):
        m = re.search(r"^T(\d+)$", read(os.path.join(queue, name)), re.M)
        times[name] = int(m.group(1)) if m else -1


def mask(text):
    text = re.sub(r"\d\d/\d\d/\d+ \d\d:\d\d:\d\d Tollpost", "<LOGTIME> Tollpost", text)
    # The gateway's own Message-ID ends in the message's date written.
    text = re.sub(r"([Mm]essage-[Ii][Dd]: <[^>@]*\.[un]\d+\.)[0-9a-f]{8}@", r"\1<WRITTEN>@", text)
    for t in sorted(set(times.values())):
        if t < 0:
            continue
        tm = time.localtime(t)
        asc = time.strftime("%a %b ", tm) + "%2d" % tm.tm_mday + time.strftime(" %H:%M:%S %Y", tm)
        date = "%02d/%02d/%02d %02d:%02d:%02d" % (tm.tm_mon, tm.tm_mday, tm.tm_year % 100,
                                                  tm.tm_hour, tm.tm_min, tm.tm_sec)
        digits = ("%X" % t)[-4:]
        text = text.replace(asc, "<ASCTIME>").replace(date, "<DATE>").replace(str(t), "<TIME>")
        ident = r"[A-Z]{2}" if letters else r"(?<=[A-Z]{2})"
        text = re.sub(ident + digits + r"\b", ("??" if letters else "") + "<HEX>", text)
    return text


def show(label, path):
    mode = " mode %o" % (os.stat(path).st_mode & 0o7777) if label.startswith("queue") else ""
    sys.stdout.write("=== %s%s\n%s" % (mask(label), mode, mask(read(path))))
    if not read(path).endswith("\n"):
        sys.stdout.write("\n(no line end)\n")


shown = set()
for name in sorted(times, key=lambda n: (times[n], n)):
    shown.add(name)
    show("queue/" + name, os.path.join(queue, name))
    data = "df" + name[2:]
    if data in names:
        shown.add(data)
        show("queue/" + data, os.path.join(queue, data))
for name in names:
    if name not in shown:
        show("queue/" + name, os.path.join(queue, name))
for path in files:
    if os.path.exists(path):
        show(path, path)
    else:
        sys.stdout.write("=== %s absent\n" % path)
