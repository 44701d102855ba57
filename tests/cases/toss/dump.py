# Prints the messages of a Squish or JAM area or a *.MSG folder byte for
# byte, for the toss cases: every header field, the control entries in order
# and the text lines with their carriage returns, read straight from the
# files (not through the library). A JAM message shows its attributes as
# the header bits they stand for, its kludge subfields as control entries
# and its SEEN-BY, PATH and Via subfields as the lines after its text.
#
#   python3 dump.py AREA        Squish or JAM base path, or *.MSG folder
#
# Times that come from the clock of the run (the date arrived, a date
# written from it, the MSGID serial) are shown as <now> when they lie
# within ten minutes of the time of the dump, so the expected output stays
# fixed; any other value is shown as it is.
import datetime
import os
import re
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "msgbase"))
from areas import read_jam, read_squish  # noqa: E402

NOW = datetime.datetime.now()
ATTRS = [(0x1, "private"), (0x8, "sent"), (0x10, "file"), (0x100, "local"),
         (0x10000, "scanned"), (0x20000, "uid")]


def near_now(when):
    return abs((when - NOW).total_seconds()) < 600


def stamp(date, time):
    if date == 0 and time == 0:
        return "none"
    try:
        when = datetime.datetime(1980 + (date >> 9), (date >> 5) & 15, date & 31,
                                 time >> 11, (time >> 5) & 63, (time & 31) * 2)
    except ValueError:
        return "bad %04x %04x" % (date, time)
    return "<now>" if near_now(when) else when.strftime("%Y-%m-%d %H:%M:%S")


def attributes(attr):
    names = [name for bit, name in ATTRS if attr & bit]
    rest = attr & ~sum(bit for bit, _ in ATTRS)
    if rest:
        names.append("0x%x" % rest)
    return ",".join(names) or "-"


def text_field(raw):
    return raw.split(b"\0", 1)[0].decode("latin-1")


def show_bytes(data):
    return repr(data.decode("latin-1"))[1:-1]


def masked_entry(entry):
    text = entry.decode("latin-1")
    m = re.match(r"^(MSGID: \S+ )([0-9a-f]+)$", text)
    if m:
        serial = int(m.group(2), 16)
        if abs(serial - NOW.timestamp()) < 600:
            text = m.group(1) + "<now>"
    return repr(text)[1:-1]


def print_message(number, attr, frm, to, subject, orig, dest, written, arrived, entries, text):
    print("#%d %s" % (number, attributes(attr)))
    print("  from:    %s" % show_bytes(frm))
    print("  to:      %s" % show_bytes(to))
    print("  subject: %s" % show_bytes(subject))
    print("  orig %d:%d/%d.%d dest %d:%d/%d.%d" % (orig + dest))
    print("  written: %s" % written)
    print("  arrived: %s" % arrived)
    for entry in entries:
        print("  ^A%s" % masked_entry(entry))
    lines = text.split(b"\r")
    for line in lines[:-1]:
        print("  | %s\\r" % show_bytes(line))
    if lines[-1]:
        print("  | %s  (no line end)" % show_bytes(lines[-1]))


def text_date(text):
    try:
        when = datetime.datetime.strptime(text, "%d %b %y  %H:%M:%S")
    except ValueError:
        return text
    return "<now>" if near_now(when) else text


def field36(raw):
    return raw.split(b"\0", 1)[0]


def dump_squish(base):
    count, high, messages = read_squish(base)
    print("squish %s: %d messages, highest %d" % (os.path.basename(base), count, high))
    for n, m in enumerate(messages, 1):
        h = m["header"]
        attr, = struct.unpack_from("<I", h, 0)
        orig = struct.unpack_from("<4H", h, 148)
        dest = struct.unpack_from("<4H", h, 156)
        wd, wt, ad, at = struct.unpack_from("<4H", h, 164)
        control = m["control"]
        assert control.endswith(b"\0"), "control block without its zero"
        entries = [e for e in control[:-1].split(b"\x01")[1:]]
        text = m["text"]
        body, _, padding = text.partition(b"\0")
        assert padding == b"\0" * len(padding), "bytes after the text's zero"
        print_message(n, attr, field36(h[4:40]), field36(h[40:76]), field36(h[76:148]), orig,
                      dest, stamp(wd, wt), stamp(ad, at), entries, body)
        print("  lengths: control %d, text %d (+%d zero bytes)" % (len(control), len(body) + 1,
                                                                   len(padding)))


# JAM attribute bit -> header bit.
JAM_ATTRS = [(0x4, 0x1), (0x100, 0x2), (0x8, 0x4), (0x10, 0x8), (0x2000, 0x10), (0x2, 0x20),
             (0x40000, 0x40), (0x20, 0x80), (0x1, 0x100), (0x80, 0x200), (0x400, 0x400),
             (0x1000, 0x800), (0x10000, 0x1000), (0x20000, 0x2000), (0x200, 0x40000),
             (0x40000000, 0x40000000)]
KLUDGES = {4: b"MSGID: ", 5: b"REPLY: ", 7: b"PID: ", 2003: b"FLAGS ", 2004: b"TZUTC: ", 2000: b""}
TRAILER = {2001: b"SEEN-BY: ", 2002: b"\x01PATH: ", 8: b"\x01Via "}


def jam_stamp(seconds):
    if seconds == 0:
        return "none"
    when = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=seconds)
    return "<now>" if near_now(when) else when.strftime("%Y-%m-%d %H:%M:%S")


def jam_address(subfields, lo):
    for field, data in subfields:
        if field == lo:
            m = re.match(rb"^(-?\d+):(-?\d+)/(-?\d+)(?:\.(-?\d+))?(?:@.*)?$", data)
            assert m, "address %r" % data
            return tuple(int(g or 0) & 0xFFFF for g in m.groups())
    return (0, 0, 0, 0)


def dump_jam(base):
    active, messages = read_jam(base)
    print("jam %s: %d messages, highest %d" % (os.path.basename(base), active, len(messages)))
    for n, m in enumerate(messages, 1):
        attr = sum(bit for jam, bit in JAM_ATTRS if m["attribute"] & jam)
        if m["attribute2"] & 0x800:
            attr |= 0x80000000
        fields = m["subfields"]
        first = {}
        for field, data in fields:
            first.setdefault(field, data)
        entries = [KLUDGES[field] + data for field, data in fields if field in KLUDGES]
        text = m["text"] + b"".join(TRAILER[field] + data + b"\r" for field, data in fields
                                    if field in TRAILER)
        print_message(n, attr, first.get(2, b""), first.get(3, b""), first.get(6, b""),
                      jam_address(fields, 0), jam_address(fields, 1), jam_stamp(m["written"]),
                      jam_stamp(m["processed"]), entries, text)


def dump_msg(folder):
    names = sorted((int(f[:-4]), f) for f in os.listdir(folder)
                   if f.lower().endswith(".msg") and f[:-4].isdigit())
    print("msg %s: %d messages" % (os.path.basename(folder.rstrip("/")), len(names)))
    for number, name in names:
        data = open(os.path.join(folder, name), "rb").read()
        h, body = data[:190], data[190:]
        assert body.endswith(b"\0"), "body without its zero"
        body = body[:-1]
        dest_node, orig_node, _, orig_net, dest_net = struct.unpack_from("<5H", h, 166)
        wd, wt, ad, at = struct.unpack_from("<4H", h, 176)
        attr, = struct.unpack_from("<H", h, 186)
        entries = []
        while body.startswith(b"\x01"):
            line, _, body = body.partition(b"\r")
            entries.append(line[1:])
        print_message(number, attr, field36(h[0:36]), field36(h[36:72]), field36(h[72:144]),
                      (0, orig_net, orig_node, 0), (0, dest_net, dest_node, 0),
                      stamp(wd, wt), stamp(ad, at), entries, body)
        print("  text date: %s" % text_date(text_field(h[144:164])))


area = sys.argv[1]
if os.path.isdir(area):
    dump_msg(area)
elif os.path.exists(area + ".jhr"):
    dump_jam(area)
else:
    dump_squish(area)
