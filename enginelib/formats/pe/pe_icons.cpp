/*
 * Joins each icon group with the images it names into a list of pieces: a directory built in
 * memory, then the ranges of the executable where the images lie. A first pass over the resources
 * indexes the usable images by number, and a second reads each group and looks its images up in
 * that index. Only the groups' bytes are read here; image data is referred to by offset and size.
 */
#include "enginelib/formats/pe/pe_icons.h"

#include <algorithm>
#include <map>
#include <optional>

#include "enginelib/core/byte_order.h"

namespace enginelib::pe {
namespace {

using executable::ImagePart;
using executable::PartPiece;

constexpr UInt32 kIconType = 3;
constexpr UInt32 kIconGroupType = 14;
constexpr std::size_t kDirectorySize = 6;
constexpr std::size_t kGroupEntrySize = 14;  // ends in the image's resource number
constexpr std::size_t kFileEntrySize = 16;   // ends in the image's offset in the file
constexpr std::size_t kSharedEntryPart = 8;  // size, colours, planes, bits per pixel

// Little-endian and in place: `out` must already reach beyond `at + 1`.
void put16(std::vector<Byte>& out, std::size_t at, UInt32 value) {
    out[at] = static_cast<Byte>(value);
    out[at + 1] = static_cast<Byte>(value >> 8);
}

void put32(std::vector<Byte>& out, std::size_t at, UInt64 value) {
    put16(out, at, static_cast<UInt32>(value & 0xFFFF));
    put16(out, at + 2, static_cast<UInt32>(value >> 16));
}

// The group's bytes, when the file holds them all; nothing otherwise.
HRESULT readGroup(BoundedReader& file, const ImagePart& group, std::optional<std::vector<Byte>>& bytes) {
    // The offset is tested first so that the subtraction cannot wrap. Passing these tests also
    // bounds the buffer below by the file's size.
    if (group.offset > file.size() || group.size > file.size() - group.offset || group.size < kDirectorySize) {
        return S_OK;
    }
    std::vector<Byte> read(static_cast<std::size_t>(group.size));
    const HRESULT status = file.readAt(group.offset, read.data(), read.size());
    if (status == S_OK) {
        bytes = std::move(read);
    }
    // A read past the end counts as a group without bytes, which the caller skips; other failures
    // stop the whole call.
    return status == S_FALSE ? S_OK : status;
}

// The icon file of one group, or nothing when an image is missing.
std::optional<ImagePart> iconFile(const Resource& group, const std::vector<Byte>& bytes,
                                  const std::map<UInt32, const ImagePart*>& images) {
    const std::size_t count = le16(bytes.data() + 4);
    // Two images need 6 + 2 * 14 = 34 bytes; bytes beyond that are ignored.
    if (count == 0 || bytes.size() < kDirectorySize + count * kGroupEntrySize) {
        return std::nullopt;
    }
    ImagePart file;
    file.name = group.part.name + u".ico";
    std::vector<Byte> directory(kDirectorySize + count * kFileEntrySize, 0);
    put16(directory, 2, 1);  // an icon, not a cursor
    put16(directory, 4, static_cast<UInt32>(count));
    // The first image follows the directory: with two entries it starts at 6 + 2 * 16 = 38, and
    // the second at 38 plus the first one's size.
    UInt64 imageAt = directory.size();
    std::vector<PartPiece> pieces;
    for (std::size_t i = 0; i < count; ++i) {
        const Byte* entry = bytes.data() + kDirectorySize + i * kGroupEntrySize;
        const auto image = images.find(le16(entry + 12));
        if (image == images.end()) {
            return std::nullopt;
        }
        Byte* out = directory.data() + kDirectorySize + i * kFileEntrySize;
        std::copy_n(entry, kSharedEntryPart, out);
        // The size comes from the resource found, not from the group's entry, so that directory,
        // offsets and pieces agree.
        put32(directory, kDirectorySize + i * kFileEntrySize + 8, image->second->size);
        put32(directory, kDirectorySize + i * kFileEntrySize + 12, imageAt);
        imageAt += image->second->size;
        pieces.push_back({image->second->offset, image->second->size, {}});
    }
    file.size = imageAt;
    // Braces evaluate left to right, so the size is taken before the directory is moved away.
    file.pieces.push_back({0, directory.size(), std::move(directory)});
    file.pieces.insert(file.pieces.end(), pieces.begin(), pieces.end());
    return file;
}

}  // namespace

HRESULT addIconFiles(BoundedReader& file, const std::vector<Resource>& resources, std::vector<ImagePart>& items) {
    std::map<UInt32, const ImagePart*> images;
    for (const Resource& resource : resources) {
        // An image left out here makes every group that names it go without an icon file.
        if (resource.type == kIconType && resource.id && !resource.part.failure) {
            images.emplace(*resource.id, &resource.part);  // the first language of each
        }
    }
    for (const Resource& resource : resources) {
        if (resource.type != kIconGroupType || resource.part.failure) {
            continue;
        }
        std::optional<std::vector<Byte>> bytes;
        if (const HRESULT read = readGroup(file, resource.part, bytes); read != S_OK) {
            return read;
        }
        if (bytes) {
            if (std::optional<ImagePart> icon = iconFile(resource, *bytes, images)) {
                items.push_back(std::move(*icon));
            }
        }
    }
    return S_OK;
}

}  // namespace enginelib::pe
