#!/usr/bin/python3
# Fake SMS providers over HTTPS (and plain HTTP) on 127.0.0.1 for the HTTP
# tests, with the certificates of the run's test authority. Each answers the
# way its provider documents it, and every request is recorded.
#
#   fake_provider.py start STATE CERTS   starts it in the background; returns
#                                        once its ports take connections
#   fake_provider.py stop STATE          stops exactly that server
#   fake_provider.py serve STATE CERTS   the server itself (foreground)
#
# Ports (files in STATE): "https_port" (the "good" certificate), "http_port"
# (plain), and "unknown_port", "wrongname_port", "expired_port" with those
# certificates of tests/peers/test_ca.
#
# A request's path is /<scenario>/<run>/<provider path>; <run> is the test's
# own name, so tests that run side by side never see each other's requests.
# Scenarios: ok, badnumber (the provider's "invalid number" answer),
# badauth (its "bad credentials"), busy (429 with Retry-After: 2), later
# (429 with Retry-After: 600), error
# (500), silent (reads the request, never answers), huge (a 100 MB answer),
# tohttp (a 302 to the same path on the plain port), samehost (a 307 to the
# same path under "ok" on this port), echo (the request as JSON), conn (the
# client's port, to see whether a connection was kept). The provider path
# decides the provider: Twilio, Vonage, ClickSend, BulkSMS, SMS Gateway for
# Android (local /message with Basic, cloud /3rdparty/v1/messages), Gotify
# (/message with X-Gotify-Key), ntfy (any other path) and "/generic".
#
# Records: a folder STATE/req/<run>/NNNNNN per request with the files
# "method", "path", "headers" ("Name: value" lines), "body" (the bytes as
# received), "conn" (the client's port) and "port" (the server's), renamed
# into place whole before the answer goes out; the "silent" ones too.
import itertools
import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import background_peer

HOST = "127.0.0.1"
START_TIMEOUT_S = 15
LIFETIME_S = 3 * 3600
HUGE_BYTES = 100 * 1024 * 1024
SILENT_S = 120


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeProvider/1.0"
    # An answer leaves in one piece, at once: headers and body written
    # apart, with Nagle's rule on, wait for the client's delayed ACK.
    disable_nagle_algorithm = True
    wbufsize = 64 * 1024

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        self.handle_any()

    def do_POST(self):
        self.handle_any()

    def do_PUT(self):
        self.handle_any()

    def answer(self, status, body, ctype="application/json", extra=()):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def record(self, run, body):
        folder = os.path.join(self.server.state, "req", run)
        os.makedirs(folder, exist_ok=True)
        with self.server.lock:
            n = next(self.server.counter)
        tmp = os.path.join(folder, ".%06d.tmp" % n)
        os.mkdir(tmp)
        files = {"method": self.command.encode(), "path": self.path.encode("latin-1"),
                 "headers": "".join("%s: %s\n" % kv for kv in self.headers.items()).encode(
                     "latin-1", "replace"),
                 "body": body, "conn": b"%d" % self.client_address[1],
                 "port": b"%d" % self.server.server_address[1]}
        for name, data in files.items():
            with open(os.path.join(tmp, name), "wb") as f:
                f.write(data)
        os.rename(tmp, os.path.join(folder, "%06d" % n))

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length > 0 else b""
        parts = self.path.split("/", 3)
        if len(parts) < 4 or not parts[1] or not parts[2]:
            self.answer(404, {"message": "no scenario"})
            return
        scenario, run, rest = parts[1], parts[2], "/" + parts[3]
        self.record(run, body)
        if scenario == "silent":
            time.sleep(SILENT_S)
            self.close_connection = True
            return
        if scenario == "echo":
            self.answer(200, {"method": self.command, "path": self.path,
                              "headers": [[k, v] for k, v in self.headers.items()],
                              "body": body.decode("latin-1")},
                        extra=[("Retry-After", "7"), ("X-Echo", "yes")])
            return
        if scenario == "conn":
            self.answer(200, {"conn": self.client_address[1]})
            return
        if scenario == "huge":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            if "chunked" in rest:
                self.send_header("Transfer-Encoding", "chunked")
            else:
                self.send_header("Content-Length", str(HUGE_BYTES))
            self.end_headers()
            block = b"x" * (1024 * 1024)
            try:
                for _ in range(HUGE_BYTES // len(block)):
                    if "chunked" in rest:
                        self.wfile.write(b"%x\r\n" % len(block) + block + b"\r\n")
                    else:
                        self.wfile.write(block)
                if "chunked" in rest:
                    self.wfile.write(b"0\r\n\r\n")
            except OSError:
                pass
            self.close_connection = True
            return
        if scenario == "later":
            self.answer(429, {"message": "Too Many Requests"}, extra=[("Retry-After", "600")])
            return
        if scenario == "tohttp":
            target = "http://%s:%d%s" % (HOST, self.server.plain_port, self.path)
            self.answer(302, b"", "text/plain", [("Location", target)])
            return
        if scenario == "samehost":
            target = "/ok/%s%s" % (run, rest)
            self.answer(307, b"", "text/plain", [("Location", target)])
            return
        provider = provider_of(rest, self.headers)
        status, answer, extra = PROVIDERS[provider](scenario, rest, body)
        self.answer(status, answer, extra=extra)


def provider_of(rest, headers):
    path = rest.split("?", 1)[0]
    if path.startswith("/2010-04-01/Accounts/"):
        return "twilio"
    if path == "/sms/json":
        return "vonage"
    if path == "/v3/sms/send":
        return "clicksend"
    if path == "/v1/messages":
        return "bulksms"
    if path == "/3rdparty/v1/messages" or (path == "/message" and "X-Gotify-Key" not in headers):
        return "android"
    if path == "/message":
        return "gotify"
    if path.startswith("/generic"):
        return "generic"
    return "ntfy"


BUSY = [("Retry-After", "2")]


def twilio(scenario, rest, body):
    if scenario == "ok":
        return 201, {"sid": "SM0123456789abcdef0123456789abcdef", "status": "queued"}, []
    if scenario == "badnumber":
        return 400, {"code": 21211, "message": "The 'To' number is not a valid phone number.",
                     "more_info": "https://www.twilio.com/docs/errors/21211", "status": 400}, []
    if scenario == "badauth":
        return 401, {"code": 20003, "message": "Authenticate", "status": 401}, []
    if scenario == "busy":
        return 429, {"code": 20429, "message": "Too Many Requests", "status": 429}, BUSY
    return 500, {"code": 20500, "message": "Internal Server Error", "status": 500}, []


def vonage(scenario, rest, body):
    # Vonage answers 200 to every request it read and puts the verdict in
    # each message's "status" ("0" sent).
    def one(status, text=""):
        m = {"to": "447700900000", "status": status}
        if text:
            m["error-text"] = text
        else:
            m["message-id"] = "0A0000000123ABCD1"
        return 200, {"message-count": "1", "messages": [m]}, []
    if scenario == "ok":
        return one("0")
    if scenario == "badnumber":
        return one("3", "Invalid to address")
    if scenario == "badauth":
        return one("4", "Bad Credentials")
    if scenario == "busy":
        return 429, b"", BUSY
    return 500, b"", []


def clicksend(scenario, rest, body):
    if scenario == "ok":
        return 200, {"http_code": 200, "response_code": "SUCCESS",
                     "response_msg": "Messages queued for delivery.",
                     "data": {"messages": [{"status": "SUCCESS", "message_id": "F0B8"}]}}, []
    if scenario == "badnumber":
        # ClickSend takes the request and refuses the message inside it.
        return 200, {"http_code": 200, "response_code": "SUCCESS",
                     "response_msg": "Here are your data.",
                     "data": {"messages": [{"status": "INVALID_RECIPIENT"}]}}, []
    if scenario == "badauth":
        return 401, {"http_code": 401, "response_code": "UNAUTHORIZED",
                     "response_msg": "Unauthorized.", "data": None}, []
    if scenario == "busy":
        return 429, {"http_code": 429, "response_code": "TOO_MANY_REQUESTS"}, BUSY
    return 500, {"http_code": 500, "response_code": "INTERNAL_SERVER_ERROR"}, []


def bulksms(scenario, rest, body):
    if scenario == "ok":
        return 201, [{"id": "1234567890", "type": "SENT", "status": {"type": "ACCEPTED"}}], []
    if scenario == "badnumber":
        return 400, {"type": "https://developer.bulksms.com/json/v1/errors#validation",
                     "title": "Validation failed", "status": 400,
                     "detail": "to: The phone number is invalid"}, []
    if scenario == "badauth":
        return 401, {"type": "https://developer.bulksms.com/json/v1/errors#authentication-failed",
                     "title": "Authentication Failed", "status": 401,
                     "detail": "You need to provide valid credentials"}, []
    if scenario == "busy":
        return 429, {"title": "Too Many Requests", "status": 429}, BUSY
    return 500, {"title": "Internal Server Error", "status": 500}, []


def android(scenario, rest, body):
    if scenario == "ok":
        return 202, {"id": "PyDmBQZZXYmyxMwED8Fzy", "state": "Pending", "recipients": []}, []
    if scenario == "badnumber":
        return 400, {"message": "invalid phone number"}, []
    if scenario == "badauth":
        return 401, {"message": "Unauthorized"}, []
    if scenario == "busy":
        return 429, {"message": "Too Many Requests"}, BUSY
    return 500, {"message": "Internal Server Error"}, []


def gotify(scenario, rest, body):
    if scenario == "ok":
        return 200, {"id": 25, "appid": 5, "message": "x", "priority": 5}, []
    if scenario == "badnumber":
        return 400, {"error": "Bad Request", "errorCode": 400,
                     "errorDescription": "Field 'message' is required"}, []
    if scenario == "badauth":
        return 401, {"error": "Unauthorized", "errorCode": 401,
                     "errorDescription": "you need to provide a valid access token"}, []
    if scenario == "busy":
        return 429, {"error": "Too Many Requests", "errorCode": 429}, BUSY
    return 500, {"error": "Internal Server Error", "errorCode": 500}, []


def ntfy(scenario, rest, body):
    if scenario == "ok":
        return 200, {"id": "sPs71M8A2T", "time": 1700000000, "event": "message",
                     "topic": rest.strip("/"), "message": "x"}, []
    if scenario == "badnumber":
        return 400, {"code": 40013, "http": 400, "error": "invalid request: topic invalid"}, []
    if scenario == "badauth":
        return 403, {"code": 40301, "http": 403, "error": "forbidden"}, []
    if scenario == "busy":
        return 429, {"code": 42901, "http": 429, "error": "limit reached: too many requests"}, BUSY
    return 500, {"code": 50001, "http": 500, "error": "internal server error"}, []


def generic(scenario, rest, body):
    if scenario == "ok":
        return 200, {"result": {"state": "queued"}}, []
    if scenario == "badnumber":
        return 422, {"message": "number refused"}, []
    if scenario == "badauth":
        return 401, {"message": "who are you"}, []
    if scenario == "busy":
        return 429, {"message": "slow down"}, BUSY
    return 500, {"message": "broken"}, []


PROVIDERS = {"twilio": twilio, "vonage": vonage, "clicksend": clicksend, "bulksms": bulksms,
             "android": android, "gotify": gotify, "ntfy": ntfy, "generic": generic}


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def write_port(state, name, port):
    tmp = os.path.join(state, name + ".tmp")
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.rename(tmp, os.path.join(state, name))


def serve(state, certs):
    counter = itertools.count(1)
    lock = threading.Lock()
    servers = []
    plain = Server((HOST, 0), Handler)
    for name, cert in (("https_port", "good"), ("unknown_port", "unknown"),
                       ("wrongname_port", "wrongname"), ("expired_port", "expired"),
                       ("http_port", None)):
        server = plain if cert is None else Server((HOST, 0), Handler)
        if cert is not None:
            context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            context.load_cert_chain(os.path.join(certs, cert + ".pem"),
                                    os.path.join(certs, cert + ".key"))
            server.socket = context.wrap_socket(server.socket, server_side=True)
        server.state, server.counter, server.lock = state, counter, lock
        servers.append((name, server))
    for name, server in servers:
        server.plain_port = plain.server_address[1]
        threading.Thread(target=server.serve_forever, daemon=True).start()
        write_port(state, name, server.server_address[1])
    done = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: done.set())
    done.wait(LIFETIME_S)
    return 0


def listens(port):
    try:
        with socket.create_connection((HOST, port), timeout=2):
            return True
    except OSError:
        return False


def start(state, certs):
    stop(state)
    subprocess.run(["rm", "-rf", state], check=False)
    os.makedirs(os.path.join(state, "req"))
    log = open(os.path.join(state, "provider.log"), "ab")
    child = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", state, certs],
                             stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                             start_new_session=True)
    with open(os.path.join(state, "pid"), "w") as f:
        f.write("%d\n" % child.pid)
    deadline = time.monotonic() + START_TIMEOUT_S
    port_file = os.path.join(state, "http_port")
    while time.monotonic() < deadline:
        if child.poll() is not None:
            print("fake provider exited at start, see %s/provider.log" % state, file=sys.stderr)
            return 1
        if os.path.exists(port_file):
            with open(port_file) as f:
                if listens(int(f.read().strip())):
                    return 0
        time.sleep(0.05)
    print("fake provider did not start in %d s" % START_TIMEOUT_S, file=sys.stderr)
    child.kill()
    child.wait()
    return 1


def stop(state):
    return background_peer.stop(state, "fake_provider.py")


def main(argv):
    if len(argv) >= 3 and argv[1] == "stop":
        return stop(argv[2])
    if len(argv) >= 4 and argv[1] in ("start", "serve"):
        return (start if argv[1] == "start" else serve)(argv[2], argv[3])
    print("usage: fake_provider.py start STATE CERTS | stop STATE | serve STATE CERTS",
          file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
