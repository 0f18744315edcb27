/*
 * Wraps an OpenSSL digest context: construction starts a SHA-1 run, update() feeds it and finish()
 * closes it, while sha1Of() does all three for a single buffer.
 */
#include "enginelib/formats/wim/sha1_digest.h"

#include <openssl/evp.h>

#include <new>

namespace enginelib::wim {

struct Sha1Digest::Context {
    struct Free {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> context{EVP_MD_CTX_new()};
};

Sha1Digest::Sha1Digest() : m_context(std::make_unique<Context>()) {
    // EVP_MD_CTX_new gives null on failure, so the pointer is tested before the init call uses it.
    if (!m_context->context || EVP_DigestInit_ex(m_context->context.get(), EVP_sha1(), nullptr) != 1) {
        throw std::bad_alloc();
    }
}

// Defined here because unique_ptr needs the complete Context to delete it.
Sha1Digest::~Sha1Digest() = default;

void Sha1Digest::update(const void* data, std::size_t size) {
    EVP_DigestUpdate(m_context->context.get(), data, size);
}

Hash Sha1Digest::finish() {
    Hash hash{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context->context.get(), hash.data(), &length);
    return hash;
}

Hash sha1Of(const void* data, std::size_t size) {
    Sha1Digest digest;
    digest.update(data, size);
    return digest.finish();
}

}  // namespace enginelib::wim
