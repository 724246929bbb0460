"""What the tests of DataFrames share: a frame's records as Rows again."""

import numbers

import pandas

import qevr

_PROBLEMS = qevr.Row._fields.index("problems")


def _plain(value):
    if value is pandas.NA:
        return None
    return int(value) if isinstance(value, numbers.Integral) else value


def rows_of(frame: pandas.DataFrame):
    """The DataFrame's records as Rows: <NA> is None, numbers ints, the
    comma-joined problems a tuple of names."""
    rows = []
    for record in frame.itertuples(index=False, name=None):
        fields = list(map(_plain, record))
        if fields[_PROBLEMS] is not None:
            fields[_PROBLEMS] = tuple(fields[_PROBLEMS].split(",")) if fields[_PROBLEMS] else ()
        rows.append(qevr.Row(*fields))
    return rows
