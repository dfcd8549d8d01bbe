/*
 * Gives tests a dataset over a named table and a quick way to fill that table. Rows are generated,
 * then written as raw record images through an exclusive cursor. The dataset opens its own engine
 * cursor and counts the reads made through it, so a test can tell how often the cursor was asked
 * for a record.
 */
#include "engine/dataset/cursor_dataset_testsupport.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/records/raw_record_loader_testsupport.h"

namespace korvex::testing {

using namespace rezezo::dataset;

void LoadArtikli(rezezo::TDataDirectory& Directory, const std::vector<TArtikelRow>& Rows) {
    rezezo::TDataCursor Cursor(Directory, false);
    Cursor.SetTableName("Artikli");
    Cursor.Exclusive = true;
    Cursor.OpenCursor();
    RawRecordLoader Loader(Cursor);
    for (const TArtikelRow& Row : Rows) {
        // A fresh image per row, so no value is carried over from the row before. Fields are
        // addressed by number, and number 4 keeps what NewImage gave it.
        std::vector<std::uint8_t> Image = Loader.NewImage();
        Loader.SetInteger(Image, 1, Row.Id);
        Loader.SetString(Image, 2, Row.Naziv);
        Loader.SetInteger(Image, 3, Row.Kolicina);
        Loader.SetField(Image, 5, &Row.Cena, sizeof Row.Cena);
        Loader.Append(Image, true);
    }
    Cursor.CloseCursor();
}

std::vector<TArtikelRow> NumberedArtikli(int Count) {
    std::vector<TArtikelRow> Rows;
    Rows.reserve(std::size_t(Count));
    for (int I = 1; I <= Count; ++I) {
        // "Artikel " and five digits take 14 bytes with the terminator, and a ten-digit number
        // would still fit in 24. Row 1000 gets Kolicina 0, since 1000 mod 1000 is 0.
        char Name[24];
        std::snprintf(Name, sizeof Name, "Artikel %05d", I);
        Rows.push_back({I, Name, I % 1000, I * 1.5 + 1233});
    }
    return Rows;
}

TCursorDataSetForTests::TCursorDataSetForTests(TREZEZODatabase& Database, std::string TableName,
                                               std::string IndexName, bool Exclusive, bool ReadOnly)
    : TREZEZODBDataSet(nullptr),
      Table(std::move(TableName)),
      Index(std::move(IndexName)),
      Exclusive(Exclusive),
      ReadOnly(ReadOnly) {
    SetSessionName(Database.SessionName());
    SetDatabaseName(Database.DatabaseName());
}

// Closes here, while this class's overrides are still in place; in a base destructor they would no
// longer be called. Exceptions are swallowed because one leaving a destructor ends the program.
TCursorDataSetForTests::~TCursorDataSetForTests() {
    try {
        Close();
    } catch (...) {
    }
}

rezezo::TDataCursor* TCursorDataSetForTests::CreateEngineCursor() {
    if (Database() == nullptr || Database()->DataDirectory() == nullptr)
        return nullptr;
    // The unique_ptr frees the cursor if opening it or choosing the index throws. On success
    // release() hands ownership to the caller.
    auto Cursor = std::make_unique<rezezo::TDataCursor>(*Database()->DataDirectory(), false);
    Cursor->SetTableName(Table);
    Cursor->Exclusive = Exclusive;
    Cursor->ReadOnly = ReadOnly;
    Cursor->OpenCursor();
    if (!Index.empty())
        Cursor->SetIndexName(Index);
    return Cursor.release();
}

// A call made inside a quiet read is not counted again, but its read-ahead count still enters the
// maximum. That count is sampled before the read.
TGetResult TCursorDataSetForTests::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) {
    if (!InQuietRead)
        ++ReadCount;
    if (Cursor() != nullptr)
        MostAhead = std::max(MostAhead, int(Cursor()->ReadAheadRecordCount));
    return TREZEZODataSet::GetRecord(Buffer, GetMode, DoCheck);
}

// Counts the quiet read once, then raises the flag so that GetRecord calls beneath it add nothing.
// The flag is lowered on the exception path too; left up, it would stop later reads from being
// counted.
void TCursorDataSetForTests::InternalReadRecordAt(int RecNo, TRecordBuffer Buffer) {
    ++ReadCount;
    InQuietRead = true;
    try {
        TREZEZODataSet::InternalReadRecordAt(RecNo, Buffer);
    } catch (...) {
        InQuietRead = false;
        throw;
    }
    InQuietRead = false;
}

// Positioning comes first, so that a relative Mode starts from the active record and not from
// wherever the last read left the cursor.
TGetResult TCursorDataSetForTests::ReadRecord(TGetMode Mode, bool DoCheck) {
    UpdateCursorPos();
    CursorPosChanged();
    return GetRecord(TempBuffer(), Mode, DoCheck);
}

}  // namespace korvex::testing
