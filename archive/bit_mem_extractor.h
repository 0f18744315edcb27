// Decompresses one item of an archive held in memory into a byte vector.
#pragma once

#include <cstdint>
#include <vector>

#include "archive/bit_archive_handler.h"
#include "archive/bit_input_archive.h"

namespace arc {

class BitMemExtractor : public BitArchiveOpener {
public:
    BitMemExtractor(const BitEngineLibrary& library, const BitArchiveFormat& format);
    ~BitMemExtractor() override = default;

    // Opens `inBuffer` afresh and replaces `outBuffer` with the item's bytes.
    // Throws BitException on every failure, leaving `outBuffer` as it was.
    void extract(const std::vector<Byte>& inBuffer, std::vector<Byte>& outBuffer, std::uint32_t index) const;

    // The same from an archive that is already open: no second detection
    // and engine open, with the same results and failures.
    void extract(const BitInputArchive& inArchive, std::vector<Byte>& outBuffer, std::uint32_t index) const;

    // The same, writing the item's bytes to `outStream` as they are decoded.
    // On failure the stream may hold part of the data; the caller drops it.
    void extract(const BitInputArchive& inArchive, ISequentialOutStream& outStream, std::uint32_t index) const;

private:
    static void checkExtractable(const BitInputArchive& inArchive, std::uint32_t index);
};

}  // namespace arc
