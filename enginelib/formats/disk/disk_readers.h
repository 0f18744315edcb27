// The readers of the classes that a disk image's first sectors send it to.
// One image can carry several layers, so each class's reader looks for
// them in order and serves the first it finds, through that layer's own
// reader:
// - Fat (0x55AA at the end of sector 0): a fixed VHD (its "conectix"
//   footer at the end), then a hybrid ISO (its volume descriptor at
//   0x8001: served as the Iso class serves it), then an exFAT or a
//   FAT12/16/32 boot sector (the volume's files), then an MBR partition
//   table (also where a FAT-looking boot sector does not open as one);
// - Gpt and Apm: a hybrid ISO, then the partition table itself; a GPT
//   disk whose primary and backup tables are both damaged is read by its
//   protective MBR (one partition over the whole disk).
#pragma once

#include <memory>

#include "enginelib/core/format_reader.h"

namespace enginelib::disk {

// Makes the reader of the format with this one-byte id, or null when the
// engine does not serve it.
using ReaderFactory = std::unique_ptr<FormatReader> (*)(Byte formatId);

std::unique_ptr<FormatReader> makeFatClassReader(ReaderFactory readerForId);
std::unique_ptr<FormatReader> makeGptClassReader(ReaderFactory readerForId);
std::unique_ptr<FormatReader> makeApmClassReader(ReaderFactory readerForId);

// A volume on a disk without a partition table: an ISO 9660 or UDF disc,
// an exFAT, FAT, NTFS, ext, SquashFS, CramFS or HFS volume, served by its
// own reader.
std::unique_ptr<FormatReader> makeVolumeReader(ReaderFactory readerForId);

// True when `sector` (512 bytes) is a FAT volume's boot sector.
bool isFatBootSector(const Byte* sector);

}  // namespace enginelib::disk
