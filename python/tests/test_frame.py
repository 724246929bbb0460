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
from frames import rows_of


def frame_of_rows(rows):
    return frame_of_columns(columns_of_rows(rows))


def assert_frames_equal(made, expected):
    """Values, dtypes, column order and index alike, every number exact."""
    pandas.testing.assert_frame_equal(made, expected, check_exact=True)
    assert list(made.dtypes) == list(expected.dtypes)


def fields_of(frame):
    """The frame's records as Rows' fields: <NA> is None, numbers ints,
    the comma-joined problems a tuple of names."""
    return [tuple(row) for row in rows_of(frame)]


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
    """Beyond 2**53, where a float would round, up to 2**63 - 1, the
    largest size a file can have, in columns that hold None too; beyond it
    (a stream size only qevr.decode is told of) <NA>."""
    rows = [qevr.decode(adpcm(), stream_size=2**63 - 1),
            qevr.decode(qevrpcm(data_length=2**32 - 1), stream_size=2**53 + 1),
            qevr.decode(b"not a header"),
            qevr.decode(adpcm(), stream_size=12)]
    assert rows[0].file_size == 2**63 - 1 and rows[2].file_size is None
    assert fields_of(frame_of_rows(rows)) == [tuple(row) for row in rows]
    beyond = qevr.decode(adpcm(), stream_size=2**63)
    assert fields_of(frame_of_rows([beyond])) == [
        tuple(beyond._replace(file_size=None, data_length=2**63 - 10))]


def test_every_number_is_int64_and_the_problems_text(tree):
    """Differences of sizes do not wrap, and the problems filter in one
    vectorised call."""
    made = qevr.frame(tree + b"/cases")
    numbers = ["frequency", "channels", "data_length", "file_size", "comment_length",
               "duration_ms"]
    assert {name: str(made[name].dtype) for name in numbers} == dict.fromkeys(numbers, "Int64")
    assert str(made.problems.dtype) == "string"
    assert {str(made[name].dtype) for name in ("path", "status", "format", "comment",
                                               "error")} == {"object"}
    recognised = made[made.status.isin(["ok", "truncated", "implausible"])]
    # A QEVRPCM file's bytes beyond (or short of) its header's announcement.
    qevrpcm_rows = recognised[recognised.format.str.startswith("QEVRPCM")]
    beyond = qevrpcm_rows.file_size - (18 + qevrpcm_rows.comment_length + qevrpcm_rows.data_length)
    assert beyond.min() < 0 and str(beyond.dtype) == "Int64"
    rows = {row.path: row for row in qevr.scan(tree + b"/cases")}
    truncated = made[made.problems.str.contains("truncated")]
    assert set(truncated.path) == {path for path, row in rows.items()
                                   if row.problems and "truncated" in row.problems}
    assert len(truncated) > 3
    both = made.problems.str.split(",").map(
        lambda names: names is not pandas.NA and {"bad_channels", "bad_version"} <= set(names))
    assert set(made.path[both]) == {path for path, row in rows.items()
                                    if row.problems and {"bad_channels", "bad_version"}
                                    <= set(row.problems)}
    assert made.problems[made.status == "ok"].eq("").all()
    assert made.problems[made.status == "not_recognised"].isna().all()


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
    assert lines[1].startswith("ImportError qevr.columns needs NumPy, which is not installed "
                               f"({qevr._install_hint('numpy', 'python3-numpy')}); "
                               "qevr.scan works without it: ")
    assert lines[2].startswith("ImportError qevr.frame needs pandas, which is not installed "
                               f"({qevr._install_hint('pandas', 'python3-pandas')}): ")
    assert len(lines) == 3


@pytest.mark.parametrize("base_prefix, prefix, executable, hint", [
    ("/usr", "/usr", "/usr/bin/python3.11", "Debian: apt-get install python3-pandas"),
    ("/usr", "/venv", "/venv/bin/python", "/venv/bin/python -m pip install pandas, or "
     "python3-pandas in a virtual environment made with --system-site-packages"),
    ("/opt/pyenv/versions/3.12.1", "/opt/pyenv/versions/3.12.1",
     "/opt/pyenv/versions/3.12.1/bin/python3", "/opt/pyenv/versions/3.12.1/bin/python3 -m pip "
     "install pandas"),
    ("/opt/python3.12", "/home/u/venv", "/home/u/venv/bin/python",
     "/home/u/venv/bin/python -m pip install pandas"),
], ids=["debian", "debian_venv", "pyenv", "other_venv"])
def test_a_missing_package_names_what_installs_it_here(monkeypatch, base_prefix, prefix,
                                                         executable, hint):
    monkeypatch.setattr(sys, "base_prefix", base_prefix)
    monkeypatch.setattr(sys, "prefix", prefix)
    monkeypatch.setattr(sys, "executable", executable)
    monkeypatch.setattr(os.path, "realpath", lambda path: "/usr/bin/python3.11"
                        if path.startswith("/usr/bin/") or path.startswith("/venv/") else path)
    assert qevr._install_hint("pandas", "python3-pandas") == hint


def test_without_dask_qevr_dask_says_what_installs_it():
    child = subprocess.run([sys.executable, "-c", """
import sys
sys.modules["dask"] = None
try:
    import qevr.dask
except ImportError as error:
    print(error)
"""], capture_output=True, text=True, check=False)
    assert child.returncode == 0, child.stderr
    hint = qevr._install_hint("pandas dask distributed",
                              "python3-pandas python3-dask python3-distributed")
    assert child.stdout.startswith("qevr.dask needs pandas, Dask and distributed, which are not "
                                   f"all installed ({hint}): ")
