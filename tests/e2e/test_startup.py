#!/usr/bin/env python3
"""Start-up, the single running copy and the main window's remembered frame, watched from outside.

Run one case:  python3 test_startup.py --binary build/mivon-desktop --artifacts build/e2e-artifacts \\
                   StartupTest.test_first_start
(MIVON_DESKTOP_BINARY and MIVON_E2E_ARTIFACTS work in place of the two options; MIVON_E2E_KEEP=1
keeps the scratch folders.)
"""

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path
from typing import Optional

# No bytecode cache in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402
from harness import SCREEN_HEIGHT, SCREEN_WIDTH, Page, frame_json, wait_for  # noqa: E402

START_PAGE = Page("Mivon", "app://localhost/index.html")
BOTH_MAXIMIZED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}

BINARY = Path()
ARTIFACTS = Path()


class DesktopTestCase(unittest.TestCase):
    """Gives every test its own scratch folders, display, bus and window manager."""

    # The session bus's whole configuration, in place of the tests' own (harness.BUS_CONFIG).
    BUS_CONFIG = None

    def setUp(self) -> None:
        self.started = time.monotonic()
        self.session = harness.Session(self.id().rpartition(".")[2], BINARY, ARTIFACTS,
                                       bus_config=self.BUS_CONFIG)
        self.addCleanup(self._finish)
        self.session.start()

    def _finish(self) -> None:
        try:
            if self._failed() and self.session.display:
                self.session.screenshot(f"{self.session.name}-failure")
        finally:
            self.session.close()
            print(f"\n{self.id()}: {time.monotonic() - self.started:.2f} s", file=sys.stderr)

    def _failed(self) -> bool:
        result = getattr(getattr(self, "_outcome", None), "result", None)
        if result is None:
            return False
        return any(test is self or getattr(test, "test_case", None) is self
                   for test, _ in result.errors + result.failures)

    def start_main_window(self, *args: str, env: Optional[dict[str, str]] = None) -> tuple[harness.App, int]:
        """Starts the program and waits for its main window to be shown and framed."""
        app = self.session.start_app(*args, env=env)
        return app, self.session.wait_for_window(title="Mivon", app=app)

    def quit_with(self, app: harness.App, signum: int) -> int:
        app.send(signum)
        code = app.wait()
        self.assertGreaterEqual(code, 0, f"the program died of signal {-code} instead of quitting:\n"
                                         f"{app.log_text()[-4000:]}")
        return code

    def wait_for_state(self, name: str) -> str:
        """The text of a state file once it has been written: it is replaced whole, through a rename."""
        return wait_for(lambda: harness.matching(self.session.read_state(name), lambda t: t.endswith("}")),
                        f"{name} to be written")


class StartupTest(DesktopTestCase):

    def test_first_start(self) -> None:
        session = self.session
        placed = session.system_position(1280, 820)
        app, main = self.start_main_window()

        self.assertEqual(session.windows_of(app.pid), [main], "one window, the main one")
        self.assertEqual(session.client_windows(), [main], "nothing else on the screen")
        self.assertEqual(session.title(main), "Mivon")
        state = session.window_state(main)
        self.assertEqual((state.outer_position, state.inner_size), (placed, (1280, 820)))
        session.wait_for_pages(app, [START_PAGE])

        # Moving and sizing are remembered in memory only; nothing is written while running.
        self.assertIsNone(session.read_state("workspaces.json"))
        self.assertIsNone(session.read_state("window.json"))
        session.wait_for_painted(main)
        session.screenshot("first-start")
        self.assertTrue(app.running())

    def test_main_window_keeps_its_minimum_size(self) -> None:
        _, main = self.start_main_window()
        self.session.tool("xdotool", "windowsize", str(main), "300", "200")
        wait_for(lambda: harness.matching(self.session.window_state(main), lambda s: s.inner_size == (640, 480)),
                 "the window to stop at 640x480")


class SingleInstanceTest(DesktopTestCase):

    def launch_again(self) -> tuple[harness.App, int, float, set[int]]:
        """Starts a second copy and waits for it to end; returns it, its status, its run time and
        every managed window seen meanwhile."""
        second = self.session.start_app()
        seen: set[int] = set()

        def ended() -> bool:
            seen.update(self.session.client_windows())
            return not second.running()
        wait_for(ended, "the second copy to exit", timeout=15)
        return second, second.process.returncode, time.monotonic() - second.started, seen

    def test_second_launch_hands_over_and_raises_main_window(self) -> None:
        app, main = self.start_main_window()
        session = self.session
        _, other = session.start_helper_window("mivon-e2e-other")
        wait_for(lambda: session.active_window() == other, "the other window to have the focus")
        before = set(session.client_windows())

        second, code, took, seen = self.launch_again()
        print(f"second copy exited with {code} after {took:.2f} s", file=sys.stderr)
        self.assertEqual(code, 0, second.log_text()[-4000:])
        self.assertEqual(seen - before, set(), "the second copy showed a window")
        self.assertEqual(session.windows_of(second.pid), [])

        wait_for(lambda: session.active_window() == main, "the main window to become active")
        self.assertEqual(session.windows_of(app.pid), [main])
        self.assertTrue(app.running())

    def test_second_launch_shows_hidden_main_window(self) -> None:
        app, main = self.start_main_window()
        session = self.session
        session.wait_for_pages(app, [START_PAGE])
        session.close_window(main)
        wait_for(lambda: main not in session.client_windows(), "the main window to be hidden")

        _, code, _, _ = self.launch_again()
        self.assertEqual(code, 0)
        # The same window, not a new one, with the page it had.
        wait_for(lambda: session.active_window() == main, "the hidden main window to come back and be active")
        self.assertEqual(session.windows_of(app.pid), [main])
        self.assertEqual(session.pages(app), [START_PAGE])

    def test_help_and_version_answer_without_reaching_the_running_copy(self) -> None:
        app, _ = self.start_main_window()
        session = self.session
        watched = session.monitor_bus("type='method_call',interface='org.gtk.Application'")
        check_info_options(self, session.base_env())
        # A plain second launch does hand its command line over; the two before it would have
        # shown on the bus first.
        _, code, _, _ = self.launch_again()
        self.assertEqual(code, 0)
        calls = wait_for(lambda: watched.read_text().count("member=CommandLine") or None,
                         "the second launch's call on the bus")
        self.assertEqual(calls, 1, watched.read_text())
        self.assertTrue(app.running())


def check_info_options(test: unittest.TestCase, env: dict[str, str]) -> None:
    """--help and --version print their text and end with status 0, and nothing else."""
    for option, expected in (("--help", r"Usage: mivon-desktop \[LINK\.\.\.\]\n(.*\n)*  --help .*\n  --version .*\n"),
                             ("--version", r"Mivon \d+\.\d+\.\d+\S*\n")):
        with test.subTest(option=option):
            answered = subprocess.run([str(BINARY), option], env=env, capture_output=True, text=True,
                                      timeout=harness.TIMEOUT, stdin=subprocess.DEVNULL)
            test.assertEqual((answered.returncode, answered.stderr), (0, ""))
            test.assertRegex(answered.stdout, f"^{expected}$")


class InfoOptionTest(unittest.TestCase):
    """--help and --version with no display and no session bus at all."""

    def test_help_and_version_need_no_display_and_no_bus(self) -> None:
        with tempfile.TemporaryDirectory(prefix="mivon-e2e-") as scratch:
            root = Path(scratch)
            folders = {name: root / name for name in ("home", "data", "config", "cache", "runtime")}
            for folder in folders.values():
                folder.mkdir(mode=0o700)
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
                   "HOME": str(folders["home"]), "XDG_DATA_HOME": str(folders["data"]),
                   "XDG_CONFIG_HOME": str(folders["config"]), "XDG_CACHE_HOME": str(folders["cache"]),
                   "XDG_RUNTIME_DIR": str(folders["runtime"])}
            env.update({key: value for key, value in os.environ.items() if key.endswith("SAN_OPTIONS")})
            check_info_options(self, env)
            # Nothing of a start: no folders of the program's, no bus of its own.
            self.assertEqual([p for folder in folders.values() for p in folder.iterdir()], [])


class SessionBusTest(DesktopTestCase):

    def test_the_bus_starts_none_of_the_machines_services(self) -> None:
        checked = self.session.tool("/usr/bin/python3", str(harness.SUPPORT / "check_session_bus.py"), check=False)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)


class RefusingBusTest(DesktopTestCase):
    """A session bus whose policy keeps the program from owning its name, as a locked-down
    desktop's may: the single-instance guard cannot listen, and the program starts without it."""

    BUS_CONFIG = harness.BUS_CONFIG.read_text().replace(
        "</policy>", f'  <deny own="{harness.APP_ID}"/>\n  </policy>')

    def name_has_owner(self) -> bool:
        out = self.session.tool("dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                f"string:{harness.APP_ID}").stdout
        return "boolean true" in out

    def test_bus_refusing_the_name_still_starts(self) -> None:
        app, main = self.start_main_window()
        session = self.session
        session.wait_for_pages(app, [START_PAGE])
        self.assertTrue(app.running())
        self.assertNotIn("failed to start", app.log_text())
        self.assertFalse(self.name_has_owner())
        # It answers to the desktop as ever: closing hides the main window, a signal ends it.
        session.close_window(main)
        wait_for(lambda: main not in session.client_windows(), "the main window to be hidden")
        self.assertEqual(self.quit_with(app, signal.SIGTERM), 0)


class WindowFrameTest(DesktopTestCase):

    def test_closing_main_window_hides_it_and_writes_frame(self) -> None:
        app, main = self.start_main_window()
        session = self.session
        session.wait_for_pages(app, [START_PAGE])
        state = session.window_state(main)

        session.close_window(main)
        wait_for(lambda: main not in session.client_windows(), "the window manager to drop the main window")
        self.assertFalse(session.window_state(main).viewable)
        self.assertEqual(session.visible_windows_of(app.pid), [])

        saved = self.wait_for_state("window.json")
        self.assertEqual(saved, frame_json(*state.outer_position, *state.inner_size, False))
        # Still running, and the hidden window keeps its web view and page.
        self.assertTrue(app.running())
        self.assertEqual(session.pages(app), [START_PAGE])
        self.assertIsNone(session.read_state("workspaces.json"))

    def test_quit_by_sigterm_writes_last_frame(self) -> None:
        app, main = self.start_main_window()
        session = self.session
        session.move_window(main, 200, 150)
        session.resize_window(main, 1000, 700)
        self.assertEqual(session.window_state(main).outer_position, (200, 150))

        code = self.quit_with(app, signal.SIGTERM)
        print(f"exit status after SIGTERM: {code}", file=sys.stderr)
        self.assertEqual(session.read_state("window.json"), frame_json(200, 150, 1000, 700, False))
        self.assertIsNone(session.read_state("workspaces.json"))

    def test_quit_by_sigint_or_sighup_writes_last_frame(self) -> None:
        session = self.session
        for signum, position in ((signal.SIGINT, (120, 90)), (signal.SIGHUP, (260, 40))):
            with self.subTest(signal=signum.name):
                app, main = self.start_main_window()
                session.move_window(main, *position)
                self.quit_with(app, signum)
                self.assertEqual(session.read_state("window.json"), frame_json(*position, 1280, 820, False))

    def test_next_start_opens_at_saved_frame(self) -> None:
        app, main = self.start_main_window()
        session = self.session
        session.move_window(main, 240, 130)
        session.resize_window(main, 1100, 760)
        self.quit_with(app, signal.SIGTERM)
        self.assertEqual(session.read_state("window.json"), frame_json(240, 130, 1100, 760, False))

        app, main = self.start_main_window()
        # Shown at the saved frame from the start, not moved there afterwards.
        state = session.window_state(main)
        self.assertEqual((state.outer_position, state.inner_size), ((240, 130), (1100, 760)))
        session.wait_for_pages(app, [START_PAGE])

    def test_saved_frame_off_every_monitor_opens_on_screen_at_saved_size(self) -> None:
        session = self.session
        session.write_state("window.json", frame_json(5000, 5000, 900, 600, False))
        # openbox pulls a window placed wholly off screen back onto it, so "on screen" alone would
        # not tell the system's placement from an off-screen position the window manager corrected.
        placed = session.system_position(900, 600)

        _, main = self.start_main_window()
        state = session.window_state(main)
        self.assertEqual((state.outer_position, state.inner_size), (placed, (900, 600)))
        frame = state.frame
        self.assertTrue(0 <= frame.x and frame.x + frame.width <= SCREEN_WIDTH
                        and 0 <= frame.y and frame.y + frame.height <= SCREEN_HEIGHT, f"on screen: {frame}")

    def test_maximized_frame_keeps_geometry_from_before(self) -> None:
        app, main = self.start_main_window()
        session = self.session
        session.move_window(main, 100, 80)
        session.resize_window(main, 1000, 700)
        session.maximize_window(main)
        self.assertNotEqual(session.window_state(main).inner_size, (1000, 700))

        session.close_window(main)
        expected = frame_json(100, 80, 1000, 700, True)
        self.assertEqual(self.wait_for_state("window.json"), expected)
        self.quit_with(app, signal.SIGTERM)
        self.assertEqual(session.read_state("window.json"), expected)

        _, main = self.start_main_window()
        wait_for(lambda: BOTH_MAXIMIZED <= session.wm_state(main), "the main window to open maximized")
        # Un-maximizing returns to the saved geometry, which the window had before it was maximized.
        session.tool("wmctrl", "-i", "-r", str(main), "-b", "remove,maximized_vert,maximized_horz")
        wait_for(lambda: harness.matching(session.window_state(main),
                                     lambda s: (s.outer_position, s.inner_size) == ((100, 80), (1000, 700))),
                 "the window to return to 100,80 1000x700")


def main(module: str = __name__) -> None:
    """Runs the cases of `module` (this one, or another test file that builds on DesktopTestCase)."""
    global BINARY, ARTIFACTS
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--binary", default=os.environ.get("MIVON_DESKTOP_BINARY"))
    parser.add_argument("--artifacts", default=os.environ.get("MIVON_E2E_ARTIFACTS"))
    options, rest = parser.parse_known_args()
    if not options.binary:
        sys.exit("give the program with --binary or MIVON_DESKTOP_BINARY")
    BINARY = Path(options.binary).resolve()
    ARTIFACTS = Path(options.artifacts or Path(BINARY).parent / "e2e-artifacts").resolve()
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    harness.install_interrupt_handlers()
    try:
        unittest.main(module=module, argv=[sys.argv[0], *rest], verbosity=2)
    finally:
        harness.close_open_sessions()


if __name__ == "__main__":
    main()
