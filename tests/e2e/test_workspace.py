#!/usr/bin/env python3
"""Opening a workspace from the start page, and staying signed in across restarts, watched from outside.

The servers are stand-ins in this process (plain HTTP on loopback, each on a port of its own) that
record every request they get, as does the forwarding proxy that the desktop's settings name. What the start page shows is read through WebKit's remote inspector:
its listing names the page, and its socket evaluates a line of script in the page (the text of the
page's card and which element has the focus). Keys reach the window the way a user's do, through
the X server.

Run one case:  python3 test_workspace.py --binary build/mivon-desktop --artifacts build/e2e-artifacts \\
                   OpenWorkspaceTest.test_broken_current_server_then_another_by_keyboard
(the same options and variables as test_startup.py.)
"""

import base64
import dataclasses
import http.server
import itertools
import json
import os
import re
import secrets
import select
import signal
import socket
import socketserver
import struct
import sys
import threading
import time
import urllib.parse
import urllib.request
from pathlib import Path
from typing import Callable, Optional

# No bytecode cache in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402
import test_startup  # noqa: E402
from harness import TIMEOUT, Page, wait_for  # noqa: E402
from test_startup import START_PAGE, DesktopTestCase  # noqa: E402

# What the good stand-in calls itself: the quotation marks and the solidus show the file's escaping.
WORKSPACE_NAME = 'Team "Docs" / Zürich'
PAGE_TITLE = "Team Docs home"
PAGE_BACKGROUND = "#E8F0FF"
# The start page's primary buttons in the light scheme: "Try again" on the error panel, the much
# wider "Continue" on the address form, nothing but a thin spinner arc while opening.
ACCENT = "#6D5DFC"
# How long the check of the saved server made at set-up stays fresh for the start page to take:
# a page that asks later (a loaded machine) checks again.
EARLY_CHECK_LIFETIME = 5.0


# ----- stand-in servers -----

@dataclasses.dataclass(frozen=True)
class Request:
    method: str
    path: str
    query: dict[str, str]
    headers: dict[str, str]  # names in lower case
    # When the stand-in received it, by time.monotonic().
    at: float = dataclasses.field(default=0.0, compare=False)


FRONT_PAGE = """<!doctype html>
<html lang="en">
  <head><meta charset="utf-8"><title>{title}</title></head>
  <body style="margin: 0; min-height: 100vh; display: grid; place-content: center; text-align: center;
               font: 24px sans-serif; background: #e8f0ff">
    <h1>{title}</h1>
    <p id="note">…</p>
    <script>
      // Tells the server what local storage held when the page came, then stores a new value and
      // says so once it has.
      (async () => {{
        const before = localStorage.getItem("note");
        document.getElementById("note").textContent = "Stored note: " + before;
        await fetch("/report?" + new URLSearchParams({{ note: JSON.stringify(before) }}));
        localStorage.setItem("note", "{note}");
        await fetch("/wrote?" + new URLSearchParams({{ note: "{note}" }}));
      }})();
    </script>
  </body>
</html>
"""


class StandIn:
    """A server of the documentation service on 127.0.0.1: its check answers with `name`, its
    front page sets a lasting and a session cookie and keeps a note in local storage. A broken one
    answers 500 to everything."""

    def __init__(self, name: str, broken: bool = False):
        self.name = name
        self.broken = broken
        self._requests: list[Request] = []
        self._changed = threading.Condition()
        self._pages_served = 0
        stand_in = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self) -> None:  # noqa: N802 (the base class's name)
                stand_in._handle(self)

            def log_message(self, *_args) -> None:
                pass

        self.server = harness.QuietServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def origin(self) -> str:
        return f"http://127.0.0.1:{self.port}"

    def close(self) -> None:
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()

    def _handle(self, handler: http.server.BaseHTTPRequestHandler) -> None:
        path, _, query = handler.path.partition("?")
        request = Request(handler.command, path, dict(urllib.parse.parse_qsl(query)),
                          {k.lower(): v for k, v in handler.headers.items()}, time.monotonic())
        # Recorded before the answer, so that a waiting test acts as soon as the page has asked.
        with self._changed:
            self._requests.append(request)
            self._changed.notify_all()
        if self.broken:
            self._reply(handler, 500, "text/plain", b"internal error")
        elif path == "/api/auth/config":
            body = json.dumps({"workspaceName": self.name, "signInMethods": ["password"]}).encode()
            self._reply(handler, 200, "application/json", body)
        elif path == "/":
            self._pages_served += 1
            note = f"note-{self._pages_served}-{secrets.token_hex(6)}"
            cookies = [f"kept={secrets.token_hex(8)}; Max-Age=86400; Path=/; SameSite=Lax",
                       f"session-only={secrets.token_hex(8)}; Path=/; SameSite=Lax"]
            body = FRONT_PAGE.format(title=PAGE_TITLE, note=note).encode()
            self._reply(handler, 200, "text/html; charset=utf-8", body, cookies)
        elif path in ("/report", "/wrote"):
            self._reply(handler, 204, "text/plain", b"")
        else:
            self._reply(handler, 404, "text/plain", b"not here")

    @staticmethod
    def _reply(handler, status: int, content_type: str, body: bytes, cookies: tuple = ()) -> None:
        handler.send_response(status)
        handler.send_header("Content-Type", content_type)
        handler.send_header("Content-Length", str(len(body)))
        handler.send_header("Cache-Control", "no-store")
        for cookie in cookies:
            handler.send_header("Set-Cookie", cookie)
        handler.end_headers()
        if body:
            handler.wfile.write(body)

    def requests(self, path: Optional[str] = None) -> list[Request]:
        with self._changed:
            return [r for r in self._requests if path is None or r.path == path]

    def wait_for_request(self, path: str, count: int = 1, timeout: float = TIMEOUT) -> Request:
        """Waits until `path` has been asked for `count` times in all; returns the last of them."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                found = [r for r in self._requests if r.path == path]
                if len(found) >= count:
                    return found[count - 1]
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    seen = [(r.method, r.path) for r in self._requests]
                    raise TimeoutError(f"{self.origin} was not asked for {path} {count} time(s); "
                                       f"it saw {seen}")
                self._changed.wait(remaining)


class LoopbackProxy:
    """A forwarding HTTP proxy on 127.0.0.1 that records the request line of everything it is
    asked: plain requests in absolute form, passed on one per connection, and CONNECT tunnels.
    `routes` maps a "host:port", which need not exist anywhere, to a loopback port; any other
    target is refused."""

    def __init__(self, routes: dict[str, int]):
        self.routes = routes
        self._lines: list[str] = []
        self._lock = threading.Lock()
        proxy = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self) -> None:
                proxy._handle(self.request)

        class Server(socketserver.ThreadingTCPServer):
            daemon_threads = True

            def handle_error(self, request, client_address) -> None:
                if not isinstance(sys.exc_info()[1], ConnectionError):
                    super().handle_error(request, client_address)

        self.server = Server(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self) -> None:
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()

    def lines(self) -> list[str]:
        with self._lock:
            return list(self._lines)

    def _handle(self, client: socket.socket) -> None:
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = client.recv(65536)
            if not chunk:
                return
            data += chunk
        head, _, rest = data.partition(b"\r\n\r\n")
        request_line, *fields = head.decode("latin-1").split("\r\n")
        method, target, version = request_line.split(" ")
        with self._lock:
            self._lines.append(f"{method} {target}")
        if method == "CONNECT":
            authority = target
        else:
            parts = urllib.parse.urlsplit(target)
            authority = f"{parts.hostname}:{parts.port or 80}"
        port = self.routes.get(authority)
        if port is None:
            client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        with socket.create_connection(("127.0.0.1", port)) as upstream:
            if method == "CONNECT":
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                upstream.sendall(rest)
            else:
                # One request per connection: the server's answer ends where it closes.
                path = urllib.parse.urlunsplit(("", "", parts.path or "/", parts.query, ""))
                kept = [f for f in fields
                        if f.partition(":")[0].strip().lower() not in ("connection", "proxy-connection", "keep-alive")]
                upstream.sendall("\r\n".join([f"{method} {path} {version}", *kept, "Connection: close", "", ""])
                                 .encode("latin-1") + rest)
            self._splice(client, upstream)

    @staticmethod
    def _splice(a: socket.socket, b: socket.socket) -> None:
        """Copies both ways until both sides have finished sending."""
        open_ends = {a: b, b: a}
        while open_ends:
            ready, _, _ = select.select(list(open_ends), [], [], TIMEOUT)
            if not ready:
                return
            for source in ready:
                chunk = source.recv(65536)
                if chunk:
                    open_ends[source].sendall(chunk)
                else:
                    open_ends[source].shutdown(socket.SHUT_WR)
                    del open_ends[source]


def cookies_of(request: Request) -> dict[str, str]:
    pairs = (part.strip().partition("=") for part in request.headers.get("cookie", "").split(";"))
    return {name: value for name, _, value in pairs if name}


# ----- the page, seen through the remote inspector -----

class InspectorClosed(harness.HarnessError):
    pass


class InspectorSocket:
    """One connection to WebKit's remote-inspector socket of a web view (a WebSocket carrying the
    inspector protocol); the page's messages come wrapped in its Target domain."""

    def __init__(self, port: int, path: str):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self._read(1)
        if not head.startswith(b"HTTP/1.1 101"):
            raise harness.HarnessError(f"the inspector refused the socket: {head!r}")
        self.target = None
        self._next_id = 0

    def close(self) -> None:
        self.sock.close()

    def _read(self, size: int) -> bytes:
        data = b""
        while len(data) < size:
            chunk = self.sock.recv(size - len(data))
            if not chunk:
                raise InspectorClosed("the inspector closed the socket")
            data += chunk
        return data

    def _send(self, message: dict) -> None:
        payload = json.dumps(message).encode()
        mask = os.urandom(4)
        size = len(payload)
        if size < 126:
            head = bytes([0x81, 0x80 | size])
        elif size < 1 << 16:
            head = bytes([0x81, 0x80 | 126]) + struct.pack(">H", size)
        else:
            head = bytes([0x81, 0x80 | 127]) + struct.pack(">Q", size)
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def _receive(self) -> dict:
        message = b""
        while True:
            first, second = self._read(2)
            size = second & 0x7F
            if size == 126:
                size = struct.unpack(">H", self._read(2))[0]
            elif size == 127:
                size = struct.unpack(">Q", self._read(8))[0]
            mask = self._read(4) if second & 0x80 else None
            data = self._read(size)
            if mask:
                data = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
            opcode = first & 0x0F
            if opcode == 8:
                raise InspectorClosed("the inspector closed the socket")
            if opcode in (0, 1, 2):
                message += data
                if first & 0x80:
                    return json.loads(message)

    def evaluate(self, expression: str):
        """The value of `expression` in the page, passed through JSON."""
        while self.target is None:
            event = self._receive()
            if event.get("method") == "Target.targetCreated":
                self.target = event["params"]["targetInfo"]["targetId"]
        self._next_id += 1
        inner = {"id": self._next_id, "method": "Runtime.evaluate",
                 "params": {"expression": expression, "returnByValue": True}}
        self._send({"id": self._next_id, "method": "Target.sendMessageToTarget",
                    "params": {"targetId": self.target, "message": json.dumps(inner)}})
        while True:
            event = self._receive()
            if event.get("method") != "Target.dispatchMessageFromTarget":
                continue
            reply = json.loads(event["params"]["message"])
            if reply.get("id") != self._next_id:
                continue
            result = reply.get("result", {})
            if "error" in reply or result.get("wasThrown"):
                raise harness.HarnessError(f"{expression!r} failed in the page: {reply}")
            return result["result"].get("value")


# What the start page shows: the card's heading, its muted text, its buttons, the focused element
# and the address field's value.
START_PAGE_STATE = """JSON.stringify((() => {
  const app = document.getElementById("app");
  // Not yet parsed, or not the start page.
  if (!app) return null;
  const text = (selector) => [...app.querySelectorAll(selector)].map((e) => e.textContent);
  const focused = document.activeElement;
  return {
    heading: text("h1").join(""),
    muted: text("p.muted").join(""),
    buttons: text("button"),
    focus: focused === document.body || !focused ? null : (focused.id || focused.textContent),
    field: document.getElementById("address")?.value ?? null,
  };
})())"""


def inspector_socket_path(app: harness.App) -> Optional[str]:
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{app.inspector_port}/", timeout=2) as reply:
            body = reply.read().decode("utf-8", "replace")
    except OSError:
        return None
    found = re.search(r"/socket/\d+/\d+/WebPage", body)
    return found.group(0) if found else None


def start_page_state(app: harness.App) -> Optional[dict]:
    """What the main window's start page shows, or None while it cannot be read."""
    path = inspector_socket_path(app)
    if path is None:
        return None
    try:
        connection = InspectorSocket(app.inspector_port, path)
    except (OSError, InspectorClosed):
        return None
    try:
        return json.loads(connection.evaluate(START_PAGE_STATE))
    except (OSError, InspectorClosed):
        # The page listed went away meanwhile: the window's first page is replaced by the start
        # page in another web process.
        return None
    finally:
        connection.close()


class WorkspaceTestCase(DesktopTestCase):

    def stand_in(self, name: str, broken: bool = False) -> StandIn:
        server = StandIn(name, broken)
        self.addCleanup(server.close)
        return server

    def wait_for_start_page(self, app: harness.App, predicate: Callable[[dict], bool], what: str) -> dict:
        last: list[Optional[dict]] = [None]

        def check() -> Optional[dict]:
            last[0] = start_page_state(app)
            return harness.matching(last[0], predicate)
        try:
            return wait_for(check, what)
        except TimeoutError as error:
            raise TimeoutError(f"{error}; the start page showed {last[0]}") from None

    def pixels_of_colour(self, window: int, colour: str) -> int:
        """How many pixels of the window's client area show exactly `colour` on screen."""
        state = self.session.window_state(window)
        if state is None:
            raise harness.HarnessError(f"window {window:#x} is gone")
        area = state.client
        shot = self.session.root / "client.png"
        self.session.tool("import", "-silent", "-window", "root", "-crop",
                          f"{area.width}x{area.height}+{area.x}+{area.y}", str(shot), timeout=30)
        out = self.session.tool("convert", str(shot), "-fill", "black", "+opaque", colour, "-fill", "white",
                                "-opaque", colour, "-format", "%[fx:round(mean*w*h)]", "info:", timeout=30)
        # Large counts come in exponent form.
        return round(float(out.stdout.strip()))

    def wait_for_colour(self, window: int, colour: str, at_least: int, what: str) -> None:
        """Waits until the screen shows what the page holds: the picture follows the page a while
        later, and a screenshot taken before would show an earlier state."""
        wait_for(lambda: self.pixels_of_colour(window, colour) >= at_least, what)

    def key(self, *keys: str) -> None:
        self.session.tool("xdotool", "key", "--clearmodifiers", *keys)

    def assert_one_check_per_start(self, checks: list[Request]) -> None:
        """`checks` are one start's: the start page takes the check made at set-up, and checks
        again only when it asked after that one had gone stale."""
        self.assertTrue(checks, "the saved server was checked")
        for earlier, later in zip(checks, checks[1:]):
            # Less a second: the set-up check began a little before its request arrived.
            self.assertGreater(later.at - earlier.at, EARLY_CHECK_LIFETIME - 1,
                               "a check while the one made at set-up was fresh")

    def quit(self, app: harness.App) -> None:
        self.assertEqual(self.quit_with(app, signal.SIGTERM), 0)


def workspaces_file(current: str, *entries: tuple[str, str]) -> str:
    """Only for the file written before a start; what the program writes is spelled out in full."""
    items = ",\n".join('    {\n'
                       f'      "origin": {json.dumps(origin)},\n'
                       f'      "name": {json.dumps(name)}\n'
                       '    }' for origin, name in entries)
    return f'{{\n  "current": {json.dumps(current)},\n  "recent": [\n{items}\n  ]\n}}'


class OpenWorkspaceTest(WorkspaceTestCase):

    def test_broken_current_server_then_another_by_keyboard(self) -> None:
        session = self.session
        broken = self.stand_in("Old Docs", broken=True)
        good = self.stand_in(WORKSPACE_NAME)
        session.write_state("workspaces.json", workspaces_file(broken.origin, (broken.origin, "Old Docs")))

        app, main = self.start_main_window()
        check = broken.wait_for_request("/api/auth/config")
        self.assertEqual(check.method, "GET")
        self.assertRegex(check.headers.get("user-agent", ""), r"^MivonDesktop/\d+\.\d+\.\d+")
        panel = self.wait_for_start_page(app, lambda s: s["heading"].startswith("Couldn't open"),
                                         "the error panel")
        self.assertEqual(panel, {
            "heading": "Couldn't open Old Docs",
            "muted": f"127.0.0.1:{broken.port} doesn't look like a Mivon server. "
                     "Check the address you use in your browser.",
            "buttons": ["Use a different server", "Try again"],
            "focus": "Try again",
            "field": None,
        })
        asked = broken.requests()
        self.assert_one_check_per_start(asked)
        # Still the start page, in a window named after it.
        self.assertEqual(session.pages(app), [START_PAGE])
        self.assertEqual(session.title(main), "Mivon")
        self.wait_for_colour(main, ACCENT, 2000, "the error panel's \"Try again\" on screen")
        session.screenshot("workspace-error-panel")

        # Keyboard only. The panel focuses "Try again", the last of its two buttons: Tab from there
        # leaves the page for the window, one step back is "Use a different server".
        wait_for(lambda: session.active_window() == main, "the main window to have the focus")
        self.key("shift+Tab")
        self.wait_for_start_page(app, lambda s: s["focus"] == "Use a different server",
                                 "the focus on \"Use a different server\"")
        self.key("Return")
        form = self.wait_for_start_page(app, lambda s: s["field"] is not None, "the address form")
        self.assertEqual((form["heading"], form["focus"], form["field"]),
                         ("Use a different server", "address", ""))
        # The broken server is listed, with its host, and a button to forget it.
        self.assertEqual(form["buttons"],
                         ["Continue", "Use Mivon cloud instead", f"Old Docs127.0.0.1:{broken.port}", "×"])
        self.assertEqual(broken.requests(), asked, "the form asks no server anything")
        self.wait_for_colour(main, ACCENT, 8000, "the address form's \"Continue\" on screen")
        session.screenshot("workspace-address-form")

        # An IP literal without a scheme gets http.
        session.tool("xdotool", "type", "--delay", "20", f"127.0.0.1:{good.port}")
        self.wait_for_start_page(app, lambda s: s["field"] == f"127.0.0.1:{good.port}", "the typed address")
        self.key("Return")
        good.wait_for_request("/api/auth/config")
        front = good.wait_for_request("/")
        self.assertEqual(front.method, "GET")
        session.wait_for_pages(app, [Page(PAGE_TITLE, f"{good.origin}/")])
        wait_for(lambda: session.title(main) == PAGE_TITLE, "the window to take the page's title")
        self.assertEqual([r.path for r in good.requests()][:2], ["/api/auth/config", "/"])

        expected = ("{\n"
                    f'  "current": "http://127.0.0.1:{good.port}",\n'
                    '  "recent": [\n'
                    "    {\n"
                    f'      "origin": "http://127.0.0.1:{good.port}",\n'
                    '      "name": "Team \\"Docs\\" / Zürich"\n'
                    "    },\n"
                    "    {\n"
                    f'      "origin": "http://127.0.0.1:{broken.port}",\n'
                    '      "name": "Old Docs"\n'
                    "    }\n"
                    "  ]\n"
                    "}")
        self.assertEqual(session.read_state("workspaces.json"), expected)
        self.wait_for_colour(main, PAGE_BACKGROUND, 1280 * 820 // 2, "the server's page on screen")
        session.screenshot("workspace-opened")
        self.quit(app)

        # The next start opens the saved server at once: its check and its front page, no form
        # and nothing for the broken one.
        checks, fronts = len(good.requests("/api/auth/config")), len(good.requests("/"))
        saved = os.stat(session.state_path("workspaces.json"))
        app, main = self.start_main_window()
        good.wait_for_request("/api/auth/config", checks + 1)
        good.wait_for_request("/", fronts + 1)
        session.wait_for_pages(app, [Page(PAGE_TITLE, f"{good.origin}/")])
        self.assertEqual(broken.requests(), asked)
        self.assert_one_check_per_start(good.requests("/api/auth/config")[checks:])
        # The list it saves again is the one on disk: the file is left alone.
        now = os.stat(session.state_path("workspaces.json"))
        self.assertEqual((now.st_ino, now.st_mtime_ns), (saved.st_ino, saved.st_mtime_ns))
        self.assertEqual(session.read_state("workspaces.json"), expected)
        self.quit(app)


class SavedListTest(WorkspaceTestCase):

    def test_a_server_named_with_a_mebibyte_leaves_the_other_saved_servers_in_place(self) -> None:
        """The check takes answers of up to 1 MiB, and a name that fills one was saved as it came:
        the list outgrew what the next start reads, and that start's first save lost every server."""
        session = self.session
        name = "Team " + "a" * (2**20 - 100)
        big = self.stand_in(name)
        team, old = ("http://127.0.0.1:9", "Team"), ("https://old.example.com", "Old")
        session.write_state("workspaces.json", workspaces_file(big.origin, (big.origin, "Big"), team, old))

        # The start page opens the current server at once; its check answers the long name.
        app, _ = self.start_main_window()
        big.wait_for_request("/")
        session.wait_for_pages(app, [Page(PAGE_TITLE, f"{big.origin}/")])
        self.quit(app)

        # Cut after 256 characters; the list still reads back, with every other server in it.
        saved = session.read_state("workspaces.json")
        self.assertLessEqual(len(saved.encode()), 2**20)
        entries = [{"origin": origin, "name": text} for origin, text in ((big.origin, name[:256]), team, old)]
        self.assertEqual(json.loads(saved), {"current": big.origin, "recent": entries})

        # The next start reads it and opens the same server; the list it saves is the one on disk.
        app, _ = self.start_main_window()
        big.wait_for_request("/", 2)
        session.wait_for_pages(app, [Page(PAGE_TITLE, f"{big.origin}/")])
        self.quit(app)
        self.assertTrue(session.read_state("workspaces.json") == saved)


class DesktopProxyTest(WorkspaceTestCase):
    """The desktop's proxy settings, as GNOME keeps them, read through the settings' keyfile
    backend from the session's own configuration folder."""

    def test_check_and_pages_of_a_host_only_the_proxy_knows(self) -> None:
        session = self.session
        server = self.stand_in(WORKSPACE_NAME)
        proxy = LoopbackProxy({"docs.example.test:80": server.port})
        self.addCleanup(proxy.close)
        settings = session.config_home / "glib-2.0" / "settings"
        settings.mkdir(parents=True)
        (settings / "keyfile").write_text("[system/proxy]\n"
                                          "mode='manual'\n"
                                          "ignore-hosts=['localhost', '127.0.0.0/8', '::1']\n"
                                          "\n"
                                          "[system/proxy/http]\n"
                                          "host='127.0.0.1'\n"
                                          f"port={proxy.port}\n")
        origin = "http://docs.example.test"
        session.write_state("workspaces.json", workspaces_file(origin, (origin, "Docs")))

        app, _ = self.start_main_window(env={"GSETTINGS_BACKEND": "keyfile", "XDG_CURRENT_DESKTOP": "GNOME"})
        check = server.wait_for_request("/api/auth/config")
        self.assertRegex(check.headers.get("user-agent", ""), r"^MivonDesktop/\d+\.\d+\.\d+")
        self.assertEqual(check.headers.get("host"), "docs.example.test")
        session.wait_for_pages(app, [Page(PAGE_TITLE, f"{origin}/")])
        # The update check goes through the same proxy, to the hosted address, in its own time.
        workspace_lines = [line for line in proxy.lines() if "docs.example.test" in line]
        # A start page that asks late (a loaded machine) checks again, through the proxy as well.
        workspace_lines = [line for line, _ in itertools.groupby(workspace_lines)]
        self.assertEqual(workspace_lines[:2], [f"GET {origin}/api/auth/config", f"GET {origin}/"])
        # The check's answer was taken: the workspace carries the server's own name now.
        expected = ("{\n"
                    f'  "current": "{origin}",\n'
                    '  "recent": [\n'
                    "    {\n"
                    f'      "origin": "{origin}",\n'
                    '      "name": "Team \\"Docs\\" / Zürich"\n'
                    "    }\n"
                    "  ]\n"
                    "}")
        wait_for(lambda: session.read_state("workspaces.json") == expected, "the workspace to be saved")
        self.quit(app)


class WebDataTest(WorkspaceTestCase):

    def test_lasting_cookie_and_local_storage_survive_a_restart(self) -> None:
        session = self.session
        server = self.stand_in(WORKSPACE_NAME)
        session.write_state("workspaces.json", workspaces_file(server.origin, (server.origin, WORKSPACE_NAME)))

        app, _ = self.start_main_window()
        first = server.wait_for_request("/")
        self.assertEqual(cookies_of(first), {}, "a fresh profile sends no cookie")
        self.assertEqual(server.wait_for_request("/report").query, {"note": "null"})
        # Quit right after the page has stored its note: the engine writes local storage late.
        wrote = server.wait_for_request("/wrote")
        app.send(signal.SIGTERM)
        code = app.wait()
        self.assertEqual(code, 0, app.log_text()[-4000:])
        # Once the program has exited its data must be on disk: whatever it left running (the
        # engine's helper processes) is ended at once, as the end of a desktop session would, so
        # that none of them can finish the writing later.
        try:
            os.killpg(app.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        # The page had both cookies when it stored the note.
        self.assertEqual(set(cookies_of(wrote)), {"kept", "session-only"})
        kept = cookies_of(wrote)["kept"]

        app, _ = self.start_main_window()
        again = server.wait_for_request("/", 2)
        self.assertEqual(cookies_of(again), {"kept": kept}, "only the cookie with a lifetime is kept")
        self.assertEqual(server.wait_for_request("/report", 2).query, {"note": json.dumps(wrote.query["note"])})
        session.wait_for_pages(app, [Page(PAGE_TITLE, f"{server.origin}/")])
        self.quit(app)

        # The web data is in the program's own folders, none named after the executable.
        app_data = session.data_home / harness.APP_ID
        self.assertTrue((app_data / "cookies.sqlite").is_file(), sorted(p.name for p in app_data.iterdir()))
        self.assertNotEqual(list((session.cache_home / harness.APP_ID).iterdir()), [], "the cache")
        strays = [str(p) for p in session.root.rglob("*") if p.name == session.binary.name]
        self.assertEqual(strays, [])


if __name__ == "__main__":
    test_startup.main(__name__)
