/*
 * Creates the Izdelki table, fills it from TIzdelek items and reads the cursor's position back as
 * plain values. Record builds a buffer that Add appends and KeyOf turns into a key. Koda, Verzija
 * and Kolicina read whatever record the cursor stands on, so their answers change with each
 * search, walk or append.
 */
#include "engine/cursor/filters/find_testsupport.h"

#include <algorithm>

#include "engine/core/values/field_types.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/cursor/testing/cursor_fields.h"

namespace korvex::testing {

rezezo::TTableDefinition IzdelkiDefinition() {
    rezezo::TTableDefinition D;
    D.LocaleID = 1060;
    D.IndexPageSize = 1024;
    D.Fields = {CursorField(1, "Koda", rezezo::TypeString, 0, 20), CursorField(2, "Verzija", rezezo::TypeInteger),
                CursorField(3, "Kolicina", rezezo::TypeInteger), CursorField(4, "Naziv", rezezo::TypeString, 0, 60)};
    D.Indexes[1] = CursorIndex("PoKodi", {1, 2});
    D.Indexes[2] = CursorIndex("PoKolicini", {3}, false);
    D.Indexes[3] = CursorIndex("PoKoliciniNavzdol", {3}, false);
    // Fields within an index count from 0 here, while the field numbers in the definition count
    // from 1.
    D.Indexes[3].SetFieldDescending(0, true);
    D.IndexCount = 3;
    return D;
}

TIzdelkiFixture::TIzdelkiFixture() {
    Create("Izdelki", IzdelkiDefinition());
    Cursor = &NewCursor("Izdelki", true);
    Cursor->OpenCursor();
    Cursor->SetIndexName("PoKodi");
}

std::unique_ptr<rezezo::TRecord> TIzdelkiFixture::Record(const TIzdelek& Item) {
    auto R = NewRecordBuffer(*Cursor);
    Cursor->InitRecord(*R);
    SetTextField(*Cursor, *R, "Koda", Item.Koda);
    SetIntField(*Cursor, *R, "Verzija", Item.Verzija);
    // An absent Kolicina or an empty Naziv stays as InitRecord left it, whereas Koda is written
    // even when it is empty.
    if (Item.Kolicina) SetIntField(*Cursor, *R, "Kolicina", *Item.Kolicina);
    if (!Item.Naziv.empty()) SetTextField(*Cursor, *R, "Naziv", Item.Naziv);
    return R;
}

std::int32_t TIzdelkiFixture::Add(const TIzdelek& Item) {
    auto R = Record(Item);
    Cursor->AppendRecord(*R, true, true, false, false, false);
    // Relies on the cursor standing on the new record after the append, so Add also moves the
    // cursor.
    return Cursor->GetPhysicalRecordNumber();
}

std::string TIzdelkiFixture::Koda() {
    // Room for the 20 characters of Koda and a terminator.
    char Value[64] = {};
    bool IsNull = false;
    Cursor->GetField(1, Cursor->GetCurrentRecord(), Value, IsNull);
    // A null Koda and an empty one give the same answer.
    return IsNull ? std::string() : std::string(Value);
}

std::int32_t TIzdelkiFixture::Verzija() {
    // A null Verzija reads as -1.
    return std::int32_t(IntField(*Cursor, Cursor->GetCurrentRecord(), "Verzija").value_or(-1));
}

std::optional<std::int32_t> TIzdelkiFixture::Kolicina() {
    const auto V = IntField(*Cursor, Cursor->GetCurrentRecord(), "Kolicina");
    if (!V) return std::nullopt;
    return std::int32_t(*V);
}

std::vector<std::uint8_t> TIzdelkiFixture::KeyOf(const TIzdelek& Item) {
    // Sized for the largest key image and not for this index's KeyLength, so the bytes behind the
    // key stay zero.
    std::vector<std::uint8_t> Key(rezezo::TDataCursor::KeyImageSize);
    Cursor->BuildKey(*Record(Item), Key.data());
    return Key;
}

// Active filters and ranges apply, and the cursor is left past the last record it saw.
std::vector<std::int32_t> TIzdelkiFixture::WalkForward() {
    std::vector<std::int32_t> Seen;
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(nullptr) == 0) Seen.push_back(Cursor->GetPhysicalRecordNumber());
    return Seen;
}

std::vector<std::int32_t> TIzdelkiFixture::WalkBackward() {
    std::vector<std::int32_t> Seen;
    Cursor->SetToEnd();
    while (Cursor->GetPriorRecord(nullptr) == 0) Seen.push_back(Cursor->GetPhysicalRecordNumber());
    return Seen;
}

}  // namespace korvex::testing
