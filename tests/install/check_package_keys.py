#!/usr/bin/env python3
"""scripts/package given a secret key that cannot sign for the public key the build would
compile in, or a wrong password for it: it stops with its message before building anything, and
writes no release. Given a package address the program would not download from (any but https,
or one without a host), it stops before even configuring a build, with the right key pair.

Usage: check_package_keys.py SOURCE_DIR"""

import base64
import subprocess
import sys
import tempfile
from pathlib import Path

source_dir = Path(sys.argv[1])
failures = []
NOT_PAIRED = "the secret key is not the pair of the public key the build trusts"
CANNOT_SIGN = "cannot sign with the secret key"
NOT_HTTPS = "the package address is not an https address"
NO_HOST = "the package address names no host"
SERVED_AT = "https://downloads.example/mivon-desktop.tar.gz"


def check(condition, message):
    if not condition:
        failures.append(message)


def key_pair(folder: Path, name: str, password: str = "") -> tuple[Path, Path]:
    public, secret = folder / f"{name}.pub", folder / f"{name}.key"
    # Without a password (-W), or with one typed twice on standard input.
    command = ["minisign", "-G", "-p", str(public), "-s", str(secret)] + ([] if password else ["-W"])
    subprocess.run(command, input=f"{password}\n{password}\n", text=True, check=True, capture_output=True)
    return public, secret


def built_anything(build: Path) -> list[str]:
    """What a build leaves: object files, libraries, the program."""
    return [str(p.relative_to(build)) for p in build.rglob("*")
            if p.suffix in (".o", ".a") or p.name in ("mivon-desktop", "make_icons")]


with tempfile.TemporaryDirectory() as scratch:
    work = Path(scratch)
    ours_public, ours_secret = key_pair(work, "ours")
    other_public, _ = key_pair(work, "other")
    locked_public, locked_secret = key_pair(work, "locked", password="right horse")
    wrong_password = work / "wrong-password"
    wrong_password.write_text("wrong horse\n")
    other_setting = "-DMIVON_UPDATER_PUBKEY=" + base64.b64encode(other_public.read_bytes()).decode()

    paired = ["--secret-key", ours_secret, "--public-key", ours_public]
    # name: (arguments, package address, what stderr says)
    cases = {
        # The public key given is another pair's.
        "another pair's public key": (["--secret-key", ours_secret, "--public-key", other_public], SERVED_AT,
                                      NOT_PAIRED),
        # The same, set as a CMake setting.
        "another pair's key as a setting": (["--secret-key", ours_secret, other_setting], SERVED_AT, NOT_PAIRED),
        # No public key: the build would trust the project's own, whose secret key is not ours.
        "the project's default key": (["--secret-key", ours_secret], SERVED_AT, NOT_PAIRED),
        # The right pair, but the secret key cannot be opened.
        "a wrong password": (["--secret-key", locked_secret, "--public-key", locked_public,
                              "--password-file", wrong_password], SERVED_AT, CANNOT_SIGN),
        # Addresses the updater refuses to download from, with a key pair that would sign.
        "a plain http address": (paired, "http://downloads.example/mivon-desktop.tar.gz", NOT_HTTPS),
        "http in capitals, padded": (paired, " HTTP://downloads.example/mivon-desktop.tar.gz\n", NOT_HTTPS),
        "a file address": (paired, "file:///srv/mivon-desktop.tar.gz", NOT_HTTPS),
        "no scheme": (paired, "//downloads.example/mivon-desktop.tar.gz", NOT_HTTPS),
        "https without a host": (paired, "https://user@/mivon-desktop.tar.gz", NO_HOST),
        "https with a port out of range": (paired, "https://downloads.example:65536/x.tar.gz", NO_HOST),
    }
    for name, (arguments, address, message) in cases.items():
        case = work / name.replace(" ", "-").replace("'", "").replace(",", "")
        build, output = case / "build", case / "dist"
        done = subprocess.run(["bash", str(source_dir / "scripts" / "package"), "--version", "0.1.23",
                               "--package-url", address,
                               "--build-dir", str(build), "--output", str(output), *map(str, arguments)],
                              capture_output=True, text=True, timeout=600)
        check(done.returncode != 0, f"{name}: scripts/package succeeded")
        check(message in done.stderr, f"{name}: stderr does not say {message!r}: {done.stderr}")
        check(not built_anything(build), f"{name}: built before the check: {built_anything(build)[:5]}")
        check(message not in (NOT_HTTPS, NO_HOST) or not build.exists(),
              f"{name}: configured a build before reading the address")
        check(not output.exists(), f"{name}: wrote {output}")

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
