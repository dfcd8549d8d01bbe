// Readers of the main server and changes of the admin server at once: the
// checks, connection counters and settings under concurrent changes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/core/tables/table_files_testsupport.h"
#include "engine/server/configuration.h"
#include "engine/server/server_config_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace rezezo {
namespace {

// Eight readers loop over checks and settings while one thread changes settings and another
// changes users. The assertions come after the joins, so they look at a state that no longer
// moves.
TEST(ServerConfigurationThreads, ChecksRunSafelyBesideChanges) {
    korvex::testing::StartedEngine Started;
    korvex::testing::TempDir Dir;
    korvex::testing::TRecordingLog Log;
    TConfiguration Config(&Log);
    Config.SetFileName(Dir.file("dbsrvr.scf"));
    Config.LoadFromFile();
    bool Failed = false;
    // 1000 is Ana's connection limit, which the loop near the end uses up to the last place.
    ASSERT_TRUE(Config.AddUser("Ana", "a", 1000, false, ""));
    ASSERT_TRUE(Config.AddDatabase("Shop", "", "", Failed));
    ASSERT_TRUE(Config.AddDatabaseUser("Shop", "Ana", 1));
    TEventSchedule Schedule;
    Schedule.RunKind = rtDaily;
    ASSERT_TRUE(Config.AddEvent("Ev", Schedule));

    std::atomic<bool> Stop{false};
    std::atomic<int> Checks{0};
    std::vector<std::thread> Readers;
    for (int t = 0; t < 8; ++t)
        Readers.emplace_back([&] {
            while (!Stop) {
                Config.IsAddressAllowed("192.168.1.1");
                Config.CheckLogin("Ana", "a");
                Config.GetDatabaseRights("Ana", "Shop");
                // Only a successful acquire is paid back. A release without one would upset the
                // count that the test checks at the end.
                if (Config.AcquireUserConnection("Ana")) Config.ReleaseUserConnection("Ana");
                TConfigSettings S;
                Config.GetSettings(S);
                (void)Config.DeadSessionInterval();
                ++Checks;
            }
        });
    std::thread Settings([&] {
        for (int i = 0; i < 40; ++i) {
            TConfigSettings S;
            Config.GetSettings(S);
            // The two lists cycle through 1 to 7 and 0 to 2 entries, so they grow and shrink under
            // the readers: i = 8 gives two entries in each.
            S.AuthorizedAddresses.assign(static_cast<std::size_t>(i % 7 + 1), "192.168.*");
            S.BlockedAddresses.assign(static_cast<std::size_t>(i % 3), "10.*");
            S.DeadSessionInterval = static_cast<std::uint16_t>(10 + i);
            Config.SetSettings(S);
            Config.SetEventRunning("Ev", i % 2 == 0);
        }
    });
    std::thread Users([&] {
        for (int i = 0; i < 40; ++i) {
            const std::string Name = "U" + std::to_string(i);
            Config.AddUser(Name, "p", 1, false, "");
            // The lowest bit stays set whatever i is: 0 gives 1, 2 gives 3, 39 stays 39.
            Config.ModifyDatabaseUser("Shop", "Ana", static_cast<TDatabaseRights>(i | 1));
            // Odd names go again at once, which leaves 20 of the 40 users: U0, U2 and so on up to
            // U38.
            if (i % 2 == 1) Config.DeleteUser(Name);
        }
    });
    Settings.join();
    Users.join();
    // Set after both writers are joined, so the readers keep checking for as long as changes are
    // made.
    Stop = true;
    for (std::thread& Reader : Readers) Reader.join();

    EXPECT_GT(Checks.load(), 0);
    EXPECT_TRUE(Log.Entries().empty());
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(Config.AcquireUserConnection("Ana")) << i;
    EXPECT_FALSE(Config.AcquireUserConnection("Ana"));  // every reader gave its connection back

    // The test makes no save call, so equality also shows that the changes reached the file by
    // themselves.
    TConfigContents Memory, File;
    Config.CopyContents(Memory);
    TConfiguration Reloaded(&Log);
    Reloaded.SetFileName(Dir.file("dbsrvr.scf"));
    Reloaded.LoadFromFile();
    Reloaded.CopyContents(File);
    EXPECT_TRUE(SameConfigContents(Memory, File));
}

}  // namespace
}  // namespace rezezo
