// Recognises a UDF disc that carries no ISO 9660 descriptor, by its volume
// recognition sequence. Format detection asks this when no signature
// matched.
#pragma once

#include "enginelib/core/bounded_reader.h"

namespace enginelib {

// BEA01, then NSR02 or NSR03, then TEA01, in consecutive 2048-byte (or
// 4096-byte, on discs of such sectors) places from byte 32768 on (boot and
// other standard descriptors may come between).
bool hasUdfRecognitionSequence(BoundedReader& reader);

}  // namespace enginelib
