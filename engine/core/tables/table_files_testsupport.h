// Test helpers for the table files: the table and cursor they ask, a
// started engine, the fields of the Artikli table as table creation
// prepares them, and hand-written hex fixtures.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/files/cache_seams.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/tables/data_file.h"
#include "engine/core/values/field_descriptor.h"
#include "engine/core/md5.h"

namespace korvex::testing {

// The code of the engine error Action raises; 0 when it raises none.
rezezo::TErrorCode ErrorCodeOf(const std::function<void()>& Action);

// The table side of the table files: names, session settings and, when
// given a password, the key made from its MD5 digest by CryptoInit, as a
// table holds it. IsEncrypted reads the bound data file's header.
class TTestTableOwner : public rezezo::TTableFileOwner {
public:
    TTestTableOwner() = default;
    explicit TTestTableOwner(const std::string& Password) { SetPassword(Password); }
    ~TTestTableOwner() override;
    TTestTableOwner(const TTestTableOwner&) = delete;
    TTestTableOwner& operator=(const TTestTableOwner&) = delete;

    std::string DisplayName = "Artikli";
    std::string DatabaseName = "Baza";
    bool InTransaction = false;
    bool Written = false;
    int HeaderChanges = 0;  // how often a header was written or marked
    bool ForceBufferFlush = false;
    rezezo::TDataFile* DataFile = nullptr;

    void SetPassword(const std::string& Password);
    // The check block of the password: its digest enciphered with its key.
    rezezo::TPasswordCheckBlock PasswordBlock();

    bool GetInTransaction() const override { return InTransaction; }
    bool GetWritten() const override { return Written; }
    void SetWritten(bool Value) override { Written = Value; }
    bool GetForceBufferFlush() const override { return ForceBufferFlush; }
    bool GetStrictChangeDetection() const override { return false; }
    bool IsRemote() const override { return false; }
    std::string GetDisplayName() const override { return DisplayName; }
    std::string GetDatabaseName() const override { return DatabaseName; }
    bool IsEncrypted() const override { return DataFile != nullptr && DataFile->IsEncrypted(); }
    void EncryptBuffer(void* Buffer, std::int32_t Length) override;
    void DecryptBuffer(void* Buffer, std::int32_t Length) override;
    // 10498 unless the held key opens Block.
    void CheckPassword(const rezezo::TPasswordCheckBlock& Block) override;
    void SetHeadersChanged() override {
        ++HeaderChanges;
        Written = true;
    }

private:
    // The session's password rule, on a session of the owner's own.
    rezezo::TDataSession Session;
    rezezo::TDataPassword Password{Session};
};

// A cursor that keeps the lines logged to it.
class TLogCursor : public rezezo::TCacheCursor {
public:
    std::vector<std::string> Lines;

    std::uint32_t GetReadAheadCount(std::uint32_t, rezezo::TReadDirection) override { return 1; }
    std::uint32_t GetBlobReadAhead(std::uint32_t) override { return 1; }
    bool LockAndCheckChanged() override { return false; }
    void DoLog(std::string_view Text) override { Lines.emplace_back(Text); }
};

// One run after another of a mutation sweep: every step either works or
// raises one of the engine's codes for a damaged file; anything else fails
// the test, with the run and the step named.
class TDamageSweep {
protected:
    explicit TDamageSweep(std::set<rezezo::TErrorCode> Expected) : Expected(std::move(Expected)) {}

    void Begin(const std::string& What) { Where = What; }
    // True when Action worked.
    bool Step(const std::string& Name, const std::function<void()>& Action);

    bool Sound = true;
    std::uint32_t Digest = 0;  // what was read, so that the reads stay

private:
    std::set<rezezo::TErrorCode> Expected;  // the codes a damaged file may raise
    std::string Where;
};

// A client engine, installed and started, so that the file limits hold.
class StartedEngine {
public:
    StartedEngine();
    ~StartedEngine();
    rezezo::TDataEngine& engine() { return Installed.engine(); }

private:
    InstalledEngine Installed;
};

// A field as table creation leaves it: trimmed name, sizes, physical size
// and decimals; offsets are given by ArtikliFields.
rezezo::TFieldDescriptor MakeField(std::int16_t Number, const std::string& Name, std::uint8_t Type,
                                   std::uint8_t SubType, std::uint16_t Size, std::uint16_t Offset);
// Zapst Integer/AutoInc at 25, Naziv String(30) at 30, Cena Float/Currency
// at 62, Opis BLOB/Memo at 71 with compression 6: a record of 80 bytes.
std::vector<rezezo::TFieldDescriptor> ArtikliFields();
// The golden table's information: locale 1060, version 1.0, "Artikli",
// index pages of 1024 and BLOB blocks of 512 bytes.
rezezo::TDataTableInfo ArtikliInfo();

// Creates a data file as a table does: create, table information, fields,
// forced header write, descriptors; then closes it.
void CreateDataFile(rezezo::TTableFileOwner& Owner, const std::string& Path,
                    const rezezo::TDataTableInfo& Info, const std::vector<rezezo::TFieldDescriptor>& Fields);

// Count live records appended through the cache, each with the next
// RecordID; then the records and the header are written.
void AppendRecords(rezezo::TDataFile& File, int Count);

// The bytes of a hand-written fixture in testdata/: hex byte pairs;
// "#" starts a comment; "zeros:N" stands for N zero bytes; "@N" checks that
// N bytes came before it, so that the layout the fixture spells out is
// checked as it is read.
std::vector<std::uint8_t> ReadHexFixture(const std::string& Name);
// The same from another module's fixture folder.
std::vector<std::uint8_t> ReadHexFixture(const std::string& Name, const std::filesystem::path& Folder);

std::vector<std::uint8_t> ReadFileBytes(const std::string& Path);
void WriteFileBytes(const std::string& Path, const std::vector<std::uint8_t>& Bytes);
// Bytes of Path from Offset on, Count of them.
std::vector<std::uint8_t> FileBytes(const std::string& Path, std::size_t Offset, std::size_t Count);
// Writes Bytes into Path at Offset.
void PatchFile(const std::string& Path, std::size_t Offset, const std::vector<std::uint8_t>& Bytes);
rezezo::TMD5Digest FileDigest(const std::string& Path);

}  // namespace korvex::testing
