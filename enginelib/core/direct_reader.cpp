/*
 * Adapts a DirectReader to the ItemDecoder interface, holding the reader and passing it the same
 * input stream for each item. No password is ever asked for.
 */
#include "enginelib/core/direct_reader.h"

namespace enginelib {
namespace {

class EveryItemDirectly final : public ItemDecoder {
public:
    EveryItemDirectly(IInStream& input, std::unique_ptr<DirectReader> reader)
        : m_input(input), m_reader(std::move(reader)) {}

    ItemOutcome decode(UInt32 index, ISequentialOutStream* out, PasswordRequest&) override {
        // An empty answer has no general way to fall back to here, so it becomes a data error.
        return m_reader->decode(index, m_input, out).value_or(ItemOutcome::of(engine::kDataError));
    }

private:
    IInStream& m_input;
    const std::unique_ptr<DirectReader> m_reader;
};

}  // namespace

std::unique_ptr<ItemDecoder> decodeEveryItemDirectly(IInStream& input, std::unique_ptr<DirectReader> reader) {
    return std::make_unique<EveryItemDirectly>(input, std::move(reader));
}

}  // namespace enginelib
