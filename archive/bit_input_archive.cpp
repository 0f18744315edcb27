/*
 * Opens an archive through the engine and wraps its queries so that every status other than S_OK
 * becomes an exception. Both constructors prepare a stream, note its size and hand over to
 * openEngineArchive, which settles the format, creates the engine object for it and opens the
 * stream. The query and extraction methods then work on that one engine object. A constructor that
 * throws leaves no half-open archive behind, since the smart pointers release what was acquired.
 */
#include "archive/bit_input_archive.h"

#include "archive/bit_exception.h"
#include "archive/extract_callback.h"
#include "archive/formats/bit_formats.h"
#include "archive/formats/signature_detection.h"
#include "archive/open_callback.h"
#include "engine/properties.h"
#include "streams/cbuf_in_stream.h"
#include "streams/cin_file_stream.h"

namespace arc {

namespace {

// Archives held in memory are opened under the name of the current directory.
constexpr const char16_t* kMemoryArchiveName = u".";
// The open failure keeps this code as it is, not as a converted Windows error.
constexpr HRESULT kOpenFailedCode = static_cast<HRESULT>(ERROR_OPEN_FAILED);

}  // namespace

BitInputArchive::BitInputArchive(const BitArchiveHandler& handler, const std::vector<Byte>& buffer)
    : m_inArchive(), m_format(&handler.archiveFormat()) {
    // The stream gets a pointer into the vector, not a copy, so resizing the vector later would
    // leave the engine reading freed memory.
    ComPtr<CBufInStream> stream(new CBufInStream());
    stream->init(buffer.data(), buffer.size());
    m_archiveSize = buffer.size();
    m_inArchive = openEngineArchive(handler, kMemoryArchiveName, stream.get());
}

BitInputArchive::BitInputArchive(const BitArchiveHandler& handler, const std::u16string& inFile)
    : m_inArchive(), m_format(&handler.archiveFormat()) {
    ComPtr<CInFileStream> stream(new CInFileStream());
    if (!stream->open(inFile)) {
        throw BitException(u"Cannot open archive file '" + inFile + u"'", lastErrorStatus());
    }
    UInt64 size = 0;
    if (const HRESULT result = stream->GetSize(&size); result != S_OK) {
        throw BitException(u"Cannot read the size of archive file '" + inFile + u"'", result);
    }
    m_archiveSize = size;
    m_inArchive = openEngineArchive(handler, inFile, stream.get());
}

ComPtr<IInArchive> BitInputArchive::openEngineArchive(const BitArchiveHandler& handler, const std::u16string& name,
                                                      IInStream* stream) {
    // Detection replaces the placeholder format before the class id is read, because that id
    // decides which engine object is created.
    if (*m_format == BitFormats::Automatic) {
        m_format = &detectFormatBySignature(stream);
    }
    const GUID classId = m_format->classId();
    ComPtr<IInArchive> inArchive;
    handler.engineLibrary().createEngineObject(&classId, &IID_IInArchive, inArchive.putVoid());

    ComPtr<OpenCallback> openCallback(new OpenCallback(handler, name));
    const HRESULT result = inArchive->Open(stream, nullptr, openCallback.get());
    // S_FALSE also counts as a success under the SUCCEEDED test, so only a comparison with S_OK
    // catches an archive the engine did not recognise. The exception's code() is then the plain
    // number 110, and the engine's answer is found in engineResult().
    if (result != S_OK) {
        throw BitOpenException(u"Cannot open archive '" + name + u"'", kOpenFailedCode, result);
    }
    return inArchive;
}

std::uint32_t BitInputArchive::itemCount() const {
    UInt32 count = 0;
    const HRESULT result = m_inArchive->GetNumberOfItems(&count);
    if (result != S_OK) {
        throw BitException("Could not retrieve the number of items in the archive", result);
    }
    return count;
}

BitPropVariant BitInputArchive::archiveProperty(PROPID id) const {
    // The engine writes straight into this object, which then owns any string and frees it even
    // when the status check throws.
    BitPropVariant value;
    const HRESULT result = m_inArchive->GetArchiveProperty(id, &value);
    if (result != S_OK) {
        throw BitException("Could not retrieve archive property", result);
    }
    return value;
}

BitPropVariant BitInputArchive::itemProperty(std::uint32_t index, PROPID id) const {
    BitPropVariant value;
    const HRESULT result = m_inArchive->GetProperty(index, id, &value);
    if (result != S_OK) {
        throw BitException(u"Could not retrieve property for item at index " + toWideDecimal(index), result);
    }
    return value;
}

bool BitInputArchive::itemIsFolder(std::uint32_t index) const {
    const BitPropVariant isDir = itemProperty(index, kpidIsDir);
    // An item without the folder property counts as a file; a property of another kind makes
    // getBool throw.
    return !isDir.isEmpty() && isDir.getBool();
}

void BitInputArchive::extractItems(const std::vector<std::uint32_t>& indices, ExtractCallback* callback) const {
    // An empty selection means everything, so a caller that has filtered its list down to nothing
    // must not call this.
    const bool all = indices.empty();
    const UInt32* list = all ? nullptr : indices.data();
    const UInt32 count = all ? engine::kAllItems : static_cast<UInt32>(indices.size());
    // The third argument is the engine's test mode; 0 asks for real extraction. A return of S_OK
    // is not checked against errors the callback recorded, which is left to the caller.
    const HRESULT result = m_inArchive->Extract(list, count, 0, static_cast<IArchiveExtractCallback*>(callback));
    if (result != S_OK) {
        throw BitException(callback->errorMessage(), result);
    }
}

}  // namespace arc
