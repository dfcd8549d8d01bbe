/*
 * Stores one set of seeded rows twice, through an engine cursor and through SQLite statements, so
 * that both tables hold the same values. HasSeededMemo picks the rows with a memo and SeededMemo
 * makes the text for both sides. The engine's table is created and filled in one call; SQLite's
 * must be created before the separate fill call.
 */
#include "bench/seeded_memo_table.h"

#include <cstdint>
#include <memory>

#include "bench/sqlite_peer.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"

namespace korvex::bench {

namespace {

std::unique_ptr<rezezo::TDataCursor> ExclusiveCursor(rezezo::TDataDirectory& Directory, const char* Name) {
    auto Cursor = std::make_unique<rezezo::TDataCursor>(Directory, false);
    Cursor->SetTableName(Name);
    Cursor->Exclusive = true;
    return Cursor;
}

}  // namespace

// Each round adds the name and a space, so the text ends with the first whole piece that reaches
// the limit: 8 letters give 67 pieces of 9 bytes, 603 in all. The space lets the loop end even for
// an empty name.
std::string SeededMemo(const TSeededRow& Row) {
    std::string Text;
    while (Text.size() < 600) Text += Row.Name + " ";
    return Text;
}

void CreateSeededMemoTable(rezezo::TDataDirectory& Directory, const char* Name, const std::vector<TSeededRow>& Rows) {
    rezezo::TTableDefinition D;
    D.LocaleID = 1060;
    rezezo::TFieldDescriptor Opis = Field(5, "Opis", rezezo::TypeBLOB);
    Opis.SetEngineDataSubType(rezezo::SubTypeMemo);
    D.Fields = {Field(1, "Id", rezezo::TypeInteger), Field(2, "Naziv", rezezo::TypeString, SeededRowNameMax),
                Field(3, "Amount", rezezo::TypeLargeInt), Field(4, "Kolicina", rezezo::TypeInteger), Opis};
    D.Indexes[0].SetFields({1});
    D.Indexes[0].SetUnique(true);
    D.Indexes[1].SetName("PoNazivu");
    D.Indexes[1].SetFields({2});
    // Leaves out the primary index in slot 0, so two filled slots give 1.
    D.IndexCount = 1;
    // The temporary cursor is destroyed at the end of this statement, before the next exclusive
    // cursor opens the same table.
    ExclusiveCursor(Directory, Name)->CreateTable(D);

    auto Cursor = ExclusiveCursor(Directory, Name);
    Cursor->OpenCursor();
    auto R = Cursor->Table()->AllocRecord();
    R->SetSize(Cursor->GetRecordSize());
    for (const TSeededRow& Row : Rows) {
        Cursor->InitRecord(*R);
        Cursor->PutField(1, *R, &Row.Id);
        Cursor->PutField(2, *R, (Row.Name + '\0').c_str());
        Cursor->PutField(3, *R, &Row.Amount);
        Cursor->PutField(4, *R, &Row.Quantity);
        if (HasSeededMemo(Row)) {
            const std::string Text = SeededMemo(Row);
            std::int32_t Size = 0;
            Cursor->OpenBlob(5, *R, rezezo::BlobModeReadWrite, false, false, Size);
            Cursor->PutBlob(5, *R, 0, Text.data(), std::int32_t(Text.size()), false);
        }
        Cursor->AppendRecord(*R, false, true, false, false, false);
        Cursor->FreeAllBlobs(true);
    }
    Cursor->CloseCursor();
}

void CreateSeededMemoPeerTable(sqlite3* Db, const char* Name) {
    const std::string Table = Name;
    Exec(Db, ("CREATE TABLE " + Table + "(id INTEGER PRIMARY KEY, naziv TEXT, amount INTEGER, kolicina INTEGER, opis TEXT)")
                 .c_str());
    Exec(Db, ("CREATE INDEX " + Table + "_naziv ON " + Table + "(naziv)").c_str());
}

void FillSeededMemoPeerTable(sqlite3* Db, const char* Name, const std::vector<TSeededRow>& Rows) {
    Exec(Db, "BEGIN");
    sqlite3_stmt* Insert = nullptr;
    CheckSqlite(sqlite3_prepare_v2(Db, ("INSERT INTO " + std::string(Name) + " VALUES(?, ?, ?, ?, ?)").c_str(), -1,
                                   &Insert, nullptr),
                Db);
    for (const TSeededRow& Row : Rows) {
        sqlite3_bind_int(Insert, 1, Row.Id);
        sqlite3_bind_text(Insert, 2, Row.Name.c_str(), int(Row.Name.size()), SQLITE_STATIC);
        sqlite3_bind_int64(Insert, 3, Row.Amount);
        sqlite3_bind_int(Insert, 4, Row.Quantity);
        if (HasSeededMemo(Row)) {
            const std::string Text = SeededMemo(Row);
            // Text is destroyed at the end of this block, before the step runs, so SQLite must
            // take a copy. The name stays in Rows until then and needs none.
            sqlite3_bind_text(Insert, 5, Text.c_str(), int(Text.size()), SQLITE_TRANSIENT);
        } else {
            // A reset keeps the bindings, so without this row 11 would be stored with the memo of
            // row 10.
            sqlite3_bind_null(Insert, 5);
        }
        CheckSqlite(sqlite3_step(Insert), Db, SQLITE_DONE);
        sqlite3_reset(Insert);
    }
    sqlite3_finalize(Insert);
    Exec(Db, "COMMIT");
}

}  // namespace korvex::bench
