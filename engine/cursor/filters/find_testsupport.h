// A small table for searches and ranges: Izdelki with a unique two-field
// index and a non-unique one on a number, ascending and descending.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/data_cursor.h"

namespace korvex::testing {

// Locale 1060: Koda string(20), Verzija integer, Kolicina integer, Naziv
// string(60). PoKodi (1) unique on Koda, Verzija; PoKolicini (2) and
// PoKoliciniNavzdol (3, Kolicina descending), not unique; the default
// primary.
rezezo::TTableDefinition IzdelkiDefinition();

struct TIzdelek {
    TIzdelek(std::string Code, std::int32_t Version, std::optional<std::int32_t> Quantity = std::nullopt,
             std::string Name = {})
        : Koda(std::move(Code)), Verzija(Version), Kolicina(Quantity), Naziv(std::move(Name)) {}
    std::string Koda;
    std::int32_t Verzija = 0;
    std::optional<std::int32_t> Kolicina;
    std::string Naziv;
};

// Table "Izdelki" and an exclusive cursor on it, open on PoKodi.
class TIzdelkiFixture : public TCursorFixture {
public:
    TIzdelkiFixture();
    rezezo::TDataCursor& C() { return *Cursor; }
    // A record buffer holding Item; appended when Add is called.
    std::unique_ptr<rezezo::TRecord> Record(const TIzdelek& Item);
    // Appends Item and answers its physical record number.
    std::int32_t Add(const TIzdelek& Item);
    // The current record's values.
    std::string Koda();
    std::int32_t Verzija();
    std::optional<std::int32_t> Kolicina();
    // The active index's key of Item (KeyImageSize bytes).
    std::vector<std::uint8_t> KeyOf(const TIzdelek& Item);
    // Physical record numbers of the view from its start (from its end).
    std::vector<std::int32_t> WalkForward();
    std::vector<std::int32_t> WalkBackward();

private:
    rezezo::TDataCursor* Cursor = nullptr;
};

}  // namespace korvex::testing
