// A layer with its default session, the locale-1060 table "Artikli" in the
// fixture's folder (Id auto-increment key, Naziv string(20) with the unique
// case-insensitive index "Naziv", Kolicina integer 0..1000 with the
// non-unique "PoKolicini", Opis memo, Cena float, Slika graphic; every field
// described), and a raw cursor on it through "BAZA" that appends, modifies
// and deletes records as the engine's callers do.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/cursor/data_cursor.h"
#include "engine/dataset/component_layer_testsupport.h"

namespace korvex::testing {

// The definition of "Artikli", for copies of the table.
rezezo::TTableDefinition ArtikliDefinition();

class TriggerTableTest : public ComponentLayerTest {
protected:
    TriggerTableTest();
    ~TriggerTableTest() override;

    // The record number of the new record.
    std::uint32_t AppendArtikel(const std::string& Naziv, std::int64_t Kolicina, const std::string& Opis = {});
    // Edits the first record: Change writes the new values into the buffer
    // that ModifyRecord then gets.
    void ModifyFirst(const std::function<void(rezezo::TRecord&)>& Change);
    // Deletes the first record; a stale token makes the write refuse it.
    void DeleteFirst(bool StaleToken = false);
    // The first record's field, as stored.
    std::string StoredText(const std::string& Name);
    std::int64_t StoredInt(const std::string& Name);
    // Closes the cursor, so that the table can be audited or a peer forked
    // (with BAZA closed too); and opens it again through BAZA.
    void CloseCursor() { Cursor.reset(); }
    void OpenCursor();

    std::unique_ptr<rezezo::TDataCursor> Cursor;
};

}  // namespace korvex::testing
