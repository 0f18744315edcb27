/*
 * Turns the sector numbers of a compound file into chains, bytes and file ranges. readFat gathers
 * the sectors holding the FAT and loads them into a SectorTable, whose follow() then lists a
 * chain's sectors in order. Such a list goes either to readChainBytes, which copies the contents,
 * or to sectorRuns and miniSectorRuns, which only compute where the data lies. Damage is mostly
 * tolerated: a truncated file gives shorter results with S_OK, so sizes have to be compared
 * afterwards.
 */
#include "enginelib/formats/compound/cfb_allocation.h"

#include <algorithm>

#include "enginelib/core/byte_order.h"

namespace enginelib::compound {
namespace {

// Adds `length` bytes at `offset`, joined to the last run when they follow it.
void addRun(std::vector<Splice>& runs, UInt64 offset, UInt64 length) {
    if (!runs.empty() && runs.back().offset + runs.back().length == offset) {
        runs.back().length += length;
    } else {
        runs.push_back(Splice::range(offset, length));
    }
}

// The sectors that hold the FAT: first those the header lists, then those
// of the DIFAT chain, each DIFAT sector ending with the next one's number.
HRESULT fatSectors(BoundedReader& file, const CfbHeader& header, std::vector<UInt32>& sectors) {
    const UInt64 inFile = sectorsInFile(header, file.size());
    // The FAT cannot take more sectors than the file has.
    const UInt64 wanted = std::min<UInt64>(header.fatSectorCount, inFile);
    for (const UInt32 sector : header.headerDifat) {
        if (sectors.size() >= wanted || sector > kLastRegularSector) {
            break;
        }
        sectors.push_back(sector);
    }
    // The last of a DIFAT sector's numbers is the link: a 512-byte sector lists 127 FAT sectors,
    // and entry 127 names the next DIFAT sector.
    const std::size_t perSector = header.sectorSize() / 4 - 1;
    std::vector<Byte> bytes(header.sectorSize());
    std::vector<bool> visited(static_cast<std::size_t>(inFile), false);
    // An end marker is no sector of the file, so next < inFile ends the chain as well as rejecting
    // wild numbers; visited stops a chain that loops.
    for (UInt32 next = header.firstDifatSector; sectors.size() < wanted && next < inFile && !visited[next];) {
        visited[next] = true;
        const HRESULT status = file.readAt(header.offsetOf(next), bytes.data(), bytes.size());
        if (status != S_OK) {
            return status == S_FALSE ? S_OK : status;  // a cut DIFAT: the FAT it lists is lost
        }
        for (std::size_t i = 0; i < perSector && sectors.size() < wanted; ++i) {
            const UInt32 sector = le32(&bytes[4 * i]);
            if (sector > kLastRegularSector) {
                return S_OK;
            }
            sectors.push_back(sector);
        }
        next = le32(&bytes[4 * perSector]);
    }
    return S_OK;
}

}  // namespace

// Collects up to `wanted` sectors from `first` on. Reaching that count is kWhole without checking
// that the chain ends there; an earlier end is kShort, unless kToEnd was asked for. After kShort
// or kBroken, `sectors` still holds the part that was walked.
ChainEnd SectorTable::follow(UInt32 first, UInt64 wanted, std::vector<UInt32>& sectors) {
    sectors.clear();
    if (++m_mark == 0) {  // the marks wrapped: start them afresh
        std::fill(m_seen.begin(), m_seen.end(), 0);
        m_mark = 1;
    }
    UInt32 sector = first;
    while (sectors.size() < wanted) {
        if (sector == kEndOfChain) {
            return wanted == kToEnd ? ChainEnd::kWhole : ChainEnd::kShort;
        }
        // A sector carrying the current mark was already met in this walk, so the chain loops.
        // Marks of earlier walks differ, which spares clearing m_seen on every call.
        if (sector >= m_next.size() || m_seen[sector] == m_mark) {
            return ChainEnd::kBroken;
        }
        m_seen[sector] = m_mark;
        sectors.push_back(sector);
        sector = m_next[sector];
    }
    return ChainEnd::kWhole;
}

UInt64 sectorsInFile(const CfbHeader& header, UInt64 size) {
    const UInt64 sectorSize = header.sectorSize();
    // The header takes the first sector's space, and a partial last sector counts: with 512-byte
    // sectors, 1300 bytes leave 788 after the header, which makes 2 sectors.
    return size > sectorSize ? (size - sectorSize + sectorSize - 1) / sectorSize : 0;
}

HRESULT readFat(BoundedReader& file, const CfbHeader& header, SectorTable& fat) {
    std::vector<UInt32> sectors;
    if (const HRESULT status = fatSectors(file, header, sectors); status != S_OK) {
        return status;
    }
    // Each FAT sector keeps its place even when it cannot be read in full, because an entry's
    // position is the number of the sector it describes.
    std::vector<Byte> bytes(sectors.size() * header.sectorSize(), 0xFF);
    for (std::size_t i = 0; i < sectors.size(); ++i) {
        std::size_t done = 0;
        const HRESULT status =
            file.readSome(header.offsetOf(sectors[i]), &bytes[i * header.sectorSize()], header.sectorSize(), done);
        // S_FALSE is a short read, and `done` tells how much arrived. Of 510 bytes, 508 are kept,
        // since half an entry would give a false sector number.
        if (status != S_OK && status != S_FALSE) {
            return status;
        }
        // Entries cut off by the file's end stay free.
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(i * header.sectorSize() + done / 4 * 4),
                  bytes.begin() + static_cast<std::ptrdiff_t>((i + 1) * header.sectorSize()), 0xFF);
    }
    fat = SectorTable(sectorNumbers(bytes));
    return S_OK;
}

HRESULT readChainBytes(BoundedReader& file, const CfbHeader& header, const std::vector<UInt32>& sectors,
                       std::vector<Byte>& bytes) {
    bytes.clear();
    std::vector<Byte> sector(header.sectorSize());
    for (const UInt32 number : sectors) {
        const HRESULT status = file.readAt(header.offsetOf(number), sector.data(), sector.size());
        if (status == S_FALSE) {
            break;  // the file ends inside the chain: what came before stays
        }
        if (status != S_OK) {
            return status;
        }
        // Only sectors read in full are appended, so the result is always a multiple of the sector
        // size.
        bytes.insert(bytes.end(), sector.begin(), sector.end());
    }
    return S_OK;
}

std::vector<UInt32> sectorNumbers(const std::vector<Byte>& bytes) {
    std::vector<UInt32> numbers(bytes.size() / 4);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        numbers[i] = le32(&bytes[4 * i]);
    }
    return numbers;
}

// Maps the first `length` bytes of a chain to file ranges, cutting the last sector to what
// remains: 1200 bytes in 512-byte sectors give pieces of 512, 512 and 176. Too few sectors give
// runs that total less than `length`.
std::vector<Splice> sectorRuns(const CfbHeader& header, const std::vector<UInt32>& sectors, UInt64 length) {
    std::vector<Splice> runs;
    for (const UInt32 sector : sectors) {
        if (length == 0) {
            break;
        }
        const UInt64 piece = std::min<UInt64>(length, header.sectorSize());
        addRun(runs, header.offsetOf(sector), piece);
        length -= piece;
    }
    return runs;
}

std::vector<Splice> miniSectorRuns(const CfbHeader& header, const std::vector<UInt32>& container,
                                   const std::vector<UInt32>& miniSectors, UInt64 length) {
    std::vector<Splice> runs;
    const UInt64 perSector = header.sectorSize() >> header.miniSectorShift;
    for (const UInt32 mini : miniSectors) {
        if (length == 0) {
            break;
        }
        // A mini sector's number counts through the container's chain, not the file. With 512-byte
        // sectors and 64-byte mini sectors, 8 fit in each, so number 19 lies in container[2], 3 *
        // 64 = 192 bytes in.
        const UInt64 index = mini / perSector;
        if (index >= container.size()) {
            break;  // the caller finds the runs short
        }
        const UInt64 within = (mini % perSector) << header.miniSectorShift;
        const UInt64 piece = std::min<UInt64>(length, header.miniSectorSize());
        addRun(runs, header.offsetOf(container[static_cast<std::size_t>(index)]) + within, piece);
        length -= piece;
    }
    return runs;
}

}  // namespace enginelib::compound
