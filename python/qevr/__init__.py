"""Read the headers of ADPCM and QEVRPCM audio files.

    qevr.inspect(path)        the Row of one file
    qevr.decode(data)         the Row of bytes in memory
    qevr.scan(*paths)         the Rows of files and folder trees, as QEVR_scan

Troubles with a file are in its row (its status and problems); only
arguments of the wrong type or value raise TypeError or ValueError.
"""

import os
from typing import Iterable, Iterator, List, Union

from ._row import Row
from ._qevr import _Scanner, decode, inspect, library_version

__all__ = ["Row", "decode", "inspect", "scan", "__version__"]

__version__: str = library_version()

PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Patterns = Union[str, bytes, Iterable[Union[str, bytes]]]


def scan(
    *paths: PathArg, include: Patterns = (), exclude: Patterns = (), io: str = "auto"
) -> Iterator[Row]:
    """The rows of `paths`, in the order and by the rules of QEVR_scan.

    The walk is QEVR_scan's own. A path that is a folder is walked: its
    entries in byte-wise order of their names, each folder's entries before
    the next entry. The walk follows no symbolic link and reads regular
    files only; a folder that cannot be opened gives an open_failed row,
    and one whose listing fails part-way a list_failed row after the rows
    it could give. A walked row's path is the given path joined to the
    names with '/', of the given path's type.

    `include` and `exclude` are fnmatch(3) patterns (one, or several), as
    QEVR_scan's --include and --exclude, that choose among the files met in
    a walk by their names: a file is read when it matches some pattern of
    `include` (if any) and none of `exclude`. Paths given are always read.

    `io` is the engine, as QEVR_scan's --io: "auto" (io_uring where the
    kernel allows it, else threads), "uring" (OSError where it is not
    available) or "threads".

    Rows come as their files are read; closing the iterator, or leaving a
    loop over it, stops the walk and closes every folder it holds open.
    """
    if not isinstance(io, str):
        raise TypeError(f"io must be a str, not {type(io).__name__}")
    scanner = _Scanner(
        paths, _patterns(include, "include"), _patterns(exclude, "exclude"), io
    )
    return _rows(scanner)


def _rows(scanner: _Scanner) -> Iterator[Row]:
    try:
        while True:
            batch = scanner.next_batch()
            if not batch:
                return
            yield from batch
    finally:
        scanner.close()


def _patterns(patterns: Patterns, name: str) -> List[bytes]:
    """The patterns in the bytes the walk matches names with."""
    if isinstance(patterns, (str, bytes)):
        patterns = [patterns]
    try:
        listed = list(patterns)
    except TypeError:
        raise TypeError(
            f"{name} must be a pattern or an iterable of patterns, "
            f"not {type(patterns).__name__}"
        ) from None
    for pattern in listed:
        if not isinstance(pattern, (str, bytes)):
            raise TypeError(f"{name} patterns must be str or bytes, not {type(pattern).__name__}")
    return [os.fsencode(pattern) for pattern in listed]
