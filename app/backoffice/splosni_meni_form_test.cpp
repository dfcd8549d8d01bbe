// The general menu and the list of closings, reached as the program reaches
// them: the main window started with the back office's operations and its
// menu button clicked. Seeded days stored as the till stores its bills; the
// closings read back from the day rows and the Prenosi folder, the prints
// from a private print server's queue, the traffic exports from an FTP peer
// on loopback.
#include "app/backoffice/splosni_meni_form.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <filesystem>
#include <map>

#include "app/backoffice/back_office_operations.h"
#include "app/backoffice/closing/seznam_zakljuckov_form.h"
#include "app/backoffice/closing/zakljucek_testsupport.h"
#include "app/backoffice/documents/seznam_dokumentov_form.h"
#include "app/backoffice/lists/seznami_testsupport.h"
#include "app/backoffice/reports/porocila_meni_form.h"
#include "app/backoffice/reports/seznam_delovni_cas_form.h"
#include "app/backoffice/izbira_obdobja_form.h"
#include "app/sales/davcna_blagajna_form.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/login/prijava_form.h"
#include "app/shell/maintenance/maker_peer_testsupport.h"
#include "app/shell/settings/nastavitve_meni_form.h"
#include "app/shell/transfer/prenos_na_ftp_form.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/net/net_peers_testsupport.h"
#include "platform/os/codepage1250.h"
#include "platform/os/number_format.h"
#include "platform/print/cups_printers.h"
#include "platform/print/cups_server_testsupport.h"
#include "platform/ui/application.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/planner_calendar.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::backoffice {
namespace {

namespace fs = std::filesystem;
using korvex::testing::AnswerModal;
using korvex::testing::Click;
using korvex::testing::OdgovoriObvestilu;
using korvex::testing::TDanZakljucka;
using korvex::testing::TDatumDneva;
using korvex::testing::TRacunDneva;

const TDatumDneva kDanes{2026, 12, 14};
const TDatumDneva kTeden{2026, 12, 8};
const char* const kPeerMapa = "Halmira/Blagajne/PE1";

rezezo::TDateTime Datum(TDatumDneva D) { return korvex::testing::DatumDneva(D); }

// The sellers' rights: Vodja has every one, Brez none.
const char* const kVodja = "SifraUporabnika=V;Naziv1=Vodja;Geslo=777;Administrator=1;LahkoZakljuci=1;Porocila=1;"
                           "Davcna=20000001";
const char* const kBrez = "SifraUporabnika=B;Naziv1=Brez pravic;Geslo=888;Administrator=0;LahkoZakljuci=0;Porocila=0;"
                          "Davcna=20000002";

// The month around today: today's small day of sellers 1 and 2; a fourth
// seller's bill on the 12th; only delivery notes on the 10th; one own-use
// document without lines (a zero total) on the 9th; last week's day of
// sellers 1 and 2; in November a bill of seller 2 and a delivery note of
// seller 3.
TDanZakljucka Mesec()
{
    TDanZakljucka D = korvex::testing::MajhenDan(kDanes, "2026");
    D.Prodajalci.push_back({"3", "Cene Rupnik"});
    D.Prodajalci.push_back({"4", "Dana Vidmar"});
    const korvex::testing::TArtikelDneva Kava = D.Artikli[0], Kruh = D.Artikli[1];
    auto Racun = [](const char* Dokument, const char* Stevilka, TDatumDneva Dan, const char* Prodajalec) {
        TRacunDneva R;
        R.Dokument = Dokument;
        R.Stevilka = Stevilka;
        R.Leto = "2026";
        R.Datum = Dan;
        R.SifraUporabnika = Prodajalec;
        return R;
    };
    auto Vrstica = [](const korvex::testing::TArtikelDneva& A, double Kolicina) {
        korvex::testing::TVrsticaDneva V;
        V.Sifra = A.Sifra;
        V.Opis = A.Opis;
        V.Kolicina = Kolicina;
        V.Pc = A.Pc;
        V.DDV = A.DDV;
        return V;
    };
    TRacunDneva Dana = Racun("MP", "5", {2026, 12, 12}, "4");
    Dana.Vrstice = {Vrstica(Kava, 3)};
    Dana.Kartica1 = 5.40, Dana.VrstaKartice1 = "VISA";
    TRacunDneva Dobavnica1 = Racun("IP", "1", {2026, 12, 10}, "3");
    Dobavnica1.Vrstice = {Vrstica(Kruh, 10)};
    Dobavnica1.Negotovina = 21.90;
    TRacunDneva Dobavnica2 = Racun("IP", "2", {2026, 12, 10}, "3");
    Dobavnica2.Vrstice = {Vrstica(Kava, 4), Vrstica(Kruh, 1)};
    Dobavnica2.Gotovina = 4, Dobavnica2.Boni = 5.39;
    TRacunDneva Poraba = Racun("LR", "1", {2026, 12, 9}, "1");
    TRacunDneva Teden1 = Racun("MP", "1", kTeden, "1");
    Teden1.Vrstice = {Vrstica(Kava, 2), Vrstica(Kruh, 2)};
    Teden1.Gotovina = 7.98;
    TRacunDneva Teden2 = Racun("MP", "2", kTeden, "2");
    Teden2.Vrstice = {Vrstica(Kruh, 1)};
    Teden2.Ostalo = 2.19, Teden2.VrstaKupona = "KU1", Teden2.StevilkaKupona = "T1";
    TRacunDneva November = Racun("MP", "900", {2026, 11, 20}, "2");
    November.Vrstice = {Vrstica(Kava, 1)};
    November.Gotovina = 1.80;
    TRacunDneva NovemberIP = Racun("IP", "900", {2026, 11, 21}, "3");
    NovemberIP.Vrstice = {Vrstica(Kruh, 2)};
    NovemberIP.Negotovina = 4.38;
    for (TRacunDneva* R : {&Dana, &Dobavnica1, &Dobavnica2, &Poraba, &Teden1, &Teden2, &November, &NovemberIP})
        D.Racuni.push_back(*R);
    return D;
}

// The list's rows the seeded bills give for a period and a seller (empty:
// all), newest first: "day|total|cash|cards|other|vouchers|non-cash" in the
// grid's formats.
QStringList PricakovaneVrstice(const TDanZakljucka& D, QDate Od, QDate Do, const std::string& Prodajalec = "")
{
    struct TVsota {
        double Znesek = 0, Gotovina = 0, Kartice = 0, Ostalo = 0, Boni = 0, Negotovina = 0;
    };
    std::map<QDate, TVsota> Dnevi;
    for (const TRacunDneva& R : D.Racuni) {
        const QDate Dan(R.Datum.Leto, R.Datum.Mesec, R.Datum.Dan);
        if (Dan < Od || Dan > Do || (!Prodajalec.empty() && R.SifraUporabnika != Prodajalec)) continue;
        TVsota& V = Dnevi[Dan];
        V.Znesek += R.Znesek(), V.Gotovina += R.Gotovina, V.Kartice += R.Kartica1 + R.Kartica2;
        V.Ostalo += R.Ostalo, V.Boni += R.Boni, V.Negotovina += R.Negotovina;
    }
    auto Z = [](const char* Maska, double X) { return QString::fromStdString(os::FormatFloat(Maska, X)); };
    QStringList Vrstice;
    for (auto It = Dnevi.rbegin(); It != Dnevi.rend(); ++It) {
        const TVsota& V = It->second;
        Vrstice << QStringList{It->first.toString("dd.MM.yyyy"), Z("###,##.00", V.Znesek), Z("###,##0.00", V.Gotovina),
                               Z("###,##0.00", V.Kartice), Z("###,##0.00", V.Ostalo), Z("###,##0.00", V.Boni),
                               Z("###,##0.00", V.Negotovina)}
                       .join('|');
    }
    return Vrstice;
}

// The rows the list's grid shows, in the same form.
QStringList Tabela(const TSeznamZakljuckov& Okno)
{
    QStringList Stolpci[7];
    const char* Polja[] = {"datum", "znesek", "gotovina", "kartice", "ostalo", "boni", "negotovina"};
    for (int I = 0; I < 7; ++I) Stolpci[I] = korvex::testing::Vrstice(*Okno.DBAdvGrid2, Polja[I]);
    QStringList R;
    for (int V = 0; V < Stolpci[0].size(); ++V) {
        QStringList Vrstica;
        for (const QStringList& S : Stolpci) Vrstica << S.value(V);
        R << Vrstica.join('|');
    }
    return R;
}

// The shown seller buttons, "caption=code".
QStringList Prodajalci(const TSeznamZakljuckov& Okno)
{
    QStringList R;
    for (const ui::TTouchButton* G : Okno.GumbUporabnik)
        if (G->Visible()) R << G->Caption() + "=" + G->Hint();
    return R;
}

class SplosniMeniTest : public korvex::testing::ShellTest {
protected:
    static void SetUpTestSuite()
    {
        Ftp = std::make_unique<net::testing::TFtpPeer>();
        Tiskalniki = std::make_unique<korvex::testing::CupsServer>();
        Tiskalniki->AddQueue("Blagajna");
    }
    static void TearDownTestSuite()
    {
        Tiskalniki.reset();
        Ftp.reset();
    }
    void SetUp() override
    {
        ShellTest::SetUp();
        korvex::testing::PointMakerAccountsAt(Ftp->Port());
        print::SetPrintServer(Tiskalniki->Socket());
        StaraUra_ = rezezo::SetLocalClock([] {
            return rezezo::ComposeDateTime(Datum(kDanes), *rezezo::TryEncodeTime(18, 5, 33, 0));
        });
        fs::remove_all(Ftp->Root() / "Halmira");
        fs::create_directories(Ftp->Root() / kPeerMapa);
    }
    void TearDown() override
    {
        ShellTest::TearDown();
        print::SetPrintServer("");
        rezezo::SetLocalClock(StaraUra_);
    }
    // The tables with the settings (FTP folder "Blagajne", offline, unit
    // PE1) and the day rows of today and last week, Dan stored, the main
    // window started with the back office and Sifra logged in.
    void Zacni(const TDanZakljucka& Dan, const std::string& Sifra = "V")
    {
        MakeTables({{"podatkimaticni",
                     {VersionStamp() + ";StevilkaKase=1;Leto=2026;ObvezenProdajalec=1;SirinaPapirja=80;"
                                       "POSTiskalnik=Blagajna;FTPMapa=Blagajne;OffLine=OffLine;KodaEnote=PE1"}},
                    {"zakljuckiblagajne",
                     {"Datum=2026-12-08;Stevilka=11;Leto=2026",
                      "Datum=2026-12-14;Stevilka=17;Leto=2026;Gotovina=901;Kartice=902;Boni=903;Negotovina=904;"
                      "Ostalo=905;Obroki=906;Promet=907"}},
                    {"uporabniki", {kVodja, kBrez}},
                    {"tipkovnicaartiklov", {"Tipka=10111;Sifra=A1;Opis1=Kava;Kolicina=1"}},
                    {"prijave", {"Zaposleni=20000002;Datum=2026-12-14;Prihod=08:00;Izvoz=0"}}});
        korvex::testing::ZapisiDan(Mapa(), Dan);
        shell::TShellServices Services;
        Services.Zaledje = std::make_unique<TBackOfficeOperations>();
        Services.Seams.Prijava = [Sifra](shell::TdZentavo& Okno) { LogIn(Okno, Sifra); };
        ASSERT_TRUE(Start(std::move(Services)).Started());
    }
    // The menu as the main window's menu button opens it, Answer run in its
    // modal loop; the menu is closed afterwards unless Answer closed it.
    void VMeniju(const std::function<void(TSplosniMeni&)>& Answer)
    {
        bool Odprt = false;
        AnswerModal([&](ui::TForm& Form) {
            auto* Meni = dynamic_cast<TSplosniMeni*>(&Form);
            ASSERT_NE(Meni, nullptr);
            Odprt = true;
            QPointer<TSplosniMeni> Ziv(Meni);
            Answer(*Meni);
            if (Ziv && Ziv->ModalResult() == ui::mrNone) Click(*Ziv->GumbNE);
        });
        Main->GumbOsnovniMeniClick();
        EXPECT_TRUE(Odprt);
        EXPECT_EQ(korvex::testing::PendingAnswers(), 0);
    }
    // The list of closings opened from the menu's entry 4.
    void VSeznamu(const std::function<void(TSeznamZakljuckov&)>& Answer)
    {
        VMeniju([&](TSplosniMeni& Meni) {
            korvex::testing::OdgovoriOknu<TSeznamZakljuckov>(*Meni.Gumb[3], [&](TSeznamZakljuckov& Seznam) {
                EXPECT_FALSE(Meni.Timer1->Enabled());
                Answer(Seznam);
                Click(*Seznam.GumbNE);
            });
            EXPECT_TRUE(Meni.Timer1->Enabled());
        });
    }
    std::string Mapa() const { return Data.path().string(); }
    std::string Prenosi() const { return Folders().InProgram("Prenosi"); }
    std::vector<std::string> NaPeerju() const { return korvex::testing::ImenaVMapi((Ftp->Root() / kPeerMapa).string()); }
    static std::size_t Posli() { return Tiskalniki->Jobs().size(); }
    // The figures of a closing of Dan read back from the stored rows, and
    // the day row holding them with the time of the test's clock.
    void PreveriZakljucek(TDatumDneva Dan)
    {
        const TRezultatZakljucka F = korvex::testing::PricakovaniZakljucek(Mapa(), Datum(Dan), "2026", true);
        const auto Row = korvex::testing::VrsticaZakljucka(Mapa(), Datum(Dan));
        ASSERT_TRUE(Row.Obstaja);
        EXPECT_GT(F.S, 1);
        EXPECT_NEAR(Row.Gotovina, F.Gotovina, 1e-9);
        EXPECT_NEAR(Row.Kartice, F.Kartice, 1e-9);
        EXPECT_NEAR(Row.Ostalo, F.Ostalo, 1e-9);
        EXPECT_NEAR(Row.Promet, F.S, 1e-9);
        EXPECT_FALSE(Row.UraNull);
        EXPECT_NEAR(Row.UraZakljucka, rezezo::LocalNow(), 0.5 / 86400);
    }
    // The traffic file of Dan uploaded: on the peer as made in Prenosi.
    void PreveriIzvoz(const std::string& Ime)
    {
        const std::string Poslana = korvex::testing::BajtiDatoteke((Ftp->Root() / kPeerMapa / Ime).string());
        EXPECT_FALSE(Poslana.empty());
        EXPECT_EQ(Poslana, korvex::testing::BajtiDatoteke(Prenosi() + "/" + Ime));
    }

    static std::unique_ptr<net::testing::TFtpPeer> Ftp;
    static std::unique_ptr<korvex::testing::CupsServer> Tiskalniki;

private:
    rezezo::TLocalClock StaraUra_;
};

std::unique_ptr<net::testing::TFtpPeer> SplosniMeniTest::Ftp;
std::unique_ptr<korvex::testing::CupsServer> SplosniMeniTest::Tiskalniki;

// The Z report: "no" leaves everything; "yes" closes today (row, file,
// print) and uploads today's traffic; without the right the closing's
// notice and nothing else, the export included.
TEST_F(SplosniMeniTest, TheZReportClosesTodayAndExportsItsTrafficOnlyAfterAClosing)
{
    Zacni(korvex::testing::MajhenDan(kDanes, "2026"));
    const std::string Vprasanje = "VPRAŠANJE|Blagajniški zaključek na dan 14.12.2026|Ali ga želite natisniti na tiskalnik?";
    auto Nespremenjeno = [&](std::size_t Posli0) {
        const auto Row = korvex::testing::VrsticaZakljucka(Mapa(), Datum(kDanes));
        EXPECT_EQ(Row.Gotovina, 901);
        EXPECT_TRUE(Row.UraNull);
        EXPECT_EQ(korvex::testing::ImenaVMapi(Prenosi()), std::vector<std::string>{});
        EXPECT_EQ(NaPeerju(), std::vector<std::string>{});
        EXPECT_EQ(Posli(), Posli0);
    };

    QString Obvestilo, Zavrnitev, Izvoz;
    VMeniju([&](TSplosniMeni& Meni) {
        // No.
        const std::size_t Posli0 = Posli();
        OdgovoriObvestilu(Obvestilo, false);
        Click(*Meni.Gumb[2]);
        EXPECT_EQ(Obvestilo.toStdString(), Vprasanje);
        Nespremenjeno(Posli0);

        // Without the right: the closing refuses inside, after the question.
        LogIn(*Main, "B");
        OdgovoriObvestilu(Obvestilo, true);
        OdgovoriObvestilu(Zavrnitev);
        Click(*Meni.Napis[2]);
        EXPECT_EQ(Obvestilo.toStdString(), Vprasanje);
        EXPECT_EQ(Zavrnitev, "OBVESTILO|Uporabnik nima dovoljenja za|zaključek blagajne KORVEX!");
        Nespremenjeno(Posli0);

        // Yes.
        LogIn(*Main, "V");
        OdgovoriObvestilu(Obvestilo, true);
        OdgovoriObvestilu(Izvoz);
        Click(*Meni.Panel[2]);
        EXPECT_EQ(Izvoz, "OBVESTILO|Promet blagajne z dne 14.12.2026|je bil uspešno skopiran na strežnik.");
    });
    PreveriZakljucek(kDanes);
    EXPECT_EQ(korvex::testing::ImenaVMapi(Prenosi()),
              (std::vector<std::string>{"1-261214-1.txt", "MP-PE1-2026-12-14-1.txt"}));
    EXPECT_EQ(NaPeerju(), std::vector<std::string>{"MP-PE1-2026-12-14-1.txt"});
    PreveriIzvoz("MP-PE1-2026-12-14-1.txt");
    const auto Posli1 = Tiskalniki->Jobs();
    ASSERT_FALSE(Posli1.empty());
    EXPECT_EQ(Posli1.back().Printer, "Blagajna");
}

// Entries 2 and 4 refuse a user without their rights, with the menu left
// open; entry 6 opens for that user all the same.
TEST_F(SplosniMeniTest, RightsOfTheEntries)
{
    Zacni(korvex::testing::MajhenDan(kDanes, "2026"), "B");
    VMeniju([&](TSplosniMeni& Meni) {
        struct TPrimer {
            int Vnos;
            const char* Obvestilo;
        };
        for (const TPrimer& P : {TPrimer{2, "OBVESTILO|Uporabnik nima dostopa do poročil!|Dovoljenja določi skrbnik!"},
                                 TPrimer{4, "OBVESTILO|Uporabnik nima dostopa do|pregleda zaključkov KORVEX!"}}) {
            SCOPED_TRACE(P.Vnos);
            QString Obvestilo;
            OdgovoriObvestilu(Obvestilo);
            Click(*Meni.Gumb[std::size_t(P.Vnos - 1)]);
            EXPECT_EQ(Obvestilo, P.Obvestilo);
            EXPECT_EQ(korvex::testing::PendingAnswers(), 0);
            EXPECT_TRUE(Meni.isVisible());
            EXPECT_TRUE(Meni.Timer1->Enabled());
        }
        bool Uvoz = false;
        QString Vprasanje;
        AnswerModal([&](ui::TForm& Form) {
            Uvoz = dynamic_cast<shell::TPrenosNaFTP*>(&Form) != nullptr;
            Form.Close();
        });
        OdgovoriObvestilu(Vprasanje, false);
        Click(*Meni.Gumb6);
        EXPECT_TRUE(Uvoz);
        EXPECT_EQ(Vprasanje, "VPRAŠANJE|Vsi gumbi blagajne bodo resetirani na privzeto.|Ali ste v to prepričani?");
    });
}

// The log-out keypad: the exit choice ends the application; another user's
// password logs that user in and the main window names them.
TEST_F(SplosniMeniTest, LoggingOutEndsTheProgramOrLogsAnotherUserIn)
{
    Zacni(korvex::testing::MajhenDan(kDanes, "2026"));
    for (const bool Izhod : {false, true}) {
        SCOPED_TRACE(Izhod);
        Main->IzhodIzPrograma->SetChecked(false);
        LogIn(*Main, "V");
        QString Odjava;
        VMeniju([&](TSplosniMeni& Meni) {
            AnswerModal([&](ui::TForm& Form) {
                auto& Tipkovnica = dynamic_cast<shell::TPrijava&>(Form);
                EXPECT_EQ(Tipkovnica.VnosMode->Text(), "ODJAVA");
                EXPECT_EQ(Tipkovnica.NaslovSporocila->Caption(), "ODJAVA");
                EXPECT_EQ(Tipkovnica.VnosGeslo->Text(), "");
                // Vodja logs out; the keypad then logs in.
                Tipkovnica.VnosGeslo->SetText("777");
                OdgovoriObvestilu(Odjava);
                Click(*Tipkovnica.TipkaVpis);
                EXPECT_EQ(Tipkovnica.VnosMode->Text(), "PRIJAVA");
                if (Izhod) {
                    Click(*Tipkovnica.AdvGlowButton1);
                    return;
                }
                Tipkovnica.VnosGeslo->SetText("888");
                Click(*Tipkovnica.TipkaVpis);
            });
            Click(*Meni.Gumb[0]);
            EXPECT_NE(Meni.ModalResult(), ui::mrNone);
        });
        EXPECT_TRUE(Odjava.startsWith("ODJAVA IZ KORVEX|")) << Odjava.toStdString();
        EXPECT_EQ(ui::Application.Terminated(), Izhod);
        if (!Izhod) EXPECT_EQ(Main->LabelUporabnik->Caption(), "Brez pravic");
    }
}

// The entries' windows, in a suite of their own.
class SplosniMeniVnosiTest : public SplosniMeniTest {};

// Entries 2, 5, 7, 8 and 9 open their windows prepared, each with today's
// period where it has one, the menu's clock at rest while they are open;
// the working time's heading for another user; entry 6's import window and
// its rebuild's "no"; entry 6 and the list's export disabled without an FTP
// folder.
TEST_F(SplosniMeniVnosiTest, EachEntryOpensItsWindowPrepared)
{
    Zacni(korvex::testing::MajhenDan(kDanes, "2026"));
    // Today's fiscal records, one confirmed, with marks of ten characters.
    const std::string Zapis = "DatumUraRacuna=2026-12-14 09:15:07.000;PoslovniProstor=PROSTOR123;"
                              "ElektronskaNaprava=BLAGAJNA12;ZnesekRacuna=12345.67;";
    AddRows("furs", {Zapis + "Kljuc=MP1000012026;StevilkaRacuna=100001;EOR=a8e5d2b1-4c3f-4e2a-9b7d-1f2e3d4c5b6a",
                     Zapis + "Kljuc=MP1000022026;StevilkaRacuna=100002"});
    const QString Danes = "Obdobje od 14.12.2026 do 14.12.2026";
    const std::vector<std::string> Tipke = Select("select tipka, sifra from tipkovnicaartiklov");
    VMeniju([&](TSplosniMeni& Meni) {
        EXPECT_EQ(Meni.Caption(), "Osnovni meni");
        EXPECT_EQ(Meni.NaslovMenija->Caption(), "OSNOVNI MENI");
        EXPECT_EQ(Meni.LabelUporabnik->Caption(), Main->LabelUporabnik->Caption());
        EXPECT_TRUE(Meni.Gumb6->Enabled());
        korvex::testing::OdgovoriOknu<TPorocilaMeni>(*Meni.Gumb[1], [&](TPorocilaMeni& Okno) {
            EXPECT_FALSE(Meni.Timer1->Enabled());
            EXPECT_EQ(Okno.KateriDokument->Text(), "MP");
            EXPECT_EQ(Okno.GumbPromet->Caption(), "PROMET");
            EXPECT_EQ(Okno.GumbPromet->Color(), 0x0000B977);
            EXPECT_EQ(Okno.NaslovniTekstObdobja->Caption(), Danes);
            Click(*Okno.GumbNE);
        });
        korvex::testing::OdgovoriOknu<TSeznamDokumentov>(*Meni.Gumb[4], [&](TSeznamDokumentov& Okno) {
            EXPECT_FALSE(Meni.Timer1->Enabled());
            EXPECT_EQ(Okno.Label2->Caption(), "SEZNAM DOKUMENTOV - BLAGAJNA");
            EXPECT_EQ(Okno.VrstaDokumenta->Text(), "MP");
            EXPECT_EQ(Okno.NaslovniTekstObdobja->Caption(), Danes);
            Click(*Okno.GumbNE);
        });
        korvex::testing::OdgovoriOknu<sales::TDavcnaBlagajna>(*Meni.Gumb[6], [&](sales::TDavcnaBlagajna& Okno) {
            EXPECT_FALSE(Meni.Timer1->Enabled());
            EXPECT_TRUE(Okno.Dokumenti->Active());
            EXPECT_EQ(Okno.NaslovniTekstObdobja->Caption(), Danes);
            // Every record of the day as a user reads them: the whole EOR,
            // marks and amounts, on either screen.
            korvex::testing::IzberiMoznost(*Okno.VnosObsegRacunov, 2);
            Click(*Okno.GumbOsvezi);
            EXPECT_EQ(korvex::testing::Vrstice(*Okno.DBAdvGrid2, "StevilkaRacuna"), QStringList({"100001", "100002"}));
            korvex::testing::ExpectCellsFit(*Okno.DBAdvGrid2, QStringLiteral("DavcnoPotrjevanje"));
            korvex::testing::PosnemiOkno(Okno, QStringLiteral("DavcnoPotrjevanje"));
            Okno.Close();
        });
        korvex::testing::OdgovoriOknu<TSeznamDelovniCas>(*Meni.Gumb[7], [&](TSeznamDelovniCas& Okno) {
            EXPECT_EQ(Okno.Label2->Caption(), "DELOVNI ČAS - VSI UPORABNIKI");
            EXPECT_TRUE(Okno.GumbVsiUporabniki->Caption().startsWith("Vsi uporabniki\\n"));
            EXPECT_EQ(Okno.NaslovniTekstObdobja->Caption(), Danes);
            Click(*Okno.GumbNE);
        });
        korvex::testing::OdgovoriOknu<shell::TNastavitveMeni>(*Meni.Gumb[8], [&](shell::TNastavitveMeni& Okno) {
            EXPECT_FALSE(Meni.Timer1->Enabled());
            EXPECT_EQ(Okno.LabelUporabnik->Caption(), Meni.LabelUporabnik->Caption());
            Click(*Okno.GumbNE);
        });
        EXPECT_TRUE(Meni.Timer1->Enabled());

        QString Vprasanje;
        korvex::testing::OdgovoriOknu<shell::TPrenosNaFTP>(*Meni.Gumb6, [&](shell::TPrenosNaFTP& Okno) {
            EXPECT_TRUE(Meni.Timer1->Enabled());
            EXPECT_EQ(Okno.Caption(), "Uvoz podatkov cenika artiklov");
            EXPECT_EQ(Okno.ModeDelovanja->Text(), "UVOZCENIKA");
            EXPECT_EQ(Okno.NaslovSporocila->Caption(), "UVOZ PODATKOV CENIKA");
            EXPECT_EQ(Okno.PrvaVrstica->Caption(), "KLIKNI ZA UVOZ CENIKA!");
            EXPECT_EQ(Okno.PrvaVrstica->Left(), Okno.GumbIzberi->Left() + 50);
            EXPECT_EQ(Okno.PrvaVrstica->Top(), Okno.GumbNO->Top());
            EXPECT_FALSE(Okno.Memo1->isVisible());
            EXPECT_TRUE(Okno.GumbIzberi->isVisible());
            for (const auto& [Gumb, Barva] : {std::pair{Okno.GumbIzberi, 47479}, std::pair{Okno.GumbNO, 7856}}) {
                EXPECT_EQ(Gumb->Color(), os::TColor(Barva));
                EXPECT_EQ(Gumb->ColorTo(), os::TColor(Barva));
                EXPECT_EQ(Gumb->ColorMirror(), os::TColor(Barva));
                EXPECT_EQ(Gumb->ColorMirrorTo(), os::TColor(Barva));
            }
            OdgovoriObvestilu(Vprasanje, false);
            Click(*Okno.GumbNO);
        });
        EXPECT_EQ(Vprasanje, "VPRAŠANJE|Vsi gumbi blagajne bodo resetirani na privzeto.|Ali ste v to prepričani?");
    });
    EXPECT_EQ(Select("select tipka, sifra from tipkovnicaartiklov"), Tipke);

    // Another user's working time is headed with their name; without an FTP
    // folder entry 6 is disabled.
    LogIn(*Main, "B");
    Main->Ukaz->Close();
    Main->Ukaz->SQL().Clear();
    Main->Ukaz->SQL().Add("update podatkimaticni set ftpmapa = '  '");
    Main->Ukaz->ExecSQL();
    Main->MaticniPodatki->Close();
    Main->MaticniPodatki->Open();
    VMeniju([&](TSplosniMeni& Meni) {
        EXPECT_FALSE(Meni.Gumb6->Enabled());
        EXPECT_FALSE(Meni.Label10->Enabled());
        EXPECT_FALSE(Meni.AdvPanel12->Enabled());
        korvex::testing::OdgovoriOknu<TSeznamDelovniCas>(*Meni.Gumb[7], [&](TSeznamDelovniCas& Okno) {
            EXPECT_EQ(Okno.Label2->Caption(), "DELOVNI ČAS - Brez pravic");
            Click(*Okno.GumbNE);
        });
        korvex::testing::PosnemiOkno(Meni, QStringLiteral("splosni-meni"));
        // Nor has the list of closings its export.
        LogIn(*Main, "V");
        korvex::testing::OdgovoriOknu<TSeznamZakljuckov>(*Meni.Gumb[3], [&](TSeznamZakljuckov& Seznam) {
            EXPECT_FALSE(Seznam.GumbPrenosNaFTP->Enabled());
            Click(*Seznam.GumbNE);
        });
    });
}

// The list over a seeded month: days of any kind of document, a zero total,
// the seller buttons of a period (a fourth seller gets none), the seller
// kept across a period change, the reprint and the export of a marked day,
// and an empty period's zero date.
TEST_F(SplosniMeniTest, TheListOfClosingsOverASeededMonth)
{
    const TDanZakljucka D = Mesec();
    Zacni(D);
    const QDate Prvi(2026, 12, 1), Danes(2026, 12, 14), Nov1(2026, 11, 1), Nov30(2026, 11, 30);
    VSeznamu([&](TSeznamZakljuckov& Seznam) {
        EXPECT_EQ(Seznam.NaslovniTekstObdobja->Caption(), "Obdobje od 14.12.2026 do 14.12.2026");
        EXPECT_EQ(Tabela(Seznam), PricakovaneVrstice(D, Danes, Danes));
        EXPECT_TRUE(Seznam.GumbPrenosNaFTP->Enabled());

        Click(*Seznam.AdvGlowButton1);
        EXPECT_EQ(Seznam.NaslovniTekstObdobja->Caption(), "Obdobje od 01.12.2026 do 14.12.2026");
        const QStringList Vse = PricakovaneVrstice(D, Prvi, Danes);
        EXPECT_EQ(Tabela(Seznam), Vse);
        // The delivery notes' day and the zero total of the own-use day.
        ASSERT_EQ(Vse.size(), 5);
        EXPECT_TRUE(Vse[2].startsWith("10.12.2026|31,29|4,00|0,00|0,00|5,39|21,90")) << Vse[2].toStdString();
        EXPECT_TRUE(Vse[3].startsWith("09.12.2026|,00|0,00")) << Vse[3].toStdString();
        EXPECT_EQ(Prodajalci(Seznam), (QStringList{"Ana Novak=1", "Črt Žagar=2", "Cene Rupnik=3"}));

        // A seller, then last month: the seller stays chosen, the buttons are
        // November's.
        Click(*Seznam.GumbUporabnik[1]);
        EXPECT_EQ(Seznam.Label2->Caption(), "SEZNAM ZAKLJUČKOV - Črt Žagar");
        EXPECT_EQ(Seznam.FilterUporabnik->Text(), "2");
        EXPECT_EQ(Tabela(Seznam), PricakovaneVrstice(D, Prvi, Danes, "2"));
        EXPECT_EQ(Seznam.GumbUporabnik[1]->Color(), 0x0000B977);
        for (const ui::TTouchButton* G : {Seznam.GumbVsiUporabniki, Seznam.GumbUporabnik[0], Seznam.GumbUporabnik[2]})
            EXPECT_EQ(G->Color(), 0x005A5A5A);
        Click(*Seznam.GumbPretekliMesec);
        EXPECT_EQ(Seznam.NaslovniTekstObdobja->Caption(), "Obdobje od 01.11.2026 do 30.11.2026");
        EXPECT_EQ(Seznam.FilterUporabnik->Text(), "2");
        EXPECT_EQ(Tabela(Seznam), PricakovaneVrstice(D, Nov1, Nov30, "2"));
        EXPECT_EQ(Prodajalci(Seznam), (QStringList{"Črt Žagar=2", "Cene Rupnik=3"}));
        Click(*Seznam.GumbVsiUporabniki);
        EXPECT_EQ(Seznam.Label2->Caption(), "SEZNAM ZAKLJUČKOV - VSI UPORABNIKI");
        EXPECT_EQ(Tabela(Seznam), PricakovaneVrstice(D, Nov1, Nov30));
        EXPECT_EQ(Seznam.GumbVsiUporabniki->Color(), 0x0000B977);

        // The period dialog.
        AnswerModal([&](ui::TForm& Form) {
            auto& Izbira = dynamic_cast<TIzbiraObdobja&>(Form);
            EXPECT_EQ(Izbira.IzvorVnosa->Text(), "SEZNAMZAKLJUCKOV");
            Izbira.KoledarOd->SetDate(QDate(2026, 12, 8));
            Izbira.KoledarDo->SetDate(QDate(2026, 12, 10));
            Click(*Izbira.AdvGlowButton1);
        });
        Click(*Seznam.AdvGlowButton2);
        EXPECT_EQ(Seznam.NaslovniTekstObdobja->Caption(), "Obdobje od 08.12.2026 do 10.12.2026");
        EXPECT_EQ(Tabela(Seznam), PricakovaneVrstice(D, QDate(2026, 12, 8), QDate(2026, 12, 10)));
        korvex::testing::PosnemiOkno(Seznam, QStringLiteral("seznam-zakljuckov"));

        // Last week's day marked: printed again and exported again.
        Click(*Seznam.GumbVrsticaDol);
        Click(*Seznam.GumbVrsticaDol);
        const std::size_t Posli0 = Posli();
        QString Vprasanje, Izvoz;
        OdgovoriObvestilu(Vprasanje);
        Click(*Seznam.GumbSkupine);
        EXPECT_EQ(Vprasanje, "VPRAŠANJE|Označen je blagajniški zaključek 08.12.2026.|Ali ga želite ponovno natisniti?");
        EXPECT_EQ(Posli(), Posli0 + 1);
        OdgovoriObvestilu(Vprasanje);
        OdgovoriObvestilu(Izvoz);
        Click(*Seznam.GumbPrenosNaFTP);
        EXPECT_EQ(Vprasanje, "VPRAŠANJE|Označen je blagajniški zaključek 08.12.2026.|Ali ga želite ponovno izvoziti v TXT?");
        EXPECT_EQ(Izvoz, "OBVESTILO|Promet blagajne z dne 08.12.2026|je bil uspešno skopiran na strežnik.");

        // An empty period: both questions name the zero date; a yes runs
        // them for it.
        Click(*Seznam.GumbRocnoPotrdi);
        EXPECT_EQ(Tabela(Seznam), QStringList{});
        OdgovoriObvestilu(Vprasanje);
        Click(*Seznam.GumbSkupine);
        EXPECT_EQ(Vprasanje, "VPRAŠANJE|Označen je blagajniški zaključek 30.12.1899.|Ali ga želite ponovno natisniti?");
        OdgovoriObvestilu(Vprasanje);
        Click(*Seznam.GumbPrenosNaFTP);
        EXPECT_EQ(Vprasanje, "VPRAŠANJE|Označen je blagajniški zaključek 30.12.1899.|Ali ga želite ponovno izvoziti v TXT?");
    });
    PreveriZakljucek(kTeden);
    // Today's row is untouched; the files are named with today's date.
    EXPECT_TRUE(korvex::testing::VrsticaZakljucka(Mapa(), Datum(kDanes)).UraNull);
    auto PrvaVrstica = [this](const char* Ime) {
        const std::string Bajti = korvex::testing::BajtiDatoteke(Prenosi() + "/" + Ime);
        return os::Cp1250ToUtf8(Bajti.substr(0, Bajti.find("\r\n")));
    };
    EXPECT_EQ(PrvaVrstica("1-261214-1.txt"), "Zakljucek blagajne za dan: 08.12.2026;");
    EXPECT_EQ(PrvaVrstica("1-261214-2.txt"), "Zakljucek blagajne za dan: 30.12.1899;");
    EXPECT_EQ(NaPeerju(), std::vector<std::string>{"MP-PE1-2026-12-08-1.txt"});
    PreveriIzvoz("MP-PE1-2026-12-08-1.txt");
    // The zero date's traffic file is empty and stays at home.
    EXPECT_EQ(fs::file_size(Prenosi() + "/MP-PE1-1899-12-30-1.txt"), 0u);
}

}  // namespace
}  // namespace korvex::backoffice
