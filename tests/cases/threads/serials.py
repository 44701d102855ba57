# Reads standard input and writes it with every MSGID serial (the
# hexadecimal digits after the address of a MSGID: or REPLY: value, or in a
# Message-ID the gateway made of one) named S1, S2, ... by its address and
# value in the order they first appear, so that the expected output stays fixed and still shows
# which lines name the same message. Dates of the run are masked as
# msgbase/mask-now.sed does.
import os
import re
import sys

names = {}
# The addresses whose serials are the time of the run (a toss without a
# state database): shown as <time>, since two runs in one second share one.
timed = set(os.environ.get("TIME_SERIALS", "").split())


def name(before, serial):
    # The serial of one address: "MSGID: 2:250/1.7 " and "fido.2=3A250/1=2E7."
    # name the same one.
    address = re.sub(r"^(?:MSGID|REPLY): |^fido\.", "", before).rstrip(" .")
    address = address.replace("=3A", ":").replace("=2E", ".")
    if address in timed:
        return "<time>"
    return names.setdefault((address, serial), "S%d" % (len(names) + 1))


SERIAL = re.compile(r"((?:MSGID|REPLY): \d+:\d+/\d+(?:\.\d+)? )([0-9a-f]{1,8})\b"
                    r"|(fido\.\d+=3A\d+/\d+(?:=2E\d+)?\.)([0-9a-f]{1,8})(?=@)")
NOW = re.compile(r"20\d\d-[01]\d-[0-3]\d [0-2]\d:[0-5]\d:[0-5]\d$")
TEXT_DATE = re.compile(r"^(Text date:  +)[0-3]\d [A-Z][a-z][a-z] \d\d  [0-2]\d:[0-5]\d:[0-5]\d$")
for line in sys.stdin:
    end = "\n" if line.endswith("\n") else ""
    line = SERIAL.sub(lambda m: (m.group(1) or m.group(3)) + name(m.group(1) or m.group(3), m.group(2) or m.group(4)),
                      line.rstrip("\n"))
    line = NOW.sub("<now>", line)
    line = TEXT_DATE.sub(r"\1<now>", line)
    sys.stdout.write(line + end)
