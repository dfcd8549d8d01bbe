// The closing of the current bill: its payment line and payment columns,
// its storing as a numbered document with its fiscal record, then its
// receipts, the kitchen order and the next empty bill. The same closing
// reprints a stored bill loaded with status 4 and records the copy.
//
// The closing is restartable. The document, its lines, the settings'
// counter and the fiscal record are written in one transaction; an error
// before its commit takes them all back and leaves the bill on the screen
// as it was before the press, so the same bill closes again cleanly. Once
// committed, the in-memory header is the stored bill (status 4, its key), so
// a press after a later error (a receipt printer that fails) reprints the
// stored bill and never stores it twice.
#pragma once

#include <QString>
#include <vector>

#include "app/sales/bill/document_storage.h"
#include "engine/core/values/date_time.h"

namespace korvex::shell {
class TdZentavo;
}

namespace korvex::sales {

class TSalesOperations;

// The sums of a bill's VAT groups: the general (S, 20 and 22 %), the
// reduced (Z, 8.5 and 9.5 %) and the special (P, 4 %) rate, each with its
// base and its VAT.
struct TDDVSkupine {
    double SOsnova = 0, SDDV = 0;
    double ZOsnova = 0, ZDDV = 0;
    double POsnova = 0, PDDV = 0;
};

// What the VAT breakdown reads of a bill line.
struct TDDVVrstica {
    QString Tip;
    double Kolicina = 0;
    double Pc = 0;
    double Rabat = 0;
    double DDV = 0;
};

// The VAT breakdown of the lines, unrounded. A line of tip "G" carries its
// whole amount in pc, whatever its quantity; a rate outside the groups (0
// included) joins none. Rates compare exactly.
TDDVSkupine DDVRazclenitev(const std::vector<TDDVVrstica>& Vrstice);

// The printed number of a cancelled bill ("PP1-BL1-57") cut into premise,
// device and number. A missing hyphen leaves the part before it empty and
// moves the whole remainder on; what follows a hyphen is cut to 30
// characters.
struct TDeliStorna {
    QString PoslovniProstor;
    QString ElektronskaNaprava;
    QString Stevilka;
};
TDeliStorna DeliStornoRacuna(const QString& StornoRacun);

// The receipts a closing prints: one, one more for a chosen VAT-paying
// customer when StIzpisMP is above 1 (or else for a non-cash amount when
// NegotovinaJeDobavnica), and StIzpisMP - 1 further ones.
int SteviloIzpisov(int StIzpisMP, bool KupecZavezanec, bool NegotovinaJeDobavnica, double Negotovina);

// What the fiscal record takes from outside the bill: the chosen customer's
// ID and the operator's tax number (each empty when there is none), and
// whether fiscal mode is in force. In fiscal mode the record keeps the
// protective mark's source from its insert on, committed with the bill, so
// a bill whose mark was never computed (the till killed after the commit)
// is still confirmed later from its source; otherwise it keeps "ORGZOI".
struct TFursOsebe {
    QString IDKupca;
    QString DavcnaProdajalca;
    bool Fiskalno = false;
};

// Stores the bill of Viri's header as the next document of the kind Dokument
// and, for a retail bill, inserts its fiscal record, in one transaction over
// dokumenti, pozicije, podatkimaticni and furs: all of it or, when anything
// fails, nothing (the settings copy's counter put back too). Cas is the one
// reading of the clock the rows carry. It needs no window, so a till
// without one closes through it too.
void ShraniZDavcnimZapisom(const TDocumentStorage::TViri& Viri, TDocumentStorage::TNapredek Napredek,
                           const QString& SifraUporabnika, const TFursOsebe& Osebe, const QString& Dokument,
                           double ZnesekRacuna, rezezo::TDateTime Cas);

// The fiscal record of the stored bill of Viri's header, with its VAT
// breakdown; the rates stored are the groups' 22, 9.5 and 4.
void VpisFurs(const TDocumentStorage::TViri& Viri, const TFursOsebe& Osebe, rezezo::TDateTime Cas);

// The protective mark's source of a stored retail bill: the tax number, the
// closing's date and time ("dd.mm.yyyy hh:nn:ss"), the bill's number, the
// premise, the device and the amount as the invoice writes it (ZnesekXML),
// joined with nothing between them. Its date and time are those of the
// fiscal record, so the mark matches the invoice's IssueDateTime.
QString VirZOI(const QString& Davcna, rezezo::TDateTime Cas, const QString& Stevilka, const QString& Prostor,
               const QString& Naprava, double Znesek);
// The source of the numbered bill of Glava (its number and amount) under
// the fiscal settings Furs.
QString VirZOIRacuna(const rezezo::dataset::TREZEZOQuery& Glava, const rezezo::dataset::TREZEZOQuery& Furs,
                     rezezo::TDateTime Cas);

class TBillClosing {
public:
    // Connects Main's quick cash and card buttons.
    TBillClosing(shell::TdZentavo& Main, TSalesOperations& Prodaja);
    ~TBillClosing();
    TBillClosing(const TBillClosing&) = delete;
    TBillClosing& operator=(const TBillClosing&) = delete;

    // Closes the current bill paid by Nacin ("GOTOVINA", "KARTICA",
    // "DOBAVNICA", "LASTNARABA", or "MESANO" for payment lines already
    // given), or reprints a stored bill (status 4). A refusal shows its
    // notice and ends in a silent abort, having written nothing.
    void ZakljuciRacun(const QString& Nacin);

    // The quick buttons: nothing on a bill without lines.
    void GumbGotovinaClick();
    void GumbKarticaClick();

private:
    // The settings' year from the clock's reading, and the display.
    void Zacetek(rezezo::TDateTime Cas);
    // The refusals; true when the bill may be closed.
    bool LahkoZakljuci(bool Fiskalno);
    // Appends the payment line of Nacin; true when one was appended.
    bool PlacilnaVrstica(const QString& Nacin);
    // The header's payment columns from the payment lines.
    void ZneskiPlacil();
    // The payment line of Nacin and the payment columns, then the bill and
    // its fiscal record stored in one transaction.
    void Shrani(const QString& Nacin, rezezo::TDateTime Cas, bool Fiskalno);
    // The copy of a stored bill and the document's copy counter.
    void ZapisKopije(rezezo::TDateTime Cas);
    void Izpisi();
    // The protective mark of the stored retail bill, kept with its source in
    // the fiscal record, then its confirmation: at most nine attempts, a
    // pause after each refused one. Cas is the closing's one reading, the
    // fiscal record's date and time. A refused bill stays without EOR and
    // still prints.
    void PotrdiFiskalno(shell::TdZentavo& Main, rezezo::TDateTime Cas);
    void HitriGumb(const QString& Nacin);

    shell::TdZentavo& Main_;
    TSalesOperations& Prodaja_;
    // The status the running closing read at its start: a reprint.
    bool Ponatis_ = false;
};

}  // namespace korvex::sales
