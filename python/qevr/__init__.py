"""Read the headers of ADPCM and QEVRPCM audio files.

    qevr.inspect(path)        the Row of one file
    qevr.decode(data)         the Row of bytes in memory
    qevr.scan(*paths)         the Rows of files and folder trees, as QEVR_scan

Troubles with a file are in its row (its status and problems); only
arguments of the wrong type or value raise TypeError or ValueError.
"""

import fnmatch
import os
import re
from typing import Callable, Iterable, Iterator, List, Optional, Union

from ._row import Row
from ._qevr import _Scanner, decode, inspect, library_version

__all__ = ["Row", "decode", "inspect", "scan", "__version__"]

__version__: str = library_version()

PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Patterns = Union[str, bytes, Iterable[Union[str, bytes]]]


def scan(*paths: PathArg, include: Patterns = (), exclude: Patterns = ()) -> Iterator[Row]:
    """The rows of `paths`, in the order and by the rules of QEVR_scan.

    A path that is a folder is walked: its entries in byte-wise order of
    their names, each folder's entries before the next entry. The walk
    follows no symbolic link and reads regular files only; a folder that
    cannot be opened gives an open_failed row. A walked row's path is the
    given path joined to the names with '/', of the given path's type.

    `include` and `exclude` are fnmatch patterns (one, or several) that
    choose among the files met in a walk by their names: a file is read
    when it matches some pattern of `include` (if any) and none of
    `exclude`. Paths given are always read.

    Rows come as their files are read; closing the iterator closes every
    folder it holds open.
    """
    keep = _name_filter(_patterns(include, "include"), _patterns(exclude, "exclude"))
    return _rows(_Scanner(paths, keep))


def _rows(scanner: _Scanner) -> Iterator[Row]:
    try:
        while True:
            batch = scanner.next_batch()
            if not batch:
                return
            yield from batch
    finally:
        scanner.close()


def _patterns(patterns: Patterns, name: str) -> List[Union[str, bytes]]:
    if isinstance(patterns, (str, bytes)):
        return [patterns]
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
    return listed


def _matcher(patterns: List[Union[str, bytes]], as_bytes: bool) -> Optional[Callable]:
    """One regular expression for all `patterns`, as fnmatch reads each."""
    if not patterns:
        return None
    if as_bytes:
        # As fnmatch does for bytes: byte for byte, through Latin-1.
        texts = [os.fsencode(p).decode("latin-1") for p in patterns]
        return re.compile("|".join(map(fnmatch.translate, texts)).encode("latin-1")).match
    return re.compile("|".join(fnmatch.translate(os.fsdecode(p)) for p in patterns)).match


def _name_filter(include: List[Union[str, bytes]], exclude: List[Union[str, bytes]]):
    """What the walk asks about each folder's files, or None to read all."""
    if not include and not exclude:
        return None
    matchers = {
        as_bytes: (_matcher(include, as_bytes), _matcher(exclude, as_bytes))
        for as_bytes in (False, True)
    }

    def keep(names: list) -> List[bool]:
        wanted, unwanted = matchers[isinstance(names[0], bytes)]
        return [
            (wanted is None or wanted(name) is not None)
            and (unwanted is None or unwanted(name) is None)
            for name in names
        ]

    return keep
