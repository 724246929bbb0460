"""Scanning long lists of paths, or one whole tree, on the workers of a Dask
cluster.

    import distributed, qevr.dask
    client = distributed.Client(...)
    frame = qevr.dask.scan(client, paths)        # a dask.dataframe.DataFrame
    frame = qevr.dask.scan_tree(client, "/archive")
    frame.compute()                              # a pandas DataFrame, in order

scan cuts a list into shards of `shard_size` paths; scan_tree lists the
first levels of a tree and cuts it into subtrees. Each worker scans whole
shards or subtrees with the module's own walk, and the partitions of the
DataFrame come in the order QEVR_scan would write the rows. Dask's own
scheduler and transport carry everything; the paths must name the same
files on every worker.
"""

import operator
import os
from typing import Any, Iterable, List, Optional, Sequence, Tuple, Union

import dask.dataframe
import pandas

import qevr
from qevr._frame import columns_of_rows, frame_of_columns

__all__ = ["scan", "scan_tree", "frame_of", "SHARD_SIZE"]

# Paths a shard holds unless the caller says otherwise. A task costs the
# scheduler about a millisecond, on its one thread whatever the number of
# workers, and a worker reads a file and makes its row in 3 to 5
# microseconds: a shard of 20,000 files keeps the scheduler's share near 1
# percent, and 300,000 files still make several shards for each of 4
# workers, which larger shards would share out unevenly. doc/python.md
# gives the measurement (bench/python-scan makes it).
SHARD_SIZE = 20_000

COLUMNS = qevr.Row._fields

Path = Union[str, bytes]


def frame_of(rows: Iterable[qevr.Row]) -> pandas.DataFrame:
    """The pandas DataFrame of `rows`, with the column types of scan's:
    objects, and UInt64 for the numbers. A qevr.scan none of whose rows
    has been taken is read as columns, without a Row made (qevr.frame
    does the same for a call's paths)."""
    scanner = qevr._unread_scanner(rows)
    if scanner is not None:
        return frame_of_columns(qevr._columns(scanner))
    return frame_of_columns(columns_of_rows(rows))


def _scan_shard(shard: Union[List[Path], Tuple[bytes, bool]]) -> pandas.DataFrame:
    if isinstance(shard, tuple):
        joined, as_str = shard
        encoded = joined.split(b"\0")
        if as_str:
            return qevr.frame(*[os.fsdecode(path) for path in encoded])
        return qevr.frame(*encoded)
    return qevr.frame(*shard)


def _packed(shard: List[Any]) -> Union[List[Path], Tuple[bytes, bool]]:
    """A shard as it travels to its worker: the paths of one type joined by
    zero bytes, which pickle as one block where a list of a hundred
    thousand texts takes the client a third of a second to send; a list
    of checked paths otherwise."""
    for kind, zero in ((str, "\0"), (bytes, b"\0")):
        if all(type(path) is kind for path in shard):
            joined = zero.join(shard)  # type: ignore[attr-defined]
            if joined.count(zero) != len(shard) - 1:
                raise ValueError("embedded null byte in a path")
            return (os.fsencode(joined), kind is str)
    return [_given(path) for path in shard]


def _size(value: Any, name: str) -> int:
    # Any integer, NumPy's among them, as Python's own calls take one; a
    # bool is no size.
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an int, not bool")
    try:
        value = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an int, not {type(value).__name__}") from None
    if value < 1:
        raise ValueError(f"{name} must be at least 1")
    return value


def _given(path: Any) -> Path:
    """A path as every worker can take it: str or bytes, with no zero byte."""
    given = os.fspath(path)
    if ("\0" if isinstance(given, str) else b"\0") in given:
        raise ValueError("embedded null byte in a path")
    return given


def _frame_of_futures(futures: List[Any]) -> dask.dataframe.DataFrame:
    meta = frame_of(())
    if not futures:
        return dask.dataframe.from_pandas(meta, npartitions=1)
    # Each partition comes of qevr.frame, whose columns are meta's: checking
    # them would cost a task more for each.
    frame = dask.dataframe.from_delayed(futures, meta=meta, verify_meta=False)
    # A DataFrame for a DataFrame's meta, though the call's type allows a Series.
    assert isinstance(frame, dask.dataframe.DataFrame)
    return frame


def scan(client, paths: Sequence, shard_size: int = SHARD_SIZE) -> dask.dataframe.DataFrame:
    """The rows of `paths`, each shard of them scanned on a worker of `client`.

    `client` is a distributed.Client; the shards are handed to it at once
    and read while the result is built on. The DataFrame's partitions are
    the shards in order, and each partition's index counts from 0.
    """
    shard_size = _size(shard_size, "shard_size")
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError("paths must be a list of paths, not one path")
    listed = list(paths)
    # Checked here, where a wrong one is a mistake of the caller's.
    shards = [_packed(listed[i : i + shard_size]) for i in range(0, len(listed), shard_size)]
    # Dask advises scattering an argument of over a megabyte to the
    # workers first (it says so once in a process); each shard goes to the
    # one task that reads it, which scattering would send it twice.
    return _frame_of_futures(client.map(_scan_shard, shards, pure=False) if shards else [])


# A part of a tree's walk: a subtree walked whole, given as the path to walk
# (None for the names), or a folder and the names of regular files listed in
# it, read as the walk meets them.
Piece = Tuple[Path, Optional[List[bytes]]]


def _scan_pieces(pieces: List[Piece], include: List[bytes], exclude: List[bytes],
                 io: str) -> pandas.DataFrame:
    paths = tuple(path for path, _ in pieces)
    listed = [names for _, names in pieces]
    return frame_of_columns(qevr._columns(qevr._scanner(paths, include, exclude, io, listed)))


def _listing(folder: bytes) -> Optional[List[Tuple[bytes, bool]]]:
    """The folder's subfolders and regular files in the walk's order, each
    with whether it is a folder, listed by the walk's own lister; None when
    the listing fails or a kind cannot be learnt, where the walk gives rows
    of its own."""
    from qevr._qevr import _listing as listed_by_the_walk

    return listed_by_the_walk(folder)


def _cut(root: Path, subtrees: int) -> List[Piece]:
    """The walk of `root` as pieces in its order: the tree listed a level at
    a time, every folder of a level at once, until it holds `subtrees`
    subtrees or none is left to list."""
    as_str = isinstance(root, str)

    def shown(path: bytes) -> Path:
        return os.fsdecode(path) if as_str else path

    # Each piece with whether it is a subtree still to be listed.
    pieces: List[Tuple[bytes, Optional[List[bytes]], bool]] = [(os.fsencode(root), None, True)]
    while sum(1 for _, names, _ in pieces if names is None) < subtrees:
        cut: List[Tuple[bytes, Optional[List[bytes]], bool]] = []
        for path, names, open_ in pieces:
            listing = _listing(path) if open_ else None
            if listing is None:
                cut.append((path, names, False))
                continue
            base = path.rstrip(b"/")
            for name, is_folder in listing:
                if is_folder:
                    cut.append((base + b"/" + name, None, True))
                elif cut and cut[-1][1] is not None and cut[-1][0] == path:
                    cut[-1][1].append(name)
                else:
                    cut.append((path, [name], False))
        pieces = cut
        if not any(open_ for _, _, open_ in pieces):
            break
    return [(shown(path), names) for path, names, _ in pieces]


def _tasks(pieces: List[Piece], subtrees: int, files_per_task: int) -> List[List[Piece]]:
    """Pieces grouped into about `subtrees` tasks, in order: runs of
    subtrees with the files listed beside them, as many subtrees in each
    (a level listed may hold many more than were asked for), and a long
    run of listed files cut in shards."""
    found = sum(1 for _, names in pieces if names is None)
    per_task = max(1, -(-found // subtrees))
    tasks: List[List[Piece]] = []
    current: List[Piece] = []
    held = files = 0
    for path, names in pieces:
        if names is None:
            if held == per_task:
                tasks.append(current)
                current, held, files = [], 0, 0
            current.append((path, None))
            held += 1
            continue
        for i in range(0, len(names), files_per_task):
            if files >= files_per_task:
                tasks.append(current)
                current, held, files = [], 0, 0
            shard = names[i : i + files_per_task]
            current.append((path, shard))
            files += len(shard)
    if current:
        tasks.append(current)
    return tasks


def scan_tree(client, root: Any, include: qevr.Patterns = (), exclude: qevr.Patterns = (),
              io: str = "auto", subtrees: Optional[int] = None) -> dask.dataframe.DataFrame:
    """The rows qevr.scan(root) gives, the tree's subtrees walked on the
    workers of `client`.

    The client lists the tree a level at a time, every folder of a level,
    until it has `subtrees` subtrees (by default four for each worker the
    client's cluster has) or no folder is left; a folder it cannot open or
    list whole is a subtree itself. Runs of subtrees make about `subtrees`
    tasks, each walked on a worker by the module's walk, and the regular
    files found beside the subtrees at the levels listed are read there as
    the walk reads them. The
    DataFrame's partitions come in the walk's order, so that its rows are
    QEVR_scan's for `root`; each partition's index counts from 0.
    `include`, `exclude` and `io` are qevr.scan's.
    """
    given = _given(root)
    if subtrees is None:
        subtrees = 4 * max(1, len(client.scheduler_info().get("workers", ())))
    subtrees = _size(subtrees, "subtrees")
    includes, excludes = qevr._patterns(include, "include"), qevr._patterns(exclude, "exclude")
    if not isinstance(io, str):
        raise TypeError(f"io must be a str, not {type(io).__name__}")
    tasks = _tasks(_cut(given, subtrees), subtrees, SHARD_SIZE)
    futures = client.map(_scan_pieces, tasks, include=includes, exclude=excludes, io=io,
                         pure=False)
    return _frame_of_futures(futures)

