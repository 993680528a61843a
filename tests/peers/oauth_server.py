#!/usr/bin/python3
# An OAuth 2.0 authorization server of the tests, on 127.0.0.1 over https
# with the run's test authority, as the RFCs describe it:
#   authorization endpoint  GET/POST /authorize  (code grant, PKCE S256 only,
#                           RFC 6749 4.1, RFC 7636; loopback redirects of any
#                           port, RFC 8252 7.3)
#   token endpoint          POST /token  (authorization_code with its
#                           code_verifier, refresh_token, and the device code
#                           of RFC 8628 with authorization_pending,
#                           slow_down, expired_token)
#   device authorization    POST /device, and its verification page
#                           GET/POST /device/verify
#   introspection           POST /introspect (RFC 7662), also on a plain
#                           http listener for the mail servers
#
#   oauth_server.py start STATE   starts it in the background; returns once
#                                 STATE/port (https) and STATE/plain_port
#                                 (introspection and test knobs) answer
#   oauth_server.py stop STATE    stops exactly that server
#   oauth_server.py serve STATE   the server itself (foreground)
#
# The client "tellurio-test" is the one registered public client. A consent
# (the form of GET /authorize, posted back) and a device approval name the
# user ("box20"); tokens carry that user, and the ID token's "email" claim
# is "<user>@example.org". Access tokens expire (3600 s unless a knob says
# otherwise); an expired or revoked token is inactive at introspection.
#
# Knobs, POST on the plain listener with a form body, one user each so
# tests can run side by side:
#   /control/expiry   user=U&seconds=N   life of U's next access tokens
#   /control/revoke   user=U             U's refresh and access tokens end
#   /control/expire   user=U             U's access tokens end now (the
#                                        refresh tokens stay good)
#   /control/reset    user=U             forgets U's tokens, knobs and events
#   /control/events   user=U             (GET-like) the token endpoint's
#                                        answers for U, one per line:
#                                        "<grant_type> <result>"
import background_peer
import base64
import hashlib
import html
import http.server
import json
import os
import re
import secrets
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

HOST = "127.0.0.1"
CLIENT_ID = "tellurio-test"
START_TIMEOUT_S = 15
LIFETIME_S = 3 * 3600
DEVICE_GRANT = "urn:ietf:params:oauth:grant-type:device_code"


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.codes = {}      # code -> dict
        self.refresh = {}    # refresh token -> dict(user, active)
        self.access = {}     # access token -> dict(user, expires, active)
        self.devices = {}    # device code -> dict
        self.expiry = {}     # user -> seconds
        self.events = {}     # user -> [lines]

    def event(self, user, line):
        self.events.setdefault(user or "?", []).append(line)


STATE = State()


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def id_token(user):
    head = b64url(json.dumps({"alg": "none", "typ": "JWT"}).encode())
    claims = b64url(json.dumps({"iss": "https://127.0.0.1", "sub": user, "aud": CLIENT_ID,
                                "email": user + "@example.org"}).encode())
    return head + "." + claims + "."


def issue(user, with_refresh=True):
    """A new access token (and refresh token) for user; the JSON answer."""
    life = STATE.expiry.get(user, 3600)
    at = "at-" + secrets.token_urlsafe(24)
    STATE.access[at] = {"user": user, "expires": time.time() + life, "active": True}
    answer = {"access_token": at, "token_type": "Bearer", "expires_in": life,
              "scope": "mail", "id_token": id_token(user)}
    if with_refresh:
        rt = "rt-" + secrets.token_urlsafe(24)
        STATE.refresh[rt] = {"user": user, "active": True}
        answer["refresh_token"] = rt
    return answer


def loopback_redirect(uri):
    # RFC 8252 7.3: http on the loopback address, any port.
    p = urllib.parse.urlsplit(uri)
    return p.scheme == "http" and p.hostname == "127.0.0.1" and p.port is not None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    plain = False  # the introspection and knob listener

    def log_message(self, fmt, *args):
        pass

    def reply(self, status, body, ctype="application/json", headers=()):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def json(self, status, obj):
        self.reply(status, json.dumps(obj))

    def error(self, status, code, description=""):
        obj = {"error": code}
        if description:
            obj["error_description"] = description
        self.json(status, obj)

    def form(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n).decode("utf-8", "replace") if n > 0 else ""
        return {k: v[0] for k, v in urllib.parse.parse_qs(body, keep_blank_values=True).items()}

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        q = {k: v[0] for k, v in urllib.parse.parse_qs(url.query, keep_blank_values=True).items()}
        if self.plain:
            return self.reply(404, "not here", "text/plain")
        if url.path == "/authorize":
            return self.authorize_page(q)
        if url.path == "/device/verify":
            return self.reply(200, (
                '<html><body><form method="post" action="/device/verify">'
                '<input name="user_code" value="%s"><input name="user" value="">'
                '<button name="approve" value="yes">Allow</button></form></body></html>')
                % html.escape(q.get("user_code", "")), "text/html")
        self.reply(404, "no such page", "text/plain")

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        f = self.form()
        with STATE.lock:
            if path == "/introspect":
                return self.introspect(f)
            if self.plain:
                return self.control(path, f)
            if path == "/authorize":
                return self.consent(f)
            if path == "/token":
                return self.token(f)
            if path == "/device":
                return self.device(f)
            if path == "/device/verify":
                return self.verify(f)
        self.reply(404, "no such endpoint", "text/plain")

    # --- authorization code with PKCE --------------------------------------
    def authorize_page(self, q):
        problem = None
        if q.get("client_id") != CLIENT_ID:
            problem = "unknown client"
        elif not loopback_redirect(q.get("redirect_uri", "")):
            problem = "redirect_uri is not a loopback address"
        if problem:
            # Never redirect to an address that is not registered.
            return self.reply(400, problem, "text/plain")
        if q.get("response_type") != "code" or q.get("code_challenge_method") != "S256" or \
                not re.fullmatch(r"[A-Za-z0-9_-]{43}", q.get("code_challenge", "")):
            return self.redirect(q["redirect_uri"], {"error": "invalid_request",
                                                     "state": q.get("state", "")})
        hidden = "".join('<input type="hidden" name="%s" value="%s">'
                         % (html.escape(k), html.escape(v)) for k, v in q.items())
        self.reply(200, '<html><body><form method="post" action="/authorize">%s'
                   '<input name="user" value=""><button name="approve" value="yes">Allow'
                   '</button></form></body></html>' % hidden, "text/html")

    def redirect(self, uri, params):
        sep = "&" if "?" in uri else "?"
        self.reply(302, "", "text/plain",
                   [("Location", uri + sep + urllib.parse.urlencode(params))])

    def consent(self, f):
        if f.get("client_id") != CLIENT_ID or not loopback_redirect(f.get("redirect_uri", "")):
            return self.reply(400, "bad consent", "text/plain")
        if f.get("approve") != "yes" or not f.get("user"):
            return self.redirect(f["redirect_uri"], {"error": "access_denied",
                                                     "state": f.get("state", "")})
        code = "code-" + secrets.token_urlsafe(16)
        STATE.codes[code] = {"client_id": f["client_id"], "redirect_uri": f["redirect_uri"],
                             "challenge": f.get("code_challenge", ""), "user": f["user"],
                             "expires": time.time() + 120}
        self.redirect(f["redirect_uri"], {"code": code, "state": f.get("state", "")})

    # --- token endpoint ------------------------------------------------------
    def token(self, f):
        grant = f.get("grant_type", "")
        if f.get("client_id") != CLIENT_ID:
            return self.error(401, "invalid_client")
        if "client_secret" in f:
            # A public client has no secret; sending one is a mistake.
            return self.error(401, "invalid_client", "public clients send no secret")
        if grant == "authorization_code":
            c = STATE.codes.pop(f.get("code", ""), None)
            user = c["user"] if c else None
            if not c or c["expires"] < time.time() or c["redirect_uri"] != f.get("redirect_uri"):
                STATE.event(user, "authorization_code invalid_grant")
                return self.error(400, "invalid_grant")
            verifier = f.get("code_verifier", "")
            if not re.fullmatch(r"[A-Za-z0-9._~-]{43,128}", verifier) or \
                    b64url(hashlib.sha256(verifier.encode()).digest()) != c["challenge"]:
                STATE.event(user, "authorization_code bad_verifier")
                return self.error(400, "invalid_grant", "PKCE verification failed")
            STATE.event(user, "authorization_code ok")
            return self.json(200, issue(user))
        if grant == "refresh_token":
            r = STATE.refresh.get(f.get("refresh_token", ""))
            if not r or not r["active"]:
                STATE.event(r["user"] if r else None, "refresh_token invalid_grant")
                return self.error(400, "invalid_grant", "the refresh token was revoked")
            STATE.event(r["user"], "refresh_token ok")
            return self.json(200, issue(r["user"], with_refresh=False))
        if grant == DEVICE_GRANT:
            d = STATE.devices.get(f.get("device_code", ""))
            if not d:
                return self.error(400, "invalid_grant")
            now = time.time()
            if d["expires"] < now:
                STATE.event(d["user"], "device expired_token")
                return self.error(400, "expired_token")
            too_soon = now - d["last_poll"] < d["interval"] - 0.2
            d["last_poll"] = now
            if too_soon:
                d["interval"] += 5
                STATE.event(d["user"], "device slow_down")
                return self.error(400, "slow_down")
            if not d["user"]:
                STATE.event(None, "device authorization_pending")
                return self.error(400, "authorization_pending")
            del STATE.devices[f["device_code"]]
            STATE.event(d["user"], "device ok")
            return self.json(200, issue(d["user"]))
        self.error(400, "unsupported_grant_type")

    # --- device authorization ------------------------------------------------
    def device(self, f):
        if f.get("client_id") != CLIENT_ID:
            return self.error(401, "invalid_client")
        code = "dc-" + secrets.token_urlsafe(24)
        user_code = "%04d-%04d" % (secrets.randbelow(10000), secrets.randbelow(10000))
        interval = 1
        STATE.devices[code] = {"user_code": user_code, "user": "", "expires": time.time() + 600,
                               "interval": interval, "last_poll": 0.0}
        port = self.server.server_address[1]
        uri = "https://127.0.0.1:%d/device/verify" % port
        self.json(200, {"device_code": code, "user_code": user_code, "verification_uri": uri,
                        "verification_uri_complete": uri + "?user_code=" + user_code,
                        "expires_in": 600, "interval": interval})

    def verify(self, f):
        for d in STATE.devices.values():
            if d["user_code"] == f.get("user_code") and f.get("approve") == "yes" and f.get("user"):
                d["user"] = f["user"]
                return self.reply(200, "<html><body>Signed in.</body></html>", "text/html")
        self.reply(400, "<html><body>Unknown code.</body></html>", "text/html")

    # --- introspection (RFC 7662) and knobs ----------------------------------
    def introspect(self, f):
        a = STATE.access.get(f.get("token", ""))
        if not a or not a["active"] or a["expires"] < time.time():
            return self.json(200, {"active": False})
        self.json(200, {"active": True, "username": a["user"], "client_id": CLIENT_ID,
                        "exp": int(a["expires"]), "token_type": "Bearer"})

    def control(self, path, f):
        user = f.get("user", "")
        if path == "/control/expiry":
            STATE.expiry[user] = int(f.get("seconds", "3600"))
        elif path == "/control/revoke":
            for table in (STATE.refresh, STATE.access):
                for v in table.values():
                    if v["user"] == user:
                        v["active"] = False
        elif path == "/control/reset":
            for table in (STATE.refresh, STATE.access):
                for k in [k for k, v in table.items() if v["user"] == user]:
                    del table[k]
            STATE.expiry.pop(user, None)
            STATE.events.pop(user, None)
        elif path == "/control/expire":
            for v in STATE.access.values():
                if v["user"] == user:
                    v["expires"] = 0
        elif path == "/control/events":
            return self.reply(200, "".join(e + "\n" for e in STATE.events.get(user, [])),
                              "text/plain")
        else:
            return self.reply(404, "no such knob", "text/plain")
        self.reply(200, "ok\n", "text/plain")


class PlainHandler(Handler):
    plain = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def write_port(state, name, server):
    tmp = os.path.join(state, name + ".tmp")
    with open(tmp, "w") as f:
        f.write("%d\n" % server.server_address[1])
    os.rename(tmp, os.path.join(state, name))


def serve(state):
    certs = os.environ.get("TELLURIO_OAUTH_CERTS", "")
    secure = Server((HOST, 0), Handler)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(os.path.join(certs, "good.pem"), os.path.join(certs, "good.key"))
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    plain = Server((HOST, 0), PlainHandler)
    for s in (secure, plain):
        threading.Thread(target=s.serve_forever, daemon=True).start()
    write_port(state, "plain_port", plain)
    write_port(state, "port", secure)
    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())
    stop.wait(LIFETIME_S)
    secure.shutdown()
    plain.shutdown()
    return 0


def answers(port):
    try:
        with socket.create_connection((HOST, port), timeout=2) as s:
            s.sendall(b"POST /control/events HTTP/1.0\r\nContent-Length: 0\r\n\r\n")
            return s.recv(64).startswith(b"HTTP/1.")
    except OSError:
        return False


def start(state):
    stop(state)
    os.makedirs(state, exist_ok=True)
    for name in ("port", "plain_port"):
        try:
            os.unlink(os.path.join(state, name))
        except OSError:
            pass
    log = open(os.path.join(state, "oauth.log"), "ab")
    child = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", state],
                             stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                             start_new_session=True)
    with open(os.path.join(state, "pid"), "w") as f:
        f.write("%d\n" % child.pid)
    deadline = time.monotonic() + START_TIMEOUT_S
    while time.monotonic() < deadline:
        if child.poll() is not None:
            print("oauth server exited at start, see %s/oauth.log" % state, file=sys.stderr)
            return 1
        try:
            with open(os.path.join(state, "port")) as f:
                port = int(f.read())
            with open(os.path.join(state, "plain_port")) as f:
                plain = int(f.read())
            if answers(plain):
                print("oauth server on https://%s:%d (knobs on %d, pid %d)"
                      % (HOST, port, plain, child.pid))
                return 0
        except (OSError, ValueError):
            pass
        time.sleep(0.05)
    print("oauth server did not start in %d s" % START_TIMEOUT_S, file=sys.stderr)
    child.kill()
    child.wait()
    return 1


def stop(state):
    return background_peer.stop(state, "oauth_server.py")


def main(argv):
    if len(argv) != 3 or argv[1] not in ("start", "stop", "serve"):
        print("usage: oauth_server.py start|stop|serve STATE", file=sys.stderr)
        return 2
    state = os.path.abspath(argv[2])
    return {"start": start, "stop": stop, "serve": serve}[argv[1]](state)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
