// The elementary streams of an FLV file, gathered from its tags in order:
// one per kind and codec, named "video.<codec>", "audio.<codec>", and the
// script data (onMetaData, AMF0 values) as "metadata.amf". What a player or
// a tool takes as it is: H.264 as an Annex B byte stream (start codes, the
// parameter sets where the file gives them), AAC as ADTS frames, MP3 as
// its frames; the other codecs as their tags' payloads after the FLV
// header bytes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "enginelib/core/bounded_reader.h"
#include "enginelib/core/spliced_data.h"

namespace enginelib::flv {

struct ElementaryStream {
    std::string name;
    std::vector<Splice> splices;
    // Set when a packet is damaged or cannot be carried in the stream's
    // form (AAC without its configuration, say).
    std::optional<Int32> failure;
};

// S_OK with `streams` in the order they first appear; S_FALSE when the
// file is not an FLV one, or a tag runs past its end.
HRESULT readElementaryStreams(BoundedReader& reader, std::vector<ElementaryStream>& streams);

}  // namespace enginelib::flv
