/*
 * Finds the blkx array in the property list by plain text search and decodes each data element
 * inside it into one blob of bytes. No XML parser is involved: readBlockTableBlobs moves a
 * position from tag to tag and passes the text between them to decodeBase64, which looks
 * characters up in a table built at compile time.
 */
#include "enginelib/formats/vdisk/dmg_property_list.h"

#include <array>

namespace enginelib::vdisk {
namespace {

constexpr std::string_view kBlkxKey = "<key>blkx</key>";
constexpr std::string_view kArrayOpen = "<array>";
constexpr std::string_view kArrayClose = "</array>";
constexpr std::string_view kDataOpen = "<data>";
constexpr std::string_view kDataClose = "</data>";

// Cannot clash with a real value, since those run from 0 to 63.
constexpr Byte kNotBase64 = 0xFF;

constexpr std::array<Byte, 256> base64Values() {
    std::array<Byte, 256> values{};
    // Zero is the value of 'A', so unused entries need a marker of their own.
    for (Byte& value : values) {
        value = kNotBase64;
    }
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<Byte>(i);
    }
    return values;
}

constexpr std::array<Byte, 256> kBase64Values = base64Values();

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Base64 with the line breaks and indentation a property list puts in it.
bool decodeBase64(std::string_view text, BlockTableBlob& out) {
    out.clear();
    out.reserve(text.size() / 4 * 3);
    UInt32 bits = 0;
    int held = 0;
    bool padded = false;
    for (const char c : text) {
        if (isSpace(c)) {
            continue;
        }
        if (c == '=') {
            padded = true;
            continue;
        }
        const Byte value = kBase64Values[static_cast<unsigned char>(c)];
        // Once a '=' has been seen, only white space and further '=' may follow.
        if (value == kNotBase64 || padded) {
            return false;
        }
        // "TWFu" starts with 19 and 22: 12 bits holding 1238, and 1238 >> 4 gives 77, 'M', with 4
        // bits kept. Older bits stay above those and the cast drops them.
        bits = (bits << 6) | value;
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<Byte>(bits >> held));
        }
    }
    return true;
}

}  // namespace

bool readBlockTableBlobs(std::string_view xml, std::vector<BlockTableBlob>& blobs) {
    blobs.clear();
    const std::size_t key = xml.find(kBlkxKey);
    if (key == std::string_view::npos) {
        return false;
    }
    std::size_t at = xml.find(kArrayOpen, key + kBlkxKey.size());
    const std::size_t arrayEnd = xml.find(kArrayClose, key + kBlkxKey.size());
    if (at == std::string_view::npos || arrayEnd == std::string_view::npos || arrayEnd < at) {
        return false;
    }
    // Only a partition's "Data" is a <data> element inside the array.
    while (true) {
        const std::size_t open = xml.find(kDataOpen, at);
        if (open == std::string_view::npos || open > arrayEnd) {
            // An array without data elements counts as a failure, so success means at least one
            // blob.
            return !blobs.empty();
        }
        const std::size_t start = open + kDataOpen.size();
        const std::size_t close = xml.find(kDataClose, start);
        if (close == std::string_view::npos || close > arrayEnd) {
            return false;
        }
        BlockTableBlob blob;
        if (!decodeBase64(xml.substr(start, close - start), blob)) {
            return false;
        }
        blobs.push_back(std::move(blob));
        // Moving past the closing tag means no text is decoded twice.
        at = close + kDataClose.size();
    }
}

}  // namespace enginelib::vdisk
