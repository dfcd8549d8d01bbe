// The settings window, which is also the touch screen's general text input
// dialog: its hidden KatereNastavitve names the purpose (a settings page,
// or what the typed text is for) and VnosMode the mode or caller. Its
// opener follows one calling protocol (PokaziNastavitve); on "Shrani" the
// window saves the page or writes the typed text into a control of the
// calling window, and closes. It is created for each use and frees itself.
#pragma once

#include <QString>
#include <array>
#include <functional>
#include <map>
#include <memory>

#include "app/shell/settings/touch_keyboard.h"
#include "platform/ui/form.h"

namespace rezezo::dataset {
class TComponent;
class TREZEZOQuery;
}  // namespace rezezo::dataset

namespace korvex::ui {
class TCheckBox;
class TComboBox;
class TControl;
class TDataGrid;
class TDatePicker;
class TEdit;
class TFileListBox;
class TLabel;
class TMemo;
class TNumericEdit;
class TPageControl;
class TRadioGroup;
class TTabSheet;
class TTimer;
class TTouchButton;
class TTouchPanel;
}  // namespace korvex::ui

namespace korvex::shell {

class TdZentavo;
struct TRobovi;

// The controls of other windows that the dialog's purposes write.
inline const QString CiljIskanjeArtiklov = QStringLiteral("TSeznamArtiklov.VnosIskanje");
inline const QString CiljFilterStrank = QStringLiteral("TSeznamStrank.FilterStrank");
inline const QString CiljGesloVzdrzevanja = QStringLiteral("TZaVzdrzevalce.VnosGeslo");
inline const QString CiljImeMize = QStringLiteral("TMize.VnosImeMize");

class TNastavitve : public ui::TForm {
public:
    static constexpr int DesignWidth = 992;
    static constexpr int DesignHeight = 700;

    explicit TNastavitve(TdZentavo& Main);
    ~TNastavitve() override;

    void FormCreate() override;
    void FormClose(ui::TControl* Sender, ui::TCloseAction& Action);
    void Timer1Timer();
    void LabelLogo1DblClick();

    void GumbYESClick();
    void GumbNOClick();
    // Writes the open page, or hands the typed text to its target.
    void ShraniNastavitve();
    // The next free operator code: the highest as a number, plus one ("1"
    // while there is none).
    QString ProstaSifraUporabnika();
    // The "FURS" page's buttons: the premise's registration or closing, the
    // connection test, and the signing component's installer
    // (nastavitve_furs.cpp).
    void GumbRegistracijaProstoraClick();
    void GumbTestPovezaveClick();
    void InstalirajCapicom();

    // The device buttons.
    void PoveziGumbeNaprav();
    void AdvGlowButton3Click();
    void PotegniGonilnik(const QString& Model);
    void VnosPOSDisplayDblClick();
    void AdvGlowButton5Click();

    // The keyboard.
    void Tipka1Click(ui::TControl* Sender);
    void VpisCrke(ui::TControl* Key);
    QString CrkaTipke(const QString& Character) const { return Tipkovnica->CrkaTipke(Character); }
    void PostaviCrke() { Tipkovnica->PostaviCrke(); }
    void TipkaCAPSClick() { Tipkovnica->TipkaCAPSClick(); }
    // The text field of a focus key, or null.
    ui::TControl* PoljeFokusa(const QString& Key) const;
    // The focus keys, each with its field.
    const std::map<QString, ui::TControl*>& FokusnaPolja() const { return FokusnaPolja_; }

    // Hidden state.
    ui::TEdit* KatereNastavitve;
    ui::TEdit* VnosMode;
    ui::TEdit* VnosFokus;
    ui::TEdit* VnosSifra;

    // Frame and header.
    ui::TTouchPanel* AdvPanel6;  // top margin
    ui::TTouchPanel* AdvPanel9;  // left margin
    ui::TTouchPanel* AdvPanel1;  // right margin
    ui::TTouchPanel* Okvir;      // the design area
    ui::TLabel* LabelLogo1;
    ui::TLabel* LabelLogo2;
    ui::TLabel* LabelVerzija;
    ui::TLabel* LabelUra;
    ui::TLabel* LabelUporabnik;
    ui::TLabel* NaslovNastavitev;
    ui::TTimer* Timer1;
    ui::TTouchButton* GumbYES;
    ui::TTouchButton* GumbNO;

    ui::TPageControl* Zavihki;
    ui::TTabSheet* ZavihekMaticniPodatki;
    ui::TTabSheet* ZavihekBlagajna;
    ui::TTabSheet* ZavihekFURS;
    ui::TTabSheet* ZavihekUporabnik;
    ui::TTabSheet* ZavihekIskanje;
    ui::TTabSheet* ZavihekGeslo;
    ui::TTabSheet* ZavihekOpomba;
    ui::TTabSheet* ZavihekWebStranke;
    ui::TTabSheet* ZavihekRazno;
    ui::TTabSheet* ZavihekKuhinja;

    // "Matični podatki".
    ui::TEdit* VnosNaziv1;
    ui::TEdit* VnosNaziv2;
    ui::TEdit* VnosNaslov1;
    ui::TEdit* VnosNaslov2;
    ui::TEdit* VnosPosta;
    ui::TEdit* VnosKraj;
    ui::TEdit* VnosEmail;
    ui::TEdit* VnosTelefon;
    ui::TEdit* VnosKontakt;
    ui::TEdit* VnosID;
    ui::TRadioGroup* VnosZavezanec;

    // "Izpis računa".
    ui::TComboBox* VnosTiskalnik;
    ui::TNumericEdit* VnosLeviRob;
    ui::TComboBox* VnosTipTiskalnika;
    ui::TCheckBox* VnosPredal;
    // VnosPOSTekst1 .. VnosPOSTekst6 at [0] .. [5].
    std::array<ui::TEdit*, 6> VnosPOSTekst{};
    ui::TRadioGroup* VnosSirinaPapirja;
    ui::TCheckBox* VnosLogotip;
    ui::TCheckBox* VnosVnosSCitalcem;
    ui::TCheckBox* VnosPrijavaPoMPRacunu;
    ui::TComboBox* VnosPOSDisplay;
    ui::TRadioGroup* VnosBarvaRacuna;
    ui::TTouchButton* AdvGlowButton3;
    ui::TTouchButton* AdvGlowButton5;

    // "Razno".
    ui::TRadioGroup* VnosOffline;
    ui::TEdit* VnosFTPMapa;
    ui::TEdit* VnosMapaOffline;
    ui::TEdit* VnosKodaEnote;
    ui::TEdit* VnosMestaArhiva;
    ui::TEdit* VnosMapeArhiva;
    ui::TCheckBox* VnosDnevniArhiv;

    // "Kuhinja".
    ui::TComboBox* VnosTiskalnikKuhinja;
    ui::TComboBox* VnosTipTiskalnikaKuhinja;
    ui::TRadioGroup* VnosSirinaPapirjaKuhinja;
    ui::TCheckBox* VnosAliKuhinja;
    ui::TCheckBox* VnosKuhinjaPoRacunu;
    ui::TTouchButton* AdvGlowButton4;

    // "FURS".
    ui::TEdit* VnosDavcna;
    ui::TEdit* VnosProstor;
    ui::TEdit* VnosNaprava;
    ui::TEdit* VnosCertifikat;
    ui::TEdit* VnosGesloCert;
    ui::TEdit* VnosOpomba;
    ui::TEdit* VnosUlica;
    ui::TEdit* VnosHisnaStevilka;
    ui::TEdit* VnosDodatekStevilki;
    ui::TEdit* VnosNaselje;
    ui::TEdit* VnosPostaProstora;
    ui::TEdit* VnosKrajProstora;
    ui::TEdit* VnosObcina;
    ui::TEdit* VnosStavba;
    ui::TEdit* VnosDelStavbe;
    ui::TDatePicker* VnosZacetek;
    ui::TRadioGroup* VnosTipProstora;
    ui::TTouchButton* GumbRegistracijaProstora;
    ui::TTouchButton* GumbTestPovezave;
    ui::TLabel* NapisRegistracije;
    // The certificate files ("*.p12") of the program folder, hidden.
    ui::TFileListBox* FileListBox1;

    // "Uporabnik".
    ui::TEdit* VnosImePriimek;
    ui::TEdit* VnosDavcnaUporabnik;
    ui::TEdit* VnosGesloUporabnik;
    ui::TCheckBox* VnosLahkoStorno;
    ui::TCheckBox* VnosLahkoZakljuci;
    ui::TCheckBox* VnosPorocila;
    ui::TEdit* VnosKarticaUporabnika;
    ui::TCheckBox* VnosBrisanje;
    ui::TCheckBox* VnosAdministrator;

    // "Iskanje", "Geslo", "Opomba".
    ui::TLabel* Label31;
    ui::TEdit* VnosIskanje;
    ui::TEdit* VnosGeslo;
    ui::TMemo* VnosOpombe;

    // "Web stranke".
    ui::TEdit* VnosNazivWebStranka;
    ui::TEdit* VnosNaslovWebStranka;
    ui::TEdit* VnosDavcnaWebStranka;
    ui::TTouchButton* AdvGlowButton2;
    ui::TDataGrid* DBAdvGrid1;
    ui::TTouchButton* GumbVrsticaGor;
    ui::TTouchButton* GumbVrsticaDol;
    // The company-register lookup (web_stranka.cpp): the companies found,
    // appended in memory to an empty result of the customer table's
    // columns, shown in DBAdvGrid1.
    rezezo::dataset::TREZEZOQuery* Zadetki = nullptr;
    void AdvGlowButton2Click() { NajdiWebStranko(); }
    void NajdiWebStranko();
    bool InternetPovezavaJE() const;
    void GumbVrsticaGorClick();
    void GumbVrsticaDolClick();

    std::unique_ptr<TTouchKeyboard> Tipkovnica;

    // The statements of the settings pages (database BAZA, session POS).
    rezezo::dataset::TREZEZOQuery* Ukaz = nullptr;
    rezezo::dataset::TREZEZOQuery* ZadnjaSifra = nullptr;

    TdZentavo& Main() const { return Main_; }
    // Places the margin panels and the design area for the margins.
    void Razporedi(const TRobovi& Robovi, int ScreenWidth, int ScreenHeight);

private:
    void BuildFrame();
    void BuildPages();
    void BuildSettingsPages();
    void BuildInputPages();
    // Every text field's enter event stores its key in VnosFokus.
    void PoveziFokus(ui::TControl* Field, const QString& Key);

    // The settings branches of ShraniNastavitve, one per page; each writes
    // its rows and reopens the main window's copy (nastavitve_shrani.cpp).
    void ShraniMaticnePodatke();
    void ShraniBlagajno();
    void ShraniFURS();
    void ShraniUporabnika();
    // "WEBSTRANKA": the lookup's current row into the customer editor
    // (nastavitve_web.cpp).
    void PrenesiWebStranko();
    // Makes Zadetki and binds the grid and the page's buttons.
    void PripraviWebStranke();
    struct TWebStranke;
    std::unique_ptr<TWebStranke, void (*)(TWebStranke*)> WebStranke_{nullptr, nullptr};

    TdZentavo& Main_;
    std::unique_ptr<rezezo::dataset::TComponent> Komponente_;
    std::map<QString, ui::TControl*> FokusnaPolja_;
};

// The margins that centre the design on a screen: the top panel's height
// (half the spare height, or 57 below a 1000-pixel screen) and the left and
// right panels' widths (half the spare width each, the right one taking
// the odd pixel); a screen smaller than the design has no spare.
struct TRobovi {
    int Zgoraj = 0;
    int Levo = 0;
    int Desno = 0;
};
TRobovi RobovNastavitev(int ScreenWidth, int ScreenHeight);

// What an opener asks of the window: the purpose key, the mode (empty:
// the purpose has none) and the title.
struct TNamenNastavitev {
    QString Kljuc;
    QString Mode;
    QString Naslov;
};

// The calling protocol's steps 1 and 2: the window over Main, laid out on
// the screen, with Opener's header labels (none for a null opener), every
// tab hidden and the purpose's page active ("BLAGAJNA" shows its three
// tabs), the purpose, mode and title set.
TNastavitve* PripraviNastavitve(TdZentavo& Main, const ui::TForm* Opener, const TNamenNastavitev& Namen);
// The whole protocol: Opener's clock timer stops, the window is prepared,
// Pripravi fills it (pre-filled text), it is shown modally, and the timer
// runs again. Returns the modal result.
int PokaziNastavitve(TdZentavo& Main, ui::TForm* Opener, const TNamenNastavitev& Namen,
                     const std::function<void(TNastavitve& Okno)>& Pripravi = {});

}  // namespace korvex::shell
