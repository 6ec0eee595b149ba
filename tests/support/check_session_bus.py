#!/usr/bin/env python3
"""Shows that the session bus it runs on (DBUS_SESSION_BUS_ADDRESS) starts no service of the
machine's: the bus itself is the only name it can activate, and a request to start the desktop
portal, the accessibility bus or the virtual file system, which a desktop has installed, is
refused as unknown rather than carried out. Prints what is wrong and exits 1 otherwise."""

import re
import subprocess
import sys


def call(method: str, *args: str) -> subprocess.CompletedProcess:
    return subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                           "/org/freedesktop/DBus", f"org.freedesktop.DBus.{method}", *args],
                          capture_output=True, text=True, timeout=10, stdin=subprocess.DEVNULL)


def main() -> int:
    listed = call("ListActivatableNames")
    if listed.returncode != 0:
        print(f"ListActivatableNames failed: {listed.stderr.strip()}")
        return 1
    names = re.findall(r'string "([^"]*)"', listed.stdout)
    if names != ["org.freedesktop.DBus"]:
        # Nothing is started while something could be: the list already tells.
        print(f"the bus can start: {', '.join(sorted(names))}")
        return 1
    for name in ("org.freedesktop.portal.Desktop", "org.a11y.Bus", "org.gtk.vfs.Daemon"):
        started = call("StartServiceByName", f"string:{name}", "uint32:0")
        if "org.freedesktop.DBus.Error.ServiceUnknown" not in started.stderr:
            print(f"starting {name} was not refused as unknown: {(started.stdout + started.stderr).strip()}")
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
