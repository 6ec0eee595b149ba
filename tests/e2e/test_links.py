#!/usr/bin/env python3
"""Browser sign-in and mivon: links with the real program, watched from outside.

A stand-in server of the documentation service is the current workspace; a stand-in default
browser (a .desktop handler of http and https in the session's own XDG folders) records the
addresses it is given. A second copy of the program launched with a mivon: link hands the link to
the running one.

Run one case:  python3 test_links.py --binary build/mivon-desktop --artifacts build/e2e-artifacts \\
                   SignInLinkTest.test_sign_in_through_the_browser_and_a_link
"""

import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import time
import urllib.parse
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402
import test_startup  # noqa: E402
import test_workspace  # noqa: E402
from harness import TIMEOUT  # noqa: E402
from test_workspace import StandIn, WorkspaceTestCase, workspaces_file  # noqa: E402

# The workspace's front page starts a sign-in and reports the answer; the finish page reports its
# fragment. Reports are requests the stand-in records.
FRONT_PAGE = """<!doctype html><title>Docs</title><script>
window.__mivonBridge.invoke("start_sign_in", {next: "/p/after sign-in"})
  .then((answer) => fetch("/report?answer=" + encodeURIComponent(JSON.stringify(answer))))
  .catch((e) => fetch("/report?error=" + encodeURIComponent(String(e))));
</script>"""
FINISH_PAGE = """<!doctype html><title>Finishing</title><script>
fetch("/finished?fragment=" + encodeURIComponent(location.hash.slice(1)));
addEventListener("mivon:open-page", (e) => fetch("/opened?detail=" + encodeURIComponent(e.detail)));
</script>"""
# A document page that clicks a link to another site once.
DOCUMENT_PAGE = """<!doctype html><title>Document</title><a id=off href="{off_site}">elsewhere</a><script>
if (!sessionStorage.getItem("clicked")) {{
  sessionStorage.setItem("clicked", "1");
  setTimeout(() => document.getElementById("off").click(), 200);
}}
</script>"""


class LinkStandIn(StandIn):

    def _record(self, handler) -> None:
        path = handler.path.partition("?")[0]
        with self._changed:
            self._requests.append(test_workspace.Request(handler.command, path, {}, {}))
            self._changed.notify_all()

    def _handle(self, handler) -> None:
        path = handler.path.partition("?")[0]
        if path == "/":
            with self._changed:
                self._requests.append(test_workspace.Request(handler.command, path, {}, {}))
                self._changed.notify_all()
            self._reply(handler, 200, "text/html; charset=utf-8", FRONT_PAGE.encode())
        elif path.startswith("/p/"):
            self._record(handler)
            off_site = f"http://localhost:{self.port}/elsewhere"
            self._reply(handler, 200, "text/html; charset=utf-8", DOCUMENT_PAGE.format(off_site=off_site).encode())
        elif path == "/sign-in/desktop/finish":
            with self._changed:
                self._requests.append(test_workspace.Request(handler.command, path, {}, {}))
                self._changed.notify_all()
            self._reply(handler, 200, "text/html; charset=utf-8", FINISH_PAGE.encode())
        else:
            super()._handle(handler)


def install_stand_in_browser(session) -> Path:
    """A default handler of web links that appends each address it is given to a file."""
    record = session.root / "browser-opened.txt"
    script = session.root / "stand-in-browser"
    script.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{record}"\n')
    script.chmod(0o755)
    applications = session.data_home / "applications"
    applications.mkdir(parents=True, exist_ok=True)
    (applications / "stand-in-browser.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Stand-in browser\n"
        f"Exec={script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    session.config_home.mkdir(parents=True, exist_ok=True)
    (session.config_home / "mimeapps.list").write_text(
        "[Default Applications]\nx-scheme-handler/http=stand-in-browser.desktop\n"
        "x-scheme-handler/https=stand-in-browser.desktop\n")
    return record


def wait_for_lines(path: Path, count: int, timeout: float = TIMEOUT) -> list[str]:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if path.exists():
            lines = path.read_text().splitlines()
            if len(lines) >= count:
                return lines
        time.sleep(0.1)
    raise TimeoutError(f"the stand-in browser was not given {count} address(es)")


def base64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


class SignInLinkTest(WorkspaceTestCase):

    def test_sign_in_through_the_browser_and_a_link(self) -> None:
        session = self.session
        server = LinkStandIn("Docs")
        self.addCleanup(server.close)
        record = install_stand_in_browser(session)
        session.write_state("workspaces.json", workspaces_file(server.origin, (server.origin, "Docs")))

        app, _ = self.start_main_window()
        report = server.wait_for_request("/report")
        self.assertNotIn("error", report.query, report.query)
        answer = json.loads(report.query["answer"])
        address = urllib.parse.urlsplit(answer["address"])
        self.assertEqual(f"{address.scheme}://{address.netloc}", server.origin)
        self.assertEqual(address.path, "/sign-in/desktop")
        challenge = urllib.parse.parse_qs(address.query)["challenge"][0]
        self.assertRegex(challenge, r"^[A-Za-z0-9_-]{43}$")
        self.assertEqual(wait_for_lines(record, 1), [answer["address"]])

        second = session.start_app("mivon://sign-in?code=code-from-the-browser")
        self.assertEqual(second.wait(), 0, "the second copy hands over and ends")
        finished = server.wait_for_request("/finished")
        fragment = dict(urllib.parse.parse_qsl(finished.query["fragment"]))
        self.assertEqual(fragment["code"], "code-from-the-browser")
        self.assertEqual(fragment["next"], "/p/after sign-in")
        verifier = fragment["verifier"]
        self.assertRegex(verifier, r"^[A-Za-z0-9_-]{43}$")
        self.assertEqual(base64url(hashlib.sha256(verifier.encode()).digest()), challenge)
        self.assertEqual(len(wait_for_lines(record, 1)), 1, "nothing else went to the browser")

        # A page of the current server, while the window shows that server: the page hears of it
        # first, then goes there.
        page = f"{server.origin}/p/document"
        third = session.start_app("mivon://open?url=" + urllib.parse.quote(page, safe=""))
        self.assertEqual(third.wait(), 0)
        self.assertEqual(server.wait_for_request("/opened").query, {"detail": page})
        server.wait_for_request("/p/document")

        # The document's off-site link goes to the browser, and the window goes back to the document.
        lines = wait_for_lines(record, 2)
        self.assertEqual(lines[1], f"http://localhost:{server.port}/elsewhere")
        server.wait_for_request("/p/document", 2)
        time.sleep(1)
        self.assertEqual(len(record.read_text().splitlines()), 2)
        self.assertEqual(len(server.requests("/p/document")), 2)
        self.quit(app)


class InstalledLinkTest(WorkspaceTestCase):
    """The .desktop file that `cmake --install` writes, as xdg-open uses it: a mivon: link given to
    xdg-open starts the installed program, which hands the link to the running copy."""

    def open_page_through_xdg_open(self, prefix_name: str, desktop: str) -> None:
        session = self.session
        server = LinkStandIn("Docs")
        self.addCleanup(server.close)
        install_stand_in_browser(session)
        prefix = session.root / prefix_name
        subprocess.run(["cmake", "--install", str(session.binary.parent), "--prefix", str(prefix)],
                       check=True, stdout=subprocess.DEVNULL, timeout=120)
        with open(session.config_home / "mimeapps.list", "a") as defaults:
            defaults.write(f"x-scheme-handler/mivon={harness.APP_ID}.desktop\n")
        session.write_state("workspaces.json", workspaces_file(server.origin, (server.origin, "Docs")))
        app, _ = self.start_main_window()
        server.wait_for_request("/")

        page = f"{server.origin}/p/document"
        env = session.base_env()
        env["XDG_DATA_DIRS"] = f"{prefix / 'share'}:/usr/share"
        if desktop:
            env["XDG_CURRENT_DESKTOP"] = desktop
        opened = subprocess.run(["xdg-open", "mivon://open?url=" + urllib.parse.quote(page, safe="")],
                                env=env, cwd=session.home, capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(opened.returncode, 0, opened.stdout + opened.stderr)
        server.wait_for_request("/p/document")
        self.quit(app)

    def test_link_through_xdg_open_without_a_named_desktop_reaches_the_running_copy(self) -> None:
        # No desktop named: xdg-open splits the Exec line at spaces and runs its first word.
        self.open_page_through_xdg_open("prefix", "")

    def test_link_through_gio_reaches_the_running_copy_from_a_prefix_with_a_space(self) -> None:
        # A path with a space has to be quoted, which only a launcher that reads the format whole
        # understands: xdg-open hands the link to gio on GNOME.
        self.open_page_through_xdg_open("my programs", "GNOME")


class OwnDesktopEntryTest(WorkspaceTestCase):
    """A program installed into a folder of its own that updates itself, whose .desktop file lies
    inside that folder where no desktop looks, writes one for itself where the desktop looks."""

    def start_and_quit(self, executable: Path) -> None:
        self.session.binary = executable
        app, _ = self.start_main_window()
        self.quit(app)

    def install_bundle(self) -> tuple[LinkStandIn, Path, Path]:
        """The workspace's stand-in, the built program installed as a bundle that updates itself,
        and where its own .desktop file goes."""
        session = self.session
        server = LinkStandIn("Docs")
        self.addCleanup(server.close)
        install_stand_in_browser(session)
        bundle = session.root / "opt" / "mivon-desktop"
        for component in ([], ["--component", "self-updating-bundle"]):
            subprocess.run(["cmake", "--install", str(session.binary.parent), "--prefix", str(bundle), *component],
                           check=True, stdout=subprocess.DEVNULL, timeout=120)
        session.write_state("workspaces.json", workspaces_file(server.origin, (server.origin, "Docs")))
        return server, bundle, session.data_home / "applications" / f"{harness.APP_ID}.desktop"

    def test_a_bundle_of_its_own_registers_itself_as_the_link_handler(self) -> None:
        session = self.session
        server, bundle, entry = self.install_bundle()
        icon = session.data_home / "icons" / "hicolor" / "128x128" / "apps" / f"{harness.APP_ID}.png"

        session.binary = bundle / "bin" / "mivon-desktop"
        app, _ = self.start_main_window()
        self.assertIn(f"\nExec={session.binary} %u\n", entry.read_text())
        self.assertTrue(icon.is_file())
        env = session.base_env()
        query = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/mivon"], env=env,
                               capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(query.stdout.strip(), f"{harness.APP_ID}.desktop", query.stderr)
        # The browser's hand-back reaches the running copy through it.
        page = f"{server.origin}/p/document"
        opened = subprocess.run(["xdg-open", "mivon://open?url=" + urllib.parse.quote(page, safe="")],
                                env=env, cwd=session.home, capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(opened.returncode, 0, opened.stdout + opened.stderr)
        server.wait_for_request("/p/document")
        self.quit(app)

        # A second start changes nothing.
        before = entry.stat()
        self.start_and_quit(session.binary)
        after = entry.stat()
        self.assertEqual((before.st_ino, before.st_mtime_ns), (after.st_ino, after.st_mtime_ns))

        # Moved elsewhere, the program rewrites its own file.
        moved = session.root / "elsewhere" / "mivon-desktop"
        moved.parent.mkdir()
        bundle.rename(moved)
        self.start_and_quit(moved / "bin" / "mivon-desktop")
        self.assertIn(f"\nExec={moved / 'bin' / 'mivon-desktop'} %u\n", entry.read_text())

        # A file it did not write is left alone.
        foreign = "[Desktop Entry]\nType=Application\nName=Mine\nExec=/usr/bin/true %u\n"
        entry.write_text(foreign)
        self.start_and_quit(moved / "bin" / "mivon-desktop")
        self.assertEqual(entry.read_text(), foreign)

    def test_from_a_folder_whose_name_is_not_utf8_the_entry_and_the_handler_stay(self) -> None:
        """No desktop entry can name a program whose path is not UTF-8 (GIO reads no such Exec
        line): a copy in such a folder leaves the entry that the first copy wrote and the handler
        in mimeapps.list as they are, and claims no handler where none is chosen."""
        session = self.session
        _, bundle, entry = self.install_bundle()
        mimeapps = session.config_home / "mimeapps.list"

        self.start_and_quit(bundle / "bin" / "mivon-desktop")
        written = entry.read_bytes()
        claimed = mimeapps.read_bytes()
        self.assertIn(f"\nx-scheme-handler/mivon={harness.APP_ID}.desktop".encode(), claimed)

        copy = session.root / os.fsdecode(b"caf\xe9 \xff") / "mivon-desktop"
        shutil.copytree(bundle, copy, symlinks=True)
        self.start_and_quit(copy / "bin" / "mivon-desktop")
        self.assertEqual(entry.read_bytes(), written)
        self.assertEqual(mimeapps.read_bytes(), claimed)

        # No handler chosen: the first copy's entry is there for the desktop to use, but the
        # program claims nothing.
        unclaimed = b"".join(line for line in claimed.splitlines(keepends=True)
                             if not line.startswith(b"x-scheme-handler/mivon="))
        mimeapps.write_bytes(unclaimed)
        self.start_and_quit(copy / "bin" / "mivon-desktop")
        self.assertEqual(mimeapps.read_bytes(), unclaimed)
        self.assertEqual(entry.read_bytes(), written)


if __name__ == "__main__":
    test_startup.main(__name__)
