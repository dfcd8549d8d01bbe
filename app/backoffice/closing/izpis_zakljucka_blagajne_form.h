// The printed daily closing: a window that is never shown, holding the
// closing's queries and two layouts of the same content, the wide QuickRep1
// and the narrow QuickRep5 for 58 mm paper. The closing runs the queries,
// writes its computed values into the value fields, and prints one layout.
// Each closing makes its own window, which lives as long as the main window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/backoffice/closing/poizvedbe_zakljucka.h"
#include "app/backoffice/closing/zakljucek_blagajne.h"
#include "app/bridges/dataset_report_source.h"
#include "platform/report/report.h"
#include "platform/ui/form.h"

namespace rezezo::dataset {
class TDataSet;
}

namespace korvex::backoffice {

// The elements of one layout that the closing and the hiding of the VAT
// split reach, beside the report itself.
struct TPostavitevZakljucka {
    report::TReport Report;
    report::TReportBand* Logotip = nullptr;  // the page header
    report::TReportImage* Slika = nullptr;
    report::TReportBand* Vsebina = nullptr;  // payment kinds down to the sellers' heading
    int VisinaVsebine = 0;                   // its designed height

    report::TReportLabel* Datum = nullptr;
    report::TReportLabel* Prvi = nullptr;
    report::TReportLabel* Zadnji = nullptr;
    report::TReportMemo* ImenaKartic = nullptr;
    report::TReportMemo* ZneskiKartic = nullptr;
    // The computed cells of the three VAT tables, by table (all, payers,
    // others) and row (22 %, 9.5 %, 0 %, sum), column (base, VAT, gross);
    // null where the cell is a database text or the fixed "0,00".
    report::TReportLabel* Celice[3][4][3] = {};

    // The payers' and the others' tables: every element, and the rows'
    // tops (heading, column captions, 22 %, 9.5 %, 0 %, sum) of the payers'.
    std::vector<report::TReportPrintable*> Razdelitev;
    int VrsticaZavezancev[6] = {};
    // What the hiding writes on: the element that carries each replacement
    // text, with its designed caption.
    report::TReportLabel* NadomestnoBesedilo1 = nullptr;
    report::TReportLabel* NadomestnoBesedilo2 = nullptr;
    std::string Napis1, Napis2;
    // What moves up, with the designed tops; the rows they move to.
    std::vector<report::TReportPrintable*> Popusti, Prodajalci;
    int VrhPopustov = 0, VrhProdajalcev = 0;
    int PopustiNaVrstico = 0, ProdajalciNaVrstico = 0;  // indices into VrsticaZavezancev
};

class TIzpisZakljuckaBlagajne : public ui::TForm {
public:
    // Baza holds the queries; MaticniPodatki is the settings row, which the
    // title shows and whose AliIzpisLogotipa and KratekZakljucek the
    // layouts read as they print; MapaPodatkov is the folder of the logo
    // "MPLogotip.jpg".
    TIzpisZakljuckaBlagajne(const rezezo::dataset::TREZEZODatabase& Baza, rezezo::dataset::TDataSet& MaticniPodatki,
                            std::string MapaPodatkov);
    ~TIzpisZakljuckaBlagajne() override;

    TPoizvedbeZakljucka& Poizvedbe() { return Poizvedbe_; }
    report::TReport& QuickRep1() { return Siroka_.Report; }
    report::TReport& QuickRep5() { return Ozka_.Report; }
    TPostavitevZakljucka& Siroka() { return Siroka_; }
    TPostavitevZakljucka& Ozka() { return Ozka_; }

    // Writes the closing's figures into the value fields of both layouts.
    void Napolni(const TVhodZakljucka& Vhod, const TRezultatZakljucka& Rezultat);
    // The layout for the paper width: the narrow one for 58 mm.
    report::TReport& Postavitev(int SirinaPapirja) { return SirinaPapirja == 58 ? QuickRep5() : QuickRep1(); }
    // Prints the layout of the paper width on the printer named Tiskalnik
    // (the default printer when the name is not in the list), without a
    // preview. EReportError when there is no such printer.
    void Natisni(const TVhodZakljucka& Vhod);

private:
    void Zgradi(TPostavitevZakljucka& P, bool Siroka);
    void PredLogotipom(TPostavitevZakljucka& P, report::TReportBand& Band);
    void PredVsebino(TPostavitevZakljucka& P, report::TReportBand& Band);
    bool Nastavitev(const char* Ime) const;

    TPoizvedbeZakljucka Poizvedbe_;
    rezezo::dataset::TDataSet& MaticniPodatki_;
    std::string MapaPodatkov_;
    // The queries behind the database texts.
    bridges::TDataSetReportSource Nastavitve_, NaciniPlacila_, Promet_, StevilkaZakljucka_, ZbirPoProdajalcih_;
    TPostavitevZakljucka Siroka_, Ozka_;
};

}  // namespace korvex::backoffice
