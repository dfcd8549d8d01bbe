// The admin server of a server in a forked child, beside the engine's own
// remote session: what an administrator's requests do to a real client, and
// what outlives a restart of the server process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/error_codes.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/request_codes.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "engine/server/admin/admin_messages.h"
#include "engine/server/server_fixture_testsupport.h"
#include "engine/server/server_log_record.h"
#include "engine/server/testing/server_child.h"
#include "engine/server/testing/session_client.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

using namespace rezezo;
using rezezo::server::testing::TServerChild;
using rezezo::server::testing::TServerChildSetup;
using rezezo::server::testing::TSessionClient;

// Starts servers as child processes, drives their admin port with single requests and compares
// what they report before and after a stop, a kill or damage to the configuration file. The setup
// built here gives a server a known administrator and one plain user, and AdminOf logs in the
// client that the other helpers share. Each Ask leaves its answer in that client's Items, where
// the caller reads it. The Child helpers build request bodies, and ReadBack turns the whole
// configuration into one text. Tests that restart a server give the second one the same folder,
// with KeepSavedSettings set and Configure left alone.
TServerChildSetup AdminAndAna() {
    TServerChildSetup Setup;
    Setup.Configure = [](TConfiguration& Configuration) {
        // The configuration comes with an administrator of its own.
        if (!Configuration.AddUser("Admin", "px", 10, true, "")) Configuration.ModifyUser("Admin", "px", 10, true, "");
        Configuration.AddUser("ana", "pa", 2, false, "");
    };
    return Setup;
}

// The checks are EXPECT because ASSERT cannot be used in a function that returns a value. After a
// failure the client is still returned, and the caller's own requests have to show the
// consequences. The password is a parameter because a server that fell back to its defaults has
// another one.
std::unique_ptr<TSessionClient> AdminOf(const TServerChild& Child, const std::string& Password = "px") {
    auto Client = std::make_unique<TSessionClient>("ADMIN1", 7);
    EXPECT_EQ(Client->Open(Child.AdminPort(), 42600, true), 0);
    Client->UseCipher("quorndapelt");
    EXPECT_EQ(Client->Login("Admin", Password), 0);
    return Client;
}

// Signed, because the server answers -1 while its main server is stopped.
std::int64_t UpTime(TSessionClient& Admin) {
    EXPECT_EQ(Admin.Ask(REQUEST_GETUPTIME), 0);
    return Admin.Items.ReadInteger<std::int64_t>();
}

// Fits any request whose answer begins with a u32. Besides counts of sessions and log records, the
// tests read the main port with it.
std::uint32_t Count(TSessionClient& Admin, std::uint16_t Code) {
    EXPECT_EQ(Admin.Ask(Code), 0) << Code;
    return Admin.Items.ReadInteger<std::uint32_t>();
}

TEST(AdminServerChild, SettingsOutliveARestartOfTheServerProcess) {
    korvex::testing::TempDir Dir;
    TConfigSettings Expected;
    {
        TServerChild First(Dir.path().string(), AdminAndAna());
        korvex::testing::InstalledEngine Installed;
        auto Admin = AdminOf(First);
        TConfigSettings Sent;
        Sent.MaxConnections = 7;
        Sent.ConnectionTimeout = 10;
        Sent.DeadSessionInterval = 3;
        Sent.DeadSessionExpiration = 300;
        Sent.MaxDeadSessions = 5;
        Sent.TempDirectory = Dir.path().string();
        Sent.AuthorizedAddresses = {"127.*"};
        Sent.BlockedAddresses = {"127.0.0.2"};
        ASSERT_EQ(Admin->Ask(REQUEST_MODIFYCONFIG, [&](TRemoteItemWriter& W) { server::WriteSettingsBlock(W, Sent); }),
                  0);
        Expected = Sent;
        // The timeout of 10 is expected back as 60, while the other fields must come back just as
        // they were sent. The value compared after the restart is this adjusted one.
        Expected.ConnectionTimeout = 60;
        ASSERT_EQ(Admin->Ask(REQUEST_GETCONFIG), 0);
        EXPECT_TRUE(server::ReadSettingsBlock(Admin->Items) == Expected);
        ASSERT_TRUE(First.Stop());
    }
    TServerChildSetup Again;
    // No users are configured for the second server, so the login with the first one's password
    // already depends on the saved file.
    Again.KeepSavedSettings = true;
    TServerChild Second(Dir.path().string(), Again);
    korvex::testing::InstalledEngine Installed;
    auto Admin = AdminOf(Second);
    ASSERT_EQ(Admin->Ask(REQUEST_GETCONFIG), 0);
    EXPECT_TRUE(server::ReadSettingsBlock(Admin->Items) == Expected);
}

TEST(AdminServerChild, StoppingTheMainServerCutsTheClientWhichReconnectsOnceItStarts) {
    korvex::testing::TempDir Dir;
    TServerChild Child(Dir.path().string(), AdminAndAna());
    korvex::testing::InstalledEngine Installed;
    auto Admin = AdminOf(Child);

    TDataSession Session;
    Child.Aim(Session, "ana", "pa");
    Session.Login();
    ASSERT_TRUE(Session.LoggedIn());
    // Kept to tell a resumed session from a new one: after the reconnect the number must be the
    // same.
    const std::uint32_t Handle = Session.SessionID();
    // Two clients are logged in at this point, but the administrator's own session is not part of
    // the count.
    EXPECT_EQ(Count(*Admin, REQUEST_GETCONNECTEDSESSIONS), 1u);

    ASSERT_EQ(Admin->Ask(REQUEST_STOPSERVER), 0);
    // The admin side goes on answering while the main server is stopped, which is what makes this
    // and the next requests possible.
    EXPECT_EQ(UpTime(*Admin), -1);
    EXPECT_EQ(Count(*Admin, REQUEST_GETCONNECTEDSESSIONS), 0u);
    // The client learns of the cut some time after the request was answered, so the loop polls for
    // up to 200 times 10 ms, about 2 seconds, and ends early once the socket is closed. The check
    // after it decides.
    for (int I = 0; I < 200 && Session.Socket()->IsConnected(); ++I)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(Session.Socket()->IsConnected());
    // Dead, not gone: the server keeps it for the client's reconnect.
    EXPECT_EQ(Count(*Admin, REQUEST_GETSESSIONS), 1u);

    // The child's listener took a port the system picked at its first start;
    // that port stays the server's, stopped and started again.
    EXPECT_EQ(Count(*Admin, REQUEST_GETMAINPORT), Child.MainPort());
    ASSERT_EQ(Admin->Ask(REQUEST_STARTSERVER), 0);
    EXPECT_EQ(Count(*Admin, REQUEST_GETMAINPORT), Child.MainPort());
    // The client's next request reconnects to its own session and goes on.
    Session.AddPassword("geslo");
    EXPECT_TRUE(Session.Connected());
    EXPECT_EQ(Session.SessionID(), Handle);
    EXPECT_EQ(Count(*Admin, REQUEST_GETCONNECTEDSESSIONS), 1u);
    // The count begins again with the restart, so it must be near zero. The upper bound assumes
    // that the reconnect and the checks since the start take little time.
    const std::int64_t Up = UpTime(*Admin);
    EXPECT_GE(Up, 0);
    EXPECT_LE(Up, 2);
    Session.Logout();
}

// ---- Entries of the configuration ----

using TItems = std::function<void(TRemoteItemWriter&)>;

// The returned function captures copies, since the parameters are gone by the time Ask calls it.
// Without Rights no number is written, which suits requests that carry names alone. {"Trgovina",
// "Bor"} with 0x7FF writes two texts and then the u32 2047.
TItems ChildTexts(std::vector<std::string> Values, std::optional<std::uint32_t> Rights = std::nullopt) {
    return [=](TRemoteItemWriter& W) {
        for (const std::string& Value : Values) W.WriteText(Value);
        if (Rights) W.WriteInteger<std::uint32_t>(*Rights);
    };
}

// The items do not follow the argument order of AddUser: the text "opis " plus the name comes
// third, then the administrator byte, and the number last.
TItems ChildUser(const std::string& Name, const std::string& Password, std::uint8_t Admin, std::uint16_t Max) {
    return [=](TRemoteItemWriter& W) {
        for (const std::string& Text : {Name, Password, "opis " + Name}) W.WriteText(Text);
        W.WriteInteger<std::uint8_t>(Admin);
        W.WriteInteger<std::uint16_t>(Max);
    };
}

// A Start of 46000 writes 46000, 46365, 0.25 and 0.5. Day goes into three places, the last of the
// seven days, a byte of its own and the last of the twelve months, so events made with different
// values differ in each of them when read back. The days and the months each travel as one item of
// raw bytes.
TItems ChildEvent(const std::string& Name, std::uint8_t Kind, double Start, std::uint8_t Day) {
    return [=](TRemoteItemWriter& W) {
        W.WriteText(Name);
        W.WriteText("dogodek " + Name);
        W.WriteInteger<std::uint8_t>(Kind);
        for (const double Value : {Start, Start + 365, 0.25, 0.5}) W.WriteDouble(Value);
        W.WriteInteger<std::uint16_t>(3);
        const std::uint8_t Days[7] = {0, 1, 0, 1, 0, 1, Day};
        W.WriteItem(Days, 7);
        W.WriteInteger<std::uint8_t>(Day);
        W.WriteInteger<std::uint8_t>(2);
        const std::uint8_t Months[12] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, Day};
        W.WriteItem(Months, 12);
    };
}

// Everything 850 to 1040 read back, as text: every list, and every entry
// of each list with all its items.
std::string ReadBack(TSessionClient& Admin) {
    std::ostringstream Out;
    // Prints each remaining item as its bytes in decimal, without knowing its type: a single byte
    // 1 becomes " [1,]". The brackets keep item boundaries visible, so a changed width shows as
    // well as a changed value.
    const auto Items = [&] {
        while (Admin.Items.ItemsLeft()) {
            const std::span<const std::uint8_t> Item = Admin.Items.ReadItemView();
            Out << " [";
            for (const std::uint8_t Byte : Item) Out << int(Byte) << ',';
            Out << ']';
        }
        Out << '\n';
    };
    // The names are returned as a list of their own, so the loops below can send further requests
    // on the same client while they go through them.
    const auto List = [&](std::uint16_t Code, const TItems& Write) {
        EXPECT_EQ(Admin.Ask(Code, Write), 0) << Code;
        return ReadNameList(Admin.Items);
    };
    // Each line begins with the request code and the names, such as "990 Prazna Eva". The test
    // searches for exactly these beginnings.
    const auto Entry = [&](std::uint16_t Code, const std::vector<std::string>& Names) {
        Out << Code;
        for (const std::string& Name : Names) Out << ' ' << Name;
        EXPECT_EQ(Admin.Ask(Code, ChildTexts(Names)), 0) << Code;
        Items();
    };
    for (const std::string& User : List(REQUEST_GETUSERNAMES, {})) Entry(REQUEST_GETUSER, {User});
    for (const std::string& Database : List(REQUEST_GETDBNAMES, {})) {
        Entry(REQUEST_GETDB, {Database});
        for (const std::string& User : List(REQUEST_GETDBUSERNAMES, ChildTexts({Database})))
            Entry(REQUEST_GETDBUSER, {Database, User});
    }
    for (const std::string& Procedure : List(REQUEST_GETPROCNAMES, {})) {
        Entry(REQUEST_GETPROC, {Procedure});
        for (const std::string& User : List(REQUEST_GETPROCUSERNAMES, ChildTexts({Procedure})))
            Entry(REQUEST_GETPROCUSER, {Procedure, User});
    }
    for (const std::string& Event : List(REQUEST_GETEVENTNAMES, {})) Entry(REQUEST_GETEVENT, {Event});
    return Out.str();
}

TEST(AdminServerChild, ThirtyChangesOutliveASigkillOfTheServer) {
    korvex::testing::TempDir Dir;
    std::string Before;
    {
        TServerChild First(Dir.path().string(), AdminAndAna());
        korvex::testing::InstalledEngine Installed;
        auto Admin = AdminOf(First);
        // The order matters: an entry must be added before it is modified or deleted, and a
        // database or procedure before its users. Some changes name an entry in other letter case,
        // such as "bor" for "Bor" and "mesecna" for "Mesecna", and must still find it.
        const std::pair<std::uint16_t, TItems> Changes[] = {
            {REQUEST_ADDUSER, ChildUser("Bor", "b", 0, 3)},
            {REQUEST_ADDUSER, ChildUser("Cene", "c", 1, 4)},
            {REQUEST_ADDUSER, ChildUser("Dusan", "d", 0, 5)},
            {REQUEST_ADDUSER, ChildUser("Eva", "e", 0, 6)},
            {REQUEST_ADDUSER, ChildUser("Fani", "f", 1, 7)},
            {REQUEST_MODIFYUSER, ChildUser("bor", "novo", 1, 9)},
            {REQUEST_MODIFYUSER, ChildUser("Ana", "pa2", 0, 1)},
            {REQUEST_DELETEUSER, ChildTexts({"Dusan"})},
            {REQUEST_ADDDB, ChildTexts({"Trgovina", "glavna", Dir.file("trgovina")})},
            {REQUEST_ADDDB, ChildTexts({"Skladisce", "", Dir.file("a/b")})},
            {REQUEST_ADDDB, ChildTexts({"Prazna", "brez mape", ""})},
            {REQUEST_MODIFYDB, ChildTexts({"Prazna", "spremenjena", ""})},
            {REQUEST_DELETEDB, ChildTexts({"Skladisce"})},
            {REQUEST_ADDDBUSER, ChildTexts({"Trgovina", "*"}, 1)},
            {REQUEST_ADDDBUSER, ChildTexts({"Trgovina", "Bor"}, 0x7FF)},
            {REQUEST_ADDDBUSER, ChildTexts({"Prazna", "Eva"}, 3)},
            {REQUEST_ADDDBUSER, ChildTexts({"Prazna", "E*"}, 5)},
            {REQUEST_MODIFYDBUSER, ChildTexts({"Prazna", "eva"}, 9)},
            {REQUEST_DELETEDBUSER, ChildTexts({"Prazna", "E*"})},
            {REQUEST_ADDPROC, ChildTexts({"Izvoz", "izvoz"})},
            {REQUEST_ADDPROC, ChildTexts({"Uvoz", ""})},
            {REQUEST_MODIFYPROC, ChildTexts({"Uvoz", "uvoz"})},
            {REQUEST_ADDPROCUSER, ChildTexts({"Izvoz", "Ana"}, 1)},
            {REQUEST_ADDPROCUSER, ChildTexts({"Izvoz", "*"}, 0)},
            {REQUEST_MODIFYPROCUSER, ChildTexts({"Izvoz", "*"}, 1)},
            {REQUEST_DELETEPROCUSER, ChildTexts({"Izvoz", "Ana"})},
            {REQUEST_ADDEVENT, ChildEvent("Varnostna", rtDaily, 46000, 1)},
            {REQUEST_ADDEVENT, ChildEvent("Mesecna", rtMonthly, 46100, 0)},
            {REQUEST_MODIFYEVENT, ChildEvent("mesecna", rtWeekly, 46200, 1)},
            {REQUEST_DELETEEVENT, ChildTexts({"Varnostna"})},
        };
        for (const auto& Change : Changes) ASSERT_EQ(Admin->Ask(Change.first, Change.second), 0) << Change.first;
        Before = ReadBack(*Admin);
        // A killed process cannot save anything on its way out, so every change must have reached
        // the disk by the time it was answered.
        First.Kill();
    }
    // What the changes left, as read: not the defaults.
    for (const char* Expected : {"890 Bor", "940 Prazna", "990 Prazna Eva", "990 Trgovina *", "991 Izvoz *",
                                 "1040 Mesecna"})
        EXPECT_NE(Before.find(Expected), std::string::npos) << Expected;
    // Names are readable only at the start of a line, because items are printed as numbers.
    // Searching for the bare name therefore tells whether an entry is still listed.
    for (const char* Gone : {"Dusan", "Skladisce", "E*", "Varnostna", "991 Izvoz Ana"})
        EXPECT_EQ(Before.find(Gone), std::string::npos) << Gone;

    TServerChildSetup Again;
    Again.KeepSavedSettings = true;
    TServerChild Second(Dir.path().string(), Again);
    korvex::testing::InstalledEngine Installed;
    auto Admin = AdminOf(Second);
    EXPECT_EQ(ReadBack(*Admin), Before);
}

TEST(AdminServerChild, ADeletedUsersSessionGoesOnAndHerNextLoginFails) {
    korvex::testing::TempDir Dir;
    TServerChild Child(Dir.path().string(), AdminAndAna());
    korvex::testing::InstalledEngine Installed;
    auto Admin = AdminOf(Child);
    ASSERT_EQ(Admin->Ask(REQUEST_ADDDB, ChildTexts({"Baza", "", Dir.file("baza")})), 0);
    ASSERT_EQ(Admin->Ask(REQUEST_ADDDBUSER, ChildTexts({"Baza", "ana"}, 1)), 0);

    TDataSession Session;
    Child.Aim(Session, "ana", "pa");
    Session.Login();
    ASSERT_TRUE(Session.LoggedIn());
    ASSERT_EQ(Admin->Ask(REQUEST_DELETEUSER, ChildTexts({"ana"})), 0);
    // Her entry of the database stays, and so does her open session.
    TOpenDirectoryOptions Options;
    Options.DatabaseName = "Baza";
    TDataDirectory* Opened = Session.OpenDataDirectory(Options);
    ASSERT_NE(Opened, nullptr);
    Session.CloseDataDirectory(Opened);

    // A second session with the same name and password that worked above, so the failed login can
    // only come from the deletion.
    TDataSession Next;
    Child.Aim(Next, "ana", "pa");
    EXPECT_EQ(korvex::testing::CatchEngineError([&] { Next.Login(); }).ErrorCode, REZEZO_REMOTEINVLOGIN);
    Session.Logout();
}

// The log messages the child kept, through the admin's log requests.
std::vector<std::string> ChildLog(TSessionClient& Admin) {
    std::vector<std::string> Messages;
    // Records are numbered from 1. The total is read once, so records added while the loop runs
    // are not fetched.
    const std::uint32_t Total = Count(Admin, REQUEST_GETLOGCOUNT);
    for (std::uint32_t Number = 1; Number <= Total; ++Number) {
        EXPECT_EQ(Admin.Ask(REQUEST_GETLOGRECORD, [&](TRemoteItemWriter& W) { W.WriteInteger<std::uint32_t>(Number); }),
                  0);
        TServerLogRecord Record{};
        const std::span<const std::uint8_t> Bytes = Admin.Items.ReadItemView();
        // The copy stops at the shorter of the two lengths, so a long item cannot overrun the
        // record and a short one leaves the rest zero.
        std::copy_n(Bytes.begin(), std::min(Bytes.size(), Record.Bytes.size()), Record.Bytes.begin());
        Messages.push_back(korvex::testing::LogRecordText(Record, server::LogMessageOffset));
    }
    return Messages;
}

TEST(AdminServerChild, ADamagedFileIsKeptAsideAndItsFirstSaveKeepsTheLastGoodBackup) {
    using korvex::testing::ReadFileBytes;
    korvex::testing::TempDir Dir;
    const std::string Scf = Dir.file("dbsrvr.scf");
    const std::string Scb = Dir.file("dbsrvr.scb");
    {
        TServerChild First(Dir.path().string(), AdminAndAna());
        ASSERT_TRUE(First.Stop());
    }
    const std::vector<std::uint8_t> GoodBackup = ReadFileBytes(Scb);
    std::vector<std::uint8_t> Cut = ReadFileBytes(Scf);
    ASSERT_FALSE(GoodBackup.empty());
    // Multiplied before it is divided, because 6 / 10 alone is 0 in integer arithmetic. A file of
    // 1000 bytes keeps its first 600, so the server finds a file that is present but incomplete.
    Cut.resize(Cut.size() * 6 / 10);
    korvex::testing::WriteFileBytes(Scf, Cut);

    TServerChildSetup Again;
    Again.KeepSavedSettings = true;
    TServerChild Second(Dir.path().string(), Again);
    korvex::testing::InstalledEngine Installed;
    // The defaults: the default administrator alone.
    auto Admin = AdminOf(Second, "TRokvel");
    ASSERT_EQ(Admin->Ask(REQUEST_GETUSERNAMES), 0);
    EXPECT_EQ(ReadNameList(Admin->Items), std::vector<std::string>{"Admin"});
    const std::vector<std::string> Log = ChildLog(*Admin);
    EXPECT_EQ(std::count(Log.begin(), Log.end(),
                         "Configuration file corrupted or invalid, server starting using default settings"),
              1);

    // The first save after the failed load. An ordinary save makes the previous file the backup,
    // which here would replace the last good copy with the cut one; instead the cut file goes to
    // ".bad" and the backup stays.
    ASSERT_EQ(Admin->Ask(REQUEST_ADDUSER, ChildUser("Bor", "b", 0, 3)), 0);
    EXPECT_EQ(ReadFileBytes(Scb), GoodBackup);
    EXPECT_EQ(ReadFileBytes(Scf + ".bad"), Cut);
    // Reads the file in the test's own process, past the server, so the names compared are those
    // on disk.
    TConfiguration Saved;
    Saved.SetFileName(Scf);
    Saved.LoadFromFile();
    std::vector<std::string> Users;
    Saved.GetUserNames(Users);
    EXPECT_EQ(Users, (std::vector<std::string>{"Admin", "Bor"}));

    // From now on the backup is the file before each save.
    const std::vector<std::uint8_t> Previous = ReadFileBytes(Scf);
    ASSERT_EQ(Admin->Ask(REQUEST_ADDUSER, ChildUser("Cene", "c", 0, 3)), 0);
    EXPECT_EQ(ReadFileBytes(Scb), Previous);
    // The second save leaves the damaged copy alone, so it is still there to be looked at.
    EXPECT_EQ(ReadFileBytes(Scf + ".bad"), Cut);
}

}  // namespace
