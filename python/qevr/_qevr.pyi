# The extension module; use it through the package qevr.
import os
from typing import Any, List, Optional, Sequence, Tuple, Union

from _typeshed import ReadableBuffer

from ._row import Row

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

def inspect(path: _Path) -> Row: ...
def decode(data: ReadableBuffer, stream_size: Optional[int] = None) -> Row: ...
def library_version() -> str: ...
def _listing(folder: bytes) -> Optional[List[Tuple[bytes, bool]]]: ...

class _Scanner:
    def __init__(
        self,
        paths: Tuple[_Path, ...],
        includes: List[bytes],
        excludes: List[bytes],
        io: str,
        listed: Optional[Sequence[Optional[List[bytes]]]] = None,
        expect: List[str] = ...,
    ) -> None: ...
    def next_batch(self) -> List[Row]: ...
    # The arrays are NumPy's, which the module needs only for this call.
    def columns(self) -> Tuple[Any, ...]: ...
    def close(self) -> None: ...
