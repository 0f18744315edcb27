/*
 * Defines the profiles for four single-stream formats, which differ in nothing but the filter
 * passed to profile::singleStream.
 */
#include "enginelib/formats/streams/streams_profile.h"

namespace enginelib {

const LibarchiveProfile profiles::bzip2 = profile::singleStream(StreamFilter::Bzip2);
const LibarchiveProfile profiles::compress = profile::singleStream(StreamFilter::Compress);
const LibarchiveProfile profiles::lzma = profile::singleStream(StreamFilter::Lzma);
const LibarchiveProfile profiles::xz = profile::singleStream(StreamFilter::Xz);

}  // namespace enginelib
