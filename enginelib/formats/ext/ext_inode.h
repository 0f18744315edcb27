// One inode as this reader needs it: type, size, times, flags, and the 60
// bytes of i_block that hold a block map, an extent tree's root, a short
// symbolic link's target or the start of inline data.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "enginelib/core/bounded_reader.h"
#include "enginelib/core/item.h"
#include "enginelib/formats/ext/ext_volume.h"

namespace enginelib::ext {

inline constexpr std::size_t kInlineBlockBytes = 60;

inline constexpr UInt32 kFlagCompressed = 0x4;
inline constexpr UInt32 kFlagEncrypted = 0x800;
inline constexpr UInt32 kFlagExtents = 0x80000;
inline constexpr UInt32 kFlagInlineData = 0x10000000;

struct InodeTime {
    Int64 seconds = 0;
    long nanoseconds = 0;
};

struct Inode {
    UInt32 number = 0;
    UInt16 mode = 0;
    UInt64 size = 0;
    UInt32 flags = 0;
    // 512-byte units (or blocks, for a huge file), as i_blocks states.
    UInt64 sectors = 0;
    UInt64 attributeBlock = 0;
    InodeTime accessed;
    InodeTime modified;
    std::optional<InodeTime> created;
    std::array<Byte, kInlineBlockBytes> blockField{};
    // The value of the in-inode attribute "system.data": what inline data
    // holds beyond the 60 bytes of i_block (empty when there is none).
    std::string inlineTail;
    // "system.data" is there but its value is not where it says.
    bool inlineDamaged = false;
    // With metadata_csum: the seed of the checksums of the blocks it owns.
    std::optional<UInt32> checksumSeed;

    UInt32 type() const { return mode & 0xF000u; }
    bool isDirectory() const { return type() == 0x4000; }
    bool isRegular() const { return type() == 0x8000; }
    bool isSymlink() const { return type() == 0xA000; }
    bool has(UInt32 flag) const { return (flags & flag) != 0; }
};

// Reads inode `number`. S_OK; S_FALSE when the number is not one of the
// filesystem's, its inode cannot be read from the image or fails its
// checksum; or the stream's failure.
HRESULT readInode(const Volume& volume, BoundedReader& reader, UInt32 number, Inode& inode);

// The bytes an inline-data inode holds: i_block, then "system.data", no
// more than its size. A size beyond them reads as zeros, as the kernel
// reads it.
std::string inlineData(const Inode& inode);

}  // namespace enginelib::ext
