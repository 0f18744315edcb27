// The bzip2 variant installers use: bzip2's blocks (Huffman-coded
// move-to-front symbols of a Burrows-Wheeler transform, then run-length
// coding), with no stream header, a single byte 0x31 before each block
// instead of the block's magic number and CRC, no "randomised" bit, and a
// single byte 0x17 at the end instead of the end marker and combined CRC.
// libbz2 insists on what is missing, so the blocks are decoded here.
#pragma once

#include <cstddef>
#include <vector>

#include "enginelib/formats/nsis/nsis_decompressor.h"
#include "enginelib/formats/nsis/nsis_input.h"

namespace enginelib::nsis {

class Bzip2Decoder final : public Decompressor {
public:
    explicit Bzip2Decoder(InputWindow& input) : m_input(input) {}

    DecodeStatus read(Byte* out, std::size_t size, std::size_t& got) override;

private:
    bool bit(UInt32& value);
    bool bits(int count, UInt32& value);
    // Reads the next block into m_block and readies its output; kEnd at the
    // stream's end marker.
    DecodeStatus readBlock();
    DecodeStatus readSymbols(const std::vector<Byte>& selectors, const std::vector<std::vector<Byte>>& lengths,
                             const std::vector<Byte>& symbolOfIndex);
    void undoTransform(UInt32 origin);
    std::size_t emit(Byte* out, std::size_t size);

    InputWindow& m_input;
    UInt32 m_bitBuffer = 0;
    int m_bitCount = 0;
    bool m_ended = false;
    DecodeStatus m_failed = DecodeStatus::kOk;

    // The block: its bytes, then the links of the inverse transform.
    std::vector<UInt32> m_block;
    std::size_t m_blockSize = 0;
    // Where the output of the current block stands.
    std::size_t m_left = 0;
    UInt32 m_position = 0;
    int m_lastByte = -1;
    int m_runLength = 0;
    Byte m_repeatByte = 0;
    std::size_t m_repeats = 0;
};

}  // namespace enginelib::nsis
