"""DataFrames of rows, from the columns the extension module builds."""

from typing import Any, Iterable, List, Sequence

import numpy
import pandas

from ._row import Row

COLUMNS = Row._fields

# Nullable unsigned columns: a field is None where a file has no header,
# and a data length or a playing time may need all 64 bits.
NUMBER_COLUMNS = (
    "frequency",
    "channels",
    "data_length",
    "file_size",
    "comment_length",
    "duration_ms",
)


def frame_of_columns(columns: Sequence[Any]) -> pandas.DataFrame:
    """The DataFrame of the extension module's columns: each number's
    values and mask make a UInt64 array."""
    # The frame copies them once, into one block for the objects: pandas
    # concatenates frames of separate object columns slowly where a column
    # holds None alone (it looks at each value), and a Dask scan's
    # partitions are concatenated so.
    data = {}
    for name, column in zip(COLUMNS, columns):
        if name in NUMBER_COLUMNS:
            values, missing = column
            data[name] = pandas.arrays.IntegerArray(values, missing)
        else:
            data[name] = column
    return pandas.DataFrame(data, columns=COLUMNS)


def columns_of_rows(rows: Iterable[Row]) -> List[Any]:
    """The columns of Rows made in Python, as the extension module gives
    them: the numbers never pass through floats, so every 64-bit value
    stays exact beside a None."""
    listed = list(rows)
    count = len(listed)
    fields = list(zip(*listed)) if listed else [()] * len(COLUMNS)
    columns: List[Any] = []
    for name, field in zip(COLUMNS, fields):
        if name in NUMBER_COLUMNS:
            values = numpy.fromiter((0 if v is None else v for v in field), numpy.uint64, count)
            missing = numpy.fromiter((v is None for v in field), numpy.bool_, count)
            columns.append((values, missing))
        else:
            # fromiter, as an assignment would take a tuple of problems
            # for a row of values.
            columns.append(numpy.fromiter(field, object, count))
    return columns
