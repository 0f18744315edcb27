// The media an uncompressed SWF file embeds, found by walking its tags:
// JPEG, PNG and GIF images, lossless bitmaps, event sounds and the sound
// stream of the main timeline. Each is named "<defining tag>/<character
// id>.<ext>" (the stream: "SoundStreamBlock/stream.<ext>").
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "enginelib/core/bounded_reader.h"
#include "enginelib/core/spliced_data.h"
#include "enginelib/formats/swf/swf_decompression.h"

namespace enginelib::swf {

struct SwfMedia {
    std::string name;
    // The data: pieces of the file as they are, or a zlib range inflated.
    std::vector<Splice> splices;
    std::optional<CompressedRange> zlib;
    // Set when the tag's own fields are damaged or name a coding not read.
    std::optional<Int32> failure;

    UInt64 size() const { return zlib ? zlib->decodedLength : splicedSize(splices); }
};

struct SwfContents {
    std::vector<SwfMedia> media;
    // Where the tags lie: from the first to the end of the file.
    UInt64 tagsOffset = 0;
};

// S_OK with `contents` listed; S_FALSE when the file is not an uncompressed
// SWF, or a tag runs past its end.
HRESULT readSwfContents(BoundedReader& reader, SwfContents& contents);

}  // namespace enginelib::swf
