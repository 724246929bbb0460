"""qevr.inspect: every field of the row QEVR_scan writes for the same file."""

import faulthandler
import os
import pathlib
import threading
import time

import pytest

import qevr
from support import (HEADER_CASES, ODD_NAMES, adpcm, assert_rows_match, complete, scan_json,
                     write)

PATH_FORMS = {
    "str": os.fsdecode,
    "bytes": lambda path: path,
    "pathlib": lambda path: pathlib.Path(os.fsdecode(path)),
}


@pytest.fixture(scope="module")
def table(tmp_path_factory):
    """Every header case, and a plausible file under each odd name."""
    folder = bytes(tmp_path_factory.mktemp("table"))
    paths = [write(os.path.join(folder, name.encode()), content)
             for name, content in HEADER_CASES.items()]
    os.mkdir(os.path.join(folder, b"odd"))
    paths += [write(os.path.join(folder, b"odd", name), complete(name)) for name in ODD_NAMES]
    # Opened as given: a link is followed; what cannot be opened is a row.
    os.symlink(paths[0], os.path.join(folder, b"link"))
    os.symlink(b"loop", os.path.join(folder, b"loop"))
    paths += [os.path.join(folder, b"link"), os.path.join(folder, b"loop"),
              os.path.join(folder, b"missing"), os.path.join(folder, b"x" * 300),
              os.path.join(paths[0], b"under_a_file"), b"", b"/proc/self/mem"]
    return paths


@pytest.mark.parametrize("form", PATH_FORMS)
def test_every_field_is_qevr_scans(table, form):
    if form == "pathlib":
        table = [path for path in table if path]  # pathlib.Path("") is "."
    rows = [qevr.inspect(PATH_FORMS[form](path)) for path in table]
    assert_rows_match(rows, scan_json("--", *table))


@pytest.mark.parametrize("form", PATH_FORMS)
def test_path_is_shown_as_given(table, form):
    given = PATH_FORMS[form](table[0])
    assert qevr.inspect(given).path == os.fspath(given)
    assert type(qevr.inspect(given).path) is type(os.fspath(given))


def test_sizes_and_known_rows(tmp_path):
    """Sizes and problems case by case, beside the comparison with QEVR_scan."""
    folder = bytes(tmp_path)
    cases = {
        b"ok.qevr": (complete(b"c", audio_length=7), "ok", 26, ()),
        b"short.qevr": (complete(b"c", audio_length=7)[:-1], "truncated", 25, ("truncated",)),
        b"both.qevr": (complete(channels=3, audio_length=7)[:-1], "implausible", 24,
                       ("bad_channels", "truncated")),
        # Measured whatever it holds: an empty file is told from a foreign one.
        b"text": (b"plain text", "not_recognised", 10, None),
        b"empty": (b"", "not_recognised", 0, None),
    }
    for name, (content, status, size, problems) in cases.items():
        row = qevr.inspect(write(os.path.join(folder, name), content))
        assert (row.status, row.file_size, row.problems) == (status, size, problems)
    # The size is what fstat says, as /proc has it.
    assert qevr.inspect("/proc/self/mem")[1:] == (
        ("read_failed",) + (None,) * 4 + (0,) + (None,) * 4 + ("EIO",))
    assert qevr.inspect(tmp_path) == qevr.Row(os.fspath(tmp_path), "not_recognised", *(None,) * 10)
    assert qevr.inspect(tmp_path / "missing").error == "ENOENT"


def test_playing_time_beyond_64_bits_has_no_value(tmp_path):
    """An ADPCM file of 4 EiB at 1 Hz plays for more than 2^64 - 1 ms."""
    for folder in (tmp_path, pathlib.Path("/dev/shm")):
        # A name of this process's own: /dev/shm is shared by every run.
        path = folder / f"huge-{os.getpid()}.adpcm"
        try:
            write(bytes(path), adpcm(frequency=1))
            os.truncate(path, 2**62)
            break
        except OSError:
            path.unlink(missing_ok=True)
    else:
        pytest.skip("no file system here holds a sparse file of 4 EiB")
    try:
        row = qevr.inspect(path)
        assert (row.status, row.data_length, row.duration_ms) == ("ok", 2**62 - 10, None)
        assert_rows_match([row], scan_json(os.fspath(path)))
    finally:
        path.unlink()


@pytest.mark.parametrize("content", [complete(b"through a pipe"), adpcm(audio=bytes(50)), b"x"])
def test_a_pipe_has_no_size(content):
    """A pipe's size is unknown: an ADPCM stream then has no data length."""
    reading, writing = os.pipe()
    try:
        os.write(writing, content)
        os.close(writing)
        row = qevr.inspect(f"/dev/fd/{reading}")
    finally:
        os.close(reading)
    assert row.file_size is None
    [line] = scan_json("/dev/stdin", stdin=content)
    assert_rows_match([row._replace(path="/dev/stdin")], [line])


def test_reading_waits_without_the_gil(tmp_path):
    """A FIFO gets the rest of its header from a Python thread, which needs
    the GIL to write it while the reader waits."""
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    content = complete(b"in two pieces")
    for read in (qevr.inspect, lambda path: next(qevr.scan(path))):
        # A reader of our own lets the writer open at once; it reads nothing.
        idle_reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        writer = os.open(fifo, os.O_WRONLY)
        os.write(writer, content[:9])

        def write_the_rest(writer=writer):
            time.sleep(0.2)
            os.write(writer, content[9:])
            os.close(writer)

        thread = threading.Thread(target=write_the_rest)
        thread.start()
        faulthandler.dump_traceback_later(20, exit=True)
        try:
            row = read(fifo)
        finally:
            faulthandler.cancel_dump_traceback_later()
            thread.join()
            os.close(idle_reader)
        assert (row.status, row.comment, row.file_size) == ("ok", b"in two pieces", None)


@pytest.mark.parametrize("path, error", [
    (None, TypeError), (1, TypeError), (["a"], TypeError), (object(), TypeError),
    ("a\0b", ValueError), (b"a\0b", ValueError), (pathlib.Path("a\0b"), ValueError),
    ("\ud800", ValueError),
])
def test_bad_paths_raise(path, error):
    with pytest.raises(error):
        qevr.inspect(path)
