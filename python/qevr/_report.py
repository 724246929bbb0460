"""Reports of QEVR_scan read back into the frame qevr.frame builds."""

import csv
import json
import os
import re
from typing import Any, Callable, Dict, List, Optional

import numpy
import pandas

from ._frame import COLUMNS, NUMBER_COLUMNS, PROBLEMS_DTYPE, signed

RECOGNISED = ("ok", "truncated", "implausible")
TEXT_COLUMNS = ("path", "status", "format", "problems", "comment", "error")

# The escapes of the tab-separated and comma-separated texts: a backslash,
# tab, line feed and carriage return by letter, any other byte as three
# octal digits.
_ESCAPE = re.compile(rb"\\([\\tnr]|[0-7]{3})")
_LETTERS = {b"\\": b"\\", b"t": b"\t", b"n": b"\n", b"r": b"\r"}

# The first characters a spreadsheet runs as a formula, before which the
# comma-separated form puts an apostrophe in a path or a comment.
_FORMULA_STARTS = ("'=", "'+", "'-", "'@")


def _unescaped(text: str) -> bytes:
    """A field's bytes: the text as read (bytes that are no UTF-8 kept as
    surrogates), its escapes undone."""
    raw = text.encode("utf-8", "surrogateescape")
    return _ESCAPE.sub(lambda m: _LETTERS.get(m[1]) or bytes([int(m[1], 8)]), raw)


def _form(path: Any) -> Optional[str]:
    """"tsv", "csv" or "json" by the report's first line; None for an
    empty report (JSON Lines of no row)."""
    with open(path, "rb") as report:
        first = report.readline()
    if not first.strip():
        return None
    if first.startswith(b"{"):
        return "json"
    for form, separator in (("tsv", b"\t"), ("csv", b",")):
        if first.rstrip(b"\r\n") == separator.join(name.encode() for name in COLUMNS):
            return form
    raise ValueError(f"{os.fsdecode(os.fspath(path))} is no report of QEVR_scan: its first line "
                     "is neither the heading of the tab- or comma-separated rows nor a JSON object")


def _texts_of_table(path: Any, form: str) -> pandas.DataFrame:
    """The table's fields as texts, nothing taken for a missing value but
    the empty number."""
    options: Dict[str, Any] = {"sep": "\t", "quoting": csv.QUOTE_NONE} if form == "tsv" else {
        "sep": ","}
    dtypes: Dict[str, Any] = {name: str for name in TEXT_COLUMNS}
    dtypes.update((name, "UInt64") for name in NUMBER_COLUMNS)
    return pandas.read_csv(
        path, dtype=dtypes,
        keep_default_na=False, na_values={name: [""] for name in NUMBER_COLUMNS},
        encoding="utf-8", encoding_errors="surrogateescape", **options)


def _map_escaped(texts: pandas.Series, convert: Callable[[str], Any],
                 plain: Optional[Callable[[str], Any]] = None) -> "numpy.ndarray[Any, Any]":
    """Each text through `plain` (if given), the few with a backslash
    through `convert` instead."""
    values = texts.to_numpy(dtype=object)
    escaped = numpy.flatnonzero(texts.str.contains("\\", regex=False).to_numpy(dtype=bool))
    if plain is not None:
        values = numpy.fromiter(map(plain, values), object, len(values))
    else:
        values = values.copy()
    for i in escaped:
        values[i] = convert(texts.iat[i])
    return values


def _frame_of_table(path: Any, form: str) -> pandas.DataFrame:
    texts = _texts_of_table(path, form)
    if list(texts.columns) != list(COLUMNS):
        raise ValueError(f"{os.fsdecode(os.fspath(path))}: the heading names other fields")
    recognised = texts.status.isin(RECOGNISED).to_numpy()
    if form == "csv":
        for name in ("path", "comment"):
            quoted = texts[name].str.startswith(_FORMULA_STARTS)
            if quoted.any():
                texts.loc[quoted, name] = texts.loc[quoted, name].str.slice(1)
    data: Dict[str, Any] = {}
    data["path"] = _map_escaped(texts.path, lambda text: os.fsdecode(_unescaped(text)))
    data["status"] = texts.status.to_numpy(dtype=object)
    formats = _map_escaped(texts.format, lambda text: _unescaped(text).decode(
        "ascii", "surrogateescape"))
    formats[texts.format.to_numpy() == ""] = None
    data["format"] = formats
    for name in NUMBER_COLUMNS:
        column = texts[name]
        data[name] = signed(column.to_numpy(dtype=numpy.uint64, na_value=0),
                            column.isna().to_numpy())
    problems = texts.problems.astype(PROBLEMS_DTYPE)
    problems[~recognised] = pandas.NA
    data["problems"] = problems.array
    comments = _map_escaped(texts.comment, _unescaped,
                            lambda text: text.encode("utf-8", "surrogateescape"))
    comments[~recognised] = None
    data["comment"] = comments
    errors = texts.error.to_numpy(dtype=object)
    errors[errors == ""] = None
    data["error"] = errors
    return pandas.DataFrame(data, columns=COLUMNS)


def _json_bytes(value: Any) -> Optional[bytes]:
    """A JSON text as QEVR_scan writes it: a string, or the byte values of
    one that is no UTF-8."""
    if value is None:
        return None
    return bytes(value) if isinstance(value, list) else value.encode("utf-8", "surrogateescape")


def _frame_of_json(path: Any) -> pandas.DataFrame:
    with open(path, "rb") as report:
        lines = [json.loads(line) for line in report if line.strip()]
    count = len(lines)
    data: Dict[str, Any] = {}
    # An empty path is written as null.
    data["path"] = numpy.fromiter(
        (os.fsdecode(_json_bytes(line["path"]) or b"") for line in lines), object, count)
    data["status"] = numpy.fromiter((line["status"] for line in lines), object, count)
    data["format"] = numpy.fromiter(
        (None if line["format"] is None else
         _json_bytes(line["format"]).decode("ascii", "surrogateescape")  # type: ignore[union-attr]
         for line in lines), object, count)
    for name in NUMBER_COLUMNS:
        field = [line[name] for line in lines]
        values = numpy.fromiter((0 if v is None else v for v in field), numpy.uint64, count)
        missing = numpy.fromiter((v is None for v in field), numpy.bool_, count)
        data[name] = signed(values, missing)
    recognised = [line["status"] in RECOGNISED for line in lines]
    data["problems"] = pandas.array(
        [",".join(line["problems"] or ()) if known else pandas.NA
         for line, known in zip(lines, recognised)], dtype=PROBLEMS_DTYPE)
    data["comment"] = numpy.fromiter(
        ((_json_bytes(line["comment"]) or b"") if known else None
         for line, known in zip(lines, recognised)), object, count)
    data["error"] = numpy.fromiter((line["error"] for line in lines), object, count)
    return pandas.DataFrame(data, columns=COLUMNS)


def read_report(path: Any) -> pandas.DataFrame:
    """The rows of a report QEVR_scan wrote, tab-separated (its default),
    comma-separated (--csv) or JSON Lines (--json), told apart by the
    first line, as the DataFrame qevr.frame builds of the same files:
    the same columns and dtypes, every escape undone, the paths str
    (bytes that are no UTF-8 as os.fsdecode keeps them) and the comments
    bytes, and nothing taken for a missing value but an empty field."""
    form = _form(path)
    if form is None:
        from ._frame import frame_of_columns, columns_of_rows
        return frame_of_columns(columns_of_rows(()))
    if form == "json":
        return _frame_of_json(path)
    return _frame_of_table(path, form)


__all__: List[str] = ["read_report"]
