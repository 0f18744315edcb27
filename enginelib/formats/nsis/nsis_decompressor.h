// The three compressors an installer's data may use, behind one pull
// interface: deflate (raw), the installers' bzip2 variant, and LZMA (five
// bytes of properties, then raw LZMA).
#pragma once

#include <cstddef>
#include <memory>

#include "enginelib/formats/nsis/nsis_input.h"

namespace enginelib::nsis {

enum class Method { kDeflate, kBzip2, kLzma };

enum class DecodeStatus {
    kOk,           // produced something, or may on the next call
    kEnd,          // the compressed stream ended
    kDamaged,      // the data is not what the method writes
    kUnsupported,  // a variant the engine does not decode
};

class Decompressor {
public:
    virtual ~Decompressor() = default;
    // Produces up to `size` bytes into `out`; `got` says how many. A call
    // that produces nothing answers kEnd, kDamaged or kUnsupported (or kOk
    // when the input stream failed: see InputWindow::failure()). Throws
    // std::bad_alloc.
    virtual DecodeStatus read(Byte* out, std::size_t size, std::size_t& got) = 0;
};

// Throws std::bad_alloc.
std::unique_ptr<Decompressor> makeDecompressor(Method method, InputWindow& input);

// Reads exactly `size` bytes: kOk, or why not (kEnd when the stream ended
// first, kOk with fewer bytes when the input failed).
DecodeStatus readExactly(Decompressor& decompressor, Byte* out, std::size_t size, std::size_t& got);

}  // namespace enginelib::nsis
