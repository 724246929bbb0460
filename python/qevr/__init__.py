"""Read the headers of ADPCM and QEVRPCM audio files.

    qevr.inspect(path)        the Row of one file
    qevr.decode(data)         the Row of bytes in memory
    qevr.scan(*paths)         the Rows of files and folder trees, as QEVR_scan
    qevr.frame(*paths)        the same rows as a pandas DataFrame
    qevr.columns(*paths)      the same rows as NumPy arrays, one per field
    qevr.read_report(path)    a report of QEVR_scan as the frame of qevr.frame

Troubles with a file are in its row (its status and problems); only
arguments of the wrong type or value raise TypeError or ValueError.
"""

import inspect as _inspect
import os
import sys
import weakref
from typing import TYPE_CHECKING, Any, Dict, Iterable, Iterator, List, Optional, Union

from ._row import Row
from ._qevr import _Scanner, decode, inspect, library_version

if TYPE_CHECKING:
    import numpy
    import pandas

__all__ = ["Row", "columns", "decode", "frame", "inspect", "read_report", "scan", "__version__"]

__version__: str = library_version()

PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Patterns = Union[str, bytes, Iterable[Union[str, bytes]]]
Rules = Union[str, Iterable[str]]


def scan(
    *paths: PathArg, include: Patterns = (), exclude: Patterns = (), io: str = "auto",
    expect: Rules = (),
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

    `expect` holds house rules (one, or several), as QEVR_scan's --expect
    takes them, such as "frequency=44100,48000" or "duration=1s..3h": a row
    with a header that breaks one lists "expected_" and the rule's field in
    its problems, its status unchanged. A rule QEVR_scan would refuse
    raises ValueError.

    Rows come as their files are read; closing the iterator, or leaving a
    loop over it, stops the walk and closes every folder it holds open.
    """
    scanner = _scanner(paths, include, exclude, io, expect=expect)
    rows = _rows(scanner)
    _unread[rows] = scanner
    return rows


def columns(
    *paths: PathArg, include: Patterns = (), exclude: Patterns = (), io: str = "auto",
    expect: Rules = (),
) -> Dict[str, "numpy.ndarray[Any, Any]"]:
    """The rows qevr.scan gives for the same arguments, as one NumPy array
    for each field, by name in the order of Row's fields.

    The columns are built by the module as the files are read: no Row is
    made. path, status, format, problems, comment and error are arrays of
    the objects a Row holds; each number is a numpy.ma.MaskedArray of
    uint64 whose mask is true where the Row's field is None. Needs NumPy
    (ImportError without it).
    """
    scanner = _scanner(paths, include, exclude, io, expect=expect)
    try:
        import numpy.ma
    except ImportError as no_numpy:
        scanner.close()
        raise ImportError(f"qevr.columns needs NumPy, which is not installed "
                          f"({_install_hint('numpy', 'python3-numpy')}); "
                          f"qevr.scan works without it: {no_numpy}") from no_numpy
    made = _columns(scanner)

    named = {}
    for name, column in zip(Row._fields, made):
        if isinstance(column, tuple):
            values, missing = column
            column = numpy.ma.MaskedArray(values, mask=missing, copy=False)
        named[name] = column
    return named


def frame(
    *paths: PathArg, include: Patterns = (), exclude: Patterns = (), io: str = "auto",
    expect: Rules = (),
) -> "pandas.DataFrame":
    """The rows qevr.scan gives for the same arguments, as a pandas
    DataFrame: its columns are Row's fields, in order, the numbers nullable
    signed 64-bit integers (Int64), the problems comma-joined texts of
    pandas' nullable string type (as the tab-separated report has them)
    and the rest objects, as qevr.dask.frame_of makes them. Built from
    qevr.columns' arrays without making a Row. Needs pandas.
    """
    frame_of_columns = _pandas_part("qevr.frame", "_frame", "frame_of_columns")
    return frame_of_columns(_columns(_scanner(paths, include, exclude, io, expect=expect)))


def read_report(path: PathArg) -> "pandas.DataFrame":
    """A report QEVR_scan wrote (tab-separated, --csv or --json, told apart
    by its first line) read back into the DataFrame qevr.frame builds of
    the same files: the same columns and dtypes, escapes undone, paths as
    str (as qevr.frame of str paths gives them), comments as bytes, and no
    text taken for a missing value. Needs pandas."""
    return _pandas_part("qevr.read_report", "_report", "read_report")(path)


def _install_hint(distribution: str, debian_package: str) -> str:
    """What installs `distribution` for the interpreter running: Debian's
    package for Debian's own python3, pip for any other (a virtual
    environment, pyenv's), which Debian's packages cannot serve."""
    debian = sys.base_prefix == "/usr" and os.path.realpath(sys.executable).startswith(
        "/usr/bin/python3")
    if debian and sys.prefix == sys.base_prefix:
        return f"Debian: apt-get install {debian_package}"
    where = f"{sys.executable} -m pip install {distribution}"
    if debian:
        return (f"{where}, or {debian_package} in a virtual environment made with "
                "--system-site-packages")
    return where


def _pandas_part(caller: str, module: str, name: str) -> Any:
    """A function of the package's pandas modules, or the ImportError that
    says what installs pandas here."""
    try:
        import importlib
        return getattr(importlib.import_module(f"qevr.{module}"), name)
    except ImportError as missing:
        hint = _install_hint("pandas", "python3-pandas")
        raise ImportError(f"{caller} needs pandas, which is not installed ({hint}): "
                          f"{missing}") from missing


def _scanner(paths, include: Patterns, exclude: Patterns, io: str, listed=None,
             expect: Rules = ()) -> _Scanner:
    if not isinstance(io, str):
        raise TypeError(f"io must be a str, not {type(io).__name__}")
    return _Scanner(
        paths, _patterns(include, "include"), _patterns(exclude, "exclude"), io, listed,
        _rules(expect),
    )


def _rules(expect: Rules) -> List[str]:
    """The house rules as a list of texts."""
    if isinstance(expect, str):
        return [expect]
    try:
        rules = list(expect)
    except TypeError:
        raise TypeError(
            f"expect must be a rule or an iterable of rules, not {type(expect).__name__}"
        ) from None
    for rule in rules:
        if not isinstance(rule, str):
            raise TypeError(f"expect rules must be str, not {type(rule).__name__}")
    return rules


def _columns(scanner: _Scanner) -> Any:
    try:
        return scanner.columns()
    finally:
        scanner.close()


# The scans none of whose rows has been asked for, with their walks: their
# rows can still be had as columns, without a Row made (qevr.dask.frame_of
# takes them so).
_unread: "weakref.WeakKeyDictionary[Iterator[Row], _Scanner]" = weakref.WeakKeyDictionary()


def _unread_scanner(rows: object) -> Optional[_Scanner]:
    """The walk of a scan none of whose rows has been asked for, taken from
    it (it gives no row after); None for anything else."""
    try:
        scanner = _unread.pop(rows, None)  # type: ignore[call-overload]
    except TypeError:  # nothing a weak reference can be made to: no scan
        return None
    if scanner is None or _inspect.getgeneratorstate(rows) != _inspect.GEN_CREATED:  # type: ignore[arg-type]
        return None
    rows.close()  # type: ignore[attr-defined]
    return scanner


# How many times this process has been forked into: a scan made in a parent
# gives a child no row, not even one of a batch the parent had taken.
_forks = 0


def _count_fork() -> None:
    global _forks
    _forks += 1


os.register_at_fork(after_in_child=_count_fork)


def _rows(scanner: _Scanner) -> Iterator[Row]:
    born = _forks
    try:
        while True:
            batch = scanner.next_batch()
            if not batch:
                return
            for row in batch:
                if _forks != born:
                    # The walk's own refusal, which names the fork.
                    scanner.next_batch()
                yield row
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
