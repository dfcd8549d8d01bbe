#include "app/sales/davcna_blagajna_form.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "app/shell/dzentavo_form.h"
#include "app/shell/maintenance/maker_peer_testsupport.h"
#include "app/shell/maintenance/maker_services.h"
#include "app/shell/settings/nastavitve_form.h"
#include "app/shell/settings/nastavitve_meni_form.h"
#include "app/shell/obvestilo_form.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "engine/core/values/date_time.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/fiscal/testing/fiscal_test_certificates.h"
#include "platform/fiscal/testing/fiscal_test_service.h"
#include "platform/net/net_peers_testsupport.h"
#include "platform/os/codepage1250.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::sales {
namespace {

namespace fs = std::filesystem;
using fiscal::testing::TFiscalTestService;
using fiscal::testing::TTestCertificates;
using shell::TdZentavo;
using shell::TNastavitve;
using net::testing::TFtpPeer;

std::string DavcnaVsebina(const fs::path& Path)
{
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

const char* const kDavcnaMaticni =
    "Leto=2020;Naziv1=Trgovina Lipa d.o.o.;Naslov1=Celovška 10;Posta=1000;Kraj=Ljubljana;ID=SI12345678;"
    "MailKontakta=lipa@lipa.si;TelefonKontakta=01 234 56 78;ImeKontakta=Ana Novak";

// A premise in a building, complete; the endpoints are added per test.
const std::string kDavcnaProstor =
    "Davcna=12345678;OznakaPoslovnegaProstora=TRGOVINA1;OznakaElektronskeNaprave=BLAG1;"
    "CertifikatFURS=client.p12;Opomba=Lipa;Ulica=Trg 1 & 2 <Šiška>;HisnaStevilka=5;DodatekStevilki=a;"
    "Naselje=Črnuče;Posta=Ljubljana;PostnaStevilka=1231;KatastrskaObcine=2606;StevilkaStavbe=1234;"
    "StevilkaDelaStavbe=12;DatumZacetka=2016-01-05;PremicniProstor=N;Prijavljen=0";

// A notice as shown: caption, its two lines and the list.
struct TDavcnoObvestilo {
    QString Naslov, Prva, Druga;
    QStringList Seznam;
};

class DavcnaBlagajnaTest : public testing::ShellTest {
protected:
    // The program folder holds the built library and the certificate
    // unless told otherwise; the fiscal row gets Extra.
    TdZentavo& Zacni(const std::string& Extra, bool Knjiznica = true)
    {
        if (Knjiznica) fs::copy_file(KORVEX_FISCAL_LIBRARY, Program.path() / "tqFurs.dll");
        fs::copy_file(TTestCertificates::File("client.p12"), Program.path() / "client.p12");
        // The rows reach the table as bytes of the code page. The version
        // stamp spares the start a builder's run, which no case here tests.
        MakeTables({{"podatkimaticni",
                     {*os::Utf8ToCp1250(std::string(kDavcnaMaticni) + ";" + VersionStamp())}},
                    {"podatkimaticnifurs",
                     {*os::Utf8ToCp1250(kDavcnaProstor + ";CertifikatGeslo=" + TTestCertificates::kPassword + ";" +
                                        Extra)}}});
        shell::TShellServices Services;
        Services.Davcna = std::make_unique<TDavcnaBlagajnaStoritve>();
        TdZentavo& Okno = Start(std::move(Services));
        EXPECT_TRUE(Okno.Started());
        return Okno;
    }
    // The "FURS" page filled as the settings menu fills it.
    TNastavitve& Stran()
    {
        auto* Meni = ui::Create<shell::TNastavitveMeni>(*Main);
        TNastavitve* Okno = shell::PripraviNastavitve(*Main, nullptr, {"FURS", "", ""});
        Meni->NapolniNastavitve(*Okno, "FURS");
        delete Meni;
        Okno->show();
        Strani.emplace_back(Okno);
        return *Okno;
    }
    // Answers the next Count notices, keeping what they showed.
    void Obvestila(int Count)
    {
        for (int I = 0; I < Count; ++I)
            testing::AnswerModal([this](ui::TForm& Form) {
                auto& N = dynamic_cast<shell::TObvestilo&>(Form);
                Prikazana.push_back({N.NaslovSporocila->Caption(), N.PrvaVrstica->Caption(),
                                     N.DrugaVrstica->Caption(), N.Memo1->Lines().ToStringList()});
                testing::Click(*N.GumbNadaljuj);
            });
    }
    void Nastavi(const char* Field, const std::string& Value)
    {
        Main->MaticniPodatkiFURS->Edit();
        Main->MaticniPodatkiFURS->FieldByName(Field)->SetAsString(Value);
        Main->MaticniPodatkiFURS->Post();
    }
    void TearDown() override
    {
        Strani.clear();
        testing::ShellTest::TearDown();
    }

    std::vector<TDavcnoObvestilo> Prikazana;
    std::vector<std::unique_ptr<TNastavitve>> Strani;
};

// Today as dd.mm.yyyy.
std::string Danes(rezezo::TDateTime Value = rezezo::LocalNow())
{
    int Year = 0, Month = 0, Day = 0;
    rezezo::DecodeDate(Value, Year, Month, Day);
    return QString::asprintf("%02d.%02d.%04d", Day, Month, Year).toStdString();
}

TEST(DavcnaVrstica, TrimsAndEscapesOnlyTheMarkupCharacters)
{
    EXPECT_EQ(Vrstica(" Street ", "  Trg 1 & 2 <A> \"B\" 'C' č "),
              "<fu:Street>Trg 1 &amp; 2 &lt;A&gt; \"B\" 'C' č</fu:Street>");
    EXPECT_EQ(Vrstica("Community", "   "), "<fu:Community></fu:Community>");
}

TEST_F(DavcnaBlagajnaTest, PremiseDocumentMatchesTheHandWrittenFiles)
{
    Zacni("URLFURS=https://127.0.0.1:1/ok");
    struct TPrimer {
        const char* Tip;
        const char* Dodatek;
        const char* Naselje;
        const char* Zaprtje;
        const char* Datoteka;
    };
    const TPrimer Primeri[] = {
        {"N", "a", "Črnuče", " ", "prostor_stavba.xml"},
        {"N", "", "   ", "", "prostor_stavba_brez_dodatka.xml"},
        {"A", "a", "Črnuče", "Z", "prostor_premicni_odjava.xml"},
    };
    for (const TPrimer& Primer : Primeri) {
        Nastavi("PremicniProstor", Primer.Tip);
        Nastavi("DodatekStevilki", Primer.Dodatek);
        Nastavi("Naselje", Primer.Naselje);
        Nastavi("Zaprtje", Primer.Zaprtje);
        std::unique_ptr<TDavcnaBlagajna> Okno(ui::Create<TDavcnaBlagajna>(*Main));
        Okno->DatotekaXMLProstor();
        EXPECT_EQ(DavcnaVsebina(Okno->DatotekaProstora()),
                  DavcnaVsebina(fs::path(KORVEX_SALES_TESTDATA) / Primer.Datoteka))
            << Primer.Datoteka;
    }
    EXPECT_FALSE(fs::exists(Program.path() / "Prenosi/TempProstor.xml.tmp"));
}

TEST_F(DavcnaBlagajnaTest, RegistersAndClosesThePremiseAndAFailureChangesNothing)
{
    TFiscalTestService Service;
    TdZentavo& Okno = Zacni("URLFURS=" + Service.Url("ok"));
    TNastavitve& Page = Stran();

    Obvestila(1);
    testing::Click(*Page.GumbRegistracijaProstora);
    ASSERT_EQ(Prikazana.size(), 1u);
    EXPECT_EQ(Prikazana[0].Naslov, "SPOROČILO FURS");
    EXPECT_EQ(Prikazana[0].Prva, "Poslovni prostor TRGOVINA1");
    EXPECT_EQ(Prikazana[0].Druga, "je bil uspešno registiran!");
    auto Journal = Service.Journal();
    ASSERT_EQ(Journal.size(), 1u);
    EXPECT_NE(Journal[0].Path.find("/ok/"), std::string::npos) << Journal[0].Path;
    EXPECT_NE(Journal[0].Body.find("BusinessPremiseRequest"), std::string::npos);
    EXPECT_NE(Journal[0].Body.find("TRGOVINA1"), std::string::npos);
    EXPECT_NE(Journal[0].Body.find("Trg 1 &amp; 2"), std::string::npos);
    EXPECT_NE(Journal[0].Body.find("SignatureValue"), std::string::npos);
    EXPECT_EQ(Journal[0].Body.find("ClosingTag"), std::string::npos);
    EXPECT_NE(Journal[0].Subject.find(TTestCertificates::kClientName), std::string::npos) << Journal[0].Subject;

    EXPECT_EQ(Select("select prijavljen, datumprijave from podatkimaticnifurs"),
              (std::vector<std::string>{"True|" + Danes()}));
    EXPECT_TRUE(Okno.MaticniPodatkiFURS->FieldByName("Prijavljen")->AsBoolean());
    EXPECT_EQ(Danes(Okno.MaticniPodatkiFURS->FieldByName("DatumPrijave")->AsDateTime()), Danes());
    EXPECT_EQ(Page.NapisRegistracije->Caption(), "Registracija: " + QString::fromStdString(Danes()) + " 00:00:00");
    EXPECT_EQ(Page.GumbRegistracijaProstora->Caption(), "ODJAVA");
    EXPECT_FALSE(Page.VnosTipProstora->Enabled());
    for (ui::TEdit* Polje : {Page.VnosProstor, Page.VnosNaprava, Page.VnosDavcna, Page.VnosCertifikat,
                             Page.VnosGesloCert, Page.VnosOpomba, Page.VnosUlica, Page.VnosHisnaStevilka,
                             Page.VnosDodatekStevilki, Page.VnosNaselje, Page.VnosPostaProstora,
                             Page.VnosKrajProstora, Page.VnosObcina, Page.VnosStavba, Page.VnosDelStavbe})
        EXPECT_TRUE(Polje->ReadOnly()) << Polje->objectName().toStdString();
    testing::ExpectNotBlank(testing::Grab(Page, "nastavitve_furs_registriran"), Page.size());

    // Closing.
    Obvestila(1);
    testing::Click(*Page.GumbRegistracijaProstora);
    ASSERT_EQ(Prikazana.size(), 2u);
    EXPECT_EQ(Prikazana[1].Druga, "je bil uspešno odjavljen!");
    Journal = Service.Journal();
    ASSERT_EQ(Journal.size(), 2u);
    EXPECT_NE(Journal[1].Body.find("ClosingTag>Z<"), std::string::npos);
    EXPECT_EQ(Select("select prijavljen, zaprtje from podatkimaticnifurs"), (std::vector<std::string>{"False|"}));
    EXPECT_FALSE(Okno.MaticniPodatkiFURS->FieldByName("Prijavljen")->AsBoolean());
    EXPECT_EQ(Page.NapisRegistracije->Caption(), "Registracija: še ni");
    EXPECT_EQ(Page.GumbRegistracijaProstora->Caption(), "REGISTRACIJA");
    EXPECT_TRUE(Page.VnosTipProstora->Enabled());
    EXPECT_FALSE(Page.VnosUlica->ReadOnly());

    // An error reply is shown as it came and changes nothing.
    const auto Prej = Select("select prijavljen, datumprijave, zaprtje from podatkimaticnifurs");
    Nastavi("URLFURS", Service.Url("err"));
    Obvestila(1);
    EXPECT_FALSE(Okno.Davcna().RegistrirajPoslovniProstor(Okno));
    ASSERT_EQ(Prikazana.size(), 3u);
    EXPECT_EQ(Prikazana[2].Naslov, "SPOROČILO FURS");
    EXPECT_EQ(Prikazana[2].Prva, "");
    ASSERT_FALSE(Prikazana[2].Seznam.isEmpty());
    EXPECT_TRUE(Prikazana[2].Seznam[0].startsWith("ERR:")) << Prikazana[2].Seznam.join('|').toStdString();
    EXPECT_EQ(Service.Journal().size(), 3u);
    EXPECT_EQ(Select("select prijavljen, datumprijave, zaprtje from podatkimaticnifurs"), Prej);
    EXPECT_FALSE(Okno.MaticniPodatkiFURS->FieldByName("Prijavljen")->AsBoolean());

    // No library, and none to fetch: false without a word.
    fs::remove(Program.path() / "tqFurs.dll");
    testing::PointMakerAccountsAt(testing::ClosedLoopbackPort());
    EXPECT_FALSE(Okno.Davcna().RegistrirajPoslovniProstor(Okno));
    EXPECT_EQ(Prikazana.size(), 3u);
    EXPECT_EQ(Service.Journal().size(), 3u);
    EXPECT_EQ(Select("select prijavljen, datumprijave, zaprtje from podatkimaticnifurs"), Prej);
    EXPECT_EQ(testing::PendingAnswers(), 0);
}


TEST_F(DavcnaBlagajnaTest, PageChecksShowOneNoticeEachInOrderAndNeverCallTheService)
{
    TFiscalTestService Service;
    Zacni("URLFURS=" + Service.Url("ok"));
    struct TPrimer {
        std::vector<std::pair<ui::TEdit* TNastavitve::*, QString>> Vnosi;
        QStringList Sporocila;
    };
    const std::vector<TPrimer> Primeri = {
        {{{&TNastavitve::VnosProstor, "P-1"}, {&TNastavitve::VnosDavcna, "1234567"},
          {&TNastavitve::VnosKrajProstora, ""}},
         {"Oznaka prostora vsebuje pomišljaj!", "Davčna številka nima 8 mest!", "Kraj ni vnešen!"}},
        {{{&TNastavitve::VnosProstor, "P 1"}}, {"Oznaka prostora vsebuje presledek!"}},
        {{{&TNastavitve::VnosProstor, " "}}, {"Oznaka prostora ni vnešena!", "Oznaka prostora vsebuje presledek!"}},
        {{{&TNastavitve::VnosDavcna, "   "}}, {"Davčna številka ni vnešena!"}},
        {{{&TNastavitve::VnosCertifikat, "cert.P12"}}, {"Ime datoteke ni certifikat!"}},
    };
    // Each case starts from the complete premise on the same page; what a
    // case typed stays stored and is typed over by the next.
    std::vector<ui::TEdit* TNastavitve::*> Polja{
        &TNastavitve::VnosProstor, &TNastavitve::VnosNaprava,        &TNastavitve::VnosDavcna,
        &TNastavitve::VnosCertifikat, &TNastavitve::VnosOpomba,      &TNastavitve::VnosKrajProstora};
    TNastavitve& Page = Stran();
    QStringList Dobra;
    for (auto Polje : Polja) Dobra << (Page.*Polje)->Text();
    for (const TPrimer& Primer : Primeri) {
        for (std::size_t I = 0; I < Polja.size(); ++I) (Page.*Polja[I])->SetText(Dobra[int(I)]);
        for (const auto& Vnos : Primer.Vnosi) (Page.*Vnos.first)->SetText(Vnos.second);
        Prikazana.clear();
        Obvestila(int(Primer.Sporocila.size()));
        testing::Click(*Page.GumbRegistracijaProstora);
        QStringList Videna;
        for (const TDavcnoObvestilo& N : Prikazana) {
            EXPECT_EQ(N.Naslov, "SPOROČILO KORVEX");
            EXPECT_EQ(N.Druga, "Registracija ni mogoča!");
            Videna << N.Prva;
        }
        EXPECT_EQ(Videna, Primer.Sporocila);
        EXPECT_EQ(Page.GumbRegistracijaProstora->Caption(), "Registracija");
        // The page was saved before the checks.
        if (&Primer == &Primeri.front()) {
            EXPECT_EQ(Select("select oznakaposlovnegaprostora, davcna, posta from podatkimaticnifurs"),
                      (std::vector<std::string>{"P-1|1234567|"}));
        }
    }
    EXPECT_TRUE(Service.Journal().empty());
    EXPECT_EQ(testing::PendingAnswers(), 0);
}

TEST_F(DavcnaBlagajnaTest, TheLibraryIsFetchedWhenMissingOrForced)
{
    TFiscalTestService Service;
    TdZentavo& Okno = Zacni("URLFURS=" + Service.Url("ok"), false);
    TFtpPeer Peer;
    testing::WriteFileIn(Peer.Root() / "Halmira/Tamberic/tqFURS.dll", DavcnaVsebina(KORVEX_FISCAL_LIBRARY));
    testing::PointMakerAccountsAt(Peer.Port());
    const fs::path Lokalna = Program.path() / "tqFURS.dll";

    Obvestila(1);
    EXPECT_TRUE(Okno.Davcna().RegistrirajPoslovniProstor(Okno));
    ASSERT_EQ(Prikazana.size(), 1u);
    EXPECT_EQ(Prikazana[0].Druga, "je bil uspešno registiran!");
    EXPECT_EQ(Service.Journal().size(), 1u);
    EXPECT_TRUE(fs::exists(Lokalna));

    // Present: kept as it is unless forced.
    testing::WriteFileIn(Lokalna, "stara knjižnica");
    Okno.Davcna().PreveriKnjiznico(Okno, false);
    EXPECT_EQ(DavcnaVsebina(Lokalna), "stara knjižnica");
    Okno.Davcna().PreveriKnjiznico(Okno, true);
    EXPECT_EQ(DavcnaVsebina(Lokalna), DavcnaVsebina(KORVEX_FISCAL_LIBRARY));
    EXPECT_EQ(testing::PendingAnswers(), 0);
}

TEST_F(DavcnaBlagajnaTest, ConnectionTestEchoesOrInstallsTheSigningComponent)
{
    TFiscalTestService Service;
    Zacni("URLFURS=" + Service.Url("ok") + ";URLFURSTest=" + Service.Url("fault"));
    testing::PointMakerAccountsAt(testing::ClosedLoopbackPort());
    TNastavitve& Page = Stran();
    Obvestila(1);
    testing::Click(*Page.GumbTestPovezave);
    ASSERT_EQ(Prikazana.size(), 1u);
    EXPECT_EQ(Prikazana[0].Naslov, "SPOROČILO FURS");
    EXPECT_EQ(Prikazana[0].Seznam, QStringList{"Povezava na FURS deluje!"});
    ASSERT_EQ(Service.Journal().size(), 1u);
    EXPECT_NE(Service.Journal()[0].Path.find("/ok/"), std::string::npos);

    // The designated test tax number goes to the test endpoint.
    Nastavi("Davcna", shell::TMakerServices::TestnaDavcna);
    Obvestila(1);
    testing::Click(*Page.GumbTestPovezave);
    ASSERT_EQ(Service.Journal().size(), 2u);
    EXPECT_NE(Service.Journal()[1].Path.find("/fault/"), std::string::npos) << Service.Journal()[1].Path;

    // Without the library and with nothing to fetch, the installer is
    // looked for and found missing.
    fs::remove(Program.path() / "tqFurs.dll");
    Prikazana.clear();
    Obvestila(2);
    testing::Click(*Page.GumbTestPovezave);
    ASSERT_EQ(Prikazana.size(), 2u);
    EXPECT_EQ((QStringList{Prikazana[0].Naslov, Prikazana[0].Prva, Prikazana[0].Druga}),
              (QStringList{"SPOROČILO ZENTAVO", "Sistem nima nameščeno Capicom.dll.",
                           "Klikni in POČAKAJ za zagon namestitve!"}));
    EXPECT_EQ((QStringList{Prikazana[1].Naslov, Prikazana[1].Prva, Prikazana[1].Druga}),
              (QStringList{"SPOROČILO KORVEX", "Instalacija Capicom ni mogoča!", "Manjka tqCapicom.exe"}));
    EXPECT_EQ(Service.Journal().size(), 2u);
    EXPECT_EQ(testing::PendingAnswers(), 0);
}

}  // namespace
}  // namespace korvex::sales
