"""qevr.dask.scan on a local cluster of two worker processes: QEVR_scan's
rows for the same list of paths, in its order."""

import math
import os
import stat

import pytest

# qevr.dask needs what the extra qevr[dask] brings; without it this file is
# skipped, and the rest of the tests run.
for needed in ("pandas", "dask.dataframe", "distributed"):
    pytest.importorskip(needed, reason=f"qevr.dask needs {needed}, which is not installed")
import distributed
import pandas

import qevr
import qevr.dask
from frames import rows_of
from support import adpcm, assert_rows_match, complete, make_tree, scan_json, write


_rows_of = rows_of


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
def client(tmp_path_factory):
    """Two worker processes whose working directory is not the client's, as
    that of workers started on their own."""
    elsewhere = str(tmp_path_factory.mktemp("workers_folder"))
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as connected:
        connected.run(os.chdir, elsewhere)
        assert set(connected.run(os.getcwd).values()) == {elsewhere} != {os.getcwd()}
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


@pytest.mark.parametrize("as_text", [False, True], ids=["bytes", "str"])
def test_relative_paths_are_read_from_the_clients_folder(client, paths, monkeypatch, as_text):
    """Rows with the paths as given, runs of relative and whole paths in one
    shard, an empty path and pathlib's paths among them."""
    import pathlib
    parent = os.path.dirname(paths[0])
    monkeypatch.chdir(os.path.dirname(parent))
    shelf = os.path.basename(parent)
    given = [f"{shelf}/000", f"./{shelf}/001", "", paths[2], paths[3], f"{shelf}//004",
             f"{shelf}/missing", shelf, "/nonexistent", f"{shelf}/005"]
    if not as_text:
        given = [os.fsencode(path) for path in given]
    for listed in (given, [pathlib.Path(os.fsdecode(path)) for path in given if path][:4]):
        frame = qevr.dask.scan(client, listed, shard_size=4)
        rows = _rows_of(frame.compute())
        assert rows == list(qevr.scan(*listed))
        assert sum(row.error == "ENOENT" for row in rows) == \
            sum(os.fsencode(path) in (b"", b"/nonexistent") or b"missing" in os.fsencode(path)
                for path in listed)


def test_a_relative_root_is_read_from_the_clients_folder(client, tree, monkeypatch):
    monkeypatch.chdir(os.path.dirname(tree))
    for subtrees in (1, 4, 10**6):
        _, rows = _tree_rows(client, b"archive", subtrees=subtrees)
        assert_rows_match(rows, scan_json(b"archive"))
        assert rows[0].path.startswith(b"archive/")


@pytest.mark.parametrize("count, threads, size", [
    (30_000, 4, 7_500), (300_000, 4, 18_750), (100_000, 4, 12_500), (80_000, 4, 20_000),
    (3, 8, 1), (1, 1, 1), (20_000, 1, 20_000), (20_001, 1, 10_001), (294_912, 16, 18_432),
])
def test_default_shards_use_every_thread_in_even_rounds(count, threads, size):
    assert qevr.dask.shard_size_for(count, threads) == size
    shards = math.ceil(count / size)
    assert size <= qevr.dask.SHARD_SIZE and (shards >= threads or size == 1)
    assert shards % threads == 0 or shards < threads


def test_a_default_call_uses_every_worker_and_warns_of_nothing(client, tmp_path):
    """Long paths in shards of the most paths, each over the megabyte Dask
    warns of in a task (it warns once in a process)."""
    import warnings
    from distributed import worker
    flag = getattr(worker, "_warn_dumps_warned", [False])
    flag[0] = False
    long = [f"/nonexistent/{'x' * 180}/{i}" for i in range(2 * qevr.dask.SHARD_SIZE)]
    root = bytes(tmp_path / "tree")
    os.makedirs(root + b"/one")
    for i in range(6000):
        write(root + b"/one/" + (b"%d" % i).rjust(250, b"n"), complete())
    os.makedirs(root + b"/two")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with distributed.get_task_stream(client) as tasks:
            frame = qevr.dask.scan(client, long)
            computed = frame.compute()
        assert frame.npartitions == 2 and len(computed) == len(long)
        assert len({task["worker"] for task in tasks.data if "scan_shard" in task["key"]}) == 2
        _, rows = _tree_rows(client, root, subtrees=2)
    assert flag[0] is False
    assert_rows_match(rows, scan_json(root))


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


def test_a_frame_holds_every_size_a_file_can_have():
    # The largest offset a file can reach is exact; a stream of 2**64 - 1
    # bytes, which only qevr.decode can be told of, is beyond it: <NA>.
    largest = qevr.decode(adpcm(), stream_size=2**63 - 1)
    beyond = qevr.decode(adpcm(), stream_size=2**64 - 1)
    assert beyond.file_size == 2**64 - 1 and beyond.data_length == 2**64 - 11
    frame = qevr.dask.frame_of([largest, beyond])
    assert _rows_of(frame)[0] == largest
    assert _rows_of(frame)[1] == beyond._replace(file_size=None, data_length=None)


def test_frame_of_a_scan_is_the_frame_of_its_rows(paths):
    """Read as columns when none of its rows was taken, as rows otherwise."""
    rows = list(qevr.scan(*paths))
    untouched = qevr.dask.frame_of(qevr.scan(*paths))
    pandas.testing.assert_frame_equal(untouched, qevr.dask.frame_of(rows), check_exact=True)
    begun = qevr.scan(*paths)
    assert next(begun) == rows[0]
    assert _rows_of(qevr.dask.frame_of(begun)) == rows[1:]


# A whole tree across the workers.

def tree_with_files_at_every_level(root: bytes) -> None:
    """make_tree's entries, with files beside the folders at each level and
    folders that hold nothing but folders."""
    make_tree(root)
    for folder in (b"", b"/deep", b"/deep/1", b"/deep/1/2/3", b"/empties/x", b"/mixed"):
        for name in (b"0first", b"m middle", b"~last"):
            write(root + folder + b"/" + name, complete(folder + name))


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    root = bytes(tmp_path_factory.mktemp("tree")) + b"/archive"
    tree_with_files_at_every_level(root)
    return root


def _tree_rows(client, root, **options):
    frame = qevr.dask.scan_tree(client, root, **options)
    return frame, _rows_of(frame.compute())


@pytest.mark.parametrize("subtrees", [1, 4, 10**6], ids=["root_whole", "one_level", "every_level"])
@pytest.mark.parametrize("suffix", [b"", b"//"], ids=["plain", "slashes"])
@pytest.mark.parametrize("as_text", [False, True], ids=["bytes", "str"])
def test_tree_is_qevr_scans_walk(client, tree, subtrees, suffix, as_text):
    root = tree + suffix
    given = os.fsdecode(root) if as_text else root
    frame, rows = _tree_rows(client, given, subtrees=subtrees)
    if subtrees < 10**6:
        # Files listed on the client make few partitions; subtrees one each.
        assert (frame.npartitions > 1) == (subtrees > 1)
    assert {type(row.path) for row in rows} == {type(given)}
    assert_rows_match(rows, scan_json(root))


@pytest.mark.parametrize("root", [b"/archive/cases/ok.qevr", b"/archive/link_to_folder",
                                  b"/archive/fifo", b"/nonexistent", b"/archive/empty"])
def test_a_root_that_is_no_folder_or_an_empty_one(client, tree, root):
    given = b"/nonexistent" if root == b"/nonexistent" else os.path.dirname(tree) + root
    _, rows = _tree_rows(client, given)
    assert_rows_match(rows, scan_json(given))


def test_tree_with_patterns_and_engine(client, tree):
    options = {"include": ["*.qevr", b"0*"], "exclude": "ok*", "io": "threads"}
    _, rows = _tree_rows(client, tree, subtrees=10**6, **options)
    assert rows == list(qevr.scan(tree, **options))
    assert_rows_match(rows, scan_json("--io=threads", "--include=*.qevr", "--include=0*",
                                      "--exclude=ok*", tree))


@pytest.mark.parametrize("arguments, error", [
    ({"root": b"a\0"}, ValueError),
    ({"root": 1}, TypeError),
    ({"root": "a", "subtrees": 0}, ValueError),
    ({"root": "a", "subtrees": 2.0}, TypeError),
    ({"root": "a", "io": 1}, TypeError),
    ({"root": "a", "include": [1]}, TypeError),
])
def test_tree_bad_arguments_raise(arguments, error):
    with pytest.raises(error):
        qevr.dask.scan_tree(None, **{"subtrees": 1, **arguments})


def test_folders_are_listed_as_the_walk_reads_them(tree):
    """Each folder's pieces come of the walk's own listing: its subfolders
    and the regular files the walk reads, in its order, and nothing it
    passes by (links to files and folders, a dangling link, a FIFO, a
    socket); None for what it cannot list, where it gives a row."""
    from qevr.dask import _listing

    paths = [row.path for row in qevr.scan(tree)]
    for folder, _, _ in os.walk(tree):
        entries = _listing(folder)
        assert entries == sorted(entries)
        read_here = [os.path.basename(path) for path in paths if os.path.dirname(path) == folder]
        assert [name for name, is_folder in entries if not is_folder] == read_here, folder
        for name, is_folder in entries:
            mode = os.lstat(os.path.join(folder, name)).st_mode
            assert (stat.S_ISDIR(mode) if is_folder else stat.S_ISREG(mode)), name
    assert b"link_to_folder" not in [name for name, _ in _listing(tree)]
    for unlisted in (tree + b"/cases/ok.qevr", tree + b"/link_to_folder/none", b"/nonexistent"):
        assert _listing(unlisted) is None
