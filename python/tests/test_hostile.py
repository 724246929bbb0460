"""qevr.scan on hostile trees, as QEVR_scan under the same conditions.

Each case is one tree and one condition: a low descriptor limit, fewer
processors, a listing that fails part-way, an entry swapped during the
walk, a FIFO with no writer, odd patterns. Both faces run in a child
process under the same wrapper, with each engine: qevr.scan's rows are
QEVR_scan --json's, field for field and in order; where the condition is
only a limit, they are also the rows of the tree with no limit.
"""

import contextlib
import ctypes
import json
import os
import pickle
import select
import shutil
import subprocess
import sys
import threading
from typing import Callable, ContextManager, List, NamedTuple, Optional, Sequence, Tuple

import pytest

from support import SCAN, assert_rows_match, complete, write

STRACE = "/usr/bin/strace"
TASKSET = "/usr/bin/taskset"
REFUSED = b"QEVR_scan: io_uring is not available\n"

Pairs = List[Tuple[bytes, str]]


# The conditions, as wrappers both faces are run by.

def limited(limits: str) -> List[str]:
    """A shell that first sets `limits`, such as "ulimit -n 16"."""
    return ["/bin/sh", "-c", limits + '; exec "$0" "$@"']


def few_free(limit: int, free: int) -> List[str]:
    """A limit of `limit` descriptors with all but `free` of them taken
    already, inherited as a job's runner may leave them."""
    # bash, as dash opens only descriptors of one digit by number.
    return ["/bin/bash", "-c", f"ulimit -n {limit}; for ((i = 3; i < {limit - free}; i++)); do "
            f'eval "exec $i</dev/null"; done; exec "$0" "$@"']


def traced(path: bytes, injection: str) -> List[str]:
    """strace, injecting into the calls on `path` only, whichever thread
    makes them."""
    return [STRACE, "-f", "-qq", "-o", "/dev/null", "-P", os.fsdecode(path),
            "-e", "inject=" + injection]


# The faces. A child's rows, or the OSError its scan raised.

CHILD = """\
import pickle, sys, qevr
paths, options = pickle.loads(bytes.fromhex(sys.argv[1]))
try:
    out = list(qevr.scan(*paths, **options))
except OSError as error:
    out = error
sys.stdout.buffer.write(pickle.dumps(out))
"""


def python_face(prefix: Sequence[str], engine: str, given: Sequence[bytes],
                include: Sequence[bytes]):
    argument = pickle.dumps((list(given), {"include": list(include), "io": engine})).hex()
    child = subprocess.run([*prefix, sys.executable, "-c", CHILD, argument],
                           capture_output=True, check=False, timeout=60)
    assert child.returncode == 0, child.stderr
    return pickle.loads(child.stdout)


def tool_face(prefix: Sequence[str], engine: str, given: Sequence[bytes],
              include: Sequence[bytes]):
    """QEVR_scan's JSON rows, or None when it refused io_uring."""
    options = [b"--include=" + pattern for pattern in include]
    result = subprocess.run([*prefix, SCAN, "--io=" + engine, "--json", *options, "--", *given],
                            capture_output=True, check=False, timeout=60)
    if result.returncode == 2 and result.stderr == REFUSED:
        return None
    assert result.returncode in (0, 1) and result.stderr == b"", result.stderr
    return [json.loads(line) for line in result.stdout.splitlines()]


# The trees: each builder makes one under `root` and gives the paths to
# scan and a check of the rows' paths and statuses.

def exactly(expected: Pairs) -> Callable[[Pairs], None]:
    def check(pairs: Pairs) -> None:
        assert pairs == expected
    return check


def chain(root: bytes, depth: int = 300):
    """Folders d, each in the one before, with a file f in each: f sorts
    after d, so the deepest file's row comes first."""
    expected = []
    folder = root
    for level in range(depth + 1):
        os.makedirs(folder, exist_ok=True)
        expected.insert(0, (write(folder + b"/f", complete(b"level %d" % level)), "ok"))
        folder += b"/d"
    return [root], exactly(expected)


def wide(folders: int, files: int):
    """`folders` folders of `files` files each, each row different."""
    def build(root: bytes):
        expected = []
        for folder in range(folders):
            at = b"%s/%05d" % (root, folder)
            os.makedirs(at)
            for i in range(files):
                expected.append((write(b"%s/%04d" % (at, i), complete(b"%d %d" % (folder, i))),
                                 "ok"))
        return [root], exactly(expected)
    return build


def long_listing(root: bytes):
    """2,000 files with names of 250 bytes: half a megabyte of listing,
    which takes getdents64 many calls."""
    os.makedirs(root)
    for i in range(2000):
        write(root + b"/" + (b"%d" % i).rjust(250, b"n"), complete(b"%d" % i))

    def check(pairs: Pairs) -> None:
        # The rows of the entries the first call gave, then the folder's.
        assert pairs[-1] == (root, "list_failed")
        read = pairs[:-1]
        assert 0 < len(read) < 2000
        assert read == sorted(read)
        assert {status for _, status in read} == {"ok"}
        assert all(os.path.dirname(path) == root for path, _ in read)
    return [root], check


def folder_then_file(root: bytes):
    """A folder whose listing is refused every time, then a file."""
    os.makedirs(root + b"/a")
    write(root + b"/a/f", complete())
    file = write(root + b"/z", complete())
    return [root], exactly([(root + b"/a", "list_failed"), (file, "ok")])


def fifo_then_file(root: bytes):
    os.makedirs(root)
    os.mkfifo(root + b"/fifo")
    file = write(root + b"/file", complete())
    return [root + b"/fifo", file], exactly([(root + b"/fifo", "not_recognised"), (file, "ok")])


ODD_NAMES = (b"1take", b"9", b"x1", b"*star", b"xstar", b"\\star", b"]x", b"xy", b"\\y",
             b"[x", b"plain")


def odd_names(*read: bytes):
    """ODD_NAMES in one folder, of which the walk reads `read` alone."""
    def build(root: bytes):
        os.makedirs(root)
        for name in ODD_NAMES:
            write(root + b"/" + name, complete(name))
        return [root], exactly([(root + b"/" + name, "ok") for name in sorted(read)])
    return build


# Swaps: the first read of the swapped folder's listing returns half a
# second late, and the swap is made once it has read the entries.

WAIT_AFTER_LISTING = "getdents64:delay_exit=500000:when=1"
IN_ACCESS = 0x1


@contextlib.contextmanager
def on_listing(folder: bytes, act: Callable[[], None]):
    """Runs `act` on a thread of its own when `folder` is first read; fails
    on leaving if it never was."""
    libc = ctypes.CDLL(None, use_errno=True)
    inotify = libc.inotify_init1(os.O_CLOEXEC | os.O_NONBLOCK)
    assert inotify >= 0 and libc.inotify_add_watch(inotify, folder, IN_ACCESS) >= 0
    stop_reading, stop = os.pipe()
    acted = []

    def watch():
        waiting = select.poll()
        waiting.register(inotify, select.POLLIN)
        waiting.register(stop_reading, select.POLLIN)
        if any(fd == inotify for fd, _ in waiting.poll(20000)):
            act()
            acted.append(True)

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        yield
    finally:
        os.write(stop, b"x")
        watcher.join()
        for fd in (inotify, stop_reading, stop):
            os.close(fd)
    assert acted, "the listing was never read"


class StandIn(NamedTuple):
    """What takes a listed entry's place: made at `at` by make(at, other),
    which gives a check that the walk left it untouched (or None); `folder`
    when the entry it replaces is a folder."""
    make: Callable[[bytes, bytes], Optional[Callable[[], None]]]
    folder: bool = False


def fifo_holding_data(at: bytes, other: bytes):
    """A FIFO with a writer, and data in it meant for another reader."""
    os.mkfifo(at)
    writer = os.open(at, os.O_RDWR | os.O_NONBLOCK | os.O_CLOEXEC)
    meant = complete(b"DATA MEANT FOR ANOTHER READER")
    os.write(writer, meant)

    def untouched():
        try:
            assert os.read(writer, len(meant) + 1) == meant, "the walk read the FIFO"
        finally:
            os.close(writer)
    return untouched


def link_to(at: bytes, other: bytes):
    """A symbolic link to a recording, not to be followed."""
    os.symlink(other, at)


def link_to_folder(at: bytes, other: bytes):
    """A symbolic link to a folder holding a recording, not to be followed."""
    target = os.path.dirname(at) + b"/target"
    os.makedirs(target)
    write(target + b"/inside", complete(b"behind the link"))
    os.symlink(target, at)


def swapped(stand_in: StandIn):
    """A folder holding `other` and `victim` (a file, or a folder with a
    file): once listed, victim's place is taken by the stand-in."""
    def build(root: bytes):
        folder = root + b"/swap"
        os.makedirs(folder)
        os.makedirs(root + b"/aside")
        other = write(folder + b"/other", complete(b"other"))
        victim = folder + b"/victim"
        if stand_in.folder:
            os.makedirs(victim)
            write(victim + b"/inside", complete(b"the victim's"))
        else:
            write(victim, complete(b"victim"))
        return [folder], exactly([(other, "ok")])

    @contextlib.contextmanager
    def swap(root: bytes):
        folder, aside = root + b"/swap", root + b"/aside"
        untouched = stand_in.make(aside + b"/stand_in", folder + b"/other")

        def act():
            if stand_in.folder:  # no rename puts a link in a folder's place
                os.rename(folder + b"/victim", aside + b"/victim")
            os.rename(aside + b"/stand_in", folder + b"/victim")

        with on_listing(folder, act):
            yield
        if untouched:
            untouched()
    return build, swap


# A FIFO given by path: opened for writing (and closed) after a while, so
# that a face left waiting for a writer sees the end, and fails.

@contextlib.contextmanager
def no_writer_for(root: bytes):
    fifo = root + b"/fifo"
    done = threading.Event()
    rescued = []

    def rescue():
        if not done.wait(10):
            rescued.append(True)
            with contextlib.suppress(OSError):
                os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK | os.O_CLOEXEC))

    rescuer = threading.Thread(target=rescue)
    rescuer.start()
    try:
        yield
    finally:
        done.set()
        rescuer.join()
    assert not rescued, "the scan waited for the FIFO's writer"


class Case(NamedTuple):
    build: Callable[[bytes], Tuple[List[bytes], Callable[[Pairs], None]]]
    wrapper: Callable[[bytes], List[str]] = lambda root: []
    limit_only: bool = False  # the rows are those with no wrapper
    include: Tuple[bytes, ...] = ()
    # Around each face's run; a fresh tree for each face when set, as the
    # swap cannot be undone.
    during: Optional[Callable[[bytes], ContextManager]] = None
    needs: Tuple[str, ...] = ()


def _swap_case(stand_in: StandIn) -> Case:
    build, swap = swapped(stand_in)
    return Case(build, wrapper=lambda root: traced(root + b"/swap", WAIT_AFTER_LISTING),
                during=swap, needs=(STRACE,))


HOSTILE = {
    # Deeper than the walk holds folders open, and than the limit lets it.
    "chain_of_300": Case(chain),
    "chain_of_300_at_128_descriptors": Case(chain, lambda root: limited("ulimit -n 128"), True),
    "3000_folders": Case(wide(3000, 1)),
    "3000_folders_at_256_descriptors": Case(wide(3000, 1), lambda root: limited("ulimit -n 256"),
                                            True),
    # Fewer descriptors than the threads would take.
    "4000_files_at_16_descriptors": Case(wide(40, 100), lambda root: limited("ulimit -n 16"),
                                         True),
    "4000_files_at_16_descriptors_on_4_processors": Case(
        wide(40, 100), lambda root: limited("ulimit -n 16") + [TASKSET, "-c", "0-3"], True,
        needs=(TASKSET,)),
    # A high limit with few of it free: the budget is what is free.
    "4000_files_with_13_of_420_descriptors_free": Case(
        wide(40, 100), lambda root: few_free(420, 13), True),
    "4000_files_with_6_of_333_descriptors_free": Case(
        wide(40, 100), lambda root: few_free(333, 6), True),
    # The first call gives some entries, the second fails.
    "listing_fails_part_way": Case(
        long_listing, lambda root: traced(root, "getdents64:error=EIO:when=2"),
        needs=(STRACE,)),
    # Refused for the moment: once, an open is made again on either engine;
    # every time, a listing gives up after a few retries.
    "open_interrupted_once": Case(
        wide(2, 3), lambda root: traced(root + b"/00000", "openat:error=EINTR:when=1"), True,
        needs=(STRACE,)),
    "listing_interrupted_every_time": Case(
        folder_then_file, lambda root: traced(root + b"/a", "getdents64:error=EINTR"),
        needs=(STRACE,)),
    "file_swapped_for_a_fifo": _swap_case(StandIn(fifo_holding_data)),
    "file_swapped_for_a_link": _swap_case(StandIn(link_to)),
    "folder_swapped_for_a_link_to_a_folder": _swap_case(StandIn(link_to_folder, folder=True)),
    "fifo_without_a_writer": Case(fifo_then_file, during=no_writer_for),
    # fnmatch(3): a class by name, a backslash that escapes, a bracket
    # escaped in a set.
    "include_a_class_by_name": Case(odd_names(b"1take", b"9"), include=(b"[[:digit:]]*",)),
    "include_an_escaped_star": Case(odd_names(b"*star"), include=(b"\\*star",)),
    "include_an_escaped_bracket_in_a_set": Case(odd_names(b"]x", b"x1", b"xstar", b"xy"),
                                                include=(b"[\\]x]*",)),
}

ENGINES = ["uring", "threads", "auto"]


@pytest.fixture(scope="module")
def uring_missing() -> Optional[str]:
    """Why --io=uring cannot be had here at all, or None."""
    result = subprocess.run([SCAN, "--io=uring", "--json", "--", SCAN], capture_output=True,
                            check=False)
    return result.stderr.decode(errors="replace").strip() if result.stderr == REFUSED else None


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize("case", list(HOSTILE.values()), ids=list(HOSTILE))
def test_hostile_tree_gives_qevr_scans_rows(tmp_path, uring_missing, case, engine):
    if engine == "uring" and uring_missing:
        pytest.skip(f"--io=uring: {uring_missing}")
    for program in case.needs:
        if not os.access(program, os.X_OK):
            pytest.skip(f"needs {program}")
    root = bytes(tmp_path / "tree")
    prefix = case.wrapper(root)
    faces = {}
    for face in (tool_face, python_face):
        if case.during or not faces:
            shutil.rmtree(root, ignore_errors=True)
            given, check = case.build(root)
        with case.during(root) if case.during else contextlib.nullcontext():
            faces[face] = face(prefix, engine, given, case.include)
    lines, rows = faces[tool_face], faces[python_face]
    if lines is None:
        # Too few descriptors for io_uring's batches: the module says so too.
        assert engine == "uring", "QEVR_scan refused io_uring for an engine it did not name"
        assert isinstance(rows, OSError) and "io_uring" in str(rows), rows
        return
    assert not isinstance(rows, BaseException), rows
    assert_rows_match(rows, lines)
    check([(row.path, row.status) for row in rows])
    if case.limit_only:
        assert_rows_match(rows, tool_face([], engine, given, case.include))
