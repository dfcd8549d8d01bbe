// The fiscal window, TDavcnaBlagajna. Shown ("DAVČNO POTRJEVANJE
// RAČUNOV", OdpriDavcnoPotrjevanje) it lists the fiscal records of a period
// and confirms the unconfirmed ones later. The shell makes it hidden as a
// service object for one call (DavcnaBlagajnaStoritve) and closes it after:
// the premise's registration or closing, the connection test and the
// presence of the fiscal-service library. The bill closing makes it hidden
// for the protective mark and the confirmation of a bill. Every call loads
// the library by its full path and frees it again.
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>

#include "app/shell/neighbour_services.h"
#include "app/shell/settings/okvirno_okno.h"
#include "engine/core/values/date_time.h"

namespace korvex::ui {
class TDataGrid;
class TDatePicker;
class TMemo;
class TProgressBar;
class TRadioGroup;
class TTouchButton;
}  // namespace korvex::ui

namespace korvex::bridges {
class TDataSetGridSource;
}

namespace korvex::shell {
class TdZentavo;
}

namespace rezezo::dataset {
class TComponent;
class TDataSource;
class TREZEZOQuery;
}  // namespace rezezo::dataset

namespace korvex::sales {

// A leaf line of a fiscal document: "<fu:" + name + ">" + value + "</fu:"
// + name + ">", both trimmed and the value's "&", "<" and ">" escaped, so
// that a lawful name such as "Trg 1 & 2" keeps the document well formed.
QString Vrstica(const QString& Name, const QString& Value);

// "yyyy-mm-ddThh:nn:ss", the year as its plain digits.
QString OblikujDatum(rezezo::TDateTime Value);
// A number text of the Slovene format with the "." decimal of the fiscal
// documents: every "." dropped, every "," turned into ".".
QString OblikujStevilo(const QString& Text);
// An amount of a fiscal document or protective-mark source: rounded to two
// decimals as every amount is, then "1234.50", "-12.30".
QString ZnesekXML(double Value);

// Writes a fiscal document: each line in Windows-1250 ended by CR LF, no
// declaration. It is written beside Target and swapped in whole, so a
// reader finds the old document or the new one. Raises std::runtime_error
// on a line without a Windows-1250 form and on a file error.
void ZapisiDavcniDokument(const QStringList& Lines, const std::string& Target);

// The service's reply to a sent bill, decoded: confirmed only when it does
// not begin with "ERR:", has three lines (split at CR LF, LF or CR) and its
// EOR (line 1 from its 7th character, at most 50, trimmed) is not empty;
// the message id is line 3 from its 6th character, at most 50. A value too
// long for its column (EOR 40, message id 36) is no confirmation either.
struct TOdgovorFURS {
    bool Potrjen = false;
    QString EOR;
    QString IDSporocila;
};
TOdgovorFURS RazberiOdgovorFURS(const QString& Odgovor);

// What every library call takes from the fiscal row.
struct TDavcneVrednosti {
    std::string Certifikat;   // the program folder + CertifikatFURS
    std::string Geslo;        // CertifikatGeslo in Windows-1250, as stored
    std::string Naslov;       // URLFURSTest for the test tax number, else URLFURS
};

// The choices of VnosObsegRacunov.
enum TObsegRacunov { orNepotrjeni = 0, orPotrjeni = 1, orVsi = 2 };

class TDavcnaBlagajna : public shell::TOkvirnoOkno {
public:
    explicit TDavcnaBlagajna(shell::TdZentavo& Main);
    ~TDavcnaBlagajna() override;

    // Lists the furs rows of the period DatumOd .. DatumDo, both days whole,
    // of the chosen extent, ordered by the bill number as text.
    void NapolniTabelo();
    // Confirms the listed unconfirmed records again, each with a fresh mark
    // and flagged as sent later; a record closed outside fiscal mode (no
    // source of a mark) is skipped. Nothing for another extent; outside
    // fiscal mode only the notice.
    void RocnoPotrdiRacun();
    // The period dialog over this window; the list waits for "Osveži".
    void IzberiObdobje();
    // The period: the dates and the caption.
    void NastaviObdobje(const QDate& Od, const QDate& Do);
    // Registers the period's controls for the period dialog: done while the
    // window is shown, never by the hidden service windows.
    void RegistrirajObdobje();
    // Centres the design on a screen of that size and maximises.
    void Razporedi(int ScreenWidth, int ScreenHeight);
    void GumbTestPovezaveClick();
    void GumbVrsticaGorClick();
    void GumbVrsticaDolClick();

    // Sends the bill up to 9 times while it is refused, with a pause after
    // each refusal; Odgovor as DavcnoPotrdiRacun gives it.
    void PotrjujRacun(const QString& Kljuc, const QString& ZOIVir, QString& Odgovor);

    TDavcneVrednosti DavcneVrednosti() const;

    // The protective mark of Source (in Windows-1250 at the library), or
    // "ERR" when the library cannot be loaded.
    QString KodirajZOI(const QString& Source);
    // Writes Prenosi/Temp.xml of the program folder for the furs row of
    // Kljuc; false, and nothing written, when there is no such row. A file
    // error is raised.
    bool DatotekaXML(const QString& Kljuc);
    // Writes, signs and sends the bill's document and stores the EOR and
    // the message id in its furs row. Odgovor is "DA" when they were
    // stored, else "NE": a reply that confirmed nothing is shown first; a
    // key without a row or a missing library shows nothing and sends
    // nothing.
    void DavcnoPotrdiRacun(const QString& Kljuc, const QString& ZOIVir, QString& Odgovor);
    std::string DatotekaRacuna() const;

    bool RegistrirajPoslovniProstor();
    // Writes Prenosi/TempProstor.xml of the program folder from the main
    // window's copy of the fiscal row; a write error is raised.
    void DatotekaXMLProstor();
    void PreveriOdzivFURS();
    void PreveriKnjiznico(bool Force);
    // The fiscal-service library's full path when the program folder holds
    // it (signing is done inside it), else "".
    QString PreveriCAPICOMDLL() const;

    std::string DatotekaProstora() const;

    // The document before signing, and the reply after sending.
    ui::TMemo* Memo1;
    // The bill's furs row, and the window's own command query.
    rezezo::dataset::TREZEZOQuery* FiskRacun = nullptr;
    rezezo::dataset::TREZEZOQuery* Ukaz = nullptr;
    // The list and its source for the grid.
    rezezo::dataset::TREZEZOQuery* Dokumenti = nullptr;
    rezezo::dataset::TDataSource* VirDokumentov = nullptr;

    ui::TDatePicker* DatumOd;
    ui::TDatePicker* DatumDo;
    ui::TRadioGroup* VnosObsegRacunov;
    ui::TLabel* NaslovniTekstObdobja;
    ui::TLabel* NaslovOkna;
    ui::TProgressBar* AdvProgressBar1;
    ui::TDataGrid* DBAdvGrid2;
    ui::TTouchButton* GumbNE;
    ui::TTouchButton* GumbVrsticaDol;
    ui::TTouchButton* GumbVrsticaGor;
    ui::TTouchButton* GumbOsvezi;
    ui::TTouchButton* GumbRocnoPotrdi;
    ui::TTouchButton* GumbTestPovezave;
    ui::TTouchButton* AdvGlowButton2;
    ui::TTouchButton* GumbTestFURS;
    ui::TTouchButton* GumbKopijeRacunov;
    ui::TTouchButton* GumbSkupine;

private:
    // Reads a written document back through Memo1: its lines joined with
    // CR LF after each, in UTF-8, as the library takes it.
    std::string DokumentZaPodpis(const std::string& Path);
    // A reply that confirmed nothing, shown as its lines under "SPOROČILO
    // FURS".
    void PokaziOdgovor(const QString& Odgovor);

    std::unique_ptr<rezezo::dataset::TComponent> Komponente_;
    std::unique_ptr<bridges::TDataSetGridSource> Mreza_;
    // tqFurs.dll in the program folder whatever the case of its name, or "".
    std::string PotKnjiznice() const;
};

// Opens the fiscal records window as the general menu does: maximised and
// centred, the period today, the opener's header labels, the list filled,
// shown modally; it frees itself on close. The header labels are Opener's
// (the main window's when null).
void OdpriDavcnoPotrjevanje(shell::TdZentavo& Main, const ui::TForm* Opener = nullptr);

// The fiscal window's service calls as the shell reaches them; each makes a
// hidden window and frees it after the call.
class TDavcnaBlagajnaStoritve : public shell::TFiscalWindow {
public:
    bool RegistrirajPoslovniProstor(shell::TdZentavo& Main) override;
    void PreveriOdzivFURS(shell::TdZentavo& Main) override;
    void PreveriKnjiznico(shell::TdZentavo& Main, bool Force) override;
    QString PreveriCAPICOMDLL(shell::TdZentavo& Main) override;
};

}  // namespace korvex::sales
