/*
 * Goes through UTF-8 so that std::filesystem can split and join the path, then returns to UTF-16.
 */
#include "tobrix/engine_path.h"

#include <filesystem>

#include "platform/utf.h"

namespace tobrix {

std::u16string enginePathFor(const std::u16string& moduleFile) {
    const std::filesystem::path folder = std::filesystem::path(platform::toUtf8(moduleFile)).parent_path();
    return platform::fromUtf8((folder / "tobrin" / "7z.dll").string());
}

}  // namespace tobrix
