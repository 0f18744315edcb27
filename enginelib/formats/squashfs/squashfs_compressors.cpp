/*
 * Decodes SquashFS blocks through one interface, with makeBlockDecompressor picking the
 * implementation from the image's compressor id. The gzip, LZMA and Zstandard decoders keep their
 * codec state from block to block, so one object must not decode two blocks at the same time; the
 * LZO and LZ4 ones hold no state. Each call gets a whole block, and the produced size counts only
 * when the call returns true.
 */
#include "enginelib/formats/squashfs/squashfs_compressors.h"

#include <lz4.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <climits>
#include <new>

#include "enginelib/core/byte_order.h"
#include "enginelib/core/inflater.h"
#include "enginelib/formats/squashfs/lzo1x_decompressor.h"

namespace enginelib::squashfs {
namespace {

// No block is larger than 1 MiB, nor is any writer's dictionary: a stream
// asking for more memory than this is forged.
constexpr UInt64 kLzmaMemoryLimit = 64u << 20;

// A zlib stream: a two-byte header, raw deflate, the Adler-32 of the data.
// The deflate part goes through the engine's fastest inflater.
class GzipDecompressor final : public BlockDecompressor {
public:
    GzipDecompressor() : m_inflater(makeInflater(preferredInflaterKind())) {}

    bool decompress(const Byte* input, std::size_t inputSize, Byte* output, std::size_t capacity,
                    std::size_t& produced) override {
        // Two header bytes and four checksum bytes must be there before anything is read; this
        // also covers the two bytes validHeader looks at.
        if (inputSize < 6 || !validHeader(input)) {
            return false;
        }
        // The inflater still holds the state of the previous block, which may have ended in
        // damage.
        m_inflater->restart();
        std::size_t inPos = 2;
        produced = 0;
        for (;;) {
            const InflateStep step =
                m_inflater->inflate(input + inPos, inputSize - inPos, output + produced, capacity - produced);
            inPos += step.consumed;
            produced += step.produced;
            if (step.status == InflateStatus::kDamaged) {
                return false;
            }
            if (step.status == InflateStatus::kEnd) {
                // The inflater may have consumed bytes past the end of the deflate data, and
                // stepping back puts inPos on the checksum. In a block of 100 bytes, a position of
                // 98 with 2 returned gives 96, which leaves the 4 bytes required below.
                inPos -= step.returned;
                break;
            }
        }
        if (inputSize - inPos != 4) {
            return false;
        }
        // The checksum covers the decoded bytes, starts from 1 and is stored big-endian, as zlib
        // defines it.
        const auto adler = adler32(1, output, static_cast<uInt>(produced));
        return adler == be32(input + inPos);
    }

private:
    static bool validHeader(const Byte* header) {
        // The low four bits name the method, 8 for deflate, and the high four the window size,
        // where 7 means 32 KiB. The two bytes read as one big-endian number must divide by 31:
        // 0x78 0x9C is 30876 = 31 * 996.
        const bool deflate = (header[0] & 0x0F) == 8 && (header[0] >> 4) <= 7;
        const bool presetDictionary = (header[1] & 0x20) != 0;
        return deflate && !presetDictionary && (header[0] * 256u + header[1]) % 31 == 0;
    }

    std::unique_ptr<Inflater> m_inflater;
};

// xz streams (filters and check in the stream itself) and lzma_alone
// streams, through one liblzma decoder kept between blocks.
class LzmaDecompressor final : public BlockDecompressor {
public:
    explicit LzmaDecompressor(bool alone) : m_alone(alone) {}
    // LZMA_STREAM_INIT makes this valid even when no block was ever decoded. Copying is deleted
    // because two copies would free the same liblzma state.
    ~LzmaDecompressor() override { lzma_end(&m_stream); }
    LzmaDecompressor(const LzmaDecompressor&) = delete;
    LzmaDecompressor& operator=(const LzmaDecompressor&) = delete;

    bool decompress(const Byte* input, std::size_t inputSize, Byte* output, std::size_t capacity,
                    std::size_t& produced) override {
        // liblzma allows a used stream to be initialised again and can reuse its memory, so no
        // lzma_end is needed between blocks.
        const lzma_ret started = m_alone ? lzma_alone_decoder(&m_stream, kLzmaMemoryLimit)
                                         : lzma_stream_decoder(&m_stream, kLzmaMemoryLimit, 0);
        if (started == LZMA_MEM_ERROR) {
            throw std::bad_alloc();
        }
        if (started != LZMA_OK) {
            return false;
        }
        m_stream.next_in = input;
        m_stream.avail_in = inputSize;
        m_stream.next_out = output;
        m_stream.avail_out = capacity;
        // LZMA_FINISH says that the whole input is present, so one call must reach the end. When
        // the output fills up first, the result is not LZMA_STREAM_END and the block is refused.
        const lzma_ret result = lzma_code(&m_stream, LZMA_FINISH);
        // Running out of memory says nothing about the block, so it is thrown. Exceeding
        // kLzmaMemoryLimit has a different code and counts as a damaged block.
        if (result == LZMA_MEM_ERROR) {
            throw std::bad_alloc();
        }
        produced = capacity - m_stream.avail_out;
        // An lzma_alone stream may end without an end marker, where its
        // header's size says; the writers state that size.
        return result == LZMA_STREAM_END && m_stream.avail_in == 0;
    }

private:
    const bool m_alone;
    lzma_stream m_stream = LZMA_STREAM_INIT;
};

class LzoDecompressor final : public BlockDecompressor {
public:
    bool decompress(const Byte* input, std::size_t inputSize, Byte* output, std::size_t capacity,
                    std::size_t& produced) override {
        return decompressLzo1x(input, inputSize, output, capacity, produced);
    }
};

class Lz4Decompressor final : public BlockDecompressor {
public:
    bool decompress(const Byte* input, std::size_t inputSize, Byte* output, std::size_t capacity,
                    std::size_t& produced) override {
        // LZ4 takes its sizes as int, and a larger value would change in the casts below.
        if (inputSize > INT_MAX || capacity > INT_MAX) {
            return false;
        }
        const int result = LZ4_decompress_safe(reinterpret_cast<const char*>(input), reinterpret_cast<char*>(output),
                                               static_cast<int>(inputSize), static_cast<int>(capacity));
        if (result < 0) {
            return false;
        }
        produced = static_cast<std::size_t>(result);
        return true;
    }
};

class ZstdDecompressor final : public BlockDecompressor {
public:
    ZstdDecompressor() : m_context(ZSTD_createDCtx()) {
        if (m_context == nullptr) {
            throw std::bad_alloc();
        }
    }
    ~ZstdDecompressor() override { ZSTD_freeDCtx(m_context); }
    ZstdDecompressor(const ZstdDecompressor&) = delete;
    ZstdDecompressor& operator=(const ZstdDecompressor&) = delete;

    bool decompress(const Byte* input, std::size_t inputSize, Byte* output, std::size_t capacity,
                    std::size_t& produced) override {
        // Errors come back in the same size_t as the decoded size, so the result must pass
        // ZSTD_isError before it is used as a length.
        const std::size_t result = ZSTD_decompressDCtx(m_context, output, capacity, input, inputSize);
        if (ZSTD_isError(result) != 0) {
            return false;
        }
        produced = result;
        return true;
    }

private:
    ZSTD_DCtx* m_context;
};

}  // namespace

std::unique_ptr<BlockDecompressor> makeBlockDecompressor(UInt16 id) {
    // The enum has UInt16 as its fixed underlying type, so the cast is defined for every id, and
    // unlisted ones fall through to null.
    switch (static_cast<CompressorId>(id)) {
        case CompressorId::kGzip:
            return std::make_unique<GzipDecompressor>();
        case CompressorId::kLzma:
            return std::make_unique<LzmaDecompressor>(true);
        case CompressorId::kLzo:
            return std::make_unique<LzoDecompressor>();
        case CompressorId::kXz:
            return std::make_unique<LzmaDecompressor>(false);
        case CompressorId::kLz4:
            return std::make_unique<Lz4Decompressor>();
        case CompressorId::kZstd:
            return std::make_unique<ZstdDecompressor>();
    }
    return nullptr;
}

}  // namespace enginelib::squashfs
