"""What the module holds on to: a row whose path refers back to it, a
path object held by a daemon thread left waiting at the interpreter's exit,
and the rows of a scan that Python is slow to take."""

import gc
import os
import subprocess
import sys
import time
import weakref

import pytest

import qevr
from support import complete, write


class _Path(str):
    """A path of a subclass of str, which can refer to what it likes."""


class _Bytes(bytes):
    """The same for bytes."""


class _Sentinel:
    """Held by the path: freed with it."""


@pytest.mark.parametrize("kind", [_Path, _Bytes])
def test_a_cycle_through_a_rows_path_is_collected(tmp_path, kind):
    path = os.path.join(tmp_path, "file")
    write(os.fsencode(path), complete(b"cycle"))
    given = kind(os.fsencode(path) if kind is _Bytes else path)
    given.row = qevr.inspect(given)
    assert given.row.path is given
    given.sentinel = _Sentinel()
    gone = weakref.ref(given.sentinel)
    del given
    gc.collect()
    assert gone() is None, "the row and its path were never freed"


# A daemon thread waits in qevr.inspect on a FIFO whose writer (the child
# itself) is open but silent, with a path whose __fspath__ makes a new str
# of a subclass with __del__; the main thread then returns. Prints "waiting"
# once the module's reader is open.
EXIT_WHILE_WAITING = r"""
import os, sys, threading, time, qevr
fifo = sys.argv[1]
writer = os.open(fifo, os.O_RDWR)

class Shown(str):
    def __del__(self):
        sys.stderr.write("")

class Given:
    def __fspath__(self):
        return Shown(fifo)

threading.Thread(target=lambda: qevr.inspect(Given()), daemon=True).start()
def readers():
    count = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            count += os.readlink(f"/proc/self/fd/{fd}") == fifo
        except FileNotFoundError:  # the listing's own
            pass
    return count

deadline = time.monotonic() + 10
while readers() < 2 and time.monotonic() < deadline:
    time.sleep(0.01)
time.sleep(0.2)  # into the wait itself
print("waiting", flush=True)
"""

RUNS = 20


def test_interpreter_exits_cleanly_with_a_daemon_thread_waiting_on_a_fifo(tmp_path):
    """Several runs side by side: the crash at exit came in most, not all."""
    children = []
    for run in range(RUNS):
        fifo = os.path.join(tmp_path, f"fifo{run}")
        os.mkfifo(fifo)
        children.append(subprocess.Popen([sys.executable, "-c", EXIT_WHILE_WAITING, fifo],
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                         start_new_session=True))
    outcomes = []
    try:
        for child in children:
            try:
                outcomes.append((*child.communicate(timeout=30), child.returncode))
            except subprocess.TimeoutExpired:
                pytest.fail("an interpreter with a daemon thread waiting in the module hung")
    finally:
        for child in children:
            if child.poll() is None:
                child.kill()
                child.wait()
    for run, (out, err, status) in enumerate(outcomes):
        # -11 (SIGSEGV) was the fault, or a fatal error for __del__ run
        # without the GIL.
        assert (status, out, err) == (0, b"waiting\n", b""), (
            f"run {run}: status {status}\n{err.decode(errors='replace')}")


def _cpu_ticks() -> int:
    """The processor time this process has taken, in clock ticks."""
    with open("/proc/self/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def _resident_kib() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGESIZE") // 1024


def _wait_until_idle(limit_s=30.0):
    """Until this process has taken no processor time for five samples in a
    row, its walk paused or done; on a loaded machine that takes longer,
    and a walk that is merely held off shows less, never more."""
    deadline = time.monotonic() + limit_s
    last, still = _cpu_ticks(), 0
    while still < 5 and time.monotonic() < deadline:
        time.sleep(0.1)
        now = _cpu_ticks()
        still = still + 1 if now == last else 0
        last = now


@pytest.fixture(scope="module")
def many_files(tmp_path_factory):
    """33,000 files in 33 folders."""
    root = bytes(tmp_path_factory.mktemp("holding"))
    content = complete(b"slow")
    for folder in range(33):
        os.mkdir(os.path.join(root, b"%02d" % folder))
        for i in range(1000):
            write(os.path.join(root, b"%02d" % folder, b"%03d" % i), content)
    return root


@pytest.mark.parametrize("io", ["auto", "threads"])
def test_rows_wait_in_a_few_batches_while_python_is_slow(many_files, io):
    """One row taken, then none while the walk goes as far as it may: the
    rows read meanwhile are a few batches, not the 33,000 files' (some 12
    MiB more). Resident sizes are counts, whatever the machine's load."""
    gc.collect()
    before = _resident_kib()
    rows = qevr.scan(many_files, io=io)
    next(rows)
    _wait_until_idle()
    grown = _resident_kib() - before
    assert sum(1 for _ in rows) == 32999
    assert grown < 6 * 1024, f"{grown} KiB held while Python took no rows"
