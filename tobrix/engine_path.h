// Where the engine library lies, relative to the module's own file.
#pragma once

#include <string>

namespace tobrix {

// The module file's folder, then "tobrin", then "7z.dll". The folder keeps
// its root ("/" for a module at the root); parts are joined with "/".
std::u16string enginePathFor(const std::u16string& moduleFile);

}  // namespace tobrix
