"""Oracle of the mail tests: reads one delivered message with Python's own
parser and prints what it found, one fact a line, for the test to compare."""

import email
import email.policy
import hashlib
import sys


def main():
    with open(sys.argv[1], "rb") as f:
        raw = f.read()
    message = email.message_from_bytes(raw, policy=email.policy.default)
    out = []
    for name in ("Subject", "From", "To", "Cc", "Bcc", "X-Mailer", "MIME-Version", "Disposition-Notification-To"):
        values = message.get_all(name) or []
        out.append("%s count %d" % (name, len(values)))
        for value in values:
            out.append("%s: %s" % (name, str(value)))
    out.append("Date present %s" % (message["Date"] is not None and message["Date"].datetime is not None))
    out.append("Message-ID present %s" % (message["Message-ID"] is not None))
    out.append("Type: " + message.get_content_type())
    body = message.get_body(preferencelist=("plain",))
    out.append("Body type: %s; charset=%s; cte=%s" % (
        body.get_content_type(), body.get_content_charset(), body["Content-Transfer-Encoding"]))
    for line in body.get_content().splitlines():
        out.append("Body: " + line)
    for part in message.iter_attachments():
        data = part.get_content()
        out.append("Attachment: %s %d %s cte=%s" % (
            part.get_filename(), len(data), hashlib.sha256(data).hexdigest(), part["Content-Transfer-Encoding"]))
    sys.stdout.buffer.write(("\n".join(out) + "\n").encode("utf-8"))


if __name__ == "__main__":
    sys.exit(main())
