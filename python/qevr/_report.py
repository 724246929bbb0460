"""Reports of QEVR_scan read back into the frame qevr.frame builds."""

import csv
import json
import os
import re
from typing import Any, Dict, List, Optional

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
    """The table's fields as texts, none taken for a missing value: pandas'
    parser is fastest so, and the numbers are converted after."""
    options: Dict[str, Any] = {"sep": "\t", "quoting": csv.QUOTE_NONE} if form == "tsv" else {
        "sep": ","}
    # The comma-separated form is UTF-8 throughout; the tab-separated one
    # holds a name's bytes as they are.
    return pandas.read_csv(path, dtype=str, keep_default_na=False, na_filter=False,
                           encoding="utf-8",
                           encoding_errors="surrogateescape" if form == "tsv" else "strict",
                           **options)


def _with_backslash(values: "numpy.ndarray[Any, Any]") -> List[int]:
    return [i for i, text in enumerate(values) if "\\" in text]


def _number(texts: pandas.Series) -> Any:
    """An Int64 array of a column of decimal texts, <NA> where one is empty."""
    values = texts.to_numpy(dtype=object)
    missing = values == ""
    return signed(numpy.where(missing, "0", values).astype(numpy.uint64), missing)


def _frame_of_table(path: Any, form: str) -> pandas.DataFrame:
    texts = _texts_of_table(path, form)
    if list(texts.columns) != list(COLUMNS):
        raise ValueError(f"{os.fsdecode(os.fspath(path))}: the heading names other fields")
    column = {name: texts[name].to_numpy(dtype=object) for name in TEXT_COLUMNS}
    recognised = texts.status.isin(RECOGNISED).to_numpy()
    if form == "csv":
        for name in ("path", "comment"):
            values = column[name] = column[name].copy()
            for i, text in enumerate(values):
                if text.startswith(_FORMULA_STARTS):
                    values[i] = text[1:]
    data: Dict[str, Any] = {}
    paths = column["path"].copy()
    for i in _with_backslash(paths):
        paths[i] = os.fsdecode(_unescaped(paths[i]))
    data["path"] = paths
    data["status"] = column["status"]
    formats = column["format"].copy()
    for i in _with_backslash(formats):
        formats[i] = _unescaped(formats[i]).decode("ascii", "surrogateescape")
    formats[formats == ""] = None
    data["format"] = formats
    for name in NUMBER_COLUMNS:
        data[name] = _number(texts[name])
    problems = column["problems"].copy()
    problems[~recognised] = pandas.NA
    data["problems"] = pandas.array(problems, dtype=PROBLEMS_DTYPE)
    texts_of_comments = column["comment"]
    comments = numpy.fromiter((text.encode("utf-8", "surrogateescape")
                               for text in texts_of_comments), object, len(texts_of_comments))
    for i in _with_backslash(texts_of_comments):
        comments[i] = _unescaped(texts_of_comments[i])
    comments[~recognised] = None
    data["comment"] = comments
    errors = column["error"].copy()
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
        text = report.read()
    # One parse of the lines as an array: a call for each line costs more.
    lines = json.loads(b"[" + b",".join(line for line in text.splitlines() if line.strip()) + b"]")
    count = len(lines)
    data: Dict[str, Any] = {}
    # An empty path is written as null; a text that is no UTF-8 as its bytes.
    data["path"] = numpy.fromiter(
        (path if isinstance(path, str) else os.fsdecode(bytes(path or b""))
         for path in (line["path"] for line in lines)), object, count)
    data["status"] = numpy.fromiter((line["status"] for line in lines), object, count)
    data["format"] = numpy.fromiter(
        (name if name is None or isinstance(name, str) else
         bytes(name).decode("ascii", "surrogateescape")
         for name in (line["format"] for line in lines)), object, count)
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
