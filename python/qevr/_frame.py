"""DataFrames of rows, from the columns the extension module builds."""

from typing import Any, Iterable, List, Sequence

import numpy
import pandas

from ._row import Row

COLUMNS = Row._fields

# Nullable signed columns: a field is None where a file has no header, and
# differences of sizes and lengths must not wrap as unsigned ones do. Every
# number a real file gives fits: frequency and a QEVRPCM data length are
# 32-bit, a file's size (and an ADPCM data length) is a signed 64-bit
# offset, and a playing time of 2^63 ms is some 292 million years.
NUMBER_COLUMNS = (
    "frequency",
    "channels",
    "data_length",
    "file_size",
    "comment_length",
    "duration_ms",
)

# The problems as the tab-separated report writes them, comma-joined, in
# pandas' nullable string type: `.str.contains("truncated")` is a boolean
# column whose <NA> (a row without a header) a filter takes as False.
PROBLEMS_DTYPE = "string"

INT64_MAX = numpy.iinfo(numpy.int64).max


def signed(values: "numpy.ndarray[Any, Any]", missing: "numpy.ndarray[Any, Any]") -> Any:
    """An Int64 array of uint64 values and their mask, without a copy: a
    value beyond a signed 64-bit integer (only a stream size given to
    qevr.decode, or an ADPCM playing time of more than 2^63 ms) is <NA>."""
    beyond = values > INT64_MAX
    if beyond.any():
        missing = missing | beyond
        values = numpy.where(beyond, 0, values)
    return pandas.arrays.IntegerArray(values.view(numpy.int64), missing)


def problems_text(problems: "numpy.ndarray[Any, Any]") -> Any:
    """The tuples of problem names (None without a header) as comma-joined
    texts: the few distinct tuples joined once each."""
    codes, distinct = pandas.factorize(problems)
    joined = numpy.array([",".join(names) for names in distinct] + [pandas.NA], dtype=object)
    return pandas.array(joined[codes], dtype=PROBLEMS_DTYPE)


def frame_of_columns(columns: Sequence[Any]) -> pandas.DataFrame:
    """The DataFrame of the extension module's columns: each number's
    values and mask make an Int64 array, the problems a string array."""
    # The frame copies them once, into one block for the objects: pandas
    # concatenates frames of separate object columns slowly where a column
    # holds None alone (it looks at each value), and a Dask scan's
    # partitions are concatenated so.
    data = {}
    for name, column in zip(COLUMNS, columns):
        if name in NUMBER_COLUMNS:
            values, missing = column
            data[name] = signed(values, missing)
        elif name == "problems":
            data[name] = problems_text(column)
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
