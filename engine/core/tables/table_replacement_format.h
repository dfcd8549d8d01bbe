// The names and the marker of a whole-table replacement, shared by the
// writer (the operation that swaps new files in) and the reader (the next
// open, which finishes or discards what a killed operation left).
//
// New files are written beside the old ones: a single file under its own
// name plus NewFileSuffix ("Artikli.idx.new"), a whole new table as the
// table NewTableSuffix ("Artikli.new.dat", "Artikli.new.idx", ...).
//
// The marker "<table>.rpl" lists the steps that move a complete, flushed
// new table over the old one; it is written, flushed and its folder
// flushed before the first step, which makes it the commit point. Without
// a whole marker nothing old has moved, and the new files are leftovers.
//
// Marker layout, little-endian: magic "RZRPLC" and two zero bytes; version
// (u32); step count (u32); each step: the new file, the table's file it
// replaces, and the backup name the old file moves to, each a bare file
// name (u8 length and bytes; an empty new file: the new table has no such
// file and the old one goes; an empty backup: the old file is not kept);
// then a CRC-32 of everything before it (u32).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rezezo::replacement_format {

inline constexpr std::string_view NewFileSuffix = ".new";
inline constexpr std::string_view NewTableSuffix = ".new";
inline constexpr std::string_view MarkerExtension = ".rpl";

inline constexpr std::uint8_t Magic[8] = {'R', 'Z', 'R', 'P', 'L', 'C', 0, 0};
inline constexpr std::uint32_t Version = 1;
inline constexpr std::size_t HeadSize = 16;  // magic, version, step count
inline constexpr std::size_t CheckSize = 4;
// Three files a table; a marker longer than this was never one of ours.
inline constexpr std::uint32_t MaxSteps = 3;
inline constexpr std::size_t MaxSize = HeadSize + MaxSteps * 3 * 256 + CheckSize;

}  // namespace rezezo::replacement_format
