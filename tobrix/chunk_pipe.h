// Decoded chunks handed from the thread that decodes an item to the reader
// of its stream, with a bound on what waits in between, so that decoding
// stays at most a few megabytes ahead of reading.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <vector>

#include "platform/win_types.h"

namespace tobrix {

class ChunkPipe {
public:
    // What a reader's wait ended with.
    enum class Taken { Chunk, End, Failed, TimedOut };

    explicit ChunkPipe(std::size_t capacity) : m_capacity(capacity) {}

    // Decoding side. Waits while the pipe is full; false once the reader
    // has gone (the decoding then stops).
    bool push(const Byte* data, std::size_t size);
    // The decoding ended: with `failure` null when all of the item came.
    void finish(std::exception_ptr failure);

    // Reading side. The next chunk into `chunk`, the end, or the failure
    // (then in `failure`), waiting at most `wait`.
    Taken take(std::vector<Byte>& chunk, std::exception_ptr& failure, std::chrono::milliseconds wait);
    // The reader is gone: a waiting or later push returns false.
    void cancel();

private:
    const std::size_t m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::vector<Byte>> m_chunks;
    std::size_t m_queued = 0;
    bool m_finished = false;
    bool m_cancelled = false;
    std::exception_ptr m_failure;
};

}  // namespace tobrix
