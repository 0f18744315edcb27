// Every format the archive layer can name, and the extension table.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>

#include "archive/formats/bit_archive_format.h"

namespace arc::BitFormats {

// Asks for recognition by signature; never handed to the engine.
inline constexpr BitArchiveFormat Automatic{0x00};

inline constexpr BitWritableFormat Zip{0x01, u".zip", BitMethod::Deflate, 0x4D};
inline constexpr BitWritableFormat BZip2{0x02, u".bz2", BitMethod::BZip2, 0x24};
inline constexpr BitArchiveFormat Rar{0x03};
inline constexpr BitArchiveFormat Arj{0x04};
inline constexpr BitArchiveFormat Z{0x05};
inline constexpr BitArchiveFormat Lzh{0x06};
inline constexpr BitWritableFormat SevenZip{0x07, u".7z", BitMethod::Lzma2, 0x5F};
inline constexpr BitArchiveFormat Cab{0x08};
inline constexpr BitArchiveFormat Nsis{0x09};
inline constexpr BitArchiveFormat Lzma{0x0A};
inline constexpr BitArchiveFormat Lzma86{0x0B};
inline constexpr BitWritableFormat Xz{0x0C, u".xz", BitMethod::Lzma2, 0x3C};
inline constexpr BitArchiveFormat Ppmd{0x0D};
// Single streams beyond the engine's own list, recognised by their magic
// numbers when no signature of the tables matches.
inline constexpr BitArchiveFormat Zstd{0x0E};
inline constexpr BitArchiveFormat Lz4{0x0F};
inline constexpr BitArchiveFormat Lzip{0x10};
// Hyper-V disk images, recognised by their file type identifier when no
// signature of the tables matches.
inline constexpr BitArchiveFormat Vhdx{0x11};
inline constexpr BitArchiveFormat Coff{0xC6};
inline constexpr BitArchiveFormat Ext{0xC7};
inline constexpr BitArchiveFormat Vmdk{0xC8};
inline constexpr BitArchiveFormat Vdi{0xC9};
inline constexpr BitArchiveFormat QCow{0xCA};
inline constexpr BitArchiveFormat Gpt{0xCB};
inline constexpr BitArchiveFormat Rar5{0xCC};
inline constexpr BitArchiveFormat IHex{0xCD};
inline constexpr BitArchiveFormat Hxs{0xCE};
inline constexpr BitArchiveFormat Te{0xCF};
inline constexpr BitArchiveFormat UefiCapsule{0xD0};
inline constexpr BitArchiveFormat UefiFile{0xD1};
inline constexpr BitArchiveFormat SquashFs{0xD2};
inline constexpr BitArchiveFormat CramFs{0xD3};
inline constexpr BitArchiveFormat Apm{0xD4};
inline constexpr BitArchiveFormat Mslz{0xD5};
inline constexpr BitArchiveFormat Flv{0xD6};
inline constexpr BitArchiveFormat Swf{0xD7};
inline constexpr BitArchiveFormat SwfCompressed{0xD8};
inline constexpr BitArchiveFormat Ntfs{0xD9};
inline constexpr BitArchiveFormat Fat{0xDA};
inline constexpr BitArchiveFormat Mbr{0xDB};
inline constexpr BitArchiveFormat Vhd{0xDC};
inline constexpr BitArchiveFormat Pe{0xDD};
inline constexpr BitArchiveFormat Elf{0xDE};
inline constexpr BitArchiveFormat MachO{0xDF};
inline constexpr BitArchiveFormat Udf{0xE0};
inline constexpr BitArchiveFormat Xar{0xE1};
inline constexpr BitArchiveFormat Mub{0xE2};
inline constexpr BitArchiveFormat Hfs{0xE3};
inline constexpr BitArchiveFormat Dmg{0xE4};
inline constexpr BitArchiveFormat Compound{0xE5};
inline constexpr BitWritableFormat Wim{0xE6, u".wim", BitMethod::Store, 0x01};
inline constexpr BitArchiveFormat Iso{0xE7};
inline constexpr BitArchiveFormat Chm{0xE9};
inline constexpr BitArchiveFormat Split{0xEA};
inline constexpr BitArchiveFormat Rpm{0xEB};
inline constexpr BitArchiveFormat Ar{0xEC};
inline constexpr BitArchiveFormat Cpio{0xED};
inline constexpr BitWritableFormat Tar{0xEE, u".tar", BitMethod::Store, 0x21};
inline constexpr BitWritableFormat GZip{0xEF, u".gz", BitMethod::Deflate, 0x24};

}  // namespace arc::BitFormats

namespace arc {

using FormatRef = std::reference_wrapper<const BitArchiveFormat>;

// Lower-case extension without the dot to format; built at load, not
// consulted by any operation (archives held in memory are recognised by
// signature).
extern const std::unordered_map<std::u16string, FormatRef> extensionTable;

}  // namespace arc
