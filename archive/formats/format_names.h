// The lower-case name of each format, as the engine's registry names the
// formats it serves; header-only so that the engine's tests can check the
// two lists agree.
#pragma once

#include <cstdint>
#include <string_view>

namespace arc {

// The name of the format with this one-byte engine id; empty for the
// automatic format and for ids no format has.
constexpr std::string_view formatName(std::uint8_t id) {
    switch (id) {
        case 0x01: return "zip";
        case 0x02: return "bzip2";
        case 0x03: return "rar";
        case 0x04: return "arj";
        case 0x05: return "z";
        case 0x06: return "lzh";
        case 0x07: return "7z";
        case 0x08: return "cab";
        case 0x09: return "nsis";
        case 0x0A: return "lzma";
        case 0x0B: return "lzma86";
        case 0x0C: return "xz";
        case 0x0D: return "ppmd";
        case 0x0E: return "zstd";
        case 0x0F: return "lz4";
        case 0x10: return "lzip";
        case 0x11: return "vhdx";
        case 0xC6: return "coff";
        case 0xC7: return "ext";
        case 0xC8: return "vmdk";
        case 0xC9: return "vdi";
        case 0xCA: return "qcow";
        case 0xCB: return "gpt";
        case 0xCC: return "rar5";
        case 0xCD: return "ihex";
        case 0xCE: return "hxs";
        case 0xCF: return "te";
        case 0xD0: return "uefic";
        case 0xD1: return "uefif";
        case 0xD2: return "squashfs";
        case 0xD3: return "cramfs";
        case 0xD4: return "apm";
        case 0xD5: return "mslz";
        case 0xD6: return "flv";
        case 0xD7: return "swf";
        case 0xD8: return "swfc";
        case 0xD9: return "ntfs";
        case 0xDA: return "fat";
        case 0xDB: return "mbr";
        case 0xDC: return "vhd";
        case 0xDD: return "pe";
        case 0xDE: return "elf";
        case 0xDF: return "macho";
        case 0xE0: return "udf";
        case 0xE1: return "xar";
        case 0xE2: return "mub";
        case 0xE3: return "hfs";
        case 0xE4: return "dmg";
        case 0xE5: return "compound";
        case 0xE6: return "wim";
        case 0xE7: return "iso";
        case 0xE9: return "chm";
        case 0xEA: return "split";
        case 0xEB: return "rpm";
        case 0xEC: return "ar";
        case 0xED: return "cpio";
        case 0xEE: return "tar";
        case 0xEF: return "gzip";
        default: return {};
    }
}

}  // namespace arc
