// NSIS installers' data blocks: the files the installer's script extracts,
// each named by the path it installs to ("$INSTDIR/bin/tool.exe": the
// script's variables and shell folders as it spells them, '/' between
// folders), with the deflate, bzip2 and LZMA compressors, solid or not,
// from ANSI and Unicode installers. The block starts the input or follows
// the installer's program (the executable readers hand a whole installer
// here when they find a block after its image); then the installer's
// CRC-32, which covers the program and the block, is checked, and files of
// an installer that fails it decode as CRC errors. The uninstaller the
// script writes is not listed: it is the installer's own program with a
// second script, not a file of the installer.
#pragma once

#include <memory>

#include "enginelib/core/format_reader.h"

namespace enginelib {

std::unique_ptr<FormatReader> makeNsisReader();

}  // namespace enginelib
