"""qevr.columns and qevr.frame: the rows of qevr.scan as columns built by
the module, and the DataFrame of them, equal to the one made of Rows."""

import os
import subprocess
import sys

import pytest

numpy = pytest.importorskip("numpy", reason="qevr.columns needs NumPy, which is not installed")
pandas = pytest.importorskip("pandas", reason="qevr.frame needs pandas, which is not installed")

import qevr
from qevr._frame import columns_of_rows, frame_of_columns
from support import adpcm, make_tree, qevrpcm


def frame_of_rows(rows):
    return frame_of_columns(columns_of_rows(rows))


def assert_frames_equal(made, expected):
    """Values, dtypes, column order and index alike, every number exact."""
    pandas.testing.assert_frame_equal(made, expected, check_exact=True)
    assert list(made.dtypes) == list(expected.dtypes)


def fields_of(frame):
    """The frame's records as Rows' fields: <NA> is None, numbers ints."""
    def plain(value):
        if value is pandas.NA:
            return None
        return int(value) if isinstance(value, (int, numpy.integer)) else value
    return [tuple(map(plain, record)) for record in frame.itertuples(index=False, name=None)]


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    root = bytes(tmp_path_factory.mktemp("frame")) + b"/archive"
    make_tree(root)
    return root


# Every status and problem, odd names, links and FIFOs the walk skips, and
# given paths (a missing one, a file, an empty name) beside folders.
CALLS = {
    "tree": lambda tree: ((tree,), {}),
    "tree_with_slash": lambda tree: ((tree + b"/",), {}),
    "given_paths": lambda tree: ((tree + b"/cases/ok.qevr", b"/nonexistent", tree + b"/mixed",
                                  b"", tree + b"/link_to_file", tree + b"/empty"), {}),
    "patterns": lambda tree: ((tree,), {"include": "*.qevr", "exclude": b"ok*"}),
    "threads": lambda tree: ((tree + b"/many",), {"io": "threads"}),
    "nothing_read": lambda tree: ((tree + b"/empty",), {}),
    "no_paths": lambda tree: ((), {}),
}


@pytest.mark.parametrize("as_text", [False, True], ids=["bytes", "str"])
@pytest.mark.parametrize("call", list(CALLS.values()), ids=list(CALLS))
def test_frame_is_the_frame_of_the_rows(tree, call, as_text):
    paths, options = call(tree)
    if as_text:
        paths = tuple(os.fsdecode(path) for path in paths)
    rows = list(qevr.scan(*paths, **options))
    made = qevr.frame(*paths, **options)
    assert_frames_equal(made, frame_of_rows(rows))
    assert fields_of(made) == [tuple(row) for row in rows]
    columns = qevr.columns(*paths, **options)
    assert list(columns) == list(qevr.Row._fields)
    for i, (name, column) in enumerate(columns.items()):
        expected = [row[i] for row in rows]
        if isinstance(column, numpy.ma.MaskedArray):
            assert column.dtype == numpy.uint64
            assert [None if masked else int(value)
                    for value, masked in zip(column.data, column.mask)] == expected, name
        else:
            assert column.dtype == object and list(column) == expected, name


def test_numbers_stay_exact_beside_none():
    """Beyond 2**53, where a float would round, and beyond 2**63, where a
    signed column ends, in columns that hold None too."""
    rows = [qevr.decode(adpcm(), stream_size=2**64 - 1),
            qevr.decode(qevrpcm(data_length=2**32 - 1), stream_size=2**53 + 1),
            qevr.decode(b"not a header"),
            qevr.decode(adpcm(), stream_size=12)]
    assert rows[0].file_size == 2**64 - 1 and rows[2].file_size is None
    assert fields_of(frame_of_rows(rows)) == [tuple(row) for row in rows]


def test_columns_are_what_pandas_wraps_without_a_copy(tree):
    for name, column in qevr.columns(tree).items():
        if isinstance(column, numpy.ma.MaskedArray):
            wrapped = pandas.arrays.IntegerArray(column.data, column.mask)
            assert numpy.shares_memory(wrapped._data, column.data), name
            assert numpy.shares_memory(wrapped._mask, column.mask), name


def test_without_numpy_scan_works_and_columns_say_why(tree):
    child = subprocess.run(
        [sys.executable, "-c", """
import sys
sys.modules["numpy"] = None  # import numpy raises ImportError
import qevr
print(len(list(qevr.scan(sys.argv[1]))))
for call in (qevr.columns, qevr.frame):
    try:
        call(sys.argv[1])
    except ImportError as error:
        print(type(error).__name__, error)
""", os.fsdecode(tree + b"/cases")], capture_output=True, text=True, check=False)
    assert child.returncode == 0, child.stderr
    lines = child.stdout.splitlines()
    assert lines[0] == str(len(list(qevr.scan(tree + b"/cases"))))
    assert lines[1] == ("ImportError qevr's columns need NumPy, which is not installed "
                        "(Debian: python3-numpy); qevr.scan works without it")
    assert lines[2].startswith("ImportError qevr.frame needs pandas, which is not installed "
                               "(Debian: python3-pandas): ")
    assert len(lines) == 3
