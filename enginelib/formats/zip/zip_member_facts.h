// What a zip member's central entry states about its data, beside its name
// and times: what it takes up, its CRC-32 and how it is compressed.
#pragma once

#include <string>

#include "enginelib/core/item.h"
#include "enginelib/formats/zip/zip_directory.h"

namespace enginelib {

// The name of a zip compression method, as archivers show it ("Deflate",
// "BZip2", "PPMd"); an unknown one is its number.
std::string zipMethodName(UInt16 method);

// Adds the member's packed size, CRC-32 and method to its item. An AES
// member is named by the method inside the encryption, and gets no CRC
// where its writer left the field empty (AE-2).
void addMemberFacts(const ZipMember& member, Item& item);

}  // namespace enginelib
