/*
 * Gives the engine tests a session with open directories, a ready sample table and short ways to
 * open, close and fill it. The fixture owns one session at a time, and directories opened through
 * it belong to that session. Tables are created closed, so a test opens them with OpenCounted and
 * pairs each open with CloseCounted. For tables in memory, the stored files can be read back as
 * bytes for comparison.
 */
#include "engine/core/data_directory_testsupport.h"

#include "engine/core/data_engine.h"
#include "engine/core/files/engine_file.h"
#include "engine/core/tables/index_file_testsupport.h"

namespace korvex::testing {

rezezo::TTableIndexDefs ArtikliIndexes() {
    rezezo::TTableIndexDefs Defs;
    Defs.Primary = ZapstPrimary();
    Defs.Secondaries = {PoNazivu(), IndexDef("PoCeni", {3}, false, 0)};
    Defs.TextIndex = NazivTextIndex();
    return Defs;
}

TSessionFixture::TSessionFixture() {
    engine().CreateSession(Session);
    // These are far below the defaults of 15 tries and a wait of 100, so a lock that cannot be had
    // fails soon.
    Session->SetLockRetryCount(2);
    Session->SetLockWaitTime(5);
}

TSessionFixture::~TSessionFixture() {
    if (Session != nullptr) engine().FreeSession(Session);
}

rezezo::TDataDirectory& TSessionFixture::Open(const std::string& Path, const std::string& Name) {
    rezezo::TOpenDirectoryOptions Options;
    Options.DatabaseName = Name;
    Options.Directory = Path;
    return *Session->OpenDataDirectory(Options);
}

void TSessionFixture::NewSession() {
    engine().FreeSession(Session);
    // If creating the next session throws, the null pointer keeps the destructor from freeing the
    // old one twice.
    Session = nullptr;
    engine().CreateSession(Session);
    Session->SetLockRetryCount(2);
    Session->SetLockWaitTime(5);
}

void CreateArtikli(rezezo::TDataDirectory& Directory, const std::string& Name, const std::string& Password,
                   bool Temporary) {
    const auto Fields = ArtikliFields();
    rezezo::TDataTable* Table = Directory.CreateTable(Name, Fields, ArtikliIndexes(), ArtikliInfo(),
                                                      !Password.empty(), Password, Temporary);
    // CreateTable hands the table back open, so it is closed here and the caller starts with no
    // open counted.
    Directory.CloseTable(Table, false, false, false, false);
}

rezezo::TDataTable* OpenCounted(rezezo::TDataDirectory& Directory, const std::string& Name, bool Exclusive,
                                bool Verify, bool Temporary) {
    rezezo::TOpenTableOptions Options;
    Options.Name = Name;
    Options.Exclusive = Exclusive;
    Options.Verify = Verify;
    Options.Temporary = Temporary;
    return Directory.OpenTable(Options);
}

void CloseCounted(rezezo::TDataDirectory& Directory, rezezo::TDataTable* Table, bool DiscardTemporary) {
    Directory.CloseTable(Table, DiscardTemporary, false, false, false);
}

void AppendTableRecords(rezezo::TDataTable& Table, std::uint32_t Count) {
    for (std::uint32_t i = 0; i < Count; ++i) {
        rezezo::TRecord* R = nullptr;
        // The buffer is held until status, ID and count are set; only then is the record released.
        if (!Table.DataFile.TakeRecordSlot(nullptr, R)) throw std::logic_error("no record slot");
        R->SetStatus(rezezo::record_layout::StatusLive);
        R->SetRecordID(Table.NextRecordID());
        Table.IncRecordCount();
        Table.ReleaseRecordBuffer(R);
    }
}

std::map<std::string, std::vector<std::uint8_t>> MemoryDirectoryFiles(rezezo::TDataDirectory& Directory) {
    std::vector<std::string> Names;
    rezezo::Engine().GetFileNames(true, Directory.Path + "*", Names, true);
    std::map<std::string, std::vector<std::uint8_t>> Out;
    for (const std::string& Name : Names) {
        // Lock files are left out, so the result holds only the other files.
        if (Name.find(".lck") != std::string::npos) continue;
        rezezo::TEngineFile F;
        F.InMemory = true;
        F.FileName = Directory.Path + Name;
        F.ReadOnly = true;
        F.OpenFile();
        std::vector<std::uint8_t> Bytes(static_cast<std::size_t>(F.GetSize()));
        // An empty file is not read but still gets an entry, with no bytes.
        if (!Bytes.empty()) F.ReadBuffer(Bytes.data(), static_cast<std::int32_t>(Bytes.size()), false);
        Out[Name] = std::move(Bytes);
    }
    return Out;
}

}  // namespace korvex::testing
