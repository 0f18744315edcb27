/*
 * Opens a cabinet stored as a raw-data resource of an executable and presents its items as the
 * reader's own. The layout parser supplies the resources as extras, holdsCabinet picks those that
 * begin like a cabinet, and openCabinet hands each one to an inner reader through a view limited
 * to the resource. The first that opens is kept, together with its view, for items() and
 * newDecoder().
 */
#include "enginelib/formats/executable/resource_archive_reader.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "engine/com_ptr.h"
#include "enginelib/core/bounded_reader.h"
#include "enginelib/core/sub_stream.h"

namespace enginelib::executable {
namespace {

constexpr Byte kCabId = 0x08;
// A cabinet's signature and the reserved field of zeros after it.
constexpr std::array<Byte, 8> kCabSignature{'M', 'S', 'C', 'F', 0, 0, 0, 0};
constexpr std::u16string_view kRawDataPrefix = u"RSRC/RCDATA/";

bool holdsCabinet(BoundedReader& file, const ImagePart& resource) {
    std::array<Byte, kCabSignature.size()> head{};
    // The file is read only after the cheap tests pass. Resources built from pieces are left out
    // because their offset alone does not describe them, and the size test keeps the read within
    // the resource. substr shortens itself for names shorter than the prefix.
    return resource.pieces.empty() && !resource.failure && resource.size >= head.size() &&
           std::u16string_view(resource.name).substr(0, kRawDataPrefix.size()) == kRawDataPrefix &&
           file.readAt(resource.offset, head.data(), head.size()) == S_OK && head == kCabSignature;
}

class ResourceArchiveReader final : public FormatReader {
public:
    ResourceArchiveReader(LayoutParser parse, sfx::InnerReaderFactory makeInner)
        : m_parse(parse), m_makeInner(makeInner) {}

    HRESULT open(IInStream& input, UInt64 size, PasswordRequest& password) override {
        BoundedReader file(input, size);
        ImageLayout layout;
        if (const HRESULT parsed = m_parse(file, layout); parsed != S_OK) {
            return parsed;
        }
        for (const ImagePart& resource : layout.extras) {
            if (!holdsCabinet(file, resource)) {
                continue;
            }
            // S_FALSE means this resource is not a readable cabinet after all, so the next one
            // gets its turn. Success and real failures both end the search.
            if (const HRESULT status = openCabinet(input, resource, password); status != S_FALSE) {
                return status;
            }
        }
        // holdsCabinet reports a failed read as a plain no. Asking the reader here keeps a stream
        // failure from passing as "no cabinet found".
        return file.streamFailure() != S_OK ? file.streamFailure() : S_FALSE;
    }

    const std::vector<Item>& items() const override { return m_inner ? m_inner->items() : m_noItems; }

    // The cabinet's decoders read the resource through the view made when
    // it opened.
    std::unique_ptr<ItemDecoder> newDecoder(IInStream&) const override { return m_inner->newDecoder(*m_view.get()); }

private:
    HRESULT openCabinet(IInStream& input, const ImagePart& resource, PasswordRequest& password) {
        std::unique_ptr<FormatReader> inner = m_makeInner(kCabId);
        if (!inner) {
            return S_FALSE;
        }
        const ComPtr<SubStream> view(new SubStream(input, resource.offset, resource.size));
        const HRESULT status = inner->open(*view.get(), view->size(), password);
        // Both members are set together and only on success, so m_inner is always paired with the
        // view it was opened on.
        if (status == S_OK) {
            m_inner = std::move(inner);
            m_view = view;
        }
        return status;
    }

    const LayoutParser m_parse;
    const sfx::InnerReaderFactory m_makeInner;
    // Declared before m_inner and so destroyed after it: the inner reader goes away while its view
    // still exists.
    ComPtr<SubStream> m_view;
    std::unique_ptr<FormatReader> m_inner;
    const std::vector<Item> m_noItems;
};

}  // namespace

std::unique_ptr<FormatReader> makeResourceArchiveReader(LayoutParser parse, sfx::InnerReaderFactory makeInner) {
    return std::make_unique<ResourceArchiveReader>(parse, makeInner);
}

}  // namespace enginelib::executable
