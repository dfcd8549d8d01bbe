#!/usr/bin/python3
"""HTTPS test service of the fiscal tests: answers fiscal requests on
127.0.0.1 as the first path segment of the endpoint says, requires a client
certificate of the given CA, and journals every exchange into a folder.

  /ok/...       fresh UUIDs (invoice), acceptance (premise), the echo
  /err/...      a fu:Error          /fault/...    HTTP 500 with a SOAP fault
  /garbage/...  random bytes        /big/...      2 MiB
  /baduuid/...  an EOR of 60 characters
  /hang/...     reads the request and never answers (gives up after 60 s)
  /close/...    closes without a reply

Journal, per exchange N: N.body (the request byte for byte), N.meta (path,
headers, the client certificate's subject and the TLS version, one
"name: value" a line) and N.reply (the bytes sent). connections.log gets a line per accepted TCP
connection. The port is written to the port file once the service listens.
--tls-version 1.2 or 1.3 limits the service to that one version.
"""
import argparse
import datetime
import http.server
import os
import ssl
import threading
import time
import uuid
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

FU = "http://www.fu.gov.si/"
SOAP = "http://schemas.xmlsoap.org/soap/envelope/"

counter_lock = threading.Lock()
counter = [0]


def envelope(inner):
    return ('<?xml version="1.0" encoding="UTF-8"?>'
            '<soap:Envelope xmlns:soap="%s" xmlns:fu="%s"><soap:Body>%s</soap:Body></soap:Envelope>'
            % (SOAP, FU, inner)).encode("utf-8")


def header():
    now = datetime.datetime.now().strftime("%Y-%m-%dT%H:%M:%S")
    return ("<fu:Header><fu:MessageID>%s</fu:MessageID><fu:DateTime>%s</fu:DateTime></fu:Header>"
            % (uuid.uuid4(), now))


def request_kind(body):
    try:
        root = ET.fromstring(body)
    except ET.ParseError:
        return None, ""
    for kind in ("Invoice", "BusinessPremise", "Echo"):
        found = root.find(".//{%s}%sRequest" % (FU, kind))
        if found is not None:
            return kind, found.text or ""
    return None, ""


def subject_text(cert):
    if not cert:
        return ""
    parts = []
    for rdn in cert.get("subject", ()):
        for name, value in rdn:
            short = {"commonName": "CN", "organizationName": "O"}.get(name, name)
            parts.append("%s=%s" % (short, value))
    return ",".join(parts)


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "FiscalTestService"

    def log_message(self, fmt, *args):
        pass

    def setup(self):
        super().setup()
        self.refused = False
        try:
            self.connection.do_handshake()
        except (ssl.SSLError, OSError):
            # As a production server does: the alert is sent and the
            # connection closed at once, with the client's request unread,
            # so the client may see a reset before it reads the alert.
            self.refused = True
            self.close_connection = True

    def handle(self):
        if not self.refused:
            super().handle()

    def journal(self, body, reply):
        with counter_lock:
            counter[0] += 1
            n = counter[0]
        base = os.path.join(self.server.journal, "%04d" % n)
        with open(base + ".body", "wb") as f:
            f.write(body)
        with open(base + ".reply", "wb") as f:
            f.write(reply)
        meta = ["path: " + self.path,
                "subject: " + subject_text(self.connection.getpeercert()),
                "tls: " + (self.connection.version() or "")]
        for name, value in self.headers.items():
            meta.append("%s: %s" % (name.lower(), value))
        with open(base + ".meta.tmp", "w", encoding="utf-8") as f:
            f.write("\n".join(meta) + "\n")
        os.replace(base + ".meta.tmp", base + ".meta")

    def send(self, status, reply, body):
        self.journal(body, reply)
        self.send_response(status)
        self.send_header("Content-Type", "text/xml; charset=UTF-8")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        segment = self.path.strip("/").split("/")[0]
        kind, echo_text = request_kind(body)
        if segment == "hang":
            self.journal(body, b"")
            time.sleep(60)
            return
        if segment == "close":
            self.journal(body, b"")
            self.close_connection = True
            self.connection.close()
            return
        if segment == "garbage":
            return self.send(200, os.urandom(4096), body)
        if segment == "fault":
            fault = ("<soap:Fault><faultcode>soap:Server</faultcode>"
                     "<faultstring>Notranja napaka strežnika</faultstring></soap:Fault>")
            return self.send(500, envelope(fault), body)
        if kind is None:
            return self.send(400, b"", body)
        if segment == "err":
            error = ("<fu:Error><fu:ErrorCode>S002</fu:ErrorCode>"
                     "<fu:ErrorMessage>Sporočilo ni v skladu s shemo: čšž</fu:ErrorMessage></fu:Error>")
            return self.send(200, envelope('<fu:%sResponse Id="data">%s%s</fu:%sResponse>'
                                           % (kind, header(), error, kind)), body)
        if segment in ("ok", "baduuid", "big"):
            if kind == "Echo":
                inner = "<fu:EchoResponse>%s</fu:EchoResponse>" % escape(echo_text)
            elif kind == "BusinessPremise":
                inner = '<fu:BusinessPremiseResponse Id="data">%s</fu:BusinessPremiseResponse>' % header()
            else:
                eor = ("e" * 60) if segment == "baduuid" else str(uuid.uuid4())
                inner = ('<fu:InvoiceResponse Id="data">%s<fu:UniqueInvoiceID>%s</fu:UniqueInvoiceID>'
                         '</fu:InvoiceResponse>' % (header(), eor))
            if segment == "big":
                # A sound reply but for its size: only the limit refuses it.
                inner += "<!--%s-->" % ("x" * (2 << 20))
            return self.send(200, envelope(inner), body)
        return self.send(404, b"", body)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def verify_request(self, request, client_address):
        with open(os.path.join(self.journal, "connections.log"), "a") as f:
            f.write("%s:%d\n" % client_address)
        return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--client-ca", required=True)
    parser.add_argument("--journal", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--tls-version", choices=("1.2", "1.3"))
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    context.verify_mode = ssl.CERT_REQUIRED
    context.load_verify_locations(args.client_ca)
    if args.tls_version:
        version = ssl.TLSVersion.TLSv1_3 if args.tls_version == "1.3" else ssl.TLSVersion.TLSv1_2
        context.minimum_version = version
        context.maximum_version = version

    server = Server(("127.0.0.1", 0), Handler)
    server.journal = args.journal
    # The handshake runs in the connection's own thread, at its first read.
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    port = server.server_address[1]
    print(port, flush=True)
    with open(args.port_file + ".tmp", "w") as f:
        f.write("%d\n" % port)
    os.replace(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
