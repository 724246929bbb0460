"""Scanning long lists of paths on the workers of a Dask cluster.

    import distributed, qevr.dask
    client = distributed.Client(...)
    frame = qevr.dask.scan(client, paths)   # a dask.dataframe.DataFrame
    frame.compute()                         # a pandas DataFrame, in order

The list is cut into shards of `shard_size` paths; each worker scans whole
shards with qevr.scan, and the partitions of the DataFrame are the shards
in the order of the list, so its rows come in the order QEVR_scan would
write them for the same list. Dask's own scheduler and transport carry
everything; the paths must name the same files on every worker.
"""

import operator
import os
from typing import Iterable, List, Sequence, Union

import dask.dataframe
import pandas

import qevr

__all__ = ["scan", "frame_of"]

COLUMNS = qevr.Row._fields

# Nullable unsigned columns: a field is None where a file has no header,
# and a data length or a playing time may need all 64 bits.
_NUMBER_COLUMNS = (
    "frequency",
    "channels",
    "data_length",
    "file_size",
    "comment_length",
    "duration_ms",
)


def frame_of(rows: Iterable[qevr.Row]) -> pandas.DataFrame:
    """The pandas DataFrame of `rows`, with the column types of scan's."""
    frame = pandas.DataFrame.from_records(list(rows), columns=COLUMNS)
    for column in _NUMBER_COLUMNS:
        frame[column] = pandas.array(frame[column].tolist(), dtype="UInt64")
    # Object columns stay objects however few rows a shard has.
    return frame.astype({c: object for c in COLUMNS if c not in _NUMBER_COLUMNS})


def _scan_shard(paths: List[Union[str, bytes]]) -> pandas.DataFrame:
    return frame_of(qevr.scan(*paths))


def scan(client, paths: Sequence, shard_size: int = 1000) -> dask.dataframe.DataFrame:
    """The rows of `paths`, each shard of them scanned on a worker of `client`.

    `client` is a distributed.Client; the shards are handed to it at once
    and read while the result is built on. The DataFrame's partitions are
    the shards in order, and each partition's index counts from 0.
    """
    # Any integer, NumPy's among them, as Python's own calls take one; a
    # bool is no size.
    if isinstance(shard_size, bool):
        raise TypeError("shard_size must be an int, not bool")
    try:
        shard_size = operator.index(shard_size)
    except TypeError:
        raise TypeError(f"shard_size must be an int, not {type(shard_size).__name__}") from None
    if shard_size < 1:
        raise ValueError("shard_size must be at least 1")
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError("paths must be a list of paths, not one path")
    # Checked here, where a wrong one is a mistake of the caller's, and
    # sent as str or bytes, which every worker can take.
    given = [os.fspath(path) for path in paths]
    if any(("\0" if isinstance(path, str) else b"\0") in path for path in given):
        raise ValueError("embedded null byte in a path")
    meta = frame_of(())
    if not given:
        return dask.dataframe.from_pandas(meta, npartitions=1)
    shards = [given[i : i + shard_size] for i in range(0, len(given), shard_size)]
    futures = client.map(_scan_shard, shards, pure=False)
    frame = dask.dataframe.from_delayed(futures, meta=meta)
    # A DataFrame for a DataFrame's meta, though the call's type allows a Series.
    assert isinstance(frame, dask.dataframe.DataFrame)
    return frame
