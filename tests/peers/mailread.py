#!/usr/bin/python3
"""Reads an e-mail file the way a standard mail reader does (Python's email
package) and prints what it understood as JSON: addresses with display names,
subject, header order, the part tree with decoded bodies, and every defect the
parser noticed."""
import email
import json
import sys
from email import policy


def addresses(header):
    if header is None:
        return None
    return [[a.display_name, a.addr_spec] for a in header.addresses]


def defects(obj):
    return [type(d).__name__ for d in obj.defects]


def part_info(part):
    info = {
        "content_type": part.get_content_type(),
        "charset": part.get_param("charset"),
        "transfer_encoding": part.get("Content-Transfer-Encoding"),
        "defects": defects(part),
    }
    if part.is_multipart():
        info["boundary"] = part.get_boundary()
        info["type"] = part.get_param("type")
        info["parts"] = [part_info(p) for p in part.get_payload()]
    else:
        raw = part.get_payload(decode=True)
        try:
            # Strict: bytes that are not what the charset label says are an error.
            info["body"] = raw.decode(part.get_content_charset() or "us-ascii")
        except (UnicodeDecodeError, LookupError) as error:
            info["body_error"] = str(error)
    return info


def main():
    with open(sys.argv[1], "rb") as f:
        raw = f.read()
    message = email.message_from_bytes(raw, policy=policy.default)
    lines = raw.split(b"\n")
    body_start = next((i for i, l in enumerate(lines) if l in (b"", b"\r")), len(lines))
    result = {
        "header_names": list(message.keys()),
        "from": addresses(message["From"]),
        "to": addresses(message["To"]),
        "cc": addresses(message["Cc"]),
        "subject": str(message["Subject"]) if message["Subject"] is not None else None,
        "mime_version": message["MIME-Version"],
        "date": str(message["Date"]) if message["Date"] is not None else None,
        "date_iso": message["Date"].datetime.isoformat() if message["Date"] is not None and message["Date"].datetime else None,
        "message_id": str(message["Message-ID"]) if message["Message-ID"] is not None else None,
        "longest_header_line": max([len(l.rstrip(b"\r")) for l in lines[:body_start]] + [0]),
        "header_defects": {k: defects(message[k]) for k in message.keys() if defects(message[k])},
        "structure": part_info(message),
        "longest_body_line": max([len(l.rstrip(b"\r")) for l in lines[body_start:]] + [0]),
        "bare_line_feeds": sum(1 for l in lines[:-1] if not l.endswith(b"\r")),
    }
    json.dump(result, sys.stdout, ensure_ascii=False)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
