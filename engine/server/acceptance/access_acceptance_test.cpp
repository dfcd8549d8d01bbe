// The shop's server as a whole, at its door: nothing a client sends
// before its login touches a table, and a reader's writes are refused by
// the server itself, whatever path they take.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/error_codes.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/request_codes.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote/cursor_messages.h"
#include "engine/cursor/remote/record_block_messages.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/server/acceptance/shop_testsupport.h"
#include "engine/sql/query_statement.h"

namespace {

using namespace rezezo;
using namespace rezezo::server::acceptance;
using rezezo::server::testing::DeflatedZeros;
using rezezo::server::testing::TRawClient;
using rezezo::server::testing::TSessionClient;

// Size and modification time of every file under Folder.
std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> FilesOf(const std::string& Folder) {
    // Keyed by path, so comparing two of these maps with == shows a file added, removed, resized
    // or rewritten in between. Directories are walked but not recorded.
    std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> Files;
    for (const auto& Entry : std::filesystem::recursive_directory_iterator(Folder))
        if (Entry.is_regular_file())
            Files[Entry.path().string()] = {Entry.file_size(), Entry.last_write_time()};
    return Files;
}

// Goes through the whole 16-bit code range on one connection without a login and expects each
// named request to be refused with the same code. The folder is compared after the login at the
// end, so the login too must leave the files as they were.
TEST(ShopAccess, NothingBeforeLoginReachesATable) {
    TShopServer Shop;
    const auto Before = FilesOf(Shop.Folder());
    // With an empty map the comparison at the end would hold without proving anything.
    ASSERT_FALSE(Before.empty());

    TSessionClient Client("KASA1", 1);
    ASSERT_EQ(Client.Open(Shop.MainPort()), 0);
    int Sent = 0;
    // Code is an int because a 16-bit counter would wrap from 0xFFFF to 0 and the loop would not
    // end.
    for (int Code = 0; Code <= 0xFFFF; ++Code) {
        // Codes without a name are skipped along with ping and login, so Sent counts just the
        // requests really asked.
        if (Code == REQUEST_PING || Code == REQUEST_LOGIN || RequestName(TRequestCode(Code)).empty()) continue;
        ++Sent;
        EXPECT_EQ(Client.Ask(std::uint16_t(Code)), REZEZO_REMOTEINVREQUEST) << RequestName(TRequestCode(Code));
    }
    // Every code of the main server's table has a name.
    EXPECT_GT(Sent, 120);
    // The connection went on throughout.
    EXPECT_EQ(Client.Login(WriterUser, WriterPassword), 0);
    EXPECT_EQ(FilesOf(Shop.Folder()), Before);
}

// The server child's CPU seconds so far and its resident bytes, from /proc.
struct TChildUse {
    double CpuSeconds = 0;
    std::int64_t ResidentBytes = 0;
};
// The process must still be running. If its stat file can't be read, Line stays empty, rfind gives
// npos, npos + 2 wraps to 1, and substr throws out_of_range.
TChildUse ChildUse(int Pid) {
    TChildUse Use;
    std::ifstream Stat("/proc/" + std::to_string(Pid) + "/stat");
    // The command name in this line may itself hold spaces and parentheses. Counting fields is
    // therefore reliable only after the last ')', and + 2 steps over it and the space that
    // follows.
    std::string Line;
    std::getline(Stat, Line);
    // The fields after the command's closing parenthesis: utime and stime
    // are the 12th and 13th of them.
    std::istringstream Fields(Line.substr(Line.rfind(')') + 2));
    std::string Field;
    double Ticks = 0;
    // The bound is tested before the extraction, so a 14th field is not read. The first field is a
    // state letter, and stod would throw on it, so only fields 12 and 13 are converted.
    for (int I = 1; I <= 13 && Fields >> Field; ++I)
        if (I >= 12) Ticks += std::stod(Field);
    // The kernel counts these times in clock ticks. At 100 ticks a second, utime 180 and stime 70
    // give 2.5 s.
    Use.CpuSeconds = Ticks / double(::sysconf(_SC_CLK_TCK));
    std::ifstream Status("/proc/" + std::to_string(Pid) + "/status");
    // The line gives kilobytes. From "VmRSS: 5120 kB", substr(6) drops the label, stoll skips the
    // blanks and stops before the unit, and * 1024 gives 5,242,880 bytes.
    while (std::getline(Status, Line))
        if (Line.rfind("VmRSS:", 0) == 0) Use.ResidentBytes = std::stoll(Line.substr(6)) * 1024;
    return Use;
}

// Before a login a message is held to what the handshake and the login
// need (4 KiB), as sent and inflated, on both ports: a compression bomb
// costs the server next to nothing. After the login the same message is
// served.
TEST(ShopAccess, BeforeLoginAMessageIsHeldToAFewKiBSentAndInflated) {
    TShopServer Shop;
    // Both messages are built once, before the first measurement, and inflate to 1,073,741,824 and
    // 786,432 bytes.
    const auto Bomb = TRawClient::RawMessage(REQUEST_GETDATETIME, 1, DeflatedZeros(std::uint64_t(1) << 30));
    const auto SmallBomb = TRawClient::RawMessage(REQUEST_GETDATETIME, 1, DeflatedZeros(std::uint64_t(768) << 10));
    // The two sizes put different checks to the test. Bomb is far over 4 KiB already as sent,
    // while SmallBomb fits within 4 KiB as sent and can be refused only for what it inflates to.
    ASSERT_GT(Bomb.size(), 1000000u);
    ASSERT_LT(SmallBomb.size(), 4096u);
    const TChildUse Before = ChildUse(Shop.Child().ProcessId());
    struct TCase {
        const char* Name;
        std::uint16_t Port;
        // A pointer keeps the table from copying the megabyte message for each case. Bomb and
        // SmallBomb are declared before Cases and outlive it.
        const std::vector<std::uint8_t>* Message;
        bool Connect;  // after the connect request
    };
    const std::vector<TCase> Cases = {
        {"1 GiB of zeros as the first bytes", Shop.MainPort(), &Bomb, false},
        {"1 GiB of zeros after the connect", Shop.MainPort(), &Bomb, true},
        {"768 KiB of zeros in 4 KiB after the connect", Shop.MainPort(), &SmallBomb, true},
        {"1 GiB of zeros to the admin port", Shop.Child().AdminPort(), &Bomb, true},
        {"768 KiB of zeros in 4 KiB to the admin port", Shop.Child().AdminPort(), &SmallBomb, true},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TSessionClient Client("KASA3", 3);
        // Open also makes the connect request, with its last argument true for the admin port.
        // Connect alone leaves the bomb as the very first bytes the server gets.
        if (Case.Connect)
            ASSERT_EQ(Client.Open(Case.Port, 42600, Case.Port != Shop.MainPort()), 0);
        else
            ASSERT_TRUE(Client.Connect(Case.Port));
        Client.SendRaw(*Case.Message);
        // Both checks are needed: a missing reply alone would also fit a server that merely keeps
        // silent and holds the connection.
        EXPECT_FALSE(Client.Receive(5000));
        EXPECT_TRUE(Client.ClosedWithin(5000));
    }
    // Sixteen at once.
    std::vector<std::thread> Bombers;
    std::atomic<int> Closed{0};
    // The threads share Bomb and Closed by reference, which holds because they are joined before
    // either goes out of scope. A thread that can't open its connection returns without counting,
    // so that too shows as fewer than 16.
    for (int I = 0; I < 16; ++I)
        Bombers.emplace_back([&] {
            TSessionClient Client("KASA4", 4);
            if (Client.Open(Shop.MainPort()) != 0) return;
            Client.SendRaw(Bomb);
            if (!Client.Receive(5000) && Client.ClosedWithin(5000)) ++Closed;
        });
    for (std::thread& Each : Bombers) Each.join();
    EXPECT_EQ(Closed.load(), 16);
    const TChildUse After = ChildUse(Shop.Child().ProcessId());
    // The 21 are the five cases above and the sixteen threads.
    std::printf("21 bombs before login: server CPU %.3f s, resident %+.1f MB\n", After.CpuSeconds - Before.CpuSeconds,
                double(After.ResidentBytes - Before.ResidentBytes) / 1e6);
    // The limits cover all 21 bombs together: one CPU second and 52,428,800 bytes. A single
    // gigabyte inflated and kept would already break the second one. Both are read before the
    // login below, whose message the server does inflate.
    EXPECT_LT(After.CpuSeconds - Before.CpuSeconds, 1.0);
    EXPECT_LT(After.ResidentBytes - Before.ResidentBytes, 50 << 20);

    TSessionClient Client("KASA5", 5);
    ASSERT_EQ(Client.Open(Shop.MainPort()), 0);
    ASSERT_EQ(Client.Login(WriterUser, WriterPassword), 0);
    // The very bytes refused before the login are sent again, so the login is what makes the
    // difference. They go out raw because Ask would build a message of its own.
    Client.SendRaw(SmallBomb);
    ASSERT_TRUE(Client.Receive(5000));
    EXPECT_EQ(Client.Header.Code, 0);
}

// A raw client of User with a cursor of Promet open.
struct TRawPromet {
    TSessionClient Client{"KASA2", 2};
    // Stays 0 until the server has given a handle, which lets the test notice that the setup
    // stopped early.
    std::uint32_t Cursor = 0;
    // The position reported when the cursor was opened; a record change has to send it back.
    TCursorState State;
};

// A failed ASSERT leaves this helper but not the test that called it, so the caller checks
// Raw.Cursor itself. KeyLength comes from the caller because the reply to the open can't be read
// without it.
void OpenRawPromet(TRawPromet& Raw, const TShopServer& Shop, std::uint16_t KeyLength) {
    ASSERT_EQ(Raw.Client.Open(Shop.MainPort()), 0);
    ASSERT_EQ(Raw.Client.Login(ReaderUser, ReaderPassword), 0);
    ASSERT_EQ(Raw.Client.Ask(REQUEST_OPENDATADIR,
                             [&](TRemoteItemWriter& W) {
                                 WriteOpenDirectory(W, {ShopDatabase, false}, Raw.Client.Version);
                             }),
              0);
    const std::uint32_t Directory = ReadOpenDirectoryReply(Raw.Client.Items).Handle;
    ASSERT_EQ(Raw.Client.Ask(REQUEST_CREATECURSOR, [&](TRemoteItemWriter& W) { WriteHandle(W, Directory); }), 0);
    Raw.Cursor = ReadHandle(Raw.Client.Items);
    ASSERT_EQ(Raw.Client.Ask(REQUEST_OPENCURSOR,
                             [&](TRemoteItemWriter& W) { WriteOpenCursor(W, {Raw.Cursor, "Promet", false, false}); }),
              0);
    Raw.State = ReadOpenCursorReply(Raw.Client.Items, KeyLength, Raw.Client.Version).State;
}

// A writer first stores three sales. The reader then tries SQL, a new table, another database and
// two hand-built requests, and at the end the record count and the list of tables must be what
// they were.
TEST(ShopAccess, AReadersWritesAreRefusedByTheServerAndChangeNothing) {
    TShopServer Shop;
    {
        // The block closes the writer's cursor and session before the reader logs in.
        TShopSession Pisar = Shop.Login(WriterUser, WriterPassword);
        TDataCursor Promet(*Pisar.Shop, false);
        Promet.SetTableName("Promet");
        Promet.OpenCursor();
        for (int I = 1; I <= 3; ++I) AppendSale(Promet, 1, I, I == 2 ? "opomba" : "");
    }
    TShopSession Ana = Shop.Login(ReaderUser, ReaderPassword);
    TDataCursor Promet(*Ana.Shop, false);
    Promet.SetTableName("Promet");
    Promet.OpenCursor();
    ASSERT_EQ(Promet.GetRecordCount(), 3);
    std::vector<std::string> Tables;
    Ana.Shop->GetTableNames(Tables);

    // The engine's own client: SQL and a new table.
    EXPECT_EQ(RaisedCode([&] {
                  // Prepare and Execute are both inside the lambda, so the refusal may come from
                  // either step.
                  sql::TQueryStatement Insert(*Ana.Shop);
                  Insert.Prepare("INSERT INTO Promet (Stranka, Zaporedje) VALUES (9, 9)");
                  TDataCursor* Result = nullptr;
                  std::string Plan;
                  Insert.Execute(Result, {}, false, Plan);
              }),
              REZEZO_REMOTENOTAUTH);
    EXPECT_EQ(RaisedCode([&] {
                  TDataCursor Novo(*Ana.Shop, false);
                  Novo.SetTableName("Novo");
                  Novo.Exclusive = true;
                  TTableDefinition Definition;
                  // The definition is complete, with one integer field and an index over it, so
                  // that the reader's missing right is what the refusal is about.
                  Definition.Fields = {korvex::testing::CursorField(1, "Koda", TypeInteger)};
                  Definition.Indexes[0] = korvex::testing::CursorIndex("", {1});
                  Novo.CreateTable(Definition);
              }),
              REZEZO_REMOTENOTAUTH);
    // A database without an entry of hers.
    EXPECT_EQ(RaisedCode([&] {
                  TOpenDirectoryOptions Options;
                  Options.DatabaseName = "Skladisce";
                  Ana.Session->OpenDataDirectory(Options);
              }),
              REZEZO_REMOTENODB);

    // Requests her client would not send: one record and a block.
    TRawPromet Raw;
    // The engine's own cursor on the same table supplies the key length, and further down the
    // record size and field shapes.
    OpenRawPromet(Raw, Shop, Promet.KeyLength());
    ASSERT_NE(Raw.Cursor, 0u);
    // The record has the table's full size, so its length gives the server no other reason to
    // refuse it.
    const std::vector<std::uint8_t> Blank(Promet.GetRecordSize(), 0);
    EXPECT_EQ(Raw.Client.Ask(REQUEST_APPENDRECORD,
                             [&](TRemoteItemWriter& W) {
                                 WriteRecordChange(W, REQUEST_APPENDRECORD,
                                                   {Raw.Cursor, {Raw.State.Key, Raw.State.Bof, Raw.State.Eof}, Blank,
                                                    false, false, {}});
                             }),
              REZEZO_REMOTENOTAUTH);
    const std::vector<TPackedFieldShape> Shapes = PackedShapes(Promet);
    TPackedRecordRequest Block{Raw.Cursor, Blank, std::vector<std::uint8_t>(Promet.KeyLength(), 0), {}};
    // One packed field for each shape, so the block matches the table it is sent for.
    Block.Packed.Fields.resize(Shapes.size());
    EXPECT_EQ(Raw.Client.Ask(REQUEST_ADDRECORDBLOCK,
                             [&](TRemoteItemWriter& W) { WritePackedRecordRequest(W, Block, Shapes); }),
              REZEZO_REMOTENOTAUTH);

    // The count is taken after a refresh, so that it does not rest on what the cursor knew before
    // the attempts.
    Promet.Refresh();
    EXPECT_EQ(Promet.GetRecordCount(), 3);
    std::vector<std::string> TablesAfter;
    Ana.Shop->GetTableNames(TablesAfter);
    EXPECT_EQ(TablesAfter, Tables);
}

}  // namespace
