// One 512-byte tar header block: its fields, read the way the tar readers
// in use read them (octal or base-256 numbers, names cut at the first NUL,
// either checksum convention).
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "platform/win_types.h"

namespace enginelib::tar {

constexpr std::size_t kBlockSize = 512;
using Block = std::array<Byte, kBlockSize>;

// Where each field lies in a header block.
struct Field {
    std::size_t offset;
    std::size_t length;
};
namespace fields {
constexpr Field kName{0, 100};
constexpr Field kMode{100, 8};
constexpr Field kUid{108, 8};
constexpr Field kGid{116, 8};
constexpr Field kSize{124, 12};
constexpr Field kMTime{136, 12};
constexpr Field kChecksum{148, 8};
constexpr std::size_t kTypeFlag = 156;
constexpr Field kLinkName{157, 100};
constexpr Field kMagic{257, 6};
constexpr Field kRDevMajor{329, 8};
constexpr Field kRDevMinor{337, 8};
constexpr Field kPrefix{345, 155};
// The old GNU layout keeps times and sparse data where ustar has its prefix.
constexpr Field kGnuATime{345, 12};
constexpr Field kGnuCTime{357, 12};
constexpr Field kGnuFirstSparseOffset{386, 12};
constexpr Field kGnuRealSize{483, 12};
}  // namespace fields

// Which header layout a block uses, told by its magic.
enum class Layout {
    V7,     // no magic: the name field alone
    Ustar,  // "ustar": prefix and name
    Gnu,    // "ustar  \0": the name field alone, times after it
};

// Ends, for numbers that do not fit, at the largest value (as the
// readers in use do).
constexpr Int64 kNumberOverflow = INT64_MAX;

// A numeric field: base-256 when its first byte has the high bit set,
// otherwise octal after leading blanks, up to the first other character.
Int64 numberField(const Block& block, Field field);

// A decimal number as pax records write it: leading blanks, a sign, the
// digits up to the first other character.
Int64 decimalNumber(const char* text, std::size_t length);

// The field's text up to its first NUL.
std::string textField(const Block& block, Field field);

bool isNullBlock(const Block& block);

// The stored checksum matches the block's bytes summed as unsigned or,
// as some old writers did, as signed bytes.
bool checksumMatches(const Block& block);

// A tar header by its checksum alone, as an archive that predates the
// ustar magic (and leaves it out) can only be known: a name, and a stored
// checksum that matches the block. Format detection asks this when no
// signature matched.
bool isHeaderByChecksum(const Block& block);

// The first block of an archive looks like a tar header (the test that
// lets a reader take the stream at all): a checksum, a plausible type
// flag and numeric fields without trailing garbage.
bool looksLikeFirstHeader(const Block& block);

Layout layoutOf(const Block& block);

}  // namespace enginelib::tar
