"""A stand-in server of the documentation service on loopback, for the benchmarks: its check
answers with a workspace name, and it serves a few small pages, each filling the window with a
colour of its own so that a watcher can tell from one screen pixel which page is shown; on a key
the pages walk between each other by themselves, a set number of times. It
records when each request arrived, on the same monotonic clock as the benchmark."""

from __future__ import annotations

import http.server
import json
import threading
import time
from typing import Optional

import harness  # tests/e2e, which the benchmarks put on the path

WORKSPACE_NAME = "Bench Docs"

# Path -> (title, colour as 0xRRGGBB). The front page's green appears nowhere in the start page.
PAGES = {
    "/": ("Bench Docs home", 0x1F8A5B),
    "/p/one": ("Bench page one", 0xC0392B),
    "/p/two": ("Bench page two", 0x2E5FD8),
}

PAGE = """<!doctype html>
<html lang="en">
  <head><meta charset="utf-8"><title>{title}</title>
    <style>
      html, body {{ margin: 0; height: 100%; }}
      body {{ background: #{colour:06x}; color: #fff; font: 20px sans-serif;
              display: grid; place-content: center; text-align: center; }}
    </style>
  </head>
  <body><div><h1>{title}</h1><p>{links}</p></div>
    <script>
      // A soak's walk: "g" starts a run of {batch} loads that take turns between the two pages,
      // each asked for once the one before has loaded.
      const left = Number(new URLSearchParams(location.search).get("left") || 0);
      const next = location.pathname === "/p/one" ? "/p/two" : "/p/one";
      if (left > 0) addEventListener("load", () => setTimeout(() => location.assign(next + "?left=" + (left - 1)), 0));
      addEventListener("keydown", (event) => {{
        if (event.key === "g" && left === 0) location.assign("/p/one?left={last}");
      }});
    </script>
  </body>
</html>
"""


class StandIn:
    def __init__(self, batch: int = 250, check_delay: float = 0.0) -> None:
        self.batch = batch
        # A server across the internet answers later than one on loopback: name lookup, the
        # connection, TLS and its own work.
        self.check_delay = check_delay
        self._lock = threading.Lock()
        self._arrivals: list[tuple[float, str]] = []
        stand_in = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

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

    def url(self, path: str = "/") -> str:
        return self.origin + path

    def close(self) -> None:
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()

    def _handle(self, handler: http.server.BaseHTTPRequestHandler) -> None:
        path = handler.path.partition("?")[0]
        with self._lock:
            self._arrivals.append((time.monotonic(), path))
        if path == "/api/auth/config":
            time.sleep(self.check_delay)
            self._reply(handler, 200, "application/json", json.dumps({"workspaceName": WORKSPACE_NAME}).encode())
        elif path in PAGES:
            title, colour = PAGES[path]
            links = " ".join(f'<a href="{other}">{PAGES[other][0]}</a>' for other in PAGES if other != path)
            body = PAGE.format(title=title, colour=colour, links=links, batch=self.batch,
                               last=self.batch - 1).encode()
            self._reply(handler, 200, "text/html; charset=utf-8", body)
        else:
            self._reply(handler, 404, "text/plain", b"not here")

    @staticmethod
    def _reply(handler, status: int, content_type: str, body: bytes) -> None:
        handler.send_response(status)
        handler.send_header("Content-Type", content_type)
        handler.send_header("Content-Length", str(len(body)))
        handler.send_header("Cache-Control", "no-store")
        handler.end_headers()
        handler.wfile.write(body)

    def first_arrival(self, path: str, since: float) -> Optional[float]:
        """When `path` was first asked for at or after `since`, if it was."""
        with self._lock:
            return next((at for at, seen in self._arrivals if seen == path and at >= since), None)

    def count(self, path: str, since: float = 0.0) -> int:
        with self._lock:
            return sum(1 for at, seen in self._arrivals if seen == path and at >= since)


def workspaces_file(origin: str) -> str:
    """workspaces.json with `origin` as the current and only recent workspace."""
    return (f'{{\n  "current": {json.dumps(origin)},\n  "recent": [\n    {{\n'
            f'      "origin": {json.dumps(origin)},\n      "name": {json.dumps(WORKSPACE_NAME)}\n'
            f'    }}\n  ]\n}}')
