// Serves the items of a format that has a reader of its own (format_reader.h)
// through the archive object's direct path, so that listing and decoding
// go through that reader and never through libarchive.
#pragma once

#include <memory>

#include "enginelib/direct_reader.h"
#include "enginelib/format_reader.h"

namespace enginelib {

class FormatReaderAdapter final : public DirectReader {
public:
    explicit FormatReaderAdapter(std::shared_ptr<const FormatReader> reader);

    Outcome decode(UInt32 index, IInStream& stream, ISequentialOutStream* out) override;
    std::unique_ptr<DirectReader> independentCopy() const override;

private:
    std::shared_ptr<const FormatReader> m_reader;
    // Made at the first item and kept while it can go on.
    std::unique_ptr<ItemDecoder> m_decoder;
};

}  // namespace enginelib
