"""Read access to archives held in memory."""

import datetime
import io
import os
from typing import Callable, Iterable, List, Optional, Tuple, Type, TypeVar, Union, final

_TobrixT = TypeVar("_TobrixT", bound="Tobrix")

class Tobrix:
    """7z archive objects"""

    def __init__(self, data: bytes, /) -> None:
        """Open the archive in `data`; the format is recognised from its bytes.

        Raises TypeError when `data` is not bytes, ValueError when it cannot
        be opened; the ValueError's __cause__, a RuntimeError, says why.
        """
    @classmethod
    def from_path(cls: Type[_TobrixT], path: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"], /) -> _TobrixT:
        """Open the archive in a file, read as needed

        The file is read as the engine needs it, never loaded whole. Raises
        FileNotFoundError for a missing file, ValueError when it cannot be
        opened as an archive; an item the file no longer holds (it was cut
        short meanwhile) raises LookupError.
        """
    @property
    def format(self) -> str:
        """Lower-case name of the archive's format ("zip", "7z", "tar", ...)"""
    def files_in_arch(self) -> int:
        """Return number of files in archive"""
    def file_size(self, index: int, /) -> int:
        """Return item size by number"""
    def file_path(self, index: int, /) -> str:
        """Return item path by number"""
    def extract(self, index: int, /) -> Optional[bytes]:
        """Extract item data by number"""
    def extract_all(self) -> Tuple[bool, str, List[Tuple[str, int, Optional[bytes]]]]:
        """Extract all items and make report"""
    def open(self, index: int, /) -> io.BufferedReader:
        """Open an item by number as a readable binary stream, decoded as it is read

        Damage raises LookupError from the read that meets it (a CRC
        mismatch from the last read, never as an end); a folder raises
        IsADirectoryError.
        """
    def extract_to(
        self,
        directory: Union[str, "os.PathLike[str]"],
        indices: Optional[Iterable[int]] = None,
        *,
        progress: Optional[Callable[[int, int], object]] = None,
    ) -> Tuple[bool, str]:
        """Write the items (all, or those numbered) as files under a folder, safely; return (ok, report)

        The rules of tarfile's 'data' filter hold: no absolute names, none
        leaving the folder, no links leading out of it, no devices or FIFOs,
        no setuid, setgid or sticky bits. A refused item's report line ends
        in "NOT DECOMPRESSED (reason)". progress(done_bytes, total_bytes) is
        called at most 20 times a second.
        """
    def info(self, index: int, /) -> ItemInfo:
        """Return an item's details by number, as an ItemInfo

        Raises IndexError for an index out of range, as file_path does.
        """
    def __iter__(self) -> TobrixIterator: ...

# Made only by iterating over a Tobrix; it cannot be created or derived from.
@final
class TobrixIterator:
    """7z archive objects"""

    def __next__(self) -> Tuple[str, int, Optional[bytes]]: ...

# An item's details as the archive lists them; immutable.
@final
class ItemInfo:
    """An archive item's details, as the archive lists them"""

    @property
    def path(self) -> str: ...
    @property
    def size(self) -> int: ...
    @property
    def packed_size(self) -> Optional[int]: ...
    @property
    def is_dir(self) -> bool: ...
    @property
    def link_target(self) -> Optional[str]: ...
    @property
    def mtime(self) -> Optional[datetime.datetime]: ...
    @property
    def mode(self) -> Optional[int]: ...
    @property
    def attributes(self) -> Optional[int]: ...
    @property
    def crc32(self) -> Optional[int]: ...
    @property
    def method(self) -> Optional[str]: ...
    @property
    def encrypted(self) -> bool: ...
