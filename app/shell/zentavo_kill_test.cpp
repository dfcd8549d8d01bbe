// The built program killed with SIGKILL while it builds the tables of a fresh
// folder and while the schema upgrade's reindex rebuilds a large Pozicije:
// its next start runs to its end without an error, and every table of the
// folder checks sound. The kill points are states of the data folder,
// watched from outside as a user's power cut would meet them, some of them
// seeded.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/dzentavo_form.h"
#include "app/shell/maintenance/backup_repair.h"
#include "app/shell/schema/make_db.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/peer_process_testsupport.h"

namespace korvex::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ProgramKilled : public testing::ShellTest {
protected:
    void SetUp() override
    {
        testing::ShellTest::SetUp();
        Copy = Program.path() / "korvex";
        fs::copy_file(KORVEX_PROGRAM, Copy);
    }

    // The program started in the data folder, once its start-up has begun
    // (the geometry file, written first, is taken away before each start).
    std::unique_ptr<testing::PeerProcess> Run()
    {
        fs::remove(Data.file("Resolucija.txt"));
        auto Korvex = std::make_unique<testing::PeerProcess>(
            std::vector<std::string>{"/bin/sh", "-c",
                                     "cd '" + Data.path().string() + "' && exec '" + Copy.string() + "'"},
            10min, std::vector<std::string>{"QT_QPA_PLATFORM=offscreen"});
        EXPECT_TRUE(Korvex->WaitForFile(Data.file("Resolucija.txt"), 60s)) << Korvex->LogText();
        return Korvex;
    }

    // A start killed at the first moment the data folder's file names (and
    // sizes) satisfy At; false when the start ended before.
    bool KillWhen(const std::function<bool()>& At)
    {
        auto Korvex = Run();
        const auto End = std::chrono::steady_clock::now() + 5min;
        while (Korvex->Running() && std::chrono::steady_clock::now() < End) {
            if (At()) {
                ::kill(Korvex->Id(), SIGKILL);
                Korvex->Stop(1s);
                return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        ADD_FAILURE() << "the start ended before its kill point\n" << Korvex->LogText();
        return false;
    }

    // The next start: asked to end as soon as it runs, it goes through every
    // step that reads the tables (only the login is left out) and ends with
    // status 0; an error, or the repair offer, would end it with 1.
    void StartsWhole()
    {
        auto Korvex = Run();
        const int Status = Korvex->Stop(5min);
        ASSERT_TRUE(WIFEXITED(Status)) << Korvex->LogText();
        EXPECT_EQ(WEXITSTATUS(Status), 0) << Korvex->LogText();
    }

    // Every table of the schema sound, nothing of a killed operation left.
    void EveryTableSound()
    {
        rezezo::dataset::TREZEZODatabase Baza(nullptr);
        Baza.SetDatabaseName("PREGLED");
        Baza.SetDirectory(Folders().DataFolder);
        Baza.Open();
        for (const TTableSpec& Spec : ApplicationSchema()) {
            std::string Ime = Spec.FileName;
            Ime.resize(Ime.size() - 4);
            EXPECT_EQ(testing::TableAudit::Check(*Baza.DataDirectory(), Ime), std::vector<std::string>{}) << Ime;
        }
        for (const std::string& Ime : Files())
            EXPECT_TRUE(Ime.find(".new") == std::string::npos && !Ime.ends_with(".rpl")) << Ime;
    }

    std::vector<std::string> Files() const
    {
        std::vector<std::string> Imena;
        std::error_code Error;
        for (const auto& Entry : fs::directory_iterator(Data.path(), Error)) Imena.push_back(Entry.path().filename());
        return Imena;
    }

    int CountEnding(const std::string& End) const
    {
        int N = 0;
        for (const std::string& Ime : Files()) N += Ime.ends_with(End) ? 1 : 0;
        return N;
    }

    void Exec(const std::string& Sql)
    {
        rezezo::dataset::TREZEZODatabase Baza(nullptr);
        Baza.SetDatabaseName("POLNJENJE");
        Baza.SetDirectory(Folders().DataFolder);
        Baza.Open();
        rezezo::dataset::TREZEZOQuery Ukaz(nullptr);
        Ukaz.SetDatabaseName("POLNJENJE");
        Ukaz.SQL().Add(Sql);
        Ukaz.ExecSQL();
    }

    fs::path Copy;
};

TEST_F(ProgramKilled, DuringItsFirstStartOrTheUpgradesReindexStartsWholeNextTime)
{
    std::mt19937 Random(std::random_device{}());
    const std::uint32_t Seed = Random();
    Random.seed(Seed);
    SCOPED_TRACE("seed " + std::to_string(Seed));
    const int Tables = int(ApplicationSchema().size());
    const int Published = std::uniform_int_distribution<int>(2, Tables - 1)(Random);
    const char* Reindexed = PopravljeneTabele[std::uniform_int_distribution<std::size_t>(0, 17)(Random)];

    // The first start, on an empty folder: killed while its first table is
    // being created, once a seeded number of tables stand, and while the
    // reindex that follows the build rebuilds a seeded table's index.
    struct TPoint {
        std::string Name;
        std::function<bool()> At;
    };
    const TPoint FirstStart[] = {
        {"the first creation", [this] { return CountEnding(".new") > 0; }},
        {std::to_string(Published) + " tables", [this, Published] { return CountEnding(".dat") >= Published; }},
        {std::string("the reindex of ") + Reindexed,
         [this, Reindexed] { return fs::exists(Data.file(std::string(Reindexed) + ".idx.new")); }},
    };
    for (const TPoint& Point : FirstStart) {
        SCOPED_TRACE("first start killed at " + Point.Name);
        for (const std::string& Ime : Files()) fs::remove_all(Data.path() / Ime);
        ASSERT_TRUE(KillWhen(Point.At));
        StartsWhole();
        EveryTableSound();
        EXPECT_EQ(Select("select verzija from podatkimaticni"), std::vector<std::string>{"17.02.10"});
    }

    // The upgrade of a folder whose Pozicije holds 2^Doubled rows, killed
    // while the reindex rebuilds Pozicije's index, a seeded part of it
    // written. Each of its seven indexes is a tree of several levels; with
    // Doubled 16 (65,536 rows, a shop's year) the case passes as well, in
    // three minutes instead of one under the sanitizers.
    constexpr int Doubled = 14;
    Exec("insert into pozicije (dokument, stevilka, sifra, opis1, kolicina, leto) "
         "values ('MP', '1', 'A1', 'vrstica', 1, '2026')");
    // The rows a round adds lie past its bound.
    for (int Krog = 0; Krog < Doubled; ++Krog)
        Exec("insert into pozicije (dokument, stevilka, sifra, opis1, kolicina, leto) "
             "select dokument, cast(zapst as char(10)), sifra, opis1, kolicina + zapst, leto from pozicije "
             "where zapst <= " + std::to_string(1 << Krog));
    const std::string Povzetek =
        "select count(*), sum(zapst), sum(kolicina), max(kolicina), max(stevilka) from pozicije";
    const std::vector<std::string> Vrstice = Select(Povzetek);
    ASSERT_EQ(Vrstice.size(), 1u);
    ASSERT_EQ(Vrstice[0].substr(0, Vrstice[0].find('|')), std::to_string(1 << Doubled));
    Exec("update podatkimaticni set verzija = '17.02.09'");
    const fs::path Indeks = Data.path() / "Pozicije.idx";
    const std::uintmax_t Napisano =
        std::uniform_int_distribution<std::uintmax_t>(0, fs::file_size(Indeks) * 9 / 10)(Random);
    SCOPED_TRACE("the upgrade killed with " + std::to_string(Napisano) + " bytes of the new index");
    ASSERT_TRUE(KillWhen([&] {
        std::error_code Error;
        const std::uintmax_t Size = fs::file_size(Data.file("Pozicije.idx.new"), Error);
        return !Error && Size >= Napisano;
    }));
    StartsWhole();
    EveryTableSound();
    EXPECT_EQ(Select(Povzetek), Vrstice);
    EXPECT_EQ(Select("select verzija from podatkimaticni"), std::vector<std::string>{"17.02.10"});
}

}  // namespace
}  // namespace korvex::shell
