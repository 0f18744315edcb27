// SHA-1 over data given in pieces, as WIM names every blob by it.
#pragma once

#include <cstddef>
#include <memory>

#include "enginelib/formats/wim/wim_layout.h"

namespace enginelib::wim {

class Sha1Digest {
public:
    Sha1Digest();
    ~Sha1Digest();
    Sha1Digest(const Sha1Digest&) = delete;
    Sha1Digest& operator=(const Sha1Digest&) = delete;

    void update(const void* data, std::size_t size);
    // The digest of everything given; the object is spent afterwards.
    Hash finish();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

Hash sha1Of(const void* data, std::size_t size);

}  // namespace enginelib::wim
