"""What the tests share: header files, runs of QEVR_scan, rows compared."""

import json
import os
import socket
import struct
import subprocess
from typing import Dict, List, Optional

import qevr


def _environment(name: str) -> str:
    value = os.environ.get(name)
    if not value:
        raise RuntimeError(f"{name} is not set: run the tests through ctest")
    return value


SCAN = _environment("QEVR_SCAN")
SOURCE_DIR = _environment("QEVR_SOURCE_DIR")

RECOGNISED = ("ok", "truncated", "implausible")


def qevrpcm(version=b"4", frequency=8000, channels=2, data_length=0, comment=b"",
            comment_length=None, audio=b"") -> bytes:
    length = len(comment) if comment_length is None else comment_length
    return (b"QEVRPCM" + version + struct.pack(">IBIB", frequency, channels, data_length, length)
            + comment + audio)


def adpcm(version=b"2", frequency=200, audio=b"") -> bytes:
    return b"ADPCM" + version + struct.pack(">I", frequency) + audio


def complete(comment=b"", audio_length=100, **fields) -> bytes:
    """A QEVRPCM file holding all the audio data its header announces."""
    return qevrpcm(comment=comment, data_length=audio_length, audio=bytes(audio_length), **fields)


# Every status and every problem, alone and together, and the edges of
# each: named as the files the tests write.
HEADER_CASES: Dict[str, bytes] = {
    "ok.qevr": complete(b"hello"),
    "ok_no_comment.qevr": complete(),
    "ok_version5.qevr": complete(version=b"5", channels=1),
    "ok_version2.qevr": complete(version=b"2", frequency=44100),
    "ok_version3.qevr": complete(version=b"3", audio_length=3),
    "ok.adpcm": adpcm(audio=bytes(3300)),
    "ok_version3.adpcm": adpcm(b"3", 8000, bytes(999)),
    "exact_size.qevr": qevrpcm(data_length=5, comment=b"c", audio=bytes(5)),
    "one_byte_short.qevr": qevrpcm(data_length=5, comment=b"c", audio=bytes(4)),
    "truncated.qevr": qevrpcm(data_length=960000, comment=b"no audio here"),
    "comment_cut_short.qevr": qevrpcm(data_length=10, comment=b"twenty bytes arrive.", comment_length=60),
    "header_cut_short.qevr": b"QEVRPCM4\x00\x00",
    "magic_only.qevr": b"QEVRPCM",
    "zero_data_length.qevr": qevrpcm(data_length=0, comment=b"x"),
    "zero_frequency.qevr": complete(frequency=0),
    "zero_channels.qevr": complete(channels=0),
    "three_channels.qevr": complete(channels=3),
    "255_channels.qevr": complete(channels=255),
    "version1.qevr": complete(version=b"1"),
    "version6.qevr": complete(version=b"6"),
    "version_zero_byte.qevr": complete(version=b"\x00"),
    "version_high_byte.qevr": complete(version=b"\xe9"),
    "version_line_feed.qevr": complete(version=b"\n"),
    "version4.adpcm": adpcm(b"4", audio=bytes(10)),
    "every_rule.qevr": qevrpcm(version=b"0", frequency=0, channels=0, data_length=0),
    "every_problem.qevr": qevrpcm(version=b"9", frequency=0, channels=7, data_length=0,
                                  comment_length=10),
    "rule_and_truncated.qevr": qevrpcm(frequency=0, data_length=50),
    "adpcm_header_only.adpcm": adpcm(),
    "adpcm_cut_short.adpcm": b"ADPCM2\x00\x00",
    "every_byte_comment.qevr": complete(bytes(range(1, 256))),
    "high_bytes_comment.qevr": complete(bytes(range(128, 256))),
    "zero_in_comment.qevr": complete(b"before\x00after"),
    "zero_first_comment.qevr": complete(b"\x00rest"),
    "utf8_comment.qevr": complete("café ☕ \"quoted\" back\\slash\ttab\nline".encode()),
    "c1_comment.qevr": complete(b"\xc2\x85next line\xc2\x9b1m"),
    "escape_comment.qevr": complete(b"\x1b]0;title\x07\x1b[2J\x7f"),
    "empty": b"",
    "text.txt": b"Not a recording at all.\n",
    "near_qevrpcm": b"QEVRPCX4" + bytes(20),
    "near_adpcm": b"ADPCN2" + bytes(20),
    "lower_case": b"qevrpcm4" + bytes(20),
}

# Names as a file system takes them: any byte but '/' and zero, UTF-8 or
# not, controls, and a longest name of 255 bytes.
ODD_NAMES: List[bytes] = [
    b"with space", b"tab\there", b"line\nfeed", b"carriage\rreturn", b"back\\slash",
    b'quote"', b"\xff\xfe not utf-8", b"caf\xc3\xa9", b"\xe2\x98\x95", b"-starts-with-dash",
    b"\x01control", b"\x1b[31mred", b"\xc2\x85c1", b".hidden", b"A", b"a", b"a.b", b"a b",
    b"a\xff", b"~", b"z" * 255,
]


def write(path: bytes, content: bytes) -> bytes:
    with open(path, "wb") as file:
        file.write(content)
    return path


def make_tree(root: bytes) -> None:
    """A tree with every kind of entry a walk meets, in awkward orders."""
    os.makedirs(root, exist_ok=True)
    cases = os.path.join(root, b"cases")
    os.mkdir(cases)
    for name, content in HEADER_CASES.items():
        write(os.path.join(cases, name.encode()), content)
    odd = os.path.join(root, b"odd \xff names")
    os.mkdir(odd)
    for i, name in enumerate(ODD_NAMES):
        write(os.path.join(odd, name), complete(b"odd %d" % i))
    # Folders among files: each folder's entries come before the next
    # entry's, in byte-wise order of all the names.
    mixed = os.path.join(root, b"mixed")
    for name in (b"a", b"a b", b"a.b", b"ab", b"B", b"b\xff", b"m"):
        os.makedirs(os.path.join(mixed, name))
        write(os.path.join(mixed, name, b"inside"), complete(name))
    for name in (b"a0", b"a-", b"A", b"l", b"n", b"\xc3\xa9"):
        write(os.path.join(mixed, name), adpcm(audio=bytes(len(name))))
    # More files than a batch of rows, so that the walk goes on across
    # batches and reads on its threads.
    many = os.path.join(root, b"many")
    os.mkdir(many)
    for i in range(700):
        content = complete(b"%d" % i) if i % 3 else adpcm(audio=bytes(i))
        write(os.path.join(many, b"%04d" % (699 - i)), content)
    os.makedirs(os.path.join(root, b"deep", b"1", b"2", b"3", b"4", b"5"))
    write(os.path.join(root, b"deep", b"1", b"2", b"3", b"4", b"5", b"bottom"), complete(b"deep"))
    write(os.path.join(root, b"deep", b"1", b"top"), complete(b"top"))
    os.mkdir(os.path.join(root, b"empty"))
    os.makedirs(os.path.join(root, b"empties", b"x", b"y"))
    # Not read by a walk: links, a FIFO (reading it would wait), a socket.
    os.symlink(b"cases/ok.qevr", os.path.join(root, b"link_to_file"))
    os.symlink(b"many", os.path.join(root, b"link_to_folder"))
    os.symlink(b"nowhere", os.path.join(root, b"dangling"))
    os.mkfifo(os.path.join(root, b"fifo"))
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(os.path.join(root, b"socket"))
    listener.close()


def scan_json(*args, stdin: Optional[bytes] = None, prefix=()) -> List[dict]:
    """QEVR_scan --json's rows for `args`."""
    result = subprocess.run([*prefix, SCAN, "--json", *args], input=stdin, capture_output=True,
                            check=False)
    lines = [json.loads(line) for line in result.stdout.splitlines()]
    if not lines:
        # Where qevr.scan gives no row, QEVR_scan fails the run.
        assert (result.returncode, result.stderr) == (3, b"QEVR_scan: no files were read\n")
    else:
        assert result.returncode in (0, 1), result.stderr
    return lines


def _bytes_of(text) -> Optional[bytes]:
    """A JSON text as QEVR_scan writes it: a string, or the byte values of
    one that is no UTF-8."""
    if text is None:
        return None
    return bytes(text) if isinstance(text, list) else text.encode()


def comparable(row: qevr.Row) -> dict:
    """A Row with its texts as bytes, as they are in the file and the path."""
    fields = row.as_dict()
    fields["path"] = None if row.path is None else os.fsencode(row.path)
    if row.format is not None:
        fields["format"] = row.format.encode("ascii", "surrogateescape")
    return fields


def expected(line: dict) -> dict:
    """A row of QEVR_scan --json as comparable() gives the Row of the file."""
    recognised = line["status"] in RECOGNISED
    fields = {name: line[name] for name in qevr.Row._fields}
    # On every row: null where the file was not measured or did not fail.
    assert isinstance(fields["file_size"], (int, type(None)))
    assert isinstance(fields["error"], (str, type(None)))
    fields["path"] = _bytes_of(line["path"]) or b""  # an empty text is written as null
    fields["format"] = _bytes_of(line["format"])
    fields["problems"] = tuple(line["problems"] or ()) if recognised else None
    fields["comment"] = (_bytes_of(line["comment"]) or b"") if recognised else None
    return fields


def assert_rows_match(rows: List[qevr.Row], lines: List[dict]) -> None:
    """Every field of every Row is QEVR_scan's, row for row in order."""
    for row, line in zip(rows, lines):
        assert comparable(row) == expected(line)
    assert len(rows) == len(lines)


def open_descriptors() -> List[str]:
    return sorted(os.listdir("/proc/self/fd"))


def threads() -> int:
    return len(os.listdir("/proc/self/task"))
