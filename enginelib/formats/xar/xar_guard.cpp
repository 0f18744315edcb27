// Shields libarchive 3.6.2 from xar tables of contents that tie a file's
// hard-link lists into a cycle.
//
// libarchive threads hard-linked files through one field (hdnext): a
// <type link="original"> pushes the file on the list of originals, a
// <type link="N"> puts it on the list of links to N. A file with more than
// one such <type> is put on two lists (or on one twice) through the same
// field, which makes a cycle, and the loop that connects the links at the
// end of the table of contents never ends, without reading any input.
//
// The guard inflates the table of contents in fixed chunks, parses it with
// expat as it goes and refuses an archive in which a <file> has more than
// one <type> that libarchive takes as a link. A table that cannot be read
// to its end is refused too: libarchive could not open that archive either,
// and stopping short could hide the cycle.
#include "enginelib/formats/xar/xar_guard.h"

#include <expat.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "enginelib/core/byte_order.h"

namespace enginelib {
namespace {

constexpr UInt32 kMagic = 0x78617221;  // "xar!"
constexpr UInt32 kHeaderSize = 28;
constexpr UInt32 kVersion = 1;
constexpr std::size_t kChunk = 64 * 1024;
// Separates a namespace from a local name in expat's names; libarchive
// compares local names only.
constexpr XML_Char kNamespaceSeparator = '\x01';


const char* localName(const XML_Char* name) {
    const char* separator = std::strrchr(name, kNamespaceSeparator);
    return separator != nullptr ? separator + 1 : name;
}

// libarchive's reading of a link attribute: "original", or a link to the
// file whose id the leading digits give (truncated to 32 bits); id 0 links
// nothing.
bool linksFile(const char* value) {
    if (std::strcmp(value, "original") == 0) {
        return true;
    }
    UInt32 id = 0;
    for (const char* p = value; *p >= '0' && *p <= '9'; ++p) {
        id = id * 10 + static_cast<UInt32>(*p - '0');
    }
    return id != 0;
}

// Follows element nesting: for each open element, whether it is a <file>
// and how many linking <type> children it has had so far.
class LinkCounter {
public:
    bool found() const { return m_found; }

    void start(const XML_Char* name, const XML_Char** attributes) {
        const char* local = localName(name);
        if (std::strcmp(local, "type") == 0 && hasLink(attributes) && !m_open.empty() && m_open.back().isFile) {
            m_found = m_found || ++m_open.back().linkTypes > 1;
        }
        m_open.push_back({std::strcmp(local, "file") == 0, 0});
    }

    void end() {
        if (!m_open.empty()) {
            m_open.pop_back();
        }
    }

private:
    struct Open {
        bool isFile;
        unsigned char linkTypes;
    };

    static bool hasLink(const XML_Char** attributes) {
        for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
            if (std::strcmp(localName(a[0]), "link") == 0 && linksFile(a[1])) {
                return true;
            }
        }
        return false;
    }

    std::vector<Open> m_open;
    bool m_found = false;
};

struct ParserFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using ParserHandle = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree>;

class Inflater {
public:
    Inflater() { m_ready = inflateInit(&m_stream) == Z_OK; }
    ~Inflater() {
        if (m_ready) {
            inflateEnd(&m_stream);
        }
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    bool ready() const { return m_ready; }
    z_stream& stream() { return m_stream; }

private:
    z_stream m_stream{};
    bool m_ready = false;
};

struct Toc {
    UInt64 compressedSize;
    UInt64 size;
};

// Inflates the table of contents into `parser`; S_OK when it was read to
// its end and parsed, S_FALSE when it could not be, or when `counter`
// found a double link (the parse is stopped there).
HRESULT parseToc(BoundedReader& reader, const Toc& toc, XML_Parser parser, const LinkCounter& counter) {
    Inflater inflater;
    if (!inflater.ready()) {
        return E_OUTOFMEMORY;
    }
    z_stream& z = inflater.stream();
    std::vector<unsigned char> in(kChunk);
    std::vector<unsigned char> out(kChunk);
    UInt64 inOffset = kHeaderSize;
    UInt64 inLeft = toc.compressedSize;
    UInt64 outLeft = toc.size;
    int zStatus = Z_OK;
    while (zStatus != Z_STREAM_END && outLeft > 0) {
        if (z.avail_in == 0) {
            std::size_t got = 0;
            const std::size_t want = inLeft < in.size() ? static_cast<std::size_t>(inLeft) : in.size();
            if (const HRESULT status = reader.readSome(inOffset, in.data(), want, got); status != S_OK) {
                return status;
            }
            if (got == 0) {
                break;
            }
            inOffset += got;
            inLeft -= got;
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(got);
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(outLeft < out.size() ? outLeft : out.size());
        zStatus = inflate(&z, Z_NO_FLUSH);
        if (zStatus != Z_OK && zStatus != Z_STREAM_END) {
            return kGuardRefuses;
        }
        const std::size_t produced = static_cast<std::size_t>(z.next_out - out.data());
        outLeft -= produced;
        if (XML_Parse(parser, reinterpret_cast<const char*>(out.data()), static_cast<int>(produced), XML_FALSE) !=
                XML_STATUS_OK ||
            counter.found()) {
            return kGuardRefuses;
        }
    }
    if (XML_Parse(parser, nullptr, 0, XML_TRUE) != XML_STATUS_OK || counter.found()) {
        return kGuardRefuses;
    }
    return S_OK;
}

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    static_cast<LinkCounter*>(data)->start(name, attributes);
}

void XMLCALL onEnd(void* data, const XML_Char*) { static_cast<LinkCounter*>(data)->end(); }

}  // namespace

HRESULT guardXar(BoundedReader& reader) {
    std::array<unsigned char, kHeaderSize> header{};
    const HRESULT read = reader.readAt(0, header.data(), header.size());
    if (read != S_OK) {
        return read == S_FALSE ? kGuardAdmits : read;
    }
    // Not a xar header libarchive accepts: it refuses the archive itself.
    if (bigEndian(header.data(), 4) != kMagic || bigEndian(header.data() + 4, 2) != kHeaderSize ||
        bigEndian(header.data() + 6, 2) != kVersion) {
        return kGuardAdmits;
    }
    const Toc toc{bigEndian(header.data() + 8, 8), bigEndian(header.data() + 16, 8)};
    const ParserHandle parser(XML_ParserCreateNS(nullptr, kNamespaceSeparator));
    if (!parser) {
        return E_OUTOFMEMORY;
    }
    LinkCounter counter;
    XML_SetUserData(parser.get(), &counter);
    XML_SetElementHandler(parser.get(), onStart, onEnd);
    return parseToc(reader, toc, parser.get(), counter);
}

}  // namespace enginelib
