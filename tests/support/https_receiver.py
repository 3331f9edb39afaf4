#!/usr/bin/env python3
"""The centre's system as the tests meet it: an HTTPS server that takes each PUT of a test's
document and keeps it by id and revision (DIR/ID/REVISION.json), and a log line per request.

  https_receiver.py PORT DIR CERT KEY [--client-ca CA] [--token TOKEN] [--mode-file FILE]

The mode file (read at each request) makes it misbehave as a real system does:
  ok        answer 200 (201 for a new id)
  slow      keep the document as ok does, but answer half a second later (an answer that a
            client killed meanwhile never gets)
  503       answer 503 Service Unavailable
  hang      read the request and never answer (until the mode changes)
  reset     read the body, then reset the connection without an answer
  reject    answer 422 Unprocessable Entity
With --token a request without "Authorization: Bearer TOKEN" gets 401; with --client-ca a
client without a certificate of that authority is refused in the handshake.
Prints "listening PORT" once it accepts connections.
"""
import http.server
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time


def main():
    port, root, cert, key = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    args = sys.argv[5:]
    opt = lambda name: args[args.index(name) + 1] if name in args else None
    client_ca, token, mode_file = opt("--client-ca"), opt("--token"), opt("--mode-file")
    log = open(os.path.join(root, "requests.log"), "a", buffering=1)

    def mode():
        try:
            with open(mode_file) as f:
                return f.read().strip() or "ok"
        except (OSError, TypeError):
            return "ok"

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def do_PUT(self):
            m = mode()
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            ident = self.path.rstrip("/").split("/")[-1]
            log.write(f"{time.time():.3f} PUT {self.path} {len(body)} {m}\n")
            if token is not None and self.headers.get("Authorization") != f"Bearer {token}":
                return self.answer(401, b"no token")
            if m == "hang":
                while mode() == "hang":
                    time.sleep(0.1)
                self.close_connection = True
                return
            if m == "reset":
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.close_connection = True
                return
            if m == "503":
                return self.answer(503, b"busy")
            if m == "reject":
                return self.answer(422, b"not a test document")
            try:
                doc = json.loads(body)
                revision = int(doc["revision"])
                if doc.get("id") != ident:
                    return self.answer(400, b"the id of the path and of the document differ")
            except (ValueError, KeyError, TypeError):
                return self.answer(400, b"no JSON test document")
            folder = os.path.join(root, ident)
            new = not os.path.isdir(folder)
            os.makedirs(folder, exist_ok=True)
            path = os.path.join(folder, f"{revision}.json")
            with open(path + ".part", "wb") as f:
                f.write(body)
            os.replace(path + ".part", path)
            if m == "slow":
                time.sleep(0.5)
            self.answer(201 if new else 200, b"kept")

        def answer(self, code, text):
            try:
                self.send_response(code)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(text)))
                self.end_headers()
                self.wfile.write(text)
            except OSError:
                # The client went away before its answer (a station killed meanwhile): it
                # sends the document again, which is what the tests look for.
                self.close_connection = True

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    if client_ca:
        context.verify_mode = ssl.CERT_REQUIRED
        context.load_verify_locations(client_ca)

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True
        allow_reuse_address = True

        def get_request(self):
            sock, addr = self.socket.accept()
            return context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

        def finish_request(self, request, client_address):
            try:
                request.do_handshake()
            except (ssl.SSLError, OSError) as e:
                # The reason tells a client that gave up on this server's certificate
                # (an alert such as TLSV1_ALERT_UNKNOWN_CA) from one speaking plain HTTP
                # (HTTP_REQUEST).
                reason = getattr(e, "reason", None) or e.__class__.__name__
                log.write(f"{time.time():.3f} refused {reason}\n")
                return
            super().finish_request(request, client_address)

    server = Server(("127.0.0.1", port), Handler)
    print(f"listening {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
