// Comparison functions of the engine's sorted lists: -1, 0 or 1 as the
// listed item is below, equal to or above the key; each list is sorted
// ascending by its function.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/os/lock_range_list.h"

namespace rezezo {

// A shared file's name with a name, both trimmed of blanks, without regard
// to case (the code page's case maps). The shared file tables.
int CompareFileNames(std::string_view FileName, std::string_view Name);
// Table names of a directory's sorted list compare the same way.
inline int CompareTableNames(std::string_view A, std::string_view B) { return CompareFileNames(A, B); }

// Two tables by their lock-file slot numbers, 0 for a table without a
// slot, which comes first. A transaction takes its tables' locks in this
// order, so that two sessions never wait on each other in opposite orders.
inline int CompareTableSlots(std::uint32_t A, std::uint32_t B) { return A < B ? -1 : (A > B ? 1 : 0); }

// A held range's start with an offset, as signed 64-bit values. A file's
// list of held ranges.
using korvex::os::CompareLockOffsets;

}  // namespace rezezo
