// A check of an entry's data that the archive states but libarchive does
// not make, run by the extraction over the bytes as they pass.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "enginelib/core/bounded_reader.h"

namespace enginelib {

class DataCheck {
public:
    virtual ~DataCheck() = default;
    virtual void add(const Byte* data, std::size_t size) = 0;
    // The data added so far is what the archive states.
    virtual bool matches() const = 0;
};

// Reads what the header at `headerOffset` (where libarchive read the entry
// whose size it listed as `listedSize`, empty when it listed none) states
// of its data and sets `check` to verify it; leaves `check` empty when that
// header states nothing to check, or is not the entry's. Any status but
// S_OK is the stream's failure.
using DataCheckFactory = HRESULT (*)(BoundedReader& stream, UInt64 headerOffset, std::optional<UInt64> listedSize,
                                     std::unique_ptr<DataCheck>& check);

}  // namespace enginelib
