#!/usr/bin/python3
"""HTTP test service of the company-register lookup, on 127.0.0.1.

Each POST is answered as the control file (--control) says when it arrives,
one line:
  file PATH       200 with the bytes of PATH (a fixture of rows)
  slow SECONDS    reads the request, waits that long, then closes
  status CODE     that status with a short body
  big BYTES       200 with that many bytes of "a", with no length given

Journal, per POST N (from 0001) in --journal: N.body (the request byte for
byte), N.meta ("path: ..." and "content-type: ...") and N.fields (each form
field as "name<TAB>value", decoded as UTF-8; a body that is not UTF-8 gives
the one line "error<TAB>not utf-8"). The port is written to --port-file once
the service listens.
"""
import argparse
import http.server
import os
import threading
import time
import urllib.parse

counter_lock = threading.Lock()
counter = [0]


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "RegisterTestService"

    def log_message(self, fmt, *args):
        pass

    def journal(self, body):
        with counter_lock:
            counter[0] += 1
            n = counter[0]
        base = os.path.join(self.server.journal, "%04d" % n)
        try:
            text = body.decode("utf-8")
            fields = "".join("%s\t%s\n" % (name, value)
                             for name, value in urllib.parse.parse_qsl(text, keep_blank_values=True,
                                                                      encoding="utf-8", errors="strict"))
        except UnicodeDecodeError:
            fields = "error\tnot utf-8\n"
        with open(base + ".body", "wb") as f:
            f.write(body)
        with open(base + ".fields", "w", encoding="utf-8") as f:
            f.write(fields)
        # The meta file last: a reader takes an entry once it is there.
        with open(base + ".meta.tmp", "w", encoding="utf-8") as f:
            f.write("path: %s\ncontent-type: %s\n" % (self.path, self.headers.get("Content-Type", "")))
        os.replace(base + ".meta.tmp", base + ".meta")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        self.journal(body)
        with open(self.server.control, encoding="utf-8") as f:
            kind, _, argument = f.read().strip().partition(" ")
        if kind == "slow":
            time.sleep(float(argument))
            return
        if kind == "status":
            reply = b"napaka"
            self.send_response(int(argument))
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)
            return
        if kind == "big":
            self.send_response(200)
            self.send_header("Content-Type", "text/xml; charset=utf-8")
            self.end_headers()
            remaining = int(argument)
            chunk = b"a" * 65536
            while remaining > 0:
                part = chunk[:min(remaining, len(chunk))]
                try:
                    self.wfile.write(part)
                except OSError:
                    return
                remaining -= len(part)
            return
        with open(argument, "rb") as f:
            reply = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "text/xml; charset=utf-8")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--control", required=True)
    parser.add_argument("--journal", required=True)
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.control = args.control
    server.journal = args.journal
    port = server.server_address[1]
    with open(args.port_file + ".tmp", "w") as f:
        f.write("%d\n" % port)
    os.replace(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
