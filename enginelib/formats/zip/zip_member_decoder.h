// Decodes one plain zip member (stored, deflated, or of a method of the
// engine's own codecs: zip_methods.h) straight from the
// stream, with the results libarchive's path reports for the same data, so
// that the engine can reach a member without walking over the ones before
// it. Members it cannot decode exactly as libarchive would are declined
// before anything is written, and go the general way. Two verdicts differ
// on purpose: a member that states no data but a CRC other than that of no
// data fails, where libarchive reports it whole; packed bytes left after
// the end of a deflate stream are no damage, where libarchive warns.
#pragma once

#include <optional>

#include "engine/interfaces.h"
#include "enginelib/formats/zip/zip_directory.h"
#include "enginelib/core/direct_reader.h"

namespace enginelib {

struct InflateScratch;

// Holds nothing between calls: each decode borrows the buffers and the
// inflate state it needs (inflate_scratch.h).
class ZipMemberDecoder {
public:
    // Empty result: the member is not taken (a method other than stored or
    // deflated, encryption, a local header that does not match the
    // directory, data beyond the stream, ...); nothing has been
    // written then.
    using Outcome = std::optional<ItemOutcome>;

    // Whether the directory's entry describes data this decoder reproduces
    // exactly as libarchive would, or a member stating no data but a CRC;
    // `decode` declines every other member.
    static bool takes(const ZipMember& member);

    // Decodes `member` from `stream` into `out`; a null `out` only decodes
    // and checks (test mode). Throws nothing but std::bad_alloc (when the
    // inflate state or the buffers have to be made, before anything is
    // written).
    Outcome decode(IInStream& stream, UInt64 streamSize, const ZipMember& member, ISequentialOutStream* out);

private:
    class Input;
    class Output;
    class CodecSource;
    class CodecSink;

    // The verdict on a member that states no data but a CRC.
    Outcome checksumOfNothing(IInStream& stream, UInt64 streamSize, const ZipMember& member);
    // Where the member's data starts, when its local header agrees with
    // the directory's entry.
    static std::optional<UInt64> readLocalHeader(Input& input, const ZipMember& member, InflateScratch& scratch);
    static Int32 copyStored(Input& input, const ZipMember& member, Output& output, InflateScratch& scratch);
    static Int32 inflateDeflated(Input& input, const ZipMember& member, Output& output, InflateScratch& scratch);
    // The methods of the engine's own codecs (zip_methods.h).
    static Int32 decodeWithCodec(Input& input, const ZipMember& member, Output& output, InflateScratch& scratch);
};

}  // namespace enginelib
