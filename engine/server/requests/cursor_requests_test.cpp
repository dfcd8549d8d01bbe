// The cursor and record requests of the main server, in-process: raw
// clients speak them to the server's own connection threads over a table
// of the server's database, and read every reply item with the shared
// cursor messages.
#include <gtest/gtest.h>

#include <cstdio>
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
                  const std::function<void(TDataCursor&)>& Use,
                  TTableDefinition Definition = korvex::testing::SampleDefinition(), const std::string& Password = "") {
    TDataSession* Local = nullptr;
    Engine.CreateSession(Local);
    TOpenDirectoryOptions Options;
    Options.DatabaseName = "Lokalna";
    Options.Directory = Folder;
    if (!Password.empty()) Local->AddPassword(Password);
    TDataDirectory* Directory = Local->OpenDataDirectory(Options);
    {
        TDataCursor Cursor(*Directory, false);
        Cursor.SetTableName(Name);
        Cursor.Exclusive = Create;
        if (Create) {
            Cursor.CreateTable(Definition);
        } else {
            Cursor.OpenCursor();
        }
        if (Use && !Cursor.IsOpen()) Cursor.OpenCursor();
        if (Use) Use(Cursor);
    }
    Engine.FreeSession(Local);
}

TClientPosition PositionOf(const TCursorState& State) { return {State.Key, State.Bof, State.Eof}; }

struct TEntry {
    std::uint16_t Code = 0;
    TCursorState State;
    std::vector<std::uint8_t> Record;
};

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
    // 250 or 260: the entries, or none with the refusal's code in Code.
    std::vector<TEntry> ReadAhead(std::uint32_t Cursor, std::uint16_t Request, const TClientPosition& Position,
                                  std::uint32_t Count, std::uint32_t RecordSize, int* Code = nullptr) {
        const int Answer =
            Ask(Request, [&](TRemoteItemWriter& W) { WriteHandleNumber(W, {Cursor, Position, Count}); });
        if (Code != nullptr) *Code = Answer;
        std::vector<TEntry> Entries;
        if (Answer != 0) return Entries;
        while (Items().ItemsLeft()) {
            const TRecordReply Reply = ReadRecordReply(Items(), std::uint16_t(Position.Key.size()), RecordSize);
            Entries.push_back({Reply.Code, Reply.State, {Reply.Record.begin(), Reply.Record.end()}});
        }
        return Entries;
    }
    // A request answered with the state: the code, the state in State.
    int StateRequest(std::uint16_t Request, const std::function<void(TRemoteItemWriter&)>& Write, TCursorState& State,
                     std::uint16_t KeyLength) {
        const int Code = Ask(Request, Write);
        if (Code == 0) State = ReadCursorState(Items(), KeyLength);
        return Code;
    }
    int Change(std::uint16_t Request, const TRecordChangeRequest& Change, TCursorState& State) {
        return StateRequest(Request, [&](TRemoteItemWriter& W) { WriteRecordChange(W, Request, Change); }, State,
                            std::uint16_t(Change.Position.Key.size()));
    }
    int OnCursor(std::uint16_t Request, std::uint32_t Cursor) {
        return Ask(Request, [&](TRemoteItemWriter& W) { WriteHandle(W, Cursor); });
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
        OnLocalTable(Server.engine(), Folder(), "Artikli", true, [&](TDataCursor& Local) {
            for (int i = 1; i <= Filled(); ++i) {
                auto Record = korvex::testing::NewRecordBuffer(Local);
                korvex::testing::SetFieldValues(Local, *Record, Values(i));
                if (i % 2 == 0) korvex::testing::SetTextField(Local, *Record, "Opis", "Opis " + std::to_string(i));
                Local.AppendRecord(*Record, false, true, false, false, false);
            }
            RecordSize = Local.GetRecordSize();
        });
        Server.StartListeners();
    }
    // The records the table starts with.
    virtual int Filled() { return 20; }
    static std::string Values(int i) {
        char Name[16];
        std::snprintf(Name, sizeof Name, "Artikel %04d", i);
        return std::string("Naziv=") + Name + "\nZaloga=" + std::to_string(i);
    }
    // Runs Use on a local cursor of the table as it stands.
    void Local(const std::function<void(TDataCursor&)>& Use) {
        OnLocalTable(Server.engine(), Folder(), "Artikli", false, Use);
    }
    std::uint32_t RecordCount() {
        std::uint32_t Count = 0;
        Local([&](TDataCursor& C) { Count = std::uint32_t(C.GetRecordCount()); });
        return Count;
    }
    std::uint32_t RecordSize = 0;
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

    // A cursor of Client's open on Artikli, in its primary order.
    std::uint32_t Opened(TCursorClient& Client, TCursorState* State = nullptr) {
        const std::uint32_t Cursor = Client.Create();
        TOpenCursorReply Reply;
        EXPECT_EQ(Client.Open(Cursor, "Artikli", Reply), 0);
        EXPECT_EQ(Reply.IndexNumber, 0);
        if (State != nullptr) *State = Reply.State;
        return Cursor;
    }
    // Naziv of a record: the value after the field's null byte.
    std::string NameIn(const std::vector<std::uint8_t>& Record) {
        std::size_t Offset = 0;
        Local([&](TDataCursor& C) { Offset = C.GetFieldDescByName("Naziv")->NullOffset() + 1u; });
        return std::string(reinterpret_cast<const char*>(Record.data() + Offset));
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

TEST_F(CursorRequestsTest, ReadingAheadStopsAtTheFirstStatusAndLeavesTheNextRequestToReposition) {
    TCursorClient Bor = As("Bor", "pb");
    TCursorState Start;
    const std::uint32_t Cursor = Opened(Bor, &Start);
    ASSERT_TRUE(Start.Bof);
    std::vector<TEntry> Entries = Bor.ReadAhead(Cursor, REQUEST_GETNEXTRECORD, PositionOf(Start), 5, RecordSize);
    ASSERT_EQ(Entries.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Entries[i].Code, 0);
        EXPECT_EQ(NameIn(Entries[i].Record), "Artikel 000" + std::to_string(i + 1));
        EXPECT_EQ(Entries[i].State.RecordNumber, std::uint32_t(i + 1));
    }
    // The client went on from its own copy to entry 2: the server takes
    // its position again and reads record 3 next.
    Entries = Bor.ReadAhead(Cursor, REQUEST_GETNEXTRECORD, PositionOf(Entries[1].State), 1, RecordSize);
    ASSERT_EQ(Entries.size(), 1u);
    EXPECT_EQ(NameIn(Entries[0].Record), "Artikel 0003");
    // Backwards from there, past the start: the last entry is the BOF one.
    Entries = Bor.ReadAhead(Cursor, REQUEST_GETPRIORRECORD, PositionOf(Entries[0].State), 10, RecordSize);
    ASSERT_EQ(Entries.size(), 3u);
    EXPECT_EQ(NameIn(Entries[1].Record), "Artikel 0001");
    EXPECT_EQ(Entries[2].Code, REZEZO_BOF);
    EXPECT_TRUE(Entries[2].State.Bof);
    // To the end, and 10 asked for there: one entry, EOF.
    TCursorState End;
    ASSERT_EQ(Bor.StateRequest(REQUEST_SETTOEND, [&](TRemoteItemWriter& W) { WriteHandle(W, Cursor); }, End,
                               std::uint16_t(Start.Key.size())),
              0);
    Entries = Bor.ReadAhead(Cursor, REQUEST_GETNEXTRECORD, PositionOf(End), 10, RecordSize);
    ASSERT_EQ(Entries.size(), 1u);
    EXPECT_EQ(Entries[0].Code, REZEZO_EOF);
    EXPECT_TRUE(Entries[0].State.Eof);
    EXPECT_EQ(Entries[0].State.Counters.RecordCount, 20u);
    // As many as a 32-bit count asks for ends at the end of the table.
    ASSERT_EQ(Bor.StateRequest(REQUEST_SETTOBEGIN, [&](TRemoteItemWriter& W) { WriteHandle(W, Cursor); }, Start,
                               std::uint16_t(Start.Key.size())),
              0);
    Entries = Bor.ReadAhead(Cursor, REQUEST_GETNEXTRECORD, PositionOf(Start), 0x80000000u, RecordSize);
    ASSERT_EQ(Entries.size(), 21u);
    EXPECT_EQ(Entries.back().Code, REZEZO_EOF);
    // A position key of another length than the active index's is refused.
    TClientPosition Short = PositionOf(Start);
    Short.Key.pop_back();
    int Code = 0;
    Bor.ReadAhead(Cursor, REQUEST_GETNEXTRECORD, Short, 1, RecordSize, &Code);
    EXPECT_EQ(Code, REZEZO_UNCOMPRESS);
}

TEST_F(CursorRequestsTest, AReaderChangesNothing) {
    TCursorClient Ana = As("Ana", "pa");
    TCursorState Start;
    const std::uint32_t Cursor = Opened(Ana, &Start);
    const std::vector<TEntry> First = Ana.ReadAhead(Cursor, REQUEST_GETNEXTRECORD, PositionOf(Start), 1, RecordSize);
    ASSERT_EQ(First.size(), 1u);
    TRecordChangeRequest Change{Cursor, PositionOf(First[0].State), First[0].Record, false, false, {}};
    TCursorState State;
    for (const std::uint16_t Request : {REQUEST_APPENDRECORD, REQUEST_MODIFYRECORD, REQUEST_DELETERECORD})
        EXPECT_EQ(Ana.Change(Request, Change, State), REZEZO_REMOTENOTAUTH) << Request;
    EXPECT_EQ(RecordCount(), 20u);
    // Bor may.
    TCursorClient Bor = As("Bor", "pb");
    const std::uint32_t Bors = Opened(Bor, &Start);
    const std::vector<TEntry> His = Bor.ReadAhead(Bors, REQUEST_GETNEXTRECORD, PositionOf(Start), 1, RecordSize);
    ASSERT_EQ(Bor.Change(REQUEST_DELETERECORD, {Bors, PositionOf(His[0].State), His[0].Record, false, false, {}},
                         State),
              0);
    EXPECT_EQ(RecordCount(), 19u);
}

}  // namespace
