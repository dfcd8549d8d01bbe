// Test support for the filter optimiser: the Waren table, whose columns and
// indexes give every condition form an index (or none) to be answered by,
// rows written through the cursor (so the word index holds their words),
// and the custom function COUNTED, which answers its text argument and
// counts its calls.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/records_bitmap.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/data_cursor.h"

namespace korvex::testing {

// Field numbers of Waren.
namespace waren {
inline constexpr int Naziv = 1, Kolicina = 2, Cena = 3, Datum = 4, Opis2 = 5, Opis = 6;
// Index numbers.
inline constexpr std::uint8_t PoKolicini = 1, PoCeni = 2, PoDatumu = 3, PoKoliciniInNazivu = 4, PoNazivu = 5,
                              PoNazivuCI = 6;
}  // namespace waren

// Locale 1060, index pages of PageSize: Naziv string(30), Kolicina
// integer, Cena float, Datum date, Opis2 string(40), Opis memo. Not
// unique: PoKolicini (Kolicina), PoCeni (Cena descending), PoDatumu,
// PoKoliciniInNazivu (Kolicina, Naziv), PoNazivu (case-sensitive),
// PoNazivuCI (case-insensitive); the word index on Opis.
rezezo::TTableDefinition WarenDefinition(std::uint32_t PageSize = 1024);

// One row; an empty member is NULL.
struct TWarenRow {
    std::optional<std::string> Naziv;
    std::optional<std::int32_t> Kolicina;
    std::optional<double> Cena;
    std::optional<std::int32_t> Datum;
    std::optional<std::string> Opis2;
    std::optional<std::string> Opis;
};

// COUNTED(text) -> text, through the engine's custom-function hook.
struct TCountedFunction {
    int Calls = 0;
    void Install(rezezo::TDataEngine& Engine);
};

class TWarenFixture : public TCursorFixture {
public:
    // CacheWhole: the table's files cache all of it (CacheWholeTables).
    explicit TWarenFixture(std::uint32_t PageSize = 1024, bool Exclusive = true, bool CacheWhole = false);
    // Appended through the cursor; the physical number.
    std::int32_t Append(const TWarenRow& Row);
    // Writes Row's values into Record; Editing a record read for edit.
    void Fill(rezezo::TRecord& Record, const TWarenRow& Row, bool Editing = false);
    // Record Number deleted (modified to Row) through the cursor.
    void DeleteRow(std::int32_t Number);
    void ModifyRow(std::int32_t Number, const TWarenRow& Row);
    // Closes and opens the cursor again.
    void Reopen();
    // A filter of Text as the dataset adds it (not yet active).
    rezezo::TFilter* AddText(const std::string& Text, bool CaseInsensitive = false, bool NoPartialCompare = false,
                             bool Estimate = false);
    std::vector<std::int32_t> Members(const rezezo::TRecordsBitmap& Set) const;
    rezezo::TDataCursor* Cursor = nullptr;
    TCountedFunction Counted;

private:
    // Stands the cursor on record Number in physical order; false when gone.
    bool StandOn(std::int32_t Number);
};

}  // namespace korvex::testing
