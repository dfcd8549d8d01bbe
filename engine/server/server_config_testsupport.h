// Test helpers of the server configuration: a log that keeps its entries,
// the golden configuration of testdata/config_42600_body.hex, the file the
// oracles make of a body, and small file helpers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <memory>

#include "engine/core/tables/table_files_testsupport.h"
#include "engine/server/config_contents.h"
#include "engine/server/configuration.h"
#include "engine/server/server_log.h"
#include "platform/os/temp_dir_testsupport.h"

namespace korvex::testing {

struct TLoggedEntry {
    rezezo::TLogEntryType EntryType;
    rezezo::TLogCategory Category;
    std::string Message;
};

class TRecordingLog : public rezezo::TServerLog {
public:
    void LogEvent(rezezo::TLogEntryType EntryType, rezezo::TLogCategory Category,
                  std::string_view Message) override;
    std::vector<TLoggedEntry> Entries();

private:
    std::mutex Mutex;
    std::vector<TLoggedEntry> Entries_;  // guarded by Mutex
};

// The fixtures of engine/server/testdata.
std::vector<std::uint8_t> ServerFixture(const std::string& Name);
// The configuration that config_42600_body.hex spells out.
void GoldenContents(rezezo::TConfigContents& Contents);
// A whole file of Version (40000 or above) made by the oracles: the
// version, then Body deflated by zlib's compress2 at level 9 and enciphered
// by OpenSSL's Blowfish with the MD5 digest of Password.
std::vector<std::uint8_t> OracleConfigFile(std::int64_t Version, const std::vector<std::uint8_t>& Body,
                                           const std::string& Password);
// The password every configuration starts with.
inline const std::string DefaultTestPassword = "quorndapelt";

// A body's bytes put together by hand.
class TBodyBytes {
public:
    TBodyBytes& U8(std::uint8_t Value);
    TBodyBytes& U16(std::uint16_t Value);
    TBodyBytes& U32(std::uint32_t Value);
    TBodyBytes& F64(double Value);
    TBodyBytes& Text(const std::string& Value);
    // Items 1-9 with one authorized pattern and nothing else.
    TBodyBytes& Settings();
    std::vector<std::uint8_t> Bytes;
};

// A started engine, a temporary directory and a recording log, with the
// configuration file dbsrvr.scf in that directory.
class ConfigurationFixture : public ::testing::Test {
protected:
    StartedEngine Started;
    TempDir Dir;
    TRecordingLog Log;
    std::string Scf = Dir.file("dbsrvr.scf");
    std::string Scb = Dir.file("dbsrvr.scb");

    // A configuration of Scf, logging to With (else to Log), with Password
    // set when one is given.
    std::unique_ptr<rezezo::TConfiguration> Make(const std::string& Password = "",
                                                 rezezo::TServerLog* With = nullptr);
    // The same, loaded.
    std::unique_ptr<rezezo::TConfiguration> Loaded(const std::string& Password = "",
                                                   rezezo::TServerLog* With = nullptr);
};

// Files of a folder whose names end in Suffix.
std::vector<std::string> FilesEndingIn(const std::filesystem::path& Folder, const std::string& Suffix);

}  // namespace korvex::testing
