#include "enginelib/core/inflate_scratch.h"

#include <mutex>
#include <utility>

namespace enginelib {
namespace {

// Scratches kept while no call uses them: as many as calls that run at
// once on a busy machine, beyond which they are freed.
constexpr std::size_t kMaxIdle = 4;

class IdleScratches {
public:
    std::unique_ptr<InflateScratch> take(InflaterKind kind) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        while (!m_idle.empty()) {
            std::unique_ptr<InflateScratch> scratch = std::move(m_idle.back());
            m_idle.pop_back();
            if (scratch->kind == kind) {
                return scratch;  // others were made before the preference changed
            }
        }
        return nullptr;
    }

    void giveBack(std::unique_ptr<InflateScratch> scratch) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_idle.size() < kMaxIdle) {
            m_idle.push_back(std::move(scratch));
        }
    }

private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<InflateScratch>> m_idle;
};

IdleScratches& idleScratches() {
    static IdleScratches scratches;
    return scratches;
}

}  // namespace

InflateScratch::InflateScratch(InflaterKind kind)
    : kind(kind), inflater(makeInflater(kind)), input(kInputSize), output(kOutputSize) {}

InflateScratchLease::InflateScratchLease() {
    const InflaterKind kind = preferredInflaterKind();
    m_scratch = idleScratches().take(kind);
    if (!m_scratch) {
        m_scratch = std::make_unique<InflateScratch>(kind);
    }
}

InflateScratchLease::~InflateScratchLease() {
    idleScratches().giveBack(std::move(m_scratch));
}

}  // namespace enginelib
