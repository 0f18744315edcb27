// The first bytes of a stream, for formats recognised by their header.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "engine/interfaces.h"

namespace enginelib {

// Up to `wanted` bytes from the stream's start; fewer when it is shorter or
// a read fails, none when it cannot go back to its start.
std::vector<unsigned char> readPrefix(IInStream& stream, std::size_t wanted);

bool startsWith(const std::vector<unsigned char>& bytes, std::initializer_list<unsigned char> magic);

}  // namespace enginelib
