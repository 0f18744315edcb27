/*
 * Walks an ar archive's member headers to recover names for items that were listed without one.
 * The walk yields stored names and data sizes in archive order, and these are paired with the
 * items by position. Counts and sizes are compared before the first item is changed, so a mismatch
 * leaves the whole listing as it was.
 */
#include "enginelib/formats/ar/ar_names.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "enginelib/core/bounded_reader.h"
#include "enginelib/core/name_decoding.h"

namespace enginelib {
namespace {

constexpr std::array<char, 8> kMagic{'!', '<', 'a', 'r', 'c', 'h', '>', '\n'};
constexpr std::size_t kHeaderSize = 60;
constexpr std::size_t kNameSize = 16;
constexpr std::size_t kSizeOffset = 48;
constexpr std::size_t kSizeDigits = 10;
// BSD ar keeps a long name in the data, after "#1/" and its length.
constexpr std::string_view kBsdLongName = "#1/";
constexpr std::size_t kMaxBsdName = 4096;
constexpr std::string_view kGnuNameTable = "//";

struct Member {
    std::string name;  // as stored, without the padding
    UInt64 size = 0;   // of the data, without a BSD long name
};

// Reads digits followed only by spaces: "120" padded to ten characters gives 120, while a blank
// field or "12x" gives nothing. The callers pass at most 13 characters, so the value cannot
// overflow.
std::optional<UInt64> decimal(std::string_view digits) {
    UInt64 value = 0;
    std::size_t at = 0;
    for (; at < digits.size() && digits[at] >= '0' && digits[at] <= '9'; ++at) {
        value = value * 10 + static_cast<UInt64>(digits[at] - '0');
    }
    if (at == 0 || digits.find_first_not_of(' ', at) != std::string_view::npos) {
        return std::nullopt;
    }
    return value;
}

std::string_view trimmedRight(std::string_view text, char padding) {
    while (!text.empty() && text.back() == padding) {
        text.remove_suffix(1);
    }
    return text;
}

// Every member's stored name and size, in order; nothing when a header
// is not one (the items then keep their names).
std::optional<std::vector<Member>> readMembers(BoundedReader& reader) {
    std::array<char, kMagic.size()> magic{};
    if (reader.readAt(0, magic.data(), magic.size()) != S_OK || magic != kMagic) {
        return std::nullopt;
    }
    std::vector<Member> members;
    std::array<char, kHeaderSize> header{};
    for (UInt64 at = kMagic.size(); at < reader.size();) {
        if (reader.readAt(at, header.data(), header.size()) != S_OK || header[58] != '`' || header[59] != '\n') {
            return std::nullopt;
        }
        const std::optional<UInt64> size = decimal(std::string_view(header.data() + kSizeOffset, kSizeDigits));
        // Compared by subtraction so that a large size cannot push a sum past the end; this relies
        // on the header having just been read in full.
        if (!size || *size > reader.size() - at - kHeaderSize) {
            return std::nullopt;
        }
        Member member{std::string(trimmedRight(std::string_view(header.data(), kNameSize), ' ')), *size};
        // With "#1/20" and a size of 120, the first 20 data bytes are the name and 100 bytes of
        // content remain.
        if (member.name.compare(0, kBsdLongName.size(), kBsdLongName) == 0) {
            const std::optional<UInt64> length = decimal(std::string_view(member.name).substr(kBsdLongName.size()));
            if (!length || *length > *size || *length > kMaxBsdName) {
                return std::nullopt;
            }
            std::string name(static_cast<std::size_t>(*length), '\0');
            if (reader.readAt(at + kHeaderSize, name.data(), name.size()) != S_OK) {
                return std::nullopt;
            }
            // The stored length may include NUL padding, which is not part of the name.
            member.name = std::string(trimmedRight(name, '\0'));
            member.size -= *length;
        }
        members.push_back(std::move(member));
        // Members start at even offsets: a size of 5 advances 60 + 5 + 1 = 66 bytes. The step uses
        // the header's size, which still includes a BSD name. If the last pad byte is absent, `at`
        // passes the end and the loop stops normally.
        at += kHeaderSize + *size + (*size & 1);
    }
    return members;
}

}  // namespace

void nameArSpecialMembers(IInStream& stream, UInt64 streamSize, std::vector<Item>& items) {
    const auto nameless = [](const Item& item) { return !item.path || item.path->empty(); };
    if (std::none_of(items.begin(), items.end(), nameless)) {
        return;
    }
    BoundedReader reader(stream, streamSize);
    const std::optional<std::vector<Member>> members = readMembers(reader);
    if (!members || members->size() != items.size()) {
        return;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        // libarchive reads GNU's long-name table itself and lists it empty.
        const bool nameTable = (*members)[i].name == kGnuNameTable;
        // An item without a size cannot disagree, so it passes on position alone.
        if (items[i].size && *items[i].size != (*members)[i].size && !(nameTable && *items[i].size == 0)) {
            return;
        }
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Items that already have a name keep it, even where the header stores another form.
        if (nameless(items[i]) && !(*members)[i].name.empty()) {
            items[i].path = decodeUtf8Name((*members)[i].name);
        }
    }
}

}  // namespace enginelib
