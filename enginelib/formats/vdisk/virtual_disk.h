// The contents of a virtual disk image, its guest's view: a stream of the
// disk's full size whose reads the image's format translates into reads of
// the image file (its tables, its compressed clusters). Nothing of the disk
// is held whole; a format keeps at most a few tables and clusters decoded.
#pragma once

#include <cstddef>

#include "engine/com_ptr.h"
#include "engine/interfaces.h"

namespace enginelib::vdisk {

// A read of the disk met a table or cluster that the image cannot hold
// (an offset past the file's end, compressed data that does not decode to
// one cluster): the bytes asked for do not exist.
constexpr HRESULT kCorruptImage = HRESULT_FROM_WIN32(1392);  // ERROR_FILE_CORRUPT

// A read of the disk met data stored with a compression the engine does not
// decode: a gap in what it reads, not damage.
constexpr HRESULT kUnsupportedCompression = HRESULT_FROM_WIN32(50);  // ERROR_NOT_SUPPORTED

// The largest disk served, 2 TiB, as the image formats write them. Sparse
// images claim their size for free, and an extraction writes every byte of it.
constexpr UInt64 kMaxDiskSize = UInt64{1} << 41;

class VirtualDisk : public IInStream {
public:
    VirtualDisk(const VirtualDisk&) = delete;
    VirtualDisk& operator=(const VirtualDisk&) = delete;

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // Reads go through readAt; a read past the disk's end comes back short.
    HRESULT Read(void* data, UInt32 size, UInt32* processedSize) override;
    HRESULT Seek(Int64 offset, UInt32 seekOrigin, UInt64* newPosition) override;

    UInt64 size() const { return m_size; }

    // Fills `out` with the disk's `count` bytes at `offset` (all inside the
    // disk). S_OK, kCorruptImage, kUnsupportedCompression, or the image
    // file's failure.
    virtual HRESULT readAt(UInt64 offset, Byte* out, std::size_t count) = 0;

    // How many bytes from `offset` on the image's tables mark unallocated
    // (reading as zeros, the file not read): 0 where there is data. S_OK,
    // kCorruptImage or the file's failure.
    virtual HRESULT zerosAt(UInt64 offset, UInt64& count) = 0;

protected:
    // Count 0: the creator takes the first reference.
    explicit VirtualDisk(UInt64 size) : m_size(size) {}
    virtual ~VirtualDisk() = default;

private:
    ULONG m_references = 0;
    const UInt64 m_size;
    UInt64 m_position = 0;
};

// Opens the image in `file` as a virtual disk: S_OK and `disk` set, S_FALSE
// when it is not an image of that format that can be read, or the file's
// failure.
using DiskImageOpener = HRESULT (*)(IInStream& file, UInt64 fileSize, ComPtr<VirtualDisk>& disk);

}  // namespace enginelib::vdisk
