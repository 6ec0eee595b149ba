#!/usr/bin/env python3
"""A signed background update and the restart into the new copy, with the real program installed.

The program is built for this test (a Release build in its own folder next to the test's build,
so later runs only recompile what the settings change) with its hosted address on an HTTPS
release server on loopback and a minisign key made for the run compiled in, at version 0.1.22,
and installed with `cmake --install` into a scratch folder of its own, marked as a bundle that
updates itself (the self-updating-bundle component): that folder is the bundle. Release
0.1.23 is made from the same build folder by scripts/package, signed with the test key. The
release server's certificate comes from a test authority made with openssl and trusted through
SSL_CERT_FILE.

The current workspace is a stand-in server on plain HTTP whose page listens for
"update-installed"; when it hears of the update it puts a draft into local storage and calls
restart_to_update at once. The test sees the bundle on disk replaced, the first copy end with 0,
a copy running the replaced bundle's executable (by /proc/PID/exe, and by the version it reports)
and the draft in that copy's local storage. A second case quits while the release server holds
its answer to the check: the program must not wait for the check's stall limit. A third runs the
installed program as root in its install mode, as the administrator prompt does for a bundle of
root's, and sees the bundle replaced by the signed package. A fourth starts a distribution's
staged install and an install into a prefix shared with other programs, which no update may
replace, and sees that neither asks for any release.

Run:  python3 test_update.py --binary build/mivon-desktop --artifacts build/e2e-artifacts \\
          UpdateTest.test_signed_update_installs_and_restarts_into_the_new_copy
"""

import base64
import hashlib
import http.server
import json
import os
import re
import secrets
import signal
import ssl
import subprocess
import sys
import tarfile
import threading
import time
from pathlib import Path
from typing import Optional

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402
import test_startup  # noqa: E402
import test_workspace  # noqa: E402
from harness import TIMEOUT, wait_for  # noqa: E402
from test_workspace import StandIn, WorkspaceTestCase, workspaces_file  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
OLD_VERSION = "0.1.22"
NEW_VERSION = "0.1.23"
# The first build of the test's own folder compiles everything; on a loaded machine that is slow.
BUILD_TIMEOUT = 1500

# The workspace's page: reports what local storage holds, listens for the update, and on hearing
# of it saves a draft and restarts at once, as a page with a "Restart now" button would.
UPDATE_PAGE = """<!doctype html><title>Docs</title><script>
const bridge = window.__mivonBridge;
const report = (path, values) => fetch(path + "?" + new URLSearchParams(values));
report("/stored", {{ value: JSON.stringify(localStorage.getItem("draft")) }});
bridge.listen("update-installed", async (event) => {{
  await report("/event", {{ payload: JSON.stringify(event.payload) }});
  if (localStorage.getItem("draft") !== null) return;
  await report("/saving", {{}});
  // Nothing between the write and the restart: the write must still reach the disk.
  localStorage.setItem("draft", "{draft}");
  bridge.invoke("restart_to_update")
    .catch((error) => report("/error", {{ error: JSON.stringify(error) }}));
}}).then(() => report("/listening", {{}}), (error) => report("/error", {{ error: JSON.stringify(error) }}));
</script>"""


class UpdatePageStandIn(StandIn):
    """The workspace server; requests are recorded with their query and headers."""

    def __init__(self, name: str, draft: str):
        self.draft = draft
        super().__init__(name)

    def _handle(self, handler) -> None:
        if handler.path == "/":
            self._reply(handler, 200, "text/html; charset=utf-8", UPDATE_PAGE.format(draft=self.draft).encode())
        else:
            # Recorded; the page's reports are answered 404, which it ignores.
            super()._handle(handler)


class ReleaseServer:
    """The hosted service's release endpoint over HTTPS on 127.0.0.1. The manifest is held back
    until `open_manifest`, so that the page is surely listening when the update is announced."""

    def __init__(self, certificate: Path, key: Path):
        self.files: dict[str, bytes] = {}
        self.requests: list[tuple[str, dict[str, str]]] = []
        self._changed = threading.Condition()
        self._manifest_open = threading.Event()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self) -> None:  # noqa: N802 (the base class's name)
                server._handle(self)

            def log_message(self, *_args) -> None:
                pass

        self.server = harness.QuietServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def origin(self) -> str:
        return f"https://127.0.0.1:{self.port}"

    def open_manifest(self) -> None:
        self._manifest_open.set()

    def close(self) -> None:
        self._manifest_open.set()
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()

    def _handle(self, handler) -> None:
        path = handler.path.partition("?")[0]
        with self._changed:
            self.requests.append((path, {k.lower(): v for k, v in handler.headers.items()}))
            self._changed.notify_all()
        if path == "/desktop/latest.json":
            self._manifest_open.wait(TIMEOUT * 2)
        body = self.files.get(path)
        handler.send_response(200 if body is not None else 404)
        handler.send_header("Content-Length", str(len(body or b"")))
        handler.end_headers()
        if body:
            handler.wfile.write(body)

    def count(self, path: str) -> int:
        with self._changed:
            return sum(1 for p, _ in self.requests if p == path)

    def wait_for_request(self, path: str, count: int = 1, timeout: float = TIMEOUT) -> dict[str, str]:
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                found = [headers for p, headers in self.requests if p == path]
                if len(found) >= count:
                    return found[count - 1]
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise TimeoutError(f"the release server was not asked for {path} {count} time(s); "
                                       f"it saw {[p for p, _ in self.requests]}")
                self._changed.wait(remaining)


class UpdateSession(harness.Session):
    """A session whose programs trust the test authority (libcurl reads SSL_CERT_FILE)."""

    authority: Optional[Path] = None

    def base_env(self) -> dict[str, str]:
        env = super().base_env()
        if self.authority is not None:
            env["SSL_CERT_FILE"] = str(self.authority)
        return env


def run_logged(argv: list[str], log: Path, timeout: float = BUILD_TIMEOUT, env: Optional[dict[str, str]] = None) -> str:
    with open(log, "ab") as out:
        out.write(("$ " + " ".join(argv) + "\n").encode())
        out.flush()
        result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=out, timeout=timeout, cwd=ROOT,
                                stdin=subprocess.DEVNULL, env=env)
        out.write(result.stdout)
    if result.returncode != 0:
        raise harness.HarnessError(f"{argv[0]} {argv[1]} failed ({result.returncode}); see {log}:\n"
                                   f"{log.read_text(errors='replace')[-3000:]}")
    return result.stdout.decode()


def make_certificates(folder: Path) -> tuple[Path, Path, Path]:
    """A test authority and a certificate for 127.0.0.1 that it signed."""
    (folder / "server.ext").write_text("subjectAltName = IP:127.0.0.1\nbasicConstraints = critical, CA:FALSE\n"
                                       "extendedKeyUsage = serverAuth\n")
    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    for argv in (
        ["openssl", "req", "-x509", *key, "-days", "2", "-subj", "/CN=Release test authority",
         "-keyout", "authority.key", "-out", "authority.pem"],
        ["openssl", "req", *key, "-subj", "/CN=127.0.0.1", "-keyout", "server.key", "-out", "server.csr"],
        ["openssl", "x509", "-req", "-days", "2", "-in", "server.csr", "-CA", "authority.pem", "-CAkey",
         "authority.key", "-CAcreateserial", "-extfile", "server.ext", "-out", "server.pem"],
    ):
        subprocess.run(argv, cwd=folder, check=True, capture_output=True)
    return folder / "authority.pem", folder / "server.pem", folder / "server.key"


def section_names(elf: Path) -> set[str]:
    listed = subprocess.run(["readelf", "--wide", "--section-headers", str(elf)], check=True,
                            capture_output=True, text=True).stdout
    return set(re.findall(r"\]\s+(\.\S+)", listed))


def sha256(path: Path) -> str:
    return hashlib.sha256(path.read_bytes()).hexdigest()


def reap(pid: int, timeout: float = TIMEOUT) -> int:
    """Waits for an orphan that was handed to this runner (a child subreaper) and returns its
    exit code, or minus the signal that ended it."""
    deadline = time.monotonic() + timeout
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            return os.waitstatus_to_exitcode(status)
        if time.monotonic() >= deadline:
            raise TimeoutError(f"pid {pid} still running after {timeout:g} s")
        time.sleep(0.05)


class UpdateTest(WorkspaceTestCase):

    def setUp(self) -> None:
        self.started = time.monotonic()
        self.session = UpdateSession(self.id().rpartition(".")[2], test_startup.BINARY, test_startup.ARTIFACTS)
        self.addCleanup(self._finish)
        self.session.start()
        self.build = Path(test_startup.BINARY).parent / "e2e-update-build"
        self.build_log = self.session.logs / "build.log"

    def start_release_server(self) -> tuple[Path, ReleaseServer]:
        """A folder for the run's key, certificates and releases, and the release server."""
        work = self.session.root / "release-work"
        work.mkdir()
        authority, certificate, key = make_certificates(work)
        self.session.authority = authority
        release = ReleaseServer(certificate, key)
        self.addCleanup(release.close)
        return work, release

    def install_old(self, work: Path, release: ReleaseServer, bundle: Path) -> None:
        """Builds 0.1.22 (build_old) and installs it into `bundle`."""
        self.build_old(work, release)
        for component in ([], ["--component", "self-updating-bundle"]):
            run_logged(["cmake", "--install", str(self.build), "--prefix", str(bundle), *component], self.build_log)

    def build_old(self, work: Path, release: ReleaseServer) -> None:
        """Builds 0.1.22 trusting a key made for the run and checking for updates at the release
        server."""
        subprocess.run(["minisign", "-G", "-W", "-p", "test.pub", "-s", "test.key"], cwd=work, check=True,
                       capture_output=True)
        # The same settings as scripts/package's, so that its build only recompiles the version.
        run_logged(["cmake", "-S", str(ROOT), "-B", str(self.build), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DCMAKE_CXX_FLAGS_RELEASE=-O3 -DNDEBUG -g", "-DBUILD_TESTING=OFF", "-DMIVON_DESKTOP=ON", f"-DMIVON_VERSION={OLD_VERSION}",
                    "-DMIVON_UPDATER_PUBKEY=" + base64.b64encode((work / "test.pub").read_bytes()).decode(),
                    f"-DMIVON_HOSTED_APP_ADDRESS={release.origin}"], self.build_log)
        run_logged(["cmake", "--build", str(self.build), "-j", str(os.cpu_count() or 2)], self.build_log)

    def build_releases(self, work: Path, release: ReleaseServer, bundle: Path) -> Path:
        """Installs 0.1.22 into `bundle` and makes 0.1.23 with scripts/package, signed with the
        run's key; returns the package."""
        self.install_old(work, release, bundle)
        public_key = work / "test.pub"
        hosted = f"-DMIVON_HOSTED_APP_ADDRESS={release.origin}"
        package_url = f"{release.origin}/releases/mivon-desktop-{NEW_VERSION}.tar.gz"
        printed = run_logged(["bash", str(ROOT / "scripts" / "package"), "--version", NEW_VERSION,
                              "--secret-key", str(work / "test.key"), "--public-key", str(public_key),
                              "--package-url", package_url, "--build-dir", str(self.build),
                              "--output", str(work / "release"), "--bundle-path", str(bundle),
                              "--notes", "Test release", hosted], self.build_log)
        package, signature, manifest_file, debug_file = (Path(line) for line in printed.splitlines())
        self.assertEqual(signature, Path(f"{package}.minisig"))
        # The packed executable carries no debug information; the file beside the package does.
        with tarfile.open(package) as archive:
            (work / "packed").write_bytes(archive.extractfile("mivon-desktop/bin/mivon-desktop").read())
        self.assertNotIn(".debug_info", section_names(work / "packed"))
        self.assertIn(".gnu_debuglink", section_names(work / "packed"))
        self.assertIn(".debug_info", section_names(debug_file))
        manifest = json.loads(manifest_file.read_text())
        self.assertEqual(manifest["version"], NEW_VERSION)
        self.assertEqual(manifest["platforms"]["linux-x86_64-tar"]["url"], package_url)
        self.assertEqual(base64.b64decode(manifest["platforms"]["linux-x86_64-tar"]["signature"]),
                         signature.read_bytes())
        release.files["/desktop/latest.json"] = manifest_file.read_bytes()
        release.files[f"/releases/mivon-desktop-{NEW_VERSION}.tar.gz"] = package.read_bytes()
        return package

    def test_signed_update_installs_and_restarts_into_the_new_copy(self) -> None:
        session = self.session
        work, release = self.start_release_server()
        bundle = session.root / "opt" / "mivon-desktop"
        package = self.build_releases(work, release, bundle)

        # What only the new copy has: its executable, as packed.
        with tarfile.open(package) as archive:
            names = archive.getnames()
            self.assertEqual({name.split("/")[0] for name in names}, {"mivon-desktop"}, "one top folder")
            new_executable = hashlib.sha256(archive.extractfile("mivon-desktop/bin/mivon-desktop").read()).hexdigest()
        executable = bundle / "bin" / "mivon-desktop"
        old_executable = sha256(executable)
        self.assertNotEqual(old_executable, new_executable)
        old_bundle_inode = bundle.stat().st_ino

        draft = f"draft-{secrets.token_hex(6)}"
        workspace = UpdatePageStandIn("Docs", draft)
        self.addCleanup(workspace.close)
        session.write_state("workspaces.json", workspaces_file(workspace.origin, (workspace.origin, "Docs")))
        session.binary = executable
        first, _ = self.start_main_window()
        self.assertRegex(workspace.wait_for_request("/api/auth/config").headers.get("user-agent", ""),
                         rf"^MivonDesktop/{re.escape(OLD_VERSION)}\b")
        self.assertEqual(workspace.wait_for_request("/stored").query, {"value": "null"})
        workspace.wait_for_request("/listening")
        manifest_request = release.wait_for_request("/desktop/latest.json")
        self.assertEqual(manifest_request.get("accept"), "application/json")
        release.open_manifest()

        # Downloaded, verified and swapped in, then announced.
        event = workspace.wait_for_request("/event", timeout=TIMEOUT * 2)
        self.assertEqual(json.loads(event.query["payload"]), NEW_VERSION)
        self.assertEqual(release.count(f"/releases/mivon-desktop-{NEW_VERSION}.tar.gz"), 1)
        self.assertEqual(sha256(executable), new_executable, "the bundle holds the new executable")
        self.assertNotEqual(bundle.stat().st_ino, old_bundle_inode, "the bundle folder was replaced whole")
        self.assertEqual((bundle / "mivon-bundle").read_text(), "linux-x86_64-tar\n")
        self.assertEqual(workspace.requests("/error"), [])

        # The page saved its draft and restarted: the first copy ends with 0 ...
        workspace.wait_for_request("/saving")
        self.assertEqual(first.wait(), 0, first.log_text()[-4000:])

        # ... and a copy of the replaced bundle's executable runs in its place.
        def new_copy() -> Optional[int]:
            for pid, _ in session._marked_processes():
                try:
                    running = Path(f"/proc/{pid}/exe").stat()
                except OSError:
                    continue
                if os.readlink(f"/proc/{pid}/exe") == str(executable) and running.st_ino == executable.stat().st_ino:
                    return pid
            return None
        second = wait_for(new_copy, "a copy of the new bundle's executable")
        session.wait_for_window(pid=second)
        # It says it is the new version when it checks the workspace's server.
        wait_for(lambda: any(re.match(rf"MivonDesktop/{re.escape(NEW_VERSION)}\b", r.headers.get("user-agent", ""))
                             for r in workspace.requests("/api/auth/config")),
                 f"a check of the workspace by {NEW_VERSION}")
        # What the page put in local storage just before the restart is there.
        self.assertEqual(workspace.wait_for_request("/stored", 2).query, {"value": json.dumps(draft)})
        # The new copy checks too, finds nothing newer than itself, and downloads nothing.
        release.wait_for_request("/desktop/latest.json", 2, timeout=TIMEOUT * 2)
        time.sleep(1)
        self.assertEqual(release.count(f"/releases/mivon-desktop-{NEW_VERSION}.tar.gz"), 1)
        self.assertEqual(workspace.requests("/error"), [])

        os.kill(second, signal.SIGTERM)
        self.assertEqual(reap(second), 0)

    def test_quitting_while_the_update_check_waits_does_not_wait_for_it(self) -> None:
        session = self.session
        work, release = self.start_release_server()
        bundle = session.root / "opt" / "mivon-desktop"
        self.install_old(work, release, bundle)
        session.binary = bundle / "bin" / "mivon-desktop"
        app, _ = self.start_main_window()
        # The server holds its answer: the check waits, with a minute before it counts as stalled.
        release.wait_for_request("/desktop/latest.json")
        time.sleep(1)
        # Quitting ends the check instead of waiting for it; quit_with allows less than the minute.
        self.assertEqual(self.quit_with(app, signal.SIGTERM), 0)

    def test_an_install_that_is_no_bundle_of_its_own_asks_for_no_update(self) -> None:
        """A distribution's package (staged into /usr, as a packager stages it) and an install
        into a prefix that other programs share (~/.local, /usr/local) are no bundles of their
        own, which an update would replace whole: offered a newer, validly signed release, the
        program asks the release server for nothing under /desktop/, though the hosted service's
        own server check at start reaches that server."""
        session = self.session
        work, release = self.start_release_server()
        self.build_old(work, release)
        staging = session.root / "staging"
        run_logged(["cmake", "--install", str(self.build), "--prefix", "/usr"], self.build_log,
                   env={**os.environ, "DESTDIR": str(staging)})
        self.assertFalse((staging / "usr" / "mivon-bundle").exists())
        shared = session.root / "local"
        for component in ([], ["--component", "self-updating-bundle"]):
            run_logged(["cmake", "--install", str(self.build), "--prefix", str(shared), *component], self.build_log)
        (shared / "bin" / "other-program").write_text("#!/bin/sh\n")
        (shared / "share" / "man" / "man1").mkdir(parents=True)

        package = work / "package.tar.gz"
        package.write_bytes(b"what an install that is no bundle would download and throw away")
        subprocess.run(["minisign", "-S", "-s", "test.key", "-m", str(package), "-t", f"version:{NEW_VERSION}"],
                       cwd=work, check=True, capture_output=True)
        package_path = f"/releases/mivon-desktop-{NEW_VERSION}.tar.gz"
        signature = base64.b64encode(Path(f"{package}.minisig").read_bytes()).decode()
        release.files["/desktop/latest.json"] = json.dumps({"version": NEW_VERSION, "platforms": {
            "linux-x86_64-tar": {"url": release.origin + package_path, "signature": signature}}}).encode()
        release.files[package_path] = package.read_bytes()
        release.open_manifest()

        for checks, executable in enumerate((staging / "usr" / "bin" / "mivon-desktop",
                                             shared / "bin" / "mivon-desktop"), start=1):
            with self.subTest(executable=str(executable)):
                session.binary = executable
                before = len(release.requests)
                app, _ = self.start_main_window()
                # The cloud is the current workspace on a first start: its check is the program's
                # first request to the hosted service, sent once set-up is done.
                release.wait_for_request("/api/auth/config", checks)
                time.sleep(10)
                asked = [path for path, _ in release.requests[before:] if path.startswith(("/desktop/", "/releases/"))]
                self.assertEqual(self.quit_with(app, signal.SIGTERM), 0)
                self.assertEqual(asked, [])
                self.assertNotIn("will not update", app.log_text())

    def test_install_mode_replaces_the_root_owned_bundle_with_the_signed_package(self) -> None:
        """The privileged step as the administrator prompt runs it: the installed program as root
        in its install mode, given the package file, the signature and the version, with the bare
        environment that pkexec leaves (no display: nothing of the desktop program starts)."""
        if os.geteuid() != 0:
            self.skipTest("needs root: the install mode runs only as root, over a bundle of root's")
        work, release = self.start_release_server()
        bundle = self.session.root / "opt" / "mivon-desktop"
        package = self.build_releases(work, release, bundle)
        signature = base64.b64encode(Path(f"{package}.minisig").read_bytes()).decode()
        executable = bundle / "bin" / "mivon-desktop"
        with tarfile.open(package) as archive:
            new_executable = hashlib.sha256(archive.extractfile("mivon-desktop/bin/mivon-desktop").read()).hexdigest()

        def install_mode(version: str) -> subprocess.CompletedProcess:
            return subprocess.run([str(executable), "--install-update", str(package), signature, version],
                                  env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin"}, capture_output=True, timeout=TIMEOUT,
                                  stdin=subprocess.DEVNULL)

        # A version other than the signed one is refused, with the old bundle in place.
        old_executable = sha256(executable)
        refused = install_mode("0.1.24")
        self.assertEqual(refused.returncode, 1, refused.stderr)
        self.assertIn(b"signed for version 0.1.23", refused.stderr)
        self.assertEqual(sha256(executable), old_executable)

        installed = install_mode(NEW_VERSION)
        self.assertEqual(installed.returncode, 0, installed.stderr)
        self.assertEqual(sha256(executable), new_executable, "the bundle holds the new executable")
        self.assertEqual([p.name for p in bundle.parent.iterdir()], ["mivon-desktop"], "nothing left beside it")
        for path in [bundle, *bundle.rglob("*")]:
            info = path.lstat()
            self.assertEqual((info.st_uid, info.st_gid), (0, 0), path)
            if not path.is_symlink():
                self.assertEqual(info.st_mode & 0o022, 0, path)

        # The new program trusts the same key, and the version it has is not newer than itself.
        again = install_mode(NEW_VERSION)
        self.assertEqual(again.returncode, 1, again.stderr)
        self.assertIn(b"is not newer", again.stderr)


if __name__ == "__main__":
    test_startup.main(__name__)
