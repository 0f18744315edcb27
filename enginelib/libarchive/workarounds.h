// What the libarchive backend works around, for the libarchive it was
// written against: Debian 12's 3.6.2. The build refuses any other version
// (the assertion below), so that an upgrade goes through this list: check
// each upstream behaviour against the new version, and drop or keep the
// code that answers it. The tests that pin each answer are named with it.
//
// Input that makes libarchive loop, exit or lose memory (refused before it
// sees the stream, LibarchiveProfile::guard):
//  - ISO 9660: a Rock Ridge "CE" continuation that comes back to an area
//    already read is parsed forever, growing the NM name until exit();
//    refusing a directory record frees its name but not a symbolic link
//    target or Joliet name read from it.
//    formats/iso/iso_guard.cpp, formats/iso/iso_record_failure.h
//    (iso_guard_test).
//  - xar: a <file> with more than one link <type> puts it twice on the
//    hard-link lists (one field, hdnext) and the linking loop never ends.
//    formats/xar/xar_guard.cpp (guard_test).
//  - rpm: left to bidding, filters are stacked on the payload's output up
//    to 25 times, and a gzip header's name is read ahead whatever its
//    length. The filters are fixed from the payload's first bytes
//    (LibarchiveProfile::chooseFilters): formats/rpm/rpm_payload.cpp.
//  - xar: a compressed stream that ends before its stated length gives
//    empty data blocks without end; kMaxEmptyBlocks in
//    libarchive_decoder.cpp.
//  - Any reader that revisits the same blocks forever is cut off by the
//    read budget in stream_source.cpp (kRereadFactor).
//  - Name conversions call exit() when they fail while errno holds ENOMEM,
//    even an ENOMEM left from an earlier refused allocation: errno is
//    cleared before each (entryString in item_listing.cpp).
//
// Reading that goes wrong:
//  - Solid archives (7z, rar, rar5): skipping an entry loses its place
//    at buffer boundaries; entries passed over are decoded instead
//    (LibarchiveProfile::decodeSkippedEntries).
//  - A data checksum that does not match (a zip member's CRC) is reported
//    as ARCHIVE_WARN with the last block, not as a failure: it is taken as
//    kCRCError (copyData in libarchive_decoder.cpp).
//  - Data that ends early without an error (zisofs) is checked against the
//    listed size (endResult in libarchive_decoder.cpp).
//  - A damaged rar5 block header is reported as ARCHIVE_FAILED again and
//    again without moving on: the listing ends there (FailedHeader in
//    item_listing.cpp).
//  - zip: the seekable reader does not bid on an archive without entries
//    (formats/zip/zip_empty.cpp, LibarchiveProfile::isEmpty); the streaming
//    reader, which would, takes any stray local header for an archive, so
//    it is not enabled.
//  - zip: an empty member that Python's zipfile wrote with LZMA is a stream
//    liblzma finds short (LZMA_BUF_ERROR); it is the empty item, whole
//    (LibarchiveProfile::shortEmptyLzmaIsEmpty).
//  - zip: a name without the UTF-8 flag is converted through the process's
//    character set instead of code page 437, and a flagged name that is not
//    valid UTF-8 is dropped: names come from the central directory
//    (formats/zip/zip_names.cpp, LibarchiveProfile::nameItems).
//  - zip: plain members are decoded from the central directory without
//    libarchive, which also checks CRCs libarchive lets pass
//    (formats/zip/zip_direct_reader.cpp, direct_path_test).

//  - RAR: an entry whose header says it is encrypted is not flagged as
//    encrypted, and no RAR data is decrypted (an encrypted stored rar5
//    member's ciphertext would come out as its content); the RAR 4 listing
//    stops at a solid file or an encrypted solid stream. The archive's own
//    headers complete the listing, flag encryption and mark such items as
//    failing (formats/rar/rar_listing.cpp, formats/rar/rar_headers.cpp,
//    LibarchiveProfile::completeListing; rar_headers_test).
//  - cpio: the SVR4 "with CRC" format (070702) is read without checking its
//    sums (formats/cpio/cpio_checksum.cpp, LibarchiveProfile::dataCheck).
//  - gzip: the filter checks no member's trailer; gzip is read without
//    libarchive (formats/gzip/gzip_reader.cpp, gzip_test).
//  - Single streams: the compress filter reads its header while being
//    installed, so it is left to bidding, which can stack it; anything but
//    exactly one layer is refused (archive_reader.cpp).
//  - Locale: names are converted through the calling thread's locale;
//    every call runs under a UTF-8 one (utf8_locale.h).
//
// Reading that is slow:
//  - zip: the seekable reader converts each member's DOS time with mktime,
//    which checks the time-zone file every call. A zip whose members are
//    all plain is listed by the engine, which reproduces this version's
//    listing field by field (which headers it trusts, the modes it derives,
//    the extra fields it reads, where it looks for the end records) and
//    leaves anything else to libarchive (formats/zip/zip_listing.cpp,
//    zip_listing_test): review it with every upgrade.
#pragma once

#include <archive.h>

static_assert(ARCHIVE_VERSION_NUMBER == 3006002,
              "the libarchive backend answers the behaviour of libarchive 3.6.2: review "
              "enginelib/libarchive/workarounds.h before building with another version");
