// The I/O libmspack does, routed to the engine's streams: the file named
// kCabinetName reads the caller's IInStream (from a given offset on, so a
// cabinet found after other data reads as if it began the file), the file
// named kOutputName writes to the output stream of the item being decoded.
#pragma once

#include <mspack.h>

#include <cstddef>
#include <vector>

#include "engine/interfaces.h"

namespace enginelib {

class MspackStreams {
public:
    static constexpr const char* kCabinetName = "in";
    static constexpr const char* kOutputName = "out";

    // `input` holds `size` bytes; the cabinet is seen from `offset` on.
    MspackStreams(IInStream& input, UInt64 size, UInt64 offset = 0);
    MspackStreams(const MspackStreams&) = delete;
    MspackStreams& operator=(const MspackStreams&) = delete;

    // What libmspack is given; valid while this object lives.
    mspack_system* system() { return &m_system.base; }

    // Where the next item's data goes (null: dropped). Clears the count and
    // the output's failure.
    void setOutput(ISequentialOutStream* out);
    UInt64 written() const { return m_written; }

    // The first failure of the input since the last clearInputError, and
    // that of the output since the last setOutput.
    HRESULT inputError() const { return m_inputError; }
    void clearInputError() { m_inputError = S_OK; }
    HRESULT outputError() const { return m_outputError; }

    // Reads up to `bytes` at `position` of the cabinet's view: the count
    // read (short at its end), or -1 when the input failed.
    int readAt(UInt64 position, void* buffer, UInt32 bytes);

    // Makes libmspack see `bytes` at `position` instead of what the input
    // holds there: a header field some writers set differently from what
    // libmspack insists on reads as the value it accepts.
    void present(UInt64 position, std::vector<Byte> bytes);

private:
    // libmspack hands back the mspack_system it was given: the streams are
    // found from it.
    struct System {
        mspack_system base;
        MspackStreams* owner;
    };
    struct File;

    static mspack_file* open(mspack_system* self, const char* name, int mode);
    static void close(mspack_file* file);
    static int read(mspack_file* file, void* buffer, int bytes);
    static int write(mspack_file* file, void* buffer, int bytes);
    static int seek(mspack_file* file, off_t offset, int mode);
    static off_t tell(mspack_file* file);
    static void message(mspack_file* file, const char* format, ...);
    static void* alloc(mspack_system* self, std::size_t bytes);
    static void release(void* memory);
    static void copy(void* source, void* destination, std::size_t bytes);

    int writeOut(const void* buffer, UInt32 bytes);
    int readInput(UInt64 position, Byte* buffer, UInt32 bytes);
    void applyPresented(UInt64 position, Byte* buffer, UInt32 bytes) const;
    // Reads straight from the stream, without the window.
    int readThrough(UInt64 position, Byte* buffer, UInt32 bytes);

    System m_system;
    IInStream& m_input;
    UInt64 m_viewSize;
    UInt64 m_offset;
    HRESULT m_inputError = S_OK;
    // The last stretch read: libmspack reads each name as 256 bytes and
    // seeks back to its end, and data blocks as small headers then data, so
    // short reads come from here rather than from the stream again.
    std::vector<Byte> m_window;
    UInt64 m_windowStart = 0;
    UInt64 m_presentedAt = 0;
    std::vector<Byte> m_presented;
    ISequentialOutStream* m_output = nullptr;
    HRESULT m_outputError = S_OK;
    UInt64 m_written = 0;
};

}  // namespace enginelib
