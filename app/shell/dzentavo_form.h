// The main window: the sales screen and the application's context. It owns
// the database session and database, the shared datasets, the hidden
// controls through which other windows pass values and flags, and the
// helpers every window calls. FormCreate is the program's start-up.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <string>

#include "app/shell/neighbour_services.h"
#include "app/shell/shell_folders.h"
#include "engine/core/values/date_time.h"
#include "platform/ui/form.h"

namespace rezezo::dataset {
class TComponent;
class TREZEZODatabase;
class TREZEZOQuery;
class TREZEZOSession;
class TREZEZOTable;
}  // namespace rezezo::dataset

namespace korvex::ui {
class TCheckBox;
class TComboBox;
class TDataGrid;
class TEdit;
class TLabel;
class TMemo;
class TMenuItem;
class TNumericEdit;
class TPopupMenu;
class TProgressBar;
class TTimer;
class TTouchButton;
class TTouchPanel;
}  // namespace korvex::ui

namespace korvex::shell {

// The program's version, compared with the stored schema's at start.
inline const QString ProgramVersion = QStringLiteral("17.02.10");
// The session's password for the encrypted tables.
inline const std::string TablePassword = "KALVOR";
// The two lines of the bill lines' select (MemPozicije), with the marker
// :dokument; "XX" finds no stored line.
inline constexpr const char* MemPozicijeSelect1 =
    "select cast(sifra as char(20)) as sifra, kolicina, pc, rabat, opis1, cena, ddv, marza, dokument, stevilka, "
    "staracena, zapst, status, leto, vhcena, embalaza, tip, stanje,";
inline constexpr const char* MemPozicijeSelect2 =
    "cast(0 as float) as naknada, superrabat, drugiopis, vpc1, vpc2, tujiddv, kalkrazlika, cast(0 as float) as "
    "nazalogi, cast(0 as float) as kriticna, cast('   ' as char(3)) as Enota, paket, dodatentekst from pozicije "
    "where dokument = :dokument";

class TdZentavo : public ui::TForm {
public:
    TdZentavo(TShellFolders Folders, TShellServices Services);
    ~TdZentavo() override;

    // The start-up sequence. Started() tells that it ran to its end.
    void FormCreate() override;
    bool Started() const { return Started_; }
    void FormShow();

    const TShellFolders& Folders() const { return Folders_; }
    TSalesScreen& Prodaja() { return *Services_.Prodaja; }
    TBackOfficeWindows& Zaledje() { return *Services_.Zaledje; }
    TFiscalWindow& Davcna() { return *Services_.Davcna; }
    const TShellSeams& Seams() const { return Services_.Seams; }

    // Helpers every window calls.
    bool AliSeStrinja(const QString& Caption, const QString& Line1, const QString& Line2, const QStringList& Lines,
                      int Kind);
    // The conventions of a window built by this program (its FormCreate
    // calls it): logo, remote help, clock, header labels from Opener.
    void UrediOkno(ui::TForm& Window, const ui::TForm* Opener);
    void PostaviLogo(ui::TLabel& Label1, ui::TLabel& Label2);
    QString OblikaUre(const QString& Text) const;
    rezezo::TDateTime ZacetekLeta(rezezo::TDateTime Date) const;
    rezezo::TDateTime ZacetekMeseca(rezezo::TDateTime Date) const;
    rezezo::TDateTime KonecMeseca(rezezo::TDateTime Date) const;
    bool AliZaresFURS() const;
    // "VSEOK", or the message of the last company-data check that fails.
    void PreveriMaticnePodatke(QString& Result) const;
    bool AliTamberic() const { return false; }
    void OdpriPomocNaDaljavo();
    // The numbers of decimal-comma texts in imported files ("12,05"); the
    // fraction takes the sign of the text.
    static double StringVStevilo(const std::string& Text);
    static std::int32_t StringVInteger(const std::string& Text);
    // In offline mode, sends the traffic of Date's day to the shop's folder
    // on the maintenance server.
    void IzvozPrometaNaFTP(rezezo::TDateTime Date);

    // The grid geometry and the colour painting of the sales screen.
    double PreberiResolucijoTXT(const std::string& Name) const;
    // The value kept to what the grid can show (schema/resolucija.h).
    double PreberiResolucijoVMejah(const std::string& Name) const;
    void DolociGumb(ui::TTouchButton& Button, const QString& Colour, const QString& Hint, const QString& Caption);
    void DolociBarvoGumba(ui::TTouchButton& Button, const QString& Colour);
    void DolociBarvopanela(ui::TTouchPanel& Panel, const QString& Colour);

    // The restaurant-table names 1 .. 144 exist afterwards; none changes.
    void PreveriMize();
    // Closes the shared datasets; the operator is logged out.
    void PozapriBaze();
    // Opens the settings row with the current year in its open copy (the
    // stored row keeps its own): start-up and every reopen call it.
    void OdpriMaticnePodatke();

    void Timer1Timer();
    void GumbOsnovniMeniClick();
    // The login dialog over the sales screen; no day opening.
    void GumbPrazenClick();

    // The window caption after login.
    QString NapisOkna() const;
    // Hides the rows of the button grid beyond Rows (7 or 8 take effect).
    void SkrciMrezo(int Rows);
    // Shows (and focuses the code's entry) or hides the code-entry panel;
    // the bill grid ends at the panel's top while it shows, and reaches the
    // bottom of the last article button while it is hidden.
    void PanelKode(bool Prikazi);

    // Database objects.
    rezezo::dataset::TREZEZOSession* REZEZOSession1 = nullptr;
    rezezo::dataset::TREZEZODatabase* REZEZODatabase1 = nullptr;
    rezezo::dataset::TREZEZOQuery* MaticniPodatki = nullptr;
    rezezo::dataset::TREZEZOQuery* MaticniPodatkiFURS = nullptr;
    rezezo::dataset::TREZEZOQuery* Uporabniki = nullptr;
    rezezo::dataset::TREZEZOQuery* DokMemDokument = nullptr;
    rezezo::dataset::TREZEZOQuery* MemPozicije = nullptr;
    rezezo::dataset::TREZEZOQuery* DokPozicije = nullptr;
    rezezo::dataset::TREZEZOQuery* SpominPozicije = nullptr;
    rezezo::dataset::TREZEZOQuery* NacinPlacila = nullptr;
    rezezo::dataset::TREZEZOQuery* Stranka = nullptr;
    rezezo::dataset::TREZEZOQuery* Artikli = nullptr;
    rezezo::dataset::TREZEZOQuery* BlagovneSkupine = nullptr;
    rezezo::dataset::TREZEZOQuery* ArtikliNaGumbih = nullptr;
    rezezo::dataset::TREZEZOQuery* Klavzule = nullptr;
    rezezo::dataset::TREZEZOQuery* NarociloKuhinja = nullptr;
    rezezo::dataset::TREZEZOQuery* PoisciStevilko = nullptr;
    rezezo::dataset::TREZEZOQuery* PoisciZaporednoStevilko = nullptr;
    rezezo::dataset::TREZEZOQuery* KontrolaVerzije = nullptr;
    rezezo::dataset::TREZEZOQuery* Ukaz = nullptr;
    rezezo::dataset::TREZEZOTable* Indeksiranje = nullptr;

    // Hidden controls that carry values between windows.
    ui::TEdit* VerzijaPrograma;
    ui::TEdit* TrenutnoTekoceLeto;
    ui::TCheckBox* SeStrinja;
    ui::TMemo* Memo1;
    ui::TMemo* Memo2;
    ui::TCheckBox* IzhodIzPrograma;
    ui::TCheckBox* DefinicijaGumbov;
    ui::TCheckBox* StornoRacun;
    ui::TCheckBox* DarilniRacun;
    ui::TCheckBox* DobropisniRacun;
    ui::TEdit* SifraIzbranegaGumba;
    ui::TEdit* NazivIzbranegaGumba;
    ui::TEdit* SlikaIzbranegaGumba;
    ui::TEdit* BarvaIzbranegaGumba;
    ui::TNumericEdit* ProcentPopusta;
    ui::TEdit* Edit1;
    ui::TNumericEdit* StranArtiklov;
    ui::TNumericEdit* StranPodskupin;
    ui::TComboBox* IzberiTiskalnik;

    // Palette swatches, hidden, read for their colour.
    ui::TTouchPanel* BarvaZelena;
    ui::TTouchPanel* BarvaRdeca;
    ui::TTouchPanel* BarvaSvetloModra;
    ui::TTouchPanel* BarvaTemnoSiva;
    ui::TTouchPanel* BarvaOranzna;
    ui::TTouchPanel* BarvaSiva;
    ui::TTouchPanel* BarvaCrna;

    // Header.
    ui::TLabel* LabelLogo1;
    ui::TLabel* LabelLogo2;
    ui::TLabel* LabelVerzija;
    ui::TLabel* LabelUra;
    ui::TLabel* LabelUporabnik;
    ui::TLabel* LabelZnesekRacuna;
    ui::TLabel* LabelSkupaj;

    ui::TTimer* Timer1;
    ui::TTimer* Timer2;

    // The sales screen's frame and grid, on its design grid.
    ui::TTouchPanel* AdvPanel1;
    ui::TTouchPanel* AdvPanel2;
    ui::TTouchPanel* AdvPanel3;
    ui::TTouchPanel* AdvPanel4;
    ui::TTouchPanel* AdvPanel5;
    ui::TTouchPanel* AdvPanel6;
    ui::TTouchPanel* AdvPanel7;
    // The line panel over the bill, hidden until the grid is touched.
    ui::TTouchPanel* AdvPanel8;
    ui::TTouchPanel* AdvPanel9;
    ui::TTouchPanel* AdvPanel10;
    ui::TTouchPanel* AdvPanel11;
    ui::TTouchPanel* AdvPanel12;
    // The code-entry panel, hidden at start: AdvPanel15 inside it holds the
    // caption Label1 and the code's entry Edit1, whose pop-up menu's one
    // item Potrdi1 confirms the code on Enter.
    ui::TTouchPanel* AdvPanel14;
    ui::TTouchPanel* AdvPanel15;
    ui::TLabel* Label1;
    ui::TPopupMenu* PopupMenu1;
    ui::TMenuItem* Potrdi1;
    std::array<ui::TTouchButton*, 5> GumbNaslovni{};
    // GumbSkupine1 .. GumbSkupine9 at [0] .. [8].
    std::array<ui::TTouchButton*, 9> GumbSkupine{};
    // Gumb<column><row>: Gumb[column - 1][row - 1], columns 1 .. 4.
    std::array<std::array<ui::TTouchButton*, 9>, 4> Gumb{};
    ui::TTouchButton* GumbArtikli;
    ui::TTouchButton* GumbUredi;
    ui::TTouchButton* Gumbisci;
    ui::TTouchButton* GumbKupec;
    ui::TTouchButton* GumbPrazen;
    ui::TTouchButton* GumbKartica;
    ui::TTouchButton* GumbGotovina;
    ui::TTouchButton* GumbVrsticaDol;
    ui::TTouchButton* GumbVrsticaGor;
    ui::TTouchButton* GumbOsnovniMeni;
    ui::TTouchButton* GumbInfo;
    ui::TTouchButton* GumbMize;
    ui::TTouchButton* GumbZapri;
    ui::TTouchButton* GumbMarker;
    ui::TDataGrid* DBAdvGrid1;
    ui::TProgressBar* AdvProgressBar1;
    // The line panel's buttons.
    ui::TTouchButton* GumbDodatekPlus;
    ui::TTouchButton* GumbDodatekMinus;
    ui::TTouchButton* GumbDodatekBrisi;
    ui::TTouchButton* GumbDodatekPopust;
    ui::TTouchButton* GumbDodatekEvro;
    ui::TTouchButton* GumbDodatekOpomba;
    ui::TTouchButton* GumbDodatekTotal;

    // Grid size read at start.
    int StStolpcevGumbov = 4;
    int StVrsticGumbov = 9;

private:
    void BuildControls();
    void BuildDatasets();
    // Start-up's parts, in their order: ZacniSTabelami runs those that read
    // the tables, from the schema on.
    void ZacniSTabelami();
    void PreveriShemo();
    void OdpriDan();

    TShellFolders Folders_;
    TShellServices Services_;
    // Owns the database components; freed before the window's controls.
    std::unique_ptr<rezezo::dataset::TComponent> Komponente_;
    bool Started_ = false;
};

// The form variable: the one main window, null before it exists and after.
extern ui::TFormRef<TdZentavo> dZentavo;

}  // namespace korvex::shell
