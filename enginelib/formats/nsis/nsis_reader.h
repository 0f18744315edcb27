// NSIS installers' data blocks: the files the installer's script extracts,
// each named by the path it installs to ("$INSTDIR/bin/tool.exe": the
// script's variables and shell folders as it spells them, '/' between
// folders), with the deflate, bzip2 and LZMA compressors, solid or not,
// from ANSI and Unicode installers. An installer program reads as its data
// block through the executable readers, which find the block after the
// program's image. The uninstaller the script writes is not listed: it is
// the installer's own program with a second script, not a file of the
// installer.
#pragma once

#include <memory>

#include "enginelib/core/format_reader.h"

namespace enginelib {

std::unique_ptr<FormatReader> makeNsisReader();

}  // namespace enginelib
