#!/usr/bin/env python3
"""Checks a report with Python's own MIME parser, independent of ours.

check_eml.py REPORT SUBJECT-PART BODY-PART [NAME|CONTENT-TYPE|FILE[|prefix] ...]
Every attachment must be there, in order, with its name, type and bytes
("prefix": the bytes begin the file, for a log that grew after the report).
"""
import sys
from email import policy
from email.parser import BytesParser


def main():
    report, subject_part, body_part, *expected = sys.argv[1:]
    with open(report, "rb") as f:
        msg = BytesParser(policy=policy.default).parse(f)
    problems = []
    if msg.get_content_type() != "multipart/mixed":
        problems.append("type " + msg.get_content_type())
    if subject_part not in str(msg["subject"]):
        problems.append("subject %r lacks %r" % (str(msg["subject"]), subject_part))
    parts = list(msg.iter_parts())
    body = parts[0].get_content() if parts else ""
    if parts and parts[0].get_content_type() != "text/plain":
        problems.append("first part is " + parts[0].get_content_type())
    for piece in body_part.split("|"):
        if piece and piece not in body:
            problems.append("body lacks %r:\n%s" % (piece, body))
    attachments = [p for p in parts[1:]]
    if len(attachments) != len(expected):
        problems.append("%d attachments, %d expected" % (len(attachments), len(expected)))
    for part, want in zip(attachments, expected):
        name, ctype, path, *mode = want.split("|", 3)
        with open(path, "rb") as f:
            data = f.read()
        if part.get_filename() != name:
            problems.append("file name %r, expected %r" % (part.get_filename(), name))
        if part.get_content_type() != ctype:
            problems.append("%s: type %s, expected %s" % (name, part.get_content_type(), ctype))
        if part.get_content_disposition() != "attachment":
            problems.append("%s: not an attachment" % name)
        payload = part.get_payload(decode=True)
        if mode == ["prefix"]:
            if not payload or not data.startswith(payload):
                problems.append("%s: bytes do not begin the file" % name)
        elif payload != data:
            problems.append("%s: bytes differ" % name)
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


sys.exit(main())
