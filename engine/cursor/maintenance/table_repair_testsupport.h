// The table of the verify and repair tests, shaped like the storage
// acceptance table: an auto-increment primary, a unique case-insensitive
// code, names, a descending compound index, a memo on every 4th record and
// a picture on every 25th; the word index on the name and the memo; index
// pages of 1024, BLOB blocks of 512.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/data_cursor.h"

namespace korvex::testing::repair_table {

// The stored field numbers.
enum : int { rZapst = 1, rKoda, rNaziv, rDatum, rKolicina, rCena, rOpis, rSlika };
inline constexpr const char* RepairPassword = "Popravilo";

rezezo::TTableDefinition RepairDefinition(bool Encrypted);
// Record i's name: two of eight words and its number.
std::string RepairName(int i);
// Record i's memo, of one to four blocks.
std::string RepairMemo(int i);

// Table Name created in the fixture's folder with Count records written
// through record editing; closed again.
void FillRepairTable(TCursorFixture& Fixture, const std::string& Name, int Count, bool Encrypted = false);

// Every live record's memo and picture read whole through a fresh cursor
// on Directory: one line for each value that raised. Records is set to the
// live records read.
std::vector<std::string> UnreadableBlobs(rezezo::TDataDirectory& Directory, const std::string& Name, int& Records);

// What a maintenance run reports through its log and progress callbacks
// (Owner is a TRepairEvents): the lines, and each progress text with its
// percent.
struct TRepairEvents {
    std::vector<std::string> Log;
    std::vector<std::string> Progress;
};
void RepairLogTo(void* Owner, std::string_view Text);
void RepairProgressTo(void* Owner, std::string_view Text, std::int32_t Percent);
// Lines indented, one a line, for failure messages.
std::string RepairJoin(const std::vector<std::string>& Lines);

}  // namespace korvex::testing::repair_table
