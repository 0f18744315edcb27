// The reader of a format that libarchive reads, shaped by the format's
// profile (profiles.h): it lists the archive with libarchive, completes
// the listing from the format's own headers where the profile says so,
// and decodes items through LibarchiveDecoder.
#pragma once

#include <functional>
#include <memory>

#include "enginelib/core/format_reader.h"
#include "enginelib/libarchive/profiles.h"

namespace enginelib {

// What a format's own reader adds to libarchive's listing from headers it
// has read already; each one set stands in for the profile's hook of the
// same name, which would read them again.
struct ListingAdditions {
    std::function<void(std::vector<Item>& items)> nameItems;
    std::function<std::unique_ptr<DirectReader>(const std::vector<Item>& items)> directReader;
};

// The profile is copied: the reader depends on nothing of the caller's.
std::unique_ptr<FormatReader> makeLibarchiveReader(const LibarchiveProfile& profile,
                                                   ListingAdditions additions = {});

}  // namespace enginelib
