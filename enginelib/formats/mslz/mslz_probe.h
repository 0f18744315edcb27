// The MS-DOS compressed files of COMPRESS.EXE and its successors: SZDD (and
// its QBasic variant) and KWAJ, by their magic numbers. The signature table
// names SZDD only; detection asks this probe for the others.
#pragma once

#include <cstddef>

#include "platform/win_types.h"

namespace enginelib::mslz {

enum class Kind { kNone, kSzdd, kQbasicSzdd, kKwaj };

constexpr std::size_t kMagicSize = 8;

// `header` holds the first kMagicSize bytes (fewer: kNone).
Kind probeMslz(const Byte* header, std::size_t size);

}  // namespace enginelib::mslz
