/*
 * Maps one-byte format ids to reader factories through a single static table. A lookup by class id
 * or by byte scans the table from the top and calls the factory stored in the row it finds. The
 * wrapper functions and templates turn factories that need arguments (a profile, an image opener,
 * a layout parser, another factory) into the plain functions without parameters that a row can
 * store. Several wrappers pass createReaderForId on, so a reader made from this table can come
 * back to it for the format it finds inside.
 */
#include "enginelib/registry.h"

#include "engine/ids.h"
#include "enginelib/formats/7z/7z_profile.h"
#include "enginelib/formats/ar/ar_profile.h"
#include "enginelib/formats/arj/arj_reader.h"
#include "enginelib/formats/cab/cab_reader.h"
#include "enginelib/formats/chm/chm_reader.h"
#include "enginelib/formats/compound/compound_reader.h"
#include "enginelib/formats/cpio/cpio_profile.h"
#include "enginelib/formats/cramfs/cramfs_reader.h"
#include "enginelib/formats/disk/disk_readers.h"
#include "enginelib/formats/ext/ext_reader.h"
#include "enginelib/formats/elf/elf_layout.h"
#include "enginelib/formats/executable/executable_reader.h"
#include "enginelib/formats/flv/flv_reader.h"
#include "enginelib/formats/gzip/gzip_reader.h"
#include "enginelib/formats/hfs/hfs_reader.h"
#include "enginelib/formats/iso/iso_profile.h"
#include "enginelib/formats/lzh/lzh_reader.h"
#include "enginelib/formats/macho/macho_layout.h"
#include "enginelib/formats/macho/universal_layout.h"
#include "enginelib/formats/mslz/mslz_reader.h"
#include "enginelib/formats/nsis/nsis_reader.h"
#include "enginelib/formats/ntfs/ntfs_reader.h"
#include "enginelib/formats/partitions/partition_readers.h"
#include "enginelib/formats/pe/pe_layout.h"
#include "enginelib/formats/ppmd/ppmd_reader.h"
#include "enginelib/formats/rar/rar_profile.h"
#include "enginelib/formats/rpm/rpm_profile.h"
#include "enginelib/formats/squashfs/squashfs_reader.h"
#include "enginelib/formats/streams/compressed_stream_reader.h"
#include "enginelib/formats/streams/streams_profile.h"
#include "enginelib/formats/swf/swf_compressed_reader.h"
#include "enginelib/formats/swf/swf_reader.h"
#include "enginelib/formats/tar/tar_reader.h"
#include "enginelib/formats/udf/udf_reader.h"
#include "enginelib/formats/te/te_layout.h"
#include "enginelib/formats/vdisk/disk_image_reader.h"
#include "enginelib/formats/vdisk/dmg_image.h"
#include "enginelib/formats/vdisk/qcow_image.h"
#include "enginelib/formats/vdisk/vdi_image.h"
#include "enginelib/formats/vdisk/vhd_image.h"
#include "enginelib/formats/vdisk/vhdx_image.h"
#include "enginelib/formats/vdisk/vmdk_image.h"
#include "enginelib/formats/wim/wim_reader.h"
#include "enginelib/formats/xar/xar_profile.h"
#include "enginelib/formats/zip/zip_reader.h"
#include "enginelib/libarchive/libarchive_reader.h"

namespace enginelib {
namespace {

// The profile is a template argument, so each profile gives a separate function with exactly the
// signature ServedFormat::create needs; a lambda with a captured profile would not convert to that
// pointer. Because it is bound by reference, a profile must be an object with static storage
// duration, not a local or a temporary.
template <const LibarchiveProfile& profile>
std::unique_ptr<FormatReader> overLibarchive() {
    return makeLibarchiveReader(profile);
}

// A virtual disk is read for the partition table it holds, by that table's
// own reader, or else as one item.
std::unique_ptr<FormatReader> volumeReader() { return disk::makeVolumeReader(createReaderForId); }

// Only the opener differs between the virtual disk rows. The other two arguments are the same for
// each: one function that makes a reader for a given id, and one that makes a reader for a volume.
// Both are passed as functions, not called here.
template <vdisk::DiskImageOpener openImage>
std::unique_ptr<FormatReader> diskImageReader() {
    return vdisk::makeDiskImageReader(openImage, createReaderForId, volumeReader);
}

// A PE or ELF executable is read for the archive a self-extractor carries
// after its image, by that archive's own reader, and otherwise for its
// sections; the other executables for their sections (or slices).
template <executable::LayoutParser parse>
std::unique_ptr<FormatReader> selfExtractingReader() {
    return executable::makeExecutableReader(parse, createReaderForId);
}
// Unlike the wrapper above, this one passes no createReaderForId, so the parser is all it hands
// on. The te, macho and mub rows use it; pe and elf use the other.
template <executable::LayoutParser parse>
std::unique_ptr<FormatReader> sectionReader() {
    return executable::makeSectionReader(parse);
}

// A disk image is read for the layer it carries (a partition table, a
// hybrid ISO's volume, a virtual disk), by that layer's reader.
std::unique_ptr<FormatReader> fatClassReader() { return disk::makeFatClassReader(createReaderForId); }
std::unique_ptr<FormatReader> gptClassReader() { return disk::makeGptClassReader(createReaderForId); }
std::unique_ptr<FormatReader> apmClassReader() { return disk::makeApmClassReader(createReaderForId); }

// A disc is read through its UDF tree where it has one that reads (only UDF
// keeps long names and files over 4 GiB), else through its ISO 9660 one:
// the same for the ISO class, which hybrid disk images reach too.
std::unique_ptr<FormatReader> udfReader() { return makeUdfReader(overLibarchive<profiles::iso>); }

}  // namespace

// The table is built on the first call, which C++ makes safe between threads, and is not changed
// afterwards. Pointers to its rows, such as those formatForClassId returns, therefore stay valid
// until static objects are destroyed at exit.
const std::vector<ServedFormat>& servedFormats() {
    // Each id must appear once: the lookups stop at the first match, so a second row with the same
    // id would be listed by servedFormatIds but never created. Rows stand in ascending id order,
    // though no lookup depends on it. Two ids may share a factory, as 0xE0 and 0xE7 do with
    // udfReader.
    static const std::vector<ServedFormat> formats{
        {0x01, "zip", makeZipReader},
        {0x02, "bzip2", overLibarchive<profiles::bzip2>},
        {0x03, "rar", overLibarchive<profiles::rar>},
        {0x04, "arj", makeArjReader},
        {0x05, "z", overLibarchive<profiles::compress>},
        {0x06, "lzh", makeLzhReader},
        {0x07, "7z", overLibarchive<profiles::sevenZip>},
        {0x08, "cab", makeCabReader},
        {0x09, "nsis", makeNsisReader},
        {0x0A, "lzma", overLibarchive<profiles::lzma>},
        {0x0B, "lzma86", makeLzma86Reader},
        {0x0C, "xz", overLibarchive<profiles::xz>},
        {0x0D, "ppmd", makePpmdReader},
        {0x0E, "zstd", makeZstdReader},
        {0x0F, "lz4", makeLz4Reader},
        {0x10, "lzip", makeLzipReader},
        {0x11, "vhdx", diskImageReader<vdisk::openVhdxImage>},
        {0xC7, "ext", makeExtReader},
        {0xC8, "vmdk", diskImageReader<vdisk::openVmdkImage>},
        {0xC9, "vdi", diskImageReader<vdisk::openVdiImage>},
        {0xCA, "qcow", diskImageReader<vdisk::openQcowImage>},
        {0xCB, "gpt", gptClassReader},
        {0xCC, "rar5", overLibarchive<profiles::rar5>},
        {0xCF, "te", sectionReader<te::readTeLayout>},
        {0xD2, "squashfs", makeSquashFsReader},
        {0xD3, "cramfs", makeCramfsReader},
        {0xD4, "apm", apmClassReader},
        {0xD5, "mslz", makeMslzReader},
        {0xD6, "flv", makeFlvReader},
        {0xD7, "swf", makeSwfReader},
        {0xD8, "swfc", makeSwfCompressedReader},
        {0xD9, "ntfs", makeNtfsReader},
        {0xDA, "fat", fatClassReader},
        {0xDB, "mbr", partitions::makeMbrReader},
        {0xDC, "vhd", diskImageReader<vdisk::openVhdImage>},
        {0xDD, "pe", selfExtractingReader<pe::readPeLayout>},
        {0xDE, "elf", selfExtractingReader<elf::readElfLayout>},
        {0xDF, "macho", sectionReader<macho::readMachOLayout>},
        {0xE0, "udf", udfReader},
        {0xE1, "xar", overLibarchive<profiles::xar>},
        {0xE2, "mub", sectionReader<macho::readUniversalLayout>},
        {0xE3, "hfs", makeHfsReader},
        {0xE4, "dmg", diskImageReader<vdisk::openDmgImage>},
        {0xE5, "compound", makeCompoundReader},
        {0xE6, "wim", makeWimReader},
        {0xE7, "iso", udfReader},
        {0xE9, "chm", makeChmReader},
        {0xEB, "rpm", overLibarchive<profiles::rpm>},
        {0xEC, "ar", overLibarchive<profiles::ar>},
        {0xED, "cpio", overLibarchive<profiles::cpio>},
        {0xEE, "tar", makeTarReader},
        {0xEF, "gzip", makeGzipReader},
    };
    return formats;
}

// The result points into the static table, so the caller must not delete it.
const ServedFormat* formatForClassId(const GUID& classId) {
    // The loop below compares a single byte of the GUID. Without this check, an unrelated GUID
    // that happens to hold 0xEE in Data4[5] would be taken for tar.
    if (!engine::isFormatClassId(classId)) {
        return nullptr;
    }
    for (const ServedFormat& format : servedFormats()) {
        if (format.id == classId.Data4[5]) {
            return &format;
        }
    }
    return nullptr;
}

// Id 0xEF, for example, reaches the last row and returns what makeGzipReader makes, while 0x12
// matches no row and gives null. The wrappers above pass this function by address, so changing its
// parameters or return type affects the readers that take it.
std::unique_ptr<FormatReader> createReaderForId(Byte formatId) {
    for (const ServedFormat& format : servedFormats()) {
        if (format.id == formatId) {
            return format.create();
        }
    }
    return nullptr;
}

// Goes through formatForClassId and not straight to the byte, so the check on the whole class id
// applies here too.
std::unique_ptr<FormatReader> createReader(const GUID& classId) {
    const ServedFormat* format = formatForClassId(classId);
    return format != nullptr ? format->create() : nullptr;
}

// Returns a fresh copy in table order, from 0x01 to 0xEF, which the caller may sort or change
// freely.
std::vector<Byte> servedFormatIds() {
    std::vector<Byte> ids;
    for (const ServedFormat& format : servedFormats()) {
        ids.push_back(format.id);
    }
    return ids;
}

}  // namespace enginelib
