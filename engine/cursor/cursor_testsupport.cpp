/*
 * Builds the table definitions and the session fixture that cursor tests share. A test creates a
 * table from a definition through Create, then opens it with its own cursor from NewCursor.
 * Cursors belong to the current directory, so they must not be used after Reopen.
 */
#include "engine/cursor/cursor_testsupport.h"

#include "engine/core/text/key_encoding.h"
#include "engine/core/values/field_types.h"

namespace korvex::testing {

rezezo::TTableDefinition IntegerFieldDefinition(const std::string& Field, const std::string& Index, bool Unique) {
    rezezo::TTableDefinition D;
    D.LocaleID = 1060;
    D.IndexPageSize = 1024;
    D.Fields = {CursorField(1, Field, rezezo::TypeInteger)};
    D.Indexes[1] = CursorIndex(Index, {1}, Unique);
    D.IndexCount = 1;
    return D;
}

rezezo::TTableDefinition SampleDefinition() {
    rezezo::TTableDefinition D;
    D.LocaleID = 1060;
    D.Description = "Zaloga trgovine";
    D.Fields = {CursorField(1, "Naziv", rezezo::TypeString, 0, 40),
                CursorField(2, "Zaloga", rezezo::TypeInteger),
                CursorField(3, "Cena", rezezo::TypeBCD, 0, 0, 2),
                CursorField(4, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo)};
    D.Indexes[0] = CursorIndex("", {1});
    D.Indexes[1] = CursorIndex("PoZalogi", {2});
    D.Indexes[2] = CursorIndex("PoCeni", {3}, false);
    D.Indexes[3] = CursorIndex("PoNazivuInCeni", {1, 3});
    D.IndexCount = 3;
    // The word index has a fixed slot of its own and is not counted in IndexCount.
    D.Indexes[rezezo::TDataCursor::TextIndexNumber] = CursorIndex("", {4}, false);
    return D;
}

rezezo::TTableDefinition QuantityDefinition() {
    rezezo::TTableDefinition D;
    D.LocaleID = 1060;
    D.IndexPageSize = 1024;
    D.Fields = {CursorField(1, "Kolicina", rezezo::TypeInteger)};
    D.Indexes[0] = CursorIndex("", {1});
    D.Indexes[1] = CursorIndex("PoKolicini", {1}, false);
    D.IndexCount = 1;
    return D;
}

// Nine bytes: a leading 1, the value in bytes 1 to 4 and the record ID in bytes 5 to 8, so equal
// values order by ID.
std::vector<std::uint8_t> QuantityKey(std::int32_t Value, std::int32_t ID) {
    std::vector<std::uint8_t> Key(9, 0);
    Key[0] = 1;
    rezezo::EncodeIntegerKey(Value, &Key[1]);
    rezezo::EncodeIntegerKey(ID, &Key[5]);
    return Key;
}

TCursorFixture::TCursorFixture() { Directory = &Open(Folder.path().string()); }

rezezo::TDataCursor& TCursorFixture::NewCursor(const std::string& Name, bool Exclusive) {
    auto* Cursor = new rezezo::TDataCursor(*Directory, false);
    Cursor->SetTableName(Name);
    Cursor->Exclusive = Exclusive;
    return *Cursor;
}

void TCursorFixture::Create(const std::string& Name, rezezo::TTableDefinition Definition) {
    // The pointer frees the exclusive cursor even when CreateTable raises, so the table can be
    // opened again.
    std::unique_ptr<rezezo::TDataCursor> Cursor(&NewCursor(Name, true));
    Cursor->CreateTable(Definition);
}

void TCursorFixture::Reopen() {
    NewSession();
    // References taken from directory() earlier belong to the session before.
    Directory = &Open(Folder.path().string());
}

}  // namespace korvex::testing
