/*
 * Defines the Artikli table and moves its rows between TArtikel values and a cursor's record
 * buffers. FillArtikel turns a row into field values and ReadArtikel turns a record back into a
 * row, with an empty optional standing for NULL in both directions. AppendArtikel builds on
 * FillArtikel, while DeleteArtikel finds its record by physical number.
 */
#include "engine/cursor/filters/locate_testsupport.h"

#include <cstring>

#include "engine/core/little_endian.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/cursor/testing/cursor_fields.h"

namespace korvex::testing {

using namespace rezezo;

TTableDefinition ArtikliDefinition(bool WithIndexes) {
    using namespace artikli;
    TTableDefinition D;
    D.LocaleID = 1060;
    D.IndexPageSize = 1024;
    D.Fields = {CursorField(Koda, "Koda", TypeString, 0, 20), CursorField(Verzija, "Verzija", TypeInteger),
                CursorField(Naziv, "Naziv", TypeString, 0, 60), CursorField(Kolicina, "Kolicina", TypeInteger),
                CursorField(Datum, "Datum", TypeDate)};
    if (!WithIndexes) return D;
    D.Indexes[Primary] = CursorIndex("", {Koda, Verzija});
    D.Indexes[PoKodiCI] = CursorIndex("PoKodiCI", {Koda}, false);
    // The flag goes on the stored index, so it has to follow the assignment, which replaces the
    // whole entry.
    D.Indexes[PoKodiCI].SetCaseInsensitive(true);
    D.Indexes[PoNazivu] = CursorIndex("PoNazivu", {Naziv, Kolicina}, false);
    D.Indexes[PoNazivuCI] = CursorIndex("PoNazivuCI", {Naziv, Datum}, false);
    D.Indexes[PoNazivuCI].SetCaseInsensitive(true);
    D.Indexes[PoKolicini] = CursorIndex("PoKolicini", {Kolicina, Datum, Koda}, false);
    D.Indexes[PoDatumu] = CursorIndex("PoDatumu", {Datum}, false);
    // Argument 0 is the position in the index's field list, not the field number: Datum is field 5
    // but stands first here.
    D.Indexes[PoDatumu].SetFieldDescending(0, true);
    // Counts slots 1 to 5; the primary in slot 0 is not included.
    D.IndexCount = 5;
    return D;
}

void FillArtikel(TDataCursor& Cursor, TRecord& Record, const TArtikel& Row) {
    const auto Text = [&](const char* Name, const std::optional<std::string>& Value) {
        if (Value)
            SetTextField(Cursor, Record, Name, *Value);
        else
            SetNullField(Cursor, Record, Name);
    };
    const auto Int = [&](std::int16_t Field, const std::optional<std::int32_t>& Value) {
        // Verzija is a plain integer, so the call makes a temporary optional from it; that lives
        // until Int returns, which keeps this pointer valid during PutField.
        Cursor.PutField(Field, Record, Value ? &*Value : nullptr);
    };
    Text("Koda", Row.Koda);
    Int(artikli::Verzija, Row.Verzija);
    Text("Naziv", Row.Naziv);
    Int(artikli::Kolicina, Row.Kolicina);
    Int(artikli::Datum, Row.Datum);
}

std::int32_t AppendArtikel(TDataCursor& Cursor, const TArtikel& Row) {
    auto R = NewRecordBuffer(Cursor);
    Cursor.InitRecord(*R);
    FillArtikel(Cursor, *R, Row);
    Cursor.AppendRecord(*R, true, true, false, false, false);
    return Cursor.GetRecordErrorCode(*R);
}

void DeleteArtikel(TDataCursor& Cursor, std::int32_t Number) {
    // The bookmark below carries only a record number, so physical order is set first. It stays
    // set even when the function returns early without deleting.
    Cursor.SetActiveIndex(TDataCursor::NoIndex);
    std::uint8_t Bookmark[4];
    PutLittleEndian<std::int32_t>(Bookmark, Number);
    if (!Cursor.SetToBookmark(Bookmark, false)) return;
    auto R = NewRecordBuffer(Cursor);
    if (Cursor.GetCurRecord(*R, true) != 0) return;
    Cursor.DeleteRecord(*R, true);
}

TArtikel ReadArtikel(TDataCursor& Cursor, const TRecord& Record) {
    const auto Text = [&](const char* Name) -> std::optional<std::string> {
        if (IsNullField(Cursor, Record, Name)) return std::nullopt;
        return TextField(Cursor, const_cast<TRecord&>(Record), Name);
    };
    const auto Int = [&](const char* Name) -> std::optional<std::int32_t> {
        const auto V = IntField(Cursor, Record, Name);
        if (!V) return std::nullopt;
        return std::int32_t(*V);
    };
    TArtikel Row;
    Row.Koda = Text("Koda");
    // Verzija cannot be empty in TArtikel, so a NULL reads back as 0, the same as a stored 0.
    Row.Verzija = Int("Verzija").value_or(0);
    Row.Naziv = Text("Naziv");
    Row.Kolicina = Int("Kolicina");
    Row.Datum = Int("Datum");
    return Row;
}

}  // namespace korvex::testing
