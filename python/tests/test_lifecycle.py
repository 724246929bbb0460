"""The module through a process's life: an interpreter that exits with a
thread inside the module, fork() while a scan is alive, and Ctrl-C while
a read waits on a pipe. Each case runs in a child Python process, so that
a crash or a hang fails its test rather than taking the suite with it."""

import json
import os
import signal
import subprocess
import sys
import time

import pytest

from support import complete, write

# A child that hangs is killed, with every process of its session, after this.
CHILD_TIMEOUT = 30


def _run(args, timeout=CHILD_TIMEOUT, env=None):
    """The exit status, stdout and stderr of `python -c args...`; a child
    that outlives `timeout` is killed with whatever it forked."""
    child = subprocess.Popen([sys.executable, "-c", *args], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, start_new_session=True, env=env)
    try:
        out, err = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        out, err = child.communicate()
        pytest.fail(f"the child hung for {timeout} s\nstdout: {out!r}\n"
                    f"stderr: {err.decode(errors='replace')}")
    finally:
        _end_session(child)
    return child.returncode, out, err


def _end_session(child):
    try:
        os.killpg(child.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    if child.poll() is None:
        child.wait()


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    """2,400 files in folders eight deep: a scan of it holds folders open
    and reads on threads for a while."""
    root = bytes(tmp_path_factory.mktemp("lifecycle")) + b"/tree"
    folder = root
    for level in range(8):
        folder = os.path.join(folder, b"level%d" % level)
        os.makedirs(folder)
        for i in range(300):
            write(os.path.join(folder, b"%03d" % i), complete(b"%d" % i, audio_length=i + 1))
    return root


# Prints how far the daemon threads got, then returns from the main
# thread while they are inside the module.
DAEMONS = r"""
import json, sys, threading, time, qevr
kinds, tree, one_file = sys.argv[1].split("+"), sys.argv[2], sys.argv[3]
if "frame" in kinds:
    import pandas  # before the clock starts: its import is slow
progress = {kind: 0 for kind in kinds}

def inspect_forever():
    while True:
        qevr.inspect(one_file)
        progress["inspect"] += 1

def scan_forever():
    while True:
        for row in qevr.scan(tree):
            progress["scan"] += 1

def build_forever(kind):
    # Building the arrays, as the walk's waits, may be where exit finds it.
    while True:
        getattr(qevr, kind)(tree)
        progress[kind] += 1

for kind in kinds:
    if kind == "inspect":
        threading.Thread(target=inspect_forever, daemon=True).start()
    elif kind == "scan":
        threading.Thread(target=scan_forever, daemon=True).start()
    else:
        # Several, as a crash at exit came in few runs of one.
        for _ in range(4):
            threading.Thread(target=build_forever, args=(kind,), daemon=True).start()
time.sleep(float(sys.argv[4]))
print(json.dumps(progress), flush=True)
"""

# Runs side by side, each ending a little later than the one before, so
# that the end finds the threads at different points of their work.
RUNS = 12


@pytest.mark.parametrize("kinds", ["inspect", "scan", "inspect+scan", "columns", "frame"])
def test_interpreter_exits_cleanly_with_daemon_threads_inside_the_module(tree, kinds):
    """Several runs side by side: an abort at exit came in most runs, not all."""
    pytest.importorskip("numpy")
    if kinds == "frame":
        pytest.importorskip("pandas")
    one_file = os.path.join(tree, b"level0", b"007")
    args = [DAEMONS, kinds, os.fsdecode(tree), os.fsdecode(one_file)]
    children = [subprocess.Popen([sys.executable, "-c", *args, str(0.2 + 0.013 * run)],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 start_new_session=True)
                for run in range(RUNS)]
    try:
        outcomes = []
        for child in children:
            try:
                out, err = child.communicate(timeout=CHILD_TIMEOUT)
            except subprocess.TimeoutExpired:
                pytest.fail("an interpreter with daemon threads in the module did not exit")
            outcomes.append((child.returncode, out, err))
    finally:
        for child in children:
            _end_session(child)
    for run, (status, out, err) in enumerate(outcomes):
        # -6 (SIGABRT) with "terminate called ..." was the fault.
        assert (status, err) == (0, b""), (
            f"run {run}: status {status}\n{err.decode(errors='replace')}")
        progress = json.loads(out)
        assert all(count > 0 for count in progress.values()), progress


# Forks `repeats` children while a scan is part-way, each doing `action`
# with the parent's scan and then ending by `ending`; then finishes the
# parent's scan. Prints a report in JSON.
FORK = r"""
import json, os, signal, sys, time, traceback, qevr
tree, action, ending, repeats = os.fsencode(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])

def fds(): return sorted(os.listdir("/proc/self/fd"))
def tasks(): return len(os.listdir("/proc/self/task"))

fds_before, threads_before = fds(), tasks()
full = list(qevr.scan(tree))
rows = qevr.scan(tree)
taken = [next(rows) for _ in range(2000)]
held = len(fds()) - len(fds_before)

def in_child():
    report = {}
    if action == "next":
        # Not even a row of the batch the parent had taken (2000 rows are
        # not a whole number of batches).
        try:
            report["error"] = None
            report["row"] = repr(next(rows))
        except RuntimeError as error:
            report["error"] = str(error)
    if action in ("next", "close"):
        start = time.monotonic()
        rows.close()
        report["close_s"] = time.monotonic() - start
        fresh = list(qevr.scan(tree))
        report["fresh"] = [len(fresh), fresh == full]
        report["inspect_same"] = qevr.inspect(full[1234].path) == full[1234]
    return report

children = []
for _ in range(repeats):
    sys.stdout.flush()
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        signal.alarm(10)  # a child that hangs ends by SIGALRM
        os.close(read_end)
        try:
            report = in_child()
        except BaseException:
            report = {"raised": traceback.format_exc()}
        os.write(write_end, json.dumps(report).encode())
        os.close(write_end)
        if ending == "exit":
            sys.exit(0)
        os._exit(0)
    os.close(write_end)
    data = b""
    while chunk := os.read(read_end, 65536):
        data += chunk
    os.close(read_end)
    status = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
    children.append({"status": status, "report": json.loads(data) if data else None})

rest = list(rows)
deadline = time.monotonic() + 2
while (fds() != fds_before or tasks() != threads_before) and time.monotonic() < deadline:
    time.sleep(0.01)
print(json.dumps({
    "held": held, "children": children,
    "parent": [len(taken) + len(rest), taken + rest == full],
    "fds": [fds_before, fds()], "threads": [threads_before, tasks()],
}))
"""

FORK_CASES = [
    # action in the child, how the child ends
    ("next", "_exit"),
    ("close", "_exit"),
    ("next", "exit"),
    ("nothing", "exit"),
]


@pytest.mark.parametrize("action, ending", FORK_CASES)
def test_fork_while_a_scan_is_alive(tree, action, ending):
    status, out, err = _run([FORK, os.fsdecode(tree), action, ending, "3"])
    stderr = err.decode(errors="replace")
    assert status == 0, stderr
    report = json.loads(out)
    assert report["held"] > 0  # the walk held folders open at fork()
    for child in report["children"]:
        # -11: SIGSEGV; -14: SIGALRM, a child that hung.
        assert child["status"] == 0, (child, stderr)
        done = child["report"]
        assert "raised" not in done, done.get("raised")
        if action == "next":
            assert done["error"] is not None, f"the parent's scan gave {done['row']} in the child"
            assert "fork" in done["error"]
        if action in ("next", "close"):
            assert done["close_s"] < 1.0
            assert done["fresh"] == [2400, True]
            assert done["inspect_same"]
    # The parent's scan goes on as if no child had been: every row, and
    # nothing left open once it is over.
    assert report["parent"] == [2400, True]
    assert report["fds"][1] == report["fds"][0]
    assert report["threads"][1] == report["threads"][0]


# Waits in a read of a FIFO whose writer (the child itself) is open but
# silent, until SIGINT; prints when KeyboardInterrupt came and what was
# left open then.
FIFO = r"""
import json, os, signal, sys, time, qevr
how, fifo, regular = sys.argv[1:4]
signal.signal(signal.SIGINT, signal.default_int_handler)

def fds(): return sorted(os.listdir("/proc/self/fd"))
def tasks(): return len(os.listdir("/proc/self/task"))

writer = os.open(fifo, os.O_RDWR)  # a writer that never writes
fds_before, threads_before = fds(), tasks()
print("ready", flush=True)
try:
    if how == "inspect":
        got = qevr.inspect(fifo)
    else:
        got = list(qevr.scan(fifo, io=how.split(":")[1]))
except KeyboardInterrupt:
    caught = time.monotonic()
else:
    print(json.dumps({"returned": repr(got)}))
    sys.exit(1)
deadline = time.monotonic() + 2
while (fds() != fds_before or tasks() != threads_before) and time.monotonic() < deadline:
    time.sleep(0.01)
print(json.dumps({
    "caught": caught, "fds": [fds_before, fds()], "threads": [threads_before, tasks()],
    "after": qevr.inspect(regular).status,
}))
"""


def _readers_of(pid: int, fifo: bytes) -> int:
    """How many descriptors of process `pid` are open on `fifo`."""
    count = 0
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except FileNotFoundError:  # the child is gone
        return 0
    for fd in fds:
        try:
            count += os.readlink(f"/proc/{pid}/fd/{fd}".encode()) == fifo
        except FileNotFoundError:
            pass
    return count


@pytest.mark.parametrize("how", ["inspect", "scan:auto", "scan:threads"])
def test_ctrl_c_ends_a_wait_on_a_silent_fifo(tmp_path, tree, how):
    fifo = bytes(tmp_path / "fifo")
    os.mkfifo(fifo)
    regular = os.path.join(tree, b"level0", b"000")
    child = subprocess.Popen([sys.executable, "-c", FIFO, how, os.fsdecode(fifo),
                              os.fsdecode(regular)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             start_new_session=True)
    try:
        # The child's writer and the module's reader are open: the read waits.
        deadline = time.monotonic() + 10
        while _readers_of(child.pid, fifo) < 2:
            if child.poll() is not None or time.monotonic() > deadline:
                out, err = child.communicate()
                pytest.fail(f"the read did not wait on the FIFO\nstdout: {out!r}\n"
                            f"stderr: {err!r}")
            time.sleep(0.01)
        time.sleep(0.3)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        try:
            out, err = child.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            pytest.fail("SIGINT did not end the wait on the FIFO")
    finally:
        _end_session(child)
    stderr = err.decode(errors="replace")
    assert child.returncode == 0, (out, stderr)
    lines = out.splitlines()
    assert lines[0] == b"ready"
    report = json.loads(lines[1])
    assert report["caught"] - sent < 1.0
    assert report["fds"][1] == report["fds"][0]
    assert report["threads"][1] == report["threads"][0]
    assert report["after"] == "ok"


@pytest.fixture(scope="module")
def crowded(tmp_path_factory):
    """One folder of 100,000 long names: some 20 MB of them, listed at once."""
    folder = bytes(tmp_path_factory.mktemp("crowded"))
    for i in range(100_000):
        os.close(os.open(os.path.join(folder, b"%06d" % i + b"x" * 194), os.O_CREAT | os.O_WRONLY))
    return folder


# Scans the small tree, then the crowded folder, with the address space
# limited to what the process uses with a scan running and a little more:
# too little for the crowded folder's listing. Prints what came of it and
# of a scan after, the limit lifted.
OUT_OF_MEMORY = r"""
import json, os, resource, sys, qevr
how, small, crowded = sys.argv[1], os.fsencode(sys.argv[2]), os.fsencode(sys.argv[3])
full = list(qevr.scan(small))
if how == "columns":
    import numpy.ma  # before the limit: its libraries are large

def address_space():
    with open("/proc/self/status") as status:
        line = next(line for line in status if line.startswith("VmSize:"))
    return int(line.split()[1]) * 1024

warm = qevr.scan(small)
next(warm)  # the walk's threads are running
limit = address_space() + (8 << 20)
warm.close()
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (limit, hard))
rows, error = [], None
try:
    if how == "scan":
        for row in qevr.scan(small, crowded):
            rows.append(row)
    else:
        qevr.columns(small, crowded)
except MemoryError:
    error = "MemoryError"
resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
# The rows given: the small tree's, then the first of the crowded folder's,
# each once, in order.
later = [row.path for row in rows[len(full):]]
print(json.dumps({
    "error": error, "rows": len(rows), "small_first": rows[:len(full)] == full[:len(rows)],
    "then_crowded": later == sorted(set(later)) and all(
        os.path.dirname(path) == crowded and row.status == "not_recognised"
        for path, row in zip(later, rows[len(full):])),
    "after": list(qevr.scan(small)) == full,
}))
"""

OUT_OF_MEMORY_CASES = [
    # the call, how many rows it gives before MemoryError at least and at most
    ("scan", 2400, 102_399),  # every row of the small tree, some of the crowded folder's
    ("columns", 0, 0),  # the columns of all or nothing
]


@pytest.mark.parametrize("how, fewest, most", OUT_OF_MEMORY_CASES)
def test_a_scan_out_of_memory_raises_memory_error_after_its_rows(tree, crowded, how, fewest,
                                                                  most):
    if how == "columns":
        pytest.importorskip("numpy")
    # One arena for every thread: memory a thread's arena has reserved
    # before the limit would let the walk's listing grow under it.
    status, out, err = _run([OUT_OF_MEMORY, how, os.fsdecode(tree), os.fsdecode(crowded)],
                            env={**os.environ, "MALLOC_ARENA_MAX": "1"})
    stderr = err.decode(errors="replace")
    # -6 (SIGABRT) with "terminate called ... std::bad_alloc" was the fault.
    assert status == 0, stderr
    report = json.loads(out)
    assert report["error"] == "MemoryError", report
    assert fewest <= report["rows"] <= most, report
    assert report["small_first"] and report["then_crowded"], report
    assert report["after"], report
