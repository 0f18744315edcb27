/*
 * Builds repeatable raw disks, has qemu-img convert a disk into an image, and opens and reads
 * images. The conversion goes through files in a temporary directory, but the image comes back as
 * bytes, so a test can forge it before opening it from memory.
 */
#include "virtual_disk_images.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace enginetest {

Bytes rawDisk() {
    Bytes raw(4 * kMiB + 64 * 1024, 0);
    // The fixed seed and mt19937's standardized sequence give the same bytes on every call; the
    // casts keep the low 8 bits.
    std::mt19937 random(7);
    for (std::size_t i = 0; i < kMiB; ++i) {
        raw[i] = static_cast<std::uint8_t>(random());
    }
    for (std::size_t i = 4 * kMiB; i < raw.size(); ++i) {
        raw[i] = static_cast<std::uint8_t>(random());
    }
    const std::string marker = "marker at 3 MiB + 12345";
    std::memcpy(raw.data() + 3 * kMiB + 12345, marker.data(), marker.size());
    return raw;
}

Bytes compressibleDisk() {
    Bytes disk(4 << 20, 0);
    const std::string text = "A line of text that deflate makes short. ";
    // Copies whole lines only: 4878 copies of 41 bytes end at 199998, as one more would pass
    // 200000.
    for (std::size_t at = 0; at + text.size() <= 200000; at += text.size()) {
        std::copy(text.begin(), text.end(), disk.begin() + static_cast<std::ptrdiff_t>(at));
    }
    std::mt19937 random(12);
    std::generate(disk.begin() + (1 << 20), disk.begin() + (1 << 20) + 300000,
                  [&] { return static_cast<std::uint8_t>(random()); });
    const std::string line = "the last words on the disk";
    std::copy(line.begin(), line.end(), disk.begin() + (3 << 20) + 512);
    return disk;
}

Bytes qemuImage(const Bytes& raw, const std::string& options) {
    const TempDir dir;
    const auto rawPath = dir.path() / "disk.raw";
    const auto imagePath = dir.path() / "disk.image";
    writeFile(rawPath, raw);
    run("qemu-img convert -q -f raw " + options + " " + quoted(rawPath) + " " + quoted(imagePath));
    return readFile(imagePath);
}

OpenedDisk openDiskImage(enginelib::vdisk::DiskImageOpener open, const Bytes& image) {
    ComPtr<MemoryInStream> file(new MemoryInStream(image));
    OpenedDisk opened;
    opened.status = open(*file.get(), image.size(), opened.disk);
    return opened;
}

HRESULT readWholeDisk(enginelib::vdisk::VirtualDisk& disk, Bytes& out) {
    out.assign(static_cast<std::size_t>(disk.size()), 0);
    // Not a multiple of 64 KiB: the first piece ends 34467 bytes into the second 64 KiB. The last
    // piece is cut to what is left, 59714 bytes for a disk of rawDisk()'s size.
    constexpr std::size_t kPiece = 100003;
    for (std::size_t at = 0; at < out.size(); at += kPiece) {
        const std::size_t count = std::min(kPiece, out.size() - at);
        if (const HRESULT status = disk.readAt(at, out.data() + at, count); status != S_OK) {
            return status;
        }
    }
    return S_OK;
}

}  // namespace enginetest
