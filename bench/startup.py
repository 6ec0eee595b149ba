#!/usr/bin/env python3
"""Start-up figures of the desktop program: launch to first paint, memory and CPU.

Each run starts the program in a session of its own (Xvfb, openbox, a private session bus, scratch
XDG folders, as the end-to-end tests do), twice: a first start with empty caches, then a later
start that finds the caches the first one left. For each start it prints

- paint: seconds from launch until the main window shows its page (the middle of the window
  shows more than 16 colours; screenshots are polled, see `poll` for their spacing),
- rss / pss: MB of the program's whole process tree (web, network and sandbox helpers included),
  2 s after the paint,
- cpu: CPU seconds (user + system) the tree has used by then, exited children included.

Usage: bench/startup.py --binary build/mivon-desktop [--runs 3] [--env NAME=VALUE ...]
       [--label TEXT]; several --binary options compare programs, one row each.
"""

from __future__ import annotations

import argparse
import os
import signal
import statistics
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))

import harness  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
SETTLE = 2.0


def tree(root: int) -> list[int]:
    """`root` and every process below it."""
    children: dict[int, list[int]] = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        parent = int(stat.rpartition(")")[2].split()[1])
        children.setdefault(parent, []).append(int(entry.name))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def memory_mb(pids: list[int]) -> tuple[float, float]:
    rss = pss = 0
    for pid in pids:
        try:
            for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
                key, _, value = line.partition(":")
                if key == "Rss":
                    rss += int(value.split()[0])
                elif key == "Pss":
                    pss += int(value.split()[0])
        except OSError:
            pass
    return rss / 1024, pss / 1024


def cpu_seconds(pids: list[int]) -> float:
    ticks = 0
    for pid in pids:
        try:
            fields = Path(f"/proc/{pid}/stat").read_text().rpartition(")")[2].split()
        except OSError:
            continue
        # utime, stime, cutime, cstime: the process's own time and that of its reaped children.
        ticks += sum(int(fields[i]) for i in (11, 12, 13, 14))
    return ticks / CLOCK_TICKS


def start(session: harness.Session, binary: Path, extra_env: dict[str, str], name: str) -> harness.App:
    env = session.base_env()
    port = harness._free_port()
    env.update({"NO_AT_BRIDGE": "1", "GDK_BACKEND": "x11",
                "WEBKIT_INSPECTOR_HTTP_SERVER": f"127.0.0.1:{port}"})
    env.update(extra_env)
    process = session.spawn([str(binary)], name, env=env)
    return harness.App(process, port, session.logs / f"{name}.log")


def measure_start(session: harness.Session, binary: Path, extra_env: dict[str, str], name: str,
                  polls: list[float]) -> dict[str, float]:
    app = start(session, binary, extra_env, name)
    window = session.wait_for_window(title="Mivon", app=app)
    while True:
        before = time.monotonic()
        colours = session.colours_in_middle(window)
        polls.append(time.monotonic() - before)
        if colours > 16:
            # Painted somewhere during this poll; count from its middle.
            paint = (before + time.monotonic()) / 2 - app.started
            break
        if time.monotonic() - app.started > harness.TIMEOUT:
            raise TimeoutError("no paint")
    time.sleep(SETTLE)
    pids = tree(app.pid)
    rss, pss = memory_mb(pids)
    cpu = cpu_seconds(pids)
    app.send(signal.SIGTERM)
    app.wait()
    return {"paint": paint, "rss": rss, "pss": pss, "cpu": cpu, "processes": len(pids)}


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", action="append", required=True, type=Path)
    parser.add_argument("--env", action="append", default=[], help="NAME=VALUE for the program")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--label", action="append", default=[])
    parser.add_argument("--artifacts", type=Path, default=Path("/tmp/mivon-bench"))
    options = parser.parse_args()
    extra_env = dict(item.split("=", 1) for item in options.env)
    harness.install_interrupt_handlers()
    options.artifacts.mkdir(parents=True, exist_ok=True)

    print(f"{'program':<28} {'start':<6} {'paint s':>8} {'rss MB':>8} {'pss MB':>8} {'cpu s':>7}  (median of {options.runs})")
    polls: list[float] = []
    try:
        for index, binary in enumerate(options.binary):
            label = options.label[index] if index < len(options.label) else binary.name
            results: dict[str, list[dict[str, float]]] = {"first": [], "later": []}
            for run in range(options.runs):
                with harness.Session(f"bench-{index}-{run}", binary.resolve(), options.artifacts) as session:
                    for kind in ("first", "later"):
                        results[kind].append(measure_start(session, binary.resolve(), extra_env,
                                                           f"{kind}", polls))
            for kind, rows in results.items():
                median = {key: statistics.median(row[key] for row in rows) for key in rows[0]}
                print(f"{label:<28} {kind:<6} {median['paint']:>8.2f} {median['rss']:>8.0f} "
                      f"{median['pss']:>8.0f} {median['cpu']:>7.2f}", flush=True)
    finally:
        harness.close_open_sessions()
    print(f"screenshot polls took {statistics.median(polls) * 1000:.0f} ms (median), "
          f"so paint times are good to about half that")


if __name__ == "__main__":
    main()
