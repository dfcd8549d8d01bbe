// The document list over real dokumenti and pozicije, opened through the
// installed back-office operations: the kinds and their colours, the period
// buttons and the period dialog, the search answered on the real keypad,
// the selected document's content, and the real document menu with the
// list filled again after it.
#include "app/backoffice/documents/seznam_dokumentov_form.h"

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>

#include "app/backoffice/back_office_operations.h"
#include "app/backoffice/izbira_obdobja_form.h"
#include "app/backoffice/lists/seznami_testsupport.h"
#include "app/sales/bill/dokument_meni_form.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/login/prijava_form.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "engine/core/values/date_time.h"
#include "engine/sql/testing/app_statements.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/planner_calendar.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::backoffice {
namespace {

using korvex::testing::Vrstice;

// A stored document: its kind, number and day, created at 09:00, its amount
// its number; Vec ("Column=Value;...") adds or replaces columns.
std::string Dokument(const char* Vrsta, int Stevilka, const char* Datum, const QString& Vec = {})
{
    const QString St = QString::number(Stevilka);
    QStringList Stolpci{QStringLiteral("Dokument=") + Vrsta, "Stevilka=" + St, QStringLiteral("Datum=") + Datum,
                        QStringLiteral("Kreirano=") + Datum + " 09:00", "Leto=2026", "SifraUporabnika=A0",
                        "PoslovniProstor=PP1", "ElektronskaNaprava=EN1", "Znesek=" + St,
                        QStringLiteral("Kljuc=") + Vrsta + St + "20261PP1"};
    for (const QString& Stolpec : Vec.split(';', Qt::SkipEmptyParts)) {
        const QString Ime = Stolpec.section('=', 0, 0) + '=';
        Stolpci.erase(std::remove_if(Stolpci.begin(), Stolpci.end(), [&](const QString& S) { return S.startsWith(Ime); }),
                      Stolpci.end());
        Stolpci << Stolpec;
    }
    return Stolpci.join(';').toStdString();
}

// Today is Monday 30 March 2026: "Pretekli mesec" is February, "Včeraj"
// holds nothing. IP 10 shares its number with today's MP 10.
std::vector<std::string> Dokumenti()
{
    return {
        Dokument("MP", 1, "2026-01-31"),
        Dokument("MP", 2, "2026-02-01"),
        Dokument("MP", 3, "2026-02-28"),
        Dokument("MP", 4, "2026-03-01"),
        Dokument("IP", 10, "2026-03-02"),
        Dokument("MP", 5, "2026-03-05"),
        Dokument("MP", 6, "2026-03-06"),
        Dokument("MP", 8, "2026-03-30",
                 "StornoRacun=PP1-EN1-7;Gotovina=0;Kartice=3;Ostalo=1.25;Boni=2;Negotovina=4;Stranka=S2"),
        Dokument("IP", 11, "2026-03-30"),
        Dokument("LR", 12, "2026-03-30"),
        Dokument("MP", 9, "2026-03-30"),
        Dokument("MP", 10, "2026-03-30", "Kreirano=2026-03-30 09:15;Znesek=1237.5;Gotovina=1237.5;Boni=0;Stranka=S1"),
    };
}

class SeznamDokumentovTest : public testing::ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        StaraUra = rezezo::SetLocalClock([] {
            return rezezo::ComposeDateTime(*rezezo::TryEncodeDate(2026, 3, 30), *rezezo::TryEncodeTime(10, 0, 0, 0));
        });
        MakeTables({{"podatkimaticni",
                     {VersionStamp() + ";Naziv1=Bar Pri Lipi;Naziv2=Gostinstvo d.o.o.;Naslov1=Glavna 1;Posta=1000;"
                                       "Kraj=Ljubljana"}},
                    {"uporabniki", {"Naziv1=Admin;SifraUporabnika=A0;Geslo=A0;Davcna=90000000;Administrator=1"}},
                    {"dokumenti", Dokumenti()},
                    {"pozicije",
                     {"Dokument=MP;Stevilka=10;Opis1=Kava;Kolicina=2;Pc=1.5;Kljuc=MP1020261PP1",
                      "Dokument=MP;Stevilka=10;Opis1=Torta;Kolicina=1;Pc=1234.5;Kljuc=MP1020261PP1",
                      "Dokument=MP;Stevilka=8;Opis1=Sok;Kolicina=-1;Pc=3;Kljuc=MP820261PP1"}}});
        shell::TShellServices Services;
        Services.Zaledje = std::make_unique<TBackOfficeOperations>();
        ASSERT_TRUE(Start(std::move(Services)).Started());
        LogIn(*Main, "A0");
    }
    void TearDown() override
    {
        ShellTest::TearDown();
        rezezo::SetLocalClock(StaraUra);
    }
    // The list as the general menu opens it through the installed
    // operations, Answer run in its modal loop; closed afterwards.
    void Odpri(const std::function<void(TSeznamDokumentov&)>& Answer)
    {
        bool Odprt = false;
        testing::AnswerModal([&](ui::TForm& Form) {
            auto* Okno = dynamic_cast<TSeznamDokumentov*>(&Form);
            ASSERT_NE(Okno, nullptr);
            Odprt = true;
            Answer(*Okno);
            testing::Click(*Okno->GumbNE);
        });
        Main->Zaledje().SeznamDokumentov(*Main);
        EXPECT_TRUE(Odprt);
        EXPECT_EQ(testing::PendingAnswers(), 0);
    }

    rezezo::TLocalClock StaraUra;
};

QStringList Racuni(const TSeznamDokumentov& Okno) { return Vrstice(*Okno.DBAdvGrid1, "Stevilka"); }
// The content's lines, one text for a readable difference.
QString Vsebina(const TSeznamDokumentov& Okno) { return Okno.VsebinaRacuna->Lines().ToStringList().join('\n'); }

// The keypad answered by clicks on its keys, then confirmed.
void Iskanje(TSeznamDokumentov& Okno, const QString& Stevilka)
{
    testing::AnswerModal([Stevilka](ui::TForm& Form) {
        auto* Tipkovnica = dynamic_cast<shell::TPrijava*>(&Form);
        ASSERT_NE(Tipkovnica, nullptr);
        EXPECT_EQ(Tipkovnica->NaslovSporocila->Caption(), "ISKANI RAČUN");
        EXPECT_EQ(Tipkovnica->VnosMode->Text(), "STEVILKADOKUMENTA");
        EXPECT_EQ(Tipkovnica->VnosGeslo->PasswordChar(), QChar());
        EXPECT_EQ(Tipkovnica->VnosGeslo->Font().Size, 24);
        for (const QChar Cifra : Stevilka) testing::Click(*Tipkovnica->Tipka[std::size_t(Cifra.digitValue())]);
        testing::Click(*Tipkovnica->TipkaVpis);
    });
    testing::Click(*Okno.GumbIskanjeRacuna);
}

TEST_F(SeznamDokumentovTest, KindsPeriodsAndTheSearchByNumber)
{
    Odpri([&](TSeznamDokumentov& Okno) {
        // As the general menu opens it: today's retail bills, newest first.
        EXPECT_EQ(Okno.Label2->Caption(), "SEZNAM DOKUMENTOV - BLAGAJNA");
        EXPECT_EQ(Okno.VrstaDokumenta->Text(), "MP");
        EXPECT_EQ(Okno.NaslovniTekstObdobja->Caption(), "Obdobje od 30.03.2026 do 30.03.2026");
        EXPECT_EQ(Racuni(Okno), QStringList({"10", "9", "8"}));
        EXPECT_EQ(Okno.LabelUporabnik->Caption(), Main->LabelUporabnik->Caption());
        EXPECT_EQ(Vrstice(*Okno.DBAdvGrid1, "Znesek").first(), "1.237,50");
        EXPECT_FALSE(Okno.DatumOd->isVisibleTo(&Okno) || Okno.IskaniRacun->isVisibleTo(&Okno) ||
                     Okno.VrstaDokumenta->isVisibleTo(&Okno));
        EXPECT_EQ(Okno.DBAdvGrid1->Columns(0)->Width(), 0);
        EXPECT_EQ(Okno.DBAdvGrid1->DefaultRowHeight(), 40);
        EXPECT_TRUE(Okno.DBAdvGrid1->RowSelect());

        // Each kind paints itself chosen and the others plain, titles the
        // list and fills it with its own documents.
        const struct {
            ui::TTouchButton* Gumb;
            const char* Vrsta;
            const char* Naslov;
            QStringList Racuni;
        } Vrste[] = {
            {Okno.GumbDobavnice, "IP", "SEZNAM DOKUMENTOV - DOBAVNICE", {"11"}},
            {Okno.GumbLastnaRaba, "LR", "SEZNAM DOKUMENTOV - LASTNA PORABA", {"12"}},
            {Okno.GumbBlagajna, "MP", "SEZNAM DOKUMENTOV - BLAGAJNA", {"10", "9", "8"}},
        };
        for (const auto& V : Vrste) {
            SCOPED_TRACE(V.Vrsta);
            testing::Click(*V.Gumb);
            EXPECT_EQ(Okno.VrstaDokumenta->Text(), V.Vrsta);
            EXPECT_EQ(Okno.Label2->Caption(), V.Naslov);
            EXPECT_EQ(Racuni(Okno), V.Racuni);
            for (ui::TTouchButton* Gumb : {Okno.GumbBlagajna, Okno.GumbDobavnice, Okno.GumbLastnaRaba})
                EXPECT_EQ(Gumb->Color(), Gumb == V.Gumb ? 0x0000B977 : 0x005A5A5A) << Gumb->Caption().toStdString();
        }
        // As painted: the chosen kind in its colour, the others plain.
        testing::Click(*Okno.GumbDobavnice);
        const QImage Slika = testing::Grab(Okno, QStringLiteral("SeznamDokumentov-Dobavnice"));
        for (ui::TTouchButton* Gumb : {Okno.GumbBlagajna, Okno.GumbDobavnice}) {
            const QPoint Tocka = Gumb->mapTo(&Okno, QPoint(8, Gumb->Height() / 2));
            testing::ExpectColorAt(Slika, Tocka.x(), Tocka.y(), Gumb == Okno.GumbDobavnice ? 0x0000B977 : 0x005A5A5A);
        }
        testing::Click(*Okno.GumbBlagajna);

        // The period buttons; "Pretekli mesec" on 30 March is February.
        const struct {
            ui::TTouchButton* Gumb;
            const char* Obdobje;
            QStringList Racuni;
        } Obdobja[] = {
            {Okno.GumbPretekliMesec, "Obdobje od 01.02.2026 do 28.02.2026", {"3", "2"}},
            {Okno.GumbRocnoPotrdi, "Obdobje od 29.03.2026 do 29.03.2026", {}},
            {Okno.AdvGlowButton1, "Obdobje od 01.03.2026 do 30.03.2026", {"10", "9", "8", "6", "5", "4"}},
            {Okno.GumbTestPovezave, "Obdobje od 30.03.2026 do 30.03.2026", {"10", "9", "8"}},
        };
        for (const auto& O : Obdobja) {
            SCOPED_TRACE(O.Obdobje);
            testing::Click(*O.Gumb);
            EXPECT_EQ(Okno.NaslovniTekstObdobja->Caption(), O.Obdobje);
            EXPECT_EQ(Racuni(Okno), O.Racuni);
        }

        // "Od-do": the dialog's 1 to 5 March, and the kind kept.
        testing::AnswerModal([](ui::TForm& Form) {
            auto* Izbira = dynamic_cast<TIzbiraObdobja*>(&Form);
            ASSERT_NE(Izbira, nullptr);
            EXPECT_EQ(Izbira->IzvorVnosa->Text(), "SEZNAMDOKUMENTOV");
            Izbira->KoledarOd->SetDate(QDate(2026, 3, 1));
            Izbira->KoledarDo->SetDate(QDate(2026, 3, 5));
            testing::Click(*Izbira->AdvGlowButton1);
        });
        testing::Click(*Okno.AdvGlowButton2);
        EXPECT_EQ(Okno.NaslovniTekstObdobja->Caption(), "Obdobje od 01.03.2026 do 05.03.2026");
        EXPECT_EQ(Racuni(Okno), QStringList({"5", "4"}));
        EXPECT_TRUE(Okno.Timer1->Enabled());

        // A date picked rewrites the heading and leaves the list.
        Okno.DatumDo->SetDate(QDate(2026, 3, 6));
        Okno.DatumDo->OnChange(Okno.DatumDo);
        EXPECT_EQ(Okno.NaslovniTekstObdobja->Caption(), "Obdobje od 01.03.2026 do 06.03.2026");
        EXPECT_EQ(Racuni(Okno), QStringList({"5", "4"}));

        // The search ignores the period, keeps the kind and empties itself;
        // the next period button shows the period again.
        testing::Click(*Okno.GumbPretekliMesec);
        const struct {
            ui::TTouchButton* Vrsta;
            const char* Stevilka;
            QStringList Racuni;
            const char* Kljuc;
        } Iskanja[] = {
            {Okno.GumbBlagajna, "10", {"10"}, "MP1020261PP1"},
            {Okno.GumbDobavnice, "10", {"10"}, "IP1020261PP1"},
            {Okno.GumbBlagajna, "77", {}, nullptr},
        };
        for (const auto& I : Iskanja) {
            SCOPED_TRACE(std::string(I.Stevilka) + " " + Okno.VrstaDokumenta->Text().toStdString());
            testing::Click(*I.Vrsta);
            Iskanje(Okno, QString::fromLatin1(I.Stevilka));
            EXPECT_EQ(Racuni(Okno), I.Racuni);
            if (I.Kljuc != nullptr) EXPECT_EQ(Vrstice(*Okno.DBAdvGrid1, "Kljuc"), QStringList{I.Kljuc});
            EXPECT_EQ(Okno.IskaniRacun->Text(), "");
            EXPECT_EQ(Okno.NaslovniTekstObdobja->Caption(), "Obdobje od 01.02.2026 do 28.02.2026");
        }
        EXPECT_EQ(Okno.VrstaDokumenta->Text(), "MP");
        testing::Click(*Okno.GumbPretekliMesec);
        EXPECT_EQ(Racuni(Okno), QStringList({"3", "2"}));
    });
}

TEST_F(SeznamDokumentovTest, ContentOfTheSelectedDocumentAndItsMenu)
{
    Odpri([&](TSeznamDokumentov& Okno) {
        const QStringList Podjetje{"Bar Pri Lipi", "Gostinstvo d.o.o.", "Glavna 1", "1000 Ljubljana"};
        const QString Glava = QStringLiteral("Artikel                       \tKol\tCena");
        ASSERT_EQ(Glava.indexOf('\t'), 30);
        // Bill 10: a customer, no storno, a zero voucher total; bill 9 no
        // lines or payments; bill 8 a storno, a returned line and every
        // payment but cash.
        const QStringList Pricakovane[] = {
            Podjetje + QStringList{"Datum:30.03.2026", "Stranka:S1", Glava, "Kava\t2,00\t1,50",
                                   "Torta\t1,00\t1.234,50", "Gotovina:1.237,50"},
            Podjetje + QStringList{"Datum:30.03.2026", "Stranka:", Glava},
            Podjetje + QStringList{"Datum:30.03.2026", "Stranka:S2", "Storno računa:PP1-EN1-7", Glava,
                                   "Sok\t-1,00\t3,00", "Kartice:3,00", "Drugo:1,25", "Boni:2,00", "NEGotovina:4,00"},
        };
        for (int I = 0; I < 3; ++I) {
            SCOPED_TRACE(I);
            EXPECT_EQ(Vsebina(Okno), Pricakovane[I].join('\n'));
            testing::Click(*Okno.GumbVrsticaDol);
        }
        // Back up, and a click on a row shows that row's document.
        testing::Click(*Okno.GumbVrsticaGor);
        testing::Click(*Okno.GumbVrsticaGor);
        EXPECT_EQ(Vsebina(Okno), Pricakovane[0].join('\n'));
        testing::KlikniVrstico(*Okno.DBAdvGrid1, 3);
        EXPECT_EQ(Vsebina(Okno), Pricakovane[2].join('\n'));
        EXPECT_FALSE(Okno.Pozicije->Active());

        // The list with a document selected, as a user sees it.
        testing::KlikniVrstico(*Okno.DBAdvGrid1, 1);
        testing::PosnemiOkno(Okno, QStringLiteral("SeznamDokumentov"));

        // An empty list has no content and no menu.
        testing::Click(*Okno.GumbRocnoPotrdi);
        EXPECT_EQ(Okno.VsebinaRacuna->Lines().Count(), 0);
        QString Obvestilo;
        testing::OdgovoriObvestilu(Obvestilo);
        testing::Click(*Okno.GumbSkupine);
        EXPECT_EQ(Obvestilo, "OBVESTILO|Seznam dokumentov je prazen.|Nadaljevanje ni mogoče!");

        // The real menu for the selected bill, the clock at rest meanwhile;
        // a bill stored while it is open shows once it closes.
        testing::Click(*Okno.GumbTestPovezave);
        testing::Click(*Okno.GumbVrsticaDol);
        bool Odprt = false;
        testing::AnswerModal([&](ui::TForm& Form) {
            auto* Meni = dynamic_cast<sales::TDokumentMeni*>(&Form);
            ASSERT_NE(Meni, nullptr);
            Odprt = true;
            EXPECT_EQ(Meni->KateriDokument->Text(), "MP920261PP1");
            EXPECT_EQ(Meni->StevilkaRacuna->Text(), "PP1-EN1-9");
            EXPECT_EQ(Meni->NaslovMeniDokument->Caption(), "Račun PP1-EN1-9");
            EXPECT_FALSE(Okno.Timer1->Enabled());
            AddRows("dokumenti", {Dokument("MP", 13, "2026-03-30")});
            testing::Click(*Meni->GumbNE);
        });
        testing::Click(*Okno.GumbSkupine);
        EXPECT_TRUE(Odprt);
        EXPECT_TRUE(Okno.Timer1->Enabled());
        EXPECT_EQ(Racuni(Okno), QStringList({"13", "10", "9", "8"}));

        // The menu of bill 10 is titled by its number.
        testing::Click(*Okno.GumbVrsticaDol);
        testing::AnswerModal([&](ui::TForm& Form) {
            auto& Meni = dynamic_cast<sales::TDokumentMeni&>(Form);
            EXPECT_EQ(Meni.NaslovMeniDokument->Caption(), "Račun PP1-EN1-10");
            EXPECT_EQ(Meni.KateriDokument->Text(), "MP1020261PP1");
            EXPECT_EQ(Meni.DatumUraRacuna->Text(), "30.03.2026 09:15:00");
            testing::Click(*Meni.GumbNE);
        });
        testing::Click(*Okno.GumbSkupine);

        // A bill of the longest premise and device marks is titled whole,
        // and the menu is readable on either screen.
        AddRows("dokumenti", {Dokument("MP", 14, "2026-03-30",
                                       "PoslovniProstor=PROSTOR1234567890123;ElektronskaNaprava=NAPRAVA1234567890123")});
        testing::Click(*Okno.GumbTestPovezave);
        testing::AnswerModal([&](ui::TForm& Form) {
            auto& Meni = dynamic_cast<sales::TDokumentMeni&>(Form);
            EXPECT_EQ(Meni.NaslovMeniDokument->Caption(), "Račun PROSTOR1234567890123-NAPRAVA1234567890123-14");
            testing::PosnemiOkno(Meni, QStringLiteral("DokumentMeni"));
            testing::Click(*Meni.GumbNE);
        });
        testing::Click(*Okno.GumbSkupine);
    });
}

// The statements the list sends are those the engine is checked on.
TEST(UkaziSeznamaDokumentov, AreTheStatementsTheEngineIsCheckedOn)
{
    const auto Stavki = korvex::testing::LoadAppStatements();
    const struct {
        const char* Ime;
        QStringList Besedilo;
    } Primeri[] = {
        {"SeznamDokumentov", TSeznamDokumentov::UkazSeznama(false)},
        {"IskaniDokument", TSeznamDokumentov::UkazSeznama(true)},
        {"VsebinaDokumenta", TSeznamDokumentov::UkazPozicij()},
    };
    for (const auto& P : Primeri) {
        SCOPED_TRACE(P.Ime);
        const auto* Stavek = korvex::testing::FindAppStatement(Stavki, P.Ime);
        ASSERT_NE(Stavek, nullptr);
        QString Besedilo = P.Besedilo.join("\r\n");
        for (const std::string& Oznaka : Stavek->Markers) Besedilo.replace(QString::fromStdString(":" + Oznaka), "?");
        EXPECT_EQ(Besedilo.toStdString(), Stavek->Text);
    }
}

}  // namespace
}  // namespace korvex::backoffice
