"""qevr.scan's house rules (expect=): the rows QEVR_scan --expect gives."""

import json
import subprocess

import pytest

import qevr
from support import SCAN, adpcm, assert_rows_match, complete, make_tree, qevrpcm, write

RULES = [
    "frequency=8000,44100",
    "channels=2",
    "format=QEVRPCM*,ADPCM3",
    "duration=1s..3h",
    "data_length=..1000",
    "file_size=100..",
    "comment_length=1..255",
    "comment=present",
]


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    root = bytes(tmp_path_factory.mktemp("rules")) + b"/archive"
    make_tree(root)
    write(root + b"/cases/cd.qevr", complete(b"CD", frequency=44100, audio_length=176400))
    write(root + b"/cases/mono.adpcm", adpcm(b"3", 8000, bytes(3000)))
    return root


def scan_json(*args):
    """QEVR_scan --json's rows and exit status."""
    result = subprocess.run([SCAN, "--json", *args], capture_output=True, check=False)
    assert result.stderr == b""
    return [json.loads(line) for line in result.stdout.splitlines()], result.returncode


@pytest.mark.parametrize("rules", [RULES[:1], RULES[3:4], RULES], ids=["one", "duration", "all"])
def test_rows_are_qevr_scans(tree, rules):
    lines, status = scan_json(*(f"--expect={rule}" for rule in rules), tree)
    assert status == 1  # the tree holds damaged files
    rows = list(qevr.scan(tree, expect=rules))
    assert_rows_match(rows, lines)
    broken = {name for row in rows for name in row.problems or () if name.startswith("expected_")}
    assert broken == {"expected_" + rule.split("=")[0] for rule in rules}


def test_a_rule_breaks_an_ok_row_and_keeps_its_status(tmp_path):
    path = write(bytes(tmp_path / "tape.qevr"), complete(b"side A"))
    (row,) = qevr.scan(path, expect="channels=1")
    assert (row.status, row.problems) == ("ok", ("expected_channels",))
    (row,) = qevr.scan(path, expect=["channels=1", "comment=absent", "channels=1,2"])
    assert row.problems == ("expected_channels", "expected_comment")
    (row,) = qevr.scan(path)
    assert row.problems == ()
    # A row without a header is not judged.
    (row,) = qevr.scan(write(bytes(tmp_path / "empty"), b""), expect="comment=present")
    assert (row.status, row.problems) == ("not_recognised", None)


def test_columns_and_frames_take_the_rules(tmp_path):
    pytest.importorskip("numpy", reason="qevr.columns needs NumPy, which is not installed")
    path = write(bytes(tmp_path / "tape.qevr"), qevrpcm(b"4", 5, 2, 10, b"", audio=bytes(10)))
    assert list(qevr.columns(path, expect=["channels=1"])["problems"]) == [("expected_channels",)]


@pytest.mark.parametrize("rule, reason", [
    ("channels=3", "no file with a plausible header can meet it"),
    ("rate=44100", "no such field"),
    ("duration=60", "a duration needs its unit"),
    ("frequency=9..8", "a range is empty"),
    ("44100", "a rule is FIELD=VALUES"),
])
def test_a_rule_qevr_scan_refuses_raises_at_the_call(tmp_path, rule, reason):
    with pytest.raises(ValueError, match=f"invalid rule '{rule}': {reason}"):
        qevr.scan(tmp_path, expect=["channels=1", rule])
    result = subprocess.run([SCAN, f"--expect={rule}", tmp_path], capture_output=True, check=False)
    assert result.returncode == 2
    assert f"invalid rule '{rule}' for '--expect': {reason}".encode() in result.stderr


@pytest.mark.parametrize("expect", [1, [b"channels=1"], ["channels=1", None]])
def test_rules_of_the_wrong_type_raise(tmp_path, expect):
    with pytest.raises(TypeError):
        qevr.scan(tmp_path, expect=expect)
