// A memory input stream over a byte vector owned by the test.
#pragma once

#include <string>
#include <vector>

#include "engine/com_ptr.h"
#include "streams/cbuf_in_stream.h"

inline ComPtr<CBufInStream> makeStream(const std::vector<Byte>& bytes) {
    ComPtr<CBufInStream> stream(new CBufInStream);
    stream->init(bytes.data(), bytes.size());
    return stream;
}

inline UInt64 positionOf(IInStream* stream) {
    UInt64 position = 0xDEADBEEF;
    stream->Seek(0, STREAM_SEEK_CUR, &position);
    return position;
}

inline std::vector<Byte> bytesOf(std::initializer_list<int> values) {
    std::vector<Byte> bytes;
    for (const int value : values) {
        bytes.push_back(static_cast<Byte>(value));
    }
    return bytes;
}

inline std::vector<Byte> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }
