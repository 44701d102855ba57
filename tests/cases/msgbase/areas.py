# Builds and reads message areas byte for byte for the msgbase cases, so a
# case can start from an area written "by another BBS tool" and check what
# msgbase wrote without going through the library.
#
# Squish: BASE.sqd (256-byte base header, frames of 28-byte frame header +
# 238-byte message header + control + text) and BASE.sqi (12-byte records).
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
