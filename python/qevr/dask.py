"""Scanning long lists of paths, or one whole tree, on the workers of a Dask
cluster.

    import distributed, qevr.dask
    client = distributed.Client(...)
    frame = qevr.dask.scan(client, paths)        # a dask.dataframe.DataFrame
    frame = qevr.dask.scan_tree(client, "/archive")
    frame.compute()                              # a pandas DataFrame, in order

scan cuts a list into shards of at most `SHARD_SIZE` paths, at least one
for each thread of the cluster's workers; scan_tree lists the first levels
of a tree and cuts it into subtrees. Each worker scans whole shards or
subtrees with the module's own walk, and the partitions of the DataFrame
come in the order QEVR_scan would write the rows. Dask's own scheduler and
transport carry everything; the paths must name the same files on every
worker. A relative path means what it means on the client: it is read
from the client's working directory, and its rows keep it as given.
"""

import errno
import math
import operator
import os
import re
import stat
import tempfile
from typing import Any, Iterable, List, Optional, Sequence, Tuple, Union

import qevr

try:
    import dask.dataframe
    import pandas
except ImportError as _missing:
    raise ImportError(
        "qevr.dask needs pandas, Dask and distributed, which are not all installed ("
        + qevr._install_hint("pandas dask distributed",
                            "python3-pandas python3-dask python3-distributed")
        + f"): {_missing}") from _missing

from qevr._frame import columns_of_rows, frame_of_columns

__all__ = ["scan", "scan_tree", "frame_of", "SHARD_SIZE", "WorkerCannotSee"]

# The most paths a shard holds unless the caller says otherwise. A task
# costs the scheduler about a millisecond, on its one thread whatever the
# number of workers, and a worker reads a file and makes its row in 3 to 5
# microseconds: a shard of 20,000 files keeps the scheduler's share near 1
# percent. A shorter list is cut into as many shards as the workers have
# threads, so that none of them is idle; doc/python.md gives the
# measurement (bench/python-scan makes it).
SHARD_SIZE = 20_000

# A shard or task whose paths take more than this is scattered to the
# workers ahead of its task: Dask warns of a task of over a megabyte, which
# its scheduler would carry.
SCATTERED_BYTES = 256 * 1024

COLUMNS = qevr.Row._fields

Path = Union[str, bytes]


class WorkerCannotSee(FileNotFoundError):
    """A worker does not see a folder the client reads from (the tree's root,
    or the working directory relative paths are read from), or sees another
    folder under its path: its rows would not be the client's files."""


def frame_of(rows: Iterable[qevr.Row]) -> pandas.DataFrame:
    """The pandas DataFrame of `rows`, with the column types of scan's:
    objects, Int64 for the numbers and comma-joined texts for the problems.
    A qevr.scan none of whose rows has been taken is read as columns,
    without a Row made (qevr.frame does the same for a call's paths)."""
    scanner = qevr._unread_scanner(rows)
    if scanner is not None:
        return frame_of_columns(qevr._columns(scanner))
    return frame_of_columns(columns_of_rows(rows))


def _worker_name() -> str:
    try:
        import distributed
        return f"worker {distributed.get_worker().address}"
    except (ImportError, ValueError):
        return "this process"


def _must_see_folder(folder: bytes, inode: Optional[int], what: str, must_exist: bool) -> None:
    """Raises WorkerCannotSee where `folder` is another folder here than the
    one of `inode` the client saw, and where it is missing or no folder if
    it `must_exist`; a folder that cannot be opened otherwise (EACCES, EIO)
    is left to the walk, which gives its row with the errno."""
    try:
        fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except (FileNotFoundError, NotADirectoryError) as missing:
        if not must_exist:
            return
        problem = ("does not exist there" if isinstance(missing, FileNotFoundError)
                   else "is no folder there")
    except OSError:
        return
    else:
        try:
            found = os.fstat(fd).st_ino
        finally:
            os.close(fd)
        if inode is None or found == inode:
            return
        problem = "is another folder there (a file system mounted on it, or none)"
    raise WorkerCannotSee(errno.ENOENT, f"{what} {os.fsdecode(folder)!r}, a folder on the "
                          f"client, {problem} on {_worker_name()}", os.fsdecode(folder))


# A path of zero-joined ones that starts with another byte than '/'.
_SOME_RELATIVE = re.compile(b"(?:^|\0)[^/\0]")


def _relative(path: bytes) -> bool:
    """A path read from the working directory: an empty one names nothing."""
    return bool(path) and not path.startswith(b"/")


def _shown_as_given(frame: pandas.DataFrame, base: bytes) -> pandas.DataFrame:
    """The rows of paths read as `base` + path, with the paths as given."""
    text_cut, bytes_cut = len(os.fsdecode(base)), len(base)
    frame["path"] = [path[text_cut if isinstance(path, str) else bytes_cut:]
                     for path in frame.path]
    return frame


# A shard's paths, whether they are str, and the client's working
# directory with its inode where a path is relative.
Shard = Tuple[Union[bytes, List[Path]], bool, Optional[Tuple[bytes, int]]]


def _scan_shard(shard: Shard) -> pandas.DataFrame:
    packed, as_str, working = shard
    if isinstance(packed, bytes):
        encoded = packed.split(b"\0")
        paths: List[Path] = [os.fsdecode(path) for path in encoded] if as_str else list(encoded)
    else:
        paths = packed
    if working is None:
        return qevr.frame(*paths)
    base, inode = working
    _must_see_folder(base, inode, "the client's working directory", True)
    # Runs of relative paths and of others, each read alone, so that a row
    # of a path given whole is never taken for one of a relative path.
    frames = []
    start = 0
    while start < len(paths):
        relative = _relative(os.fsencode(paths[start]))
        end = start + 1
        while end < len(paths) and _relative(os.fsencode(paths[end])) == relative:
            end += 1
        if relative:
            frames.append(_shown_as_given(
                qevr.frame(*[_whole(path, base) for path in paths[start:end]]), base))
        else:
            frames.append(qevr.frame(*paths[start:end]))
        start = end
    return pandas.concat(frames, ignore_index=True) if len(frames) > 1 else frames[0]


def _packed(shard: List[Any], working: Optional[Tuple[bytes, int]]) -> Shard:
    """A shard as it travels to its worker: the paths of one type joined by
    zero bytes, which pickle as one block where a list of a hundred
    thousand texts takes the client a third of a second to send (a list of
    checked paths where str and bytes are mixed), with the client's working
    directory where a path is relative."""
    for attempt in range(2):
        for kind, zero in ((str, "\0"), (bytes, b"\0")):
            if all(type(path) is kind for path in shard):
                joined = zero.join(shard)  # type: ignore[attr-defined]
                if joined.count(zero) != len(shard) - 1:
                    raise ValueError("embedded null byte in a path")
                encoded = os.fsencode(joined)
                return (encoded, kind is str,
                        _needed(working) if _SOME_RELATIVE.search(encoded) else None)
        # os.PathLike paths, pathlib's among them.
        shard = [_given(path) for path in shard]
    relative = any(_relative(os.fsencode(path)) for path in shard)
    return (shard, False, _needed(working) if relative else None)


def _needed(working: Optional[Tuple[bytes, int]]) -> Tuple[bytes, int]:
    if working is None:
        raise FileNotFoundError(errno.ENOENT, "a relative path is read from the client's "
                                "working directory, which no longer exists")
    return working


def _whole(path: Path, base: bytes) -> Path:
    """A relative path joined to the client's working directory."""
    encoded = os.fsencode(path)
    if not _relative(encoded):
        return path
    return os.fsdecode(base + encoded) if isinstance(path, str) else base + encoded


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


def _working() -> Tuple[bytes, int]:
    """The client's working directory, as a prefix of the paths read from
    it, and its inode."""
    return os.getcwdb().rstrip(b"/") + b"/", os.stat(".").st_ino


def _threads(client) -> int:
    """The threads of the client's workers, at least one."""
    workers = client.scheduler_info().get("workers", {})
    return max(1, sum(int(worker.get("nthreads", 1)) for worker in workers.values()))


def shard_size_for(count: int, threads: int) -> int:
    """The default shard size for `count` paths on `threads` worker threads:
    at most SHARD_SIZE, and shards in whole rounds of one for each thread,
    as even as they can be."""
    rounds = max(1, math.ceil(count / (threads * SHARD_SIZE)))
    return max(1, math.ceil(count / (threads * rounds)))


def _sent(client, items: List[Any], sizes: List[int]) -> List[Any]:
    """The items as the tasks take them: those of more than SCATTERED_BYTES
    scattered to the workers first, the others in the tasks themselves."""
    large = [i for i, size in enumerate(sizes) if size > SCATTERED_BYTES]
    if not large:
        return items
    scattered = client.scatter([items[i] for i in large], hash=False)
    sent = list(items)
    for i, future in zip(large, scattered):
        sent[i] = future
    return sent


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


def scan(client, paths: Sequence, shard_size: Optional[int] = None) -> dask.dataframe.DataFrame:
    """The rows of `paths`, each shard of them scanned on a worker of `client`.

    `client` is a distributed.Client; the shards are handed to it at once
    and read while the result is built on. By default the shards hold at
    most SHARD_SIZE paths and are at least as many as the workers' threads;
    `shard_size` gives their size instead. The DataFrame's partitions are
    the shards in order, and each partition's index counts from 0. A
    relative path is read from the client's working directory, and its
    rows keep it as given; WorkerCannotSee is raised where a worker does not
    see that folder.
    """
    if shard_size is not None:
        shard_size = _size(shard_size, "shard_size")
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError("paths must be a list of paths, not one path")
    listed = list(paths)
    if not listed:
        return _frame_of_futures([])
    if shard_size is None:
        shard_size = shard_size_for(len(listed), _threads(client))
    try:
        working: Optional[Tuple[bytes, int]] = _working()
    except OSError:  # gone: only a relative path needs it
        working = None
    # Checked here, where a wrong one is a mistake of the caller's.
    shards = [_packed(listed[i : i + shard_size], working)
              for i in range(0, len(listed), shard_size)]
    sizes = [len(packed) if isinstance(packed, bytes) else sum(map(len, packed))
             for packed, _, _ in shards]
    return _frame_of_futures(client.map(_scan_shard, _sent(client, shards, sizes), pure=False))


# A part of a tree's walk: a subtree walked whole, given as the path to walk
# (None for the names), or a folder and the names of regular files listed in
# it, read as the walk meets them.
Piece = Tuple[Path, Optional[List[bytes]]]

# What a task of a tree takes: its pieces, the inode the client saw of each
# subtree (None where it saw no folder), the root with the inode of the
# folder the client saw there (None where it saw none), and the client's
# working directory where the root is relative.
TreeTask = Tuple[List[Piece], List[Optional[int]], Optional[Tuple[bytes, int]],
                 Optional[bytes]]


def _unopened_rows(folder: Path, names: List[bytes], error: int, include: List[bytes],
                   exclude: List[bytes], io: str) -> pandas.DataFrame:
    """The rows of files listed in a folder this worker cannot open: each
    wanted one's open_failed row with the folder's errno, as the walk
    chooses them (the names read in an empty folder of the worker's)."""
    with tempfile.TemporaryDirectory() as empty:
        shown = os.fsdecode(empty) if isinstance(folder, str) else os.fsencode(empty)
        frame = frame_of_columns(qevr._columns(
            qevr._scanner((shown,), include, exclude, io, [names])))
    cut = len(shown) + 1
    prefix = folder.rstrip("/" if isinstance(folder, str) else b"/")  # type: ignore[arg-type]
    joiner = "/" if isinstance(folder, str) else b"/"
    frame["path"] = [prefix + joiner + path[cut:] for path in frame.path]  # type: ignore[operator]
    frame["error"] = errno.errorcode.get(error, str(error))
    return frame


def _scan_pieces(task: TreeTask, include: List[bytes], exclude: List[bytes],
                 io: str) -> pandas.DataFrame:
    pieces, inodes, root, base = task
    if base is not None:
        pieces = [(_whole(path, base), names) for path, names in pieces]
    if root is not None:
        folder, root_inode = root
        _must_see_folder(folder if base is None else base + folder, root_inode, "the root", True)
    checked = None
    for (path, names), inode in zip(pieces, inodes):
        if inode is not None and path != checked:
            _must_see_folder(os.fsencode(path), inode,
                             "the subtree" if names is None else "the folder", False)
            checked = path
    frames = []
    start = 0
    for i, (path, names) in enumerate(pieces):
        if names is None:
            continue
        try:
            os.close(os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC))
            continue
        except OSError as failure:
            if failure.errno in (errno.EMFILE, errno.ENFILE):
                continue
            error = failure.errno
        if i > start:
            frames.append(_walked(pieces[start:i], include, exclude, io))
        frames.append(_unopened_rows(path, names, error, include, exclude, io))
        start = i + 1
    if start < len(pieces) or not frames:
        frames.append(_walked(pieces[start:], include, exclude, io))
    frame = pandas.concat(frames, ignore_index=True) if len(frames) > 1 else frames[0]
    return frame if base is None else _shown_as_given(frame, base)


def _walked(pieces: List[Piece], include: List[bytes], exclude: List[bytes],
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


def _inodes(pieces: List[Piece]) -> List[Optional[int]]:
    """The inode of each piece's folder as the client sees it, for a worker
    to tell a folder of another file system under the same path; None
    where the client sees no folder there."""
    inodes: List[Optional[int]] = []
    for path, _ in pieces:
        found = None
        try:
            status = os.stat(path)
        except OSError:
            status = None
        if status is not None and stat.S_ISDIR(status.st_mode):
            found = status.st_ino
        inodes.append(found)
    return inodes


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
    the walk reads them. The DataFrame's partitions come in the walk's
    order, so that its rows are QEVR_scan's for `root`; each partition's
    index counts from 0. `include`, `exclude` and `io` are qevr.scan's.

    A relative root is read from the client's working directory. A worker
    that does not see the root the client sees as a folder, or sees
    another folder than the client's under a subtree's path, raises
    WorkerCannotSee, naming itself and the folder, when the frame is
    computed; a folder it cannot open gives open_failed rows with the
    errno: the subtree's, or one for each file the client listed in it.
    """
    given = _given(root)
    if subtrees is None:
        subtrees = 4 * max(1, len(client.scheduler_info().get("workers", ())))
    subtrees = _size(subtrees, "subtrees")
    includes, excludes = qevr._patterns(include, "include"), qevr._patterns(exclude, "exclude")
    if not isinstance(io, str):
        raise TypeError(f"io must be a str, not {type(io).__name__}")
    encoded = os.fsencode(given)
    base = _working()[0] if _relative(encoded) else None
    try:
        status = os.stat(encoded)
        seen = (encoded, status.st_ino) if stat.S_ISDIR(status.st_mode) else None
    except OSError:
        seen = None
    tasks = _tasks(_cut(given, subtrees), subtrees, SHARD_SIZE)
    sent: List[TreeTask] = [(task, _inodes(task), seen, base) for task in tasks]
    sizes = [sum(len(name) + 40 for _, names in task if names for name in names)
             for task in tasks]
    futures = client.map(_scan_pieces, _sent(client, sent, sizes), include=includes,
                         exclude=excludes, io=io, pure=False)
    return _frame_of_futures(futures)
