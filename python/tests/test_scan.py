"""qevr.scan: QEVR_scan's rows, in QEVR_scan's order, for trees and lists."""

import gc
import os
import pickle
import subprocess
import sys
import time

import pytest

import qevr
from support import (assert_rows_match, complete, make_tree, open_descriptors, scan_json,
                     threads, write)


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    root = bytes(tmp_path_factory.mktemp("tree")) + b"/archive"
    make_tree(root)
    return root


@pytest.mark.parametrize("as_text", [False, True], ids=["bytes", "str"])
@pytest.mark.parametrize("suffix", [b"", b"/", b"///"])
def test_walk_is_qevr_scans(tree, as_text, suffix):
    root = tree + suffix
    given = os.fsdecode(root) if as_text else root
    rows = list(qevr.scan(given))
    assert {type(row.path) for row in rows} == {type(given)}
    assert_rows_match(rows, scan_json(root))


def test_walk_from_dot(tree, monkeypatch):
    monkeypatch.chdir(tree)
    rows = list(qevr.scan("."))
    assert rows[0].path.startswith("./")
    assert_rows_match(rows, scan_json("."))


def test_given_paths_in_their_order(tree):
    """Files, folders and paths that cannot be opened, more of them than a
    batch, folders among them walked where they stand."""
    given = [os.path.join(tree, b"many", b"%04d" % i) for i in range(300)]
    given[10:10] = [os.path.join(tree, b"mixed"), b"/nonexistent", tree + b"/cases/ok.qevr"]
    given[260:260] = [os.path.join(tree, b"deep"), os.path.join(tree, b"link_to_folder"), b""]
    given.append(os.path.join(tree, b"empty"))
    texts = [os.fsdecode(path) for path in given]
    rows = list(qevr.scan(*texts))
    assert rows[10].path == texts[10] + "/A"
    assert_rows_match(rows, scan_json("--", *given))
    # Each row in the type of the path it comes of, str and bytes mixed.
    mixed = [path if i % 2 else os.fsdecode(path) for i, path in enumerate(given)]
    rows = list(qevr.scan(*mixed))
    assert_rows_match(rows, scan_json("--", *given))
    files = [row for row in rows if os.fsencode(row.path) in given]
    assert [type(row.path) for row in files] == [
        type(mixed[given.index(os.fsencode(row.path))]) for row in files]


@pytest.mark.parametrize("include, exclude", [
    (["*.qevr"], []),
    (["*.qevr", "*.adpcm"], []),
    ([], ["*.qevr"]),
    (["*"], ["[!a-m]*"]),
    (["?"], []),
    (["*[0-9]"], ["*5", "1*"]),
    (["[]!]*", "*[!.]?"], ["*.*"]),
    (["a*"], ["A*"]),
    (["*\udcff*"], []),
    (["*ok*"], ["*ok*"]),
    # fnmatch(3) as QEVR_scan matches, not Python's translation of it: a
    # class by name, a backslash that escapes, a bracket escaped in a set.
    (["[[:digit:]]*"], []),
    (["\\*star", "\\ok*"], []),
    (["[\\]x]*", "[[:upper:]]"], ["[[:punct:]]*"]),
    ([".*"], []),
])
@pytest.mark.parametrize("as_text", [False, True], ids=["bytes", "str"])
def test_include_and_exclude_choose_walked_files_as_qevr_scan(tree, include, exclude, as_text):
    convert = os.fsdecode if as_text else os.fsencode
    options = ([b"--include=" + os.fsencode(p) for p in include]
               + [b"--exclude=" + os.fsencode(p) for p in exclude])
    rows = list(qevr.scan(convert(tree), include=[convert(p) for p in include],
                          exclude=[convert(p) for p in exclude]))
    assert_rows_match(rows, scan_json(*options, tree))
    # Patterns of the other type are taken as os.fsencode and os.fsdecode take them.
    other = os.fsencode if as_text else os.fsdecode
    assert list(qevr.scan(convert(tree), include=[other(p) for p in include],
                          exclude=[other(p) for p in exclude])) == rows


def test_odd_patterns_match_what_fnmatch_3_matches(tmp_path):
    root = bytes(tmp_path)
    for name in (b"1take", b"*star", b"]x", b"xy", b"plain"):
        write(os.path.join(root, name), complete())
    names = lambda **patterns: [os.path.basename(row.path) for row in qevr.scan(root, **patterns)]
    assert names(include="[[:digit:]]*") == [b"1take"]
    assert names(include="\\*star") == [b"*star"]
    assert names(include="[\\]x]*") == [b"]x", b"xy"]


def test_paths_given_are_read_whatever_the_patterns(tree):
    path = tree + b"/cases/text.txt"
    assert [row.path for row in qevr.scan(path, include="*.qevr", exclude="*.txt")] == [path]


UNPRIVILEGED = ["setpriv", "--bounding-set=-dac_override,-dac_read_search"]


def test_folders_that_cannot_be_opened(tmp_path):
    """Run without the right to override permissions (also as root)."""
    root = bytes(tmp_path / "locked")
    for folder in (b"a", b"b/inner", b"c"):
        os.makedirs(os.path.join(root, folder))
        write(os.path.join(root, folder, b"file"), complete())
    write(os.path.join(root, b"b", b"unreadable"), complete())
    os.chmod(os.path.join(root, b"b", b"unreadable"), 0)
    os.chmod(os.path.join(root, b"b", b"inner"), 0)
    os.chmod(os.path.join(root, b"c"), 0o300)  # may be entered, not listed
    given = [root, os.path.join(root, b"c", b"file"), os.path.join(root, b"b", b"unreadable")]
    prefix = UNPRIVILEGED if os.geteuid() == 0 else []
    script = "import pickle, sys, qevr; sys.stdout.buffer.write(pickle.dumps(list(qevr.scan(*sys.argv[1:]))))"
    child = subprocess.run([*prefix, sys.executable, "-c", script, *given], capture_output=True,
                           check=True)
    rows = pickle.loads(child.stdout)
    # a/file, b/inner, b/unreadable, c; then c/file and b/unreadable as given.
    assert [row.status for row in rows] == ["ok", "open_failed", "open_failed", "open_failed",
                                           "ok", "open_failed"]
    assert_rows_match(rows, scan_json("--", *given, prefix=prefix))


def test_why_a_file_failed_and_its_size_as_qevr_scan(tmp_path):
    """The error's name on each row that failed, the size on each that was
    measured, also without a header; and neither where none is known."""
    root = bytes(tmp_path)
    os.symlink(b"loop", os.path.join(root, b"loop"))
    write(os.path.join(root, b"empty"), b"")
    write(os.path.join(root, b"text"), b"notes\n")
    write(os.path.join(root, b"forbidden"), complete())
    os.chmod(os.path.join(root, b"forbidden"), 0)
    os.mkfifo(os.path.join(root, b"fifo"))
    given = [os.path.join(root, name) for name in (
        b"missing", b"loop", b"empty", b"text", b"forbidden", b"fifo", b"text/inside")]
    given.append(b"/proc/self/mem")
    prefix = UNPRIVILEGED if os.geteuid() == 0 else []
    script = "import pickle, sys, qevr; sys.stdout.buffer.write(pickle.dumps(list(qevr.scan(*sys.argv[1:]))))"
    child = subprocess.run([*prefix, sys.executable, "-c", script, *given], capture_output=True,
                           check=True)
    rows = pickle.loads(child.stdout)
    assert [(row.status, row.file_size, row.error) for row in rows] == [
        ("open_failed", None, "ENOENT"),
        ("open_failed", None, "ELOOP"),
        ("not_recognised", 0, None),
        ("not_recognised", 6, None),
        ("open_failed", None, "EACCES"),
        ("not_recognised", None, None),  # a FIFO has no size
        ("open_failed", None, "ENOTDIR"),
        ("read_failed", 0, "EIO"),
    ]
    assert_rows_match(rows, scan_json("--", *given, prefix=prefix))


def _deep_tree(root: bytes) -> bytes:
    folder = root
    for level in range(8):
        folder = os.path.join(folder, b"level%d" % level)
        os.makedirs(folder)
        for i in range(300):
            write(os.path.join(folder, b"%03d" % i), complete())
    return root


@pytest.mark.parametrize("stop", ["close", "drop", "break", "exhaust"])
def test_a_stopped_scan_leaves_nothing_open(tmp_path, stop):
    root = _deep_tree(bytes(tmp_path))
    before, threads_before = open_descriptors(), threads()
    rows = qevr.scan(root)
    for _ in range(2000):
        next(rows)
    # The scan holds folders open (and reads on threads) at this point.
    assert len(open_descriptors()) > len(before)
    if stop == "close":
        rows.close()
    elif stop == "drop":
        del rows
        gc.collect()
    elif stop == "break":
        for _ in rows:
            break
        del rows
    else:
        assert sum(1 for _ in rows) == 8 * 300 - 2000
    assert open_descriptors() == before
    assert _threads_settle_to(threads_before) == threads_before


def _threads_settle_to(count: int) -> int:
    """The number of threads, once joined ones have left /proc: a joined
    thread's entry goes a moment after pthread_join returns."""
    deadline = time.monotonic() + 2
    while threads() != count and time.monotonic() < deadline:
        time.sleep(0.01)
    return threads()


def _resident_kib() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGESIZE") // 1024


def test_memory_does_not_grow_with_the_files(tmp_path):
    """20,000 files, each row dropped once seen: what the rows of 18,000
    of them would take (some 7 MiB) must not stay behind."""
    root = bytes(tmp_path)
    content = complete(b"memory")
    for folder in range(40):
        os.mkdir(os.path.join(root, b"%02d" % folder))
        for i in range(500):
            write(os.path.join(root, b"%02d" % folder, b"%03d" % i), content)
    rows = qevr.scan(root)
    for _ in range(2000):
        next(rows)
    before = _resident_kib()
    assert 2000 + sum(1 for _ in rows) == 20000
    assert _resident_kib() - before < 2048


@pytest.mark.parametrize("call, error", [
    (lambda: qevr.scan(1), TypeError),
    (lambda: qevr.scan("ok", None), TypeError),
    (lambda: qevr.scan("a\0b"), ValueError),
    (lambda: qevr.scan(b"a\0b"), ValueError),
    (lambda: qevr.scan("a", include=1), TypeError),
    (lambda: qevr.scan("a", include=[b"*", 1]), TypeError),
    (lambda: qevr.scan("a", exclude=[None]), TypeError),
])
def test_bad_arguments_raise_at_the_call(call, error):
    """Before a row is asked for: scan is not a generator function."""
    with pytest.raises(error):
        call()


def test_no_paths_no_rows():
    assert list(qevr.scan()) == []
