// Numbering and storing documents on real tables: the numbers a kind and
// year get, a bill stored through the main window's ShraniDokument as its
// literal rows, a failing store that leaves nothing, and tills in forked
// children, each with its own engine, storing on one data folder at once or
// killed in the middle of a bill.
#include "app/sales/bill/document_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/sales/bill/document_key.h"
#include "app/sales/bill/document_number.h"
#include "app/sales/bill/document_storage_testsupport.h"
#include "app/sales/payment/bill_closing.h"
#include "app/sales/sales_screen_testsupport.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/cursor/btree/btree_checker_testsupport.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/component_layer.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_engine.h"
#include "engine/dataset/rezezo_query.h"
#include "engine/dataset/rezezo_session.h"
#include "engine/sql/app_statements/app_database_testsupport.h"
#include "platform/os/child_process_testsupport.h"
#include "platform/ui/std_controls.h"

namespace korvex::sales {
namespace {

using Rows = std::vector<std::string>;
using testing::TBlagajnaBrezOkna;

// Rows of dokumenti: numbers Od .. Do of Dokument in Leto, with Status.
Rows Dokumenti(const std::string& Dokument, int Od, int Do, const std::string& Leto, int Status = 4)
{
    Rows Vrstice;
    for (int N = Od; N <= Do; ++N)
        Vrstice.push_back("Dokument=" + Dokument + ";Stevilka=" + std::to_string(N) + ";Leto=" + Leto +
                          ";Status=" + std::to_string(Status) + ";Kljuc=" + Dokument + std::to_string(N) + Leto);
    return Vrstice;
}

// A row as ShellTest::Select gives it, from its columns' texts.
std::string Vrsta(std::initializer_list<std::string> Stolpci)
{
    std::string Besedilo;
    bool Prvi = true;
    for (const std::string& Stolpec : Stolpci) {
        Besedilo += (Prvi ? "" : "|") + Stolpec;
        Prvi = false;
    }
    return Besedilo;
}

Rows Skupaj(std::initializer_list<Rows> Deli)
{
    Rows Vse;
    for (const Rows& Del : Deli) Vse.insert(Vse.end(), Del.begin(), Del.end());
    return Vse;
}

TEST(DocumentKey, JoinsTheFivePartsWithoutTheirOuterBlanks)
{
    const struct {
        QString Dokument, Stevilka, Leto, Kasa, Enota, Kljuc;
    } Primeri[] = {
        {"MP", "17", "2024", "01", " PE1", "MP17202401PE1"},
        {" IP ", " 5", "2024 ", "\t01", "PE1  ", "IP5202401PE1"},
        // Blanks inside a part stay; an empty part adds nothing.
        {"LR", "3", "2025", "", "Enota 2", "LR32025Enota 2"},
    };
    for (const auto& P : Primeri)
        EXPECT_EQ(KljucDokumenta(P.Dokument, P.Stevilka, P.Leto, P.Kasa, P.Enota), P.Kljuc) << P.Kljuc.toStdString();
}

// The data folder's tables without the main window; the process's own
// engine can be set aside while forked tills use the folder.
class DocumentStorageTest : public testing::ShellTest {
protected:
    void TearDown() override
    {
        Blagajna.reset();
        ShellTest::TearDown();
    }
    // The tables: the settings row with Maticni, and Rows of dokumenti.
    void Tabele(const std::string& Maticni, const Rows& Vrstice = {})
    {
        MakeTables({{"podatkimaticni", {VersionStamp() + ";" + Maticni}},
                    {"podatkimaticnifurs", {"OznakaPoslovnegaProstora=PP1;OznakaElektronskeNaprave=EN1"}},
                    {"dokumenti", Vrstice}});
    }
    // The same tables again, without a document or a line.
    void Znova(const std::string& Maticni, const Rows& Vrstice = {})
    {
        {
            TBlagajnaBrezOkna& B = Odpri();
            for (const char* Tabela : {"dokumenti", "pozicije", "podatkimaticni"}) {
                B.Ukaz->SQL().SetText(std::string("delete from ") + Tabela);
                B.Ukaz->ExecSQL();
            }
            Blagajna.reset();
        }
        AddRows("podatkimaticni", {VersionStamp() + ";" + Maticni});
        AddRows("dokumenti", Vrstice);
    }
    // The process's engine goes, so that a forked till shares no open file
    // or lock with it; Vrni brings it back as the fixture made it.
    void Odstrani()
    {
        Blagajna.reset();
        Layer.reset();
    }
    void Vrni() { StartLayer(); }
    // The findings of TableAudit on dokumenti, pozicije and furs, none when
    // sound.
    std::string Presoja()
    {
        rezezo::dataset::TREZEZODatabase Baza(nullptr);
        Baza.SetDatabaseName("PRESOJA");
        Baza.SetDirectory(Folders().DataFolder);
        Baza.Open();
        std::string Najdeno;
        for (const char* Tabela : {"dokumenti", "pozicije", "furs"})
            Najdeno += testing::JoinProblems(testing::TableAudit::Check(*Baza.DataDirectory(), Tabela));
        return Najdeno;
    }
    TBlagajnaBrezOkna& Odpri(const QString& TrenutnoLeto = QString(), bool OdprteTabele = false)
    {
        Blagajna = std::make_unique<TBlagajnaBrezOkna>(Folders().DataFolder, TrenutnoLeto, OdprteTabele);
        return *Blagajna;
    }

    // A till in a forked child, with its own engine on the data folder and
    // its private folder Ime under the program folder.
    std::unique_ptr<testing::ChildProcess> Otrok(const std::string& Ime,
                                                 std::function<void(TBlagajnaBrezOkna&, testing::ChildProcess&)> Delo)
    {
        const std::string Mapa = Folders().DataFolder;
        const std::string Zasebna = Program.path().string() + "/" + Ime;
        std::filesystem::create_directories(Zasebna);
        return std::make_unique<testing::ChildProcess>([Mapa, Zasebna, Delo](testing::ChildProcess& Jaz) {
            try {
                rezezo::dataset::TComponentLayer Lasten;
                rezezo::dataset::GlobalSession().SetPrivateDir(Zasebna);
                rezezo::dataset::GlobalSession().SetActive(true);
                rezezo::dataset::GlobalSession().AddTablePassword(shell::TablePassword);
                TBlagajnaBrezOkna Blagajna(Mapa);
                Delo(Blagajna, Jaz);
                Jaz.Say(true);
            } catch (const std::exception& E) {
                std::fprintf(stderr, "till: %s\n", E.what());
                Jaz.Say(false);
            }
        });
    }

    std::unique_ptr<TBlagajnaBrezOkna> Blagajna;
};

TEST_F(DocumentStorageTest, TheNextNumberOfAKindAndYear)
{
    const Rows Do41 = Dokumenti("MP", 1, 41, "2024");
    const struct {
        const char* Primer;
        // The settings: year, fast register, the stored counter, and the
        // copy's counter when it differs (-1: as stored).
        const char* Leto;
        bool Hitra;
        int StevilkaMP, Kopija;
        Rows Vrstice;
        QString TrenutnoLeto;
        QString Dokument, LetoKlica;
        bool Rezerviraj;
        std::int32_t Zadnja;
        std::int32_t Tabela, VKopiji;  // the counters afterwards
    } Primeri[] = {
        {"no retail bill yet", "2024", false, 0, -1, {}, "2024", "MP", "2024", true, 0, 1, 1},
        {"a cancelled bill does not count", "2024", false, 0, -1, Skupaj({Do41, Dokumenti("MP", 42, 42, "2024", 6)}),
         "2024", "MP", "2024", true, 41, 42, 42},
        {"the fast counter, whatever the table holds", "2024", true, 500, -1, Do41, "2024", "MP", "2024", true, 500,
         501, 501},
        {"the fast counter read, not reserved", "2024", true, 500, -1, Do41, "2024", "MP", "2024", false, 500, 500,
         500},
        {"the fast counter goes on into a new year", "2025", true, 500, -1, Do41, "2025", "MP", "2025", true, 500,
         501, 501},
        {"the stored counter, not the copy's", "2024", true, 500, 300, Do41, "2024", "MP", "2024", true, 500, 501,
         501},
        {"a settings year behind the clock's leaves the fast path", "2024", true, 500, -1, Do41, "2025", "MP", "2024",
         true, 41, 42, 42},
        {"a fast register without a counter yet", "2024", true, 0, -1, Do41, "2024", "MP", "2024", true, 41, 42, 42},
        {"delivery notes count apart and leave the counter", "2024", false, 41, -1,
         Skupaj({Do41, Dokumenti("IP", 1, 3, "2024", 1)}), "2024", "IP", "2024", true, 3, 41, 41},
        {"the caller's year, not the clock's", "2024", false, 0, -1, Skupaj({Do41, Dokumenti("MP", 1, 9, "2023")}),
         "2024", "MP", "2023", true, 9, 10, 10},
    };
    Tabele("");
    TBlagajnaBrezOkna& B = Odpri("", true);
    auto Izvedi = [&B](const std::string& Besedilo) {
        B.Ukaz->SQL().SetText(Besedilo);
        B.Ukaz->ExecSQL();
    };
    for (const auto& P : Primeri) {
        SCOPED_TRACE(P.Primer);
        // One transaction writes the rows once.
        B.Baza->StartTransaction({"dokumenti", "podatkimaticni"});
        Izvedi("delete from dokumenti");
        for (const std::string& Vrstica : P.Vrstice) {
            // "Dokument=MP;Stevilka=1;Leto=2024;Status=4;Kljuc=MP12024"
            std::vector<std::string> V;
            for (std::size_t Od = 0; Od <= Vrstica.size();) {
                const std::size_t Do = std::min(Vrstica.find(';', Od), Vrstica.size());
                const std::string Del = Vrstica.substr(Od, Do - Od);
                V.push_back(Del.substr(Del.find('=') + 1));
                Od = Do + 1;
            }
            Izvedi("insert into dokumenti (dokument, stevilka, leto, status, kljuc) values ('" + V[0] + "', '" + V[1] +
                   "', '" + V[2] + "', " + V[3] + ", '" + V[4] + "')");
        }
        Izvedi(std::string("update podatkimaticni set leto = '") + P.Leto + "', hitrablagajna = " +
               (P.Hitra ? "true" : "false") + ", stevilkamp = " + std::to_string(P.StevilkaMP));
        // The copy as the main window holds it.
        B.Baza->Commit(false);
        B.Maticni->Edit();
        B.Maticni->FieldByName("Leto")->SetAsString(P.Leto);
        B.Maticni->FieldByName("HitraBlagajna")->SetAsBoolean(P.Hitra);
        B.Maticni->FieldByName("StevilkaMP")->SetAsInteger(P.Kopija >= 0 ? P.Kopija : P.StevilkaMP);
        B.Maticni->Post();
        B.TrenutnoLeto = P.TrenutnoLeto;

        B.Baza->StartTransaction({"dokumenti", "podatkimaticni"});
        const std::int32_t Zadnja = ZadnjaStevilkaDokumenta(
            {*B.PoisciStevilko, *B.Ukaz, *B.Maticni, B.TrenutnoLeto}, P.Dokument, P.LetoKlica, P.Rezerviraj);
        B.Baza->Commit(true);
        EXPECT_EQ(Zadnja, P.Zadnja);
        EXPECT_EQ(B.Maticni->FieldByName("StevilkaMP")->AsInteger(), P.VKopiji);
        B.Ukaz->SQL().SetText("select stevilkamp from podatkimaticni");
        B.Ukaz->Open();
        EXPECT_EQ(B.Ukaz->FieldByName("stevilkamp")->AsInteger(), P.Tabela);
        B.Ukaz->Close();
    }
}

// Four tills store 25 bills of three lines each at the same time: every
// number is handed out once, each header has its own three lines, and the
// tables are sound. Without the storing's transaction, ten bills a till
// already share numbers.
TEST_F(DocumentStorageTest, FourTillsNumberEveryBillOnce)
{
    constexpr int RacunovNaBlagajno = 25;
    constexpr std::size_t Vseh = 4 * RacunovNaBlagajno;
    Tabele("");
    for (const bool Hitra : {false, true}) {
        SCOPED_TRACE(Hitra ? "fast register" : "numbers from the table");
        Znova(std::string("Leto=2024;StevilkaKase=01;KodaEnote=PE1;HitraBlagajna=") + (Hitra ? "1" : "0"));
        Odstrani();
        std::vector<std::unique_ptr<testing::ChildProcess>> Blagajne;
        for (int K = 1; K <= 4; ++K)
            Blagajne.push_back(Otrok("kasa" + std::to_string(K), [K](TBlagajnaBrezOkna& B, testing::ChildProcess&) {
                for (int R = 1; R <= RacunovNaBlagajno; ++R) {
                    B.NovRacun("MP");
                    // Each line names its till and bill, so that a line
                    // under a foreign key shows.
                    const QString Oznaka = QStringLiteral("%1-%2").arg(K).arg(R);
                    for (int V = 1; V <= 3; ++V) B.Vrstica(Oznaka, QStringLiteral("Vrstica %1").arg(V), 1, V);
                    B.Shrani("MP", 6);
                }
            }));
        for (auto& B : Blagajne) EXPECT_EQ(B->Hear(), '1');
        for (auto& B : Blagajne) EXPECT_EQ(B->Join(), 0);
        Vrni();

        const Rows Glave = Select("select stevilka, kljuc from dokumenti");
        std::set<int> Stevilke;
        std::set<std::string> Kljuci;
        for (const std::string& Glava : Glave) {
            const auto Meja = Glava.find('|');
            Stevilke.insert(std::stoi(Glava.substr(0, Meja)));
            Kljuci.insert(Glava.substr(Meja + 1));
            EXPECT_EQ(Glava.substr(Meja + 1), "MP" + Glava.substr(0, Meja) + "202401PE1");
        }
        EXPECT_EQ(Glave.size(), Vseh);
        ASSERT_EQ(Stevilke.size(), Vseh);
        EXPECT_EQ(*Stevilke.begin(), 1);
        EXPECT_EQ(*Stevilke.rbegin(), int(Vseh));
        EXPECT_EQ(Select("select stevilkamp from podatkimaticni"), Rows{std::to_string(Vseh)});

        // Three lines to each key, all of one till's bill, and no line
        // without its header.
        std::map<std::string, std::set<std::string>> Bill;
        std::map<std::string, int> Lines;
        for (const std::string& Vrstica : Select("select kljuc, sifra from pozicije")) {
            const auto Meja = Vrstica.find('|');
            const std::string Kljuc = Vrstica.substr(0, Meja);
            EXPECT_TRUE(Kljuci.count(Kljuc)) << "a line without its header: " << Vrstica;
            Bill[Kljuc].insert(Vrstica.substr(Meja + 1));
            ++Lines[Kljuc];
        }
        EXPECT_EQ(Lines.size(), Vseh);
        for (const auto& [Kljuc, Stevilo] : Lines) {
            EXPECT_EQ(Stevilo, 3) << Kljuc;
            EXPECT_EQ(Bill[Kljuc].size(), 1u) << Kljuc;
        }
        EXPECT_EQ(Presoja(), "");
    }
}

// A till killed inside its transaction, after its lines and before its
// header, leaves no row of its bill; the next till takes its number.
TEST_F(DocumentStorageTest, AKilledTillLeavesNoRowOfItsBill)
{
    Tabele("Leto=2024;StevilkaKase=01;KodaEnote=PE1;StevilkaMP=4", Dokumenti("MP", 1, 4, "2024"));
    Odstrani();
    auto Ubita = Otrok("ubita", [](TBlagajnaBrezOkna& B, testing::ChildProcess& Jaz) {
        B.NovRacun("MP");
        for (const char* Sifra : {"101", "102", "103"}) B.Vrstica(Sifra, "Izgubljena", 1, 1);
        TDocumentStorage::PredGlavo = [&B, &Jaz] {
            Jaz.Say(B.Stevilka().toStdString().at(0));
            Jaz.Listen();
        };
        B.Shrani("MP", 3);
    });
    ASSERT_EQ(Ubita->Hear(), '5');
    Ubita->Kill();

    auto Naslednja = Otrok("naslednja", [](TBlagajnaBrezOkna& B, testing::ChildProcess&) {
        B.NovRacun("MP");
        B.Vrstica("201", "Shranjena", 2, 1.5);
        B.Shrani("MP", 3);
    });
    EXPECT_EQ(Naslednja->Hear(), '1');
    EXPECT_EQ(Naslednja->Join(), 0);
    Vrni();

    EXPECT_EQ(Select("select stevilka, kljuc from dokumenti where stevilka = '5'"), Rows{"5|MP5202401PE1"});
    EXPECT_EQ(Select("select count(*) from dokumenti"), Rows{"5"});
    EXPECT_EQ(Select("select kljuc, sifra, opis1 from pozicije"), Rows{"MP5202401PE1|201|Shranjena"});
    EXPECT_EQ(Select("select stevilkamp from podatkimaticni"), Rows{"5"});
    EXPECT_EQ(Presoja(), "");
}

// A closing killed inside its transaction, in the insert of its fiscal
// record after its document and lines, leaves no row of its bill; the next
// closing takes its number.
TEST_F(DocumentStorageTest, AKilledClosingLeavesNoRowOfItsBill)
{
    Tabele("Leto=2024;StevilkaKase=01;KodaEnote=PE1;StevilkaMP=4", Dokumenti("MP", 1, 4, "2024"));
    Odstrani();
    const auto Zakljuci = [](TBlagajnaBrezOkna& B, const QString& Sifra) {
        B.NovRacun("MP");
        B.Vrstica(Sifra, "Artikel", 2, 1.5);
        ShraniZDavcnimZapisom({*B.Baza, *B.Glava, *B.Pozicije, *B.Ukaz, *B.PoisciStevilko, *B.Maticni,
                               *B.MaticniFURS, B.TrenutnoLeto},
                              {}, "1", {}, "MP", 3, 45292.5);
    };
    auto Ubita = Otrok("ubita", [Zakljuci](TBlagajnaBrezOkna& B, testing::ChildProcess& Jaz) {
        rezezo::dataset::GlobalEngine().BeforeInsertTrigger =
            [&B, &Jaz](rezezo::dataset::TREZEZOEngine&, rezezo::dataset::TREZEZOSession&,
                       rezezo::dataset::TREZEZODatabase&, const std::string& Tabela, rezezo::dataset::TREZEZORecord&) {
                if (!QString::fromStdString(Tabela).contains("furs", Qt::CaseInsensitive)) return;
                Jaz.Say(B.Stevilka().toStdString().at(0));
                Jaz.Listen();
            };
        Zakljuci(B, "101");
    });
    ASSERT_EQ(Ubita->Hear(), '5');
    Ubita->Kill();
    auto Naslednja = Otrok("naslednja", [Zakljuci](TBlagajnaBrezOkna& B, testing::ChildProcess&) { Zakljuci(B, "201"); });
    EXPECT_EQ(Naslednja->Hear(), '1');
    EXPECT_EQ(Naslednja->Join(), 0);
    Vrni();

    EXPECT_EQ(Select("select count(*) from dokumenti"), Rows{"5"});
    EXPECT_EQ(Select("select kljuc, sifra from pozicije"), Rows{"MP5202401PE1|201"});
    EXPECT_EQ(Select("select kljuc, stevilkaracuna, znesekracuna from furs"), Rows{"MP5202401PE1|5|3"});
    EXPECT_EQ(Select("select stevilkamp from podatkimaticni"), Rows{"5"});
    EXPECT_EQ(Presoja(), "");
}

class ShraniDokumentTest : public testing::SalesScreenTest {
protected:
    void TearDown() override
    {
        rezezo::dataset::GlobalEngine().BeforeInsertTrigger = nullptr;
        TDocumentStorage::PredGlavo = nullptr;
        SalesScreenTest::TearDown();
    }
    QString Glava(const char* Polje) const
    {
        return QString::fromStdString(Main->DokMemDokument->FieldByName(Polje)->AsString());
    }
    // A line as a cashier cannot make it: without a code.
    void VrsticaBrezSifre()
    {
        auto& Pozicije = *Main->MemPozicije;
        Pozicije.Append();
        Pozicije.FieldByName("opis1")->SetAsString("Brez sifre");
        Pozicije.FieldByName("kolicina")->SetAsFloat(1);
        Pozicije.FieldByName("pc")->SetAsFloat(0);
        Pozicije.Post();
    }
    void Opomba(const std::string& Besedilo)
    {
        Main->MemPozicije->Edit();
        Main->MemPozicije->FieldByName("dodatentekst")->SetAsString(Besedilo);
        Main->MemPozicije->Post();
    }
};

TEST_F(ShraniDokumentTest, TheBillBecomesItsRows)
{
    NastaviDan(2024, 3, 15);
    shell::TdZentavo& Okno =
        ZacniProdajo("POSDisplay=Brez;StevilkaKase=01;KodaEnote= PE1",
                     {{"dokumenti", Skupaj({Dokumenti("MP", 1, 16, "2024"), Dokumenti("IP", 1, 4, "2024", 1)})},
                      {"podatkimaticnifurs", {"OznakaPoslovnegaProstora=PP1;OznakaElektronskeNaprave=EN1"}}});
    DodajArtikel("101", "Kava", 2);
    DodajArtikel("102", "Sok", 8.005, 9.5);
    DodajArtikel("103", "Sir", 12, 9.5, "G");
    ASSERT_EQ(Glava("Stevilka"), "17");

    // A retail bill of three lines, one without a code; its cash as the
    // closing leaves it.
    VpisiVrstico("101");
    VrsticaBrezSifre();
    VpisiVrstico("102");
    Opomba("brez ledu");
    Main->DokMemDokument->Edit();
    Main->DokMemDokument->FieldByName("Gotovina")->SetAsFloat(10.005);
    ASSERT_EQ(Prodaja->ZnesekRacuna, 10.005);
    struct TVidno {
        bool Prikazan = false;
        int Maksimum = 0, Polozaj = 0;
        QString Memo2;
    } Vidno;
    TDocumentStorage::PredGlavo = [&Okno, &Vidno] {
        Vidno = {Okno.AdvProgressBar1->Visible(), Okno.AdvProgressBar1->Max(), Okno.AdvProgressBar1->Position(),
                 Okno.Memo2->Text()};
    };
    Prodaja->ShraniDokument(Okno, "MP");
    const std::string Cas = "15.03.2024 12:00:00";
    const std::string Kljuc = "MP17202401PE1";
    EXPECT_EQ(Select("select * from pozicije"),
              (Rows{Vrsta({// Zapst, Dokument, Stevilka, Sifra, Opis1, Kolicina, VhCena, Rabat, Cena, Pc, DDV
                           "1", "MP", "17", "101", "Kava", "1", "0", "0", "0", "2", "22",
                           // Marza, StaraCena, Status, Leto, Kreirano, Zakljuceno, Embalaza, Poslovalnica
                           "0", "0", "1", "2024", Cas, Cas, "", "01 PE1",
                           // Kljuc, Povracilo, Inventura, Stanje, Tip, DeviznaCena, VPC1, VPC2, SuperRabat
                           Kljuc, "0", "0", "0", "B", "0", "0", "0", "0",
                           // DrugiOpis, TujiDDV, KalkRazlika, Paket, DodatenTekst
                           "", "0", "0", "", ""}),
                    Vrsta({"2", "MP", "17", "102", "Sok", "1", "0", "0", "0", "8,005", "9,5",  //
                           "0", "0", "1", "2024", Cas, Cas, "", "01 PE1",                       //
                           Kljuc, "0", "0", "0", "B", "0", "0", "0", "0",                        //
                           "", "0", "0", "", "brez ledu"})}));
    EXPECT_EQ(Select("select * from dokumenti where kljuc = 'MP17202401PE1'"),
              Rows{Vrsta({// Zapst, Dokument, Stevilka, Datum, DatumDok, Znesek, Stranka, NabZnesek, Gotovina
                          "21", "MP", "17", "15.03.2024", "15.03.2024", "10,01", "", "0", "10,005",
                          // Kartice, Negotovina, Ostalo, Boni, Opis, Status, ZaporednaStevilka, Leto
                          "0", "0", "0", "0", "", "4", "0", "2024",
                          // Kreirano, Zakljuceno, SifraUporabnika, VrstaKartice1, Kartica1, VrstaKartice2
                          Cas, Cas, "1", "", "0", "",
                          // Kartica2, Izvoz, Poslovalnica, Kljuc, Tekst1, Tekst2, StrankaBon, StrankaOstalo
                          "0", "0", " PE1", Kljuc, "", "", "", "",
                          // miniMAXID, Fakturirano, DatumDob, Tekst3, Tekst4, VrstaLastneRabe, Zaprto
                          "", "0", "15.03.2024", "", "", "0", "False",
                          // Naslovnik, VrstaCene, Odprema, Placilo (the bill's own values, none here)
                          "", "MPC", "", "",
                          // Osnova20, DDV20, Osnova85, DDV85, Osnova0, DDV0
                          "0", "0", "0", "0", "0", "0",
                          // LKW, Pariteta, Bruto, Neto, Narocilo, Potnik, Skladisce
                          "", "", "", "", "", "", "",
                          // NOsnova20, NDDV20, NOsnova85, NDDV85, VrstaKupona, StevilkaKupona, ERACUNIID
                          "0", "0", "0", "0", "", "", "",
                          // Obroki, Kopija, IzvorKljuc, StornoRacun, StornoDatumUra, PoslovniProstor
                          "0", "0", "", "", "", "PP1",
                          // ElektronskaNaprava, VKRSet, VKRStevilka, Parameter1
                          "EN1", "", "", ""})});
    EXPECT_EQ(Select("select stevilkamp from podatkimaticni"), Rows{"17"});
    EXPECT_EQ(Glava("Stevilka"), "17");
    EXPECT_EQ(Glava("SifraUporabnika"), "1");
    EXPECT_EQ(Main->DokMemDokument->FieldByName("Znesek")->AsFloat(), 10.005);
    // The bar counts every line, also the one not stored, and goes once the
    // header is written; Memo2 holds the last line's note.
    EXPECT_TRUE(Vidno.Prikazan);
    EXPECT_EQ(Vidno.Maksimum, 3);
    EXPECT_EQ(Vidno.Polozaj, 3);
    EXPECT_EQ(Vidno.Memo2, "brez ledu");
    EXPECT_FALSE(Okno.AdvProgressBar1->Visible());
    EXPECT_EQ(Okno.AdvProgressBar1->Max(), 100);
    EXPECT_EQ(Main->MemPozicije->RecNo(), 1);

    // A delivery note made from a bill that showed 58: its description
    // names that number, its own is the next delivery note's. Weighed
    // lines store one piece, or one returned, and their weight as stock.
    Prodaja->PripraviPrazenDokument(Okno, "MP");
    VpisiVrstico("103", 2.5);
    VpisiVrstico("103", -2.5);
    Main->DokMemDokument->Edit();
    Main->DokMemDokument->FieldByName("Stevilka")->SetAsString("58");
    Main->DokMemDokument->FieldByName("Dokument")->SetAsString("IP");
    Main->DokMemDokument->Post();
    Prodaja->ShraniDokument(Okno, "IP");
    EXPECT_EQ(Select("select dokument, stevilka, opis, status, znesek, kljuc from dokumenti where dokument = 'IP' "
                     "and stevilka = '5'"),
              Rows{"IP|5|58/2024|1|0|IP5202401PE1"});
    EXPECT_EQ(Select("select sifra, kolicina, stanje, pc, tip from pozicije where kljuc = 'IP5202401PE1'"),
              (Rows{"103|1|2,5|12|G", "103|-1|-2,5|12|G"}));
    EXPECT_EQ(Select("select stevilkamp from podatkimaticni"), Rows{"17"});

    // A statement that fails takes the whole bill back: no line stays, the
    // counter is as it was, the engine's error reaches the caller, and the
    // next attempt takes the same number.
    Prodaja->PripraviPrazenDokument(Okno, "MP");
    VpisiVrstico("101");
    VpisiVrstico("102");
    rezezo::dataset::GlobalEngine().BeforeInsertTrigger =
        [](rezezo::dataset::TREZEZOEngine&, rezezo::dataset::TREZEZOSession&, rezezo::dataset::TREZEZODatabase&,
           const std::string& Tabela, rezezo::dataset::TREZEZORecord&) {
            if (QString::fromStdString(Tabela).contains("dokumenti", Qt::CaseInsensitive))
                throw std::runtime_error("Sprozilec zavrne glavo");
        };
    try {
        Prodaja->ShraniDokument(Okno, "MP");
        ADD_FAILURE() << "the store went through";
    } catch (const rezezo::EREZEZOEngineError& Napaka) {
        EXPECT_EQ(Napaka.ErrorCode, rezezo::REZEZO_TRIGGERERROR);
        EXPECT_NE(std::string(Napaka.what()).find("zavrne glavo"), std::string::npos) << Napaka.what();
    }
    EXPECT_FALSE(Okno.REZEZODatabase1->InTransaction());
    EXPECT_FALSE(Okno.AdvProgressBar1->Visible());
    EXPECT_EQ(Glava("Stevilka"), "18");
    EXPECT_EQ(Okno.MaticniPodatki->FieldByName("StevilkaMP")->AsInteger(), 17);
    EXPECT_EQ(Select("select count(*) from pozicije"), Rows{"4"});
    EXPECT_EQ(Select("select count(*) from dokumenti"), Rows{"22"});
    EXPECT_EQ(Select("select stevilkamp from podatkimaticni"), Rows{"17"});
    rezezo::dataset::GlobalEngine().BeforeInsertTrigger = nullptr;
    Prodaja->ShraniDokument(Okno, "MP");
    EXPECT_EQ(Glava("Stevilka"), "18");
    EXPECT_EQ(Select("select sifra from pozicije where kljuc = 'MP18202401PE1'"), (Rows{"101", "102"}));
    EXPECT_EQ(Select("select stevilkamp from podatkimaticni"), Rows{"18"});

    // Inside the caller's transaction the storing neither commits nor rolls
    // back: the caller's rollback takes its rows.
    Prodaja->PripraviPrazenDokument(Okno, "MP");
    VpisiVrstico("101");
    rezezo::dataset::TREZEZODatabase& Baza = *Okno.REZEZODatabase1;
    Baza.StartTransaction({"dokumenti", "pozicije", "podatkimaticni", "furs"});
    Prodaja->ShraniDokument(Okno, "MP");
    EXPECT_TRUE(Baza.InTransaction());
    rezezo::dataset::GlobalEngine().BeforeInsertTrigger =
        [](rezezo::dataset::TREZEZOEngine&, rezezo::dataset::TREZEZOSession&, rezezo::dataset::TREZEZODatabase&,
           const std::string&, rezezo::dataset::TREZEZORecord&) { throw std::runtime_error("Sprozilec"); };
    Prodaja->PripraviPrazenDokument(Okno, "MP");
    VpisiVrstico("102");
    EXPECT_THROW(Prodaja->ShraniDokument(Okno, "MP"), rezezo::EREZEZOEngineError);
    EXPECT_TRUE(Baza.InTransaction());
    rezezo::dataset::GlobalEngine().BeforeInsertTrigger = nullptr;
    Baza.Rollback();
    EXPECT_EQ(Select("select count(*) from dokumenti"), Rows{"23"});
    EXPECT_EQ(Select("select count(*) from pozicije"), Rows{"6"});
    EXPECT_EQ(Select("select stevilkamp from podatkimaticni"), Rows{"18"});
}

// The bill takes the year its number is counted in: a bill opened before
// New Year and closed after it, with a line that still names the old year,
// keeps its header and its lines under one key.
TEST_F(DocumentStorageTest, HeaderAndLinesShareTheYearOfTheNumber)
{
    Tabele("Leto=2024;StevilkaKase=01;KodaEnote=PE1", Dokumenti("MP", 1, 7, "2025"));
    TBlagajnaBrezOkna& B = Odpri("2025");
    B.NovRacun("MP", "12");
    B.Vrstica("101", "Kava", 1, 2);
    B.Pozicije->Edit();
    B.Pozicije->FieldByName("leto")->SetAsString("2023");
    B.Pozicije->Post();
    // The closing moves the settings' year to the clock's.
    B.Maticni->Edit();
    B.Maticni->FieldByName("Leto")->SetAsString("2025");
    B.Maticni->Post();
    B.Shrani("MP", 2);
    EXPECT_EQ(B.Stevilka(), "8");
    Blagajna.reset();
    EXPECT_EQ(Select("select stevilka, leto, kljuc from dokumenti where stevilka = '8'"), Rows{"8|2025|MP8202501PE1"});
    EXPECT_EQ(Select("select stevilka, leto, kljuc from pozicije"), Rows{"8|2025|MP8202501PE1"});
}

}  // namespace
}  // namespace korvex::sales
