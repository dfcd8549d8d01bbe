"""FTP peer of the network tests: one user in a root folder the test gives,
passive mode, on 127.0.0.1 at a port of the system's choice. It prints the
port and writes it to --port-file (written whole, then renamed into place).
--throttle limits the data channel to that many bytes a second, so that a
test can stop or kill the peer halfway through a transfer."""

import argparse
import os
import sys

# The peer speaks plain FTP only: without pyOpenSSL the library leaves out
# its TLS handler, whose import is most of the peer's start-up.
sys.modules["OpenSSL"] = None

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--throttle", type=int, default=0)
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")

    class Handler(FTPHandler):
        pass

    Handler.authorizer = authorizer
    Handler.permit_foreign_addresses = False
    Handler.banner = "korvex test peer ready"
    Handler.auth_failed_timeout = 0.1
    if args.throttle > 0:
        class Throttled(ThrottledDTPHandler):
            read_limit = args.throttle
            write_limit = args.throttle
        Handler.dtp_handler = Throttled

    server = FTPServer(("127.0.0.1", 0), Handler)
    port = server.socket.getsockname()[1]
    print(port, flush=True)
    temporary = args.port_file + ".tmp"
    with open(temporary, "w") as f:
        f.write("%d\n" % port)
    os.rename(temporary, args.port_file)
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    sys.exit(main())
