// Raw deflate decoding behind one small interface, so that the readers of
// deflated data (zip members, gzip members) run on the fastest codec built
// in, and on zlib where that one is missing. Each implementation keeps the
// CRC-32 of what it produced, computed as it decodes.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "engine/interfaces.h"

namespace enginelib {

enum class InflateStatus {
    kProgress,  // more input or more room for output is needed
    kEnd,       // the deflate stream ended; input after it is left alone
    kDamaged,   // the data is not deflate, or cannot go on (see `inflate`)
};

struct InflateStep {
    InflateStatus status = InflateStatus::kProgress;
    std::size_t consumed = 0;  // bytes of the input taken
    std::size_t produced = 0;  // bytes written to the output
    // At kEnd: the last bytes given in earlier steps that lie after the
    // stream's end (a codec that reads ahead took them), at most
    // kMaxReturned. The caller reads them again as what follows.
    std::size_t returned = 0;
};

constexpr std::size_t kMaxReturned = 8;

class Inflater {
public:
    virtual ~Inflater() = default;

    // Starts a new deflate stream, its CRC-32 back to that of no data.
    virtual void restart() = 0;

    // Decodes from `input` into `output`. A step that neither takes input
    // nor gives output nor ends can never move on (the data ended inside
    // the stream): it is reported kDamaged, so callers cannot loop forever.
    // Throws std::bad_alloc when the codec runs out of memory.
    InflateStep inflate(const Byte* input, std::size_t inputSize, Byte* output, std::size_t outputSize) {
        InflateStep step = decode(input, inputSize, output, outputSize);
        if (step.status == InflateStatus::kProgress && step.consumed == 0 && step.produced == 0) {
            step.status = InflateStatus::kDamaged;
        }
        return step;
    }

    // The CRC-32 of everything produced since `restart`.
    virtual UInt32 crc() const = 0;

protected:
    virtual InflateStep decode(const Byte* input, std::size_t inputSize, Byte* output, std::size_t outputSize) = 0;
};

enum class InflaterKind { kZlib, kIsal };

// The kinds this build has, the fastest first.
std::vector<InflaterKind> builtInflaterKinds();

// Throws std::bad_alloc; `kind` must be one of the built ones.
std::unique_ptr<Inflater> makeInflater(InflaterKind kind);

// The kind the readers use: the fastest built, unless `preferInflater`
// chose another (tests run the same cases over each kind).
InflaterKind preferredInflaterKind();
void preferInflater(InflaterKind kind);

// Updates `crc` (a CRC-32 as gzip and zip store it) with `size` bytes, by
// the fastest code built in.
UInt32 updateCrc32(UInt32 crc, const Byte* data, std::size_t size);

// Updates `adler` (an Adler-32 as zlib streams end in; 1 for no data) with
// `size` bytes, by the fastest code built in.
UInt32 updateAdler32(UInt32 adler, const Byte* data, std::size_t size);

}  // namespace enginelib
