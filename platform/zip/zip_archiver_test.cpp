/*
 * Runs the archiver on a real folder of generated tables and checks the result with unzip and
 * Python's zipfile instead of libzip. The fixture fills the folder before each test with nine
 * files the table masks should take and three entries they should leave out, and records the
 * reported percentages. The tests set patterns and an archive name, call Zip, and look at its
 * count or exception, the entries, the percentages or what is left on disk.
 */
#include "platform/zip/zip_archiver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/os/peer_process_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace korvex::zip {
namespace {

using namespace std::chrono_literals;
using korvex::testing::RunProgram;
using korvex::testing::TempDir;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

// Python's zipfile as the independent reader: for each entry in archive
// order, its name, its method, whether its name is flagged UTF-8, and whether
// its bytes equal the file of that name in the source folder.
const char* const ZipCheckScript = R"(
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for info in z.infolist():
        same = z.read(info) == open(os.path.join(sys.argv[2], info.filename), "rb").read()
        print(info.filename, info.compress_type, 1 if info.flag_bits & 0x800 else 0, same)
)";

// Each line reads name, method, UTF-8 flag, equality: "ARTIKLI.DAT 8 0 True" is a deflated entry
// with an unflagged name and matching bytes. A failed run is recorded without stopping the test.
std::vector<std::string> ZipEntries(const fs::path& Archive, const fs::path& Source) {
    const auto Result =
        RunProgram({"/usr/bin/python3", "-c", ZipCheckScript, Archive.string(), Source.string()}, 60s);
    EXPECT_TRUE(Result.Ok()) << Result.Err;
    std::vector<std::string> Lines;
    std::istringstream In(Result.Out);
    for (std::string Line; std::getline(In, Line);) Lines.push_back(Line);
    return Lines;
}

class ZipArchiverTables : public ::testing::Test {
protected:
    void SetUp() override {
        Db = Dir.path() / "program";
        // A folder whose name fits "*.dat"; only the regular-file check keeps it out.
        fs::create_directories(Db / "Stari.dat");
        // The fixed seed gives the same bytes on every run.
        std::mt19937 Random(42);
        // The names mix case and non-ASCII letters, and the sizes include an empty file and a
        // single byte. The 8 MiB table leaves room for progress steps between the first and the
        // last.
        const std::vector<std::pair<std::string, size_t>> Tables = {
            {"Stranke.dat", 8 * 1024 * 1024}, {"Stranke.idx", 0},  {"Stranke.blb", 70'001},
            {"ARTIKLI.DAT", 12'345},          {"Artikli.idx", 4096}, {"Artikli.blb", 1},
            {"Šifrant.dat", 777},             {"Šifrant.blb", 65'536}, {"računi.idx", 3'000},
        };
        for (const auto& [Name, Size] : Tables) {
            std::string Bytes(Size, '\0');
            // Half random, half repeated: deflate has something to do.
            for (size_t I = 0; I < Size; ++I) Bytes[I] = I % 2 == 0 ? char(Random()) : 'R';
            std::ofstream(Db / Name, std::ios::binary) << Bytes;
        }
        std::ofstream(Db / "rezezo.lck") << "lock";
        std::ofstream(Db / "note.txt") << "not a table";
        Archiver.OnTotalPercentDone = [this](int Percent) { Percents.push_back(Percent); };
    }

    // The patterns the backup gives: the folder, "\" and a mask.
    void UseTableMasks() {
        Archiver.FilesList = {Db.string() + "\\*.dat", Db.string() + "\\*.idx", Db.string() + "/*.blb"};
    }

    std::vector<std::string> NamesIn(const fs::path& Folder) {
        std::vector<std::string> Names;
        for (const auto& Entry : fs::directory_iterator(Folder)) Names.push_back(Entry.path().filename().string());
        // directory_iterator promises no order, so the names are sorted for comparison.
        std::sort(Names.begin(), Names.end());
        return Names;
    }

    TempDir Dir;
    fs::path Db;
    TZipArchiver Archiver;
    std::vector<int> Percents;
    // In pattern order, by name within a pattern.
    const std::vector<std::string> Expected = {
        "ARTIKLI.DAT 8 0 True", "Stranke.dat 8 0 True", "Šifrant.dat 8 1 True",
        "Artikli.idx 8 0 True", "računi.idx 8 1 True",  "Stranke.idx 8 0 True",
        "Artikli.blb 8 0 True", "Stranke.blb 8 0 True", "Šifrant.blb 8 1 True",
    };
};

TEST_F(ZipArchiverTables, ArchivesTheTableFilesUnderTheirBareNames) {
    const fs::path Archive = Dir.path() / "Backup" / "Korvex-VarnostnaKopija.zip";
    fs::create_directories(Archive.parent_path());
    // The archiver has to replace this file without trying to read it as an archive.
    std::ofstream(Archive) << "an older archive that is not even a zip";
    UseTableMasks();
    Archiver.ZipName = Archive.string();
    EXPECT_EQ(Archiver.Zip(), 9);

    const auto Test = RunProgram({"unzip", "-t", Archive.string()}, 60s);
    EXPECT_TRUE(Test.Ok()) << Test.Out << Test.Err;
    // The order shows the folding: "računi.idx" comes before "Stranke.idx", although by raw bytes
    // a capital S sorts before a small r.
    EXPECT_EQ(ZipEntries(Archive, Db), Expected);
    ASSERT_FALSE(Percents.empty());
    EXPECT_TRUE(std::is_sorted(Percents.begin(), Percents.end()));
    // No equal neighbours in a sorted list means the percentages rise strictly.
    EXPECT_EQ(std::adjacent_find(Percents.begin(), Percents.end()), Percents.end());
    EXPECT_GE(Percents.front(), 0);
    EXPECT_EQ(Percents.back(), 100);
    // More than two values shows that progress arrived during the write, not just at its ends.
    EXPECT_GT(Percents.size(), 2u);
    // libzip writes to a temporary file beside the target and renames it, so a leftover would show
    // up here.
    EXPECT_EQ(NamesIn(Archive.parent_path()), std::vector<std::string>({"Korvex-VarnostnaKopija.zip"}));
}

TEST_F(ZipArchiverTables, AFileMatchedTwiceIsArchivedOnce) {
    UseTableMasks();
    // Matches three tables that the earlier masks have already taken.
    Archiver.FilesList.push_back(Db.string() + "/Artikli.*");
    // The path text differs from the first pattern's, so only the file's identity reveals the
    // duplicate; the mask also differs in case.
    Archiver.FilesList.push_back(Db.string() + "/../program/stranke.DAT");
    Archiver.ZipName = (Dir.path() / "a.zip").string();
    EXPECT_EQ(Archiver.Zip(), 9);
    EXPECT_EQ(ZipEntries(Dir.path() / "a.zip", Db), Expected);
}

TEST_F(ZipArchiverTables, FailuresLeaveNoArchiveAndNoTemporaryFile) {
    struct TCase {
        std::string Name;
        std::function<void()> Arrange;
        std::string Archive;
        std::string Expected;  // in the error's message
    };
    const fs::path Out = Dir.path() / "out";
    fs::create_directories(Out);
    // The failures come at different stages: the dangling link while matching, before libzip is
    // involved; the missing folder inside libzip; the event partway through zip_close.
    const std::vector<TCase> Cases = {
        {"dangling link", [&] { fs::create_symlink(Dir.path() / "nikjer.dat", Db / "Zgubljen.dat"); },
         (Out / "a.zip").string(), "Zgubljen.dat"},
        {"missing target folder", [] {}, (Out / "ni" / "b.zip").string(), "b.zip"},
        {"event raises", [&] { Archiver.OnTotalPercentDone = [](int P) { if (P > 10) throw std::logic_error("ustavi"); }; },
         (Out / "c.zip").string(), "ustavi"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Case.Arrange();
        UseTableMasks();
        Archiver.ZipName = Case.Archive;
        try {
            Archiver.Zip();
            ADD_FAILURE() << "archived";
        } catch (const std::exception& Error) {
            // For the raising event, "ustavi" shows that the event's own exception came through in
            // place of a libzip message.
            EXPECT_THAT(Error.what(), HasSubstr(Case.Expected));
        }
        EXPECT_TRUE(NamesIn(Out).empty()) << ::testing::PrintToString(NamesIn(Out));
        // A link left behind would make the following cases fail on it while matching. Removing a
        // name that does not exist is no error.
        fs::remove(Db / "Zgubljen.dat");
    }
}

TEST_F(ZipArchiverTables, NoMatchWritesNothing) {
    // One existing folder without a match and one missing folder: both count as nothing found.
    Archiver.FilesList = {Db.string() + "/*.xyz", (Dir.path() / "ni-mape").string() + "/*.dat"};
    Archiver.ZipName = (Dir.path() / "prazen.zip").string();
    EXPECT_EQ(Archiver.Zip(), 0);
    EXPECT_FALSE(fs::exists(Archiver.ZipName));
    // Zip returns before any reporting, so not even the closing 100 is sent.
    EXPECT_TRUE(Percents.empty());
}

}  // namespace
}  // namespace korvex::zip
