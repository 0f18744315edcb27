// Identity of engine interfaces and format handlers.
//
// Every id shares the prefix {23170F69-40C1-278A-...}. An interface id
// carries its group and item numbers in Data4 bytes 3 and 5; a format
// handler's class id carries the one-byte format number in Data4 byte 5.
#pragma once

#include "platform/win_types.h"

namespace engine {

constexpr GUID interfaceId(Byte group, Byte item) {
    return GUID{0x23170F69, 0x40C1, 0x278A, {0x00, 0x00, 0x00, group, 0x00, item, 0x00, 0x00}};
}

constexpr GUID formatClassId(Byte formatId) {
    return GUID{0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, formatId, 0x00, 0x00}};
}

// True when `id` has the shape of a format class id (any format number).
constexpr bool isFormatClassId(const GUID& id) {
    return id == formatClassId(id.Data4[5]);
}

}  // namespace engine

// IUnknown has the interface id of COM itself.
inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

inline constexpr IID IID_ISequentialInStream = engine::interfaceId(0x03, 0x01);
inline constexpr IID IID_ISequentialOutStream = engine::interfaceId(0x03, 0x02);
inline constexpr IID IID_IInStream = engine::interfaceId(0x03, 0x03);
inline constexpr IID IID_IOutStream = engine::interfaceId(0x03, 0x04);
inline constexpr IID IID_IStreamGetSize = engine::interfaceId(0x03, 0x06);
inline constexpr IID IID_IStreamGetProps = engine::interfaceId(0x03, 0x08);
inline constexpr IID IID_IStreamGetProps2 = engine::interfaceId(0x03, 0x09);
inline constexpr IID IID_ICompressProgressInfo = engine::interfaceId(0x04, 0x04);
inline constexpr IID IID_ICryptoGetTextPassword = engine::interfaceId(0x05, 0x10);
inline constexpr IID IID_IProgress = engine::interfaceId(0x00, 0x05);
inline constexpr IID IID_IArchiveOpenCallback = engine::interfaceId(0x06, 0x10);
inline constexpr IID IID_IArchiveExtractCallback = engine::interfaceId(0x06, 0x20);
inline constexpr IID IID_IArchiveOpenVolumeCallback = engine::interfaceId(0x06, 0x30);
inline constexpr IID IID_IArchiveOpenSetSubArchiveName = engine::interfaceId(0x06, 0x50);
inline constexpr IID IID_IInArchive = engine::interfaceId(0x06, 0x60);

// This system's own extensions, outside the engine's numbering.
inline constexpr IID IID_IOutStreamWindow{0xd46664c9, 0x422d, 0x4c61, {0x8b, 0x01, 0x35, 0x8a, 0xb5, 0xeb, 0x85, 0x0c}};
inline constexpr IID IID_IInStreamMemory{0x3f1d5a0e, 0x7b64, 0x4c2e, {0x9a, 0x58, 0x6f, 0x0e, 0x2d, 0x41, 0xb7, 0xc3}};
