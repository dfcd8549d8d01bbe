// What the shell calls of the sales screen and of the back office, as
// classes whose operations have the interim behaviour of a program in which
// those windows are not built yet: the grid and bill operations do nothing,
// and the printing of a receipt and each back-office window say in a notice
// that they are not available yet. app/sales and app/backoffice derive from
// them and override what they build; the program entry installs them. The
// shell never depends on those modules.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace korvex::ui {
class TForm;
class TTouchButton;
}

namespace korvex::shell {

class TdZentavo;

// Says that Name is not available yet, in the program's notice.
void SeNiNaVoljo(TdZentavo& Main, const QString& Name);

class TSalesScreen {
public:
    virtual ~TSalesScreen() = default;

    // The grid.
    virtual void NapolniPrvoVrsto(TdZentavo& /*Main*/) {}
    virtual void NapolniPrviStolpec(TdZentavo& /*Main*/) {}
    virtual void IzbiraNoveVrstice(TdZentavo& /*Main*/, ui::TTouchButton& /*GroupButton*/) {}
    virtual void KorekcijaMrezeGumbov(TdZentavo& /*Main*/) {}
    // Connects the sales screen's controls of Main to their events; the
    // main window calls it once, when its controls and datasets exist.
    virtual void PoveziZaslon(TdZentavo& /*Main*/) {}
    // The bill.
    virtual void PripraviPrazenDokument(TdZentavo& /*Main*/, const QString& /*Kind*/) {}
    // Makes the customer of code Stranka the bill's customer: the customer
    // list's choice.
    virtual void DolociStranko(TdZentavo& /*Main*/, const QString& /*Stranka*/) {}
    virtual void TiskajMPRacun(TdZentavo& Main) { SeNiNaVoljo(Main, "TiskajMPRacun"); }
    // The customer display's port: "COM1" .. "COM6" for 1 .. 6.
    virtual void VpisPortaDisplay(TdZentavo& /*Main*/, int /*Index*/) {}
    // The display port's name, as start-up sets it from POSDisplay.
    virtual void NastaviPortDisplay(TdZentavo& /*Main*/, const QString& Port) { PortDisplay_ = Port; }
    virtual QString PortDisplay() const { return PortDisplay_; }
    // Writes Lines to the display port as they stand, one after the other,
    // and closes it; failures are swallowed. The settings window's test.
    virtual void IzpisNaDisplay(TdZentavo& /*Main*/, const QStringList& /*Lines*/) {}
    // Blanks on the left up to Width characters, then the first Width.
    virtual QString LSirina(const QString& Text, int Width) const;

    // The running bill total and the current main group and subgroup.
    double ZnesekRacuna = 0;
    int TrenutnaSkupina = 1;
    int TrenutnaPodskupina = 1;

private:
    QString PortDisplay_;
};

// What the shell sets on the e-mail window for a document before showing
// it; a field left unset keeps the window's own value.
struct TPostaDokumenta {
    QString AdvOfficePage3;   // the page's caption
    QString AdvGlowButton1;   // the send button's caption
    bool AdvOfficeCheckBox16 = false;  // the attachment box ...
    QString AdvOfficeCheckBox16Caption;  // ... and its caption
    std::optional<QString> Edit2;  // the attachment file
    QStringList Memo1;              // the body lines
    QString Edit1;                  // the mode
    std::optional<bool> AdvOfficeCheckBox1;  // the accounting copy
    std::optional<QString> Stranka;          // the recipient
};

// How the article list opens for a choice: its mode ("DOLOCANJEGUMBOV"
// for a button's definition, empty for the till's article list), its title
// (empty keeps the list's own) and its top margin as quarters of the free
// height (2 centres the list, 1 lifts it). The pick comes back in the main
// window's SifraIzbranegaGumba .. BarvaIzbranegaGumba.
struct TIzbiraArtikla {
    QString VnosMode;
    QString Naslov;
    int Cetrtine = 2;
};

// The back-office windows the shell opens: each opener shows its window
// modally over the main window and returns when it closes.
class TBackOfficeWindows {
public:
    virtual ~TBackOfficeWindows() = default;

    virtual void SplosniMeni(TdZentavo& Main) { SeNiNaVoljo(Main, "TSplosniMeni"); }
    // Null Izbira opens the list for keeping the articles.
    virtual void SeznamArtiklov(TdZentavo& Main, const TIzbiraArtikla* /*Izbira*/ = nullptr)
    {
        SeNiNaVoljo(Main, "TSeznamArtiklov");
    }
    virtual void SeznamBlagovnihSkupin(TdZentavo& Main) { SeNiNaVoljo(Main, "TSeznamBlagovnihSkupin"); }
    virtual void SeznamDokumentov(TdZentavo& Main) { SeNiNaVoljo(Main, "TSeznamDokumentov"); }
    // KamVpisemIzbiro names where a choice goes ("BLAGAJNA": the bill's
    // customer); a document's key and number come with a choice for it.
    virtual void SeznamStrank(TdZentavo& Main, const QString& /*KamVpisemIzbiro*/ = QStringLiteral("BLAGAJNA"),
                              const QString& /*Kljuc*/ = {}, const QString& /*StevilkaRacuna*/ = {})
    {
        SeNiNaVoljo(Main, "TSeznamStrank");
    }
    virtual void VnosStranke(TdZentavo& Main) { SeNiNaVoljo(Main, "TVnosStranke"); }
    virtual void ElektronskaPosta(TdZentavo& Main) { SeNiNaVoljo(Main, "TElektronskaPosta"); }
    // The e-mail window with a document's values applied.
    virtual void ElektronskaPostaDokumenta(TdZentavo& Main, const TPostaDokumenta& /*Posta*/)
    {
        SeNiNaVoljo(Main, "TElektronskaPosta");
    }
    // The period dialog over Opener, which registers "<its class>.DatumOd",
    // ".DatumDo" and ".NaslovniTekstObdobja" while it lives; IzvorVnosa is
    // its tag ("SEZNAMDOKUMENTOV", "NAKNADNIFURS", ...). Afterwards, confirmed
    // or not, the opener's clock runs again, its heading is written from its
    // dates and Osvezi (when given) refreshes it.
    virtual void IzbiraObdobja(TdZentavo& Main, const QString& /*IzvorVnosa*/, ui::TForm* /*Opener*/,
                               const std::function<void()>& /*Osvezi*/)
    {
        SeNiNaVoljo(Main, "TIzbiraObdobja");
    }
};

// The fiscal window's service calls, each on a hidden fiscal window made for
// the call and closed after it. Without the sales subsystem a registration
// is refused with the interim notice and the probes find nothing.
class TFiscalWindow {
public:
    virtual ~TFiscalWindow() = default;

    // True when the service accepted the premise (or its closing, while the
    // main window's copy of the fiscal row has Zaprtje "Z").
    virtual bool RegistrirajPoslovniProstor(TdZentavo& Main)
    {
        SeNiNaVoljo(Main, "TDavcnaBlagajna");
        return false;
    }
    virtual void PreveriOdzivFURS(TdZentavo& Main) { SeNiNaVoljo(Main, "TDavcnaBlagajna"); }
    virtual void PreveriKnjiznico(TdZentavo& /*Main*/, bool /*Force*/) {}
    // The signing component's path, or "" when it is missing.
    virtual QString PreveriCAPICOMDLL(TdZentavo& /*Main*/) { return {}; }
};

// The shell's own later pieces, called at fixed points of start-up. An
// empty function is the interim: the schema builder is MakeDatabase, the
// table repair IndeksiranjePodatkov, the login the login dialog; remote
// help, the picture downloads and the promotions do nothing.
struct TShellSeams {
    // Builds or upgrades the schema in the data folder (the database's
    // directory); Status is the label for its progress text.
    std::function<void(TdZentavo& Main)> MakeDatabase;
    std::function<void(TdZentavo& Main)> IndeksiranjePodatkov;
    std::function<void(TdZentavo& Main)> OdpriPomocNaDaljavo;
    // The login dialog: opens Uporabniki for the operator, or checks
    // IzhodIzPrograma.
    std::function<void(TdZentavo& Main)> Prijava;
    std::function<void(TdZentavo& Main)> PrenesiPuscice;
    std::function<void(TdZentavo& Main)> SkopirajReklamo;
    // Timer2's tick: one promotion.
    std::function<void(TdZentavo& Main)> OdpriReklamo;
};

// Everything the program entry installs into the main window.
struct TShellServices {
    std::unique_ptr<TSalesScreen> Prodaja = std::make_unique<TSalesScreen>();
    std::unique_ptr<TBackOfficeWindows> Zaledje = std::make_unique<TBackOfficeWindows>();
    std::unique_ptr<TFiscalWindow> Davcna = std::make_unique<TFiscalWindow>();
    TShellSeams Seams;
};

}  // namespace korvex::shell
