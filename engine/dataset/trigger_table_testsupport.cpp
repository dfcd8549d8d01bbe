/*
 * Creates the table anew for each test and drives it through a raw cursor, so that trigger events
 * come from ordinary engine writes. Modify, delete and the stored-value readers start from a
 * private copy of the first record, taken by one helper. BLOBs opened through such a copy belong
 * to the caller and have to be released on the cursor before the copy goes. The engine is global,
 * so its handlers are cleared when a fixture ends.
 */
#include "engine/dataset/trigger_table_testsupport.h"

#include <cstring>

#include "engine/core/values/field_types.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/dataset/component_layer.h"
#include "engine/dataset/rezezo_engine.h"

namespace korvex::testing {

// Renames the stock definition's fields and indexes by position, so it depends on their order
// there.
rezezo::TTableDefinition ArtikliDefinition() {
    rezezo::TTableDefinition D = StockDefinition();
    D.Fields[0].SetFieldName("Id");
    D.Fields[1].SetFieldName("Naziv");
    D.Fields[2].SetMaxValue("1000");
    D.Fields.push_back(CursorField(5, "Cena", rezezo::TypeFloat));
    D.Fields.push_back(CursorField(6, "Slika", rezezo::TypeBLOB, rezezo::SubTypeGraphic));
    // Windows-1250, as the engine keeps its texts.
    const char* Descriptions[] = {"\x8Atevilka", "Naziv artikla", "Koli\xE8ina", "Opis", "Cena", "Slika"};
    // Descriptions needs one entry for each field, in field order, as the loop runs over the
    // fields.
    for (std::size_t I = 0; I < D.Fields.size(); ++I) D.Fields[I].SetDescription(Descriptions[I]);
    D.Indexes[1].SetName("Naziv");
    return D;
}

namespace {

// The cursor's current record, read as an edit (or a delete) begins.
std::unique_ptr<rezezo::TRecord> FirstRecord(rezezo::TDataCursor& C, bool ForEdit) {
    C.SetToBegin();
    EXPECT_EQ(C.GetNextRecord(nullptr), 0);
    auto R = NewRecordBuffer(C);
    // GetCurRecord gets a buffer that already holds the current record's bytes.
    std::memcpy(R->Data.get(), C.GetCurrentRecord().Data.get(), C.GetRecordSize());
    EXPECT_EQ(C.GetCurRecord(*R, ForEdit), 0);
    return R;
}

}  // namespace

TriggerTableTest::TriggerTableTest() {
    rezezo::dataset::GlobalEngine().SetActive(true);
    CreateTableInFolder(Dir.path().string() + "/", "Artikli", ArtikliDefinition());
    OpenCursor();
}

void TriggerTableTest::OpenCursor() {
    Baza->Open();
    Cursor = std::make_unique<rezezo::TDataCursor>(*Baza->DataDirectory(), false);
    Cursor->SetTableName("Artikli");
    Cursor->OpenCursor();
}

TriggerTableTest::~TriggerTableTest() {
    rezezo::dataset::TREZEZOEngine& E = rezezo::dataset::GlobalEngine();
    // The error events take further parameters and so have another type, which keeps them out of
    // this list.
    for (auto* Event : {&E.BeforeInsertTrigger, &E.AfterInsertTrigger, &E.BeforeUpdateTrigger,
                        &E.AfterUpdateTrigger, &E.BeforeDeleteTrigger, &E.AfterDeleteTrigger})
        *Event = nullptr;
    E.OnInsertError = nullptr;
    E.OnUpdateError = nullptr;
    E.OnDeleteError = nullptr;
    Cursor.reset();
}

std::uint32_t TriggerTableTest::AppendArtikel(const std::string& Naziv, std::int64_t Kolicina,
                                              const std::string& Opis) {
    rezezo::TDataCursor& C = *Cursor;
    auto R = NewRecordBuffer(C);
    C.InitRecord(*R);
    SetTextField(C, *R, "Naziv", Naziv);
    SetIntField(C, *R, "Kolicina", Kolicina);
    // An empty text leaves the memo as InitRecord set it.
    if (!Opis.empty()) SetTextField(C, *R, "Opis", Opis);
    C.AppendRecord(*R, true, true, false, false, false);
    C.FreeRecordBlobs(*R);
    return std::uint32_t(C.GetRecordErrorCode(*R));
}

void TriggerTableTest::ModifyFirst(const std::function<void(rezezo::TRecord&)>& Change) {
    rezezo::TDataCursor& C = *Cursor;
    auto R = FirstRecord(C, true);
    Change(*R);
    try {
        C.ModifyRecord(*R, true, true, false);
    } catch (...) {
        // Releases the BLOBs and ends the edit before rethrowing, so that a refused edit does not
        // affect the next one.
        C.FreeRecordBlobs(*R);
        C.CancelRecord();
        throw;
    }
    C.FreeRecordBlobs(*R);
}

// Releases no BLOBs itself, so the zero counts that tests check after a delete are the engine's
// doing.
void TriggerTableTest::DeleteFirst(bool StaleToken) {
    rezezo::TDataCursor& C = *Cursor;
    auto R = FirstRecord(C, false);
    if (StaleToken) R->SetRecordHash({});
    C.DeleteRecord(*R, true);
}

std::string TriggerTableTest::StoredText(const std::string& Name) {
    auto R = FirstRecord(*Cursor, false);
    std::string Text = TextField(*Cursor, *R, Name);
    Cursor->FreeRecordBlobs(*R);
    return Text;
}

std::int64_t TriggerTableTest::StoredInt(const std::string& Name) {
    auto R = FirstRecord(*Cursor, false);
    // A NULL reads as -99, which lies outside the field's range of 0 to 1000.
    return IntField(*Cursor, *R, Name).value_or(-99);
}

}  // namespace korvex::testing
