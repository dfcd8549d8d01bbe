// Test support for Locate: the Artikli table with indexes that fit the
// field lists Locate is asked for, or without any, and its rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"

namespace korvex::testing {

namespace artikli {
inline constexpr std::int16_t Koda = 1, Verzija = 2, Naziv = 3, Kolicina = 4, Datum = 5;
// With indexes: the primary on (Koda, Verzija), unique and case-sensitive;
// PoKodiCI (Koda, case-insensitive); PoNazivu (Naziv, Kolicina);
// PoNazivuCI (Naziv case-insensitive, Datum); PoKolicini (Kolicina, Datum,
// Koda); PoDatumu (Datum descending). None unique but the primary.
inline constexpr std::uint8_t Primary = 0, PoKodiCI = 1, PoNazivu = 2, PoNazivuCI = 3, PoKolicini = 4,
                              PoDatumu = 5;
}  // namespace artikli

// Locale 1060: Koda string(20), Verzija integer, Naziv string(60), Kolicina
// integer, Datum date; the indexes above, or only the default primary.
rezezo::TTableDefinition ArtikliDefinition(bool WithIndexes);

// One row; an empty member is NULL.
struct TArtikel {
    std::optional<std::string> Koda{};
    std::int32_t Verzija = 0;
    std::optional<std::string> Naziv{};
    std::optional<std::int32_t> Kolicina{};
    std::optional<std::int32_t> Datum{};
};

void FillArtikel(rezezo::TDataCursor& Cursor, rezezo::TRecord& Record, const TArtikel& Row);
// Appended through the cursor; the physical number.
std::int32_t AppendArtikel(rezezo::TDataCursor& Cursor, const TArtikel& Row);
// Record Number deleted through the cursor, which ends in physical order.
void DeleteArtikel(rezezo::TDataCursor& Cursor, std::int32_t Number);
TArtikel ReadArtikel(rezezo::TDataCursor& Cursor, const rezezo::TRecord& Record);

}  // namespace korvex::testing
