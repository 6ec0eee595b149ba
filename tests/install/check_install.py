#!/usr/bin/env python3
"""Builds the program's target alone in a fresh build folder, as scripts/run does, installs it
and checks what the desktop sees of the program: the .desktop file that declares the mivon:
scheme's handler and the mark as hicolor PNG icons, and the installed program's hardening (root
runs it in the install mode). Then the two kinds of install: a packager's, staged into /usr, which
leaves nothing at the prefix's root, and a folder of its own that updates itself, which carries
the bundle's marker. Runs on a session bus of its own (GIO announces
the launches it makes there).

Usage: check_install.py SOURCE_DIR PARENT_BUILD_DIR BUILD_DIR APP_ID
The fresh build takes the parent build's compilers, launchers, flags and MIVON_* settings, so
that a compiler cache serves it."""

import configparser
import os
import platform
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import gi

gi.require_version("GLib", "2.0")
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

source_dir, parent_build, build_dir, app_id = sys.argv[1:5]
failures = []
MARKER = "mivon-bundle"
BUNDLE_COMPONENT = "self-updating-bundle"
CARRIED_SETTING = re.compile(
    r"^((?:MIVON_\w+|CMAKE_BUILD_TYPE|CMAKE_(?:C|CXX)_(?:COMPILER|COMPILER_LAUNCHER|FLAGS\w*)"
    r"|CMAKE_(?:EXE|SHARED|MODULE)_LINKER_FLAGS\w*):\w+)=(.*)$")


def check(condition, message):
    if not condition:
        failures.append(message)


def parent_settings() -> list[str]:
    text = (Path(parent_build) / "CMakeCache.txt").read_text()
    return [f"-D{m.group(1)}={m.group(2)}" for m in map(CARRIED_SETTING.match, text.splitlines()) if m]


def parent_setting(name: str) -> str:
    prefix = f"-D{name}:"
    return next((s.partition("=")[2] for s in parent_settings() if s.startswith(prefix)), "")


def build_the_target_alone() -> None:
    """A clean build of the program's target and nothing else: what the install needs must come
    with it, not from a build of everything."""
    shutil.rmtree(build_dir, ignore_errors=True)
    subprocess.run(["cmake", "-S", source_dir, "-B", build_dir, "-G", "Ninja", "-DBUILD_TESTING=OFF",
                    "-DMIVON_DESKTOP=ON", *parent_settings()], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j", str(min(os.cpu_count() or 2, 4)),
                    "--target", "mivon-desktop"], check=True, stdout=subprocess.DEVNULL)


def install(prefix, destdir=None, component=None) -> subprocess.CompletedProcess:
    env = {**os.environ, "DESTDIR": destdir} if destdir else {k: v for k, v in os.environ.items() if k != "DESTDIR"}
    command = ["cmake", "--install", build_dir, "--prefix", str(prefix)]
    if component:
        command += ["--component", component]
    return subprocess.run(command, env=env, capture_output=True, text=True)


def installed(prefix, destdir=None, component=None) -> bool:
    done = install(prefix, destdir, component)
    check(done.returncode == 0, f"cmake --install --prefix {prefix} (component {component}) failed:"
                                f" {done.stdout}{done.stderr}")
    return done.returncode == 0


def names(folder: Path) -> list[str]:
    return sorted(p.name for p in folder.iterdir()) if folder.is_dir() else []


def exec_argv(entry_path: Path) -> list[str]:
    """The Exec line as GLib's launcher reads it: the string unescaped, then split as a shell
    would, then the field codes' escape undone."""
    keys = GLib.KeyFile()
    keys.load_from_file(str(entry_path), GLib.KeyFileFlags.NONE)
    parsed, argv = GLib.shell_parse_argv(keys.get_string("Desktop Entry", "Exec"))
    return [arg.replace("%%", "%") for arg in argv] if parsed else []


def check_entry_and_icons(prefix: Path) -> None:
    entry_path = prefix / "share" / "applications" / f"{app_id}.desktop"
    check(entry_path.is_file(), f"no {entry_path}")
    entry = configparser.ConfigParser(interpolation=None, strict=True)
    entry.optionxform = str
    entry.read(entry_path)
    section = entry["Desktop Entry"] if entry.has_section("Desktop Entry") else {}
    binary = prefix / "bin" / "mivon-desktop"
    check(binary.is_file(), "the program is not installed")
    expected = {
        "Type": "Application",
        "Name": "Mivon",
        # Bare: launchers that split the line at spaces and run its first word find the program.
        "Exec": f"{binary} %u",
        "Icon": app_id,
        "MimeType": "x-scheme-handler/mivon;",
        "StartupWMClass": "mivon-desktop",
    }
    for key, value in expected.items():
        check(section.get(key) == value, f"{key}={section.get(key)!r}, expected {value!r}")

    for size in (16, 24, 32, 48, 64, 128, 256, 512):
        icon = prefix / "share" / "icons" / "hicolor" / f"{size}x{size}" / "apps" / f"{app_id}.png"
        if not icon.is_file():
            failures.append(f"no {icon}")
            continue
        data = icon.read_bytes()
        check(data[:8] == b"\x89PNG\r\n\x1a\n", f"{icon} is not a PNG")
        width, height = struct.unpack(">II", data[16:24])
        check((width, height) == (size, size), f"{icon} is {width}x{height}")


def readelf(*arguments) -> str:
    return subprocess.run(["readelf", "-W", *map(str, arguments)], check=True, capture_output=True,
                          text=True).stdout


def check_hardening(program: Path) -> None:
    """Linked with full RELRO (the relocations made read-only before the program runs, which
    takes BIND_NOW), calling the stack protector's failure and, where optimised, the fortified
    forms of the C library's calls."""
    if parent_setting("MIVON_SANITIZE") or parent_setting("MIVON_FUZZ") == "ON":
        return  # sanitizer and fuzzing builds go without: the sanitizers check what these would
    dynamic = readelf("--dynamic", program)
    check(re.search(r"\(FLAGS\)\s.*\bBIND_NOW\b", dynamic) or re.search(r"\(FLAGS_1\)\s.*\bNOW\b", dynamic),
          f"the program is not linked with BIND_NOW: {re.findall(r'FLAGS.*', dynamic)}")
    check(re.search(r"^\s*GNU_RELRO\s", readelf("--segments", program), re.MULTILINE),
          "the program has no GNU_RELRO segment")
    # Num, Value, Size, Type, Bind, Vis, Ndx, then the name with its version after "@".
    rows = map(str.split, readelf("--dyn-syms", program).splitlines())
    symbols = {fields[7].partition("@")[0] for fields in rows if len(fields) > 7 and fields[0].endswith(":")}
    check("__stack_chk_fail" in symbols, "the program does not call __stack_chk_fail: no stack protector")
    # GCC keeps the fortified printf family's forms even where it proves the sizes fit; clang
    # calls the plain forms there, and this program makes no fortifiable call of the kind whose
    # sizes only show at run time, so it is GCC's build that shows whether the calls are fortified.
    compiler = "".join(p.read_text() for p in Path(build_dir).glob("CMakeFiles/*/CMakeCXXCompiler.cmake"))
    if 'CMAKE_CXX_COMPILER_ID "GNU"' in compiler and \
            parent_setting("CMAKE_BUILD_TYPE").lower() in ("release", "relwithdebinfo", "minsizerel"):
        fortified = sorted(s for s in symbols if re.fullmatch(r"__\w+_chk", s) and s != "__stack_chk_fail")
        check(fortified, "the program calls no fortified function (__*_chk): no _FORTIFY_SOURCE")


build_the_target_alone()
with tempfile.TemporaryDirectory() as scratch:
    prefix = Path(scratch) / "prefix"
    if installed(prefix):
        check_entry_and_icons(prefix)
        check_hardening(prefix / "bin" / "mivon-desktop")
        check(names(prefix) == ["bin", "share"], f"a plain install wrote {names(prefix)} at the prefix's root")

    # A packager's staged install: the files only, under the prefix's own folders; nothing at the
    # prefix's root and no cache of the system's.
    staging = Path(scratch) / "staging"
    if installed("/usr", destdir=str(staging)):
        check(names(staging) == ["usr"], f"the staged install wrote {names(staging)} outside /usr")
        check(names(staging / "usr") == ["bin", "share"],
              f"the staged install into /usr wrote {names(staging / 'usr')} at the prefix's root")
        check((staging / "usr" / "share" / "applications" / f"{app_id}.desktop").is_file(),
              "the staged install has no .desktop file")
        caches = [str(p.relative_to(staging)) for p in staging.rglob("*")
                  if p.name in ("mimeinfo.cache", "icon-theme.cache")]
        check(not caches, f"the staged install wrote caches: {caches}")

    # A folder of its own that updates itself, as scripts/package stages it: the program, then the
    # marker naming the build's platform key, which the updater looks for.
    bundle_staging = Path(scratch) / "bundle-staging"
    bundle = bundle_staging / "opt" / "mivon-desktop"
    if installed("/opt/mivon-desktop", destdir=str(bundle_staging)) and \
            installed("/opt/mivon-desktop", destdir=str(bundle_staging), component=BUNDLE_COMPONENT):
        check(names(bundle) == ["bin", MARKER, "share"], f"the bundle holds {names(bundle)}")
        key = f"linux-{platform.machine()}-tar"
        marker = bundle / MARKER
        check(marker.is_file() and marker.read_text() == key + "\n",
              f"the bundle's marker reads {marker.read_text() if marker.is_file() else None!r}, expected {key!r}")

    # The marker is refused where it would claim a folder that is not the program's own: one where
    # the program is not installed, and a shared prefix holding other things.
    empty = Path(scratch) / "empty"
    shared = Path(scratch) / "shared"
    (shared / "lib").mkdir(parents=True)
    check(installed(shared), "cannot install into the shared prefix")
    for name, folder in (("no program", empty), ("shared prefix", shared)):
        refused = install(folder, component=BUNDLE_COMPONENT)
        check(refused.returncode != 0, f"{name}: the marker's install succeeded")
        check(not (folder / MARKER).exists(), f"{name}: the marker was written")

    # Prefixes whose names hold characters the entry format reserves or escapes: the file stays
    # valid, and GIO reads it and runs the program it names with the link, and nothing else.
    scratch_bin = Path(scratch) / "bin"
    scratch_bin.mkdir()
    injected = scratch_bin / "mivon-injected"
    injected.write_text('#!/bin/sh\ntouch "$MIVON_TEST_CANARY"\n')
    injected.chmod(0o755)
    canary = Path(scratch) / "canary"
    record = Path(scratch) / "record"
    os.environ["PATH"] = f"{scratch_bin}:{os.environ['PATH']}"
    os.environ["MIVON_TEST_CANARY"] = str(canary)
    os.environ["MIVON_TEST_RECORD"] = str(record)
    link = "mivon://open?url=https%3A%2F%2Fdocs.example%2Fp%2Fx"
    for index, name in enumerate(("prefix", "with space", "dollar $HOME", 'quote "q"', "percent %u 100%",
                                  "tick `mivon-injected`", "apostrophe's", "semi;colon", "tilde~",
                                  "line\nbreak", "x\nExec=mivon-injected #", "tab\there", "carriage\rreturn",
                                  "all\n\t\r%\"$ #")):
        odd_prefix = Path(scratch) / "odd" / str(index) / name
        if not installed(odd_prefix):
            continue
        odd_entry = odd_prefix / "share" / "applications" / f"{app_id}.desktop"
        validated = subprocess.run(["desktop-file-validate", str(odd_entry)], capture_output=True, text=True)
        check(validated.returncode == 0 and not (validated.stdout + validated.stderr).strip(),
              f"{name!r}: desktop-file-validate: {validated.stdout}{validated.stderr}")
        program = odd_prefix / "bin" / "mivon-desktop"
        if "%" not in name:
            # Named directly, for launchers that run the Exec line's first word.
            argv = exec_argv(odd_entry)
            check(argv == [str(program), "%u"], f"{name!r}: Exec reads as {argv}")
        # In place of the program, one that writes what it was run as and with.
        program.write_text('#!/bin/sh\nprintf \'%s\\0\' "$0" "$@" > "$MIVON_TEST_RECORD.part" && '
                           'mv "$MIVON_TEST_RECORD.part" "$MIVON_TEST_RECORD"\n')
        record.unlink(missing_ok=True)
        canary.unlink(missing_ok=True)
        try:
            info = Gio.DesktopAppInfo.new_from_filename(str(odd_entry))
        except TypeError:  # no entry
            failures.append(f"{name!r}: GIO refuses the entry:\n{odd_entry.read_text()}")
            continue
        info.launch_uris([link], None)
        deadline = time.monotonic() + 20
        while not record.exists() and not canary.exists() and time.monotonic() < deadline:
            time.sleep(0.02)
        ran = record.read_bytes() if record.exists() else b""
        check(ran == os.fsencode(program) + b"\0" + link.encode() + b"\0", f"{name!r}: launched as {ran!r}")
        check(not canary.exists(), f"{name!r}: the injected command ran")

for failure in failures:
    print("FAIL:", failure)
if not failures:
    # A few hundred megabytes; kept only for looking into a failure.
    shutil.rmtree(build_dir, ignore_errors=True)
sys.exit(1 if failures else 0)
