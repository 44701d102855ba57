# Reads standard input and writes it with every MSGID serial (the
# hexadecimal digits after the address of a MSGID: or REPLY: value, or in a
# Message-ID the gateway made of one) named S1, S2, ... in the order they
# first appear, so that the expected output stays fixed and still shows
# which lines name the same message. Dates of the run are masked as
# msgbase/mask-now.sed does.
import re
import sys

names = {}


def name(serial):
    return names.setdefault(serial, "S%d" % (len(names) + 1))


SERIAL = re.compile(r"((?:MSGID|REPLY): \d+:\d+/\d+(?:\.\d+)? )([0-9a-f]{1,8})\b"
                    r"|(fido\.\d+=3A\d+/\d+(?:=2E\d+)?\.)([0-9a-f]{1,8})(?=@)")
NOW = re.compile(r"20\d\d-[01]\d-[0-3]\d [0-2]\d:[0-5]\d:[0-5]\d$")
TEXT_DATE = re.compile(r"^(Text date:  +)[0-3]\d [A-Z][a-z][a-z] \d\d  [0-2]\d:[0-5]\d:[0-5]\d$")
for line in sys.stdin:
    end = "\n" if line.endswith("\n") else ""
    line = SERIAL.sub(lambda m: (m.group(1) or m.group(3)) + name(m.group(2) or m.group(4)),
                      line.rstrip("\n"))
    line = NOW.sub("<now>", line)
    line = TEXT_DATE.sub(r"\1<now>", line)
    sys.stdout.write(line + end)
