// The directory entries of an image's metadata resource: after the
// security data (skipped), the root entry, and each folder's entries in a
// run ended by an empty one. An entry names its data by hash, and is
// followed by entries for its other streams (named ones, and for some
// writers the unnamed one too).
#pragma once

#include <string>
#include <vector>

#include "enginelib/formats/wim/wim_layout.h"

namespace enginelib::wim {

constexpr UInt32 kAttributeDirectory = 0x10;
constexpr UInt32 kAttributeReparsePoint = 0x400;

struct NamedStream {
    std::u16string name;  // empty for the unnamed stream
    Hash hash{};
};

struct Dentry {
    UInt64 offset = 0;  // in the metadata
    UInt32 attributes = 0;
    UInt64 subdirOffset = 0;
    UInt64 creationTime = 0;
    UInt64 accessTime = 0;
    UInt64 writeTime = 0;
    Hash hash{};
    UInt32 reparseTag = 0;
    std::u16string name;
    std::vector<NamedStream> streams;
    // Where the next entry of the same folder begins.
    UInt64 next = 0;

    bool isDirectory() const { return (attributes & kAttributeDirectory) != 0; }
    bool isReparsePoint() const { return (attributes & kAttributeReparsePoint) != 0; }
    // The hash of the unnamed stream: the entry's own, or that of an
    // unnamed stream entry.
    Hash unnamedHash() const;
};

// Where the root entry begins: after the security data.
bool rootOffset(const std::vector<Byte>& metadata, UInt64& offset);

enum class DentryRead { Entry, EndOfFolder, Damaged };

DentryRead readDentry(const std::vector<Byte>& metadata, UInt64 offset, Dentry& dentry);

}  // namespace enginelib::wim
