/*
 * Decodes items through a decoder made on demand and kept from one call to the next while it
 * reports itself reusable. A copy shares the reader but starts without a decoder.
 */
#include "enginelib/format_reader_adapter.h"

namespace enginelib {

FormatReaderAdapter::FormatReaderAdapter(std::shared_ptr<const FormatReader> reader) : m_reader(std::move(reader)) {}

DirectReader::Outcome FormatReaderAdapter::decode(UInt32 index, IInStream& stream, ISequentialOutStream* out) {
    // A kept decoder goes on with the stream it was made from; `stream` is not looked at then.
    if (!m_decoder) {
        m_decoder = m_reader->newDecoder(stream);
    }
    // The formats served this way have no encrypted items.
    PasswordRequest password(nullptr);
    const ItemOutcome outcome = m_decoder->decode(index, out, password);
    if (!m_decoder->reusable()) {
        m_decoder.reset();
    }
    return {outcome.result, outcome.failure};
}

std::unique_ptr<DirectReader> FormatReaderAdapter::independentCopy() const {
    return std::make_unique<FormatReaderAdapter>(m_reader);
}

}  // namespace enginelib
