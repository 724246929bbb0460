"""qevr.dask.scan on a local cluster of two worker processes: QEVR_scan's
rows for the same list of paths, in its order."""

import math
import numbers
import os

import pytest

# qevr.dask needs what the extra qevr[dask] brings; without it this file is
# skipped, and the rest of the tests run.
for needed in ("pandas", "dask.dataframe", "distributed"):
    pytest.importorskip(needed, reason=f"qevr.dask needs {needed}, which is not installed")
import distributed
import pandas

import qevr
import qevr.dask
from support import adpcm, assert_rows_match, complete, make_tree, scan_json, write


def _rows_of(frame: pandas.DataFrame):
    """The DataFrame's records as Rows again: <NA> is None, numbers ints."""
    def plain(value):
        if value is pandas.NA:
            return None
        return int(value) if isinstance(value, numbers.Integral) else value
    return [qevr.Row(*map(plain, record)) for record in frame.itertuples(index=False, name=None)]


@pytest.fixture(scope="module")
def paths(tmp_path_factory):
    """A few thousand files given one by one, with folders, a missing path
    and the odd trees of the other tests among them."""
    root = bytes(tmp_path_factory.mktemp("dask"))
    make_tree(os.path.join(root, b"tree"))
    listed = []
    for folder in range(6):
        os.makedirs(os.path.join(root, b"shelf%d" % folder))
        for i in range(500):
            content = complete(b"%d/%d" % (folder, i)) if i % 4 else adpcm(audio=bytes(i))
            listed.append(write(os.path.join(root, b"shelf%d" % folder, b"%03d" % i), content))
    listed[1234:1234] = [os.path.join(root, b"tree"), b"/nonexistent", os.path.join(root, b"shelf5")]
    return [os.fsdecode(path) for path in listed]


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as connected:
        yield connected


def test_rows_are_qevr_scans_in_order(client, paths, tmp_path):
    with distributed.get_task_stream(client) as tasks:
        frame = qevr.dask.scan(client, paths, shard_size=400)
        assert frame.npartitions == math.ceil(len(paths) / 400)
        computed = frame.compute()
    # The shards were read by both worker processes, not by this one.
    assert len({task["worker"] for task in tasks.data if "scan_shard" in task["key"]}) == 2
    rows = _rows_of(computed)
    assert rows == list(qevr.scan(*paths))
    listed = tmp_path / "list"
    listed.write_bytes(b"".join(os.fsencode(path) + b"\0" for path in paths))
    assert_rows_match(rows, scan_json(f"--files0-from={listed}"))


def test_any_integer_is_a_shard_size(client, paths):
    """NumPy's integers among them, as Python's own calls take them."""
    numpy = pytest.importorskip("numpy")
    frame = qevr.dask.scan(client, paths[:5], shard_size=numpy.int64(2))
    assert frame.npartitions == 3
    assert _rows_of(frame.compute()) == list(qevr.scan(*paths[:5]))


def test_an_empty_list_is_an_empty_frame(client):
    computed = qevr.dask.scan(client, []).compute()
    assert list(computed.columns) == list(qevr.Row._fields) and computed.empty


@pytest.mark.parametrize("arguments, error", [
    (("a", 10), TypeError),
    ((["a"], 0), ValueError),
    ((["a"], 1.5), TypeError),
    ((["a"], True), TypeError),
    (([1], 10), TypeError),
    ((["a", b"b\0"], 10), ValueError),
])
def test_bad_arguments_raise(arguments, error):
    with pytest.raises(error):
        qevr.dask.scan(None, *arguments)


def test_a_frame_holds_numbers_of_all_64_bits():
    # A stream of 2**64 - 1 bytes: beyond any signed 64-bit column.
    row = qevr.decode(adpcm(), stream_size=2**64 - 1)
    assert row.file_size == 2**64 - 1 and row.data_length == 2**64 - 11
    assert _rows_of(qevr.dask.frame_of([row])) == [row]
