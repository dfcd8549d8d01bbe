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
#include "engine/cursor/remote/cursor_messages_blobs.h"
#include "engine/cursor/remote/cursor_reports.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/server/requests/cursor_use.h"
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
                Local.InitRecord(*Record);
                korvex::testing::SetFieldValues(Local, *Record, Values(i));
                if (i % 2 == 0) korvex::testing::SetTextField(Local, *Record, "Opis", "Opis " + std::to_string(i));
                Local.AppendRecord(*Record, false, true, false, false, false);
                Local.FreeRecordBlobs(*Record);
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

// Records of 64,000 bytes, more than one reply can carry: reading ahead
// stops at the last entry that keeps the reply within the message limit,
// and the next read goes on from the record after it.
TEST_F(CursorRequestsTest, ReadingAheadStopsWhereTheReplyWouldPassTheMessageLimit) {
    constexpr int Records = 1100;
    TTableDefinition Wide;
    Wide.Fields.push_back(korvex::testing::CursorField(1, "Id", TypeInteger));
    for (std::int16_t n = 2; n <= 126; ++n)
        Wide.Fields.push_back(korvex::testing::CursorField(n, "B" + std::to_string(n), TypeBytes, 0, 512));
    Wide.Indexes[0] = korvex::testing::CursorIndex("", {1});
    std::uint32_t WideSize = 0;
    std::size_t IdOffset = 0;
    OnLocalTable(Server.engine(), Folder(), "Siroka", true, [&](TDataCursor& Local) {
        auto Record = korvex::testing::NewRecordBuffer(Local);
        for (int i = 1; i <= Records; ++i) {
            Local.InitRecord(*Record);
            korvex::testing::SetIntField(Local, *Record, "Id", i);
            Local.AppendRecord(*Record, false, true, false, false, false);
        }
        WideSize = Local.GetRecordSize();
        IdOffset = Local.GetFieldDescByName("Id")->NullOffset() + 1u;
    }, Wide);
    ASSERT_GT(std::uint64_t(WideSize) * Records, std::uint64_t(RemoteMaxMessageSize));

    TCursorClient Bor = As("Bor", "pb");
    const std::uint32_t Cursor = Bor.Create();
    TOpenCursorReply Reply;
    ASSERT_EQ(Bor.Open(Cursor, "Siroka", Reply), 0);
    const auto Ids = [&](const std::vector<TEntry>& Entries) {
        std::vector<std::int32_t> Out;
        for (const TEntry& E : Entries) {
            EXPECT_EQ(E.Code, 0);
            Out.push_back(GetLittleEndian<std::int32_t>(E.Record.data() + IdOffset));
        }
        return Out;
    };
    int Code = -1;
    const std::vector<TEntry> First =
        Bor.ReadAhead(Cursor, REQUEST_GETNEXTRECORD, PositionOf(Reply.State), 2000, WideSize, &Code);
    ASSERT_EQ(Code, 0) << "the reply passed the message limit";
    const std::size_t Taken = First.size();
    ASSERT_LT(Taken, std::size_t(Records));
    // Full: one entry more (the record and at most 256 bytes of status and
    // state) would not have fitted.
    EXPECT_LE(std::uint64_t(Taken) * WideSize, std::uint64_t(ReplyRoom));
    EXPECT_GT(std::uint64_t(Taken + 1) * (WideSize + 256), std::uint64_t(ReplyRoom));
    std::vector<std::int32_t> Expected(Taken);
    for (std::size_t i = 0; i < Taken; ++i) Expected[i] = std::int32_t(i + 1);
    EXPECT_EQ(Ids(First), Expected);
    const std::vector<TEntry> Rest =
        Bor.ReadAhead(Cursor, REQUEST_GETNEXTRECORD, PositionOf(First.back().State), 2000, WideSize, &Code);
    ASSERT_EQ(Code, 0);
    ASSERT_EQ(Rest.size(), Records - Taken + 1);
    EXPECT_EQ(Ids({Rest.begin(), Rest.end() - 1}).front(), std::int32_t(Taken + 1));
    EXPECT_EQ(Rest.back().Code, REZEZO_EOF);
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

TEST_F(CursorRequestsTest, ACloneCarriesItsMemoAndAModifyWritesTheClientsNewValue) {
    TCursorClient Bor = As("Bor", "pb");
    TCursorState Start;
    const std::uint32_t Cursor = Opened(Bor, &Start);
    std::vector<TEntry> Entries = Bor.ReadAhead(Cursor, REQUEST_GETNEXTRECORD, PositionOf(Start), 2, RecordSize);
    ASSERT_EQ(Entries.size(), 2u);
    // Record 2 has a memo: 240 opens it here and sends its bytes.
    ASSERT_EQ(Bor.Ask(REQUEST_CLONECURRECORD,
                      [&](TRemoteItemWriter& W) { WriteHandlePosition(W, {Cursor, PositionOf(Entries[1].State)}); }),
              0);
    const TRecordReply Clone = ReadRecordReply(Bor.Items(), std::uint16_t(Start.Key.size()), RecordSize);
    ASSERT_EQ(Clone.Code, 0);
    const TRemoteView Memo = ReadBlobValue(Bor.Items());
    EXPECT_EQ(std::string(Memo.begin(), Memo.end()), "Opis 2");
    EXPECT_FALSE(Bor.Items().ItemsLeft());
    std::size_t MemoAt = 0;
    Local([&](TDataCursor& C) { MemoAt = C.GetFieldDescByName("Opis")->NullOffset() + 1u; });
    const std::int32_t First = GetLittleEndian<std::int32_t>(Clone.Record.data() + MemoAt);
    ASSERT_LT(First, 0);
    const std::uint32_t Handle = std::uint32_t(-First);
    const std::vector<std::uint8_t> Record(Clone.Record.begin(), Clone.Record.end());
    const TClientPosition Position = PositionOf(Clone.State);
    const auto Update = [](std::uint32_t Handle, const std::string& Text) {
        return TBlobUpdate{Handle, 0, std::vector<std::uint8_t>(Text.begin(), Text.end())};
    };

    // Updates that do not hold change nothing: a handle the cursor does
    // not hold, a count past the items, a size other than its data's.
    TCursorState State;
    EXPECT_EQ(Bor.Change(REQUEST_MODIFYRECORD, {Cursor, Position, Record, false, false, {Update(Handle + 1, "x")}},
                         State),
              REZEZO_REMOTEINVREQUEST);
    const auto Raw = [&](std::uint32_t Count, std::uint32_t Size, std::uint32_t Sent) {
        return Bor.Ask(REQUEST_MODIFYRECORD, [&](TRemoteItemWriter& W) {
            WriteHandle(W, Cursor);
            WriteClientPosition(W, Position);
            W.WriteItem(Record.data(), std::uint32_t(Record.size()));
            W.WriteInteger<std::uint8_t>(0);
            W.WriteInteger<std::uint8_t>(0);
            W.WriteInteger<std::uint32_t>(Count);
            W.WriteInteger<std::uint32_t>(Handle);
            W.WriteInteger<std::uint8_t>(0);
            W.WriteInteger<std::uint32_t>(Size);
            const std::vector<std::uint8_t> Data(Sent, 'z');
            if (Sent > 0) W.WriteItem(Data.data(), Sent);
        });
    };
    EXPECT_EQ(Raw(0x7FFFFFFF, 4, 4), REZEZO_UNCOMPRESS);
    EXPECT_EQ(Raw(1, 10, 9), REZEZO_UNCOMPRESS);
    EXPECT_EQ(Raw(1, 0xFFFFFFFF, 4), REZEZO_UNCOMPRESS);
    Local([&](TDataCursor& C) {
        C.SetToRecNo(2);
        auto Read = korvex::testing::NewRecordBuffer(C);
        ASSERT_EQ(C.GetCurRecord(*Read, false), 0);
        EXPECT_EQ(korvex::testing::TextField(C, *Read, "Opis"), "Opis 2");
    });

    // The edit starts with the record read for it, whose token the modify
    // carries; the value the clone opened takes the new text.
    ASSERT_EQ(Bor.Ask(REQUEST_GETCURRECORD,
                      [&](TRemoteItemWriter& W) { WriteGetCurRecord(W, {Cursor, Position, Entries[1].Record, true}); }),
              0);
    const TRecordReply ForEdit = ReadRecordReply(Bor.Items(), std::uint16_t(Start.Key.size()), RecordSize);
    ASSERT_EQ(ForEdit.Code, 0);
    const std::vector<std::uint8_t> Token(ForEdit.Record.begin(), ForEdit.Record.end());
    ASSERT_EQ(Bor.Change(REQUEST_MODIFYRECORD, {Cursor, Position, Token, false, false, {Update(Handle, "Nov opis")}},
                         State),
              0);
    Local([&](TDataCursor& C) {
        C.SetToRecNo(2);
        auto Read = korvex::testing::NewRecordBuffer(C);
        ASSERT_EQ(C.GetCurRecord(*Read, false), 0);
        EXPECT_EQ(korvex::testing::TextField(C, *Read, "Opis"), "Nov opis");
        EXPECT_EQ(korvex::testing::TextField(C, *Read, "Naziv"), "Artikel 0002");
    });
}

TEST_F(CursorRequestsTest, SessionsMeetInTheEnginesLocksAndChanges) {
    TCursorClient A = As("Bor", "pb");
    TCursorClient B = As("Bor", "pb");
    // A lock held elsewhere is given up on at once.
    TSessionParams Params;
    Params.LockRetryCount = 1;
    Params.LockWaitTime = 1;
    for (TCursorClient* Client : {&A, &B})
        ASSERT_EQ(Client->Ask(REQUEST_SESSIONPARAMS, [&](TRemoteItemWriter& W) { WriteSessionParams(W, Params); }), 0);
    TCursorState Start;
    const std::uint32_t Ac = Opened(A, &Start);
    const std::uint32_t Bc = Opened(B);
    const std::uint16_t KeyLength = std::uint16_t(Start.Key.size());
    std::vector<TEntry> Entries = A.ReadAhead(Ac, REQUEST_GETNEXTRECORD, PositionOf(Start), 5, RecordSize);
    ASSERT_EQ(Entries.size(), 5u);

    const auto ReadForEdit = [&](TCursorClient& Client, std::uint32_t Cursor, const TEntry& At) {
        EXPECT_EQ(Client.Ask(REQUEST_GETCURRECORD,
                             [&](TRemoteItemWriter& W) {
                                 WriteGetCurRecord(W, {Cursor, PositionOf(At.State), At.Record, true});
                             }),
                  0);
        return ReadRecordReply(Client.Items(), KeyLength, RecordSize);
    };

    // A reads record 5 for edit, B deletes it: A's modify is told so, and
    // the log keeps no error for it.
    TCursorState State;
    const TRecordReply ForEdit = ReadForEdit(A, Ac, Entries[4]);
    ASSERT_EQ(ForEdit.Code, 0);
    ASSERT_EQ(NameIn({ForEdit.Record.begin(), ForEdit.Record.end()}), "Artikel 0005");
    const std::vector<std::uint8_t> Fifth(ForEdit.Record.begin(), ForEdit.Record.end());
    // The lock is A's until its edit ends: B's delete waits for it in vain.
    std::vector<TEntry> His = B.ReadAhead(Bc, REQUEST_GETNEXTRECORD, PositionOf(Start), 5, RecordSize);
    ASSERT_EQ(His.size(), 5u);
    EXPECT_EQ(B.Ask(REQUEST_GETCURRECORD,
                    [&](TRemoteItemWriter& W) {
                        WriteGetCurRecord(W, {Bc, PositionOf(His[4].State), His[4].Record, true});
                    }),
              REZEZO_RECLOCKFAILED);
    ASSERT_EQ(A.OnCursor(REQUEST_CANCELRECORD, Ac), 0);
    const TRecordReply HisEdit = ReadForEdit(B, Bc, His[4]);
    ASSERT_EQ(HisEdit.Code, 0);
    const TRecordChangeRequest Delete{
        Bc, PositionOf(HisEdit.State), {HisEdit.Record.begin(), HisEdit.Record.end()}, false, false, {}};
    ASSERT_EQ(B.Change(REQUEST_DELETERECORD, Delete, State), 0);
    const std::size_t Logged = Server.log().Records().size();
    EXPECT_EQ(A.Change(REQUEST_MODIFYRECORD, {Ac, PositionOf(ForEdit.State), Fifth, true, false, {}}, State),
              REZEZO_KEYORRECDELETED);
    EXPECT_EQ(Server.log().Records().size(), Logged);

    // Record 3 read for edit; the client reads on from its copy while the
    // server's cursor goes on. The 280 that carries record 3's position
    // changes record 3 and stands on it.
    ASSERT_EQ(A.OnCursor(REQUEST_SETTOBEGIN, Ac), 0);
    Entries = A.ReadAhead(Ac, REQUEST_GETNEXTRECORD, PositionOf(Start), 5, RecordSize);
    ASSERT_EQ(Entries.size(), 5u);
    ASSERT_EQ(NameIn(Entries[4].Record), "Artikel 0006");
    ASSERT_EQ(ReadForEdit(A, Ac, Entries[2]).Code, 0);
    ASSERT_EQ(A.ReadAhead(Ac, REQUEST_GETNEXTRECORD, PositionOf(Entries[2].State), 2, RecordSize).size(), 2u);
    std::vector<std::uint8_t> Third = Entries[2].Record;
    std::size_t StockAt = 0;
    Local([&](TDataCursor& C) { StockAt = C.GetFieldDescByName("Zaloga")->NullOffset() + 1u; });
    PutLittleEndian<std::int32_t>(Third.data() + StockAt, 333);
    ASSERT_EQ(A.Change(REQUEST_MODIFYRECORD, {Ac, PositionOf(Entries[2].State), Third, true, false, {}}, State), 0);
    EXPECT_EQ(State.Key, Entries[2].State.Key);
    Local([&](TDataCursor& C) {
        auto Read = korvex::testing::NewRecordBuffer(C);
        C.SetToRecNo(3);
        ASSERT_EQ(C.GetCurRecord(*Read, false), 0);
        EXPECT_EQ(korvex::testing::IntField(C, *Read, "Zaloga"), 333);
        C.SetToRecNo(4);
        ASSERT_EQ(C.GetCurRecord(*Read, false), 0);
        EXPECT_EQ(korvex::testing::IntField(C, *Read, "Zaloga"), 4);
    });

    // A's table lock keeps B's append out; B's is the engine's lock error.
    ASSERT_EQ(A.StateRequest(REQUEST_LOCKTABLE, [&](TRemoteItemWriter& W) { WriteHandle(W, Ac); }, State, KeyLength),
              0);
    std::vector<std::uint8_t> New = His[0].Record;
    const std::string Name = "Novi artikel";
    std::size_t NameAt = 0;
    Local([&](TDataCursor& C) { NameAt = C.GetFieldDescByName("Naziv")->NullOffset() + 1u; });
    std::memcpy(New.data() + NameAt, Name.c_str(), Name.size() + 1);
    PutLittleEndian<std::int32_t>(New.data() + StockAt, 999);
    const TRecordChangeRequest Append{Bc, PositionOf(His[0].State), New, false, false, {}};
    const int Locked = B.Change(REQUEST_APPENDRECORD, Append, State);
    EXPECT_EQ(Locked, REZEZO_RECLOCKFAILED);
    EXPECT_EQ(A.OnCursor(REQUEST_UNLOCKTABLE, Ac), 0);
    EXPECT_EQ(B.Change(REQUEST_APPENDRECORD, Append, State), 0);
    EXPECT_EQ(RecordCount(), 20u);  // one deleted, one appended

    // Semaphore 7: A's, then not B's until A lets go.
    const auto Semaphore = [](TCursorClient& Client, std::uint16_t Request, std::uint32_t Cursor) {
        EXPECT_EQ(Client.Ask(Request, [&](TRemoteItemWriter& W) { WriteHandleNumber(W, {Cursor, std::nullopt, 7}); }),
                  0);
        return ReadFlagItem(Client.Items());
    };
    EXPECT_TRUE(Semaphore(A, REQUEST_LOCKSEMAPHORE, Ac));
    EXPECT_FALSE(Semaphore(B, REQUEST_LOCKSEMAPHORE, Bc));
    EXPECT_TRUE(Semaphore(A, REQUEST_UNLOCKSEMAPHORE, Ac));
    EXPECT_TRUE(Semaphore(B, REQUEST_LOCKSEMAPHORE, Bc));

    // Another session's cursor is unknown here, also as 220's second one.
    EXPECT_EQ(A.OnCursor(REQUEST_SETTOBEGIN, Bc), REZEZO_REMOTEINVREQUEST);
    EXPECT_EQ(A.Ask(REQUEST_SETTOCURSOR,
                    [&](TRemoteItemWriter& W) {
                        WriteSetToCursor(W, {Ac, PositionOf(State), Bc, PositionOf(State)});
                    }),
              REZEZO_REMOTEINVREQUEST);
    // 220 puts the second cursor where the first stands: on record 1.
    ASSERT_EQ(A.OnCursor(REQUEST_SETTOBEGIN, Ac), 0);
    Entries = A.ReadAhead(Ac, REQUEST_GETNEXTRECORD, PositionOf(Start), 1, RecordSize);
    ASSERT_EQ(Entries.size(), 1u);
    const std::uint32_t Second = Opened(A);
    ASSERT_EQ(A.StateRequest(REQUEST_SETTOCURSOR,
                             [&](TRemoteItemWriter& W) {
                                 WriteSetToCursor(W, {Second, PositionOf(Start), Ac, PositionOf(Entries[0].State)});
                             },
                             State, KeyLength),
              0);
    EXPECT_EQ(State.Key, Entries[0].State.Key);
    EXPECT_EQ(State.RecordNumber, 1u);
    EXPECT_EQ(A.Ask(REQUEST_TABLESIZE, [&](TRemoteItemWriter& W) { WriteHandle(W, Ac); }), 0);
    EXPECT_GT(A.Items().ReadInteger<std::uint64_t>(), 0u);
}

TEST_F(CursorRequestsTest, AnOpenAsksTheClientForThePasswordAndHoldsItsCursorMeanwhile) {
    TTableDefinition Secret = korvex::testing::SampleDefinition();
    Secret.Encrypted = true;
    Secret.Password = "Skrivnost";
    OnLocalTable(Server.engine(), Folder(), "Skrito", true, {}, Secret, "Skrivnost");

    // Without a password the client answers 0: the engine's own refusal.
    TCursorClient Ana = As("Ana", "pa");
    Ana.Client->Answer = [](std::uint16_t SubCode, TRemoteItemReader&) -> std::optional<std::uint8_t> {
        if (SubCode != CallbackPassword) return std::nullopt;
        return 0;
    };
    TOpenCursorReply Reply;
    EXPECT_EQ(Ana.Open(Ana.Create(), "Skrito", Reply), REZEZO_NOTSUFFTABLERIGHTS);
    ASSERT_EQ(Ana.Client->Callbacks.size(), 1u);

    // Inside the wait the cursor being opened is out of reach; the
    // password the client adds there opens the table.
    TCursorClient Bor = As("Bor", "pb");
    const std::uint32_t Cursor = Bor.Create();
    std::vector<int> Nested;
    Bor.Client->Answer = [&](std::uint16_t SubCode, TRemoteItemReader&) -> std::optional<std::uint8_t> {
        if (SubCode != CallbackPassword) return std::nullopt;
        for (const std::uint16_t Request : {REQUEST_SETTOBEGIN, REQUEST_CLOSECURSOR, REQUEST_FREECURSOR})
            Nested.push_back(Bor.OnCursor(Request, Cursor));
        Nested.push_back(Bor.Ask(REQUEST_CLOSEDATADIR, [&](TRemoteItemWriter& W) { WriteHandle(W, Bor.Directory); }));
        Nested.push_back(Bor.Ask(REQUEST_ADDPASSWORD, [](TRemoteItemWriter& W) { WriteTextItem(W, "Skrivnost"); }));
        return 1;
    };
    ASSERT_EQ(Bor.Open(Cursor, "Skrito", Reply), 0);
    const std::vector<int> Expected{REZEZO_REMOTEINVREQUEST, REZEZO_REMOTEINVREQUEST, REZEZO_REMOTEINVREQUEST,
                                    REZEZO_REMOTEINVREQUEST, 0};
    EXPECT_EQ(Nested, Expected);
    ASSERT_TRUE(Reply.Structure.has_value());
    EXPECT_EQ(Reply.Structure->Password, "Skrivnost");
    // The cursor is whole and free again.
    TCursorState State;
    EXPECT_EQ(Bor.StateRequest(REQUEST_SETTOBEGIN, [&](TRemoteItemWriter& W) { WriteHandle(W, Cursor); }, State,
                               Bor.KeyLength(Reply.IndexNumber)),
              0);
    EXPECT_TRUE(State.Bof);
    EXPECT_EQ(Bor.OnCursor(REQUEST_FREECURSOR, Cursor), 0);
}

}  // namespace
