"""Read access to archives held in memory."""

from typing import List, Optional, Tuple, final

class Tobrix:
    """7z archive objects"""

    def __init__(self, data: bytes, /) -> None:
        """Open the archive in `data`; the format is recognised from its bytes.

        Raises TypeError when `data` is not bytes, ValueError when it cannot
        be opened; the ValueError's __cause__, a RuntimeError, says why.
        """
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
    def __iter__(self) -> TobrixIterator: ...

# Made only by iterating over a Tobrix; it cannot be created or derived from.
@final
class TobrixIterator:
    """7z archive objects"""

    def __next__(self) -> Tuple[str, int, Optional[bytes]]: ...
