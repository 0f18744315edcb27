// The native holder of one opened archive: a private copy of the bytes (or
// the file it is read from) and what was listed from them at construction.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "archive/bit_archive_info.h"
#include "archive/bit_archive_item.h"

namespace tobrix {

struct MemArchive {
    // Opens and lists `bytes`; throws what the archive layer throws. Runs
    // without the interpreter lock: the object is not shared yet.
    explicit MemArchive(std::vector<Byte> bytes);
    // Opens and lists the archive in the file at `path`, which the engine
    // reads as it needs (`buffer` stays empty); throws as above.
    explicit MemArchive(const std::u16string& path);

    MemArchive(const MemArchive&) = delete;
    MemArchive& operator=(const MemArchive&) = delete;

    // The engine archive keeps state between calls (its reader, its place in
    // the archive): one thread at a time uses it, through an ArchiveTurn.
    std::recursive_mutex& engineLock() const { return m_engineLock; }

    // The archive opened afresh from the same bytes or file, for a reader
    // of its own (one item's stream) that must not wait for this one.
    std::unique_ptr<arc::BitArchiveInfo> reopen() const;

    // The engine keeps reading through `info` from these bytes (empty for an
    // archive read from a file), so they are declared (and built) first and
    // destroyed last.
    const std::vector<Byte> buffer;
    // The file the archive is read from; empty for one held in `buffer`.
    const std::u16string file;
    arc::BitArchiveInfo info;
    // Listed once and never changed: reading them needs no lock.
    const arc::BitPropertyMap properties;
    const std::vector<arc::BitArchiveItem> items;
    const std::size_t count;

private:
    mutable std::recursive_mutex m_engineLock;
};

}  // namespace tobrix
