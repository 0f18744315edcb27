// Shields libarchive 3.6.2 from ISO 9660 images that make it loop or lose
// memory.
//
// Loops: libarchive parses a SUSP "CE" continuation area in read_CE() as
// soon as it reaches its block, and register_CE() accepts a continuation at
// the block being parsed (it only refuses one before it). Such a
// continuation goes to the head of the queue and is parsed in the same
// pass, so a chain that comes back to an area it has already read is parsed
// forever, the NM name growing each time until libarchive runs out of
// memory and calls exit(). Nothing outside can stop that loop: it reads no
// more input.
//
// Lost memory: when libarchive refuses a directory record, it frees the
// record's name only. A symbolic link target already read from the record
// (iso_record_failure.h) and a Joliet name are lost.
//
// The guard walks the directory trees as libarchive does, follows every
// continuation chain and refuses the image when a continuation area
// (block, offset) is reached a second time, which no real image does, or
// when a record would be refused holding memory. It reads volume
// descriptors, directory blocks and continuation blocks only, each
// directory once, and stops at the size of the image.
#include "enginelib/formats/iso/iso_guard.h"

#include <array>
#include <cstring>
#include <deque>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "enginelib/core/byte_order.h"
#include "enginelib/formats/iso/iso_record_failure.h"
#include "enginelib/formats/iso/iso_records.h"

namespace enginelib {
namespace {

using namespace iso;

constexpr UInt64 kDescriptorSize = 2048;
constexpr UInt64 kFirstDescriptor = 16;
// Far more volume descriptors than any image has; libarchive reads fewer.
constexpr UInt64 kMaxDescriptors = 64;
constexpr Byte kPrimaryDescriptor = 1;
constexpr Byte kSupplementaryDescriptor = 2;
constexpr Byte kTerminatorDescriptor = 255;
constexpr std::size_t kVolumeBlocksOffset = 80;
constexpr std::size_t kBlockSizeOffset = 128;
constexpr std::size_t kRootRecordOffset = 156;

constexpr std::size_t kJolietEscapeOffset = 88;
// libarchive places the root record by this block size, whatever the
// volume's own.
constexpr UInt64 kRootBlockSize = 2048;

struct Directory {
    UInt64 block;
    UInt64 size;
    // A Rock Ridge child link gives no size: the directory's "." record has it.
    bool sizeFromSelf;
};

struct Continuation {
    UInt64 block;
    UInt32 offset;
    UInt32 size;
};

// What the volume descriptors say: the logical block size of the primary
// volume (libarchive uses it for every tree), the root of each tree, the
// primary one first, and the root of the first Joliet tree.
struct Volume {
    UInt32 blockSize = 0;
    UInt64 byteSize = 0;
    std::vector<Directory> roots;
    std::optional<Directory> jolietRoot;
};

bool isJolietDescriptor(const unsigned char* descriptor) {
    const unsigned char* escape = descriptor + kJolietEscapeOffset;
    return descriptor[0] == kSupplementaryDescriptor && escape[0] == '%' && escape[1] == '/' &&
           (escape[2] == '@' || escape[2] == 'C' || escape[2] == 'E');
}

HRESULT readVolume(BoundedReader& reader, Volume& volume) {
    std::array<unsigned char, kDescriptorSize> descriptor{};
    for (UInt64 index = kFirstDescriptor; index < kFirstDescriptor + kMaxDescriptors; ++index) {
        const HRESULT status = reader.readAt(index * kDescriptorSize, descriptor.data(), descriptor.size());
        if (status == S_FALSE) {
            break;
        }
        if (status != S_OK) {
            return status;
        }
        const Byte type = descriptor[0];
        if (std::memcmp(descriptor.data() + 1, "CD001", 5) != 0 || type == kTerminatorDescriptor) {
            break;
        }
        if (type != kPrimaryDescriptor && type != kSupplementaryDescriptor) {
            continue;
        }
        const unsigned char* record = descriptor.data() + kRootRecordOffset;
        const Directory root{le32(record + kExtentOffset), le32(record + kDataLengthOffset), false};
        if (type == kPrimaryDescriptor && volume.blockSize == 0) {
            volume.blockSize = le16(descriptor.data() + kBlockSizeOffset);
            volume.byteSize = static_cast<UInt64>(volume.blockSize) * le32(descriptor.data() + kVolumeBlocksOffset);
            volume.roots.insert(volume.roots.begin(), root);
        } else {
            volume.roots.push_back(root);
        }
        if (!volume.jolietRoot && isJolietDescriptor(descriptor.data())) {
            volume.jolietRoot = root;
        }
    }
    return S_OK;
}

// The "." record of a root directory, which libarchive takes as the root:
// an "SP" entry at the start of its system use area turns SUSP on and says
// how many bytes to skip in every later area.
struct RootRecord {
    bool suspIndicator = false;
    Byte suspSkip = 0;
    // Where the entries after the "SP" entry and the skip begin.
    std::size_t entriesStart = 0;
};

std::optional<RootRecord> parseRootRecord(const unsigned char* record, std::size_t available) {
    const std::size_t length = record[0];
    if (length < kMinRecordLength || length > available || record[kNameLengthOffset] != 1) {
        return std::nullopt;
    }
    RootRecord root;
    root.entriesStart = kNameOffset + 1;
    if (length - root.entriesStart >= kSuspIndicatorLength &&
        std::memcmp(record + root.entriesStart, kSuspIndicator.data(), kSuspIndicator.size()) == 0) {
        root.suspIndicator = true;
        root.suspSkip = record[root.entriesStart + kSuspIndicator.size()];
        root.entriesStart += kSuspIndicatorLength + root.suspSkip;
    }
    return root;
}

class TreeWalk {
public:
    TreeWalk(BoundedReader& reader, const Volume& volume)
        : m_reader(reader), m_volume(volume), m_block(volume.blockSize) {}

    // Walks the tree below `root`. `suspSkip` is how many bytes precede the
    // entries in each system use area, as the root's "SP" entry said;
    // without one (no SUSP at all) `suspSeen` stays false.
    HRESULT walk(const Directory& root, bool& suspSeen, Byte& suspSkip);

private:
    HRESULT readRoot(const Directory& root, bool& suspSeen, Byte& suspSkip);
    HRESULT walkDirectory(Directory directory);
    bool scanRecord(const unsigned char* record, std::size_t length, UInt64 readPosition);
    bool failsHoldingSymlink(const unsigned char* record, std::size_t entriesStart, UInt64 readPosition) const;
    void collect(const unsigned char* begin, const unsigned char* end);
    HRESULT followContinuations();
    HRESULT loadBlock(UInt64 block, bool& present);

    BoundedReader& m_reader;
    const Volume& m_volume;
    Byte m_suspSkip = 0;
    std::vector<unsigned char> m_block;
    UInt64 m_loadedBlock = ~UInt64{0};
    std::deque<Directory> m_pendingDirectories;
    std::set<UInt64> m_seenDirectories;
    std::vector<Continuation> m_pendingContinuations;
    std::set<std::pair<UInt64, UInt32>> m_seenContinuations;
    // Bytes read as directories and as continuation areas; a real image
    // holds each once, so neither outgrows the image.
    UInt64 m_directoryBytes = 0;
    UInt64 m_continuationBytes = 0;
};

HRESULT TreeWalk::walk(const Directory& root, bool& suspSeen, Byte& suspSkip) {
    if (const HRESULT status = readRoot(root, suspSeen, suspSkip); status != S_OK || !suspSeen) {
        return status;
    }
    m_suspSkip = suspSkip;
    m_pendingDirectories.push_back(root);
    while (!m_pendingDirectories.empty()) {
        const Directory next = m_pendingDirectories.front();
        m_pendingDirectories.pop_front();
        if (!m_seenDirectories.insert(next.block).second) {
            continue;
        }
        if (const HRESULT status = walkDirectory(next); status != S_OK) {
            return status;
        }
    }
    return S_OK;
}

HRESULT TreeWalk::readRoot(const Directory& root, bool& suspSeen, Byte& suspSkip) {
    bool present = false;
    if (const HRESULT status = loadBlock(root.block, present); status != S_OK || !present) {
        return status;
    }
    const unsigned char* record = m_block.data();
    const std::optional<RootRecord> parsed = parseRootRecord(record, m_block.size());
    if (!parsed) {
        return S_OK;
    }
    std::size_t start = parsed->entriesStart;
    if (parsed->suspIndicator) {
        suspSeen = true;
        suspSkip = parsed->suspSkip;
    } else if (suspSeen) {
        start += suspSkip;
    } else {
        return S_OK;
    }
    // libarchive has read up to the root directory when it parses its record.
    if (failsHoldingSymlink(record, start, root.block * kRootBlockSize)) {
        return kGuardRefuses;
    }
    if (start < record[0]) {
        collect(record + start, record + record[0]);
    }
    return followContinuations();
}

HRESULT TreeWalk::walkDirectory(Directory directory) {
    const UInt32 blockSize = m_volume.blockSize;
    bool present = false;
    if (directory.sizeFromSelf) {
        if (const HRESULT status = loadBlock(directory.block, present); status != S_OK || !present) {
            return status;
        }
        directory.size = le32(m_block.data() + kDataLengthOffset);
    }
    // libarchive skips a directory that runs past the end of the volume.
    const UInt64 blocks = (directory.size + blockSize - 1) / blockSize;
    if ((directory.block + blocks) * blockSize > m_volume.byteSize) {
        return S_OK;
    }
    // libarchive reads a directory whole before it parses its records.
    const UInt64 readPosition = (directory.block + blocks) * blockSize;
    for (UInt64 index = 0; index < blocks; ++index) {
        m_directoryBytes += blockSize;
        if (m_directoryBytes > m_reader.size()) {
            return kGuardRefuses;
        }
        if (const HRESULT status = loadBlock(directory.block + index, present); status != S_OK || !present) {
            return status;
        }
        // Records do not cross blocks; a zero length ends the block.
        std::size_t position = 0;
        while (position + kNameOffset < blockSize) {
            const unsigned char* record = m_block.data() + position;
            const std::size_t length = record[0];
            if (length == 0 || position + length > blockSize) {
                break;
            }
            if (scanRecord(record, length, readPosition)) {
                return kGuardRefuses;
            }
            position += length;
        }
        if (const HRESULT status = followContinuations(); status != S_OK) {
            return status;
        }
    }
    return S_OK;
}

// Queues what the record names; true when libarchive would refuse the
// record holding a symbolic link target.
bool TreeWalk::scanRecord(const unsigned char* record, std::size_t length, UInt64 readPosition) {
    const std::size_t nameLength = record[kNameLengthOffset];
    if (length < kMinRecordLength || nameLength == 0 || length - kNameOffset < nameLength) {
        return false;
    }
    // libarchive does not parse the "." and ".." records of a directory.
    if (nameLength == 1 && record[kNameOffset] <= 1) {
        return false;
    }
    const std::size_t start = kNameOffset + nameLength + (nameLength % 2 == 0 ? 1 : 0) + m_suspSkip;
    if (failsHoldingSymlink(record, start, readPosition)) {
        return true;
    }
    if (start < length) {
        collect(record + start, record + length);
    }
    const UInt64 extent = le32(record + kExtentOffset);
    if ((record[kFlagsOffset] & kDirectoryFlag) != 0 && m_seenDirectories.count(extent) == 0) {
        m_pendingDirectories.push_back({extent, le32(record + kDataLengthOffset), false});
    }
    return false;
}

bool TreeWalk::failsHoldingSymlink(const unsigned char* record, std::size_t entriesStart,
                                   UInt64 readPosition) const {
    const std::size_t length = record[0];
    if (entriesStart >= length) {
        return false;
    }
    const RecordContext context{m_volume.blockSize, m_volume.byteSize, readPosition};
    return iso::failsHoldingSymlink(record, record + entriesStart, record + length, context);
}

// Queues the continuations and child links that a system use area names.
void TreeWalk::collect(const unsigned char* begin, const unsigned char* end) {
    forEachEntry(begin, end, [&](unsigned char a, unsigned char b, unsigned char version,
                                     const unsigned char* data, std::size_t length) {
        if (version != 1) {
            return;
        }
        if (a == 'C' && b == 'E' && length == kContinuationData) {
            m_pendingContinuations.push_back({le32(data), le32(data + 8), le32(data + 16)});
        } else if (a == 'C' && b == 'L' && length == kChildLinkData) {
            const UInt64 extent = le32(data);
            if (m_seenDirectories.count(extent) == 0) {
                m_pendingDirectories.push_back({extent, 0, true});
            }
        }
    });
}

HRESULT TreeWalk::followContinuations() {
    while (!m_pendingContinuations.empty()) {
        const Continuation next = m_pendingContinuations.back();
        m_pendingContinuations.pop_back();
        const UInt64 end = next.block * m_volume.blockSize + next.offset + next.size;
        // libarchive refuses these itself, before following them.
        if (static_cast<UInt64>(next.offset) + next.size > m_volume.blockSize || end > m_volume.byteSize) {
            continue;
        }
        if (!m_seenContinuations.insert({next.block, next.offset}).second) {
            return kGuardRefuses;
        }
        m_continuationBytes += next.size;
        if (m_continuationBytes > m_reader.size()) {
            return kGuardRefuses;
        }
        bool present = false;
        if (const HRESULT status = loadBlock(next.block, present); status != S_OK) {
            return status;
        }
        if (present) {
            const unsigned char* area = m_block.data() + next.offset;
            collect(area, area + next.size);
        }
    }
    return S_OK;
}

HRESULT TreeWalk::loadBlock(UInt64 block, bool& present) {
    present = false;
    const UInt64 offset = block * m_volume.blockSize;
    if (offset + m_block.size() > m_volume.byteSize) {
        return S_OK;
    }
    if (block == m_loadedBlock) {
        present = true;
        return S_OK;
    }
    m_loadedBlock = ~UInt64{0};
    const HRESULT status = m_reader.readAt(offset, m_block.data(), m_block.size());
    if (status == S_FALSE) {
        return S_OK;
    }
    if (status == S_OK) {
        m_loadedBlock = block;
        present = true;
    }
    return status;
}

// What libarchive learns from a root's "." record before it picks a tree:
// whether SUSP is on and whether the image is Rock Ridge.
struct RootFacts {
    bool suspIndicator = false;
    bool rockRidge = false;
};

HRESULT inspectRoot(BoundedReader& reader, const Directory& root, RootFacts& facts) {
    constexpr std::size_t kLongestRecord = 255;
    std::array<unsigned char, kLongestRecord> record{};
    std::size_t done = 0;
    const HRESULT status = reader.readSome(root.block * kRootBlockSize, record.data(), record.size(), done);
    if (status != S_OK) {
        return status == S_FALSE ? S_OK : status;  // S_FALSE: past what a stream can seek to
    }
    const std::optional<RootRecord> parsed = done > 0 ? parseRootRecord(record.data(), done) : std::nullopt;
    if (!parsed || !parsed->suspIndicator) {
        return S_OK;
    }
    facts.suspIndicator = true;
    const std::size_t length = record[0];
    if (parsed->entriesStart >= length) {
        return S_OK;
    }
    bool rockRidge = false;
    // An "ST" entry turns SUSP and Rock Ridge off again.
    const bool endedBySt = forEachEntry(
        record.data() + parsed->entriesStart, record.data() + length,
        [&](unsigned char a, unsigned char b, unsigned char version, const unsigned char*, std::size_t size) {
            rockRidge = rockRidge || isRockRidgeEntry(a, b, version, size);
        });
    facts.rockRidge = rockRidge && !endedBySt;
    return S_OK;
}

// libarchive loses a Joliet name too when it refuses a record of the Joliet
// tree, which it reads with SUSP on only when the primary root turns SUSP
// on without Rock Ridge, or when the Joliet root comes first and has an
// "SP" entry of its own. Real images do neither (a Rock Ridge image marks
// its primary root as such; Joliet trees carry no system use entries), so
// such an image is refused whole.
HRESULT guardJolietWithSusp(BoundedReader& reader, const Volume& volume) {
    if (!volume.jolietRoot) {
        return kGuardAdmits;
    }
    RootFacts primary;
    RootFacts joliet;
    if (const HRESULT status = inspectRoot(reader, volume.roots.front(), primary); status != S_OK) {
        return status;
    }
    if (const HRESULT status = inspectRoot(reader, *volume.jolietRoot, joliet); status != S_OK) {
        return status;
    }
    const bool jolietFirst = volume.roots.front().block > volume.jolietRoot->block;
    const bool suspJoliet = (primary.suspIndicator && !primary.rockRidge) || (jolietFirst && joliet.suspIndicator);
    return suspJoliet ? kGuardRefuses : kGuardAdmits;
}

}  // namespace

HRESULT guardIso9660(BoundedReader& reader) {
    Volume volume;
    if (const HRESULT status = readVolume(reader, volume); status != S_OK) {
        return status;
    }
    // Without a primary volume with a block size libarchive reads nothing.
    if (volume.blockSize == 0) {
        return kGuardAdmits;
    }
    if (const HRESULT verdict = guardJolietWithSusp(reader, volume); verdict != kGuardAdmits) {
        return verdict;
    }
    // The primary tree comes first: its root decides whether SUSP is read
    // at all. Every further tree is walked as well, with its own "SP" when
    // it has one.
    bool suspSeen = false;
    Byte suspSkip = 0;
    for (const Directory& root : volume.roots) {
        bool treeSusp = suspSeen;
        Byte treeSkip = suspSkip;
        TreeWalk walk(reader, volume);
        if (const HRESULT status = walk.walk(root, treeSusp, treeSkip); status != S_OK) {
            return status;
        }
        if (!suspSeen && !treeSusp) {
            return kGuardAdmits;
        }
        suspSeen = true;
        if (&root == &volume.roots.front()) {
            suspSkip = treeSkip;
        }
    }
    return kGuardAdmits;
}

}  // namespace enginelib
