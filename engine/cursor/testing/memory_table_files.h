// The files of a table in an in-memory database ("Memory") as byte images:
// damage sweeps and fuzz targets write a damaged copy for each case without
// touching a disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"

namespace korvex::testing {

using TFileImage = std::vector<std::uint8_t>;

// The data, index and BLOB files of one table, in that order.
struct TTableImages {
    TFileImage File[3];
    bool operator==(const TTableImages&) const = default;
};

// The extensions of the three files, in the order of TTableImages.
const std::string& TableFileExtension(int File);

// A memory file read whole; 11010 when it does not exist.
TFileImage ReadMemoryFile(const std::string& FileName);
// A memory file made to hold exactly Bytes, created when missing.
void WriteMemoryFile(const std::string& FileName, const TFileImage& Bytes);

// Table Name's three files in the in-memory Directory.
TTableImages ReadTableImages(rezezo::TDataDirectory& Directory, const std::string& Name);
void WriteTableImages(rezezo::TDataDirectory& Directory, const std::string& Name, const TTableImages& Images);
// Deletes every memory file of Directory but its lock file and table
// Name's three, such as the copies a repair leaves beside a table.
void RemoveOtherMemoryFiles(rezezo::TDataDirectory& Directory, const std::string& Name);

}  // namespace korvex::testing
