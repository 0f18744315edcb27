/*
 * Adapts a FormatReader to the DirectReader interface. The decoder is made by the first decode and
 * kept for later items as long as it reports itself reusable; otherwise the next decode replaces
 * it.
 */
#include "enginelib/reader_direct.h"

namespace enginelib {
namespace {

class ReaderDirect final : public DirectReader {
public:
    ReaderDirect(const FormatReader& reader, IInStream& input) : m_reader(reader), m_input(input) {}

    // The stream passed in is ignored: decoding reads the input given at construction.
    Outcome decode(UInt32 index, IInStream&, ISequentialOutStream* out) override {
        if (!m_decoder || !m_decoder->reusable()) {
            m_decoder = m_reader.newDecoder(m_input);
        }
        // The formats served this way hold nothing encrypted: a password,
        // if one were asked, is refused.
        PasswordRequest noPassword(nullptr);
        const ItemOutcome outcome = m_decoder->decode(index, out, noPassword);
        return {outcome.result, outcome.failure};
    }

    std::unique_ptr<DirectReader> independentCopy() const override {
        // The copy shares the reader and the input but makes a decoder of its own.
        return std::make_unique<ReaderDirect>(m_reader, m_input);
    }

private:
    const FormatReader& m_reader;
    IInStream& m_input;
    std::unique_ptr<ItemDecoder> m_decoder;
};

}  // namespace

std::unique_ptr<DirectReader> makeReaderDirect(const FormatReader& reader, IInStream& input) {
    return std::make_unique<ReaderDirect>(reader, input);
}

}  // namespace enginelib
