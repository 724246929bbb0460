"""The examples of doc/python.md, run on the archive they describe: each
```python block in turn, in one namespace, its output compared with the
```text block that follows it, if any."""

import ast
import contextlib
import importlib.util
import io
import os
import re

import pytest

from support import SOURCE_DIR, adpcm, qevrpcm, write

DOC = os.path.join(SOURCE_DIR, "doc", "python.md")


def make_archive(root: str) -> None:
    """The archive the document's examples read. The audio data is there
    (as a hole: the files are sparse), except where a file is cut short."""

    def recording(path, header, total):
        write(os.fsencode(path), header)
        os.truncate(path, total)

    os.makedirs(os.path.join(root, "2023"))
    os.makedirs(os.path.join(root, "2024"))
    # QEVRPCM4: 2 samples a byte; ADPCM2: 4 samples a byte.
    interview = qevrpcm(b"4", 8000, 1, 14_400_000, b"Interview, side A")
    recording(f"{root}/2023/interview.qevr", interview, len(interview) + 14_400_000)
    recording(f"{root}/2023/voicemail.adpcm", adpcm(b"2", 8000), 10 + 240_000)
    write(os.fsencode(f"{root}/2023/choir.qevr"), qevrpcm(b"5", 22050, 3, 1000, audio=bytes(1000)))
    concert = qevrpcm(b"4", 44100, 2, 238_140_000, b"Encore")
    recording(f"{root}/2024/concert.qevr", concert, len(concert) + 238_140_000)
    write(os.fsencode(f"{root}/2024/lecture.qevr"), qevrpcm(b"4", 16000, 1, 21_600_000, b"Week 1"))
    write(os.fsencode(f"{root}/2024/notes.txt"), b"Tapes to digitise: 14, 15, 19.\n")


def examples():
    """(code, expected output or None) for each ```python block."""
    text = open(DOC, encoding="utf-8").read()
    blocks = re.findall(r"^```(\w*)\n(.*?)^```$", text, flags=re.M | re.S)
    for i, (language, body) in enumerate(blocks):
        if language == "python":
            following = blocks[i + 1] if i + 1 < len(blocks) else ("", "")
            yield body, following[1] if following[0] == "text" else None


def missing_modules(code: str) -> list:
    """The modules `code` imports that are not installed (pandas and Dask,
    which the package needs only for DataFrames and qevr.dask)."""
    names = []
    for node in ast.walk(ast.parse(code)):
        if isinstance(node, ast.Import):
            names += [alias.name for alias in node.names]
    return [name for name in names if importlib.util.find_spec(name.split(".")[0]) is None]


def test_the_examples_print_what_the_document_shows(tmp_path, monkeypatch):
    make_archive(os.path.join(tmp_path, "archive"))
    monkeypatch.chdir(tmp_path)
    found = list(examples())
    assert len(found) >= 5
    namespace = {"__name__": "__main__"}
    for ran, (code, expected) in enumerate(found):
        missing = missing_modules(code)
        if missing:
            pytest.skip(f"ran {ran} of the {len(found)} examples: the others need "
                        f"{', '.join(missing)}, which is not installed")
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            exec(compile(code, DOC, "exec"), namespace)
        if expected is not None:
            assert printed.getvalue() == expected, code
