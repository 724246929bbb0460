# The extension module; use it through the package qevr.
import os
from typing import Callable, List, Optional, Tuple, Union

from _typeshed import ReadableBuffer

from ._row import Row

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

def inspect(path: _Path) -> Row: ...
def decode(data: ReadableBuffer, stream_size: Optional[int] = None) -> Row: ...
def library_version() -> str: ...

class _Scanner:
    def __init__(
        self,
        paths: Tuple[_Path, ...],
        keep: Optional[Callable[[List[Union[str, bytes]]], List[bool]]],
    ) -> None: ...
    def next_batch(self) -> List[Row]: ...
    def close(self) -> None: ...
