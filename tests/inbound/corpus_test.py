#!/usr/bin/env python3
"""Tosses every mail of the MIME test corpus alone with Mime = yes and checks
what the BBS user gets against what Python's email package reads in the
same mail.

    corpus_test.py BIN_DIR SOURCE_DIR

The corpus is the folder that TOLLPOST_MAIL_CORPUS names, else the folder
mail-corpus beside the one TOLLPOST_FIXTURES names (the message-base
fixtures), else SOURCE_DIR/../shared/fixtures/mail-corpus beside the
checkout: real test mails of two MIME libraries (every file msg_*.txt).
Without it the test is skipped (exit code 77), except under CI (CI=true),
where it fails.

Each mail gets its top-level To: and Resent-To: lines (and the envelope
recipients of Delivered-To: and the like) replaced by one To: line for the
known user Joe User and is tossed by `tollpost -in` into a
fresh installation, once with the BBS side in UTF-8 and once in CP437.
For each it checks:
  - the run ends with 0 and at least one message reaches Joe User;
  - no line of the text is a multipart boundary line of the mail, and no
    line is raw base64;
  - in UTF-8, where Python finds a plain-text body (policy.default,
    get_body(("plain",))), its first line of substance stands in the text
    (compared without white space: the toss breaks long lines and joins
    flowed ones);
  - every part that Python calls an attachment is a file in FileA holding
    Python's decoded bytes (a forwarded message: a file that reads back as
    a message with the same subject).
It prints each failure with the mail's file name and ends with 1 when any
mail does not hold.
"""
import concurrent.futures
import email
import email.policy
import email.utils
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "cases", "msgbase"))
from areas import read_squish  # noqa: E402

SKIP = 77
USER = "Joe User"
ADDRESS = b"joe_user@bbs.example"
CONFIG = ("ServerI = inbox\nFileA = files\nEmailA = msg/email $\nBadA = bad\nUserF = users\n"
          "MyA = 2:250/1\nMyDom = bbs.example\nMime = yes\nCharset = %s\n")
BASE64_LINE = re.compile(r"[A-Za-z0-9+/]{40,}={0,2}")
CONTINUED = "( Continued Next Message )"


def under_ci():
    return os.environ.get("CI", "") in ("true", "1")


def header_end(lines):
    """The index of the line that ends the header (blanks and tabs only)."""
    for i, line in enumerate(lines):
        if line.rstrip(b"\r\n").strip(b" \t") == b"":
            return i
    return len(lines)


def lines_of(raw):
    """The lines of the bytes, each with its line feed (a carriage return
    alone ends no line)."""
    return [line for line in re.split(rb"(?<=\n)", raw) if line]


def addressed(raw):
    """The mail with its top-level To: and Resent-To: fields and the
    envelope recipients an earlier MTA wrote (Delivered-To:, X-Original-To:,
    Envelope-To:; continuation lines included) replaced by one To: line for
    the known user, where the first of them stood, else as the last line of
    the header."""
    lines = lines_of(raw)
    end = header_end(lines)
    out = []
    placed = False
    skipping = False
    for i, line in enumerate(lines):
        if i < end:
            if skipping and line[:1] in (b" ", b"\t"):
                continue
            skipping = False
            if re.match(rb"(?i)((resent-)?to|delivered-to|x-original-to|envelope-to):", line):
                skipping = True
                if not placed:
                    eol = line[len(line.rstrip(b"\r\n")):] or b"\n"
                    out.append(b"To: " + ADDRESS + eol)
                    placed = True
                continue
        if i == end and not placed:
            eol = b"\r\n" if line.endswith(b"\r\n") else b"\n"
            out.append(b"To: " + ADDRESS + eol)
            placed = True
        out.append(line)
    if not placed:
        if out and not out[-1].endswith(b"\n"):
            out[-1] += b"\n"
        out.append(b"To: " + ADDRESS + b"\n")
    return b"".join(out)


def attachments(part, found):
    """The parts Python calls attachments, not looking into a forwarded
    message (the toss keeps it whole)."""
    if part.is_attachment():
        found.append(part)
        return
    if part.is_multipart() and part.get_content_maintype() != "message":
        for sub in part.iter_parts():
            attachments(sub, found)
    elif part.get_content_type() == "message/rfc822" or part.is_multipart():
        pass


def boundaries(message):
    """The boundaries as the mail declares them (Python's get_boundary()
    drops blanks at their end, which a boundary may not have but a mail
    may give it)."""
    found = set()
    for part in message.walk():
        if part.is_multipart():
            b = part.get_param("boundary")
            if b:
                found.add(email.utils.collapse_rfc2231_value(b))
    return found


def is_boundary_line(line, boundary):
    """A delimiter line: "--", the boundary, "--" for the last, then only
    blanks (RFC 2046)."""
    if not line.startswith("--" + boundary):
        return False
    rest = line[len(boundary) + 2:]
    if rest.startswith("--"):
        rest = rest[2:]
    return rest.strip(" \t") == ""


def encoded_lines(lines):
    """The lines that are raw base64, leaving out PGP armor: the text of an
    encrypted or signed mail as its sender wrote it."""
    armor = False
    for line in lines:
        bare = line.rstrip()
        if bare.startswith("-----BEGIN PGP "):
            armor = True
        elif bare.startswith("-----END PGP "):
            armor = False
        elif not armor and BASE64_LINE.fullmatch(bare) and re.search(r"[0-9+/]", bare) \
                and re.search(r"[a-z]", bare) and re.search(r"[A-Z]", bare):
            yield bare


def decoded_payload(part):
    """Python's decoded bytes of a part. Python's email decodes nothing when
    the Content-Transfer-Encoding value has a blank after it, so the value
    is trimmed first."""
    cte = part.get("Content-Transfer-Encoding")
    if cte is not None and str(cte) != str(cte).strip():
        del part["Content-Transfer-Encoding"]
        part["Content-Transfer-Encoding"] = str(cte).strip()
    return part.get_payload(decode=True) or b""


# The transfer encodings Python decodes: a body in another one is handed
# over still encoded, and then its first line is no text the toss shows.
DECODED = ("", "7bit", "8bit", "binary", "base64", "quoted-printable", "x-uuencode", "uuencode",
           "x-uue", "uue")


def first_line_of_substance(text):
    for line in text.splitlines():
        if sum(c.isalnum() for c in line) >= 3:
            return line
    return None


def squeezed(text):
    return re.sub(r"\s+", "", text)


def toss(bin_dir, top, raw, charset):
    """One installation with the mail in its inbox; the run's exit code and
    the messages of the email area."""
    for d in ("inbox", "msg", "files", "bad", "users", "tmp"):
        os.makedirs(os.path.join(top, d))
    with open(os.path.join(top, "tollpost.cfg"), "w") as f:
        f.write(CONFIG % charset)
    with open(os.path.join(top, "users", "userfile"), "w") as f:
        f.write(USER + "\n")
    with open(os.path.join(top, "inbox", "mail.txt"), "wb") as f:
        f.write(raw)
    subprocess.run([os.path.join(bin_dir, "msgbase"), "create", "squish",
                    os.path.join(top, "msg", "email")], check=True, stdout=subprocess.DEVNULL)
    env = {"PATH": "/usr/bin:/bin", "TOLLPOST": top + "/", "TMP": top + "/tmp/", "TZ": "UTC"}
    run = subprocess.run([os.path.join(bin_dir, "tollpost"), "-in"], cwd=top, env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    count, _, messages = read_squish(os.path.join(top, "msg", "email"))
    return run, messages


def check_mail(bin_dir, scratch, name, raw, charset):
    """The faults found in one mail's toss, as texts."""
    faults = []
    raw = addressed(raw)
    message = email.message_from_bytes(raw, policy=email.policy.default)
    top = tempfile.mkdtemp(prefix="corpus.", dir=scratch)
    try:
        run, messages = toss(bin_dir, top, raw, charset)
        if run.returncode != 0:
            faults.append("exit code %d: %s" % (run.returncode,
                                                run.stderr.decode("latin-1").strip()[:200]))
        mine = [m for m in messages if m["header"][40:76].split(b"\0")[0] == USER.encode()]
        if not mine:
            faults.append("no message reached %s" % USER)
            return faults
        encoding = "utf-8" if charset == "UTF-8" else "cp437"
        text = "\n".join(m["text"].split(b"\0")[0].decode(encoding, "replace") for m in mine)
        lines = [l for l in text.split("\r") if l != CONTINUED]
        bounds = boundaries(message)
        for line in lines:
            for b in bounds:
                if is_boundary_line(line, b):
                    faults.append("boundary line in the text: %r" % line[:80])
        for bare in encoded_lines(lines):
            faults.append("raw base64 in the text: %r" % bare[:80])
        if charset == "UTF-8":
            try:
                body = message.get_body(("plain",))
            except Exception:  # noqa: BLE001 - what Python cannot read counts as no body
                body = None
            if body is not None and \
                    str(body.get("Content-Transfer-Encoding", "")).strip().lower() not in DECODED:
                body = None
            if body is not None:
                try:
                    content = body.get_content()
                except Exception:  # noqa: BLE001
                    content = body.get_payload(decode=True).decode("latin-1")
                first = first_line_of_substance(content)
                if first is not None:
                    want = squeezed(first).replace("\ufffd", "")
                    got = squeezed(text).replace("\ufffd", "").replace("?", "")
                    if want.replace("?", "") not in got:
                        faults.append("first line of the text missing: %r" % first[:80])
        files = {}
        folder = os.path.join(top, "files")
        for n in os.listdir(folder):
            with open(os.path.join(folder, n), "rb") as f:
                files[n] = f.read()
        found = []
        attachments(message, found)
        for part in found:
            label = part.get_filename() or part.get_content_type()
            if part.get_content_type() == "message/rfc822":
                inner = part.get_payload(0) if part.is_multipart() else None
                subject = inner.get("Subject", "") if inner is not None else ""
                if not any(email.message_from_bytes(b, policy=email.policy.default)
                           .get("Subject", "") == subject for b in files.values()):
                    faults.append("forwarded message %r not in FileA" % label)
                continue
            payload = decoded_payload(part)
            if payload not in files.values():
                faults.append("attachment %r (%d bytes) not in FileA (%s)"
                              % (label, len(payload), ", ".join(sorted(files)) or "empty"))
    finally:
        shutil.rmtree(top, ignore_errors=True)
    return faults


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: corpus_test.py BIN_DIR SOURCE_DIR")
    bin_dir, source = sys.argv[1], sys.argv[2]
    corpus = os.environ.get("TOLLPOST_MAIL_CORPUS")
    if not corpus and os.environ.get("TOLLPOST_FIXTURES"):
        corpus = os.path.join(os.path.dirname(os.path.abspath(os.environ["TOLLPOST_FIXTURES"])),
                              "mail-corpus")
    if not corpus:
        corpus = os.path.join(source, "..", "shared", "fixtures", "mail-corpus")
    names = sorted(n for n in os.listdir(corpus) if n.startswith("msg_")) \
        if os.path.isdir(corpus) else []
    if not names:
        if under_ci():
            print("FAIL: no mail corpus at %s (CI=true: set TOLLPOST_MAIL_CORPUS or check out "
                  "../shared/fixtures)" % corpus)
            return 1
        print("SKIPPED: no mail corpus at %s (set TOLLPOST_MAIL_CORPUS)" % corpus)
        return SKIP
    scratch = tempfile.mkdtemp(prefix="mail_corpus.")
    failed = {}

    def one(job):
        name, charset = job
        with open(os.path.join(corpus, name), "rb") as f:
            raw = f.read()
        return name, charset, check_mail(bin_dir, scratch, name, raw, charset)

    try:
        jobs = [(name, charset) for name in names for charset in ("UTF-8", "CP437")]
        with concurrent.futures.ThreadPoolExecutor(min(8, os.cpu_count() or 1)) as pool:
            for name, charset, faults in pool.map(one, jobs):
                for fault in faults:
                    failed.setdefault(name, []).append("%s: %s" % (charset, fault))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for name in sorted(failed):
        for fault in failed[name]:
            print("%s: %s" % (name, fault))
    print("%d of %d mails pass" % (len(names) - len(failed), len(names)))
    if failed:
        print("FAIL: %s" % " ".join(sorted(failed)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
