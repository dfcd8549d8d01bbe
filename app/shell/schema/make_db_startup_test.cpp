// The schema builder inside start-up: a fresh data folder gets its tables,
// seed rows and version before the main window starts, and the next start
// leaves the builder out; a folder of this version whose fiscal records
// keep the older, narrower mark source is brought to the schema once; a
// table whose index does not read is named and its repair offered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "app/shell/dzentavo_form.h"
#include "app/shell/maintenance/backup_repair.h"
#include "app/shell/schema/make_db.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "engine/core/tables/index_file_format.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_table.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::shell {
namespace {

namespace fs = std::filesystem;

class StartupSchema : public testing::ShellTest {};

// The file of table Stem (any case) and extension Extension in Folder.
fs::path FileOf(const fs::path& Folder, const std::string& Stem, const std::string& Extension)
{
    const auto Lower = [](std::string Text) {
        std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char C) { return char(std::tolower(C)); });
        return Text;
    };
    for (const auto& Entry : fs::directory_iterator(Folder))
        if (Lower(Entry.path().stem().string()) == Lower(Stem) && Lower(Entry.path().extension().string()) == Extension)
            return Entry.path();
    return {};
}

TEST_F(StartupSchema, AFreshFolderIsBuiltAtStartAndTheNextStartSkipsTheBuilder)
{
    // The builder's "Končano." has done its work by the time the login
    // shows the header where the operator's name belongs. The version is
    // stamped only after the reindex: a start that dies while the tables
    // are rebuilt builds and reindexes again next time.
    QString HeaderAtLogin = "not asked";
    std::vector<std::string> SeenByReindex;
    TShellServices First;
    First.Seams.Prijava = [&HeaderAtLogin](TdZentavo& Main) {
        HeaderAtLogin = Main.LabelUporabnik->Caption();
        testing::ExpectNotBlank(testing::Grab(Main, "prvi_zagon_prijava"), Main.size());
        NobodyLogsIn(Main);
    };
    First.Seams.IndeksiranjePodatkov = [&](TdZentavo& Main) {
        SeenByReindex = Select("select verzija from podatkimaticni");
        EXPECT_TRUE(IndeksiranjePodatkov(Main));
    };
    EXPECT_TRUE(Start(std::move(First)).Started());
    EXPECT_EQ(HeaderAtLogin, "");
    EXPECT_EQ(SeenByReindex, std::vector<std::string>{""});
    EXPECT_EQ(Select("select verzija from podatkimaticni"), std::vector<std::string>{"17.02.10"});
    EXPECT_EQ(Select("select naziv1, sifrauporabnika, davcna from uporabniki"),
              std::vector<std::string>{"blagajnik|10|20486395"});
    EXPECT_EQ(Select("select count(*) from podatkimaticnifurs"), std::vector<std::string>{"1"});
    Stop();

    int Calls = 0;
    TShellServices Services;
    Services.Seams.MakeDatabase = [&Calls](TdZentavo&) { ++Calls; };
    EXPECT_TRUE(Start(std::move(Services)).Started());
    EXPECT_EQ(Calls, 0);
}

TEST_F(StartupSchema, AStampedFolderWithTheNarrowMarkSourceIsWidenedOnce)
{
    MakeTables({{"podatkimaticni", {VersionStamp()}}});
    // FURS.dat as the older schema made it, OrgZOI of 39.
    const auto Furs = std::find_if(ApplicationSchema().begin(), ApplicationSchema().end(),
                                   [](const TTableSpec& Spec) { return std::string(Spec.FileName) == "FURS.dat"; });
    ASSERT_NE(Furs, ApplicationSchema().end());
    std::vector<TColumnSpec> Stolpci(Furs->Columns.begin(), Furs->Columns.end());
    for (TColumnSpec& Stolpec : Stolpci)
        if (std::string(Stolpec.Name) == "OrgZOI") Stolpec.Size = 39;
    TTableSpec Stara = *Furs;
    Stara.Columns = Stolpci;
    for (const auto& Datoteka : fs::directory_iterator(Data.path())) {
        std::string Ime = Datoteka.path().stem().string();
        std::transform(Ime.begin(), Ime.end(), Ime.begin(), [](unsigned char C) { return char(std::tolower(C)); });
        if (Ime == "furs") fs::remove(Datoteka.path());
    }
    {
        rezezo::dataset::TREZEZOTable Tabela(nullptr);
        Tabela.SetDatabaseName(Data.path().string());
        Tabela.SetTableName("FURS.dat");
        DefineSchemaTable(Tabela, Stara);
        Tabela.CreateTableOnDisk(SchemaTableOptions(Stara, ""));
    }
    std::vector<std::string> Vrstice;
    for (int N = 1; N <= 200; ++N) {
        const std::string S = std::to_string(N);
        Vrstice.push_back("Kljuc=MP" + S + "202401PE1;ZOI=" + std::string(32 - S.size(), 'a') + S + ";EOR=eor-" + S +
                          ";IDSporocila=id-" + S + ";DatumUraRacuna=2024-03-05 09:07;StevilkaRacuna=" + S +
                          ";ZnesekRacuna=" + std::to_string(N * 1.25) + ";NaknadnoPosiljanje=" + (N % 2 ? "1" : "0") +
                          ";OrgZOI=1234567805.03.2024 09:07:03" + S + "PP1BL1" + std::string(12 - S.size(), '9'));
    }
    AddRows("furs", Vrstice);
    const std::string Vse = "select * from furs order by zapst";
    const std::vector<std::string> Prej = Select(Vse);
    ASSERT_EQ(Prej.size(), 200u);

    int Gradnje = 0;
    const auto Stej = [&Gradnje](TShellServices& Services) {
        Services.Seams.MakeDatabase = [&Gradnje](TdZentavo& Okno) {
            ++Gradnje;
            MakeDatabase(Okno);
        };
    };
    TShellServices Services;
    Stej(Services);
    EXPECT_TRUE(Start(std::move(Services)).Started());
    Stop();
    EXPECT_EQ(Gradnje, 1);
    EXPECT_EQ(Select(Vse), Prej);
    EXPECT_EQ(Select("select verzija from podatkimaticni"), std::vector<std::string>{"17.02.10"});
    {
        rezezo::dataset::TREZEZODatabase Baza(nullptr);
        Baza.SetDatabaseName("PREVERJANJE");
        Baza.SetDirectory(Folders().DataFolder);
        Baza.Open();
        EXPECT_EQ(testing::TableAudit::Check(*Baza.DataDirectory(), "FURS"), std::vector<std::string>{});
        rezezo::dataset::TREZEZOTable Tabela(nullptr);
        Tabela.SetDatabaseName("PREVERJANJE");
        Tabela.SetTableName("FURS.dat");
        Tabela.FieldDefs().Update();
        EXPECT_EQ(Tabela.FieldDefs().Count(), 46);
        EXPECT_EQ(Tabela.FieldDefs().Find("OrgZOI")->Size(), 120);
        EXPECT_EQ(Tabela.FieldDefs().Find("OrgZOI")->FieldNo(), 33);
    }
    // A source as long as the column is kept whole.
    std::string Sirok;
    while (Sirok.size() < 120) Sirok += std::to_string(Sirok.size() % 10);
    AddRows("furs", {"Kljuc=MP201202401PE1;OrgZOI=" + Sirok});
    EXPECT_EQ(Select("select orgzoi from furs where kljuc = 'MP201202401PE1'"), std::vector<std::string>{Sirok});

    // The next start finds the schema's width and leaves the builder out.
    TShellServices Naslednje;
    Stej(Naslednje);
    EXPECT_TRUE(Start(std::move(Naslednje)).Started());
    EXPECT_EQ(Gradnje, 1);
}

TEST_F(StartupSchema, ATableWhoseIndexDoesNotReadIsNamedAndItsRepairOffered)
{
    // The index cut after its header, as an in-place rebuild killed early
    // left it: the header counts pages the file no longer holds.
    struct TCase {
        const char* Table;   // as the application names it
        bool Yes;            // the answer to the offer
    };
    const TCase Cases[] = {{"Pozicije", true}, {"PodatkiMaticni", true}, {"Pozicije", false}};
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(std::string(Case.Table) + (Case.Yes ? " yes" : " no"));
        // A folder of its own, read by an engine that holds none of the last
        // case's files.
        Layer.reset();
        for (const auto& Entry : fs::directory_iterator(Data.path())) fs::remove_all(Entry.path());
        StartLayer();
        std::vector<std::string> Vrstice;
        for (int N = 1; N <= 300; ++N)
            Vrstice.push_back("Dokument=MP;Stevilka=" + std::to_string(N % 17) + ";Sifra=S" + std::to_string(N) +
                              ";Opis1=vrstica " + std::to_string(N) + ";Leto=2026;Kolicina=" + std::to_string(N));
        MakeTables({{"podatkimaticni", {VersionStamp() + ";AktivnaBaza=Trgovina;POSDisplay=Brez"}}, {"pozicije", Vrstice}});
        const std::vector<std::string> Prej = Select("select zapst, sifra, opis1, kolicina from pozicije order by zapst");
        ASSERT_EQ(Prej.size(), 300u);
        const fs::path Indeks = FileOf(Data.path(), Case.Table, ".idx");
        ASSERT_FALSE(Indeks.empty());
        ASSERT_GT(fs::file_size(Indeks), std::uintmax_t(rezezo::IndexFileHeaderSize));
        fs::resize_file(Indeks, std::uintmax_t(rezezo::IndexFileHeaderSize));

        QString Question, Shown;
        testing::AnswerModal([&Question, &Case](ui::TForm& Form) {
            Question = Form.Find<ui::TLabel>("PrvaVrstica")->Caption() + " " +
                       Form.Find<ui::TLabel>("DrugaVrstica")->Caption();
            testing::Click(*Form.Find<ui::TTouchButton>(Case.Yes ? "GumbYES" : "GumbNO"));
        });
        if (!Case.Yes)
            testing::AnswerModal([&Shown](ui::TForm& Form) {
                Shown = Form.Find<ui::TLabel>("Message")->Caption();
                testing::Click(*Form.Find<ui::TTouchButton>("GumbOK"));
            });
        TdZentavo& Okno = Start();
        EXPECT_EQ(Question, "Tabela " + QString(Case.Table) + " je poškodovana. Popravim tabele?");
        EXPECT_EQ(Okno.Started(), Case.Yes);
        EXPECT_EQ(testing::PendingAnswers(), 0);
        Stop();
        if (!Case.Yes) {
            // Ends as before, with the engine's error naming the table; the
            // index stays as it was found.
            EXPECT_TRUE(Shown.startsWith("REZEZO Engine Error # ")) << Shown.toStdString();
            EXPECT_TRUE(Shown.contains(QString(Case.Table), Qt::CaseInsensitive)) << Shown.toStdString();
            continue;
        }
        EXPECT_EQ(Select("select zapst, sifra, opis1, kolicina from pozicije order by zapst"), Prej);
        {
            rezezo::dataset::TREZEZODatabase Baza(nullptr);
            Baza.SetDatabaseName("PREVERJANJE");
            Baza.SetDirectory(Folders().DataFolder);
            Baza.Open();
            for (const char* Tabela : {"Pozicije", "PodatkiMaticni", "Artikli"})
                EXPECT_EQ(testing::TableAudit::Check(*Baza.DataDirectory(), Tabela), std::vector<std::string>{})
                    << Tabela;
        }
        // The repaired folder starts without a question.
        EXPECT_TRUE(Start().Started());
        Stop();
    }
}

}  // namespace
}  // namespace korvex::shell
