// The packed bytes of one ARJ item, read in chunks from the archive and
// ungarbled on the way when the item is garbled (each byte XORed with the
// password's bytes in turn, each plus the header's modifier).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "enginelib/core/bounded_reader.h"

namespace enginelib::arj {

struct Garbling {
    std::string password;
    Byte modifier = 0;
};

class PackedInput {
public:
    PackedInput(IInStream& stream, UInt64 streamSize, UInt64 offset, UInt64 length, std::optional<Garbling> garbling);

    // The next chunk (`size` 0 once all are read). S_FALSE when the
    // archive ends before the packed bytes do; or the stream's failure.
    HRESULT next(const Byte*& data, std::size_t& size);

private:
    BoundedReader m_reader;
    UInt64 m_position;
    UInt64 m_left;
    std::optional<Garbling> m_garbling;
    std::size_t m_passwordIndex = 0;
    std::vector<Byte> m_buffer;
};

}  // namespace enginelib::arj
