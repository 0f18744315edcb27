/*
 * Passes chunks between two threads under one mutex and one condition variable, which both sides
 * wait on, so each state change wakes all waiters to recheck their own condition. The queued count
 * always equals the bytes in the deque.
 */
#include "tobrix/chunk_pipe.h"

namespace tobrix {

bool ChunkPipe::push(const Byte* data, std::size_t size) {
    // The limit is tested before adding, so with a capacity of 100 and 90 queued, a chunk of 50
    // goes in and the next push waits until fewer than 100 remain.
    std::unique_lock<std::mutex> lock(m_mutex);
    // One chunk always goes in, however large, so a big chunk cannot stall.
    m_changed.wait(lock, [this] { return m_cancelled || m_queued < m_capacity; });
    if (m_cancelled) {
        return false;
    }
    m_chunks.emplace_back(data, data + size);
    m_queued += size;
    m_changed.notify_all();
    return true;
}

void ChunkPipe::finish(std::exception_ptr failure) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_finished = true;
    m_failure = std::move(failure);
    m_changed.notify_all();
}

ChunkPipe::Taken ChunkPipe::take(std::vector<Byte>& chunk, std::exception_ptr& failure,
                                 std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_changed.wait_for(lock, wait, [this] { return !m_chunks.empty() || m_finished; })) {
        return Taken::TimedOut;
    }
    if (!m_chunks.empty()) {
        chunk = std::move(m_chunks.front());
        m_chunks.pop_front();
        m_queued -= chunk.size();
        m_changed.notify_all();
        return Taken::Chunk;
    }
    // Every good chunk went out before the failure does.
    failure = m_failure;
    return m_failure ? Taken::Failed : Taken::End;
}

void ChunkPipe::cancel() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_cancelled = true;
    m_chunks.clear();
    m_queued = 0;
    m_changed.notify_all();
}

}  // namespace tobrix
