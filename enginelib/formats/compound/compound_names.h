// The names a compound file's entries are listed under.
//
// Windows Installer files (.msi, .msp, .mst) pack their stream names:
// each character from 0x3800 to 0x47FF holds two name characters, each
// from 0x4800 to 0x483F one, from the 64 characters "0-9A-Za-z._"; a
// leading 0x4840 marks a database table, shown as "!". They are shown
// unpacked, as the installer tools show them.
//
// A character below 0x20 (the "\x05" of "\x05SummaryInformation") is
// shown as its number in brackets: "[5]SummaryInformation".
#pragma once

#include <array>
#include <string>
#include <vector>

#include "enginelib/formats/compound/cfb_directory.h"

namespace enginelib::compound {

// Whether the names are packed: the root's class is an installer
// database, patch or transform, or a stream bears the table mark.
bool hasPackedNames(const std::vector<DirectoryEntry>& entries);

// The name of an entry as listed.
std::u16string displayName(const std::u16string& stored, bool packed);

}  // namespace enginelib::compound
