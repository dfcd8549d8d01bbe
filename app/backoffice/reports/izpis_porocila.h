// What the turnover reports share: a print form holding the query
// PrometArtiklov and two layouts, QuickRep2 for wide paper and QuickRep3 for
// 58 mm, and the common run of a report. The menu hands the run the
// report's statement, the period, the document kind and the printer
// settings; the run fills and opens the query, titles both layouts, and
// prints the layout of the paper width, or says that the period is empty.
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "platform/report/report.h"
#include "platform/ui/form.h"

namespace rezezo::dataset {
class TComponent;
class TREZEZODatabase;
class TREZEZOQuery;
}  // namespace rezezo::dataset

namespace korvex::shell {
class TdZentavo;
}

namespace korvex::backoffice {

// One run of a report.
struct TVhodPorocila {
    QStringList Ukaz;        // the statement's lines, with :dat1, :dat2 and :doku1
    QDate Od, Do;            // the period, both days included
    QString KateriDokument;  // "MP" or "LR"
    int SirinaPapirja = 0;
    QString POSTiskalnik;
};

class TIzpisPorocila : public ui::TForm {
public:
    // PrometArtiklov works on Baza.
    explicit TIzpisPorocila(const rezezo::dataset::TREZEZODatabase& Baza);
    ~TIzpisPorocila() override;

    virtual report::TReport& QuickRep2() = 0;
    virtual report::TReport& QuickRep3() = 0;
    // The layouts' titles for the kind and the period.
    virtual void PostaviNaslove(const QString& KateriDokument, const QDate& Od, const QDate& Do) = 0;

    // The layout for the paper width: the narrow one for 58 mm.
    report::TReport& Postavitev(int SirinaPapirja) { return SirinaPapirja == 58 ? QuickRep3() : QuickRep2(); }
    // Steps 2 to 5 of the run: the statement written line by line, the
    // parameters bound, the query opened, the titles and both layouts'
    // printer index set. Whether the result has rows.
    bool Pripravi(const TVhodPorocila& Vhod);

    rezezo::dataset::TREZEZOQuery* PrometArtiklov;

private:
    std::unique_ptr<rezezo::dataset::TComponent> Lastnik_;
};

// Makes the print form of a report over the main window's database.
using TNovIzpisPorocila = std::function<std::unique_ptr<TIzpisPorocila>(shell::TdZentavo& Main)>;

// The common run: the print form made, prepared and, with rows, its layout
// of the paper width printed on POSTiskalnik's printer without a preview;
// without rows the notice "POROČILO JE PRAZNO!" and nothing printed. The
// form is freed afterwards, also when the query or the print raises.
// Whether it printed.
bool IzvediPorocilo(shell::TdZentavo& Main, const TNovIzpisPorocila& Nov, const TVhodPorocila& Vhod);

// The settings the run reads from the main window's settings row:
// SirinaPapirja and POSTiskalnik, put into Vhod.
void NastavitveTiskanja(const shell::TdZentavo& Main, TVhodPorocila& Vhod);

// "dd.MM.yyyy", as every date of a report's title.
QString DatumNaslova(const QDate& Datum);

// What the reports' layouts share: the masks of a row's amounts and of the
// summary's, the height of a line of body text, and a number of the rows'
// source (0 for a null).
inline constexpr const char* kMaskaVrstice = "###,##0.00#";
inline constexpr const char* kMaskaVsote = "###,##0.00";
inline constexpr int kVisinaVrstice = 17;
double Stevilo(const report::TFieldValue& Vrednost);

}  // namespace korvex::backoffice
