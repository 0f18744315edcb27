/*
 * Binds each of the three table parsers to the shared partition reader, so that these readers
 * differ only in the function that opening calls to find the ranges.
 */
#include "enginelib/formats/partitions/partition_readers.h"

#include "enginelib/formats/partitions/apm_table.h"
#include "enginelib/formats/partitions/gpt_table.h"
#include "enginelib/formats/partitions/mbr_table.h"
#include "enginelib/formats/partitions/partition_ranges.h"

namespace enginelib::partitions {

std::unique_ptr<FormatReader> makeMbrReader() { return makePartitionReader(readMbr); }
std::unique_ptr<FormatReader> makeGptReader() { return makePartitionReader(readGpt); }
std::unique_ptr<FormatReader> makeApmReader() { return makePartitionReader(readApm); }

}  // namespace enginelib::partitions
