# Builds and reads message areas byte for byte for the msgbase cases, so a
# case can start from an area written "by another BBS tool" and check what
# msgbase wrote without going through the library.
#
# Squish: BASE.sqd (256-byte base header, frames of 28-byte frame header +
# 238-byte message header + control + text) and BASE.sqi (12-byte records).
# JAM: BASE.jhr (1024-byte base header, headers of 76 fixed bytes and their
# subfields), BASE.jdt (the texts) and BASE.jdx (8-byte records).
# *.MSG: a 190-byte header, then the body ended by a zero byte.
import struct

FRAME_ID = 0xAFAE4453


def stamp(year, month, day, hour, minute, second):
    date = day | (month << 5) | ((year - 1980) << 9)
    time = (second // 2) | (minute << 5) | (hour << 11)
    return date, time


def field(text, width):
    data = text.encode("latin-1") if isinstance(text, str) else text
    return data[:width] + b"\0" * (width - min(len(data), width))


def header(attr=0, frm="", to="", subject="", orig=(0, 0, 0, 0), dest=(0, 0, 0, 0),
           written=(0, 0), arrived=(0, 0), utc=0, reply_to=0, replies=(0,) * 9,
           uid=0, text_date=""):
    out = struct.pack("<I", attr) + field(frm, 36) + field(to, 36) + field(subject, 72)
    out += struct.pack("<4H", *orig) + struct.pack("<4H", *dest)
    out += struct.pack("<2H", *written) + struct.pack("<2H", *arrived)
    out += struct.pack("<h", utc) + struct.pack("<I", reply_to)
    out += struct.pack("<9I", *replies) + struct.pack("<I", uid) + field(text_date, 20)
    assert len(out) == 238
    return out


def name_hash(to_field):
    h = 0
    for c in to_field:
        if c == 0:
            break
        h = ((h << 4) + (c | 0x20 if 65 <= c <= 90 else c)) & 0xFFFFFFFF
        g = h & 0xF0000000
        if g:
            h |= g >> 24
            h |= g
    return h & 0x7FFFFFFF


def write_squish(base, messages):
    """messages: list of (238-byte header, control bytes, text bytes)."""
    frames = b""
    index = b""
    offset = 256
    offsets = []
    for hdr, control, text in messages:
        offsets.append(offset)
        offset += 28 + 238 + len(control) + len(text)
    for i, (hdr, control, text) in enumerate(messages):
        length = 238 + len(control) + len(text)
        nxt = offsets[i + 1] if i + 1 < len(offsets) else 0
        prv = offsets[i - 1] if i > 0 else 0
        frames += struct.pack("<IIIIIIHH", FRAME_ID, nxt, prv, length, length, len(control), 0, 0)
        frames += hdr + control + text
        attr, = struct.unpack_from("<I", hdr, 0)
        h = name_hash(hdr[40:76]) | (0x80000000 if attr & 0x4 else 0)
        uid, = struct.unpack_from("<I", hdr, 214)
        index += struct.pack("<III", offsets[i], uid, h)
    n = len(messages)
    base_header = struct.pack("<HHIIIII", 256, 0, n, n, 0, 0, n + 1) + field(base.split("/")[-1], 80)
    base_header += struct.pack("<IIIIIIHH", offsets[0] if n else 0, offsets[-1] if n else 0, 0, 0,
                               offset, 0, 0, 28)
    base_header += b"\0" * (256 - len(base_header))
    with open(base + ".sqd", "wb") as f:
        f.write(base_header + frames)
    with open(base + ".sqi", "wb") as f:
        f.write(index)


def read_squish(base):
    """The messages of a Squish area as dicts, following the index."""
    data = open(base + ".sqd", "rb").read()
    index = open(base + ".sqi", "rb").read()
    count, high = struct.unpack_from("<II", data, 4)
    out = []
    for i in range(len(index) // 12):
        ofs, uid, h = struct.unpack_from("<III", index, i * 12)
        fid, nxt, prv, flen, mlen, clen, ftype, _ = struct.unpack_from("<IIIIIIHH", data, ofs)
        hdr = data[ofs + 28:ofs + 28 + 238]
        body = data[ofs + 28 + 238:ofs + 28 + mlen]
        out.append(dict(frame_id=fid, frame_length=flen, length=mlen, control_length=clen,
                        type=ftype, header=hdr, control=body[:clen], text=body[clen:],
                        index_uid=uid, index_hash=h))
    return count, high, out


def write_msg(path, frm="", to="", subject="", text_date="", dest_node=0, orig_node=0,
              orig_net=0, dest_net=0, written=(0, 0), arrived=(0, 0), reply_to=0, attr=0,
              next_reply=0, body=b"\0"):
    out = field(frm, 36) + field(to, 36) + field(subject, 72) + field(text_date, 20)
    out += struct.pack("<6H", 0, dest_node, orig_node, 0, orig_net, dest_net)
    out += struct.pack("<2H", *written) + struct.pack("<2H", *arrived)
    out += struct.pack("<3H", reply_to, attr, next_reply)
    assert len(out) == 190
    with open(path, "wb") as f:
        f.write(out + body)


def squish_problems(base):
    """What is inconsistent in a Squish area, as a list of texts (empty when
    the base header, the message list, the free list and the index agree):
    the counts, each list's links both ways and its last frame, the index in
    the message list's order with each record's unique id and name hash,
    and the frames of both lists tiling the data file from the base header
    to end_frame without a gap or an overlap."""
    data = open(base + ".sqd", "rb").read()
    index = open(base + ".sqi", "rb").read()
    problems = []
    (size, _, count, high, _, _, _) = struct.unpack_from("<HHIIIII", data, 0)
    (first, last, first_free, last_free, end) = struct.unpack_from("<IIIII", data, 104)
    if len(index) % 12:
        problems.append("index of %d bytes" % len(index))
    records = [struct.unpack_from("<III", index, i * 12) for i in range(len(index) // 12)]
    if not (count == high == len(records)):
        problems.append("count %d, highest %d, %d index records" % (count, high, len(records)))

    def walk(start, want_type, last_frame, what):
        offsets, prev, at = [], 0, start
        while at:
            if at in offsets or len(offsets) > len(data) // 28:
                problems.append("%s loops at %d" % (what, at))
                break
            if at < size or at + 28 > len(data):
                problems.append("%s points outside the file: %d" % (what, at))
                break
            fid, nxt, prv, flen, mlen, clen, ftype, _ = struct.unpack_from("<IIIIIIHH", data, at)
            if fid != FRAME_ID or ftype != want_type or prv != prev:
                problems.append("%s frame at %d: id %x type %d prev %d (want %d)" %
                                (what, at, fid, ftype, prv, prev))
            offsets.append(at)
            prev, at = at, nxt
        if prev != last_frame:
            problems.append("%s ends at %d, the base header says %d" % (what, prev, last_frame))
        return offsets

    messages = walk(first, 0, last, "message list")
    free = walk(first_free, 1, last_free, "free list")
    if len(messages) != count:
        problems.append("%d frames in the message list, count %d" % (len(messages), count))
    if [r[0] for r in records] != messages:
        problems.append("index offsets %s, message list %s" % ([r[0] for r in records], messages))
    for (ofs, uid, h) in records:
        if ofs + 28 + 238 > len(data):
            continue
        hdr = data[ofs + 28:ofs + 28 + 238]
        attr, = struct.unpack_from("<I", hdr, 0)
        if uid != struct.unpack_from("<I", hdr, 214)[0]:
            problems.append("index record of %d: uid %d" % (ofs, uid))
        if h != name_hash(hdr[40:76]) | (0x80000000 if attr & 0x4 else 0):
            problems.append("index record of %d: hash %x" % (ofs, h))
    at = size
    for ofs in sorted(messages + free):
        flen, = struct.unpack_from("<I", data, ofs + 12)
        if ofs != at:
            problems.append("frame at %d, the frame before ends at %d" % (ofs, at))
        at = ofs + 28 + flen
    if at != end or end > len(data):
        problems.append("frames end at %d, end_frame %d, file %d bytes" % (at, end, len(data)))
    return problems


def squish_free_frames(base):
    """The offsets of the free list, in its order."""
    data = open(base + ".sqd", "rb").read()
    out, at = [], struct.unpack_from("<I", data, 112)[0]
    while at and len(out) <= len(data) // 28:
        out.append(at)
        at = struct.unpack_from("<I", data, at + 4)[0]
    return out


JAM_FIXED = "<IHH" + "I" * 17
JAM_FIELDS = ("signature", "revision", "reserved", "subfield_length", "times_read", "msgid_crc",
              "reply_crc", "reply_to", "reply_first", "reply_next", "written", "received",
              "processed", "number", "attribute", "attribute2", "text_offset", "text_length",
              "password_crc", "cost")


def read_jam(base):
    """The messages of a JAM area as dicts, following its index: the fixed
    header's fields, the subfields (id, data) in stored order and the stored
    text; with the base header's count of active messages."""
    jhr = open(base + ".jhr", "rb").read()
    jdt = open(base + ".jdt", "rb").read()
    jdx = open(base + ".jdx", "rb").read()
    assert jhr[:4] == b"JAM\0", "no JAM base header"
    active, _, base_number = struct.unpack_from("<III", jhr, 12)
    out = []
    for i in range(len(jdx) // 8):
        crc, ofs = struct.unpack_from("<II", jdx, i * 8)
        if ofs == 0xFFFFFFFF:
            continue
        fixed = dict(zip(JAM_FIELDS, struct.unpack_from(JAM_FIXED, jhr, ofs)))
        assert fixed["signature"] == 0x004D414A and fixed["revision"] == 1, "no JAM header"
        assert fixed["number"] == base_number + i, "header of another number"
        assert not fixed["attribute"] & 0x80000000, "a deleted header under a live record"
        subfields = []
        at, end = ofs + 76, ofs + 76 + fixed["subfield_length"]
        while at < end:
            lo, _, length = struct.unpack_from("<HHI", jhr, at)
            subfields.append((lo, jhr[at + 8:at + 8 + length]))
            at += 8 + length
        text = jdt[fixed["text_offset"]:fixed["text_offset"] + fixed["text_length"]]
        out.append(dict(fixed, subfields=subfields, text=text, index_crc=crc))
    return active, out


def jam_crc(data):
    crc = 0xFFFFFFFF
    for c in data:
        if 65 <= c <= 90:
            c += 32
        crc ^= c
        for _ in range(8):
            crc = (crc >> 1) ^ 0xEDB88320 if crc & 1 else crc >> 1
    return crc


# Header bit -> JAM attribute bit.
JAM_ATTRIBUTES = [(0x1, 0x4), (0x2, 0x100), (0x4, 0x8), (0x8, 0x10), (0x10, 0x2000), (0x20, 0x2),
                  (0x40, 0x40000), (0x80, 0x20), (0x100, 0x1), (0x200, 0x80), (0x400, 0x400),
                  (0x800, 0x1000), (0x1000, 0x10000), (0x2000, 0x20000), (0x40000, 0x200),
                  (0x40000000, 0x40000000)]
JAM_KLUDGES = [(b"MSGID: ", 4), (b"REPLY: ", 5), (b"PID: ", 7), (b"FLAGS ", 2003), (b"TZUTC: ", 2004)]


def jam_seconds(date, time):
    import calendar
    if date == 0 and time == 0:
        return 0
    return calendar.timegm((1980 + (date >> 9), (date >> 5) & 15, date & 31, time >> 11,
                            (time >> 5) & 63, (time & 31) * 2, 0, 0, 0))


def jam_address(zone, net, node, point):
    text = "%d:%d/%d" % tuple(v - 65536 if v > 32767 else v for v in (zone, net, node))
    if point:
        text += ".%d" % (point - 65536 if point > 32767 else point)
    return text.encode()


def write_jam(base, messages):
    """messages: list of (238-byte header, control bytes, text bytes), stored
    as a JAM tool would: names, subject and addresses as subfields, each
    control entry as a subfield of its own, the text as it is but for its
    closing zero bytes."""
    jhr, jdt, jdx = b"", b"", b""
    for n, (hdr, control, text) in enumerate(messages, 1):
        attr, = struct.unpack_from("<I", hdr, 0)
        orig = struct.unpack_from("<4H", hdr, 148)
        dest = struct.unpack_from("<4H", hdr, 156)
        wd, wt, ad, at = struct.unpack_from("<4H", hdr, 164)
        sub = b""

        def add(lo, data):
            return struct.pack("<HHI", lo, 0, len(data)) + data
        sub += add(2, hdr[4:40].split(b"\0")[0]) + add(3, hdr[40:76].split(b"\0")[0])
        sub += add(6, hdr[76:148].split(b"\0")[0])
        if any(orig):
            sub += add(0, jam_address(*orig))
        if any(dest):
            sub += add(1, jam_address(*dest))
        for entry in control.split(b"\0")[0].split(b"\x01"):
            if not entry:
                continue
            lo = next((i for p, i in JAM_KLUDGES if entry.startswith(p)), 2000)
            sub += add(lo, entry[len(next((p for p, i in JAM_KLUDGES if i == lo), b"")):])
        jam_attr = sum(j for h, j in JAM_ATTRIBUTES if attr & h) | 0x02000000
        body = text.rstrip(b"\0")
        offset = 1024 + len(jhr)
        jhr += struct.pack(JAM_FIXED, 0x004D414A, 1, 0, len(sub), 0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0,
                           jam_seconds(wd, wt), 0, jam_seconds(ad, at), n, jam_attr,
                           0x800 if attr & 0x80000000 else 0, len(jdt), len(body), 0xFFFFFFFF, 0) + sub
        jdx += struct.pack("<II", jam_crc(hdr[40:76].split(b"\0")[0]), offset)
        jdt += body
    base_header = struct.pack("<IIIIII", 0x004D414A, 0, 1, len(messages), 0xFFFFFFFF, 1)
    base_header += b"\0" * (1024 - len(base_header))
    with open(base + ".jhr", "wb") as f:
        f.write(base_header + jhr)
    with open(base + ".jdt", "wb") as f:
        f.write(jdt)
    with open(base + ".jdx", "wb") as f:
        f.write(jdx)


def write_area(base, messages):
    """write_squish or write_jam, by the area kind of the case's run."""
    import os
    if os.environ.get("AREA_KIND") == "jam":
        write_jam(base, messages)
    else:
        write_squish(base, messages)


def read_area(base):
    """read_squish, or the messages of a JAM area in its form: a 238-byte
    header of what JAM keeps, the control block of the kludge subfields
    (0x01 before each, a zero after the last) and the text with the lines
    of its SEEN-BY, PATH and Via subfields and a zero."""
    import os
    if not os.path.exists(base + ".jhr"):
        return read_squish(base)
    import time as clock
    active, messages = read_jam(base)
    prefixes = {i: p for p, i in JAM_KLUDGES}
    prefixes[2000] = b""
    trailer = {2001: b"SEEN-BY: ", 2002: b"\x01PATH: ", 8: b"\x01Via "}

    def stamp(seconds):
        if seconds == 0:
            return (0, 0)
        t = clock.gmtime(seconds)
        return ((t.tm_year - 1980) << 9 | t.tm_mon << 5 | t.tm_mday,
                t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec // 2)

    def address(fields, lo):
        for field, data in fields:
            if field == lo:
                parts = data.split(b"@")[0].replace(b":", b" ").replace(b"/", b" ").replace(b".", b" ")
                values = [int(v) & 0xFFFF for v in parts.split()]
                return tuple((values + [0, 0, 0, 0])[:4])
        return (0, 0, 0, 0)

    out = []
    for m in messages:
        fields = m["subfields"]
        first = {}
        for field, data in fields:
            first.setdefault(field, data)
        attr = sum(h for h, j in JAM_ATTRIBUTES if m["attribute"] & j)
        if m["attribute2"] & 0x800:
            attr |= 0x80000000
        hdr = header(attr, first.get(2, b"")[:35], first.get(3, b"")[:35], first.get(6, b"")[:71],
                     address(fields, 0), address(fields, 1), stamp(m["written"]), stamp(m["processed"]))
        control = b"".join(b"\x01" + prefixes[f] + d for f, d in fields if f in prefixes) + b"\0"
        text = m["text"] + b"".join(trailer[f] + d + b"\r" for f, d in fields if f in trailer) + b"\0"
        out.append(dict(header=hdr, control=control, text=text, control_length=len(control)))
    return active, len(messages), out


def write_jam_records(base, records, names=(".jhr", ".jdt", ".jdx")):
    """A JAM area from raw records: each (fields, subfields, text, live),
    fields a dict of fixed-header values by the names of JAM_FIELDS (the
    others 0, the CRCs and passwords all ones), subfields (id, bytes) in
    order; a record that is not live gets an index record of all ones and
    its header the deleted bit."""
    jhr, jdt, jdx = b"", b"", b""
    for n, (fields, subfields, text, live) in enumerate(records, 1):
        sub = b"".join(struct.pack("<HHI", lo, 0, len(d)) + d for lo, d in subfields)
        values = dict.fromkeys(JAM_FIELDS, 0)
        values.update(signature=0x004D414A, revision=1, msgid_crc=0xFFFFFFFF, reply_crc=0xFFFFFFFF,
                      password_crc=0xFFFFFFFF, number=n)
        values.update(fields)
        values.update(subfield_length=len(sub), text_offset=len(jdt), text_length=len(text))
        if not live:
            values["attribute"] |= 0x80000000
            values["text_length"] = 0
        receiver = next((d for lo, d in subfields if lo == 3), b"")
        offset = 1024 + len(jhr)
        jhr += struct.pack(JAM_FIXED, *(values[f] for f in JAM_FIELDS)) + sub
        jdx += struct.pack("<II", jam_crc(receiver), offset) if live else b"\xff" * 8
        jdt += text
    live = sum(1 for r in records if r[3])
    base_header = struct.pack("<IIIIII", 0x004D414A, 0, 7, live, 0xFFFFFFFF, 1)
    base_header += b"\0" * (1024 - len(base_header))
    for name, data in zip(names, (base_header + jhr, jdt, jdx)):
        with open(base + name, "wb") as f:
            f.write(data)
