/*
 * Sorts zip method numbers by who decodes them and hands a member to the matching engine codec.
 * The range test in hasZipCodec and the cases of decodeZipCodec must name the same methods: one
 * known only to the first counts as supported, yet its decoding ends in kDataError.
 */
#include "enginelib/formats/zip/zip_methods.h"

#include "enginelib/codecs/deflate64/deflate64_decoder.h"
#include "enginelib/codecs/implode/implode_decoder.h"
#include "enginelib/codecs/reduce/reduce_decoder.h"
#include "enginelib/codecs/shrink/shrink_decoder.h"

namespace enginelib {
namespace {

constexpr UInt16 kStored = 0;
constexpr UInt16 kDeflated = 8;
constexpr UInt16 kDeflate64 = 9;
constexpr UInt16 kShrunk = 1;
constexpr UInt16 kReducedFirst = 2;  // factor 1; methods 3, 4 and 5 are factors 2, 3, 4
constexpr UInt16 kReducedLast = 5;
constexpr UInt16 kImploded = 6;
// Imploding's general purpose flags: the 8 KiB window, the literal tree.
constexpr UInt16 kLargeWindowFlag = 0x0002;
constexpr UInt16 kLiteralTreeFlag = 0x0004;

}  // namespace

bool hasZipCodec(UInt16 method) {
    return method == kShrunk || (method >= kReducedFirst && method <= kReducedLast) || method == kImploded ||
           method == kDeflate64;
}

ZipMethodSupport zipMethodSupport(UInt16 method) {
    constexpr UInt16 kBzip2 = 12, kLzma = 14, kZstd = 93, kOldZstd = 20, kXz = 95, kPpmd = 98, kAes = 99;
    if (method == kStored || method == kDeflated || hasZipCodec(method)) {
        return ZipMethodSupport::kEngine;
    }
    switch (method) {
        case kBzip2:
        case kLzma:
        case kOldZstd:
        case kZstd:
        case kXz:
        case kPpmd:
        case kAes:
            return ZipMethodSupport::kLibarchive;
        // Having a name is not being supported: zipMethodName knows 96 and 97, yet both end here.
        default:
            return ZipMethodSupport::kNone;
    }
}

codecs::CodecStatus decodeZipCodec(const ZipMember& member, codecs::ChunkSource& source, codecs::ChunkSink& sink) {
    switch (member.method) {
        case kShrunk: return codecs::unshrink(source, sink, member.size);
        case kReducedFirst:
        case kReducedFirst + 1:
        case kReducedFirst + 2:
        // The factor follows from the method number: method 4 gives 4 - 2 + 1 = 3.
        case kReducedLast: return codecs::unreduce(source, sink, member.size, member.method - kReducedFirst + 1);
        case kDeflate64: return codecs::inflate64(source, sink, member.size);
        case kImploded:
            // The two flags are independent bits: 0x0006 sets both, 0x0004 only the literal tree.
            return codecs::explode(source, sink, member.size,
                                   {(member.flags & kLargeWindowFlag) != 0, (member.flags & kLiteralTreeFlag) != 0});
        // Stored and deflated members end here too, before anything is read or written;
        // hasZipCodec tells beforehand which methods have a case.
        default: return codecs::CodecStatus::kDataError;
    }
}

}  // namespace enginelib
