#!/usr/bin/env python3
"""Start-up figures of the desktop program: launch to first paint, memory and CPU.

Each run starts the program in a session of its own (Xvfb, openbox, a private session bus, scratch
XDG folders, as the end-to-end tests do), twice: a first start with empty caches, then a later
start that finds the caches the first one left. For each start it prints

- paint: seconds from launch until the main window shows its page (the middle of the window
  shows more than 16 colours; screenshots are polled, the last line says how far apart),
- rss / pss: MB of the program's whole process tree (web, network and sandbox helpers included),
  2 s after the paint,
- cpu: CPU seconds (user + system) the tree has used by then, exited children included.

Usage: bench/startup.py --config "LABEL=PROGRAM [NAME=VALUE ...]" [--config ...] [--runs 5]

Each --config is a program with extra environment for it, one pair of rows each. The runs of the
configurations take turns, so that a machine busy with other work weighs on all of them alike.
Example, compositing as the engine would choose it against the program's choice:

  bench/startup.py --config "engine default=build/mivon-desktop WEBKIT_DISABLE_COMPOSITING_MODE=0" \
                   --config "program's choice=build/mivon-desktop"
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


def parse_config(text: str) -> tuple[str, Path, dict[str, str]]:
    label, _, rest = text.partition("=")
    program, *pairs = rest.split()
    return label, Path(program).resolve(), dict(pair.split("=", 1) for pair in pairs)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--config", action="append", required=True, type=parse_config)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--artifacts", type=Path, default=Path("/tmp/mivon-bench"))
    options = parser.parse_args()
    harness.install_interrupt_handlers()
    options.artifacts.mkdir(parents=True, exist_ok=True)

    results = [{"first": [], "later": []} for _ in options.config]
    polls: list[float] = []
    try:
        for run in range(options.runs):
            for index, (_, program, extra_env) in enumerate(options.config):
                with harness.Session(f"bench-{index}-{run}", program, options.artifacts) as session:
                    for kind in ("first", "later"):
                        results[index][kind].append(measure_start(session, program, extra_env, kind, polls))
    finally:
        harness.close_open_sessions()

    print(f"{'configuration':<28} {'start':<6} {'paint s':>8} {'rss MB':>8} {'pss MB':>8} {'cpu s':>7}"
          f"  (median of {options.runs})")
    for (label, _, _), by_kind in zip(options.config, results):
        for kind, rows in by_kind.items():
            median = {key: statistics.median(row[key] for row in rows) for key in rows[0]}
            print(f"{label:<28} {kind:<6} {median['paint']:>8.2f} {median['rss']:>8.0f} "
                  f"{median['pss']:>8.0f} {median['cpu']:>7.2f}")
    print(f"screenshot polls took {statistics.median(polls) * 1000:.0f} ms (median), "
          f"so paint times are good to about half that")


if __name__ == "__main__":
    main()
