#!/usr/bin/env python3
"""Installs the build into a scratch prefix and checks what the desktop sees of the program: the
.desktop file that declares the mivon: scheme's handler, and the mark as hicolor PNG icons. Runs
on a session bus of its own (GIO announces the launches it makes there)."""

import configparser
import os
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

build_dir, app_id = sys.argv[1], sys.argv[2]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def exec_argv(entry_path: Path) -> list[str]:
    """The Exec line as GLib's launcher reads it: the string unescaped, then split as a shell
    would, then the field codes' escape undone."""
    keys = GLib.KeyFile()
    keys.load_from_file(str(entry_path), GLib.KeyFileFlags.NONE)
    parsed, argv = GLib.shell_parse_argv(keys.get_string("Desktop Entry", "Exec"))
    return [arg.replace("%%", "%") for arg in argv] if parsed else []


with tempfile.TemporaryDirectory() as scratch:
    prefix = Path(scratch) / "prefix"
    subprocess.run(["cmake", "--install", build_dir, "--prefix", str(prefix)], check=True,
                   stdout=subprocess.DEVNULL)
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

    # A staged install, as packagers and releases make: the files only, no cache of the system's.
    staging = Path(scratch) / "staging"
    subprocess.run(["cmake", "--install", build_dir, "--prefix", "/opt/mivon-desktop"], check=True,
                   stdout=subprocess.DEVNULL, env={**os.environ, "DESTDIR": str(staging)})
    staged = staging / "opt" / "mivon-desktop" / "share"
    check((staged / "applications" / f"{app_id}.desktop").is_file(), "the staged install has no .desktop file")
    caches = [str(p.relative_to(staging)) for p in staging.rglob("*") if p.name in ("mimeinfo.cache", "icon-theme.cache")]
    check(not caches, f"the staged install wrote caches: {caches}")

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
        installed = subprocess.run(["cmake", "--install", build_dir, "--prefix", str(odd_prefix)],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if installed.returncode != 0:
            failures.append(f"{name!r}: the install failed: {installed.stderr}")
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
sys.exit(1 if failures else 0)
