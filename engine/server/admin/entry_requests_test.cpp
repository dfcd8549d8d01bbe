// The admin requests on users, databases, procedures and events, spoken by
// raw clients to an in-process server's own admin threads, with main-server
// clients beside them where a right or a procedure is used.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/error_codes.h"
#include "engine/core/remote/remote_field_values.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/request_codes.h"
#include "engine/core/safe_object.h"
#include "engine/core/values/date_time.h"
#include "engine/server/admin/entry_requests.h"
#include "engine/server/server_fixture_testsupport.h"
#include "engine/server/server_log_record.h"
#include "engine/server/testing/configure_at_once.h"
#include "engine/server/testing/session_client.h"

namespace {

using namespace rezezo;
using namespace rezezo::server::testing;
using korvex::testing::ServerEngine;
using TWrite = std::function<void(TRemoteItemWriter&)>;

// The texts of an error reply, by their place.
enum TErrorText { etUser = 0, etDatabase = 1, etProcedure = 6, etEvent = 7 };

// The event tests' clock reads this. It is atomic because the server's threads may ask for the
// time while a test moves it.
std::atomic<double> EntryClock{0};

// The encoders' results are dereferenced unchecked, so pass only dates and times that exist.
// EntryAt(2026, 3, 1, 2, 30) is half past two on 1 March 2026.
TDateTime EntryAt(int Year, int Month, int Day, int Hour = 0, int Minute = 0) {
    return ComposeDateTime(*TryEncodeDate(Year, Month, Day), *TryEncodeTime(Hour, Minute, 0, 0));
}

// Data is the fixture's run counter. Setting Completed reports the run as finished.
void CompleteEvent(void* Data, std::string_view, bool& Completed) {
    ++*static_cast<std::atomic<int>*>(Data);
    Completed = true;
}

// Data is the test's string, which receives the name of the procedure called; the inputs go back
// as the outputs.
void EchoNothing(void* Data, TDataSession*, std::string_view Name, const TProcedureParams& Inputs,
                 TProcedureParams& Outputs) {
    *static_cast<std::string*>(Data) = std::string(Name);
    Outputs = Inputs;
}

// The items of a user request as a client of Version sends them.
TWrite UserItems(const std::string& Name, const std::string& Password, const std::string& Description, bool Admin,
                 std::uint16_t Max) {
    // Captures by value, since the writer runs later, when the arguments it was made from may be
    // gone.
    return [=](TRemoteItemWriter& W) {
        W.WriteText(Name);
        W.WriteText(Password);
        W.WriteText(Description);
        W.WriteInteger<std::uint8_t>(Admin ? 1 : 0);
        W.WriteInteger<std::uint16_t>(Max);
    };
}

// The four items of a client before 40900. Sent by a newer client, the same items are a request
// cut short, and one test uses them that way.
TWrite OldUserItems(const std::string& Name, const std::string& Password) {
    return [=](TRemoteItemWriter& W) {
        W.WriteText(Name);
        W.WriteText(Password);
        W.WriteText("");
        W.WriteInteger<std::uint8_t>(0);
    };
}

// Takes any number of texts, so a test can stop short on purpose and show from the error how far
// the server read.
TWrite Texts(std::vector<std::string> Values) {
    return [=](TRemoteItemWriter& W) {
        for (const std::string& Value : Values) W.WriteText(Value);
    };
}

// The rights always follow the names as a u32, which fits database users and procedure users
// alike.
TWrite TextsAndRights(std::vector<std::string> Values, std::uint32_t Rights) {
    return [=](TRemoteItemWriter& W) {
        for (const std::string& Value : Values) W.WriteText(Value);
        W.WriteInteger<std::uint32_t>(Rights);
    };
}

// What goes on the wire, not what the server stores. Days and Months are vectors so that a test
// can send a wrong number of bytes; by default every day and month is set.
struct TSentSchedule {
    std::uint8_t RunKind = rtDaily;
    double StartDate = 0, EndDate = 0, StartTime = 0, EndTime = 0;
    std::uint16_t Interval = 1;
    std::vector<std::uint8_t> Days = std::vector<std::uint8_t>(7, 1);
    std::uint8_t DayOfMonth = 0, Weekday = 0;
    std::vector<std::uint8_t> Months = std::vector<std::uint8_t>(12, 1);
};

// Name and description, then the ten schedule items in the order ReadEntryItem takes them.
TWrite EventItems(const std::string& Name, const std::string& Description, const TSentSchedule& S) {
    return [=](TRemoteItemWriter& W) {
        W.WriteText(Name);
        W.WriteText(Description);
        W.WriteInteger<std::uint8_t>(S.RunKind);
        for (const double Value : {S.StartDate, S.EndDate, S.StartTime, S.EndTime}) W.WriteDouble(Value);
        W.WriteInteger<std::uint16_t>(S.Interval);
        // The length comes from the vector, so a resized one really travels with its wrong size.
        W.WriteItem(S.Days.data(), std::uint32_t(S.Days.size()));
        W.WriteInteger<std::uint8_t>(S.DayOfMonth);
        W.WriteInteger<std::uint8_t>(S.Weekday);
        W.WriteItem(S.Months.data(), std::uint32_t(S.Months.size()));
    };
}

// Copies the item out of the reader's view, so it can be compared with the vectors of
// TSentSchedule.
std::vector<std::uint8_t> ReadBytes(TRemoteItemReader& Items) {
    const std::span<const std::uint8_t> Item = Items.ReadItemView();
    return {Item.begin(), Item.end()};
}

// Every test gets its own server with the administrator "Admin" and two plain users, and one admin
// connection of version 42600 that the helpers below use.
class EntryRequestsTest : public ::testing::Test {
protected:
    EntryRequestsTest() : Server(5, 16, true, false, true) {}

    void SetUp() override {
        ConfigureAtOnce(Config(), "quorndapelt", [](TConfiguration& C) {
            // "Admin" may exist already, in which case adding answers false and changing it gives
            // the same entry.
            ASSERT_TRUE(C.AddUser("Admin", "px", 10, true, "") || C.ModifyUser("Admin", "px", 10, true, ""));
            ASSERT_TRUE(C.AddUser("Ana", "pa", 2, false, ""));
            ASSERT_TRUE(C.AddUser("Bor", "pb", 2, false, ""));
        });
        // Started only once the users are stored, so that Connect can log in straight away.
        Server.StartListeners();
        Admin = Connect(42600);
    }

    server::TDataServer& Data() { return Server.server(); }
    TConfiguration& Config() { return Data().Configuration(); }

    // Version decides which items travel, so a test can hold an older client beside the usual one.
    // The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
    std::unique_ptr<TSessionClient> Connect(std::uint32_t Version) {
        auto Client = std::make_unique<TSessionClient>("ADMIN1", 7);
        EXPECT_EQ(Client->Open(Data().GetAdminPort(), Version, true), 0);
        // Set between Open and Login, with the same text the configuration was given in SetUp, so
        // the login already goes out under it.
        Client->UseCipher("quorndapelt");
        EXPECT_EQ(Client->Login("Admin", "px"), 0);
        return Client;
    }
    // A client of the main server rather than the admin server, for tests where a right given by
    // the administrator is put to use.
    std::unique_ptr<TSessionClient> MainClient(const std::string& User, const std::string& Password) {
        auto Client = std::make_unique<TSessionClient>("POS1", 1);
        EXPECT_EQ(Client->Open(Data().GetMainPort()), 0);
        EXPECT_EQ(Client->Login(User, Password), 0);
        return Client;
    }

    // Answers the reply's error code, 0 for success. The reply's items are then read from
    // Admin->Items.
    int Ask(std::uint16_t Code, const TWrite& Items = {}) { return Admin->Ask(Code, Items); }
    // The error's text at Place, after the request answered Expected.
    std::string ErrorText(std::uint16_t Code, const TWrite& Items, int Expected, TErrorText Place) {
        EXPECT_EQ(Ask(Code, Items), Expected) << Code;
        return Admin->ErrorTexts().at(std::size_t(Place));
    }
    // Expects the request to succeed, then reads the count and the names.
    std::vector<std::string> Names(std::uint16_t Code, const TWrite& Items = {}) {
        EXPECT_EQ(Ask(Code, Items), 0) << Code;
        return ReadNameList(Admin->Items);
    }

    // Declared before Admin, so it is destroyed after it: the client goes away while its server
    // still stands.
    ServerEngine Server;
    std::unique_ptr<TSessionClient> Admin;
};

// ---- Users ----

TEST_F(EntryRequestsTest, UsersAreOneNameWithoutRegardToCaseAndTheirErrorsNameThem) {
    // The stored name is "Admin"; the error gives back the spelling that was sent. The log count
    // further down expects exactly the five refusals from here on, so another failing request
    // among them would change it.
    EXPECT_EQ(ErrorText(REQUEST_ADDUSER, UserItems("admin", "x", "", false, 1), REZEZO_REMOTEDUPUSER, etUser),
              "admin");
    EXPECT_EQ(Ask(REQUEST_ADDUSER, UserItems("", "x", "", false, 1)), REZEZO_REMOTEINVUSER);
    EXPECT_EQ(ErrorText(REQUEST_MODIFYUSER, UserItems("Nikogar", "x", "", false, 1), REZEZO_REMOTENOUSER, etUser),
              "Nikogar");
    EXPECT_EQ(ErrorText(REQUEST_DELETEUSER, Texts({"Nikogar"}), REZEZO_REMOTENOUSER, etUser), "Nikogar");
    EXPECT_EQ(Ask(REQUEST_GETUSER, Texts({"Nikogar"})), REZEZO_REMOTENOUSER);
    // Each error logged as an engine error, and the connection goes on.
    EXPECT_EQ(Server.log().Count("Engine error ["), 5u);
    for (const TServerLogRecord& Record : Server.log().Records())
        if (korvex::testing::LogRecordText(Record, server::LogMessageOffset).rfind("Engine error [", 0) == 0) {
            // The type and category are single bytes at fixed places in the raw record.
            EXPECT_EQ(Record.Bytes[server::LogEntryTypeOffset], leError);
            EXPECT_EQ(Record.Bytes[server::LogCategoryOffset], 0);
        }
    // The client words its message from the context: the user is named.
    EXPECT_EQ(Ask(REQUEST_DELETEUSER, Texts({"Nikogar"})), REZEZO_REMOTENOUSER);
    const std::vector<std::string> Context = Admin->ErrorTexts();
    // Raises the same error on the client's side with the eight texts of the reply in their order,
    // as RaiseEntryError fills them: user first, database second, procedure seventh, event eighth.
    const auto Raised = korvex::testing::CatchEngineError([&] {
        Engine().RaiseError(REZEZO_REMOTENOUSER, "streznik", Context[0], Context[1], Context[2], Context[3], Context[4],
                            Context[5], Context[6], Context[7], 0, 0);
    });
    EXPECT_NE(Engine().ErrorMessage(Raised.ErrorCode).find("'Nikogar'"), std::string::npos);

    ASSERT_EQ(Ask(REQUEST_ADDUSER, UserItems("Cene", "Geslo Z Velikimi", "Blagajnik", true, 7)), 0);
    // Found under another case, while the password must come back with its own capitals intact.
    ASSERT_EQ(Ask(REQUEST_GETUSER, Texts({"CENE"})), 0);
    EXPECT_EQ(Admin->Items.ReadText(), "Geslo Z Velikimi");
    EXPECT_EQ(Admin->Items.ReadText(), "Blagajnik");
    EXPECT_EQ(Admin->Items.ReadInteger<std::uint8_t>(), 1);
    EXPECT_EQ(Admin->Items.ReadInteger<std::uint16_t>(), 7);
    // MaxConnections has to be the last item; anything more would shift a real client's reading.
    EXPECT_FALSE(Admin->Items.ItemsLeft());
    EXPECT_EQ(Names(REQUEST_GETUSERNAMES), (std::vector<std::string>{"Admin", "Ana", "Bor", "Cene"}));
    ASSERT_EQ(Ask(REQUEST_MODIFYUSER, UserItems("cene", "novo", "", false, 3)), 0);
    // Asks the configuration itself, so the change is shown to be stored and not merely answered.
    EXPECT_TRUE(Config().CheckLogin("Cene", "novo"));
    ASSERT_EQ(Ask(REQUEST_DELETEUSER, Texts({"Cene"})), 0);
    EXPECT_EQ(Names(REQUEST_GETUSERNAMES), (std::vector<std::string>{"Admin", "Ana", "Bor"}));
}

TEST_F(EntryRequestsTest, MaxConnectionsTravelsOnlyForClientsFrom40900) {
    // A second admin connection, open beside the first, whose version is just below the 40900
    // limit.
    auto Old = Connect(40800);
    // Four items are the whole request at this version; a server that looked for a fifth would
    // refuse it.
    ASSERT_EQ(Old->Ask(REQUEST_ADDUSER, OldUserItems("Cene", "c")), 0);
    ASSERT_EQ(Ask(REQUEST_GETUSER, Texts({"Cene"})), 0);
    // Passes over the password, the description and the administrator flag to reach the last item.
    Admin->Items.ReadText();
    Admin->Items.ReadText();
    Admin->Items.ReadInteger<std::uint8_t>();
    // Nobody sent this 100: it is the default of TEntryArgs.
    EXPECT_EQ(Admin->Items.ReadInteger<std::uint16_t>(), 100);

    ASSERT_EQ(Ask(REQUEST_MODIFYUSER, UserItems("Cene", "c", "", false, 7)), 0);
    ASSERT_EQ(Old->Ask(REQUEST_GETUSER, Texts({"Cene"})), 0);
    EXPECT_EQ(Old->Items.ReadText(), "c");
    EXPECT_EQ(Old->Items.ReadText(), "");
    EXPECT_EQ(Old->Items.ReadInteger<std::uint8_t>(), 0);
    // The stored 7 must not appear here, as the older client has no place for it.
    EXPECT_FALSE(Old->Items.ItemsLeft());
    // An older client's change stores 100 again.
    ASSERT_EQ(Old->Ask(REQUEST_MODIFYUSER, OldUserItems("Cene", "c")), 0);
    std::string Password, Description;
    std::uint16_t Max = 0;
    bool IsAdmin = true;
    // Read from the configuration directly. The starting values 0 and true differ from what is
    // expected, so they cannot pass for an answer.
    ASSERT_TRUE(Config().GetUser("Cene", Password, Max, IsAdmin, Description));
    EXPECT_EQ(Max, 100);
}

// ---- Databases ----

TEST_F(EntryRequestsTest, DatabaseNamesOfTheEngineAreRefusedBeforeTheOtherItemsAreRead) {
    // Only the name travels: a reader past it would answer 15002.
    for (const char* Name : {"memory", "REMOTE_QUERY", ""})
        EXPECT_EQ(ErrorText(REQUEST_ADDDB, Texts({Name}), REZEZO_REMOTEINVDB, etDatabase), Name) << Name;
    // An acceptable name lets the reading go on to the description, which was not sent. The
    // different error shows that the names above were refused before that point.
    EXPECT_EQ(Ask(REQUEST_ADDDB, Texts({"Trgovina"})), REZEZO_UNCOMPRESS);
    EXPECT_TRUE(Names(REQUEST_GETDBNAMES).empty());
}

TEST_F(EntryRequestsTest, DatabaseDirectoriesAreCreatedWithTheirParentsOrRefused) {
    namespace fs = std::filesystem;
    // Neither "x" nor "y" exists yet, so two levels have to be made.
    const std::string Deep = Server.dir().file("x/y");
    ASSERT_EQ(Ask(REQUEST_ADDDB, Texts({"Trgovina", "Glavna", Deep})), 0);
    EXPECT_TRUE(fs::is_directory(Deep));
    ASSERT_EQ(Ask(REQUEST_GETDB, Texts({"trgovina"})), 0);
    EXPECT_EQ(Admin->Items.ReadText(), "Glavna");
    std::string Stored = Deep;
    // The directory comes back with backslashes, so the expected text is put in that form before
    // comparing.
    std::replace(Stored.begin(), Stored.end(), '/', '\\');
    EXPECT_EQ(Admin->Items.ReadText(), Stored);

    // An empty directory is allowed and stays empty; it is not taken for one that could not be
    // made.
    ASSERT_EQ(Ask(REQUEST_ADDDB, Texts({"Prazna", "", ""})), 0);
    ASSERT_EQ(Ask(REQUEST_GETDB, Texts({"Prazna"})), 0);
    Admin->Items.ReadText();
    EXPECT_EQ(Admin->Items.ReadText(), "");

    // A regular file where a parent folder should be.
    const std::string File = Server.dir().file("datoteka");
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // request goes out.
    std::ofstream(File) << "x";
    const std::string Through = File + "/baza";
    // No folder can be made beneath a regular file. The error is the one for an invalid database,
    // and it names the database, not the path.
    EXPECT_EQ(ErrorText(REQUEST_ADDDB, Texts({"Napaka", "", Through}), REZEZO_REMOTEINVDB, etDatabase), "Napaka");
    // "Trgovina" exists, so only the directory can be the cause here.
    EXPECT_EQ(Ask(REQUEST_MODIFYDB, Texts({"Trgovina", "", Through})), REZEZO_REMOTEINVDB);
    EXPECT_EQ(ErrorText(REQUEST_ADDDB, Texts({"TRGOVINA", "", ""}), REZEZO_REMOTEDUPDB, etDatabase), "TRGOVINA");
    EXPECT_EQ(Ask(REQUEST_MODIFYDB, Texts({"Nikjer", "", ""})), REZEZO_REMOTENODB);
    EXPECT_EQ(Ask(REQUEST_DELETEDB, Texts({"Nikjer"})), REZEZO_REMOTENODB);
    EXPECT_EQ(Ask(REQUEST_GETDB, Texts({"Nikjer"})), REZEZO_REMOTENODB);
    // "Napaka" is absent: a failed directory leaves no entry behind.
    EXPECT_EQ(Names(REQUEST_GETDBNAMES), (std::vector<std::string>{"Prazna", "Trgovina"}));

    // The main server lists only what its user may read; the admin server
    // lists all.
    ASSERT_EQ(Ask(REQUEST_ADDDBUSER, TextsAndRights({"Prazna", "Ana"}, RightBit(drRead))), 0);
    auto Ana = MainClient("Ana", "pa");
    ASSERT_EQ(Ana->Ask(REQUEST_GETDBNAMES), 0);
    // "Trgovina" is missing from Ana's list, as she has no entry there.
    EXPECT_EQ(ReadNameList(Ana->Items), (std::vector<std::string>{"Prazna"}));

    ASSERT_EQ(Ask(REQUEST_DELETEDB, Texts({"prazna"})), 0);
    EXPECT_EQ(Names(REQUEST_GETDBNAMES), (std::vector<std::string>{"Trgovina"}));
}

// ---- Database users ----

TEST_F(EntryRequestsTest, DatabaseUsersLookUpTheirDatabaseFirst) {
    // The empty user is refused before the rights are read, even on a
    // database that does not exist.
    EXPECT_EQ(Ask(REQUEST_ADDDBUSER, Texts({"Nikjer", ""})), REZEZO_REMOTEINVDBUSER);
    // With a user named, the look-up of the database now decides. The context still carries both
    // names.
    EXPECT_EQ(Ask(REQUEST_ADDDBUSER, TextsAndRights({"Nikjer", "Ana"}, 1)), REZEZO_REMOTENODB);
    const std::vector<std::string> Context = Admin->ErrorTexts();
    EXPECT_EQ(Context[etUser], "Ana");
    EXPECT_EQ(Context[etDatabase], "Nikjer");
    for (const std::uint16_t Code : {REQUEST_MODIFYDBUSER, REQUEST_DELETEDBUSER, REQUEST_GETDBUSER}) {
        // Only the change carries rights; the other two requests end after the names.
        const TWrite Items = Code == REQUEST_MODIFYDBUSER ? TextsAndRights({"Nikjer", "Ana"}, 1)
                                                          : Texts({"Nikjer", "Ana"});
        EXPECT_EQ(Ask(Code, Items), REZEZO_REMOTENODB) << Code;
    }
    EXPECT_EQ(Ask(REQUEST_GETDBUSERNAMES, Texts({"Nikjer"})), REZEZO_REMOTENODB);

    ASSERT_EQ(Ask(REQUEST_ADDDB, Texts({"Trgovina", "", ""})), 0);
    ASSERT_EQ(Ask(REQUEST_ADDDBUSER, TextsAndRights({"Trgovina", "Ana"}, 1)), 0);
    // Other capitals and other rights still make the same entry, so this is a duplicate and not a
    // change.
    EXPECT_EQ(Ask(REQUEST_ADDDBUSER, TextsAndRights({"trgovina", "ANA"}, 3)), REZEZO_REMOTEDUPDBUSER);
    // The same three requests again, this time with the database present, so the user is what is
    // missing.
    for (const std::uint16_t Code : {REQUEST_MODIFYDBUSER, REQUEST_DELETEDBUSER, REQUEST_GETDBUSER}) {
        const TWrite Items = Code == REQUEST_MODIFYDBUSER ? TextsAndRights({"Trgovina", "Cene"}, 1)
                                                          : Texts({"Trgovina", "Cene"});
        EXPECT_EQ(Ask(Code, Items), REZEZO_REMOTENODBUSER) << Code;
    }
    // Eleven bits set, 2047, must come back whole in the u32.
    ASSERT_EQ(Ask(REQUEST_MODIFYDBUSER, TextsAndRights({"Trgovina", "ana"}, 0x7FF)), 0);
    ASSERT_EQ(Ask(REQUEST_GETDBUSER, Texts({"Trgovina", "Ana"})), 0);
    EXPECT_EQ(Admin->Items.ReadInteger<std::uint32_t>(), 0x7FFu);
    ASSERT_EQ(Ask(REQUEST_DELETEDBUSER, Texts({"Trgovina", "Ana"})), 0);
    EXPECT_TRUE(Names(REQUEST_GETDBUSERNAMES, Texts({"Trgovina"})).empty());
}

// A database deleted between 960's look-up and its change: the change
// answers as for an entry it cannot add, and no entry outlives its
// database (the name made again starts with no users).
TEST_F(EntryRequestsTest, ADatabaseDeletedBetweenTheLookUpAndTheChangeStoresNoUser) {
    ASSERT_EQ(Ask(REQUEST_ADDDB, Texts({"Trgovina", "", ""})), 0);
    bool Deleted = false;
    // Deletes the database after OnDatabase has found it and before AddDatabaseUser runs, a moment
    // no client could hit reliably.
    server::BetweenOwnerAndChange = [this, &Deleted] {
        server::BetweenOwnerAndChange = nullptr;
        Deleted = Config().DeleteDatabase("Trgovina");
    };
    // The look-up succeeded, so this is not the missing-database error; the false answer of the
    // change turns into the row's Refused code.
    EXPECT_EQ(Ask(REQUEST_ADDDBUSER, TextsAndRights({"Trgovina", "Ana"}, 1)), REZEZO_REMOTEDUPDBUSER);
    // The hook is a global and refers to this test's locals, so it must not outlive them, even if
    // the request never reached it.
    server::BetweenOwnerAndChange = nullptr;
    EXPECT_TRUE(Deleted);
    EXPECT_TRUE(Names(REQUEST_GETDBNAMES).empty());
    ASSERT_EQ(Ask(REQUEST_ADDDB, Texts({"Trgovina", "", ""})), 0);
    EXPECT_TRUE(Names(REQUEST_GETDBUSERNAMES, Texts({"Trgovina"})).empty());
}

TEST_F(EntryRequestsTest, PatternsAreStoredAsSentAndTheFirstMatchInSortOrderGivesTheRights) {
    ASSERT_EQ(Ask(REQUEST_ADDDB, Texts({"Trgovina", "", Server.dir().file("trgovina")})), 0);
    ASSERT_EQ(Ask(REQUEST_ADDDBUSER, TextsAndRights({"Trgovina", "Bor"}, AllDatabaseRights)), 0);
    // "*" sorts before "Bor", which is why it is listed first although it was added second.
    ASSERT_EQ(Ask(REQUEST_ADDDBUSER, TextsAndRights({"Trgovina", "*"}, RightBit(drRead))), 0);
    EXPECT_EQ(Names(REQUEST_GETDBUSERNAMES, Texts({"Trgovina"})), (std::vector<std::string>{"*", "Bor"}));
    ASSERT_EQ(Ask(REQUEST_GETDBUSER, Texts({"Trgovina", "Bor"})), 0);
    // The administrator sees the rights stored in the entry itself, not those that would apply
    // when Bor opens the database.
    EXPECT_EQ(Admin->Items.ReadInteger<std::uint32_t>(), AllDatabaseRights);

    // Bor's own open: "*" comes first and matches him.
    auto Bor = MainClient("Bor", "pb");
    ASSERT_EQ(Bor->Ask(REQUEST_OPENDATADIR, [](TRemoteItemWriter& W) { WriteOpenDirectory(W, {"Trgovina"}, 42600); }), 0);
    const std::uint32_t Handle = ReadOpenDirectoryReply(Bor->Items).Handle;
    // The server runs in this process, so its directory object can be looked up by the handle from
    // the reply.
    const TDataDirectory* Opened = TSafeObject::Find<TDataDirectory>(Handle);
    ASSERT_NE(Opened, nullptr);
    // Read only, although Bor's own entry grants everything: the search ends at the first match.
    EXPECT_EQ(Opened->Rights, RightBit(drRead));
}

// ---- Procedures and their users ----

TEST_F(EntryRequestsTest, ProcedureRequestsRefuseEachInTurnAndTheirUsersRunThem) {
    // One refused request, the error it must give, and which text of the error is to hold which
    // name.
    struct Case {
        std::uint16_t Code;
        TWrite Items;
        TErrorCode Error;
        TErrorText Place;
        std::string Named;
    };
    // Each code once; a procedure "Izvoz" with the user "Ana" exists.
    ASSERT_EQ(Ask(REQUEST_ADDPROC, Texts({"Izvoz", "Izvoz podatkov"})), 0);
    ASSERT_EQ(Ask(REQUEST_ADDPROCUSER, TextsAndRights({"Izvoz", "Ana"}, ProcedureExecuteRight)), 0);
    // The user row that sends "Nikjer" with an empty user breaks two rules at once. It must give
    // the invalid-user error, as that test comes during reading and the procedure's look-up only
    // afterwards.
    const Case Cases[] = {
        {REQUEST_ADDPROC, Texts({"", "x"}), REZEZO_REMOTEINVPROC, etProcedure, ""},
        {REQUEST_GETPROC, Texts({"Nikjer"}), REZEZO_REMOTENOPROC, etProcedure, "Nikjer"},
        {REQUEST_ADDPROC, Texts({"IZVOZ", ""}), REZEZO_REMOTEDUPPROC, etProcedure, "IZVOZ"},
        {REQUEST_ADDPROCUSER, Texts({"Nikjer", ""}), REZEZO_REMOTEINVPROCUSER, etProcedure, "Nikjer"},
        {REQUEST_GETPROCUSER, Texts({"Izvoz", "Bor"}), REZEZO_REMOTENOPROCUSER, etUser, "Bor"},
        {REQUEST_ADDPROCUSER, TextsAndRights({"izvoz", "ana"}, 1), REZEZO_REMOTEDUPPROCUSER, etProcedure, "izvoz"},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(ErrorText(C.Code, C.Items, int(C.Error), C.Place), C.Named) << C.Code;
    // The rest of the rows: the unknown procedure and entry.
    EXPECT_EQ(Ask(REQUEST_MODIFYPROC, Texts({"Nikjer", ""})), REZEZO_REMOTENOPROC);
    EXPECT_EQ(Ask(REQUEST_DELETEPROC, Texts({"Nikjer"})), REZEZO_REMOTENOPROC);
    EXPECT_EQ(Ask(REQUEST_GETPROCUSERNAMES, Texts({"Nikjer"})), REZEZO_REMOTENOPROC);
    EXPECT_EQ(Ask(REQUEST_MODIFYPROCUSER, TextsAndRights({"Nikjer", "Ana"}, 1)), REZEZO_REMOTENOPROC);
    // The procedure exists here, so the error moves from the procedure to the user.
    EXPECT_EQ(Ask(REQUEST_MODIFYPROCUSER, TextsAndRights({"Izvoz", "Bor"}, 1)), REZEZO_REMOTENOPROCUSER);
    EXPECT_EQ(Ask(REQUEST_DELETEPROCUSER, Texts({"Izvoz", "Bor"})), REZEZO_REMOTENOPROCUSER);

    // Changed under "izvoz" and read back under "Izvoz": one entry, whatever the capitals.
    ASSERT_EQ(Ask(REQUEST_MODIFYPROC, Texts({"izvoz", "Novo"})), 0);
    ASSERT_EQ(Ask(REQUEST_GETPROC, Texts({"Izvoz"})), 0);
    EXPECT_EQ(Admin->Items.ReadText(), "Novo");
    EXPECT_EQ(Names(REQUEST_GETPROCUSERNAMES, Texts({"Izvoz"})), (std::vector<std::string>{"Ana"}));
    ASSERT_EQ(Ask(REQUEST_DELETEPROCUSER, Texts({"Izvoz", "Ana"})), 0);
    ASSERT_EQ(Ask(REQUEST_DELETEPROC, Texts({"Izvoz"})), 0);
    EXPECT_TRUE(Names(REQUEST_GETPROCNAMES).empty());

    // Ana's execute right, given here, lets her main session run "Echo".
    std::string Called;
    // The hook keeps a pointer to the local string, so it has to be taken off again before the
    // test returns.
    Server.engine().SetServerProcedureHook(&Called, EchoNothing);
    ASSERT_EQ(Ask(REQUEST_ADDPROC, Texts({"Echo", ""})), 0);
    auto Ana = MainClient("Ana", "pa");
    const TWrite Run = [](TRemoteItemWriter& W) {
        W.WriteText("Echo");
        WriteFieldValues(W, {}, {}, {});
    };
    // Without a right Ana gets the same answer as for a procedure that does not exist.
    EXPECT_EQ(Ana->Ask(REQUEST_PROCEDURE, Run), REZEZO_REMOTENOPROC);
    ASSERT_EQ(Ask(REQUEST_ADDPROCUSER, TextsAndRights({"Echo", "Ana"}, ProcedureExecuteRight)), 0);
    ASSERT_EQ(Ask(REQUEST_GETPROCUSER, Texts({"Echo", "Ana"})), 0);
    EXPECT_EQ(Admin->Items.ReadInteger<std::uint32_t>(), ProcedureExecuteRight);
    // The same session as before: the right given meanwhile applies without a new login.
    EXPECT_EQ(Ana->Ask(REQUEST_PROCEDURE, Run), 0);
    EXPECT_EQ(Called, "Echo");
    Server.engine().SetServerProcedureHook(nullptr, nullptr);
}

// ---- Events ----

class EntryEventsTest : public EntryRequestsTest {
protected:
    void SetUp() override {
        // The clock is replaced before the base class sets up the server's users and listeners, so
        // they already run on the test's time.
        Previous = SetLocalClock([] { return TDateTime(EntryClock.load()); });
        // One o'clock lies before the window of two to three that the events use, so nothing falls
        // due until a test moves the clock.
        EntryClock.store(EntryAt(2026, 3, 1, 1, 0));
        EntryRequestsTest::SetUp();
        Server.engine().SetServerScheduledEventHook(&Runs, CompleteEvent);
    }
    // The hook points at Runs, a member of this fixture, and the clock is shared by the process,
    // so both are put back before the next test.
    void TearDown() override {
        Server.engine().SetServerScheduledEventHook(nullptr, nullptr);
        SetLocalClock(Previous);
    }
    // One check at Now; the number of runs it made.
    int CheckAt(TDateTime Now) {
        // Moved before the check, since the check goes by this time. The count is taken as a
        // difference, so earlier runs do not matter.
        EntryClock.store(Now);
        const int Before = Runs.load();
        // The check marks each event it starts as running; the run stores
        // its lastRun before it clears the mark.
        Data().CheckScheduledEvents();
        // Runs finish on their own time, so this waits until no event is marked as running, for at
        // most about 5 seconds (1000 times 5 ms).
        for (int Tries = 0; Tries < 1000 && Running(); ++Tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return Runs.load() - Before;
    }
    bool Running() {
        std::vector<std::string> Names;
        Config().GetEventNames(Names);
        for (const std::string& Name : Names) {
            TEventSchedule S;
            TDateTime Last = 0;
            bool IsRunning = false;
            // An event for which the look-up answers false counts as not running.
            if (Config().GetEvent(Name, S, Last, IsRunning) && IsRunning) return true;
        }
        return false;
    }
    // The last run is the twelfth and last item of the reply, so the description and the ten
    // schedule items are read and dropped first, each with its own type.
    double LastRun(const std::string& Name) {
        EXPECT_EQ(Ask(REQUEST_GETEVENT, Texts({Name})), 0);
        Admin->Items.ReadText();
        Admin->Items.ReadInteger<std::uint8_t>();
        for (int i = 0; i < 4; ++i) Admin->Items.ReadDouble();
        Admin->Items.ReadInteger<std::uint16_t>();
        ReadBytes(Admin->Items);
        Admin->Items.ReadInteger<std::uint8_t>();
        Admin->Items.ReadInteger<std::uint8_t>();
        ReadBytes(Admin->Items);
        return Admin->Items.ReadDouble();
    }
    // A window from 02:00 to 03:00 on the days of 2026, with every day and month set, so only the
    // clock and the kind decide whether an event is due.
    static TSentSchedule Window(std::uint8_t Kind) {
        TSentSchedule S;
        S.RunKind = Kind;
        S.StartDate = EntryAt(2026, 1, 1);
        S.EndDate = EntryAt(2026, 12, 31);
        S.StartTime = *TryEncodeTime(2, 0, 0, 0);
        S.EndTime = *TryEncodeTime(3, 0, 0, 0);
        return S;
    }

    TLocalClock Previous;
    std::atomic<int> Runs{0};
};

TEST_F(EntryEventsTest, EventsAreStoredAsSentAndReadBackWithTheirLastRun) {
    TSentSchedule Odd;
    Odd.RunKind = 9;  // not checked here: the event check never runs it
    // The values from here on make no sensible schedule. They show that the request stores and
    // returns them without a range check.
    Odd.StartDate = -3.5;
    Odd.EndDate = 1e9;
    Odd.StartTime = 0.25;
    Odd.EndTime = 0.75;
    Odd.Interval = 65535;
    Odd.Days = {1, 0, 1, 0, 0, 1, 0};
    Odd.DayOfMonth = 77;
    Odd.Weekday = 200;
    Odd.Months = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    ASSERT_EQ(Ask(REQUEST_ADDEVENT, EventItems("Cudno", "Opis", Odd)), 0);
    ASSERT_EQ(Ask(REQUEST_GETEVENT, Texts({"cudno"})), 0);
    TRemoteItemReader& R = Admin->Items;
    EXPECT_EQ(R.ReadText(), "Opis");
    EXPECT_EQ(R.ReadInteger<std::uint8_t>(), 9);
    // Compared exactly, because the values must travel without rounding.
    for (const double Sent : {Odd.StartDate, Odd.EndDate, Odd.StartTime, Odd.EndTime}) EXPECT_EQ(R.ReadDouble(), Sent);
    EXPECT_EQ(R.ReadInteger<std::uint16_t>(), 65535);
    EXPECT_EQ(ReadBytes(R), Odd.Days);
    EXPECT_EQ(R.ReadInteger<std::uint8_t>(), 77);
    EXPECT_EQ(R.ReadInteger<std::uint8_t>(), 200);
    EXPECT_EQ(ReadBytes(R), Odd.Months);
    // Zero, as the event has never run.
    EXPECT_EQ(R.ReadDouble(), 0.0);
    EXPECT_FALSE(R.ItemsLeft());
    // Well formed enough to be stored, but not run even when the check comes round.
    EXPECT_EQ(CheckAt(EntryAt(2026, 3, 1, 2, 0)), 0);

    EXPECT_EQ(ErrorText(REQUEST_ADDEVENT, EventItems("CUDNO", "", Odd), REZEZO_REMOTEDUPEVENT, etEvent), "CUDNO");
    EXPECT_EQ(Ask(REQUEST_ADDEVENT, EventItems("", "", Odd)), REZEZO_REMOTEINVEVENT);
    EXPECT_EQ(ErrorText(REQUEST_MODIFYEVENT, EventItems("Nikoli", "", Odd), REZEZO_REMOTENOEVENT, etEvent), "Nikoli");
    EXPECT_EQ(Names(REQUEST_GETEVENTNAMES), (std::vector<std::string>{"Cudno"}));
    ASSERT_EQ(Ask(REQUEST_DELETEEVENT, Texts({"Cudno"})), 0);
    EXPECT_EQ(ErrorText(REQUEST_GETEVENT, Texts({"Cudno"}), REZEZO_REMOTENOEVENT, etEvent), "Cudno");
    EXPECT_EQ(Ask(REQUEST_DELETEEVENT, Texts({"Cudno"})), REZEZO_REMOTENOEVENT);
}

TEST_F(EntryEventsTest, ADailyEventRunsInItsWindowAndAChangedOneTimeEventStaysDone) {
    ASSERT_EQ(Ask(REQUEST_ADDEVENT, EventItems("Dnevno", "", Window(rtDaily))), 0);
    // The check falls in the middle of the window and starts the event once.
    EXPECT_EQ(CheckAt(EntryAt(2026, 3, 1, 2, 30)), 1);
    // The run's base time: today at the window's start.
    EXPECT_EQ(LastRun("Dnevno"), EntryAt(2026, 3, 1, 2, 0));

    ASSERT_EQ(Ask(REQUEST_ADDEVENT, EventItems("Enkrat", "", Window(rtOnce))), 0);
    // Two runs: the daily event is due again on the new day, and the one-time event for the first
    // time.
    EXPECT_EQ(CheckAt(EntryAt(2026, 3, 2, 2, 10)), 2);
    const double Done = LastRun("Enkrat");
    EXPECT_EQ(Done, EntryAt(2026, 3, 2, 2, 0));
    TSentSchedule Later = Window(rtOnce);
    // Extending the end date is the kind of change that might make the event look new again.
    Later.EndDate = EntryAt(2027, 12, 31);
    ASSERT_EQ(Ask(REQUEST_MODIFYEVENT, EventItems("Enkrat", "spremenjeno", Later)), 0);
    // The request carries no last run, so a change has to leave the stored one as it was.
    EXPECT_EQ(LastRun("Enkrat"), Done);
    // Taken away so that the check below can count only the one-time event, which lies in its
    // window but has run already.
    ASSERT_EQ(Ask(REQUEST_DELETEEVENT, Texts({"Dnevno"})), 0);
    EXPECT_EQ(CheckAt(EntryAt(2026, 3, 3, 2, 10)), 0);
}

// ---- Items and saves ----

TEST_F(EntryRequestsTest, ItemsOfAnotherSizeOrMissingAre15002AndTheConnectionGoesOn) {
    TSentSchedule ShortDays;
    // Six bytes where ReadFlags wants seven; the months below get a thirteenth.
    ShortDays.Days.resize(6);
    TSentSchedule LongMonths;
    LongMonths.Months.resize(13);
    const std::pair<std::uint16_t, TWrite> Cases[] = {
        {REQUEST_ADDEVENT, EventItems("Dogodek", "", ShortDays)},
        {REQUEST_ADDEVENT, EventItems("Dogodek", "", LongMonths)},
        {REQUEST_ADDUSER, UserItems(std::string(300, 'a'), "", "", false, 1)},
        {REQUEST_ADDUSER, OldUserItems("Cene", "c")},  // cut before its last item
        {REQUEST_ADDUSER,
         [](TRemoteItemWriter& W) {
             // Makes the writer and calls it at once, to reuse it for the first three items.
             Texts({"Cene", "", ""})(W);
             W.WriteInteger<std::uint8_t>(0);
             // Four bytes where the server reads two: the item is there, only its size is wrong.
             W.WriteInteger<std::uint32_t>(5);  // maxConnections of 4 bytes
         }},
        {REQUEST_ADDDBUSER, Texts({"Trgovina", "Ana"})},
        {REQUEST_GETUSER, {}},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(Ask(Case.first, Case.second), REZEZO_UNCOMPRESS) << Case.first;
        // Listing the users over the same connection shows both that it still works and that no
        // part of the refused request was stored.
        EXPECT_EQ(Names(REQUEST_GETUSERNAMES), (std::vector<std::string>{"Admin", "Ana", "Bor"}));
    }
    EXPECT_TRUE(Names(REQUEST_GETEVENTNAMES).empty());
}

TEST_F(EntryRequestsTest, AFailedSaveIsLoggedAndTheChangeStillSucceeds) {
    // Throws in the middle of saving, which stands in for a disk that cannot be written.
    Config().OnSavePoint = [](TSavePoint Point) {
        if (Point == TSavePoint::ContentsReady) throw std::runtime_error("disk full");
    };
    // The answer is 0 because the change stands in the running configuration whether or not it
    // reached the disk.
    EXPECT_EQ(Ask(REQUEST_ADDUSER, UserItems("Cene", "c", "", false, 1)), 0);
    // Taken off at once, so that later saves by this server go through.
    Config().OnSavePoint = nullptr;
    // Logged once, with the exception's own text at the end.
    EXPECT_EQ(Server.log().Count("Server could not save configuration file to disk - disk full"), 1u);
    EXPECT_EQ(Ask(REQUEST_GETUSER, Texts({"Cene"})), 0);
}

}  // namespace
