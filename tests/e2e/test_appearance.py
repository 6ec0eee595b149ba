#!/usr/bin/env python3
"""The desktop's light or dark choice, followed by the real program and seen on its start page.

The choice comes from a stand-in desktop portal on the private session bus (stand_in_portal.py),
or, where no portal answers, from GNOME's settings in a key file (GSETTINGS_BACKEND=keyfile). What
the start page makes of it is read through WebKit's remote inspector: its computed background
colour and whether it matches prefers-color-scheme: dark. The menu bar, drawn by GTK, is read
from the screen.

Run one case:  python3 test_appearance.py --binary build/mivon-desktop --artifacts build/e2e-artifacts \\
                   PortalTest.test_start_page_follows_the_portal_at_start_and_while_running
(the same options and variables as test_startup.py.)
"""

import json
import os
import shutil
import sys
from pathlib import Path
from typing import Optional

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402
import test_startup  # noqa: E402
from harness import wait_for  # noqa: E402
from test_workspace import InspectorSocket, WorkspaceTestCase, inspector_socket_path  # noqa: E402

# The start page's background (--sidebar) in either scheme, as the engine computes it.
LIGHT = {"background": "rgb(248, 248, 247)", "dark": False}
DARK = {"background": "rgb(32, 32, 32)", "dark": True}
SCHEME = """JSON.stringify({background: getComputedStyle(document.body).backgroundColor,
                            dark: matchMedia("(prefers-color-scheme: dark)").matches})"""
APPEARANCE = ("org.freedesktop.appearance", "color-scheme")
READ_ONE = {"method": "ReadOne", "args": list(APPEARANCE)}
HERE = Path(__file__).resolve().parent
# A desktop flapping between dark and light: enough changes that a program reloading its theme for
# each one stays busy for minutes, few enough that the stand-in sends them in a few seconds.
FLOOD = 10000
# How long the program may take to come back after the flood: generous for a loaded machine, and
# far below what a theme reload per change took.
ANSWER_WITHIN = 15


class AppearanceTestCase(WorkspaceTestCase):

    def setUp(self) -> None:
        super().setUp()
        self.portal_calls = self.session.root / "portal.jsonl"
        # GNOME's settings from a key file in the scratch home, which tests can write.
        self.gsettings = self.session.config_home / "glib-2.0" / "settings" / "keyfile"
        self.gsettings.parent.mkdir(parents=True)
        self.env = {"GSETTINGS_BACKEND": "keyfile"}
        self.inspectors: dict[int, InspectorSocket] = {}

    def start_portal(self, *options: str) -> None:
        session = self.session
        session.spawn(["/usr/bin/python3", str(HERE / "stand_in_portal.py"), str(self.portal_calls), *options],
                      "portal")
        wait_for(lambda: "boolean true" in session.tool(
            "dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.portal.Desktop").stdout,
            "the stand-in portal on the bus")

    def portal(self, method: str, *args: str, timeout: float = 10) -> None:
        self.session.tool("dbus-send", "--session", "--print-reply", f"--reply-timeout={int(timeout * 1000)}",
                          "--dest=org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                          f"app.mivon.test.StandInPortal.{method}", *args, timeout=timeout)

    def change(self, value: int) -> None:
        """The desktop's choice changes while the program runs."""
        self.portal("Change", *(f"string:{part}" for part in APPEARANCE), f"variant:uint32:{value}")

    def calls(self) -> list[dict]:
        try:
            lines = self.portal_calls.read_text().splitlines()
        except FileNotFoundError:
            return []
        return [json.loads(line) for line in lines]

    def set_gnome_scheme(self, value: str) -> None:
        # Replaced whole, so that the program never reads a file cut short.
        written = self.gsettings.with_suffix(".new")
        written.write_text(f"[org/gnome/desktop/interface]\ncolor-scheme='{value}'\n")
        os.replace(written, self.gsettings)

    def start(self, env: Optional[dict[str, str]] = None) -> tuple[harness.App, int]:
        return self.start_main_window(env={**self.env, **(env or {})})

    def scheme(self, app: harness.App) -> Optional[dict]:
        # One connection for the whole run of a program: the inspector may turn away a new one
        # while it is still taking down the one before.
        if app.pid not in self.inspectors:
            path = inspector_socket_path(app)
            if path is None:
                return None
            self.inspectors[app.pid] = InspectorSocket(app.inspector_port, path)
            self.addCleanup(self.inspectors[app.pid].close)
        return json.loads(self.inspectors[app.pid].evaluate(SCHEME))

    def wait_for_scheme(self, app: harness.App, expected: dict, what: str,
                        timeout: float = harness.TIMEOUT) -> None:
        last: list[Optional[dict]] = [None]

        def check() -> bool:
            last[0] = self.scheme(app)
            return last[0] == expected
        try:
            wait_for(check, what, timeout)
        except TimeoutError as error:
            raise TimeoutError(f"{error}; the start page showed {last[0]}") from None

    def menu_bar_colour(self, window: int) -> str:
        """The menu bar's colour, right of its items."""
        state = self.session.window_state(window)
        assert state is not None
        x, y = state.client.x + state.client.width - 20, state.client.y + 4
        out = self.session.tool("import", "-silent", "-window", "root", "-crop", f"1x1+{x}+{y}",
                                "-format", "%[hex:p{0,0}]", "info:", timeout=30).stdout
        return "#" + out.strip()[:6].upper()

    def wait_for_menu_bar(self, window: int, dark: bool, timeout: float = harness.TIMEOUT) -> str:
        """Waits for GTK's light or dark theme in the menu bar; returns its colour."""
        def shows() -> Optional[str]:
            colour = self.menu_bar_colour(window)
            return colour if is_dark(colour) == dark else None
        return wait_for(shows, f"a {'dark' if dark else 'light'} menu bar", timeout)


def is_dark(colour: str) -> bool:
    red, green, blue = (int(colour[i:i + 2], 16) for i in (1, 3, 5))
    return red + green + blue < 3 * 128


class PortalTest(AppearanceTestCase):

    def test_start_page_follows_the_portal_at_start_and_while_running(self) -> None:
        self.start_portal("--color-scheme", "1")
        app, main = self.start()
        self.wait_for_scheme(app, DARK, "the dark start page")
        self.wait_for_menu_bar(main, dark=True)
        self.session.screenshot("appearance-dark")
        self.quit(app)

        self.change(2)
        app, main = self.start()
        wait_for(lambda: self.calls() == [READ_ONE, READ_ONE], "the second start to read the portal")
        self.wait_for_scheme(app, LIGHT, "the light start page")
        self.wait_for_menu_bar(main, dark=False)

        # While it runs: dark, then no preference (the theme's own choice, light here).
        self.change(1)
        self.wait_for_scheme(app, DARK, "the start page to turn dark")
        self.wait_for_menu_bar(main, dark=True)
        self.change(0)
        self.wait_for_scheme(app, LIGHT, "the start page to go back to the theme's light")
        self.assertEqual(self.calls(), [READ_ONE, READ_ONE], "the changes come as signals")
        self.quit(app)

    def test_no_preference_leaves_the_choice_to_the_users_gtk_settings(self) -> None:
        # The user's own GTK settings ask for the dark variant of the theme.
        gtk_settings = self.session.config_home / "gtk-3.0" / "settings.ini"
        gtk_settings.parent.mkdir()
        gtk_settings.write_text("[Settings]\ngtk-application-prefer-dark-theme=true\n")
        self.start_portal("--color-scheme", "0")
        app, _ = self.start()
        wait_for(lambda: self.calls() == [READ_ONE], "the program to read the portal")
        self.wait_for_scheme(app, DARK, "the start page, dark as the user's GTK settings have it")
        self.change(2)
        self.wait_for_scheme(app, LIGHT, "the start page to turn light")
        self.change(0)
        self.wait_for_scheme(app, DARK, "the start page to go back to the user's dark")
        self.quit(app)

    def test_a_flood_of_changes_ends_on_the_last_and_leaves_the_window_answering(self) -> None:
        self.start_portal("--color-scheme", "0")
        app, main = self.start()
        self.wait_for_scheme(app, LIGHT, "the light start page")
        self.wait_for_menu_bar(main, dark=False)
        # Light, dark, light, ..., dark: neither the first nor no change at all ends dark. The
        # reply comes once every change has been sent.
        self.portal("Alternate", *(f"string:{part}" for part in APPEARANCE), "variant:uint32:2",
                    "variant:uint32:1", f"uint32:{FLOOD}", timeout=harness.TIMEOUT * 2)
        # The window lays itself out again when it is resized, which its main loop must get to.
        width, height = self.session.window_state(main).inner_size
        self.session.tool("xdotool", "windowsize", str(main), str(width + 1), str(height))
        self.session.wait_for_layout(main, width + 1, height, ANSWER_WITHIN)
        self.wait_for_scheme(app, DARK, "the start page to end dark", ANSWER_WITHIN)
        self.wait_for_menu_bar(main, dark=True, timeout=ANSWER_WITHIN)
        self.assertEqual(self.calls(), [READ_ONE], "the changes come as signals")
        self.quit(app)

    def test_older_portal_answers_through_read(self) -> None:
        self.start_portal("--version", "1", "--color-scheme", "1")
        app, _ = self.start()
        self.wait_for_scheme(app, DARK, "the dark start page")
        self.assertEqual(self.calls(), [{"method": "Read", "args": list(APPEARANCE)}])
        self.quit(app)

    def test_start_does_not_wait_for_the_portal(self) -> None:
        self.start_portal("--hold", "--color-scheme", "1")
        app, main = self.start()
        # The window and its page come while the portal still holds the question.
        self.session.wait_for_painted(main)
        self.wait_for_scheme(app, LIGHT, "the start page, light as the theme has it")
        self.assertEqual(self.calls(), [READ_ONE])
        self.portal("Release")
        self.wait_for_scheme(app, DARK, "the start page to turn dark once the portal answers")
        self.quit(app)


class SettingsTest(AppearanceTestCase):

    def test_gnome_settings_decide_where_no_portal_answers(self) -> None:
        # No portal on the bus at all, then one whose backend has no such setting.
        for portal in (None, ["--without-scheme"]):
            with self.subTest(portal=portal):
                if portal is not None:
                    self.start_portal(*portal)
                self.set_gnome_scheme("prefer-dark")
                app, _ = self.start()
                try:
                    self.wait_for_scheme(app, DARK, "the dark start page")
                    self.set_gnome_scheme("prefer-light")
                    self.wait_for_scheme(app, LIGHT, "the start page to turn light")
                    self.set_gnome_scheme("prefer-dark")
                    self.wait_for_scheme(app, DARK, "the start page to turn dark again")
                    self.set_gnome_scheme("default")
                    self.wait_for_scheme(app, LIGHT, "the start page to go back to the theme's light")
                finally:
                    self.quit(app)

    def test_gtk_theme_set_by_the_user_wins(self) -> None:
        self.start_portal("--color-scheme", "1")
        self.set_gnome_scheme("prefer-dark")
        app, main = self.start({"GTK_THEME": "Adwaita"})
        self.session.wait_for_painted(main)
        self.wait_for_scheme(app, LIGHT, "the light start page")
        self.assertFalse(is_dark(self.menu_bar_colour(main)))
        # Nothing asked and nothing followed: no call and no match rule for the portal's signal.
        self.assertEqual(self.calls(), [])
        rules = self.session.tool("dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                  "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus.Debug.Stats.GetAllMatchRules").stdout
        self.assertNotIn("SettingChanged", rules)
        self.quit(app)

    def test_no_portal_and_no_gnome_settings_start_as_before(self) -> None:
        # The system's settings schemas without GNOME's interface settings, and nothing else where
        # GLib looks for schemas (GTK and the engine need some of the others). The engine's
        # sandbox shows its web process only the system's own schemas, so that process could find
        # none at all: this case runs it unsandboxed.
        schemas = self.session.root / "schemas"
        schemas.mkdir()
        for schema in Path("/usr/share/glib-2.0/schemas").glob("*.xml"):
            if schema.name != "org.gnome.desktop.interface.gschema.xml":
                shutil.copy(schema, schemas)
        self.session.tool("glib-compile-schemas", str(schemas))
        app, main = self.start({"XDG_DATA_DIRS": str(self.session.root / "share"),
                                "GSETTINGS_SCHEMA_DIR": str(schemas),
                                "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1"})
        self.session.wait_for_painted(main)
        self.wait_for_scheme(app, LIGHT, "the light start page")
        self.assertFalse(is_dark(self.menu_bar_colour(main)))
        self.assertTrue(app.running())
        self.quit(app)


if __name__ == "__main__":
    test_startup.main(__name__)
