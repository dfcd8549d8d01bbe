// The storing of one bill as a numbered document: its lines into pozicije,
// then its header into dokumenti, under one key. It works on the bill's
// in-memory datasets and the open settings rows and needs no window, so a
// till without one (a test's forked child) stores through it too.
//
// Tills that share one data folder take their numbers one after another:
// reading the last number, moving the fast counter on and writing the rows
// happen inside one transaction over dokumenti, pozicije and podatkimaticni,
// so a second till waits on the transaction lock and reads the number after
// the first has committed. A failure rolls it all back and passes on: no row
// of the bill stays, and the next attempt numbers the bill again. Inside a
// transaction the caller started (the closing, with its fiscal record) the
// storage neither commits nor rolls back: that is the caller's.
#pragma once

#include <QString>
#include <functional>

#include "engine/core/values/date_time.h"

namespace rezezo::dataset {
class TDataSet;
class TREZEZODatabase;
class TREZEZOQuery;
}  // namespace rezezo::dataset

namespace korvex::sales {

class TDocumentStorage {
public:
    // The bill and what storing reads and writes, named as on the main window.
    struct TViri {
        rezezo::dataset::TREZEZODatabase& Baza;
        rezezo::dataset::TREZEZOQuery& Glava;     // DokMemDokument
        rezezo::dataset::TREZEZOQuery& Pozicije;  // MemPozicije
        rezezo::dataset::TREZEZOQuery& Ukaz;
        rezezo::dataset::TREZEZOQuery& PoisciStevilko;
        rezezo::dataset::TREZEZOQuery& Maticni;      // MaticniPodatki
        rezezo::dataset::TREZEZOQuery& MaticniFURS;  // MaticniPodatkiFURS
        QString TrenutnoLeto;                        // TrenutnoTekoceLeto
    };
    // What a window shows while the lines are written: Zacetek with the
    // number of lines, Vrstica after each line with its note (stored or
    // skipped), Konec once the storing has ended, also when it failed.
    struct TNapredek {
        std::function<void(int Vrstic)> Zacetek;
        std::function<void(const QString& Opomba)> Vrstica;
        std::function<void()> Konec;
    };

    // SifraUporabnika is the operator's code (empty when nobody is logged
    // in); Cas is the one reading of the clock that every row of the
    // document carries as created and closed.
    TDocumentStorage(TViri Viri, QString SifraUporabnika, rezezo::TDateTime Cas, TNapredek Napredek = {});
    TDocumentStorage(const TDocumentStorage&) = delete;
    TDocumentStorage& operator=(const TDocumentStorage&) = delete;

    // Numbers the bill of the header (status below 4, kind "MP", "IP" or
    // "LR") as the next document of the kind Dokument in the settings'
    // year, with the operator and ZnesekRacuna as its amount, writes its
    // lines that have a code and then its header. The header's number and
    // year stay as given when storing fails. VTransakciji, when given, adds
    // its writes (the closing's fiscal record) to the same transaction, which
    // then covers furs too: after the header, before the commit.
    void ShraniDokument(const QString& Dokument, double ZnesekRacuna,
                        const std::function<void()>& VTransakciji = {});

    // One line of Dokument under the number Stevilka and the year Leto
    // (the settings' year when blank), from the line under Vrstica's cursor
    // and its note Opomba.
    void VpisVrsticePozicije(const QString& Dokument, const QString& Sifra, const QString& Stevilka,
                             const QString& Leto, const rezezo::dataset::TDataSet& Vrstica, const QString& Opomba);
    // The header of Dokument from the header row under Glava's cursor, its
    // year the settings' when blank.
    void VpisDokumenta(const QString& Dokument, const QString& Opis, const rezezo::dataset::TDataSet& Glava);

    // Test support only: called between the last line and the header, so
    // that a test can stop or kill a till there.
    static inline std::function<void()> PredGlavo;

private:
    // The key of Dokument with Stevilka and Leto on this register and unit.
    QString Kljuc(const QString& Dokument, const QString& Stevilka, const QString& Leto) const;
    // Leto, or the settings' year when it is blank.
    QString LetoAliNastavljeno(const QString& Leto) const;
    void Shrani(const QString& Dokument, const QString& Opis, double ZnesekRacuna);

    TViri Viri_;
    QString SifraUporabnika_;
    rezezo::TDateTime Cas_;
    TNapredek Napredek_;
};

}  // namespace korvex::sales
