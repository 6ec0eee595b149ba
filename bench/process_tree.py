"""A program's whole process tree as /proc shows it: its processes (web engine helpers, zygotes,
renderers and GPU processes included), the CPU time they have used and the memory they hold."""

from __future__ import annotations

import dataclasses
import os
import signal
import time
from pathlib import Path

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def _stat_fields(pid: int) -> list[str]:
    # The command name may hold spaces and parentheses; the fields follow its last ")".
    return Path(f"/proc/{pid}/stat").read_text().rpartition(")")[2].split()


def descendants(root: int) -> list[int]:
    """`root` and every living process below it."""
    children: dict[int, list[int]] = {}
    for entry in os.scandir("/proc"):
        if not entry.name.isdigit():
            continue
        try:
            parent = int(_stat_fields(int(entry.name))[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry.name))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        if pid == root or Path(f"/proc/{pid}").exists():
            found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def cpu_seconds(pids: list[int]) -> float:
    """User and system time of the processes, with that of their children already reaped (so a
    helper that ran and ended before now still counts)."""
    ticks = 0
    for pid in pids:
        try:
            fields = _stat_fields(pid)
        except OSError:
            continue
        ticks += sum(int(fields[i]) for i in (11, 12, 13, 14))  # utime stime cutime cstime
    return ticks / CLOCK_TICKS


@dataclasses.dataclass
class Memory:
    pss_mb: float = 0.0
    rss_mb: float = 0.0
    anon_pss_mb: float = 0.0
    uss_mb: float = 0.0
    processes: int = 0


def memory(pids: list[int]) -> Memory:
    """Summed from each process's smaps_rollup. PSS shares each page among the processes that map
    it, so the sum over a tree counts every page once; RSS counts shared pages in every process.
    PSS also shares a page with processes outside the tree (another WebKit program running at
    the same time lowers it). USS, the pages that no other process maps, leaves out what the
    tree's own processes share among themselves, and moves with other programs too: a library's
    page that another running program maps is no longer private. Anonymous memory is never
    shared with an unrelated program, so anonymous PSS is the steadiest of these figures."""
    total = Memory()
    for pid in pids:
        try:
            text = Path(f"/proc/{pid}/smaps_rollup").read_text()
        except OSError:
            continue
        if not text:
            continue  # a zombie, or a kernel thread
        total.processes += 1
        for line in text.splitlines():
            key, _, value = line.partition(":")
            if key == "Pss":
                total.pss_mb += int(value.split()[0]) / 1024
            elif key == "Rss":
                total.rss_mb += int(value.split()[0]) / 1024
            elif key == "Pss_Anon":
                total.anon_pss_mb += int(value.split()[0]) / 1024
            elif key in ("Private_Clean", "Private_Dirty"):
                total.uss_mb += int(value.split()[0]) / 1024
    return total


def command_line(pid: int) -> list[str]:
    """The arguments; a program that rewrote its title for ps (as Chromium's helpers do) shows
    them as one string, so that is split at spaces."""
    try:
        raw = Path(f"/proc/{pid}/cmdline").read_bytes().decode(errors="replace")
    except OSError:
        return []
    return [part for item in raw.split("\0") for part in item.split(" ") if part]


def name(pid: int) -> str:
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return ""


def environment(pid: int) -> dict[str, str]:
    """The environment the process was started with (later changes stay invisible)."""
    try:
        raw = Path(f"/proc/{pid}/environ").read_bytes()
    except OSError:
        return {}
    pairs = (item.decode(errors="replace").partition("=") for item in raw.split(b"\0") if item)
    return {key: value for key, _, value in pairs}


def mapped_files(pid: int) -> set[str]:
    try:
        lines = Path(f"/proc/{pid}/maps").read_text().splitlines()
    except OSError:
        return set()
    return {line.split(maxsplit=5)[5] for line in lines if len(line.split(maxsplit=5)) == 6}


def end(root: int, pids: list[int], grace: float = 5.0) -> None:
    """Asks the program to end (SIGTERM, as a logout does) and gives it `grace` seconds to take
    its helpers down and save its profile; then forces whatever of the tree is left. Only the
    program itself is asked: a browser whose helpers die under it counts that as a crash and
    says so on its next start."""
    for sig, targets in ((signal.SIGTERM, [root]), (signal.SIGKILL, pids)):
        for pid in targets:
            try:
                os.kill(pid, sig)
            except (ProcessLookupError, PermissionError):
                pass
        deadline = time.monotonic() + grace
        while time.monotonic() < deadline:
            if not [pid for pid in pids if _alive(pid)]:
                return
            time.sleep(0.02)


def _alive(pid: int) -> bool:
    try:
        state = _stat_fields(pid)[0]
    except (OSError, IndexError):
        return False
    return state != "Z"



def anonymous_by_kind(pid: int) -> dict[str, float]:
    """Where a process's anonymous memory sits, MB of Anonymous by kind of mapping: glibc's main
    heap ([heap]), executable anonymous mappings (JavaScript's JIT), stacks, anonymous pages of
    mapped files (copy-on-write data and relocations), and all other anonymous mappings (the
    engine's own allocators, and the arenas of malloc's other threads)."""
    kinds: dict[str, float] = {}
    try:
        text = Path(f"/proc/{pid}/smaps").read_text()
    except OSError:
        return kinds
    kind = "other anonymous"
    for line in text.splitlines():
        head = line.split(maxsplit=5)
        if len(head) >= 5 and "-" in head[0] and len(head[1]) == 4:
            path = head[5] if len(head) == 6 else ""
            if path == "[heap]":
                kind = "malloc main heap"
            elif path.startswith("[stack"):
                kind = "stacks"
            elif path.startswith("/"):
                kind = "files (copy-on-write)"
            elif "x" in head[1]:
                kind = "JIT (executable)"
            else:
                kind = "other anonymous"
        elif line.startswith("Anonymous:"):
            kinds[kind] = kinds.get(kind, 0.0) + int(line.split()[1]) / 1024
    return kinds
