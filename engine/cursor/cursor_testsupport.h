// Test helpers for cursors: a started engine with a session and a
// directory in a fresh folder, and a short table definition that tests
// create through TDataCursor::CreateTable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory_testsupport.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "platform/os/temp_dir_testsupport.h"

namespace korvex::testing {

// Locale 1060: Naziv string 40, Zaloga integer, Cena BCD (2 decimals), Opis
// memo. Primary on Naziv; PoZalogi (unique), PoCeni (not unique) and
// PoNazivuInCeni; the word index on Opis; pages of 4096, blocks of 512.
rezezo::TTableDefinition SampleDefinition();

// Locale 1060, index pages of 1024: one integer field Field under the
// default primary, and index 1, Index, on it alone.
rezezo::TTableDefinition IntegerFieldDefinition(const std::string& Field, const std::string& Index, bool Unique);

// Locale 1060, index pages of 1024: Kolicina integer, the primary on it and
// PoKolicini (index 1), not unique, on it too: K = 9.
rezezo::TTableDefinition QuantityDefinition();
// PoKolicini's key of Kolicina = Value for RecordID ID.
std::vector<std::uint8_t> QuantityKey(std::int32_t Value, std::int32_t ID = 1);

class TCursorFixture : public TSessionFixture {
public:
    TCursorFixture();
    rezezo::TDataDirectory& directory() { return *Directory; }
    const TempDir& folder() const { return Folder; }
    // The directory's folder with a trailing "/".
    std::string path() const { return Folder.path().string() + "/"; }
    // A closed cursor on Name; the directory frees it unless the caller
    // does first.
    rezezo::TDataCursor& NewCursor(const std::string& Name, bool Exclusive = false);
    // Creates Name from Definition through an exclusive cursor, then frees
    // that cursor.
    void Create(const std::string& Name, rezezo::TTableDefinition Definition = SampleDefinition());
    // A new session, and the same folder opened in it.
    void Reopen();

private:
    TempDir Folder;
    rezezo::TDataDirectory* Directory = nullptr;
};

}  // namespace korvex::testing
