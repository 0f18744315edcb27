// Names for the ar members libarchive lists without one: the symbol table
// ("/" of GNU and System V ar, "/SYM64/" for 64-bit offsets) and GNU's
// table of long names ("//") lose their whole name to the engine's
// trimming of folder slashes. Each is named as the archive stores it, so
// no item of an ar archive goes without a name.
#pragma once

#include <vector>

#include "engine/interfaces.h"
#include "enginelib/core/item.h"

namespace enginelib {

// Gives each nameless item the name its member's header stores, when the
// archive's members and the listed items agree one for one (in count and
// size, but for the long-name table libarchive lists as empty); otherwise
// the items stay as they are.
void nameArSpecialMembers(IInStream& stream, UInt64 streamSize, std::vector<Item>& items);

}  // namespace enginelib
