/*
 * Opens an MS-DOS compressed file as a one-item archive and decodes that item through libmspack.
 * MslzReader probes the magic, reads the header once to fill the item, and keeps the kind and size
 * for newDecoder. MslzDecoder later builds a Decompressor of its own, reads the header again and
 * extracts from it, so no libmspack state passes from opening to decoding. Decompressor hides
 * which of the two libmspack interfaces is in use; its calls must run created, readHeader, then
 * extract.
 */
#include "enginelib/formats/mslz/mslz_reader.h"

#include <mspack.h>

#include <array>
#include <optional>
#include <string>

#include "enginelib/core/bounded_reader.h"
#include "enginelib/core/name_decoding.h"
#include "enginelib/formats/mslz/mslz_probe.h"
#include "enginelib/mspack/mspack_streams.h"

namespace enginelib {
namespace {

// KWAJ methods beyond this one are not known to libmspack.
constexpr unsigned kLastKwajMethod = MSKWAJ_COMP_MSZIP;

// What a header says, in the terms of the item.
struct Header {
    // Held as a string of its own, because libmspack frees the name it returned when closeHeader
    // runs. It stays empty for SZDD and for a KWAJ file without a name.
    std::optional<std::string> name;
    std::optional<UInt64> length;
    bool knownMethod = true;
};

// One of libmspack's two decompressors, over the engine's streams.
class Decompressor {
public:
    // Creates just one of the two decompressors, and the other pointer stays null. The null tests
    // in the methods below rely on that to pick the interface. Creation can fail and leave both
    // null, which is why callers ask created() first.
    Decompressor(IInStream& input, UInt64 size, mslz::Kind kind) : m_streams(input, size) {
        if (kind == mslz::Kind::kKwaj) {
            m_kwaj = mspack_create_kwaj_decompressor(m_streams.system());
        } else {
            m_szdd = mspack_create_szdd_decompressor(m_streams.system());
        }
    }
    // The header goes first, since closing it needs the decompressor that opened it. m_streams is
    // a member, so it is destroyed after this body and libmspack's calls here still find its
    // system.
    ~Decompressor() {
        closeHeader();
        if (m_kwaj != nullptr) {
            mspack_destroy_kwaj_decompressor(m_kwaj);
        }
        if (m_szdd != nullptr) {
            mspack_destroy_szdd_decompressor(m_szdd);
        }
    }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    MspackStreams& streams() { return m_streams; }

    // The header, or none when libmspack cannot read one.
    std::optional<Header> readHeader() {
        // Releases the header of an earlier call, whose pointer the assignments below would
        // otherwise overwrite and leak.
        closeHeader();
        if (m_kwaj != nullptr && (m_kwajHeader = m_kwaj->open(m_kwaj, MspackStreams::kCabinetName)) != nullptr) {
            Header header;
            if (m_kwajHeader->filename != nullptr) {
                header.name = m_kwajHeader->filename;
            }
            // The length field counts only when its flag is set. Without this test a header that
            // states no length would look like a file of zero bytes, and decode would reject its
            // real output.
            if ((m_kwajHeader->headers & MSKWAJ_HDR_HASLENGTH) != 0) {
                header.length = static_cast<UInt64>(m_kwajHeader->length);
            }
            header.knownMethod = m_kwajHeader->comp_type <= kLastKwajMethod;
            return header;
        }
        if (m_szdd != nullptr && (m_szddHeader = m_szdd->open(m_szdd, MspackStreams::kCabinetName)) != nullptr) {
            Header header;
            header.length = static_cast<UInt64>(m_szddHeader->length);
            return header;
        }
        return std::nullopt;
    }

    // libmspack's status (MSPACK_ERR_...) of decoding into `out`, after
    // readHeader.
    int extract(ISequentialOutStream* out) {
        // The output must be set before libmspack starts to write. One of the two headers must be
        // open here, because a null KWAJ header is taken to mean SZDD.
        m_streams.setOutput(out);
        return m_kwajHeader != nullptr ? m_kwaj->extract(m_kwaj, m_kwajHeader, MspackStreams::kOutputName)
                                       : m_szdd->extract(m_szdd, m_szddHeader, MspackStreams::kOutputName);
    }

    bool created() const { return m_kwaj != nullptr || m_szdd != nullptr; }

private:
    void closeHeader() {
        if (m_kwajHeader != nullptr) {
            m_kwaj->close(m_kwaj, m_kwajHeader);
            m_kwajHeader = nullptr;
        }
        if (m_szddHeader != nullptr) {
            m_szdd->close(m_szdd, m_szddHeader);
            m_szddHeader = nullptr;
        }
    }

    MspackStreams m_streams;
    mskwaj_decompressor* m_kwaj = nullptr;
    msszdd_decompressor* m_szdd = nullptr;
    mskwajd_header* m_kwajHeader = nullptr;
    msszddd_header* m_szddHeader = nullptr;
};

class MslzDecoder final : public ItemDecoder {
public:
    // Keeps references to the input and to the reader's item, so both must outlive the decoder,
    // and the reader must not be opened again while it is in use.
    MslzDecoder(IInStream& input, UInt64 size, mslz::Kind kind, const Item& item)
        : m_input(input), m_size(size), m_kind(kind), m_item(item) {}

    ItemOutcome decode(UInt32, ISequentialOutStream* out, PasswordRequest&) override {
        Decompressor decompressor(m_input, m_size, m_kind);
        if (!decompressor.created()) {
            return ItemOutcome::streamFailure(E_OUTOFMEMORY);
        }
        MspackStreams& streams = decompressor.streams();
        const std::optional<Header> header = decompressor.readHeader();
        if (!header) {
            return ItemOutcome::of(engine::kDataError, streams.inputError());
        }
        const int status = decompressor.extract(out);
        // The stream errors are looked at before libmspack's status, input first. A failed read or
        // write can also make extraction fail, and would then be reported as damaged data instead
        // of the stream's own error.
        if (streams.inputError() != S_OK) {
            return ItemOutcome::streamFailure(streams.inputError());
        }
        if (streams.outputError() != S_OK) {
            return ItemOutcome::streamFailure(streams.outputError());
        }
        if (status == MSPACK_ERR_NOMEMORY) {
            return ItemOutcome::streamFailure(E_OUTOFMEMORY);
        }
        // Success alone is not enough: when the item has a size, the bytes written must equal it.
        // A header stating 1000 bytes with 990 written gives kDataError, while an item without a
        // size is judged by the status alone.
        const bool whole = status == MSPACK_ERR_OK && (!m_item.size || streams.written() == *m_item.size);
        return ItemOutcome::of(whole ? engine::kOK : engine::kDataError);
    }

private:
    IInStream& m_input;
    const UInt64 m_size;
    const mslz::Kind m_kind;
    const Item& m_item;
};

class MslzReader final : public FormatReader {
public:
    HRESULT open(IInStream& input, UInt64 size, PasswordRequest&) override {
        BoundedReader reader(input, size);
        std::array<Byte, mslz::kMagicSize> magic{};
        const HRESULT read = reader.readAt(0, magic.data(), magic.size());
        if (read != S_OK) {
            return read;
        }
        m_kind = mslz::probeMslz(magic.data(), magic.size());
        if (m_kind == mslz::Kind::kNone) {
            return S_FALSE;
        }
        Decompressor decompressor(input, size, m_kind);
        if (!decompressor.created()) {
            return E_OUTOFMEMORY;
        }
        const std::optional<Header> header = decompressor.readHeader();
        // Asked before the missing header is, so that a read error is returned as such and not as
        // S_FALSE, the answer for a file of another format.
        if (decompressor.streams().inputError() != S_OK) {
            return decompressor.streams().inputError();
        }
        if (!header) {
            return S_FALSE;
        }
        Item item;
        item.isRegularFile = true;
        if (header->name) {
            // Names of MS-DOS, in its code page.
            item.path = decodeCp437Name(*header->name);
        }
        item.size = header->length;
        // The item is still listed with its name and size, and carries the failure with it, so
        // opening succeeds even though the method is unknown.
        if (!header->knownMethod) {
            item.failure = engine::kUnsupportedMethod;
        }
        // Replaces whatever an earlier open left, so there is exactly one item and newDecoder can
        // take front(). That makes a successful open the precondition of newDecoder.
        m_items.assign(1, std::move(item));
        m_size = size;
        return S_OK;
    }

    const std::vector<Item>& items() const override { return m_items; }

    std::unique_ptr<ItemDecoder> newDecoder(IInStream& input) const override {
        return std::make_unique<MslzDecoder>(input, m_size, m_kind, m_items.front());
    }

private:
    mslz::Kind m_kind = mslz::Kind::kNone;
    std::vector<Item> m_items;
    UInt64 m_size = 0;
};

}  // namespace

std::unique_ptr<FormatReader> makeMslzReader() { return std::make_unique<MslzReader>(); }

}  // namespace enginelib
