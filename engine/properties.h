// Property ids and result codes of the engine contract.
#pragma once

#include "platform/win_types.h"

// Property ids the archive layer and the engine name. The engine answers
// every id from 0 to kpidLastListed; ids it does not know come back empty.
enum : PROPID {
    kpidNoProperty = 0,
    kpidPath = 3,
    kpidName = 4,
    kpidIsDir = 6,
    kpidSize = 7,
    kpidPackSize = 8,
    kpidAttrib = 9,
    kpidCTime = 10,
    kpidATime = 11,
    kpidMTime = 12,
    kpidEncrypted = 15,
    kpidCRC = 19,
    kpidMethod = 22,
    kpidPosixAttrib = 53,
    kpidSymLink = 54,
    kpidLastListed = 95,
};

namespace engine {

// How the engine asks for an item in IArchiveExtractCallback::GetStream
// and PrepareOperation.
enum AskMode : Int32 {
    kExtract = 0,
    kTest = 1,
    kSkip = 2,
};

// The result of one item, reported through SetOperationResult.
enum OperationResult : Int32 {
    kOK = 0,
    kUnsupportedMethod = 1,
    kDataError = 2,
    kCRCError = 3,
    kUnavailable = 4,
    kUnexpectedEnd = 5,
    kWrongPassword = 9,
};

// Origins of IInStream::Seek.
enum SeekOrigin : UInt32 {
    STREAM_SEEK_SET = 0,
    STREAM_SEEK_CUR = 1,
    STREAM_SEEK_END = 2,
};

// Extract() with this count and a null index list extracts every item.
constexpr UInt32 kAllItems = 0xFFFFFFFFu;

}  // namespace engine

using engine::STREAM_SEEK_CUR;
using engine::STREAM_SEEK_END;
using engine::STREAM_SEEK_SET;
