// The contents of a virtual disk image as a random-access stream: a reader
// of partition tables reads it as it would a raw disk. Each image format
// says, for a virtual offset, where its bytes lie in the image file (or
// that they are zeros, or missing from a damaged image); reads and seeks
// are served from that.
#pragma once

#include "engine/com_ptr.h"
#include "engine/interfaces.h"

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

// Largest virtual disk taken: a 2 TiB disk, as the image formats write them.
constexpr UInt64 kMaxDiskSize = UInt64{1} << 41;

class VirtualDisk : public IInStream {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // Bytes of a missing extent end the read short, as the end of a
    // truncated file would, so that a reader of the contents fails the item.
    HRESULT Read(void* data, UInt32 size, UInt32* processedSize) override;
    HRESULT Seek(Int64 offset, UInt32 seekOrigin, UInt64* newPosition) override;

    UInt64 size() const { return m_size; }
    UInt64 fileSize() const { return m_fileSize; }
    IInStream& file() const { return *m_file.get(); }

    // The extent that holds `offset` (below size()).
    virtual DiskExtent extentAt(UInt64 offset) const = 0;

protected:
    // Count 0: the creator takes the first reference.
    VirtualDisk(IInStream& file, UInt64 fileSize, UInt64 diskSize);
    virtual ~VirtualDisk() = default;

    // An extent of `length` bytes stored at `fileOffset`, or missing when
    // the file does not hold all of them.
    DiskExtent storedAt(UInt64 fileOffset, UInt64 length) const;

private:
    HRESULT readStored(UInt64 fileOffset, Byte* out, UInt32 count, UInt32& got);

    ULONG m_references = 0;
    const ComPtr<IInStream> m_file;
    const UInt64 m_fileSize;
    const UInt64 m_size;
    UInt64 m_position = 0;
};

// Opens the image in `file` as a virtual disk: S_OK and `disk` set, S_FALSE
// when it is not an image of that format that can be read, or the stream's
// failure.
using DiskImageOpener = HRESULT (*)(IInStream& file, UInt64 fileSize, ComPtr<VirtualDisk>& disk);

// A power of two from 512 bytes to 256 MiB: the block sizes images use.
bool isPlausibleBlockSize(UInt64 blockSize);

}  // namespace enginelib::vdisk
