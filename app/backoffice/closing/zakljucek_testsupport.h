// Test support of the daily closing: a seeded day stored in a data folder
// as the till stores its bills, the test's own figures of a closing summed
// from the rows read back with plain selects, and the closing file's lines
// built from those figures.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/backoffice/closing/zakljucek_blagajne.h"
#include "app/backoffice/testing/dan_zakljucka.h"

namespace korvex::testing {

// Stores Dan into the tables of Mapa in one transaction: the bills and
// their lines through the till's statements ("VpisDokumenta",
// "VpisVrsticePozicije"), the other rows with plain inserts.
void ZapisiDan(const std::string& Mapa, const TDanZakljucka& Dan);

// The figures of a closing of day Datum, with the settings' year Leto,
// computed from the stored rows by the definitions of the closing: the
// same fields the closing fills (Datoteka left empty).
backoffice::TRezultatZakljucka PricakovaniZakljucek(const std::string& Mapa, rezezo::TDateTime Datum,
                                                    const std::string& Leto, bool ObvezenProdajalec);

// The closing file's lines (UTF-8, without line ends) of those figures.
std::vector<std::string> PricakovaneVrstice(const backoffice::TVhodZakljucka& Vhod,
                                            const backoffice::TRezultatZakljucka& Figure);
// The file's bytes of those lines: Windows-1250, each ended by CR LF.
std::string PricakovaniBajti(const std::vector<std::string>& Vrstice);

// The day row of Datum in Mapa: its eight closing columns, Obstaja false
// when there is no row.
struct TDnevnaVrstica {
    bool Obstaja = false;
    double Gotovina = 0, Kartice = 0, Boni = 0, Negotovina = 0, Ostalo = 0, Obroki = 0, Promet = 0;
    bool UraNull = true;
    rezezo::TDateTime UraZakljucka = 0;
};
TDnevnaVrstica VrsticaZakljucka(const std::string& Mapa, rezezo::TDateTime Datum);

// Every statement's result read through a database component of its own,
// closed again afterwards.
std::vector<std::string> Izberi(const std::string& Mapa, const std::string& Sql);

// The whole file, or "" when it cannot be read.
std::string BajtiDatoteke(const std::string& Pot);
// The names in Mapa, sorted; none for a missing folder.
std::vector<std::string> ImenaVMapi(const std::string& Mapa);

rezezo::TDateTime DatumDneva(TDatumDneva Dan);

// A closing run on the tables of Mapa through a database component of its
// own (closed afterwards), OnStep given to it; its result.
backoffice::TRezultatZakljucka Zakljuci(const std::string& Mapa, const backoffice::TVhodZakljucka& Vhod,
                                        std::function<void(const std::string&)> OnStep = {});

}  // namespace korvex::testing
