/*
 * Turns the engine's listed properties of one item into a Python struct sequence. The work goes in
 * two steps: detailsOf reads the raw values during one ArchiveTurn, with the interpreter lock let
 * go, and fill then makes Python objects of them with the lock held again. The steps stay apart
 * because no Python object may be touched during the turn. readyItemInfoType has to succeed before
 * item_info runs, which allocates from the static type it sets up.
 */
#include "tobrix/item_info.h"

#include <datetime.h>

#include <cstdint>
#include <optional>

#include "engine/properties.h"
#include "tobrix/interpreter_lock.h"
#include "tobrix/owned_ref.h"
#include "tobrix/python_text.h"

namespace tobrix {

namespace {

using arc::BitPropVariant;

// Names go to values by position, so the order here must be that of Field; the null pair ends the
// table.
PyStructSequence_Field itemInfoFields[] = {
    {"path", "path inside the archive (str)"},
    {"size", "declared size in bytes (int)"},
    {"packed_size", "bytes the item takes up in the archive, where the format states it"},
    {"is_dir", "True for a folder"},
    {"link_target", "a symbolic link's target (str), else None"},
    {"mtime", "modification time (datetime in UTC), None where the archive keeps none"},
    {"mode", "Unix st_mode bits with the file type, where the archive keeps them"},
    {"attributes", "Windows attribute bits, where the archive keeps them"},
    {"crc32", "the CRC-32 the archive states for the data"},
    {"method", "how the data is stored, as the engine names it (\"Deflate\", \"LZX:21\")"},
    {"encrypted", "True when the data is encrypted"},
    {nullptr, nullptr},
};

// Positions in itemInfoFields. A new field goes into both lists at the same place, before
// kFieldCount, which is 11 for the present eleven names.
enum Field : Py_ssize_t {
    kPath, kSize, kPackedSize, kIsDir, kLinkTarget, kMTime, kMode, kAttributes, kCrc32, kMethod, kEncrypted,
    kFieldCount,
};

PyStructSequence_Desc itemInfoDescription = {
    "tobrin.ItemInfo",
    "An archive item's details, as the archive lists them",
    itemInfoFields,
    kFieldCount,
};

// Zeroed at start, so a null tp_name tells readyItemInfoType that the type is still to be set up.
PyTypeObject itemInfoType;

// Attributes that carry a Unix mode in their high half flag it with this bit,
// which is no Windows attribute.
constexpr std::uint32_t kUnixExtension = 0x8000;

// What info() asks the engine for, beside what the object listed already.
struct ListedDetails {
    // detailsOf fills these by position and they share one type, so a changed order would compile
    // and silently mix up the values.
    BitPropVariant packSize, attributes, mTime, encrypted, crc, method, mode, linkTarget;
};

ListedDetails detailsOf(const MemArchive& archive, std::uint32_t index) {
    const arc::BitArchiveInfo& info = archive.info;
    // Held until the returned struct is built, so the eight reads happen in one turn and no other
    // thread's use of the engine comes between them.
    const ArchiveTurn turn(archive.engineLock());
    return ListedDetails{
        info.itemProperty(index, kpidPackSize), info.itemProperty(index, kpidAttrib),
        info.itemProperty(index, kpidMTime),    info.itemProperty(index, kpidEncrypted),
        info.itemProperty(index, kpidCRC),      info.itemProperty(index, kpidMethod),
        info.itemProperty(index, kpidPosixAttrib), info.itemProperty(index, kpidSymLink),
    };
}

PyObject* noneValue() {
    Py_RETURN_NONE;
}

PyObject* numberOrNone(const BitPropVariant& value) {
    return value.isEmpty() ? noneValue() : PyLong_FromUnsignedLongLong(value.getUInt64());
}

PyObject* textOrNone(const BitPropVariant& value) {
    return value.isEmpty() ? noneValue() : textFromUtf16(value.getString());
}

PyObject* flag(const BitPropVariant& value) {
    // A property the archive does not state counts as False here, not as None.
    return PyBool_FromLong(!value.isEmpty() && value.getBool());
}

// The Windows bits alone: without the Unix mode some formats keep beside them.
PyObject* attributesOrNone(const BitPropVariant& value) {
    if (value.isEmpty()) {
        return noneValue();
    }
    std::uint64_t attributes = value.getUInt64();
    if ((attributes & kUnixExtension) != 0) {
        // The mask comes to 0x7FFF, which drops the high half and the flag itself: 0x81A48020
        // becomes 0x20. Values without the flag pass through whole.
        attributes &= 0xFFFF & ~kUnixExtension;
    }
    return PyLong_FromUnsignedLongLong(attributes);
}

// A FILETIME (100 ns ticks from 1601-01-01 UTC) as an aware datetime in UTC;
// None for no time, or one past the year 9999 that datetime cannot hold.
PyObject* timeOrNone(const BitPropVariant& value) {
    if (value.vt != VT_FILETIME) {
        return noneValue();
    }
    // datetime.h gives each source file its own PyDateTimeAPI pointer, null until imported here. A
    // failed import leaves it null with an exception set.
    if (PyDateTimeAPI == nullptr) {
        PyDateTime_IMPORT;
        if (PyDateTimeAPI == nullptr) {
            return nullptr;
        }
    }
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(value.filetime.dwHighDateTime) << 32) | value.filetime.dwLowDateTime;
    constexpr std::uint64_t kMicrosecondsPerDay = 86400ULL * 1000000ULL;
    // Ten ticks make a microsecond, and the rest is dropped. For 1970-01-01, 116444736000000000
    // ticks give 11644473600000000 microseconds, which is 134774 days and nothing left within the
    // day.
    const std::uint64_t microseconds = ticks / 10;
    const std::uint64_t withinDay = microseconds % kMicrosecondsPerDay;
    // Split into days, seconds and microseconds so that each fits an int: even the largest tick
    // count is about 21 million days, while the microseconds of a single day could exceed an int.
    const OwnedRef offset(PyDelta_FromDSU(static_cast<int>(microseconds / kMicrosecondsPerDay),
                                          static_cast<int>(withinDay / 1000000), static_cast<int>(withinDay % 1000000)));
    const OwnedRef epoch(PyDateTimeAPI->DateTime_FromDateAndTime(1601, 1, 1, 0, 0, 0, 0, PyDateTimeAPI->TimeZone_UTC,
                                                                 PyDateTimeAPI->DateTimeType));
    if (!offset || !epoch) {
        return nullptr;
    }
    PyObject* time = PyNumber_Add(epoch.get(), offset.get());
    // Only the overflow of a date past datetime's range becomes None; another failure keeps its
    // exception and returns null.
    if (time == nullptr && PyErr_ExceptionMatches(PyExc_OverflowError)) {
        PyErr_Clear();
        return noneValue();
    }
    return time;
}

// Fills the fields from the listed item and its details, in order; false
// with an exception set when a value cannot be made (the fields after it
// stay empty, which the sequence's deallocation allows).
bool fill(PyObject* result, const ArchiveSnapshot* self, Py_ssize_t index, const ListedDetails& details) {
    const arc::BitArchiveItem& item = self->archive->items[static_cast<std::size_t>(index)];
    const auto set = [result](Field field, PyObject* value) {
        // SetItem takes over the reference, so nothing is released here, and the test after it
        // looks at the pointer alone.
        PyStructSequence_SetItem(result, field, value);
        return value != nullptr;
    };
    // The chain stops at the first value that fails, so no further object is made while an
    // exception is set.
    return set(kPath, item_path(self, index)) && set(kSize, item_size(self, index)) &&
           set(kPackedSize, numberOrNone(details.packSize)) && set(kIsDir, PyBool_FromLong(item.isDir())) &&
           set(kLinkTarget, textOrNone(details.linkTarget)) && set(kMTime, timeOrNone(details.mTime)) &&
           set(kMode, numberOrNone(details.mode)) && set(kAttributes, attributesOrNone(details.attributes)) &&
           set(kCrc32, numberOrNone(details.crc)) && set(kMethod, textOrNone(details.method)) &&
           set(kEncrypted, flag(details.encrypted));
}

}  // namespace

PyTypeObject* readyItemInfoType() {
    if (itemInfoType.tp_name == nullptr && PyStructSequence_InitType2(&itemInfoType, &itemInfoDescription) < 0) {
        return nullptr;
    }
    return &itemInfoType;
}

PyObject* item_info(const ArchiveSnapshot* self, Py_ssize_t index) {
    if (!itemIndexUsable(self, index)) {
        return nullptr;
    }
    // Optional, so that the details can be read inside the try block and still be there for fill.
    std::optional<ListedDetails> details;
    try {
        // The engine is asked by the item's own index, while the caller's index is a position in
        // the items list.
        details = detailsOf(*self->archive, self->archive->items[static_cast<std::size_t>(index)].index());
    } catch (...) {
        // The turn has ended by the time the handler runs, so the interpreter lock is held again
        // and the Python exception can be set.
        raiseItemFailureOf("Can't get item's properties", std::current_exception(), self, index);
        return nullptr;
    }
    OwnedRef result(PyStructSequence_New(&itemInfoType));
    if (!result) {
        return nullptr;
    }
    // Converting the values can throw C++ exceptions as well as set Python ones. Either way result
    // releases the partly filled record.
    try {
        if (!fill(result.get(), self, index, *details)) {
            return nullptr;
        }
    } catch (...) {
        raiseItemFailureOf("Can't get item's properties", std::current_exception(), self, index);
        return nullptr;
    }
    return result.release();
}

}  // namespace tobrix
