/*
 * Serves libmspack's file, memory and copy calls from the engine's streams. The constructor fills
 * a table of static callbacks; open finds the owning object from that table, and each handle then
 * carries the owner and a position of its own. Input reads go through a small window or straight
 * to the stream, and a presented stretch is laid over the result. libmspack is told only -1 when a
 * stream fails, so the HRESULT is kept here for the caller to fetch.
 */
#include "enginelib/mspack/mspack_streams.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace enginelib {
namespace {

// libmspack's largest need is a 2 MiB LZX or Quantum window; nothing it
// allocates for a cabinet comes near this, whatever the headers say.
constexpr std::size_t kMaxAllocation = 8u << 20;
// Reads shorter than this go through the window.
constexpr UInt32 kWindowSize = 4096;

}  // namespace

// An open file: the cabinet, read from its own position (several handles
// share the one stream, so each read seeks first), or the output.
struct MspackStreams::File {
    MspackStreams* owner;
    bool isOutput;
    // Counts from the start of the cabinet's view; m_offset is added only in readThrough. Writing
    // does not move it, so tell gives 0 for an output handle.
    UInt64 position = 0;
};

// An offset past the end gives an empty view instead of a wrapped size: with a size of 100, offset
// 30 leaves 70 bytes and offset 120 leaves 0.
MspackStreams::MspackStreams(IInStream& input, UInt64 size, UInt64 offset)
    : m_system{}, m_input(input), m_viewSize(offset <= size ? size - offset : 0), m_offset(offset) {
    mspack_system& base = m_system.base;
    base.open = &MspackStreams::open;
    base.close = &MspackStreams::close;
    base.read = &MspackStreams::read;
    base.write = &MspackStreams::write;
    base.seek = &MspackStreams::seek;
    base.tell = &MspackStreams::tell;
    base.message = &MspackStreams::message;
    base.alloc = &MspackStreams::alloc;
    base.free = &MspackStreams::release;
    base.copy = &MspackStreams::copy;
    base.null_ptr = nullptr;
    m_system.owner = this;
}

void MspackStreams::setOutput(ISequentialOutStream* out) {
    m_output = out;
    // Without this reset, one item's failed write would make writeOut refuse the data of the next.
    m_outputError = S_OK;
    m_written = 0;
}

mspack_file* MspackStreams::open(mspack_system* self, const char* name, int mode) {
    // The cast holds because base is the first member of System, so both have the same address; a
    // member placed before it would break this.
    MspackStreams* owner = reinterpret_cast<System*>(self)->owner;
    const bool cabinet = std::strcmp(name, kCabinetName) == 0 && mode == MSPACK_SYS_OPEN_READ;
    const bool output = std::strcmp(name, kOutputName) == 0 && mode == MSPACK_SYS_OPEN_WRITE;
    if (!cabinet && !output) {
        return nullptr;  // another cabinet of a set: not at hand
    }
    return reinterpret_cast<mspack_file*>(new (std::nothrow) File{owner, output});
}

void MspackStreams::close(mspack_file* file) { delete reinterpret_cast<File*>(file); }

int MspackStreams::read(mspack_file* handle, void* buffer, int bytes) {
    File* file = reinterpret_cast<File*>(handle);
    if (file == nullptr || file->isOutput || bytes < 0) {
        return -1;
    }
    int done = -1;
    // Growing m_window in readInput can throw. Code that calls readAt directly does not pass
    // through this guard and has to expect the exception.
    try {
        done = file->owner->readAt(file->position, buffer, static_cast<UInt32>(bytes));
    } catch (const std::bad_alloc&) {
        // Nothing may unwind through libmspack's C frames.
        file->owner->m_inputError = E_OUTOFMEMORY;
    }
    if (done > 0) {
        file->position += static_cast<UInt64>(done);
    }
    return done;
}

// Holds one stretch at a time: a second call replaces the first. It is kept apart from m_window,
// so it also covers bytes that were already in the window.
void MspackStreams::present(UInt64 position, std::vector<Byte> bytes) {
    m_presentedAt = position;
    m_presented = std::move(bytes);
}

int MspackStreams::readAt(UInt64 position, void* buffer, UInt32 bytes) {
    auto* out = static_cast<Byte*>(buffer);
    const int done = readInput(position, out, bytes);
    // Only bytes that were really read are replaced, so a presented stretch cannot lengthen the
    // view.
    if (done > 0) {
        applyPresented(position, out, static_cast<UInt32>(done));
    }
    return done;
}

void MspackStreams::applyPresented(UInt64 position, Byte* buffer, UInt32 bytes) const {
    // Copies the overlap of the two ranges. With 4 bytes presented at 60, a read of 8 at 58 gives
    // start 60 and end 64, so 4 bytes land at buffer + 2. With nothing presented, end is 0 and
    // nothing is copied.
    const UInt64 start = std::max(position, m_presentedAt);
    const UInt64 end = std::min(position + bytes, m_presentedAt + m_presented.size());
    if (start < end) {
        std::memcpy(buffer + (start - position), m_presented.data() + (start - m_presentedAt),
                    static_cast<std::size_t>(end - start));
    }
}

int MspackStreams::readInput(UInt64 position, Byte* out, UInt32 bytes) {
    // Refusing here keeps the first status; a further attempt could overwrite it in readThrough.
    if (m_inputError != S_OK) {
        return -1;
    }
    // A handle may have been moved past the end by seek; that reads as end of data, and the
    // subtraction below cannot wrap.
    if (position >= m_viewSize) {
        return 0;
    }
    bytes = static_cast<UInt32>(std::min<UInt64>(bytes, m_viewSize - position));
    UInt32 done = 0;
    // One read can take several rounds. With the window holding 0 to 4095, 300 bytes at 4000 take
    // 96 from it, refill it at 4096 and take the other 204; 5000 bytes at 4000 take 96 and read
    // the remaining 4904 directly.
    while (done < bytes) {
        const UInt64 at = position + done;
        const UInt32 wanted = bytes - done;
        if (at >= m_windowStart && at < m_windowStart + m_window.size()) {
            const auto skip = static_cast<std::size_t>(at - m_windowStart);
            const auto count = static_cast<UInt32>(std::min<std::size_t>(wanted, m_window.size() - skip));
            std::memcpy(out + done, m_window.data() + skip, count);
            done += count;
            continue;
        }
        if (wanted >= kWindowSize) {
            const int got = readThrough(at, out + done, wanted);
            return got < 0 ? -1 : static_cast<int>(done) + got;
        }
        // Resized before m_windowStart changes: if this throws, the old contents still match their
        // start.
        m_window.resize(static_cast<std::size_t>(std::min<UInt64>(kWindowSize, m_viewSize - at)));
        m_windowStart = at;
        const int got = readThrough(at, m_window.data(), static_cast<UInt32>(m_window.size()));
        if (got < 0) {
            // The window already has its new size but no valid contents; left so, it would be
            // served as cabinet data once the error is cleared.
            m_window.clear();
            return -1;
        }
        m_window.resize(static_cast<std::size_t>(got));
        if (got == 0) {
            break;  // the stream is shorter than it said
        }
    }
    return static_cast<int>(done);
}

int MspackStreams::readThrough(UInt64 position, Byte* buffer, UInt32 bytes) {
    if (const HRESULT sought = m_input.Seek(static_cast<Int64>(m_offset + position), STREAM_SEEK_SET, nullptr);
        sought != S_OK) {
        m_inputError = sought;
        return -1;
    }
    UInt32 total = 0;
    // A stream may return fewer bytes than asked before its end, so only a read of zero bytes ends
    // the loop early.
    while (total < bytes) {
        UInt32 processed = 0;
        const HRESULT status = m_input.Read(buffer + total, bytes - total, &processed);
        if (status != S_OK) {
            m_inputError = status;
            return -1;
        }
        if (processed == 0) {
            break;  // the stream is shorter than it said
        }
        total += processed;
    }
    return static_cast<int>(total);
}

int MspackStreams::write(mspack_file* handle, void* buffer, int bytes) {
    File* file = reinterpret_cast<File*>(handle);
    if (file == nullptr || !file->isOutput || bytes < 0) {
        return -1;
    }
    return file->owner->writeOut(buffer, static_cast<UInt32>(bytes));
}

int MspackStreams::writeOut(const void* buffer, UInt32 bytes) {
    if (m_outputError != S_OK) {
        return -1;
    }
    const auto* data = static_cast<const Byte*>(buffer);
    UInt32 left = bytes;
    // With no output set the loop is skipped and the data still counts as written, so an item can
    // be decoded without being stored.
    while (m_output != nullptr && left > 0) {
        UInt32 done = 0;
        const HRESULT status = m_output->Write(data, left, &done);
        if (status == S_OK && (done == 0 || done > left)) {
            m_outputError = E_FAIL;  // a stream that takes nothing would loop for ever
        } else if (status != S_OK) {
            m_outputError = status;
        }
        if (m_outputError != S_OK) {
            return -1;
        }
        data += done;
        left -= done;
    }
    // Added only after the whole block is accepted: one that fails midway adds nothing, even if
    // part of it reached the output.
    m_written += bytes;
    return static_cast<int>(bytes);
}

int MspackStreams::seek(mspack_file* handle, off_t offset, int mode) {
    File* file = reinterpret_cast<File*>(handle);
    if (file == nullptr || file->isOutput) {
        return -1;
    }
    const UInt64 size = file->owner->m_viewSize;
    Int64 base = 0;
    switch (mode) {
        case MSPACK_SYS_SEEK_START: base = 0; break;
        case MSPACK_SYS_SEEK_CUR: base = static_cast<Int64>(file->position); break;
        case MSPACK_SYS_SEEK_END: base = static_cast<Int64>(size); break;
        default: return -1;
    }
    // The target may lie beyond the view, but not before its start or above the Int64 range: from
    // base 10, an offset of -10 gives 0 and -11 is refused.
    if (offset < -base || (offset > 0 && base > std::numeric_limits<Int64>::max() - offset)) {
        return -1;
    }
    file->position = static_cast<UInt64>(base + offset);
    return 0;
}

off_t MspackStreams::tell(mspack_file* handle) {
    const File* file = reinterpret_cast<const File*>(handle);
    return file == nullptr ? -1 : static_cast<off_t>(file->position);
}

// The warnings libmspack prints (a truncated cabinet, extra bytes) are
// told to the caller through each item's result instead.
void MspackStreams::message(mspack_file*, const char*, ...) {}

// Paired with release, malloc here and free there, so the two have to change together. A refused
// size looks to libmspack like memory running out.
void* MspackStreams::alloc(mspack_system*, std::size_t bytes) {
    return bytes > kMaxAllocation ? nullptr : std::malloc(bytes);
}

void MspackStreams::release(void* memory) { std::free(memory); }

// The source comes first, the reverse of memmove's order.
void MspackStreams::copy(void* source, void* destination, std::size_t bytes) {
    std::memmove(destination, source, bytes);
}

}  // namespace enginelib
