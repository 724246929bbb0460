"""qevr.decode: bytes in memory give the row of a file holding them."""

import array
import mmap
import os

import pytest

import qevr
from support import HEADER_CASES, SOURCE_DIR, adpcm, complete, write

SAMPLES = {
    name: open(os.path.join(SOURCE_DIR, "samples", name), "rb").read()
    for name in ("greeting.qevr", "implausible.qevr", "voice.adpcm")
}
SAMPLES["long_comment.qevr"] = complete(bytes(range(1, 256)), audio_length=40)
SAMPLES["zero_in_comment.qevr"] = HEADER_CASES["zero_in_comment.qevr"]


def prefixes(name):
    """Every prefix of a sample as far as its header and comment reach, and
    the whole sample."""
    content = SAMPLES[name]
    for size in sorted({*range(min(len(content), 18 + 255 + 2) + 1), len(content)}):
        yield content[:size]


def pipe_row(content: bytes) -> qevr.Row:
    """The row of a pipe delivering `content`: a file of unknown size."""
    reading, writing = os.pipe()
    try:
        os.write(writing, content)
        os.close(writing)
        return qevr.inspect(f"/dev/fd/{reading}")
    finally:
        os.close(reading)


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    return tmp_path_factory.mktemp("prefixes")


@pytest.mark.parametrize("name", SAMPLES)
def test_prefix_is_a_file_of_its_size(folder, name):
    path = folder / "prefix"
    for prefix in prefixes(name):
        write(bytes(path), prefix)
        file_row = qevr.inspect(path)._replace(path=None)
        assert qevr.decode(prefix, stream_size=len(prefix)) == file_row, len(prefix)


@pytest.mark.parametrize("name", SAMPLES)
def test_prefix_of_unknown_size_is_a_pipe(name):
    for prefix in prefixes(name):
        assert qevr.decode(prefix) == pipe_row(prefix)._replace(path=None), len(prefix)


@pytest.mark.parametrize("name", SAMPLES)
def test_first_bytes_and_the_size_are_the_whole_file(folder, name):
    """The first 273 bytes hold the header and the longest comment."""
    path = write(bytes(folder / name), SAMPLES[name])
    whole = qevr.inspect(path)._replace(path=None)
    assert qevr.decode(SAMPLES[name][:273], stream_size=len(SAMPLES[name])) == whole
    # Without the comment's bytes, a header alone.
    assert qevr.decode(SAMPLES[name][:18], stream_size=len(SAMPLES[name])) == whole._replace(
        comment=b"")


def test_rows_in_full():
    assert qevr.decode(SAMPLES["greeting.qevr"], 960054) == qevr.Row(
        None, "ok", "QEVRPCM4-FDC", 8000, 2, 960000, 960054, 36, 120000, (),
        b"Recorded for the QEVR_info examples.", None)
    assert qevr.decode(b"ADPCM\xff\0\0\0\1", 2**63) == qevr.Row(
        None, "implausible", "ADPCM\udcff", 1, 1, 2**63 - 10, 2**63, 0, None, ("bad_version",), b"",
        None)
    # More than 2^64 - 1 ms: no value to give.
    assert qevr.decode(adpcm(frequency=1), stream_size=2**64 - 1).duration_ms is None
    assert qevr.decode(b"RIFF") == qevr.Row(None, "not_recognised", *(None,) * 10)
    # A row without a header says no more than its status and the size, as
    # QEVR_scan's.
    assert qevr.decode(b"RIFF", 4) == qevr.Row(
        None, "not_recognised", *(None,) * 4, 4, *(None,) * 5)


def _buffers(content: bytes):
    larger = bytearray(b"before" + content + b"after")
    yield pytest.param(content, id="bytes")
    yield pytest.param(bytearray(content), id="bytearray")
    yield pytest.param(memoryview(content), id="memoryview")
    yield pytest.param(memoryview(larger)[6:6 + len(content)], id="memoryview-slice")
    yield pytest.param(array.array("B", content), id="array-B")
    yield pytest.param(memoryview(content).cast("B", (2, len(content) // 2)), id="memoryview-2d")


# Of an even length, so that it is also two rows of bytes.
EVEN = SAMPLES["long_comment.qevr"] + b"\0"


@pytest.mark.parametrize("data", _buffers(EVEN))
def test_buffer_types(data):
    content = EVEN
    assert qevr.decode(data, len(content)) == qevr.decode(content, len(content))


def test_mmap_is_read_where_it_lies(tmp_path):
    """A mapped file of 16 GiB: a copy of it could not be made here."""
    path = write(bytes(tmp_path / "big.qevr"), SAMPLES["long_comment.qevr"])
    os.truncate(path, 2**34)
    with open(path, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        row = qevr.decode(mapped, len(mapped))
    assert (row.status, row.file_size, row.comment) == ("ok", 2**34, bytes(range(1, 256)))


@pytest.mark.parametrize("data, size, error", [
    ("QEVRPCM4", None, TypeError),
    (None, None, TypeError),
    (42, None, TypeError),
    ([81, 69], None, TypeError),
    (memoryview(b"QEVRPCM4" * 4)[::2], None, ValueError),
    (b"QEVRPCM4", -1, ValueError),
    (b"QEVRPCM4", 2**64, ValueError),
    (b"QEVRPCM4", 1.5, TypeError),
    (b"QEVRPCM4", "18", TypeError),
])
def test_bad_arguments_raise(data, size, error):
    with pytest.raises(error):
        qevr.decode(data, size)


def test_largest_stream_size_is_taken():
    assert qevr.decode(b"ADPCM2", stream_size=2**64 - 1).data_length == 2**64 - 11
