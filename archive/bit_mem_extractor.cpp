/*
 * Extracts a single item to a vector or a stream. The overload taking raw bytes opens a temporary
 * archive and forwards to the vector overload; the other two check the index, run the engine with
 * a callback and then question that callback, as the engine's status alone does not prove success.
 * The callback receives this extractor as its handler, not the handler the archive was opened
 * with, so a password needed for decoding must be set here.
 */
#include "archive/bit_mem_extractor.h"

#include "archive/bit_exception.h"
#include "archive/bit_input_archive.h"
#include "archive/buffer_extract_callback.h"
#include "archive/stream_extract_callback.h"
#include "engine/com_ptr.h"

namespace arc {

BitMemExtractor::BitMemExtractor(const BitEngineLibrary& library, const BitArchiveFormat& format)
    : BitArchiveOpener(library, format, u"") {}

void BitMemExtractor::extract(const std::vector<Byte>& inBuffer, std::vector<Byte>& outBuffer,
                              std::uint32_t index) const {
    const BitInputArchive inArchive(*this, inBuffer);
    extract(inArchive, outBuffer, index);
}

void BitMemExtractor::checkExtractable(const BitInputArchive& inArchive, std::uint32_t index) {
    // The range is checked first because the folder test asks the engine about this very index.
    // With 3 items, indices 0 to 2 pass and 3 is refused.
    if (index >= inArchive.itemCount()) {
        throw BitException(u"Index " + toWideDecimal(index) + u" is out of range", E_INVALIDARG);
    }
    if (inArchive.itemIsFolder(index)) {
        throw BitException("Cannot extract a folder to a buffer", E_INVALIDARG);
    }
}

void BitMemExtractor::extract(const BitInputArchive& inArchive, std::vector<Byte>& outBuffer,
                              std::uint32_t index) const {
    checkExtractable(inArchive, index);

    // The list must hold the index, since extractItems takes an empty one as a request for all
    // items.
    const std::vector<std::uint32_t> indices{index};
    // Declared before the callback that fills it, so it is destroyed after the callback reference.
    BufferMap buffersMap;
    const ComPtr<BufferExtractCallback> callback(new BufferExtractCallback(*this, inArchive, buffersMap));
    inArchive.extractItems(indices, callback.get());

    // An engine may answer success although an item failed or a password
    // was refused; the bytes collected then are not the item's.
    const std::u16string failure = callback->errorMessage();
    if (!failure.empty()) {
        throw BitException(failure, E_FAIL);
    }
    // A missing entry means no output was collected at all; an entry holding zero bytes would pass
    // as a valid empty item.
    if (buffersMap.empty()) {
        throw BitException(u"No data was extracted for the item at index " + toWideDecimal(index), E_FAIL);
    }
    // One index was requested, so the first entry is the result. Moving it out as the last step
    // keeps the caller's vector untouched on every failure above.
    outBuffer = std::move(buffersMap.begin()->second);
}

void BitMemExtractor::extract(const BitInputArchive& inArchive, ISequentialOutStream& outStream,
                              std::uint32_t index) const {
    checkExtractable(inArchive, index);
    const ComPtr<StreamExtractCallback> callback(new StreamExtractCallback(*this, inArchive, outStream, index));
    inArchive.extractItems({index}, callback.get());
    const std::u16string failure = callback->errorMessage();
    if (!failure.empty()) {
        throw BitException(failure, E_FAIL);
    }
    // The data went directly to the caller's stream and there is no map to inspect, so the
    // callback is asked whether the engine ever received that stream.
    if (!callback->streamHandedOut()) {
        throw BitException(u"No data was extracted for the item at index " + toWideDecimal(index), E_FAIL);
    }
}

}  // namespace arc
