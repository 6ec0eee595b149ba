#!/usr/bin/env python3
"""The application menu's shortcuts, page zoom, Window › Bring All to Front, downloads and the
launcher badge with the real program, watched from outside.

A stand-in server of the documentation service is the current workspace. Its page keeps what it
sees (keys, edits, download events) where the test reads it through WebKit's remote inspector;
keys reach the window the way a user's do, through the X server. Downloads land in the scratch
home's XDG download folder; a stand-in file manager on the private session bus records what it is
asked to show, and dbus-monitor watches the bus for the launcher's signal.

Run one case:  python3 test_menu.py --binary build/mivon-desktop --artifacts build/e2e-artifacts \\
                   MenuKeysTest.test_zoom_keys_change_and_reset_the_page_zoom
(the same options and variables as test_startup.py.)
"""

import html
import json
import re
import sys
import time
import urllib.parse
import urllib.request
from pathlib import Path
from typing import Optional

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402
import test_startup  # noqa: E402
from harness import Page, wait_for  # noqa: E402
from test_workspace import InspectorSocket, Request, StandIn, WorkspaceTestCase, workspaces_file  # noqa: E402

# The workspace's page: an editor, and everything the page hears kept in `seen`. It listens for
# downloads three ways: without a target, for "main" and for "window-1". The page of a further
# window says so in its title and downloads a file by itself.
WORKSPACE_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>{title}</title></head>
<body style="margin: 0; font: 20px sans-serif; background: {background}">
<h1 style="margin: 16px">Team documents</h1>
<textarea id="editor" style="margin: 16px; width: 600px; height: 120px">{text}</textarea>
<div id="wide" style="width: 100vw; height: 10px"></div>
<script>
window.seen = {{keys: [], edits: [], downloads: [], listening: false}};
addEventListener("keydown", (e) => {{
  if (!["Control", "Shift", "Alt", "Meta"].includes(e.key)) {{
    seen.keys.push((e.ctrlKey ? "Ctrl+" : "") + (e.shiftKey ? "Shift+" : "") + e.key);
  }}
}}, true);
const editor = document.getElementById("editor");
editor.addEventListener("input", (e) => seen.edits.push(e.inputType));
editor.addEventListener("copy", () => seen.edits.push("copy:" + getSelection().toString()));
const listen = (target) => window.__mivonBridge.listen("download-finished",
  (e) => seen.downloads.push([target ?? "any", e.payload]), target ? {{target}} : {{}});
Promise.all([listen(null), listen("main"), listen("window-1")]).then(() => {{
  seen.listening = true;
  const download = {download};
  if (download) {{
    const a = document.createElement("a");
    a.href = download;
    document.body.append(a);
    a.click();
  }}
}});
window.call = (command, args) => {{
  seen.answer = undefined;
  window.__mivonBridge.invoke(command, args).then((value) => {{ seen.answer = {{ok: true, value}}; }},
                                                  (value) => {{ seen.answer = {{ok: false, value}}; }});
  return true;
}};
</script></body></html>
"""
MAIN_TITLE = "Team documents"
PAGE_BACKGROUND = "#F4F1E8"
SECOND_TITLE = "Team documents, second window"
WORKSPACE_NAME = "Team"
FILE_BODY = b"the file's bytes\n"
# Where the session's user-dirs.dirs puts downloads, under the scratch home.
DOWNLOAD_FOLDER = "Fetched"
LAUNCHER_URI = f"application://{harness.APP_ID}.desktop"


class MenuStandIn(StandIn):
    """The workspace's server: its page, files to download, and a file whose body stops halfway."""

    def _handle(self, handler) -> None:
        path, _, query = handler.path.partition("?")
        if path == "/":
            with self._changed:
                self._pages_served += 1
                first = self._pages_served == 1
            self._record(handler)
            second_download = "null" if first else json.dumps("/file?name=from-the-second-window.txt")
            body = WORKSPACE_PAGE.format(title=MAIN_TITLE if first else SECOND_TITLE, text="first draft",
                                         background=PAGE_BACKGROUND,
                                         download=second_download)
            self._reply(handler, 200, "text/html; charset=utf-8", body.encode())
        elif path == "/file":
            self._record(handler)
            name = dict(urllib.parse.parse_qsl(query))["name"]
            handler.send_response(200)
            handler.send_header("Content-Type", "application/octet-stream")
            handler.send_header("Content-Disposition", f"attachment; filename*=UTF-8''{urllib.parse.quote(name)}")
            handler.send_header("Content-Length", str(len(FILE_BODY)))
            handler.end_headers()
            handler.wfile.write(FILE_BODY)
        elif path == "/short":
            self._record(handler)
            # Announces 100000 bytes, sends half and closes: said in advance (Connection: close),
            # the engine takes the end of the stream for the end of the body.
            handler.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                b"Content-Disposition: attachment; filename=\"short.bin\"\r\n"
                                b"Content-Length: 100000\r\nConnection: close\r\n\r\n" + b"x" * 50000)
            handler.wfile.flush()
            handler.close_connection = True
        else:
            super()._handle(handler)

    def _record(self, handler) -> None:
        path, _, query = handler.path.partition("?")
        with self._changed:
            self._requests.append(Request(handler.command, path, dict(urllib.parse.parse_qsl(query)), {}))
            self._changed.notify_all()


def page_sockets(app: harness.App) -> dict[str, str]:
    """The inspector socket of every web view, by page title."""
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{app.inspector_port}/", timeout=2) as reply:
            body = reply.read().decode("utf-8", "replace")
    except OSError:
        return {}
    rows = re.findall(r'<div class="targetname">(.*?)</div>.*?(/socket/\d+/\d+/WebPage)', body, re.S)
    return {html.unescape(title): socket for title, socket in rows}


class MenuTestCase(WorkspaceTestCase):

    def setUp(self) -> None:
        super().setUp()
        session = self.session
        self.server = MenuStandIn(WORKSPACE_NAME)
        self.addCleanup(self.server.close)
        session.write_state("workspaces.json",
                            workspaces_file(self.server.origin, (self.server.origin, WORKSPACE_NAME)))
        # The desktop's download folder, as xdg-user-dirs writes it.
        (session.config_home / "user-dirs.dirs").write_text(f'XDG_DOWNLOAD_DIR="$HOME/{DOWNLOAD_FOLDER}"\n')
        self.downloads = session.home / DOWNLOAD_FOLDER
        self.downloads.mkdir()
        self.sockets: dict[str, InspectorSocket] = {}

    def tearDown(self) -> None:
        for connection in self.sockets.values():
            connection.close()
        super().tearDown()

    def start_on_workspace(self) -> tuple[harness.App, int]:
        app, main = self.start_main_window()
        self.server.wait_for_request("/")
        wait_for(lambda: self.session.title(main) == MAIN_TITLE, "the main window to show the workspace")
        self.wait_in(app, MAIN_TITLE, "seen.listening")
        wait_for(lambda: self.session.active_window() == main, "the main window to have the focus")
        return app, main

    def page(self, app: harness.App, title: str) -> InspectorSocket:
        if title not in self.sockets:
            path = wait_for(lambda: page_sockets(app).get(title), f"the inspector to list {title!r}")
            self.sockets[title] = InspectorSocket(app.inspector_port, path)
        return self.sockets[title]

    def evaluate(self, app: harness.App, expression: str, title: str = MAIN_TITLE):
        return self.page(app, title).evaluate(f"JSON.stringify({expression})")

    def value(self, app: harness.App, expression: str, title: str = MAIN_TITLE):
        text = self.evaluate(app, expression, title)
        return None if text is None else json.loads(text)

    def wait_in(self, app: harness.App, title: str, condition: str, what: Optional[str] = None):
        return wait_for(lambda: self.value(app, f"!!({condition})", title) or None, what or condition)

    def call(self, app: harness.App, command: str, args: dict) -> dict:
        """A command called by the main window's page, and its answer as {ok, value}."""
        self.value(app, f"call({json.dumps(command)}, {json.dumps(args)})")
        self.wait_in(app, MAIN_TITLE, "seen.answer !== undefined", f"the answer to {command}")
        return self.value(app, "seen.answer")

    def click_link(self, app: harness.App, address: str) -> None:
        self.value(app, f"(() => {{ const a = document.createElement('a'); a.href = {json.dumps(address)};"
                        " document.body.append(a); a.click(); return true; })()")

    def key(self, *keys: str) -> None:
        self.session.tool("xdotool", "key", "--clearmodifiers", *keys)


class MenuKeysTest(MenuTestCase):

    def test_zoom_keys_change_and_reset_the_page_zoom(self) -> None:
        app, main = self.start_on_workspace()
        session = self.session
        self.wait_for_colour(main, PAGE_BACKGROUND, 1280 * 820 // 2, "the page on screen")
        width = self.value(app, "innerWidth")
        # Page zoom: the page lays out in fewer CSS pixels on the same screen.
        steps = [("ctrl+equal", 1.1), ("ctrl+equal", 1.2000000000000002), ("ctrl+0", 1.0),
                 ("ctrl+minus", 0.9), ("ctrl+0", 1.0)]
        for key, factor in steps:
            before = self.value(app, "seen.keys.length")
            self.key(key)
            expected = width / factor
            wait_for(lambda: abs(self.value(app, "innerWidth") - expected) <= 1 or None,
                     f"the page to be {expected:.0f} CSS pixels wide after {key}")
            # The page saw the key before the menu acted on it.
            self.assertEqual(self.value(app, f"seen.keys.length > {before}"), True, key)
            if factor == 1.2000000000000002:
                session.screenshot("menu-bar-zoomed-page")
        self.assertEqual(self.value(app, "innerWidth"), width)
        self.assertEqual(self.value(app, "seen.keys.filter((k) => k.startsWith('Ctrl+'))"),
                         ["Ctrl+=", "Ctrl+=", "Ctrl+0", "Ctrl+-", "Ctrl+0"])
        # F10 opens the menu bar's first menu; three steps right is View, with the zoom items.
        self.key("F10")
        self.key("Right", "Right", "Right")
        time.sleep(0.5)
        session.screenshot("menu-bar-view-menu-open")
        self.key("Escape")
        self.quit(app)

    def test_linux_keys_and_mouse_buttons_choose_the_items_once(self) -> None:
        app, main = self.start_on_workspace()
        session = self.session
        self.wait_for_colour(main, PAGE_BACKGROUND, 1280 * 820 // 2, "the page on screen")
        width = self.value(app, "innerWidth")

        def expect_factor(factor: float, what: str) -> None:
            expected = width / factor
            wait_for(lambda: abs(self.value(app, "innerWidth") - expected) <= 1 or None,
                     f"the page to be {expected:.0f} CSS pixels wide after {what}")

        # The keypad's keys and the other spellings of zoom in, each one step; the page sees each first.
        steps = [("ctrl+plus", 1.1), ("ctrl+shift+equal", 1.2000000000000002), ("ctrl+KP_0", 1.0),
                 ("ctrl+KP_Add", 1.1), ("ctrl+KP_Subtract", 1.0), ("ctrl+KP_Subtract", 0.9), ("ctrl+0", 1.0)]
        for key, factor in steps:
            before = self.value(app, "seen.keys.length")
            self.key(key)
            expect_factor(factor, key)
            self.assertEqual(self.value(app, f"seen.keys.length > {before}"), True, key)

        # Ctrl with the wheel over the window: a notch is a step.
        state = session.window_state(main)
        session.tool("xdotool", "mousemove", str(state.client.x + 400), str(state.client.y + 400))
        session.tool("xdotool", "keydown", "ctrl", "click", "4", "keyup", "ctrl")
        expect_factor(1.1, "ctrl and a notch up")
        session.tool("xdotool", "keydown", "ctrl", "click", "5", "click", "5", "keyup", "ctrl")
        expect_factor(0.9, "ctrl and two notches down")
        self.key("ctrl+0")
        expect_factor(1.0, "ctrl+0")

        # The mouse's back and forward buttons walk the page's history.
        self.value(app, "(history.pushState(null, '', '#one'), history.pushState(null, '', '#two'), true)")
        session.tool("xdotool", "click", "8")
        self.wait_in(app, MAIN_TITLE, "location.hash === '#one'", "button 8 to go back one page")
        session.tool("xdotool", "click", "8")
        self.wait_in(app, MAIN_TITLE, "location.hash === ''", "button 8 to go back again")
        session.tool("xdotool", "click", "9")
        self.wait_in(app, MAIN_TITLE, "location.hash === '#one'", "button 9 to go forward")

        # So do the keyboard's Back and Forward keys, one page each; the page sees them first.
        self.key("XF86Back")
        self.wait_in(app, MAIN_TITLE, "location.hash === ''", "XF86Back to go back one page")
        self.key("XF86Forward")
        self.wait_in(app, MAIN_TITLE, "location.hash === '#one'", "XF86Forward to go forward one page")
        self.key("XF86Back")
        self.wait_in(app, MAIN_TITLE, "location.hash === ''", "XF86Back to go back again")
        self.assertEqual(self.value(app, "seen.keys.filter((k) => k.startsWith('Browser'))"),
                         ["BrowserBack", "BrowserForward", "BrowserBack"])

        # F5, Ctrl+Shift+R, Shift+F5 and the keyboard's Reload key reload, once each.
        for count, key in ((2, "F5"), (3, "ctrl+shift+r"), (4, "shift+F5"), (5, "XF86Reload")):
            self.value(app, "(window.reloading = true)")
            self.key(key)
            self.server.wait_for_request("/", count)
            # The next key waits for the new page: the engine drops a key that reaches the view
            # while the page it went to is being replaced, as a clean-clone run saw once.
            self.wait_in(app, MAIN_TITLE, "window.reloading === undefined && document.readyState === 'complete'",
                         f"the page reloaded by {key}")
        time.sleep(1)
        self.assertEqual(len(self.server.requests("/")), 5)
        self.quit(app)

    def test_editing_keys_in_the_page_editor_reach_the_page(self) -> None:
        app, main = self.start_on_workspace()
        self.value(app, "(editor.focus(), editor.setSelectionRange(editor.value.length, editor.value.length), true)")
        self.session.tool("xdotool", "type", "--delay", "20", " plus")
        self.wait_in(app, MAIN_TITLE, "editor.value === 'first draft plus'")
        self.key("ctrl+z")
        self.wait_in(app, MAIN_TITLE, "editor.value === 'first draft'", "the editor to undo the typing")
        self.key("ctrl+shift+z")
        self.wait_in(app, MAIN_TITLE, "editor.value === 'first draft plus'", "the editor to redo it")
        self.key("ctrl+a", "ctrl+c")
        self.wait_in(app, MAIN_TITLE, "seen.edits.includes('copy:first draft plus')", "the copy to reach the page")
        self.assertEqual(self.value(app, "seen.edits.filter((e) => e.startsWith('history') || e.startsWith('copy'))"),
                         ["historyUndo", "historyRedo", "copy:first draft plus"])
        self.assertEqual(self.value(app, "seen.keys.filter((k) => k.startsWith('Ctrl+'))"),
                         ["Ctrl+z", "Ctrl+Shift+Z", "Ctrl+a", "Ctrl+c"])
        self.assertEqual(self.session.windows_of(app.pid), [main])
        self.quit(app)

    def test_new_window_key_opens_window_1_on_the_current_workspace(self) -> None:
        app, main = self.start_on_workspace()
        session = self.session
        self.key("ctrl+shift+n")
        second = session.wait_for_window(title=SECOND_TITLE, app=app)
        self.assertEqual(session.windows_of(app.pid), [main, second])
        self.server.wait_for_request("/", 2)
        pages = session.wait_for_pages(app, sorted([Page(MAIN_TITLE, f"{self.server.origin}/"),
                                                    Page(SECOND_TITLE, f"{self.server.origin}/")],
                                                   key=lambda p: p.title))
        self.assertEqual(len(pages), 2)
        # Its download is addressed to its label, which shows in who hears of it: the main page's
        # listener for "window-1" and the one without a target do, its listener for "main" does not.
        expected = {"name": "from-the-second-window.txt",
                    "path": str(self.downloads / "from-the-second-window.txt")}
        self.wait_in(app, MAIN_TITLE, "seen.downloads.length >= 1", "the second window's download")
        time.sleep(1)
        self.assertCountEqual(self.value(app, "seen.downloads"), [["any", expected], ["window-1", expected]])
        self.assertEqual((self.downloads / "from-the-second-window.txt").read_bytes(), FILE_BODY)
        self.quit(app)


class BringAllToFrontTest(MenuTestCase):

    def wait_for_further_window(self, app: harness.App, known: list[int]) -> int:
        def find() -> Optional[int]:
            for window in self.session.windows_of(app.pid):
                state = self.session.window_state(window)
                if window not in known and state is not None and state.viewable and state.extents is not None:
                    return window
            return None
        return wait_for(find, "a further window")

    def wait_for_stacking(self, expected: list[int], what: str) -> None:
        """Waits until the window manager stacks these windows in this order, bottom first."""
        def stacked() -> list[int]:
            return [window for window in self.session.stacking() if window in expected]
        try:
            wait_for(lambda: stacked() == expected, what)
        except TimeoutError as error:
            raise TimeoutError(f"{error}; stacked {[hex(w) for w in stacked()]}, expected "
                               f"{[hex(w) for w in expected]}") from None

    def test_window_menu_raises_the_shown_windows_over_another_program_in_their_order(self) -> None:
        app, main = self.start_on_workspace()
        session = self.session
        further: list[int] = []
        for _ in range(3):
            self.key("ctrl+shift+n")
            further.append(self.wait_for_further_window(app, [main, *further]))
        upper, lower, minimized = further
        session.tool("xdotool", "windowminimize", str(minimized))
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" in session.wm_state(minimized), "the third window to minimize")
        # Another program's window over two of them, stacked against the order they were opened
        # in, and the main window on top with the focus.
        for window in (lower, upper):
            session.activate_window(window)
        _, other = session.start_helper_window("mivon-e2e-other")
        session.activate_window(main)
        self.wait_for_stacking([lower, upper, other, main], "the main window on top of the other program's")

        # Window › Bring All to Front from the keyboard: F10 opens the menu bar's first menu, five
        # steps right is Window, and its third item is the one. The page has each key before the
        # window, so a key sent before the menu is open and has the keyboard would be lost.
        self.key("F10")
        wait_for(lambda: set(session.visible_windows_of(app.pid)) - set(session.client_windows()),
                 "the menu to open")
        self.key("Right", "Right", "Right", "Right", "Right")
        self.key("Down", "Down", "Down", "Return")
        self.wait_for_stacking([other, lower, upper, main], "the app windows over the other program's")
        # Each window presented takes the focus in turn; the window manager names none for a moment
        # between two of them, so the last one's is waited for.
        wait_for(lambda: session.active_window() == main, "the main window to end with the focus")
        self.assertIn("_NET_WM_STATE_HIDDEN", session.wm_state(minimized))
        self.assertFalse(session.window_state(minimized).viewable)
        self.quit(app)


class DownloadTest(MenuTestCase):

    def test_download_lands_in_the_download_folder_and_is_revealed(self) -> None:
        app, _ = self.start_on_workspace()
        session = self.session
        shown = session.root / "file-manager.jsonl"
        session.spawn(["/usr/bin/python3", str(Path(__file__).resolve().parent / "stand_in_file_manager.py"),
                       str(shown)], "file-manager")
        wait_for(lambda: "boolean true" in session.tool(
            "dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.FileManager1").stdout,
            "the stand-in file manager on the bus")

        # The short file first. A link to an attachment stays a navigation until its answer comes,
        # and a second one would cancel it: the whole file is asked for once the short one has
        # its file.
        self.click_link(app, "/short")
        # The engine writes into a ".wkdownload" file beside the reserved one until the body ends.
        short = wait_for(lambda: short_files(self.downloads), "the short download's file, its body ended")
        self.click_link(app, "/file?name=report.pdf")
        self.wait_in(app, MAIN_TITLE, "seen.downloads.length >= 2", "the download's events")
        time.sleep(1)
        report = self.downloads / "report.pdf"
        expected = {"name": "report.pdf", "path": str(report)}
        self.assertCountEqual(self.value(app, "seen.downloads"), [["any", expected], ["main", expected]])
        self.assertEqual(report.read_bytes(), FILE_BODY)

        self.assertEqual(self.call(app, "reveal_download", {"path": str(report)}), {"ok": True, "value": None})
        lines = shown.read_text().splitlines()
        self.assertEqual([json.loads(line) for line in lines],
                         [{"method": "ShowItems", "args": [[report.as_uri()], ""]}])
        # The file cut short counts as never downloaded.
        self.assertEqual(short, [self.downloads / "short.bin"])
        self.assertEqual(self.call(app, "reveal_download", {"path": str(short[0])}),
                         {"ok": False, "value": "Mivon didn't download that file."})
        self.assertEqual(len(shown.read_text().splitlines()), 1)
        self.quit(app)


class LauncherBadgeTest(MenuTestCase):

    def test_unread_count_reaches_the_launcher_over_the_bus(self) -> None:
        app, _ = self.start_on_workspace()
        session = self.session
        watched = session.monitor_bus("type='signal',interface='com.canonical.Unity.LauncherEntry'")
        self.assertEqual(self.call(app, "set_unread_count", {"count": 7}), {"ok": True, "value": None})
        self.assertEqual(self.call(app, "set_unread_count", {"count": 0}), {"ok": True, "value": None})
        signals = wait_for(lambda: matching_count(launcher_signals(watched.read_text()), 2), "two Update signals")
        self.assertEqual(signals, [(LAUNCHER_URI, 7, True), (LAUNCHER_URI, 0, False)])
        self.quit(app)


def short_files(downloads: Path) -> Optional[list[Path]]:
    found = [p for p in downloads.iterdir() if p.name.startswith("short")]
    return found if found and not any(p.suffix == ".wkdownload" for p in found) else None


def matching_count(items: list, count: int) -> Optional[list]:
    return items if len(items) >= count else None


def launcher_signals(text: str) -> list[tuple[str, int, bool]]:
    """The LauncherEntry Update signals in dbus-monitor's output: (app URI, count, count-visible)."""
    found = []
    for block in re.split(r"\n(?=signal )", text):
        if "interface=com.canonical.Unity.LauncherEntry; member=Update" not in block:
            continue
        uri = re.search(r'^\s+string "(application://[^"]*)"', block, re.M)
        count = re.search(r'string "count"\s+variant\s+int64 (-?\d+)', block)
        visible = re.search(r'string "count-visible"\s+variant\s+boolean (true|false)', block)
        if uri and count and visible:
            found.append((uri.group(1), int(count.group(1)), visible.group(1) == "true"))
    return found


if __name__ == "__main__":
    test_startup.main(__name__)
