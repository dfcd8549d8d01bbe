// Test support for the storing of documents: a till without a window, as a
// forked child runs one. It opens the data folder as "BAZA" in the process's
// default session, holds its own copies of the settings rows and a bill of
// its own (header and lines as the sales screen's datasets hold them), and
// stores that bill through TDocumentStorage.
#pragma once

#include <QString>
#include <memory>
#include <string>

#include "app/sales/bill/document_storage.h"
#include "engine/core/values/date_time.h"

namespace rezezo::dataset {
class TREZEZODatabase;
class TREZEZOQuery;
}  // namespace rezezo::dataset

namespace korvex::testing {

class TBlagajnaBrezOkna {
public:
    // The default session must hold the tables' password. TrenutnoLeto is
    // the main window's year field; empty: the settings' year. The program
    // closes each table after its statement; OdprteTabele keeps them open,
    // which spares a test the opening of the wide settings table.
    explicit TBlagajnaBrezOkna(const std::string& Folder, const QString& TrenutnoLeto = QString(),
                               bool OdprteTabele = false);
    ~TBlagajnaBrezOkna();
    TBlagajnaBrezOkna(const TBlagajnaBrezOkna&) = delete;
    TBlagajnaBrezOkna& operator=(const TBlagajnaBrezOkna&) = delete;

    // A new bill of Dokument with the number Stevilka shown, in the
    // settings' year, status 0, dated Datum.
    void NovRacun(const QString& Dokument, const QString& Stevilka = QString(),
                  rezezo::TDateTime Datum = 45292 /* 1.1.2024 */);
    // One line of the bill.
    void Vrstica(const QString& Sifra, const QString& Opis, double Kolicina, double Pc, const QString& Tip = "B",
                 const QString& Opomba = QString());
    // Stores the bill with Znesek as its running total, Sifra as the
    // operator and Cas as the clock's reading.
    void Shrani(const QString& Dokument, double Znesek, const QString& Sifra = "1",
                rezezo::TDateTime Cas = 45292.5);
    // The number the bill's header holds.
    QString Stevilka() const;

    std::unique_ptr<rezezo::dataset::TREZEZODatabase> Baza;
    std::unique_ptr<rezezo::dataset::TREZEZOQuery> Glava, Pozicije, Ukaz, PoisciStevilko, Maticni, MaticniFURS;
    QString TrenutnoLeto;
};

}  // namespace korvex::testing
