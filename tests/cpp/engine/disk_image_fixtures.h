// Virtual disk images made at test time: a raw disk with known contents,
// converted by qemu-img, and the helpers that forge their tables.
#pragma once

#include <string>

#include "engine_test_support.h"

namespace enginetest {

// A 4 MiB disk: text at the start, incompressible bytes at 1 MiB, a line
// at 3 MiB + 512, zeros elsewhere.
Bytes rawDisk();

// `raw` converted by `qemu-img convert <options>` (e.g. "-O qcow2 -c").
Bytes convertedDisk(const Bytes& raw, const std::string& options);

std::uint64_t bigEndianAt(const Bytes& bytes, std::size_t at, int count);
void putBigEndian(Bytes& bytes, std::size_t at, std::uint64_t value, int count);

}  // namespace enginetest
