// Saves that crash or fail: forked children killed at each point of a save
// and at random moments, and saves stopped by the file-size limit or a
// directory in the temporary file's place.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "engine/core/tables/table_files_testsupport.h"
#include "engine/server/configuration.h"
#include "engine/server/server_config_testsupport.h"
#include "platform/os/child_process_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace rezezo {
namespace {

namespace fs = std::filesystem;
using korvex::testing::ChildProcess;
using korvex::testing::ReadFileBytes;

constexpr const char* SaveFailed = "Server could not save configuration file to disk - ";

class ServerConfigurationSave : public korvex::testing::ConfigurationFixture {
protected:
    bool HasUser(const std::string& Name) {
        std::string Password, Description;
        std::uint16_t Max;
        bool Admin;
        return Loaded()->GetUser(Name, Password, Max, Admin, Description);
    }
    std::vector<std::string> Temporaries() { return korvex::testing::FilesEndingIn(Dir.path(), ".tmp"); }
    // Scf with "Base" and Fillers users whose descriptions do not deflate,
    // so that a copy of it takes a while and a size limit stops it midway.
    void WriteFillers(int Fillers) {
        std::mt19937 Random(Fillers);
        korvex::testing::TBodyBytes Body;
        Body.Settings().U32(static_cast<std::uint32_t>(Fillers) + 1);
        Body.Text("Base").Text("").Text("b").Text("").U8(0).U16(1);
        for (int i = 0; i < Fillers; ++i) {
            std::string Noise(255, '\0');
            for (char& C : Noise) C = static_cast<char>(Random());
            Body.Text("Filler" + std::to_string(i)).Text("").Text("f").Text(Noise).U8(0).U16(1);
        }
        Body.U32(0).U32(0).U32(0);
        korvex::testing::WriteFileBytes(
            Scf, korvex::testing::OracleConfigFile(42600, Body.Bytes, korvex::testing::DefaultTestPassword));
    }
    // Loads File on its own: the number of users named Prefix0, Prefix1, ...
    // it holds when it is one whole save (it loads without the error entry,
    // holds "Base" and the first k of them only), else -1.
    int UsersOfWholeSave(const std::string& File, const std::string& Prefix) {
        TConfiguration Config(&Log);
        Config.SetFileName(File);
        const std::size_t Before = Log.Entries().size();
        Config.LoadFromFile();
        if (Log.Entries().size() != Before) return -1;
        std::vector<std::string> Names;
        Config.GetUserNames(Names);
        int Survived = 0;
        while (std::find(Names.begin(), Names.end(), Prefix + std::to_string(Survived)) != Names.end()) ++Survived;
        int OfRound = 0;
        for (const std::string& Name : Names) OfRound += Name.rfind(Prefix, 0) == 0 ? 1 : 0;
        const bool HasBase = std::find(Names.begin(), Names.end(), "Base") != Names.end();
        return OfRound == Survived && HasBase ? Survived : -1;
    }
    // The file loads without the error entry, and a further save works and
    // leaves no temporary file.
    void ExpectSoundAfterwards(const std::string& NextUser) {
        const std::size_t Before = Log.Entries().size();
        auto Config = Loaded();
        EXPECT_EQ(Log.Entries().size(), Before) << "the file did not load";
        ASSERT_TRUE(Config->AddUser(NextUser, "n", 1, false, ""));
        EXPECT_EQ(Log.Entries().size(), Before);
        EXPECT_TRUE(Temporaries().empty());
        EXPECT_TRUE(HasUser(NextUser));
    }
};

TEST_F(ServerConfigurationSave, KilledAtEachPointOfASaveLeavesTheOldOrTheNewFile) {
    ASSERT_TRUE(Loaded()->AddUser("Old", "o", 1, false, ""));
    const struct {
        TSavePoint Point;
        bool NewFileInPlace;
    } Points[] = {{TSavePoint::ContentsReady, false},
                  {TSavePoint::BackupTemporaryWritten, false},
                  {TSavePoint::BackupCopied, false},
                  {TSavePoint::TemporaryWritten, false},
                  {TSavePoint::Replaced, true}};
    int Round = 0;
    for (const auto& [Point, NewFileInPlace] : Points) {
        SCOPED_TRACE(static_cast<int>(Point));
        const std::string NewUser = "New" + std::to_string(Round++);
        ChildProcess Child([&, Point = Point](ChildProcess& Self) {
            auto Config = Loaded();
            Config->OnSavePoint = [&](TSavePoint Reached) {
                if (Reached != Point) return;
                Self.Say('k');
                Self.Listen();  // killed while it waits here
            };
            Config->AddUser(NewUser, "n", 1, false, "");
            Self.Say('e');
        });
        ASSERT_EQ(Child.Hear(), 'k');
        Child.Kill();
        EXPECT_TRUE(HasUser("Old"));
        EXPECT_EQ(HasUser(NewUser), NewFileInPlace);
        ExpectSoundAfterwards("Next" + NewUser);
    }
}

// A process stopped by the file-size limit in the middle of copying the
// file to the backup: the backup it had stays whole, and the next save
// replaces what the stopped copy left behind.
TEST_F(ServerConfigurationSave, KilledInTheMiddleOfTheBackupCopyLeavesTheOldBackup) {
    WriteFillers(400);
    ASSERT_TRUE(Loaded()->AddUser("R_0", "p", 1, false, ""));
    const auto BackupBytes = ReadFileBytes(Scb);
    const auto FileBytes = ReadFileBytes(Scf);
    ChildProcess Child([&](ChildProcess&) {
        auto Config = Loaded();
        signal(SIGXFSZ, SIG_DFL);
        rlimit Half{};
        getrlimit(RLIMIT_FSIZE, &Half);
        Half.rlim_cur = static_cast<rlim_t>(FileBytes.size() / 2);
        setrlimit(RLIMIT_FSIZE, &Half);
        // The backup copy is the save's first write, and the limit ends
        // the process halfway through it.
        Config->AddUser("R_1", "p", 1, false, "");
    });
    EXPECT_EQ(Child.Join(), 128 + SIGXFSZ);
    EXPECT_EQ(ReadFileBytes(Scb), BackupBytes);
    EXPECT_EQ(ReadFileBytes(Scf), FileBytes);
    EXPECT_EQ(UsersOfWholeSave(Scb, "R_"), 0);
    ExpectSoundAfterwards("After");
}

// The file and its backup after kills at random moments: each is one whole
// save (the backup one no later than the file's), or the backup is absent.
TEST_F(ServerConfigurationSave, KilledAtRandomMomentsLeavesAWholeFileAndAWholeBackup) {
    constexpr int kRounds = 20;
    WriteFillers(100);
    std::mt19937 Random(20261212);
    for (int Round = 0; Round < kRounds; ++Round) {
        SCOPED_TRACE(Round);
        const std::string Prefix = "R" + std::to_string(Round) + "_";
        ChildProcess Child([&](ChildProcess& Self) {
            auto Config = Loaded();
            bool Told = false;
            Config->OnSavePoint = [&](TSavePoint Point) {
                if (Point != TSavePoint::ContentsReady || Told) return;
                Told = true;
                Self.Say('w');
            };
            for (int i = 0;; ++i) Config->AddUser(Prefix + std::to_string(i), "p", 1, false, "");
        });
        // Every other kill lands within a few milliseconds of the first
        // save's first write, where the backup is copied; the others land
        // anywhere in the first few saves.
        ASSERT_EQ(Child.Hear(), 'w');
        std::this_thread::sleep_for(std::chrono::microseconds(Random() % (Round % 2 == 0 ? 4000 : 100000)));
        Child.Kill();

        const int InFile = UsersOfWholeSave(Scf, Prefix);
        EXPECT_GE(InFile, 0) << "the file is not one whole save";
        if (fs::exists(Scb)) {
            const int InBackup = UsersOfWholeSave(Scb, Prefix);
            EXPECT_GE(InBackup, 0) << "the backup is not one whole save";
            EXPECT_LE(InBackup, InFile);
        }
        if (HasFailure()) break;
    }
    ExpectSoundAfterwards("After");
}

TEST_F(ServerConfigurationSave, FileSizeLimitFailsTheSaveAndLeavesTheOldFile) {
    ASSERT_TRUE(Loaded()->AddUser("Old", "o", 1, false, ""));
    const auto OldBytes = ReadFileBytes(Scf);
    ChildProcess Child([&](ChildProcess& Self) {
        korvex::testing::TRecordingLog ChildLog;
        signal(SIGXFSZ, SIG_IGN);
        auto Config = Loaded("", &ChildLog);
        rlimit Limit{};
        getrlimit(RLIMIT_FSIZE, &Limit);
        rlimit Low = Limit;
        Low.rlim_cur = static_cast<rlim_t>(OldBytes.size() + 16);
        setrlimit(RLIMIT_FSIZE, &Low);
        // Bytes that do not deflate make the new file larger than the limit.
        std::string Noise(255, '\0');
        std::mt19937 Random(7);
        for (char& C : Noise) C = static_cast<char>(Random());
        const bool Changed = Config->AddUser("Big", "b", 1, false, Noise);
        const auto Entries = ChildLog.Entries();
        Self.Say(Changed && Entries.size() == 1 && Entries[0].EntryType == leError &&
                 Entries[0].Category == lcConfiguration && Entries[0].Message.rfind(SaveFailed, 0) == 0 &&
                 Entries[0].Message.size() > std::string(SaveFailed).size() && Config->Modified());
        Self.Listen();
        setrlimit(RLIMIT_FSIZE, &Limit);
        Self.Say(Config->ChangeUserPassword("Old", "novo") && ChildLog.Entries().size() == 1);
    });
    EXPECT_EQ(Child.Hear(), '1');
    EXPECT_EQ(ReadFileBytes(Scf), OldBytes);
    EXPECT_TRUE(Temporaries().empty());
    Child.Tell('g');
    EXPECT_EQ(Child.Hear(), '1');
    EXPECT_EQ(Child.Join(), 0);
    auto Config = Loaded();
    EXPECT_TRUE(Config->CheckLogin("Old", "novo"));
    EXPECT_TRUE(HasUser("Big"));
}

TEST_F(ServerConfigurationSave, DirectoryInTheTemporaryFilesPlaceFailsTheSave) {
    auto Config = Loaded();
    ASSERT_TRUE(Config->AddUser("Old", "o", 1, false, ""));
    const auto OldBytes = ReadFileBytes(Scf);
    fs::create_directory(Scf + ".tmp");
    EXPECT_TRUE(Config->AddUser("New", "n", 1, false, ""));
    ASSERT_EQ(Log.Entries().size(), 1u);
    EXPECT_EQ(Log.Entries()[0].Message.rfind(SaveFailed, 0), 0u);
    EXPECT_EQ(ReadFileBytes(Scf), OldBytes);
    EXPECT_TRUE(Config->Modified());
    fs::remove(Scf + ".tmp");
    Config->SaveToFile();
    EXPECT_TRUE(HasUser("New"));
    EXPECT_TRUE(Temporaries().empty());
}

}  // namespace
}  // namespace rezezo
