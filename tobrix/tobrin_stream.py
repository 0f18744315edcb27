"""The io face of Tobrix.open: an item as a forward-only binary stream.

The data is decoded a chunk at a time on a thread of the extension's own,
at most a few megabytes ahead of the reads; io.BufferedReader adds read,
read1, readinto, readline, iteration and the context manager.
"""

import io

__all__ = ["open_item"]

BUFFER_SIZE = 256 * 1024


class ItemReader(io.RawIOBase):
    """The raw stream over the extension's chunk source."""

    def __init__(self, chunks, name):
        super().__init__()
        self._chunks = chunks
        self.name = name

    def readable(self):
        return True

    def readinto(self, buffer):
        if self.closed:
            raise ValueError("read of a closed stream")
        return self._chunks.readinto(buffer)

    def close(self):
        if not self.closed:
            self._chunks.close()
        super().close()


def open_item(archive, index):
    if archive.info(index).is_dir:
        raise IsADirectoryError("item {} is a folder: {!r}".format(index, archive.file_path(index)))
    return io.BufferedReader(ItemReader(archive._item_chunks(index), archive.file_path(index)), BUFFER_SIZE)
