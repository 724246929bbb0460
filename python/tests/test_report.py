"""qevr.read_report: each form of QEVR_scan's report read back into the
frame qevr.frame builds of the same files, field by field."""

import csv
import os
import re
import subprocess

import pytest

pandas = pytest.importorskip("pandas",
                             reason="qevr.read_report needs pandas, which is not installed")

import qevr
from support import SCAN, SOURCE_DIR, complete, make_tree, write

# Comments a CSV reader's defaults take for missing values or numbers, and
# those the comma-separated form quotes or guards against a spreadsheet.
AWKWARD_COMMENTS = [b"N/A", b"null", b"NA", b"nan", b"NaN", b"#N/A", b"None", b"-nan", b"",
                    b"1e3", b"007", b" lead", b"trail ", b"a,b", b'"q"', b"=1+2", b"-x",
                    b"+y", b"@z", b"'plain", b"\t=tab first", b"\\x41", b"\\101"]
# Paths given as they are, from the tree's folder: the comma-separated form
# puts an apostrophe before those a spreadsheet would run.
GIVEN = ["=top.qevr", "@at.qevr", "+plus.qevr", "-dash.qevr", "archive", "missing"]

FORMS = {"tsv": [], "csv": ["--csv"], "json": ["--json"]}


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    folder = bytes(tmp_path_factory.mktemp("report"))
    make_tree(folder + b"/archive")
    comments = folder + b"/archive/comments"
    os.mkdir(comments)
    for i, comment in enumerate(AWKWARD_COMMENTS):
        write(comments + b"/%02d" % i, complete(comment))
    for name in GIVEN[:4]:
        write(folder + b"/" + name.encode(), complete(name.encode()))
    return folder


def report(folder: bytes, form: str, *paths: str) -> str:
    """QEVR_scan's report of `paths`, in the folder they are relative to."""
    written = os.path.join(os.fsdecode(folder), f"report.{form}")
    with open(written, "wb") as out:
        result = subprocess.run([SCAN, *FORMS[form], "--", *paths], cwd=folder, stdout=out,
                                stderr=subprocess.PIPE, check=False)
    assert result.returncode in (0, 1, 3), result.stderr
    return written


def assert_same_frame(read, made):
    pandas.testing.assert_frame_equal(read, made, check_exact=True)
    assert list(read.dtypes) == list(made.dtypes)


@pytest.mark.parametrize("form", list(FORMS))
def test_a_report_reads_back_into_the_frame_of_its_files(folder, form, monkeypatch):
    read = qevr.read_report(report(folder, form, *GIVEN))
    monkeypatch.chdir(folder)
    made = qevr.frame(*GIVEN)
    assert_same_frame(read, made)
    comments = set(read.comment[read.path.str.startswith("archive/comments/")])
    assert comments == set(AWKWARD_COMMENTS)
    # Names that are no UTF-8 are os.fsdecode's, as qevr.frame gives them.
    assert any("\udcff" in path for path in read.path)


@pytest.mark.parametrize("form", list(FORMS))
def test_a_report_of_no_row(folder, form):
    os.makedirs(folder + b"/nothing", exist_ok=True)
    assert_same_frame(qevr.read_report(report(folder, form, "nothing")),
                      qevr.frame(folder + b"/nothing"))


@pytest.mark.parametrize("text", [b"not a report\n", b"path,status\n", b"\xff\xfe\n"])
def test_what_is_no_report_raises(tmp_path, text):
    (tmp_path / "other").write_bytes(text)
    with pytest.raises(ValueError, match="no report of QEVR_scan|other fields"):
        qevr.read_report(tmp_path / "other")


def test_the_documents_read_csv_takes_every_comment(folder):
    """The line doc/python.md gives for pandas.read_csv alone: no comment
    made NaN, the numbers nullable integers."""
    text = open(os.path.join(SOURCE_DIR, "doc", "python.md"), encoding="utf-8").read()
    blocks = [block for block in re.findall(r"^```py\n(.*?)^```$", text, flags=re.M | re.S)
              if "table = pd.read_csv(" in block]
    assert len(blocks) == 1, "doc/python.md gives no read_csv line"
    namespace = {"pd": pandas, "path": report(folder, "csv", *GIVEN)}
    exec(blocks[0], namespace)
    table = namespace["table"]
    made = qevr.frame(*[os.path.join(folder, path.encode()) for path in GIVEN[4:]])
    assert len(table) == len(made) + 4
    assert not table.comment.isna().any() and not table.path.isna().any()
    assert {str(table[name].dtype) for name in ("frequency", "file_size", "duration_ms")} == \
        {"Int64"}
    assert {"N/A", "null", "NA", "nan", "#N/A", "None"} <= set(table.comment)


def test_names_that_are_no_utf8_are_written_out_exactly(folder, tmp_path):
    """The frame holds os.fsdecode's text, which a plain to_csv refuses; with
    surrogateescape the file holds the name's own bytes, and a bytes
    column beside the text holds them too."""
    odd = folder + b"/archive/odd \xff names"
    made = qevr.frame(os.fsdecode(odd))
    exact = [row.path for row in qevr.scan(odd)]
    with pytest.raises(UnicodeEncodeError, match="surrogates not allowed"):
        made.to_csv(tmp_path / "strict.csv")
    # Quoted, as a name may hold a carriage return, which pandas' writer
    # leaves bare otherwise.
    made.to_csv(tmp_path / "names.csv", errors="surrogateescape", index=False,
                quoting=csv.QUOTE_ALL)
    assert b"odd \xff names/\xff\xfe not utf-8" in (tmp_path / "names.csv").read_bytes()
    back = pandas.read_csv(tmp_path / "names.csv", encoding_errors="surrogateescape",
                           keep_default_na=False)
    assert [os.fsencode(path) for path in back.path] == exact
    made["path_bytes"] = made.path.map(os.fsencode)
    assert list(made.path_bytes) == exact
