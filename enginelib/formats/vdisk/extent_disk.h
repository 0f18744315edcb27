// A virtual disk whose every byte is either stored as is somewhere in the
// image file, unallocated (zeros), or missing from a damaged image: VHDs and
// VDIs. Each format says only which extent holds a virtual offset; reads
// are served from that.
#pragma once

#include "engine/com_ptr.h"
#include "enginelib/formats/vdisk/virtual_disk.h"

namespace enginelib::vdisk {

// A run of the virtual disk from one virtual offset on.
struct DiskExtent {
    enum class Kind {
        // At `fileOffset` in the image file.
        Data,
        // Not allocated in the image: reads as zeros.
        Zeros,
        // The image says it is stored where the file has no bytes.
        Missing,
    };
    Kind kind;
    UInt64 fileOffset;
    // Bytes from the asked offset on, at least 1 below the disk size.
    UInt64 length;
};

class ExtentDisk : public VirtualDisk {
public:
    // Data is read from the file, zeros filled in; a missing extent is
    // kCorruptImage.
    HRESULT readAt(UInt64 offset, Byte* out, std::size_t count) override;
    // The run of Zeros extents from `offset` on; the file is not read.
    HRESULT zerosAt(UInt64 offset, UInt64& count) override;

    UInt64 fileSize() const { return m_fileSize; }
    IInStream& file() const { return *m_file.get(); }

    // The extent that holds `offset` (below size()).
    virtual DiskExtent extentAt(UInt64 offset) const = 0;

protected:
    ExtentDisk(IInStream& file, UInt64 fileSize, UInt64 diskSize);

    // An extent of `length` bytes stored at `fileOffset`, or missing when
    // the file does not hold all of them.
    DiskExtent storedAt(UInt64 fileOffset, UInt64 length) const;

private:
    const ComPtr<IInStream> m_file;
    const UInt64 m_fileSize;
};

// A power of two from 512 bytes to 256 MiB: the block sizes images use.
bool isPlausibleBlockSize(UInt64 blockSize);

}  // namespace enginelib::vdisk
