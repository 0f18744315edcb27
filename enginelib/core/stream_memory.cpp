/*
 * Asks a stream for its in-memory view and passes on only a usable one.
 */
#include "enginelib/core/stream_memory.h"

#include "engine/com_ptr.h"

namespace enginelib {

std::optional<StreamMemory> streamMemory(IInStream& stream) {
    ComPtr<IInStreamMemory> memory;
    if (stream.QueryInterface(IID_IInStreamMemory, memory.putVoid()) != S_OK || !memory) {
        return std::nullopt;
    }
    StreamMemory view{nullptr, 0};
    // A null pointer is accepted only with size 0, as an empty stream may have no address.
    if (memory->GetMemory(&view.data, &view.size) != S_OK || (view.data == nullptr && view.size != 0)) {
        return std::nullopt;
    }
    return view;
}

}  // namespace enginelib
