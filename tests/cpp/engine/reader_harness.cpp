/*
 * Opens a format reader over bytes in memory and turns its items into data and outcomes that tests
 * can compare. Opening stores its status instead of asserting it, so a test can also examine a
 * failed open. Items are then read either straight through an ItemDecoder or through an
 * ExtractionSession with a recording callback, and both ways use the one stream held by the opened
 * object.
 */
#include "reader_harness.h"

#include <gtest/gtest.h>

#include <numeric>

#include "enginelib/core/extraction.h"
#include "platform/utf.h"

namespace enginetest {

OpenedFormatReader::OpenedFormatReader(std::unique_ptr<enginelib::FormatReader> made, Bytes data)
    : OpenedFormatReader(std::move(made), ComPtr<MemoryInStream>(new MemoryInStream(std::move(data)))) {}

OpenedFormatReader::OpenedFormatReader(std::unique_ptr<enginelib::FormatReader> made, ComPtr<MemoryInStream> input)
    : stream(std::move(input)), reader(std::move(made)) {
    UInt64 size = 0;
    // Seeking to the end yields the size; the stream is rewound before the reader sees it.
    stream->Seek(0, STREAM_SEEK_END, &size);
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    status = reader->open(*stream.get(), size, password);
}

std::vector<UInt32> allIndices(const OpenedFormatReader& opened) {
    std::vector<UInt32> indices(opened.items().size());
    std::iota(indices.begin(), indices.end(), 0u);
    return indices;
}

Decoded decode(enginelib::ItemDecoder& decoder, UInt32 index) {
    ComPtr<CollectingOutStream> out(new CollectingOutStream);
    enginelib::PasswordRequest password(nullptr);
    const enginelib::ItemOutcome outcome = decoder.decode(index, out.get(), password);
    return {outcome, out->collected};
}

// The temporary decoder lives until the full expression ends, so it outlasts the call.
Decoded decode(const OpenedFormatReader& opened, UInt32 index) { return decode(*opened.newDecoder(), index); }

std::map<UInt32, Decoded> decodeAll(const OpenedFormatReader& opened) {
    std::map<UInt32, Decoded> decoded;
    const std::unique_ptr<enginelib::ItemDecoder> decoder = opened.newDecoder();
    const std::vector<enginelib::Item>& items = opened.items();
    for (UInt32 index = 0; index < items.size(); ++index) {
        const enginelib::Item& item = items[index];
        // Skipped items leave gaps in the map's keys, which remain listing indices.
        if (!item.isDir && !item.linkTarget && !item.failure) {
            decoded.emplace(index, decode(*decoder, index));
        }
    }
    return decoded;
}

Extracted extract(const OpenedFormatReader& opened, const std::vector<UInt32>& indices) {
    enginelib::ExtractionSession session(*opened.reader, *opened.stream.get());
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    EXPECT_EQ(session.run(indices, *callback.get(), false), S_OK);
    return {callback->data(), callback->results()};
}

std::string pathOf(const enginelib::Item& item) { return platform::toUtf8(item.path.value_or(u"")); }

std::map<std::string, const enginelib::Item*> itemsByPath(const OpenedFormatReader& opened) {
    std::map<std::string, const enginelib::Item*> byPath;
    for (const enginelib::Item& item : opened.items()) {
        // For a repeated path the last item wins. The pointers lead into the reader's own list and
        // are valid only while it is.
        byPath[pathOf(item)] = &item;
    }
    return byPath;
}

}  // namespace enginetest
