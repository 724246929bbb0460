"""The record qevr gives for each file."""

from typing import Any, Dict, NamedTuple, Optional, Tuple, Union


class Row(NamedTuple):
    """What one file's header says, as QEVR_scan writes it in a row.

    ``status`` is one of ``ok``, ``truncated`` (the file is shorter than
    the comment and audio data its header announces), ``implausible`` (the
    header breaks a plausibility rule), ``not_recognised``, ``open_failed``,
    ``read_failed`` and ``list_failed`` (a folder whose listing failed
    part-way, after the rows it could give). For the last four only
    ``path``, ``status``, ``file_size`` (where the file was opened and
    measured: 0 beside ``not_recognised`` is an empty file) and ``error``
    are set; the other fields are None, as they are null in QEVR_scan's
    JSON. ``error`` is the symbolic name of the system's error, such as
    ``ENOENT`` or ``EIO``, on ``open_failed``, ``read_failed`` and
    ``list_failed`` rows, and None on any other. A recognised header
    without a comment has the comment b"".
    """

    path: Union[str, bytes, None]
    status: str
    format: Optional[str]
    frequency: Optional[int]
    channels: Optional[int]
    data_length: Optional[int]
    file_size: Optional[int]
    comment_length: Optional[int]
    duration_ms: Optional[int]
    problems: Optional[Tuple[str, ...]]
    comment: Optional[bytes]
    error: Optional[str]

    def as_dict(self) -> Dict[str, Any]:
        """The fields by name, in order: one record of a pandas DataFrame."""
        return dict(zip(self._fields, self))
