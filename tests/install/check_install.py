#!/usr/bin/env python3
"""Installs the build into a scratch prefix and checks what the desktop sees of the program: the
.desktop file that declares the mivon: scheme's handler, and the mark as hicolor PNG icons."""

import configparser
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

build_dir, app_id = sys.argv[1], sys.argv[2]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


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
        "Exec": f'"{binary}" %u',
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

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
