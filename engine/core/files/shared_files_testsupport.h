// Test helper: shared file tables on an installed engine, with a temporary
// directory for their disk files. Names are given without a path: disk files
// lie in the directory, memory files under "Memory/".
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/files/shared_files.h"
#include "platform/os/temp_dir_testsupport.h"

namespace korvex::testing {

class SharedFilesFixture : public ::testing::Test {
protected:
    explicit SharedFilesFixture(bool InMemory = false) : InMemory(InMemory) {}

    std::string Name(const std::string& Bare) const
    {
        return InMemory ? "Memory/" + Bare : Dir.file(Bare);
    }
    std::int32_t Create(const std::string& Bare, rezezo::TBaseFile*& File, bool Temporary = false)
    {
        return Tables.CreateSharedFile(Name(Bare), InMemory, File, Temporary, false);
    }
    // ReadOnly is what was asked; Granted what the open gave.
    std::int32_t Open(const std::string& Bare, rezezo::TBaseFile*& File, bool ReadOnly = false,
                      bool Exclusive = false, bool* Granted = nullptr, bool* FileReadOnly = nullptr);
    std::int32_t Close(rezezo::TBaseFile* File, std::int32_t Handle)
    {
        return Tables.CloseSharedFile(File, InMemory, Handle);
    }
    bool Listed(const std::string& Bare, bool InMemoryList);
    bool Listed(const std::string& Bare) { return Listed(Bare, InMemory); }
    // Count bytes written through the opener at its position.
    std::int32_t Write(rezezo::TBaseFile* File, std::int32_t Handle, const std::string& Bytes);
    // Up to Count bytes read through the opener at its position.
    std::string Read(rezezo::TBaseFile* File, std::int32_t Handle, std::int32_t Count);

    const bool InMemory;
    TempDir Dir;
    InstalledEngine Installed;
    rezezo::TSharedFileTables Tables{Installed.engine()};
};

}  // namespace korvex::testing
