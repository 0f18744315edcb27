#include "virtual_disk_images.h"

#include <cstring>
#include <random>

namespace enginetest {

Bytes rawDisk() {
    Bytes raw(4 * kMiB + 64 * 1024, 0);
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

Bytes qemuImage(const Bytes& raw, const std::string& options) {
    const TempDir dir;
    const auto rawPath = dir.path() / "disk.raw";
    const auto imagePath = dir.path() / "disk.image";
    writeFile(rawPath, raw);
    run("qemu-img convert -q -f raw " + options + " " + quoted(rawPath) + " " + quoted(imagePath));
    return readFile(imagePath);
}

}  // namespace enginetest
