// The cursor and record requests of the main server, in-process: raw
// clients speak them to the server's own connection threads over a table
// of the server's database, and read every reply item with the shared
// cursor messages.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/error_codes.h"
#include "engine/core/little_endian.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/request_codes.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote/cursor_messages.h"
#include "engine/cursor/remote/cursor_reports.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/server/server_fixture_testsupport.h"
#include "engine/server/testing/configure_at_once.h"
#include "engine/server/testing/session_client.h"

namespace {

using namespace rezezo;
using namespace rezezo::server::testing;
using korvex::testing::ServerEngine;

// Runs Use on a local cursor of Name in Folder, through a session of the
// server's own engine (which makes the table first when Create).
void OnLocalTable(TDataEngine& Engine, const std::string& Folder, const std::string& Name, bool Create,
                  const std::function<void(TDataCursor&)>& Use) {
    TDataSession* Local = nullptr;
    Engine.CreateSession(Local);
    TOpenDirectoryOptions Options;
    Options.DatabaseName = "Lokalna";
    Options.Directory = Folder;
    TDataDirectory* Directory = Local->OpenDataDirectory(Options);
    {
        TDataCursor Cursor(*Directory, false);
        Cursor.SetTableName(Name);
        Cursor.Exclusive = Create;
        if (Create) {
            TTableDefinition Definition = korvex::testing::SampleDefinition();
            Cursor.CreateTable(Definition);
        } else {
            Cursor.OpenCursor();
        }
        if (Use) Use(Cursor);
    }
    Engine.FreeSession(Local);
}

// A client of the server with what it knows of its open cursors.
struct TCursorClient {
    std::unique_ptr<TSessionClient> Client;
    std::uint32_t Directory = 0;
    // Set by the first open that carried one.
    std::optional<TTableStructure> Structure;

    int Ask(std::uint16_t Code, const std::function<void(TRemoteItemWriter&)>& Write = {}) {
        return Client->Ask(Code, Write);
    }
    TRemoteItemReader& Items() { return Client->Items; }
    // The key length of index Number (255: none).
    std::uint16_t KeyLength(std::uint8_t Number) const {
        if (Number == TDataCursor::NoIndex) return 4;
        return Structure->Indexes.at(Number).KeyLength();
    }
    // 140: the new cursor's handle, 0 on a refusal.
    std::uint32_t Create() {
        if (Ask(REQUEST_CREATECURSOR, [&](TRemoteItemWriter& W) { WriteHandle(W, Directory); }) != 0) return 0;
        return ReadHandle(Items());
    }
    // 150: the code; the reply in Reply.
    int Open(std::uint32_t Cursor, const std::string& Table, TOpenCursorReply& Reply, bool ReadOnly = false) {
        const int Code = Ask(REQUEST_OPENCURSOR, [&](TRemoteItemWriter& W) {
            WriteOpenCursor(W, {Cursor, Table, false, ReadOnly});
        });
        if (Code != 0) return Code;
        Reply = ReadOpenCursorReply(
            Items(),
            [&](const std::optional<TTableStructure>& Sent, std::uint8_t Index) {
                if (Sent && !Structure) Structure = Sent;
                return KeyLength(Index);
            },
            Client->Version);
        return 0;
    }
};

class CursorRequestsTest : public ::testing::Test {
protected:
    CursorRequestsTest() : Server(5, 32, true) {}

    void SetUp() override {
        ConfigureAtOnce(Server.server().Configuration(), "quorndapelt", [&](TConfiguration& C) {
            ASSERT_TRUE(C.AddUser("Ana", "pa", 10, false, ""));
            ASSERT_TRUE(C.AddUser("Bor", "pb", 10, false, ""));
            bool Failed = false;
            ASSERT_TRUE(C.AddDatabase("Trgovina", "", Folder(), Failed));
            ASSERT_TRUE(C.AddDatabaseUser("Trgovina", "Ana", RightBit(drRead)));
            ASSERT_TRUE(C.AddDatabaseUser("Trgovina", "Bor",
                                          RightBit(drRead) | RightBit(drInsert) | RightBit(drUpdate) |
                                              RightBit(drDelete)));
        });
        if (HasFatalFailure()) return;
        OnLocalTable(Server.engine(), Folder(), "Artikli", true, {});
        Server.StartListeners();
    }
    std::string Folder() { return Server.dir().file("trgovina"); }

    TCursorClient As(const std::string& User, const std::string& Password, std::uint64_t Version = 42600) {
        TCursorClient Client;
        Client.Client = std::make_unique<TSessionClient>("POS1", 1);
        EXPECT_EQ(Client.Client->Open(Server.server().GetMainPort(), Version), 0);
        Client.Client->Version = std::uint32_t(Version);
        EXPECT_EQ(Client.Client->Login(User, Password), 0);
        EXPECT_EQ(Client.Ask(REQUEST_OPENDATADIR,
                             [&](TRemoteItemWriter& W) { WriteOpenDirectory(W, {"Trgovina", false}, Client.Client->Version); }),
                  0);
        Client.Directory = ReadOpenDirectoryReply(Client.Items()).Handle;
        return Client;
    }

    ServerEngine Server;
};

TEST_F(CursorRequestsTest, OnlyTheFirstOpenOfATableCarriesItsStructure) {
    TCursorClient Bor = As("Bor", "pb");
    const std::uint32_t First = Bor.Create();
    const std::uint32_t Second = Bor.Create();
    ASSERT_NE(First, 0u);
    ASSERT_NE(Second, First);
    TOpenCursorReply Reply;
    ASSERT_EQ(Bor.Open(First, "Artikli", Reply), 0);
    ASSERT_TRUE(Reply.Structure.has_value());
    // What the server sends is what a local cursor of the table holds.
    OnLocalTable(Server.engine(), Folder(), "Artikli", false, [&](TDataCursor& Local) {
        const TTableStructure Expected = TableStructureOf(Local);
        EXPECT_EQ(Reply.Structure->DataHeader, Expected.DataHeader);
        EXPECT_EQ(Reply.Structure->IndexHeader, Expected.IndexHeader);
        EXPECT_EQ(Reply.Structure->BlobHeader, Expected.BlobHeader);
        ASSERT_EQ(Reply.Structure->Fields.size(), 4u);
        ASSERT_EQ(Reply.Structure->Indexes.size(), Expected.Indexes.size());
        EXPECT_EQ(Reply.Structure->Indexes.size(), 4u);  // the primary and three more
        EXPECT_EQ(Reply.IndexNumber, Local.GetIndexNumber());
        EXPECT_EQ(Reply.State, CursorStateOf(Local));
    });
    EXPECT_FALSE(Reply.Structure->ReadOnly);
    ASSERT_EQ(Bor.Open(Second, "Artikli", Reply), 0);
    EXPECT_FALSE(Reply.Structure.has_value());
    // Closed and opened again, the second cursor is the table's only user.
    EXPECT_EQ(Bor.Ask(REQUEST_CLOSECURSOR, [&](TRemoteItemWriter& W) { WriteHandle(W, First); }), 0);
    EXPECT_EQ(Bor.Ask(REQUEST_CLOSECURSOR, [&](TRemoteItemWriter& W) { WriteHandle(W, Second); }), 0);
    ASSERT_EQ(Bor.Open(Second, "Artikli", Reply), 0);
    EXPECT_TRUE(Reply.Structure.has_value());
    EXPECT_EQ(Bor.Ask(REQUEST_FREECURSOR, [&](TRemoteItemWriter& W) { WriteHandle(W, Second); }), 0);
    EXPECT_EQ(Bor.Ask(REQUEST_CLOSECURSOR, [&](TRemoteItemWriter& W) { WriteHandle(W, Second); }),
              REZEZO_REMOTEINVREQUEST);
}

TEST_F(CursorRequestsTest, AReaderSeesTheTableReadOnlyAndAnOldClientGetsNoPassword) {
    TCursorClient Ana = As("Ana", "pa");
    TOpenCursorReply Reply;
    ASSERT_EQ(Ana.Open(Ana.Create(), "Artikli", Reply), 0);
    ASSERT_TRUE(Reply.Structure.has_value());
    EXPECT_TRUE(Reply.Structure->ReadOnly);

    // 41500 reads the reply without the password item: anything else would
    // not end where the reply ends.
    TCursorClient Old = As("Bor", "pb", 41500);
    ASSERT_EQ(Old.Open(Old.Create(), "Artikli", Reply), 0);
    ASSERT_TRUE(Reply.Structure.has_value());
    EXPECT_FALSE(Old.Items().ItemsLeft());
    EXPECT_FALSE(Reply.Structure->ReadOnly);
}

TEST_F(CursorRequestsTest, HandlesOfOtherSessionsAndUnknownTablesAreRefused) {
    TCursorClient Ana = As("Ana", "pa");
    TCursorClient Bor = As("Bor", "pb");
    const std::uint32_t Anas = Ana.Create();
    TOpenCursorReply Reply;
    EXPECT_EQ(Bor.Open(Anas, "Artikli", Reply), REZEZO_REMOTEINVREQUEST);
    EXPECT_EQ(Bor.Ask(REQUEST_FREECURSOR, [&](TRemoteItemWriter& W) { WriteHandle(W, Anas); }),
              REZEZO_REMOTEINVREQUEST);
    // A cursor is no directory, nor a directory a cursor.
    EXPECT_EQ(Ana.Ask(REQUEST_CREATECURSOR, [&](TRemoteItemWriter& W) { WriteHandle(W, Anas); }),
              REZEZO_REMOTEINVREQUEST);
    EXPECT_EQ(Ana.Open(Ana.Directory, "Artikli", Reply), REZEZO_REMOTEINVREQUEST);
    // The engine's own error for a table that is not there; the cursor
    // stays and opens the right one next.
    EXPECT_EQ(Ana.Open(Anas, "Nic", Reply), REZEZO_OSENOENT);
    EXPECT_EQ(Ana.Open(Anas, "Artikli", Reply), 0);
}

}  // namespace
