// Test helpers for sessions, directories and open tables: a started engine
// with a session of its own, and the Artikli table made through the
// directory as table creation makes it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/tables/data_table.h"
#include "engine/core/tables/table_files_testsupport.h"

namespace korvex::testing {

// The primary index on Zapst, the secondaries "PoNazivu" and "PoCeni", and
// the word index on Naziv.
rezezo::TTableIndexDefs ArtikliIndexes();

// An engine started with short lock waits, and one session of it, freed
// before the engine stops.
class TSessionFixture {
public:
    TSessionFixture();
    ~TSessionFixture();
    rezezo::TDataEngine& engine() { return Started.engine(); }
    rezezo::TDataSession& session() { return *Session; }
    // A directory of the session on Path, opened once more.
    rezezo::TDataDirectory& Open(const std::string& Path, const std::string& Name = "Baza");
    // Frees the session and makes a new one, as a later program run would.
    void NewSession();

private:
    StartedEngine Started;
    rezezo::TDataSession* Session = nullptr;
};

// Creates the Artikli table under Name in Directory (encrypted when a
// password is given) and closes it.
void CreateArtikli(rezezo::TDataDirectory& Directory, const std::string& Name, const std::string& Password = "",
                   bool Temporary = false);
// Opens a table as an ordinary cursor does (counted).
rezezo::TDataTable* OpenCounted(rezezo::TDataDirectory& Directory, const std::string& Name, bool Exclusive = false,
                                bool Verify = false, bool Temporary = false);
void CloseCounted(rezezo::TDataDirectory& Directory, rezezo::TDataTable* Table, bool DiscardTemporary = false);
// Appends Count records through the table's data file cache (nothing
// written yet).
void AppendTableRecords(rezezo::TDataTable& Table, std::uint32_t Count);
// Every memory file of the in-memory Directory but its lock file, by name,
// with its bytes.
std::map<std::string, std::vector<std::uint8_t>> MemoryDirectoryFiles(rezezo::TDataDirectory& Directory);

}  // namespace korvex::testing
