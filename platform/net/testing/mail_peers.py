"""Mail peers of the network tests, on 127.0.0.1 at ports of the system's
choice: an SMTP server (aiosmtpd's protocol on an asyncio server, AUTH LOGIN
without TLS) and a scripted POP3 server. Both write one journal, in order:
the POP3 commands, and every delivered message with its envelope; each
message's bytes go to a file beside the journal. The ports are written to
--port-file as "pop3 N" and "smtp N" lines (written whole, then renamed).
--smtp-mode drop-at-data closes the connection when the client sends DATA."""

import argparse
import asyncio
import os
import socketserver
import sys
import threading

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Journal:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.messages = 0

    def write(self, line):
        with self.lock:
            with open(self.path, "ab") as f:
                f.write(line.encode("utf-8", "surrogateescape") + b"\n")

    def message(self, envelope):
        with self.lock:
            self.messages += 1
            path = os.path.join(os.path.dirname(self.path), "message-%d.eml" % self.messages)
        with open(path, "wb") as f:
            f.write(envelope.original_content)
        self.write("SMTP MAIL FROM " + envelope.mail_from)
        for rcpt in envelope.rcpt_tos:
            self.write("SMTP RCPT TO " + rcpt)
        self.write("SMTP DATA %d %s" % (len(envelope.original_content), path))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--journal", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--smtp-mode", default="normal", choices=["normal", "drop-at-data"])
    args = parser.parse_args()
    journal = Journal(args.journal)

    class Pop3Handler(socketserver.StreamRequestHandler):
        def send(self, text):
            self.wfile.write(text.encode("utf-8") + b"\r\n")
            self.wfile.flush()

        def handle(self):
            self.send("+OK korvex POP3 peer ready")
            user = None
            while True:
                raw = self.rfile.readline(1024)
                if not raw:
                    return
                line = raw.decode("utf-8", "replace").rstrip("\r\n")
                command, _, argument = line.partition(" ")
                command = command.upper()
                journal.write("POP3 " + line)
                if command == "CAPA":
                    self.send("+OK capability list follows\r\nUSER\r\n.")
                elif command == "USER":
                    user = argument
                    self.send("+OK send PASS")
                elif command == "PASS":
                    if user == args.user and argument == args.password:
                        self.send("+OK logged in")
                    else:
                        self.send("-ERR invalid login for " + str(user))
                elif command == "NOOP":
                    self.send("+OK")
                elif command == "LIST":
                    self.send("+OK 0 messages\r\n.")
                elif command == "QUIT":
                    self.send("+OK bye")
                    return
                else:
                    self.send("-ERR unknown command")

    class Pop3Server(socketserver.ThreadingTCPServer):
        daemon_threads = True
        allow_reuse_address = True

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            journal.message(envelope)
            return "250 OK"

    def authenticator(server, session, envelope, mechanism, auth_data):
        if (isinstance(auth_data, LoginPassword)
                and auth_data.login.decode("utf-8", "replace") == args.user
                and auth_data.password.decode("utf-8", "replace") == args.password):
            journal.write("SMTP AUTH " + mechanism + " " + args.user)
            return AuthResult(success=True)
        journal.write("SMTP AUTH refused")
        # With the default handled=True aiosmtpd would send no answer at all.
        return AuthResult(success=False, handled=False)

    class DropAtData(SMTP):
        async def smtp_DATA(self, arg):
            journal.write("SMTP DROPPED AT DATA")
            self.transport.close()

    protocol = DropAtData if args.smtp_mode == "drop-at-data" else SMTP

    pop3 = Pop3Server(("127.0.0.1", 0), Pop3Handler)
    threading.Thread(target=pop3.serve_forever, daemon=True).start()

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(loop.create_server(
        lambda: protocol(Handler(), hostname="korvex-peer", authenticator=authenticator,
                         auth_require_tls=False),
        "127.0.0.1", 0))
    smtp_port = server.sockets[0].getsockname()[1]
    pop3_port = pop3.server_address[1]
    print("pop3 %d\nsmtp %d" % (pop3_port, smtp_port), flush=True)
    temporary = args.port_file + ".tmp"
    with open(temporary, "w") as f:
        f.write("pop3 %d\nsmtp %d\n" % (pop3_port, smtp_port))
    os.rename(temporary, args.port_file)
    loop.run_forever()


if __name__ == "__main__":
    sys.exit(main())
