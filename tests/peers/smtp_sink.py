#!/usr/bin/python3
# A recording SMTP sink on 127.0.0.1 for the gateway tests, built on Debian's
# aiosmtpd. It keeps every byte each client sent, and per accepted mail the
# envelope and the DATA as received, under one state folder; it never relays.
#
#   smtp_sink.py start STATE   starts a server in the background and returns
#                              once its port (STATE/port) takes connections
#   smtp_sink.py stop STATE    stops exactly the server that start left
#   smtp_sink.py serve STATE   the server itself (foreground)
#
# Knobs: a file STATE/refuse/<recipient> makes RCPT TO for that recipient
# answer the file's first line (say "550 5.1.1 no such number" or
# "451 4.3.0 try later"); a line that begins with "DATA " takes the
# recipient and answers the rest of the line to the end of data instead
# ("DATA 554 5.7.1 content refused"), recording nothing. Tests give each run
# its own recipient, so one sink serves tests that run side by side.
#
# Records: STATE/conn-NNNN.raw holds every byte of connection NNNN;
# STATE/msg-NNNN/ holds "from" (MAIL FROM), "to" (one RCPT TO per line) and
# "data" (the DATA bytes as received, dots unstuffed) and "text" (the mail
# as Python's email package reads it: its decoded Subject, a line feed and
# its body decoded by its charset), renamed into place whole before the 250
# reply goes out.
#
# With TELLURIO_SMTP_CERTS naming a folder of tests/peers/test_ca, the sink
# is a gateway with TLS and a login instead: STARTTLS required on "port",
# implicit TLS on "tls_port", implicit TLS offering AUTH LOGIN only on
# "login_port", all with the "good" certificate. The login is user
# "gateway", password "gw-secret"; each attempt adds "MECHANISM user ok" or
# "... refused" to STATE/auth.log. A connection's raw file holds what the
# client sent as plain text, TLS taken off.
#
# With TELLURIO_SMTP_OAUTH naming an RFC 7662 introspection address as
# well, the TLS listeners but "login_port" also take OAuth bearer tokens
# (AUTH XOAUTH2 and OAUTHBEARER, RFC 7628): a token is good when the
# introspection says it is active and its "username" is the user the
# client named. A refused token gets the error challenge of the mechanism
# ("334 " and Base64 JSON), then 535. Each attempt adds a line to
# STATE/auth.log as for the password logins.
import asyncio
import base64
import binascii
import itertools
import json
import os
import re
import signal
import socket
import ssl
import subprocess
import sys
import time
import urllib.parse
import urllib.request

from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword

HOST = "127.0.0.1"
START_TIMEOUT_S = 15
STOP_TIMEOUT_S = 5
# A server whose stop never came ends by itself after this long.
LIFETIME_S = 3 * 3600


def safe_name(text):
    return re.sub(r"[^A-Za-z0-9@._+-]", "_", text)[:200] or "_"


class Recorder:
    def __init__(self, state):
        self.state = state
        self.conns = itertools.count(1)
        self.msgs = itertools.count(1)

    def refusal(self, address):
        knob = os.path.join(self.state, "refuse", safe_name(address))
        try:
            with open(knob, "r", encoding="ascii", errors="replace") as f:
                return f.readline().strip()
        except OSError:
            return ""

    # The aiosmtpd handler hooks.
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        reply = self.refusal(address)
        if reply and not reply.startswith("DATA "):
            return reply
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        for rcpt in envelope.rcpt_tos:
            reply = self.refusal(rcpt)
            if reply.startswith("DATA "):
                return reply[len("DATA "):]
        n = next(self.msgs)
        final = os.path.join(self.state, "msg-%04d" % n)
        tmp = os.path.join(self.state, ".msg-%04d.tmp" % n)
        os.mkdir(tmp)
        with open(os.path.join(tmp, "from"), "wb") as f:
            f.write((envelope.mail_from or "").encode("utf-8", "surrogateescape"))
        with open(os.path.join(tmp, "to"), "wb") as f:
            for rcpt in envelope.rcpt_tos:
                f.write(rcpt.encode("utf-8", "surrogateescape") + b"\n")
        with open(os.path.join(tmp, "data"), "wb") as f:
            f.write(envelope.original_content or b"")
        with open(os.path.join(tmp, "text"), "wb") as f:
            f.write(read_as_mime(envelope.original_content or b"").encode("utf-8"))
        os.rename(tmp, final)
        return "250 OK queued as %04d" % n


def read_as_mime(data):
    """The mail as a MIME reader gets it (Python's own email package): its
    decoded Subject, a line feed, and its body decoded by its charset, or
    "unreadable: ..." when it is not a well-formed text mail. A mail whose
    bytes go beyond ASCII without a declared charset is unreadable too."""
    import email
    import email.policy
    try:
        msg = email.message_from_bytes(data, policy=email.policy.strict)
        if any(b > 0x7F for b in data) and not msg.get_content_charset():
            return "unreadable: 8-bit text without a charset"
        subject = str(msg.get("subject", ""))
        body = msg.get_content() if not msg.is_multipart() else ""
        return subject + "\n" + body.replace("\r\n", "\n")
    except Exception as e:  # noqa: BLE001 - any failure is the finding
        return "unreadable: %s" % e


def token_user(token):
    """The user an active token belongs to, by the introspection endpoint."""
    url = os.environ.get("TELLURIO_SMTP_OAUTH", "")
    if not url:
        return None
    data = urllib.parse.urlencode({"token": token}).encode()
    try:
        with urllib.request.urlopen(url, data, timeout=10) as r:
            info = json.load(r)
    except (OSError, ValueError):
        return None
    return info.get("username") if info.get("active") is True else None


def parse_bearer(mechanism, message):
    """(user, token) of an XOAUTH2 or OAUTHBEARER client message, or None."""
    text = message.decode("utf-8", "replace")
    fields = {}
    if mechanism == "OAUTHBEARER":
        # "n,a=USER," then ^A-separated key=value pairs (RFC 7628 3.1).
        head, sep, rest = text.partition("\x01")
        parts = head.split(",")
        if not sep or len(parts) < 3 or not parts[1].startswith("a="):
            return None
        fields["user"] = parts[1][2:].replace("=2C", ",").replace("=3D", "=")
        text = rest
    for pair in text.split("\x01"):
        key, eq, value = pair.partition("=")
        if eq:
            fields.setdefault(key, value)
    auth = fields.get("auth", "")
    if "user" not in fields or not auth.startswith("Bearer "):
        return None
    return fields["user"], auth[len("Bearer "):]


class BearerLogins:
    """AUTH XOAUTH2 and OAUTHBEARER for the SMTP class below."""

    async def bearer(self, mechanism, args, state):
        if len(args) == 2:
            try:
                message = base64.b64decode(args[1], validate=True)
            except binascii.Error:
                await self.push("501 5.5.2 Can't decode base64")
                return AuthResult(success=False, handled=True)
        else:
            message = await self.challenge_auth("")
            if message is MISSING:
                return AuthResult(success=False, handled=True)
        parsed = parse_bearer(mechanism, message)
        owner = await asyncio.get_running_loop().run_in_executor(
            None, token_user, parsed[1]) if parsed else None
        ok = parsed is not None and owner == parsed[0]
        with open(os.path.join(state, "auth.log"), "a") as f:
            f.write("%s %s %s\n" % (mechanism, parsed[0] if parsed else "?",
                                    "ok" if ok else "refused"))
        if ok:
            return AuthResult(success=True, auth_data=parsed[0])
        status = {"status": "invalid_token", "scope": "smtp"} if mechanism == "OAUTHBEARER" \
            else {"status": "401", "schemes": "bearer", "scope": "smtp"}
        # The client answers the challenge (^A or an empty line), then 535.
        if await self.challenge_auth(json.dumps(status)) is MISSING:
            return AuthResult(success=False, handled=True)
        return AuthResult(success=False, handled=False)


class RecordingSMTP(SMTP, BearerLogins):
    """Keeps every byte the client sends in a file of its connection."""

    def __init__(self, recorder, **kwargs):
        self._state = recorder.state
        super().__init__(recorder, **kwargs)
        path = os.path.join(recorder.state, "conn-%04d.raw" % next(recorder.conns))
        self._raw = open(path, "ab", buffering=0)

    async def auth_XOAUTH2(self, _, args):
        return await self.bearer("XOAUTH2", args, self._state)

    async def auth_OAUTHBEARER(self, _, args):
        return await self.bearer("OAUTHBEARER", args, self._state)

    def data_received(self, data):
        self._raw.write(data)
        super().data_received(data)

    def connection_lost(self, exc):
        try:
            self._raw.close()
        finally:
            super().connection_lost(exc)


LOGIN = (b"gateway", b"gw-secret")


def authenticator(state):
    def check(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and
              (auth_data.login, auth_data.password) == LOGIN)
        user = auth_data.login.decode("utf-8", "replace") if isinstance(
            auth_data, LoginPassword) else "?"
        with open(os.path.join(state, "auth.log"), "a") as f:
            f.write("%s %s %s\n" % (mechanism, user, "ok" if ok else "refused"))
        # handled=False lets the server answer 535 itself; True would leave
        # the client waiting.
        return AuthResult(success=ok, handled=False)
    return check


def write_port(state, name, server):
    # The port file appears whole, and only once the socket listens.
    tmp = os.path.join(state, name + ".tmp")
    with open(tmp, "w") as f:
        f.write("%d\n" % server.sockets[0].getsockname()[1])
    os.rename(tmp, os.path.join(state, name))


def serve(state):
    recorder = Recorder(state)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    certs = os.environ.get("TELLURIO_SMTP_CERTS", "")

    def factory(**kwargs):
        return lambda: RecordingSMTP(recorder, decode_data=False, data_size_limit=0,
                                     hostname="sink.localdomain", loop=loop, **kwargs)

    servers = []
    if certs:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(os.path.join(certs, "good.pem"), os.path.join(certs, "good.key"))
        check = authenticator(state)
        # aiosmtpd counts only STARTTLS as TLS; on the implicit listeners
        # every connection is TLS from its first byte.
        implicit = {"authenticator": check, "auth_require_tls": False}
        without_bearer = [] if os.environ.get("TELLURIO_SMTP_OAUTH") else ["XOAUTH2", "OAUTHBEARER"]
        if without_bearer:
            implicit["auth_exclude_mechanism"] = without_bearer
        for name, kwargs, wrap in (
                ("tls_port", implicit, context),
                ("login_port", dict(implicit, auth_exclude_mechanism=[
                    "PLAIN", "XOAUTH2", "OAUTHBEARER"]), context),
                ("port", {"authenticator": check, "tls_context": context,
                          "require_starttls": True,
                          "auth_exclude_mechanism": without_bearer}, None)):
            server = loop.run_until_complete(
                loop.create_server(factory(**kwargs), HOST, 0, ssl=wrap))
            servers.append(server)
            write_port(state, name, server)
    else:
        server = loop.run_until_complete(loop.create_server(
            factory(auth_exclude_mechanism=["XOAUTH2", "OAUTHBEARER"]), HOST, 0))
        servers.append(server)
        write_port(state, "port", server)
    stop = loop.create_future()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, lambda: stop.done() or stop.set_result(None))
    loop.call_later(LIFETIME_S, lambda: stop.done() or stop.set_result(None))
    loop.run_until_complete(stop)
    for server in servers:
        server.close()
        loop.run_until_complete(server.wait_closed())
    loop.close()
    return 0


def is_ours(pid, state):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            args = f.read().split(b"\0")
    except OSError:
        return False
    return b"serve" in args and os.fsencode(state) in args and any(
        a.endswith(b"smtp_sink.py") for a in args)


def greets(port):
    try:
        with socket.create_connection((HOST, port), timeout=2) as s:
            s.settimeout(2)
            greeting = b""
            while not greeting.endswith(b"\n"):
                part = s.recv(512)
                if not part:
                    return False
                greeting += part
            s.sendall(b"QUIT\r\n")
            s.recv(512)
            return greeting.startswith(b"220")
    except OSError:
        return False


def start(state):
    stop(state)  # a server left by an interrupted run of this build
    os.makedirs(state, exist_ok=True)
    for name in os.listdir(state):
        path = os.path.join(state, name)
        if os.path.isdir(path):
            subprocess.run(["rm", "-rf", path], check=False)
        else:
            os.unlink(path)
    os.makedirs(os.path.join(state, "refuse"))
    log = open(os.path.join(state, "sink.log"), "ab")
    child = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", state],
                             stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                             start_new_session=True)
    with open(os.path.join(state, "pid"), "w") as f:
        f.write("%d\n" % child.pid)
    deadline = time.monotonic() + START_TIMEOUT_S
    port_file = os.path.join(state, "port")
    while time.monotonic() < deadline:
        if child.poll() is not None:
            print("smtp sink exited at start, see %s/sink.log" % state, file=sys.stderr)
            return 1
        if os.path.exists(port_file):
            with open(port_file) as f:
                port = int(f.read().strip())
            if greets(port):
                print("smtp sink listening on %s:%d (pid %d)" % (HOST, port, child.pid))
                return 0
        time.sleep(0.05)
    print("smtp sink did not start in %d s" % START_TIMEOUT_S, file=sys.stderr)
    child.kill()
    child.wait()
    return 1


def stop(state):
    pid_file = os.path.join(state, "pid")
    try:
        with open(pid_file) as f:
            pid = int(f.read().strip())
    except (OSError, ValueError):
        return 0
    if is_ours(pid, state):
        os.kill(pid, signal.SIGTERM)
        deadline = time.monotonic() + STOP_TIMEOUT_S
        while is_ours(pid, state) and time.monotonic() < deadline:
            time.sleep(0.05)
        if is_ours(pid, state):
            os.kill(pid, signal.SIGKILL)
    os.unlink(pid_file)
    return 0


def main(argv):
    if len(argv) != 3 or argv[1] not in ("start", "stop", "serve"):
        print("usage: smtp_sink.py start|stop|serve STATE", file=sys.stderr)
        return 2
    state = os.path.abspath(argv[2])
    return {"start": start, "stop": stop, "serve": serve}[argv[1]](state)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
