// Virtual disk images made by qemu-img at test time from a raw disk, and
// the images opened and read back as disks.
#pragma once

#include <string>

#include "engine_test_support.h"
#include "enginelib/formats/vdisk/virtual_disk.h"

namespace enginetest {

constexpr std::size_t kMiB = 1 << 20;

// A raw disk of 4 MiB + 64 KiB: random bytes in the first MiB and the last
// 64 KiB, a hole of zeros between (unallocated blocks in a sparse image),
// and a marker in the middle of the hole's last MiB.
Bytes rawDisk();

// A 4 MiB disk for compressed images: text at the start, incompressible
// bytes at 1 MiB, a line at 3 MiB + 512, zeros elsewhere.
Bytes compressibleDisk();

// qemu-img's options for each kind of image.
inline const char* const kQemuVhdDynamic = "-O vpc -o subformat=dynamic,force_size=on";
inline const char* const kQemuVhdFixed = "-O vpc -o subformat=fixed,force_size=on";
inline const char* const kQemuVdiNormal = "-O vdi";
inline const char* const kQemuVdiStatic = "-O vdi -o static=on";
inline const char* const kQemuVhdxDynamic = "-O vhdx -o subformat=dynamic";
inline const char* const kQemuVhdxFixed = "-O vhdx -o subformat=fixed";
inline const char* const kQemuVhdxSmallBlocks = "-O vhdx -o subformat=dynamic,block_size=1048576";
inline const char* const kQemuVhdxLargeBlocks = "-O vhdx -o subformat=dynamic,block_size=33554432";

// `raw` converted by qemu-img with `options` (e.g. "-O qcow2 -c").
Bytes qemuImage(const Bytes& raw, const std::string& options);

// An image opened as a disk by `open`, one format's opener.
struct OpenedDisk {
    HRESULT status = E_FAIL;
    ComPtr<enginelib::vdisk::VirtualDisk> disk;
};
OpenedDisk openDiskImage(enginelib::vdisk::DiskImageOpener open, const Bytes& image);

// Reads the whole disk into `out` in odd-sized pieces that straddle
// clusters and grains; the first failure of a read ends it.
HRESULT readWholeDisk(enginelib::vdisk::VirtualDisk& disk, Bytes& out);

}  // namespace enginetest
