"""Runs the real desktop program and watches it from outside.

Each `Session` owns a scratch home with its own XDG folders, a private X server (Xvfb, 1920x1080,
with an authorization cookie), a private session bus and an openbox window manager. The program
is started with only that environment, and the tests see it the way a user's desktop would: the
window manager's client list and X window properties, the files in the data folder, screenshots,
and WebKit's remote-inspector listing of the loaded pages (title and address of every web view).

Geometry, as X reports it under a reparenting window manager:

- `xwininfo` on the client window gives the client area in root coordinates. That is the window's
  inner size, what GTK's configure-event reports and what window.json stores as width and height.
- openbox publishes the decoration sizes as _NET_FRAME_EXTENTS (left, right, top, bottom). The
  outer frame's top-left, which GTK's gtk_window_get_position reports and window.json stores as x
  and y, is the client's position minus (left, top).
- `xdotool getwindowgeometry` and `wmctrl -lG` add the client's offset inside the frame a second
  time under openbox, so neither is used for measuring.
- `xdotool windowmove X Y` places the outer frame's top-left at (X, Y) (north-west gravity);
  `xdotool windowsize W H` sets the client size.

The X server learns of a move or resize at once, the program only when it gets to the event in
its queue. `move_window` and `resize_window` therefore return only once the program has handled
the change (see `sync_with_app`), so that a signal or close sent next finds the frame it holds
up to date. Every wait polls with a deadline; none relies on a fixed pause.

Every process is started in its own process group with a parent-death signal, carries a marker
variable in its environment, and is ended when the session closes, also after a failure; a final
sweep ends whatever carries the marker and was started outside those groups (a program that a
launched one started in a process group of its own, for instance). The session bus starts no
service itself: its configuration (tests/support/session-bus.conf) names no service folder, so a
name is answered only by a stand-in a test starts, never by a desktop program installed on the
machine. The runner becomes a child subreaper, so the orphans of ended processes are reaped here
instead of lingering as zombies.
"""

from __future__ import annotations

import ctypes
import dataclasses
import html
import http.server
import os
import re
import secrets
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path
from typing import Callable, Optional, TypeVar

APP_ID = "app.mivon.desktop"
SCREEN_WIDTH = 1920
SCREEN_HEIGHT = 1080
# Generous, for a loaded machine running many sessions at once; waits end as soon as the
# awaited state is seen.
TIMEOUT = float(os.environ.get("MIVON_E2E_TIMEOUT", "30"))
MARKER = "MIVON_E2E_SESSION"
SUPPORT = Path(__file__).resolve().parent.parent / "support"
# The tests' session bus: the standard one without the system's service folders.
BUS_CONFIG = SUPPORT / "session-bus.conf"

T = TypeVar("T")

_PR_SET_PDEATHSIG = 1
_PR_SET_CHILD_SUBREAPER = 36
_libc = ctypes.CDLL(None, use_errno=True)

# Sessions still open, so that an interrupted run can still end their processes.
_open_sessions: list["Session"] = []


class QuietServer(http.server.ThreadingHTTPServer):
    """A stand-in server on loopback that does not print the connections a page drops."""
    daemon_threads = True

    def handle_error(self, request, client_address) -> None:
        # A page that goes away drops its connections; anything else is the stand-in's own fault.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


class HarnessError(Exception):
    pass


def wait_for(check: Callable[[], Optional[T]], what: str, timeout: float = TIMEOUT,
             interval: float = 0.05) -> T:
    """Polls `check` until it returns something other than None or False, and returns that."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value is not None and value is not False:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)


@dataclasses.dataclass(frozen=True)
class Rect:
    x: int
    y: int
    width: int
    height: int


@dataclasses.dataclass(frozen=True)
class Extents:
    left: int
    right: int
    top: int
    bottom: int


@dataclasses.dataclass(frozen=True)
class WindowState:
    id: int
    client: Rect          # client area in root coordinates
    extents: Optional[Extents]  # None until the window manager has framed the window
    viewable: bool        # mapped, with every ancestor mapped

    @property
    def outer_position(self) -> tuple[int, int]:
        if self.extents is None:
            raise HarnessError(f"window {self.id:#x} has no frame extents")
        return self.client.x - self.extents.left, self.client.y - self.extents.top

    @property
    def inner_size(self) -> tuple[int, int]:
        return self.client.width, self.client.height

    @property
    def frame(self) -> Rect:
        x, y = self.outer_position
        assert self.extents is not None
        return Rect(x, y, self.client.width + self.extents.left + self.extents.right,
                    self.client.height + self.extents.top + self.extents.bottom)


@dataclasses.dataclass(frozen=True)
class Page:
    title: str
    url: str


def frame_json(x: float, y: float, width: float, height: float, maximized: bool) -> str:
    """window.json as the program writes it, for whole-pixel values (all a 1x screen yields)."""
    def number(value: float) -> str:
        if value != int(value):
            raise ValueError("only whole-pixel frames are expected here")
        return f"{value:.1f}"
    return ("{\n"
            f'  "x": {number(x)},\n'
            f'  "y": {number(y)},\n'
            f'  "width": {number(width)},\n'
            f'  "height": {number(height)},\n'
            f'  "maximized": {"true" if maximized else "false"}\n'
            "}")


class App:
    """One started copy of the program."""

    def __init__(self, process: subprocess.Popen, inspector_port: int, log: Path):
        self.process = process
        self.inspector_port = inspector_port
        self.log = log
        self.started = time.monotonic()

    @property
    def pid(self) -> int:
        return self.process.pid

    def running(self) -> bool:
        return self.process.poll() is None

    def send(self, sig: int) -> None:
        self.process.send_signal(sig)

    def wait(self, timeout: float = TIMEOUT) -> int:
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError(f"program (pid {self.pid}) still running after {timeout:g} s") from None

    def log_text(self) -> str:
        try:
            return self.log.read_text(errors="replace")
        except OSError:
            return ""


class Session:
    """Scratch folders, X server, session bus and window manager for one test."""

    def __init__(self, name: str, binary: Path, artifacts: Path, bus_config: Optional[str] = None):
        """`bus_config`: the session bus's whole configuration file, in place of BUS_CONFIG's."""
        self.name = name
        self.binary = Path(binary)
        self.artifacts = Path(artifacts)
        self.bus_config = bus_config
        self.logs = self.artifacts / "logs" / name
        self.token = secrets.token_hex(8)
        self.display = ""
        self.bus_address = ""
        self._processes: list[subprocess.Popen] = []
        self._log_files: list = []
        self._app_count = 0
        self.root = Path()

    # ----- lifecycle -----

    def __enter__(self) -> "Session":
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def start(self) -> None:
        _become_subreaper()
        _open_sessions.append(self)
        if self.logs.exists():
            shutil.rmtree(self.logs)
        self.logs.mkdir(parents=True)
        self.root = Path(tempfile.mkdtemp(prefix="mivon-e2e-"))
        self.home = self.root / "home"
        self.data_home = self.root / "data"
        self.config_home = self.root / "config"
        self.cache_home = self.root / "cache"
        self.runtime_dir = self.root / "runtime"
        for folder in (self.home, self.data_home, self.config_home, self.cache_home, self.runtime_dir):
            folder.mkdir(mode=0o700)
            os.chmod(folder, 0o700)
        self.app_data_dir = self.data_home / APP_ID
        self.xauthority = self.home / ".Xauthority"
        self._start_x()
        self._start_bus()
        self._start_window_manager()

    def close(self) -> None:
        # Newest first: the program before the window manager, the bus and the X server.
        for process in reversed(self._processes):
            self._end_group(process)
        self._processes.clear()
        self._sweep()
        for log in self._log_files:
            log.close()
        self._log_files.clear()
        if self.root != Path() and os.environ.get("MIVON_E2E_KEEP") != "1":
            shutil.rmtree(self.root, ignore_errors=True)
        if self in _open_sessions:
            _open_sessions.remove(self)

    @staticmethod
    def _end_group(process: subprocess.Popen, grace: float = 3.0) -> None:
        if process.poll() is None:
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                process.wait(grace)
            except subprocess.TimeoutExpired:
                pass
        # Members of the group may outlive its leader.
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        process.wait()

    def _marked_processes(self) -> list[tuple[int, str]]:
        needle = f"{MARKER}={self.token}".encode()
        found = []
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit() or int(entry.name) == os.getpid():
                continue
            try:
                environ = (entry / "environ").read_bytes()  # empty for a zombie
                command = (entry / "comm").read_text().strip()
            except OSError:
                continue
            if needle in environ.split(b"\0"):
                found.append((int(entry.name), command))
        return found

    def _sweep(self) -> None:
        """Ends every process that still carries this session's marker, then reaps the orphans
        that were handed to this runner."""
        leftovers = self._marked_processes()
        for pid, _ in leftovers:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if leftovers:
            with open(self.logs / "leftovers.log", "a") as out:
                for pid, command in leftovers:
                    out.write(f"{pid} {command}\n")
        deadline = time.monotonic() + 5
        while self._marked_processes() and time.monotonic() < deadline:
            time.sleep(0.02)
        _reap_orphans()

    # ----- processes -----

    def base_env(self) -> dict[str, str]:
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "HOME": str(self.home),
            "XDG_DATA_HOME": str(self.data_home),
            "XDG_CONFIG_HOME": str(self.config_home),
            "XDG_CACHE_HOME": str(self.cache_home),
            "XDG_RUNTIME_DIR": str(self.runtime_dir),
            MARKER: self.token,
        }
        # Sanitizer settings of a sanitizer build pass through.
        for key, value in os.environ.items():
            if key.endswith("SAN_OPTIONS"):
                env[key] = value
        if self.display:
            env["DISPLAY"] = self.display
            env["XAUTHORITY"] = str(self.xauthority)
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        return env

    def spawn(self, argv: list[str], log_name: str, env: Optional[dict[str, str]] = None,
              stdout=None, pass_fds: tuple[int, ...] = ()) -> subprocess.Popen:
        log = open(self.logs / f"{log_name}.log", "ab")
        self._log_files.append(log)
        process = subprocess.Popen(
            argv, env=env if env is not None else self.base_env(), cwd=self.home,
            stdin=subprocess.DEVNULL, stdout=stdout if stdout is not None else log, stderr=log,
            start_new_session=True, pass_fds=pass_fds, preexec_fn=_die_with_parent)
        self._processes.append(process)
        return process

    def monitor_bus(self, match: str) -> Path:
        """Starts dbus-monitor on the session bus with the match rule `match` and returns the file
        it writes to, once it watches."""
        watched = self.root / "monitor.txt"
        with open(watched, "wb") as out:
            self.spawn(["dbus-monitor", "--session", match], "dbus-monitor", stdout=out)
        # The monitor prints the bus's greeting once it watches.
        wait_for(lambda: "NameAcquired" in watched.read_text() or "NameLost" in watched.read_text() or None,
                 "dbus-monitor to watch the bus")
        return watched

    def tool(self, *argv: str, check: bool = True, timeout: float = 10) -> subprocess.CompletedProcess:
        """Runs a short X or D-Bus client inside the session and returns its result."""
        result = subprocess.run(list(argv), env=self.base_env(), capture_output=True, text=True,
                                timeout=timeout, stdin=subprocess.DEVNULL)
        if check and result.returncode != 0:
            raise HarnessError(f"{' '.join(argv)} failed ({result.returncode}): {result.stderr.strip()}")
        return result

    def _start_x(self) -> None:
        cookie = secrets.token_hex(16)
        server_auth = self.root / "server.auth"
        # The server takes every entry of its file, whatever display number it names.
        subprocess.run(["xauth", "-q", "-f", str(server_auth), "add", ":0", "MIT-MAGIC-COOKIE-1", cookie],
                       check=True, capture_output=True)
        read_end, write_end = os.pipe()
        try:
            self.spawn(["Xvfb", "-displayfd", str(write_end), "-auth", str(server_auth),
                        "-screen", "0", f"{SCREEN_WIDTH}x{SCREEN_HEIGHT}x24", "-nolisten", "tcp",
                        # Without it the server resets whenever its last client leaves, and a
                        # client connecting meanwhile is turned away.
                        "-noreset"],
                       "xvfb", pass_fds=(write_end,))
            os.close(write_end)
            write_end = -1
            # Xvfb picks a free display number itself and writes it once it accepts connections.
            number = _read_line(read_end, TIMEOUT, "Xvfb's display number").strip()
        finally:
            os.close(read_end)
            if write_end >= 0:
                os.close(write_end)
        if not number.isdigit():
            raise HarnessError(f"Xvfb gave no display number: {number!r}")
        wait_for(lambda: Path(f"/tmp/.X11-unix/X{number}").exists(), f"the socket of display :{number}")
        subprocess.run(["xauth", "-q", "-f", str(self.xauthority), "add", f":{number}", "MIT-MAGIC-COOKIE-1",
                        cookie], check=True, capture_output=True)
        self.display = f":{number}"

    def _start_bus(self) -> None:
        socket_path = self.runtime_dir / "bus"
        config_path = BUS_CONFIG
        if self.bus_config is not None:
            config_path = self.root / "bus.conf"
            config_path.write_text(self.bus_config)
        process = self.spawn(["dbus-daemon", f"--config-file={config_path}", "--nofork", "--nopidfile",
                              f"--address=unix:path={socket_path}", "--print-address=1"],
                             "dbus", stdout=subprocess.PIPE)
        assert process.stdout is not None
        # The address is printed once the bus listens.
        address = _read_line(process.stdout.fileno(), TIMEOUT, "the session bus address").strip()
        process.stdout.close()
        if not address.startswith("unix:"):
            raise HarnessError(f"dbus-daemon printed no address: {address!r}")
        self.bus_address = address

    def _start_window_manager(self) -> None:
        process = self.spawn(["openbox", "--sm-disable"], "openbox")

        def managing() -> bool:
            if process.poll() is not None:
                raise HarnessError(f"openbox exited with {process.returncode} on {self.display}:\n"
                                   f"{self._log_tail('openbox')}\nXvfb:\n{self._log_tail('xvfb')}")
            return self.tool("wmctrl", "-m", check=False).returncode == 0
        wait_for(managing, "openbox to manage the screen")
        # openbox announces itself before its event loop runs, and a window mapped in between can
        # stay unmanaged for good. It is running once it carries out a request: changing the
        # number of desktops and back, asked again on every poll.
        desktops = wait_for(self._desktop_count, "openbox to publish its desktops")
        for count in (desktops + 1, desktops):
            def changed(count: int = count) -> bool:
                self.tool("wmctrl", "-n", str(count))
                return self._desktop_count() == count
            wait_for(changed, f"openbox to switch to {count} desktops")

    def _desktop_count(self) -> Optional[int]:
        out = self.tool("xprop", "-root", "-notype", "_NET_NUMBER_OF_DESKTOPS").stdout
        found = re.search(r"=\s*(\d+)", out)
        return int(found.group(1)) if found else None

    def _log_tail(self, name: str, size: int = 3000) -> str:
        try:
            return (self.logs / f"{name}.log").read_text(errors="replace")[-size:]
        except OSError:
            return ""

    def start_app(self, *args: str, env: Optional[dict[str, str]] = None) -> App:
        """Starts the program with the session's environment and `env` over it; does not wait
        for anything."""
        self._app_count += 1
        port = _free_port()
        extra = env or {}
        env = self.base_env()
        env.update({
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            # Lists every web view's title and address over HTTP, for checks from outside.
            "WEBKIT_INSPECTOR_HTTP_SERVER": f"127.0.0.1:{port}",
        })
        env.update(extra)
        name = f"app-{self._app_count}"
        process = self.spawn([str(self.binary), *args], name, env=env)
        return App(process, port, self.logs / f"{name}.log")

    def start_helper_window(self, title: str) -> tuple[subprocess.Popen, int]:
        """Starts a small foreign X client (xmessage) and waits for its managed window."""
        process = self.spawn(["xmessage", "-name", title, "-title", title, "-center", title], "helper")
        window = self.wait_for_window(title=title, owner=process)
        return process, window

    def system_position(self, width: int, height: int) -> tuple[int, int]:
        """Where the window manager puts the outer frame of a new, unpositioned window of that
        client size on the screen as it is now: measured with a stand-in window, then closed."""
        title = f"mivon-e2e-probe-{width}x{height}"
        process = self.spawn(["xmessage", "-name", title, "-title", title, "-geometry", f"{width}x{height}", title],
                             "probe")
        window = self.wait_for_window(title=title, owner=process)
        state = self.window_state(window)
        if state is None or state.inner_size != (width, height):
            raise HarnessError(f"the probe window did not get {width}x{height}: {state}")
        self._end_group(process)
        wait_for(lambda: window not in self.client_windows(), "the probe window to go")
        return state.outer_position

    # ----- state files -----

    def state_path(self, name: str) -> Path:
        return self.app_data_dir / name

    def read_state(self, name: str) -> Optional[str]:
        try:
            return self.state_path(name).read_bytes().decode("utf-8")
        except FileNotFoundError:
            return None

    def write_state(self, name: str, text: str) -> None:
        self.app_data_dir.mkdir(parents=True, exist_ok=True)
        self.state_path(name).write_bytes(text.encode("utf-8"))

    # ----- windows -----

    def client_windows(self) -> list[int]:
        """The window manager's client list: managed windows, mapped or iconified, oldest first."""
        out = self.tool("xprop", "-root", "-notype", "_NET_CLIENT_LIST").stdout
        return [int(h, 16) for h in re.findall(r"0x[0-9a-fA-F]+", out)]

    def window_props(self, window: int) -> Optional[dict[str, str]]:
        """Raw xprop values of a window, or None when the window is gone."""
        result = self.tool("xprop", "-id", str(window), "-notype", "_NET_WM_NAME", "WM_NAME", "WM_CLASS",
                           "_NET_WM_PID", "_NET_FRAME_EXTENTS", "_NET_WM_STATE", "_NET_WM_OPAQUE_REGION",
                           check=False)
        if result.returncode != 0:
            return None
        props = {}
        for line in result.stdout.splitlines():
            key, sep, value = line.partition(" = ")
            if sep:
                props[key.strip()] = value.strip()
            else:
                key, sep, value = line.partition(": ")
                if sep and "not found" not in value and "no such atom" not in value:
                    props[key.strip()] = value.strip()
        return props

    def title(self, window: int) -> Optional[str]:
        props = self.window_props(window)
        if props is None:
            return None
        raw = props.get("_NET_WM_NAME", props.get("WM_NAME"))
        return _xprop_string(raw) if raw is not None else None

    def pid_of(self, window: int) -> Optional[int]:
        props = self.window_props(window)
        if props is None or "_NET_WM_PID" not in props:
            return None
        return int(props["_NET_WM_PID"])

    def wm_state(self, window: int) -> set[str]:
        props = self.window_props(window) or {}
        return set(re.findall(r"_NET_WM_STATE_\w+", props.get("_NET_WM_STATE", "")))

    def windows_of(self, pid: int) -> list[int]:
        """Managed windows whose _NET_WM_PID is `pid`."""
        return [w for w in self.client_windows() if self.pid_of(w) == pid]

    def wait_for_window(self, title: Optional[str] = None, pid: Optional[int] = None,
                        timeout: float = TIMEOUT, app: Optional[App] = None,
                        owner: Optional[subprocess.Popen] = None) -> int:
        """Waits for a managed, viewable, framed window with that exact title and/or process.

        With `app`, the window must be that program's. With `app` or `owner`, the wait ends
        early should that process exit."""
        if app is not None:
            pid = app.pid
            owner = app.process

        def find() -> Optional[int]:
            if owner is not None and owner.poll() is not None:
                raise HarnessError(f"{owner.args[0]} exited with {owner.returncode} before its window "
                                   f"appeared" + (f":\n{app.log_text()[-4000:]}" if app else ""))
            for window in self.client_windows():
                if pid is not None and self.pid_of(window) != pid:
                    continue
                if title is not None and self.title(window) != title:
                    continue
                state = self.window_state(window)
                if state is not None and state.viewable and state.extents is not None:
                    return window
            return None
        try:
            return wait_for(find, f"a window titled {title!r} of pid {pid}", timeout)
        except TimeoutError as error:
            seen = [(hex(w), self.title(w), self.window_state(w)) for w in self.client_windows()]
            raise TimeoutError(f"{error}; managed windows: {seen}") from None

    def window_state(self, window: int) -> Optional[WindowState]:
        result = self.tool("xwininfo", "-id", str(window), check=False)
        if result.returncode != 0:
            return None
        info = dict(line.strip().split(": ", 1) for line in result.stdout.splitlines() if ": " in line)
        client = Rect(int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]),
                      int(info["Width"]), int(info["Height"]))
        props = self.window_props(window) or {}
        extents = None
        if "_NET_FRAME_EXTENTS" in props:
            left, right, top, bottom = (int(v) for v in props["_NET_FRAME_EXTENTS"].split(","))
            extents = Extents(left, right, top, bottom)
        return WindowState(window, client, extents, info.get("Map State") == "IsViewable")

    def active_window(self) -> Optional[int]:
        out = self.tool("xprop", "-root", "-notype", "_NET_ACTIVE_WINDOW").stdout
        found = re.search(r"0x[0-9a-fA-F]+", out)
        value = int(found.group(0), 16) if found else 0
        return value or None

    def stacking(self) -> list[int]:
        """The managed windows as the window manager stacks them, bottom first."""
        out = self.tool("xprop", "-root", "-notype", "_NET_CLIENT_LIST_STACKING").stdout
        return [int(h, 16) for h in re.findall(r"0x[0-9a-fA-F]+", out)]

    def activate_window(self, window: int) -> None:
        """Raises and focuses the window as a click on its task bar entry would."""
        self.tool("wmctrl", "-i", "-a", str(window))
        wait_for(lambda: self.active_window() == window, f"window {window:#x} to have the focus")

    def visible_windows_of(self, pid: int) -> list[int]:
        result = self.tool("xdotool", "search", "--onlyvisible", "--pid", str(pid), check=False)
        return [int(line) for line in result.stdout.split()]

    def move_window(self, window: int, x: int, y: int) -> WindowState:
        """Moves the outer frame's top-left to (x, y); returns once the program has seen it."""
        self.tool("xdotool", "windowmove", str(window), str(x), str(y))
        wait_for(lambda: matching(self.window_state(window), lambda s: s.outer_position == (x, y)),
                 f"window {window:#x} to move to {x},{y}")
        return self.sync_with_app(window)

    def resize_window(self, window: int, width: int, height: int) -> WindowState:
        """Sets the client size; returns once the program has seen it."""
        self.tool("xdotool", "windowsize", str(window), str(width), str(height))
        wait_for(lambda: matching(self.window_state(window), lambda s: s.inner_size == (width, height)),
                 f"window {window:#x} to become {width}x{height}")
        self.wait_for_layout(window, width, height)
        return self.sync_with_app(window)

    def wait_for_layout(self, window: int, width: int, height: int, timeout: float = TIMEOUT) -> None:
        """Waits until GTK has laid the window out at that client size.

        The X server has the new geometry at once, but the program learns it only when it gets to
        the ConfigureNotify in its queue; a signal sent before then would find the old frame.
        GTK publishes _NET_WM_OPAQUE_REGION (the whole client area, for an opaque window) from
        its layout pass, which runs after it has handled the configure event."""
        expected = f"0, 0, {width}, {height}"
        wait_for(lambda: (self.window_props(window) or {}).get("_NET_WM_OPAQUE_REGION") == expected,
                 f"the program to lay window {window:#x} out at {width}x{height}", timeout)

    def sync_with_app(self, window: int) -> WindowState:
        """Returns once the program has handled every configure event of `window` sent so far.

        A move changes nothing GTK publishes, so the client width is nudged by one pixel and back;
        each change is seen through the layout it causes, and events are handled in order."""
        state = self.window_state(window)
        if state is None:
            raise HarnessError(f"window {window:#x} is gone")
        width, height = state.inner_size
        for nudge in (width + 1, width):
            self.tool("xdotool", "windowsize", str(window), str(nudge), str(height))
            self.wait_for_layout(window, nudge, height)
        return wait_for(lambda: matching(self.window_state(window), lambda s: s.inner_size == (width, height)),
                        f"window {window:#x} to be {width}x{height} again")

    def maximize_window(self, window: int) -> None:
        self.tool("wmctrl", "-i", "-r", str(window), "-b", "add,maximized_vert,maximized_horz")
        wait_for(lambda: {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"} <= self.wm_state(window),
                 f"window {window:#x} to be maximized")

    def close_window(self, window: int) -> None:
        """Asks politely, as the close button does: the window manager sends WM_DELETE_WINDOW."""
        self.tool("wmctrl", "-i", "-c", str(window))

    # ----- pages -----

    def pages(self, app: App) -> Optional[list[Page]]:
        """Every web view of `app`, from WebKit's remote-inspector listing; None while unreachable."""
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{app.inspector_port}/", timeout=2) as reply:
                body = reply.read().decode("utf-8", "replace")
        except (urllib.error.URLError, OSError):
            return None
        found = re.findall(r'<div class="targetname">(.*?)</div><div class="targeturl">(.*?)</div>', body)
        return [Page(html.unescape(t), html.unescape(u)) for t, u in found]

    def wait_for_pages(self, app: App, expected: list[Page], timeout: float = TIMEOUT) -> list[Page]:
        return wait_for(lambda: matching(self.pages(app), lambda p: p == expected), f"pages {expected}", timeout)

    # ----- screenshots -----

    def colours_in_middle(self, window: int) -> int:
        """How many distinct colours the middle of the window's client area (half its width and
        height) shows on screen; the edges, where a menu bar would be, are left out."""
        state = self.window_state(window)
        if state is None:
            raise HarnessError(f"window {window:#x} is gone")
        area = state.client
        crop = f"{area.width // 2}x{area.height // 2}+{area.x + area.width // 4}+{area.y + area.height // 4}"
        out = self.tool("import", "-silent", "-window", "root", "-crop", crop, "-format", "%k", "info:", timeout=30)
        return int(out.stdout.strip())

    def wait_for_painted(self, window: int, timeout: float = TIMEOUT) -> None:
        """Waits until the web view has drawn its page: before that the window shows its plain
        background, after it the page's content with its smoothed edges in many shades. The
        first paint comes a while after the page has loaded."""
        wait_for(lambda: self.colours_in_middle(window) > 16, f"window {window:#x} to show its page", timeout)

    def screenshot(self, name: str) -> Path:
        path = self.artifacts / f"{name}.png"
        self.tool("import", "-silent", "-window", "root", str(path), timeout=30)
        return path


def matching(value: Optional[T], predicate: Callable[[T], bool]) -> Optional[T]:
    """`value` when it is there and satisfies `predicate`, else None (for `wait_for`)."""
    return value if value is not None and predicate(value) else None


def _xprop_string(raw: str) -> str:
    """The first string of an xprop value such as "Mivon" or "name", "Class"."""
    found = re.match(r'"((?:[^"\\]|\\.)*)"', raw)
    if not found:
        return raw
    return re.sub(r"\\(.)", r"\1", found.group(1))


def _read_line(fd: int, timeout: float, what: str) -> str:
    """Reads one line from a pipe, giving up after `timeout` (a dead writer gives end of file)."""
    deadline = time.monotonic() + timeout
    data = b""
    while b"\n" not in data:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise TimeoutError(f"timed out after {timeout:g} s waiting for {what}")
        ready, _, _ = select.select([fd], [], [], remaining)
        if ready:
            chunk = os.read(fd, 4096)
            if not chunk:
                raise HarnessError(f"the pipe closed before {what} arrived")
            data += chunk
    return data.split(b"\n", 1)[0].decode()


def _free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _become_subreaper() -> None:
    # Orphans of the session's processes (helpers whose parent was ended first) become this
    # runner's children instead of init's, so they can be reaped rather than left as zombies.
    _libc.prctl(_PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def _reap_orphans() -> None:
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def _die_with_parent() -> None:
    # Runs in the child between fork and exec: a runner killed outright takes its session along.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def close_open_sessions() -> None:
    for session in list(_open_sessions):
        session.close()


def install_interrupt_handlers() -> None:
    """Turns SIGTERM and SIGHUP into an orderly exit, so open sessions are closed."""
    def stop(signum, _frame):
        raise SystemExit(128 + signum)
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGHUP, stop)
