// The allocation tables of a compound file: the FAT, which links each
// sector of a stream to the next, and the mini FAT, which does the same
// for the 64-byte sectors of the mini stream (where small streams live).
// Every chain is followed with a mark per sector, so that a forged table
// can neither loop nor run past the table.
#pragma once

#include <vector>

#include "enginelib/core/bounded_reader.h"
#include "enginelib/core/spliced_data.h"
#include "enginelib/formats/compound/cfb_header.h"

namespace enginelib::compound {

// How following a chain ended.
enum class ChainEnd {
    kWhole,   // as many sectors as wanted, or the whole chain to its end
    kShort,   // the chain ended before giving as many as wanted
    kBroken,  // a link to no sector, or to one met before (a loop)
};

class SectorTable {
public:
    // Wanted: the whole chain, however long.
    static constexpr UInt64 kToEnd = ~UInt64{0};

    SectorTable() = default;
    explicit SectorTable(std::vector<UInt32> next) : m_next(std::move(next)), m_seen(m_next.size(), 0) {}

    std::size_t size() const { return m_next.size(); }

    // The first `wanted` sectors of the chain from `first` (kToEnd: all of
    // them) into `sectors`; never more than the table has entries.
    ChainEnd follow(UInt32 first, UInt64 wanted, std::vector<UInt32>& sectors);

private:
    std::vector<UInt32> m_next;
    // The chain that last passed each sector, to tell a loop in O(1).
    std::vector<UInt32> m_seen;
    UInt32 m_mark = 0;
};

// How many whole or partial sectors follow the header in a file of `size`.
UInt64 sectorsInFile(const CfbHeader& header, UInt64 size);

// The FAT, from the sectors the header and the DIFAT chain list. Sectors
// that lie beyond a cut file give free entries: the chains through them
// break, the others stay readable.
HRESULT readFat(BoundedReader& file, const CfbHeader& header, SectorTable& fat);

// The bytes of the chain's sectors, as far as the file holds them whole.
HRESULT readChainBytes(BoundedReader& file, const CfbHeader& header, const std::vector<UInt32>& sectors,
                       std::vector<Byte>& bytes);

// Little-endian sector numbers, as tables store them.
std::vector<UInt32> sectorNumbers(const std::vector<Byte>& bytes);

// Where `length` bytes of a stream in the sectors `sectors` lie in the
// file, with neighbouring sectors joined.
std::vector<Splice> sectorRuns(const CfbHeader& header, const std::vector<UInt32>& sectors, UInt64 length);

// The same for a stream in the mini stream, whose own sectors are
// `container`: its mini sectors `miniSectors`.
std::vector<Splice> miniSectorRuns(const CfbHeader& header, const std::vector<UInt32>& container,
                                   const std::vector<UInt32>& miniSectors, UInt64 length);

}  // namespace enginelib::compound
