// The record-block requests against the main server in-process: raw clients
// open a cursor of a real table and send the block requests through the
// shared request writers; what comes back is compared with a local cursor
// of the same table doing the same block operation. Then reads across a
// lost connection: a raw client's, and the engine's remote cursor against
// a server in a forked child.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/error_codes.h"
#include "engine/core/little_endian.h"
#include "engine/core/remote/remote_field_values.h"
#include "engine/core/remote/remote_frame_format.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/request_codes.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/query_statement.h"
#include "engine/cursor/remote/cursor_messages.h"
#include "engine/cursor/remote/cursor_messages_blobs.h"
#include "engine/cursor/remote/cursor_reports.h"
#include "engine/cursor/remote/record_block_messages.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/server/requests/record_block_requests.h"
#include "engine/server/server_fixture_testsupport.h"
#include "engine/server/testing/configure_at_once.h"
#include "engine/server/testing/server_child.h"
#include "engine/server/testing/session_client.h"
#include "engine/core/data_engine_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

using namespace rezezo;
using namespace rezezo::server::testing;
using korvex::testing::ServerEngine;
using rezezo::server::testing::TServerChild;
using rezezo::server::testing::TServerChildSetup;

// Artikli in Folder, through a session of the installed engine: records
// A101..A120, Zaloga 1..20, in that order.
void MakeArtikli(const std::string& Folder) {
    std::filesystem::create_directories(Folder);
    korvex::testing::CreateTableInFolder(Folder, "Artikli", korvex::testing::SampleDefinition());
    TDataSession* Local = nullptr;
    Engine().CreateSession(Local);
    {
        // The inner scope ends the cursor before FreeSession ends the session whose directory the
        // cursor refers to.
        TDataCursor Cursor(*Local->OpenDataDirectory({"Baza", Folder}), false);
        Cursor.SetTableName("Artikli");
        Cursor.OpenCursor();
        const auto Record = korvex::testing::NewRecordBuffer(Cursor);
        for (int n = 1; n <= 20; ++n) {
            Cursor.InitRecord(*Record);
            // For n = 1 this sets Naziv to A101 and Zaloga to 1. The names all have four
            // characters, so their text order is also the order of the numbers, and the tests can
            // tell a record's place in the table from its Zaloga alone.
            korvex::testing::SetFieldValues(Cursor, *Record,
                                            "Naziv=A" + std::to_string(100 + n) + "\nZaloga=" + std::to_string(n));
            Cursor.AppendRecord(*Record, false, true, false, false, false);
        }
        Cursor.CloseCursor();
    }
    Engine().FreeSession(Local);
}

// SetUp makes users, database and table before a client can connect, so a test starts from 20
// known records. The sizes and field shapes are taken from a local cursor of the same table, and
// the raw clients need them to write request items and to cut replies into records and bookmarks.
class RecordBlockRequestsTest : public ::testing::Test {
protected:
    RecordBlockRequestsTest() : Server(5, 32, true) {}

    void SetUp() override {
        ConfigureAtOnce(Server.server().Configuration(), "quorndapelt", [&](TConfiguration& C) {
            ASSERT_TRUE(C.AddUser("Ana", "pa", 10, false, ""));
            ASSERT_TRUE(C.AddUser("Vid", "pv", 10, false, ""));
            bool Failed = false;
            ASSERT_TRUE(C.AddDatabase("Trgovina", "", Folder(), Failed));
            // Ana can only read, while Vid holds all four rights. Tests that expect a refused
            // write log in as Ana, and those that change the table as Vid.
            ASSERT_TRUE(C.AddDatabaseUser("Trgovina", "Ana", RightBit(drRead)));
            ASSERT_TRUE(C.AddDatabaseUser("Trgovina", "Vid",
                                          RightBit(drRead) | RightBit(drInsert) | RightBit(drUpdate) |
                                              RightBit(drDelete)));
        });
        // An ASSERT inside the lambda returns from the lambda only, so a failed configuration has
        // to be noticed here before the table is built on it.
        if (HasFatalFailure()) return;
        MakeArtikli(Folder());
        // The sizes come from the open table rather than from constants, so a change of the sample
        // definition carries through to the requests that the tests write.
        WithLocal([&](TDataCursor& Local) {
            RecordSize = Local.GetRecordSize();
            KeyLength = Local.KeyLength();
            Shapes = PackedShapes(Local);
        });
        // The listeners start last: a client that connects finds the users, the rights and the 20
        // records in place.
        Server.StartListeners();
    }

    // The configured database, the table's creation and the local cursors all take the path from
    // here, so the server and the comparisons work on the same files.
    std::string Folder() { return Server.dir().file("trgovina"); }

    // Runs Use on a cursor of Artikli through a local session of the
    // server's engine, on the primary index.
    void WithLocal(const std::function<void(TDataCursor&)>& Use) {
        // A new session and cursor are made on each call, so Use gets a cursor that has just been
        // opened and no position is carried over from an earlier call. Results leave through what
        // the lambda captures, as with the count in TableCount.
        TDataSession* Local = nullptr;
        Server.engine().CreateSession(Local);
        TOpenDirectoryOptions Options;
        Options.DatabaseName = "Local";
        Options.Directory = Folder();
        TDataDirectory* Directory = Local->OpenDataDirectory(Options);
        {
            TDataCursor Cursor(*Directory, false);
            Cursor.SetTableName("Artikli");
            Cursor.OpenCursor();
            Use(Cursor);
            Cursor.CloseCursor();
        }
        Server.engine().FreeSession(Local);
    }
    std::uint32_t TableCount() {
        // The count is read through a cursor opened for this call, so it shows what the table
        // holds and not what the tested client's cursor was told.
        std::uint32_t Count = 0;
        WithLocal([&](TDataCursor& Local) { Count = Local.GetTableRecordCount(); });
        return Count;
    }

    // A logged-in client of User with a cursor of Artikli open: its handle.
    std::uint32_t OpenAs(TSessionClient& Client, const std::string& User, const std::string& Password) {
        // The steps build on each other: the login comes before the directory, the directory's
        // handle makes the cursor, and the cursor's handle opens the table. The checks are EXPECTs
        // because an ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(Client.Open(Server.server().GetMainPort()), 0);
        EXPECT_EQ(Client.Login(User, Password), 0);
        EXPECT_EQ(Client.Ask(REQUEST_OPENDATADIR,
                             [&](TRemoteItemWriter& W) { WriteOpenDirectory(W, {"Trgovina", false}, Client.Version); }),
                  0);
        // The handle is taken out at once, since the next Ask puts another reply into
        // Client.Items.
        const std::uint32_t Directory = ReadOpenDirectoryReply(Client.Items).Handle;
        EXPECT_EQ(Client.Ask(REQUEST_CREATECURSOR, [&](TRemoteItemWriter& W) { WriteHandle(W, Directory); }), 0);
        const std::uint32_t Cursor = ReadHandle(Client.Items);
        EXPECT_EQ(Client.Ask(REQUEST_OPENCURSOR,
                             [&](TRemoteItemWriter& W) { WriteOpenCursor(W, {Cursor, "Artikli", false, false}); }),
                  0);
        return Cursor;
    }

    int ReadBlock(TSessionClient& Client, std::uint16_t Code, const TReadRecordBlockRequest& Request) {
        // The writer gets Code as well because it decides which items follow. A first-block read
        // carries the cursor's handle and the count, and a bookmark read has the offset, the
        // bookmark and the return flag between the two.
        return Client.Ask(Code, [&](TRemoteItemWriter& W) { WriteReadRecordBlock(W, Code, Request); });
    }

    // Naziv, Zaloga, no Cena, and Opis when HasOpis.
    TPackedRecord Pack(const std::string& Naziv, std::int32_t Zaloga, std::span<const std::uint8_t> Opis,
                       bool HasOpis = true) {
        // The fields are addressed by their place in the table: 0 is Naziv, 1 is Zaloga, 2 is
        // Cena, which keeps its default and so goes out as absent, and 3 is Opis. A changed column
        // order in the sample definition would need these indexes changed too.
        TPackedRecord P;
        P.Fields.resize(Shapes.size());
        // The value is as long as the field and filled with zeros behind the name. Naziv must not
        // be longer than the field, since the copy below has no limit of its own.
        std::vector<std::uint8_t> Text(Shapes[0].ValueSize, 0);
        std::ranges::copy(Naziv, Text.begin());
        P.Fields[0] = {true, Text, {}};
        std::vector<std::uint8_t> Number(Shapes[1].ValueSize, 0);
        PutLittleEndian<std::int32_t>(Number.data(), Zaloga);
        P.Fields[1] = {true, Number, {}};
        // The memo's bytes travel beside the fixed values. HasOpis with an empty Opis means a memo
        // of length 0, which is not the same as HasOpis false, where the field has no memo.
        P.Fields[3] = {HasOpis, {}, Opis};
        return P;
    }
    int SendPacked(TSessionClient& Client, std::uint16_t Code, const TPackedRecordRequest& Request) {
        // The shapes given here are those of the opened table, so the items get the lengths that
        // the server works out from its own cursor.
        return Client.Ask(Code, [&](TRemoteItemWriter& W) { WritePackedRecordRequest(W, Request, Shapes); });
    }
    // The record of Naziv and its memo, read locally; empty when none.
    std::pair<std::int64_t, std::string> Find(const std::string& Naziv) {
        // A Zaloga of -1 stands for a name that was not found. The tests store only positive
        // numbers, so it cannot be mistaken for a record, not even for one with an empty memo.
        std::pair<std::int64_t, std::string> Found{-1, ""};
        WithLocal([&](TDataCursor& Local) {
            const auto Record = korvex::testing::NewRecordBuffer(Local);
            Local.SetToBegin();
            // The table is walked from its start until the name matches, without a search by key,
            // so the result does not depend on the index lookup working.
            while (Local.GetNextRecord(Record->Data.get()) == 0) {
                if (korvex::testing::TextField(Local, *Record, "Naziv") != Naziv) continue;
                // The memo's text is copied into Found before the record's blobs are freed two
                // lines below. Zaloga is dereferenced without a check, so a record looked up here
                // must have it set.
                Found = {*korvex::testing::IntField(Local, *Record, "Zaloga"),
                         korvex::testing::TextField(Local, *Record, "Opis")};
                Local.FreeRecordBlobs(*Record);
                break;
            }
        });
        return Found;
    }

    // A 250 of one record from Position, which then stands on the record
    // read: its Zaloga.
    std::int64_t NextZaloga(TSessionClient& Client, std::uint32_t Cursor, TClientPosition& Position) {
        // The request carries the client's own position, and the server may start from that
        // instead of from where its cursor stands. The tests of a lost reply depend on this.
        EXPECT_EQ(Client.Ask(REQUEST_GETNEXTRECORD,
                             [&](TRemoteItemWriter& W) { WriteHandleNumber(W, {Cursor, Position, 1}); }),
                  0);
        const TRecordReply Reply = ReadRecordReply(Client.Items, KeyLength, RecordSize);
        EXPECT_EQ(Reply.Code, 0);
        // Position moves only once a reply has been read. A caller whose reply got lost therefore
        // still holds the place of the record before it.
        Position = {Reply.State.Key, Reply.State.Bof, Reply.State.Eof};
        std::int64_t Zaloga = -1;
        WithLocal([&](TDataCursor& Local) {
            const auto Record = korvex::testing::NewRecordBuffer(Local);
            // The reply holds the record as raw bytes. A local cursor of the same table has the
            // same field layout, so its record buffer can be used to pick out the field.
            std::memcpy(Record->Data.get(), Reply.Record.data(), RecordSize);
            Zaloga = korvex::testing::IntField(Local, *Record, "Zaloga").value_or(-1);
        });
        return Zaloga;
    }

    ServerEngine Server;
    std::uint32_t RecordSize = 0;
    std::uint16_t KeyLength = 0;
    std::vector<TPackedFieldShape> Shapes;
};

// A copy owns its bytes, so it stays valid when the next reply replaces the one that the view
// points into, and two copies compare by content.
std::vector<std::uint8_t> Bytes(TRemoteView View) { return {View.begin(), View.end()}; }

// What a local cursor's block operation gives, to compare a reply with.
struct TLocalBlock {
    TErrorCode Status = 0;
    // Both are cut to the slots that were really filled, so they can be compared directly with the
    // blocks of a reply.
    std::vector<std::uint8_t> Records, Bookmarks;
    TCursorState State;
};
// The read gets Count slots and sets Slots.Count to the number it filled. With 40 slots offered
// and 20 records in the table, the buffers shrink from 40 to 20 records before they are returned.
TLocalBlock LocalBlock(TDataCursor& Local, std::int32_t Count,
                       const std::function<TErrorCode(TDataCursor&, TRecordSlots&)>& Read) {
    TLocalBlock Block;
    Block.Records.resize(std::size_t(Count) * Local.GetRecordSize());
    Block.Bookmarks.resize(std::size_t(Count) * Local.KeyLength());
    TRecordSlots Slots{Block.Records, Block.Bookmarks, Count};
    Block.Status = Read(Local, Slots);
    // Without this cut the unused slots at the end would make the comparison with the reply fail.
    Block.Records.resize(std::size_t(Slots.Count) * Local.GetRecordSize());
    Block.Bookmarks.resize(std::size_t(Slots.Count) * Local.KeyLength());
    Block.State = CursorStateOf(Local);
    return Block;
}

TEST_F(RecordBlockRequestsTest, BlockReadsAnswerWhatTheSameReadOfALocalCursorGives) {
    TSessionClient Client;
    const std::uint32_t Cursor = OpenAs(Client, "Ana", "pa");
    WithLocal([&](TDataCursor& Local) {
        // The local cursor must stand on an index with the same key length, or the bookmarks could
        // not be compared byte for byte.
        ASSERT_EQ(Local.KeyLength(), KeyLength);
        // Each step runs on the server's cursor and on the local one, which
        // starts from the same place (both just opened): the reads go on
        // from where the one before left them.
        struct TStep {
            std::uint16_t Code;
            std::int32_t Number;
            std::int32_t Count;
            // Status is the cursor's own result inside the reply. The request itself succeeds even
            // when the read meets an end of the table.
            TErrorCode Status;
            std::int32_t Read;
        };
        // The expected counts follow from the 20 records. The last block of 5 takes 16 to 20, so a
        // read of 30 backward finds the 15 before it and reports REZEZO_BOF. The absolute read
        // passes over 10 records and takes 11 to 14, which leaves 15 to 20, six records, for the
        // final read forward.
        const TStep Steps[] = {
            {REQUEST_READFIRSTRECORDBLOCK, 0, 50, REZEZO_EOF, 20},  // more asked than there are
            {REQUEST_READFIRSTRECORDBLOCK, 0, 0, 0, 0},             // empty items
            {REQUEST_READFIRSTRECORDBLOCK, 0, 3, 0, 3},
            {REQUEST_READNEXTRECORDBLOCK, 0, 4, 0, 4},
            {REQUEST_READPRIORRECORDBLOCK, 0, 2, 0, 2},
            {REQUEST_READLASTRECORDBLOCK, 0, 5, 0, 5},
            {REQUEST_READPRIORRECORDBLOCK, 0, 30, REZEZO_BOF, 15},
            {REQUEST_READABSOLUTERECORDBLOCK, 10, 4, 0, 4},
            {REQUEST_READNEXTRECORDBLOCK, 0, 0x7FFFFFFF, REZEZO_EOF, 6},  // capped, no 2^31 buffers
        };
        for (const TStep& Step : Steps) {
            SCOPED_TRACE(testing::Message() << "request " << Step.Code << " count " << Step.Count);
            // A failed request ends the comparison, since the two cursors would stand in different
            // places for the steps that follow.
            ASSERT_EQ(ReadBlock(Client, Step.Code, {Cursor, Step.Number, {}, false, Step.Count}), 0);
            const TRecordBlockReply Reply = ReadRecordBlockReply(Client.Items, RecordSize, KeyLength);
            // The local buffers need a limit of their own, or the last step would ask for 2^31 - 1
            // slots. Forty is more than the 20 records, so the local read still runs into the end
            // and gives the same status as the server's.
            const std::int32_t Slots = std::min(Step.Count, 40);
            const TLocalBlock Expected = LocalBlock(Local, Slots, [&](TDataCursor& C, TRecordSlots& S) {
                switch (Step.Code) {
                    case REQUEST_READFIRSTRECORDBLOCK: return C.ReadFirstRecordBlock(S);
                    case REQUEST_READNEXTRECORDBLOCK: return C.ReadNextRecordBlock(S);
                    case REQUEST_READPRIORRECORDBLOCK: return C.ReadPriorRecordBlock(S);
                    case REQUEST_READLASTRECORDBLOCK: return C.ReadLastRecordBlock(S);
                    default: return C.ReadAbsoluteRecordBlock(Step.Number, S);
                }
            });
            // The reply is held against the fixed numbers and then against the local cursor. The
            // fixed numbers catch an error that the block operation makes in both places alike.
            EXPECT_EQ(Reply.Code, Step.Status);
            EXPECT_EQ(Reply.Block.Count, Step.Read);
            EXPECT_EQ(Reply.Code, Expected.Status);
            EXPECT_EQ(Bytes(Reply.Block.Records), Expected.Records);
            EXPECT_EQ(Bytes(Reply.Block.Bookmarks), Expected.Bookmarks);
            // The whole state is compared, position included, because the next step goes on from
            // there.
            EXPECT_EQ(Reply.State, Expected.State);
        }
    });
}

TEST_F(RecordBlockRequestsTest, ABookmarkBlockReadsFromItsRecordAndADeletedOneGivesEofAndNothing) {
    TSessionClient Client;
    const std::uint32_t Cursor = OpenAs(Client, "Vid", "pv");
    // Exactly as many slots are asked for as there are records, so the block serves as a list of
    // the table: slot n holds the record whose Zaloga is n + 1.
    ASSERT_EQ(ReadBlock(Client, REQUEST_READFIRSTRECORDBLOCK, {Cursor, 0, {}, false, 20}), 0);
    const TRecordBlockReply All = ReadRecordBlockReply(Client.Items, RecordSize, KeyLength);
    ASSERT_EQ(All.Block.Count, 20);
    // Copies: the reply's views last only until the next reply.
    const std::vector<std::uint8_t> AllRecords = Bytes(All.Block.Records), AllBookmarks = Bytes(All.Block.Bookmarks);
    // Bookmarks lie one after another without gaps, so slot 4 covers the bytes from 4 * KeyLength
    // up to 5 * KeyLength.
    const auto BookmarkOf = [&](int Slot) {
        return std::vector<std::uint8_t>(AllBookmarks.begin() + Slot * KeyLength,
                                         AllBookmarks.begin() + (Slot + 1) * KeyLength);
    };
    const auto RecordOf = [&](int Slot) {
        return std::vector<std::uint8_t>(AllRecords.begin() + std::ptrdiff_t(Slot * RecordSize),
                                         AllRecords.begin() + std::ptrdiff_t((Slot + 1) * RecordSize));
    };
    // Slot 4 counts from zero and is the record A105.
    const std::vector<std::uint8_t> Fifth = BookmarkOf(4);

    // From the fifth record on, with an offset of 2, and back to it after.
    ASSERT_EQ(ReadBlock(Client, REQUEST_READBOOKMARKRECORDBLOCK, {Cursor, 2, Fifth, true, 3}), 0);
    TRecordBlockReply Reply = ReadRecordBlockReply(Client.Items, RecordSize, KeyLength);
    EXPECT_EQ(Reply.Code, 0);
    ASSERT_EQ(Reply.Block.Count, 3);
    // An offset of 2 from slot 4 makes slot 6, the record A107, the first one read.
    EXPECT_EQ(Bytes(Reply.Block.Records.first(RecordSize)), RecordOf(6));
    // The request asked to return, so the cursor stands on the bookmark's record again and not on
    // the last one of the block.
    EXPECT_EQ(Reply.State.Key, Fifth);

    // The fifth record deleted in a block, with the record read as its token.
    std::vector<std::uint8_t> Record = RecordOf(4);
    ASSERT_EQ(Client.Ask(REQUEST_DELETERECORDBLOCK,
                         [&](TRemoteItemWriter& W) {
                             WriteRecordBlockRequest(W, {Cursor, {1, Record, Fifth}}, RecordSize, KeyLength);
                         }),
              0);
    // The last argument is the number of records that were sent. The reader needs it because the
    // reply speaks about the slots of the request.
    const TDeleteBlockReply Deleted = ReadDeleteBlockReply(Client.Items, RecordSize, KeyLength, 1);
    EXPECT_EQ(Deleted.Deleted, 1);
    // The count in the reply already leaves out the deleted record, and the next check finds the
    // same 19 in the table itself.
    EXPECT_EQ(Deleted.State.Counters.RecordCount, 19u);
    EXPECT_EQ(TableCount(), 19u);

    ASSERT_EQ(ReadBlock(Client, REQUEST_READBOOKMARKRECORDBLOCK, {Cursor, 0, Fifth, false, 5}), 0);
    Reply = ReadRecordBlockReply(Client.Items, RecordSize, KeyLength);
    // The request succeeds, and the end is reported in the code inside the reply. With its record
    // gone the bookmark gives no place to start from, even at offset 0.
    EXPECT_EQ(Reply.Code, REZEZO_EOF);
    EXPECT_EQ(Reply.Block.Count, 0);
    EXPECT_TRUE(Reply.Block.Records.empty());

    // A refresh of the fourth, fifth and sixth: the fifth is gone (8708).
    std::vector<std::uint8_t> Records, Bookmarks;
    // The three slots are joined into one block of records and one of bookmarks, in the same
    // order, because the server pairs them by their place.
    for (int Slot : {3, 4, 5}) {
        const auto R = RecordOf(Slot);
        const auto B = BookmarkOf(Slot);
        Records.insert(Records.end(), R.begin(), R.end());
        Bookmarks.insert(Bookmarks.end(), B.begin(), B.end());
    }
    ASSERT_EQ(Client.Ask(REQUEST_REFRESHRECORDBLOCK,
                         [&](TRemoteItemWriter& W) {
                             WriteRecordBlockRequest(W, {Cursor, {3, Records, Bookmarks}}, RecordSize, KeyLength);
                         }),
              0);
    const TRefreshBlockReply Refreshed = ReadRefreshBlockReply(Client.Items, RecordSize, KeyLength, 3);
    WithLocal([&](TDataCursor& Local) {
        // Status and error code belong to each record of the block, so each one is copied into a
        // buffer of its own and asked through the local cursor.
        const auto Slot = [&](int n) {
            const auto Work = korvex::testing::NewRecordBuffer(Local);
            std::memcpy(Work->Data.get(), Refreshed.Records.data() + std::size_t(n) * RecordSize, RecordSize);
            return std::pair<int, std::int32_t>(Local.GetRecordStatus(*Work), Local.GetRecordErrorCode(*Work));
        };
        EXPECT_EQ(Slot(0), (std::pair<int, std::int32_t>(0, 0)));
        // One deleted record does not fail the request or its neighbours: only the middle slot
        // carries an error, and the slots before and after it stay at 0.
        EXPECT_EQ(Slot(1), (std::pair<int, std::int32_t>(1, REZEZO_KEYORRECDELETED)));
        EXPECT_EQ(Slot(2), (std::pair<int, std::int32_t>(0, 0)));
    });
}

TEST_F(RecordBlockRequestsTest, AnAddCarriesItsMemoWholeAndAnUpdateChangesTheRecordOfItsBookmark) {
    TSessionClient Client;
    const std::uint32_t Cursor = OpenAs(Client, "Vid", "pv");
    // The memo is 3 MiB, 3,145,728 bytes, so it is far larger than the record that it belongs to.
    std::vector<std::uint8_t> Memo(3 << 20);
    // The letter also depends on the block of 4096 bytes it lies in: byte 0 is 'a', and byte 4096
    // is 'v' where the plain step of 7 would give 'u'. A piece of the memo that lands one block
    // too early or too late therefore shows up in the comparison.
    for (std::size_t i = 0; i < Memo.size(); ++i) Memo[i] = std::uint8_t('a' + (i * 7 + i / 4096) % 26);
    // An add has no earlier record and no place in the table yet, but both items must still be
    // sent at their full size, so they are filled with zeros.
    const std::vector<std::uint8_t> Blank(RecordSize, 0), NoBookmark(KeyLength, 0);

    ASSERT_EQ(SendPacked(Client, REQUEST_ADDRECORDBLOCK, {Cursor, Blank, NoBookmark, Pack("Z900", 1007, Memo)}), 0);
    const TPackedRecordReply Added = ReadPackedRecordReply(Client.Items, RecordSize, KeyLength);
    EXPECT_EQ(Added.Written, 1);
    EXPECT_EQ(Added.State.Counters.RecordCount, 21u);
    // Both are needed for the update further down, after several other replies, so they are copied
    // out of this one.
    const std::vector<std::uint8_t> Token = Bytes(Added.Record), Bookmark = Bytes(Added.Bookmark);
    // The local read shows that the memo reached the table whole, apart from what the reply says
    // about it.
    EXPECT_EQ(Find("Z900"), (std::pair<std::int64_t, std::string>(1007, std::string(Memo.begin(), Memo.end()))));
    // A clone of the record added brings the memo back whole.
    ASSERT_EQ(Client.Ask(REQUEST_SETTOBOOKMARK,
                         [&](TRemoteItemWriter& W) { WriteSetToBookmark(W, {Cursor, Bookmark, false, false}); }),
              0);
    // The clone takes the record that the cursor stands on, so the bookmark is set first and the
    // same place is sent again as the client's position.
    ASSERT_EQ(Client.Ask(REQUEST_CLONECURRECORD,
                         [&](TRemoteItemWriter& W) { WriteHandlePosition(W, {Cursor, {Bookmark, false, false}}); }),
              0);
    ASSERT_EQ(ReadRecordReply(Client.Items, KeyLength, RecordSize).Code, 0);
    // The memo follows the record in the same reply, so it can be read only after the check above
    // has read the record.
    EXPECT_TRUE(Bytes(ReadBlobValue(Client.Items)) == Memo);

    // A memo of length 0 still has its (empty) data item.
    ASSERT_EQ(SendPacked(Client, REQUEST_ADDRECORDBLOCK, {Cursor, Blank, NoBookmark, Pack("Z901", 1008, {})}), 0);
    EXPECT_EQ(ReadPackedRecordReply(Client.Items, RecordSize, KeyLength).Written, 1);
    // A Zaloga of 1008 tells this record with an empty memo from a missing one, for which Find
    // gives -1.
    EXPECT_EQ(Find("Z901"), (std::pair<std::int64_t, std::string>(1008, "")));

    // The added record back as the update's token, by the bookmark the add
    // answered: its key changes with it.
    ASSERT_EQ(SendPacked(Client, REQUEST_UPDATERECORDBLOCK, {Cursor, Token, Bookmark, Pack("Z902", 1009, {}, false)}), 0);
    const TPackedRecordReply Updated = ReadPackedRecordReply(Client.Items, RecordSize, KeyLength);
    EXPECT_EQ(Updated.Written, 1);
    // The update renamed the record, so the old bookmark no longer describes its place and the
    // client has to go on with the one from this reply.
    EXPECT_NE(Bytes(Updated.Bookmark), Bookmark);
    // The old name is gone and the new one is there without a memo, so the record was changed in
    // place and not added beside the old one.
    EXPECT_EQ(Find("Z900").first, -1);
    EXPECT_EQ(Find("Z902"), (std::pair<std::int64_t, std::string>(1009, "")));
    // The 20 records and two adds make 22, to which the update adds nothing.
    EXPECT_EQ(TableCount(), 22u);
}

TEST_F(RecordBlockRequestsTest, BlockWritesNeedTheRightsThatSingleRecordWritesNeed) {
    TSessionClient Client;
    const std::uint32_t Cursor = OpenAs(Client, "Ana", "pa");
    // Ana may read, so she gets a real record and its bookmark. The writes below are then well
    // formed in every item and can fail only for want of the right, which the server checks after
    // it has read the items.
    ASSERT_EQ(ReadBlock(Client, REQUEST_READFIRSTRECORDBLOCK, {Cursor, 0, {}, false, 1}), 0);
    const TRecordBlockReply First = ReadRecordBlockReply(Client.Items, RecordSize, KeyLength);
    const std::vector<std::uint8_t> Record = Bytes(First.Block.Records), Bookmark = Bytes(First.Block.Bookmarks);
    EXPECT_EQ(SendPacked(Client, REQUEST_ADDRECORDBLOCK, {Cursor, Record, Bookmark, Pack("Z900", 1, {})}),
              REZEZO_REMOTENOTAUTH);
    EXPECT_EQ(SendPacked(Client, REQUEST_UPDATERECORDBLOCK, {Cursor, Record, Bookmark, Pack("Z900", 1, {})}),
              REZEZO_REMOTENOTAUTH);
    EXPECT_EQ(Client.Ask(REQUEST_DELETERECORDBLOCK,
                         [&](TRemoteItemWriter& W) {
                             WriteRecordBlockRequest(W, {Cursor, {1, Record, Bookmark}}, RecordSize, KeyLength);
                         }),
              REZEZO_REMOTENOTAUTH);
    // A refusal has to come before the change: the count is the same, the record offered for
    // update and delete still has its Zaloga, and the new name was not stored.
    EXPECT_EQ(TableCount(), 20u);
    EXPECT_EQ(Find("A101").first, 1);
    EXPECT_EQ(Find("Z900").first, -1);
}

TEST_F(RecordBlockRequestsTest, ItemsNotOfTheirExactSizesAreRefusedAndChangeNothing) {
    TSessionClient Client;
    const std::uint32_t Cursor = OpenAs(Client, "Vid", "pv");
    const std::vector<std::uint8_t> Blank(RecordSize, 0), NoBookmark(KeyLength, 0);
    // Handle, record and bookmark of an add, then its first three fields
    // as they should be.
    const auto AddStart = [&](TRemoteItemWriter& W) {
        // The start of an add is written by hand, since the usual request writer would produce
        // matching sizes. Each case then spoils one thing in what follows, so the refusal can be
        // put down to that alone.
        WriteHandle(W, Cursor);
        WriteFixedItem(W, Blank);
        WriteFixedItem(W, NoBookmark);
        for (std::size_t n = 0; n < 3; ++n) {
            // A field's item is one byte that says whether the value is there, followed by the
            // value at its full length.
            std::vector<std::uint8_t> Item(Shapes[n].ValueSize + 1u, 0);
            // The first two fields are present and the third is absent, as in Pack.
            Item[0] = n < 2 ? 1 : 0;
            // The name Q occurs nowhere else in the table, so the search at the end finds any add
            // that was carried out in spite of the refusal.
            if (n == 0) Item[1] = 'Q';
            WriteFixedItem(W, Item);
        }
    };
    const auto BlobForm = [](std::uint32_t Length) {
        // A memo's form starts with the byte for presence, and the announced length follows it as
        // four bytes, lowest first. The data itself is a separate item, so the two can be made to
        // disagree.
        std::vector<std::uint8_t> Form(BlobWireValueSize, 0);
        Form[0] = 1;
        PutLittleEndian<std::uint32_t>(Form.data() + 1, Length);
        return Form;
    };
    struct TCase {
        const char* Name;
        std::uint16_t Code;
        std::function<void(TRemoteItemWriter&)> Items;
    };
    const std::vector<TCase> Cases = {
        {"memo announcing 10 bytes with 9", REQUEST_ADDRECORDBLOCK,
         [&](TRemoteItemWriter& W) {
             AddStart(W);
             // The announced length is one more than the data item holds. The next case has it one
             // less, so both sides of the exact size are covered.
             WriteFixedItem(W, BlobForm(10));
             WriteFixedItem(W, std::vector<std::uint8_t>(9, 'x'));
         }},
        {"memo announcing 10 bytes with 11", REQUEST_ADDRECORDBLOCK,
         [&](TRemoteItemWriter& W) {
             AddStart(W);
             WriteFixedItem(W, BlobForm(10));
             WriteFixedItem(W, std::vector<std::uint8_t>(11, 'x'));
         }},
        {"memo without its data item", REQUEST_ADDRECORDBLOCK,
         [&](TRemoteItemWriter& W) {
             AddStart(W);
             // Even a memo of length 0 must be followed by its empty data item. Here the request
             // ends after the form.
             WriteFixedItem(W, BlobForm(0));
         }},
        {"record one byte short", REQUEST_UPDATERECORDBLOCK,
         [&](TRemoteItemWriter& W) {
             WriteHandle(W, Cursor);
             WriteFixedItem(W, std::vector<std::uint8_t>(RecordSize - 1, 0));
         }},
        {"delete of 2 with one record", REQUEST_DELETERECORDBLOCK,
         [&](TRemoteItemWriter& W) {
             WriteHandle(W, Cursor);
             // The bookmarks fit the count of 2 and the record item holds only one record, so each
             // item must be held against the count by itself.
             W.WriteInteger<std::uint32_t>(2);
             WriteFixedItem(W, Blank);
             WriteFixedItem(W, std::vector<std::uint8_t>(2u * KeyLength, 0));
         }},
        {"refresh of 1,000,000 with a 10-byte item", REQUEST_REFRESHRECORDBLOCK,
         [&](TRemoteItemWriter& W) {
             WriteHandle(W, Cursor);
             // The count alone would call for a million records, while ten bytes arrive. The sizes
             // must be compared before the count is used to size a buffer.
             W.WriteInteger<std::uint32_t>(1000000);
             WriteFixedItem(W, std::vector<std::uint8_t>(10, 0));
             WriteFixedItem(W, std::vector<std::uint8_t>(10, 0));
         }},
        {"delete of 2^31 - 1 with 10-byte items", REQUEST_DELETERECORDBLOCK,
         [&](TRemoteItemWriter& W) {
             WriteHandle(W, Cursor);
             // This is the largest count that a signed 32-bit number holds. Its product with the
             // record size has to be worked out in a wider type to be compared with the ten bytes.
             W.WriteInteger<std::uint32_t>(0x7FFFFFFFu);
             WriteFixedItem(W, std::vector<std::uint8_t>(10, 0));
             WriteFixedItem(W, std::vector<std::uint8_t>(10, 0));
         }},
        {"read of 2^31", REQUEST_READFIRSTRECORDBLOCK,
         [&](TRemoteItemWriter& W) {
             WriteHandle(W, Cursor);
             // As a signed 32-bit number this count would be negative, so it is refused when it is
             // read instead of being taken as a request for no records.
             W.WriteInteger<std::uint32_t>(0x80000000u);
         }},
        {"bookmark one byte long", REQUEST_READBOOKMARKRECORDBLOCK,
         [&](TRemoteItemWriter& W) {
             WriteHandle(W, Cursor);
             // The other items of the bookmark read are in order here, which leaves the extra byte
             // of the bookmark as the only reason to refuse.
             W.WriteInteger<std::int32_t>(0);
             WriteFixedItem(W, std::vector<std::uint8_t>(KeyLength + 1u, 0));
             W.WriteInteger<std::uint8_t>(0);
             W.WriteInteger<std::uint32_t>(1);
         }},
    };
    // The cases share one connection and one cursor, so each also shows that the refusal before it
    // left the stream at the start of the next request.
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(Client.Ask(Case.Code, Case.Items), REZEZO_UNCOMPRESS);
    }
    EXPECT_EQ(TableCount(), 20u);
    EXPECT_EQ(Find("Q").first, -1);
    // The connection goes on.
    ASSERT_EQ(ReadBlock(Client, REQUEST_READFIRSTRECORDBLOCK, {Cursor, 0, {}, false, 2}), 0);
    EXPECT_EQ(ReadRecordBlockReply(Client.Items, RecordSize, KeyLength).Block.Count, 2);
}

TEST_F(RecordBlockRequestsTest, OnlyAnOpenCursorOfTheSessionItselfIsServed) {
    TSessionClient A("POS1", 1), B("POS2", 1);
    const std::uint32_t Cursor = OpenAs(A, "Vid", "pv");
    // B logs in as the same user with the same rights. What keeps it from A's cursor is therefore
    // the session that the cursor belongs to and nothing about the user.
    OpenAs(B, "Vid", "pv");
    EXPECT_EQ(ReadBlock(B, REQUEST_READFIRSTRECORDBLOCK, {Cursor, 0, {}, false, 5}), REZEZO_REMOTEINVREQUEST);
    // A handle that names nothing gets the same answer as one of another session, so the reply
    // does not tell B which handles exist.
    EXPECT_EQ(ReadBlock(B, REQUEST_READFIRSTRECORDBLOCK, {Cursor + 1000, 0, {}, false, 5}), REZEZO_REMOTEINVREQUEST);
    // A cursor made but never opened.
    ASSERT_EQ(B.Ask(REQUEST_OPENDATADIR,
                    [&](TRemoteItemWriter& W) { WriteOpenDirectory(W, {"Trgovina", false}, B.Version); }),
              0);
    const std::uint32_t Directory = ReadOpenDirectoryReply(B.Items).Handle;
    ASSERT_EQ(B.Ask(REQUEST_CREATECURSOR, [&](TRemoteItemWriter& W) { WriteHandle(W, Directory); }), 0);
    const std::uint32_t Closed = ReadHandle(B.Items);
    // The cursor is found, since it belongs to this session, and the missing table gives the
    // different code. The handler tests for it before it asks the cursor for its record size.
    EXPECT_EQ(ReadBlock(B, REQUEST_READLASTRECORDBLOCK, {Closed, 0, {}, false, 5}), REZEZO_OSENOENT);
    // Its moves are refused the same way.
    EXPECT_EQ(B.Ask(REQUEST_SETTOBEGIN, [&](TRemoteItemWriter& W) { WriteHandle(W, Closed); }), REZEZO_OSENOENT);
    EXPECT_EQ(B.Ask(REQUEST_SETTOEND, [&](TRemoteItemWriter& W) { WriteHandle(W, Closed); }), REZEZO_OSENOENT);
    EXPECT_EQ(B.Ask(REQUEST_SETTORECNO, [&](TRemoteItemWriter& W) { WriteHandleNumber(W, {Closed, {}, 3}); }),
              REZEZO_OSENOENT);
    // The block is written with sizes of 0 because a cursor without a table has none. The server
    // looks at the open table before it reads the block, so the items are not what is refused.
    EXPECT_EQ(B.Ask(REQUEST_DELETERECORDBLOCK,
                    [&](TRemoteItemWriter& W) { WriteRecordBlockRequest(W, {Closed, {0, {}, {}}}, 0, 0); }),
              REZEZO_OSENOENT);
    // A's own request still works.
    ASSERT_EQ(ReadBlock(A, REQUEST_READFIRSTRECORDBLOCK, {Cursor, 0, {}, false, 5}), 0);
    EXPECT_EQ(ReadRecordBlockReply(A.Items, RecordSize, KeyLength).Block.Count, 5);
}

TEST(ReadBlockSlots, ACountIsCutToWhatOneReplyAndTheTableHold) {
    // The size of a reply is measured by writing its fixed part with the real item writers, so the
    // test does not repeat the sum that ReadBlockSlots adds up by hand. If an item is added to the
    // cursor's state, the two no longer agree and the test can show it.
    const auto ReplyBytes = [](std::uint64_t Slots, std::uint64_t RecordSize, std::uint64_t KeyLength) {
        TByteBuffer Buffer;
        TRemoteItemWriter W(Buffer);
        W.Begin();
        TCursorState State;
        // The key is part of the state and counts towards the fixed size, so it is given its full
        // length.
        State.Key.assign(KeyLength, 0);
        W.WriteInteger<std::uint16_t>(0);
        WriteCursorState(W, State);
        W.WriteInteger<std::uint32_t>(0);
        // The 8 stands for the lengths in front of the two blocks, 4 bytes each. The blocks are
        // only added as numbers, since no bytes need to be written to know their size.
        return std::uint64_t(W.PayloadSize()) + 8 + Slots * (RecordSize + KeyLength) + RemoteHeaderSize;
    };
    struct TCase {
        std::int32_t Wanted;
        std::uint32_t RecordSize;
        std::uint16_t KeyLength;
        std::uint32_t Physical;
        std::int32_t Expected;  // -1: about the most one message holds
    };
    // A table of 20 slots gives at most 21, the spare one letting the read see the end; 50 wanted
    // become 21, and an empty table still gives 1. A count of 0 or below gives 0. With 0xFFFFFFFF
    // physical records the spare slot makes 4,294,967,296, which needs 64 bits, as in 32 it would
    // wrap to 0.
    const TCase Cases[] = {
        {50, 100, 4, 20, 21},    {0, 100, 4, 20, 0},          {-5, 100, 4, 20, 0},
        {7, 100, 4, 0, 1},       {0x7FFFFFFF, 100, 4, 0xFFFFFFFF, -1},
        {0x7FFFFFFF, 65535, 4106, 0xFFFFFFFF, -1}, {0x7FFFFFFF, 1, 4, 0x7FFFFFFF, -1},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(testing::Message() << Case.Wanted << " of " << Case.RecordSize << "+" << Case.KeyLength);
        const std::int32_t Slots = ReadBlockSlots(Case.Wanted, Case.RecordSize, Case.KeyLength, Case.Physical);
        if (Case.Expected >= 0) {
            // For these cases the table or the wanted count sets the limit and the result is
            // exact. The others are limited by the message, where only its size is checked.
            EXPECT_EQ(Slots, Case.Expected);
            continue;
        }
        // The slots given must fit. ReadBlockSlots itself keeps a 1024th of the largest message
        // and a few bytes more unused, and the next check accepts up to a 512th, so a single
        // further slot has to pass that mark.
        EXPECT_LE(ReplyBytes(std::uint64_t(Slots), Case.RecordSize, Case.KeyLength), RemoteMaxMessageSize);
        // Only the room compression may take is left over.
        EXPECT_GT(ReplyBytes(std::uint64_t(Slots) + 1, Case.RecordSize, Case.KeyLength),
                  RemoteMaxMessageSize - RemoteMaxMessageSize / 512);
    }
}

// The server moved on with a read whose reply the client never took in:
// after the reconnect the client's position decides where the next read
// starts, not the server's.
TEST_F(RecordBlockRequestsTest, AReadWhoseReplyWasLostIsReadAgainAfterTheReconnect) {
    // The client is held by a pointer so that it can be destroyed in the middle of the test, while
    // the session lives on in the server.
    auto Client = std::make_unique<TSessionClient>("POS7", 3);
    const std::uint32_t Cursor = OpenAs(*Client, "Vid", "pv");
    // The reconnect names the session by this handle, so it is copied before the client that holds
    // it goes away.
    const std::uint32_t Session = Client->Handle;
    // A key of zeros with Bof set is the place before the first record, where a cursor stands that
    // has just been opened.
    TClientPosition Position{std::vector<std::uint8_t>(KeyLength, 0), true, false};
    for (int n = 1; n <= 5; ++n) ASSERT_EQ(NextZaloga(*Client, Cursor, Position), n);
    // The sixth is read on the server; its reply is lost with the connection.
    ASSERT_TRUE(Client->Send(REQUEST_GETNEXTRECORD,
                             [&](TRemoteItemWriter& W) { WriteHandleNumber(W, {Cursor, Position, 1}); }));
    // Waiting for the reply makes certain that the server has read the sixth record and moved on.
    // Position is left alone, so for the client the reply counts as lost.
    ASSERT_TRUE(Client->Receive());
    Client->DropWithReset();
    Client.reset();

    TSessionClient Again("POS7", 3);
    ASSERT_EQ(Again.Reconnect(Server.server().GetMainPort(), Session), 0);
    // The server's cursor already stood on the sixth record, and going on from there would give 7.
    // The position sent with the request still names the fifth, which makes 6 the right answer.
    EXPECT_EQ(NextZaloga(Again, Cursor, Position), 6);
    EXPECT_EQ(NextZaloga(Again, Cursor, Position), 7);
}

// The engine's own remote cursor against the real server in a forked child,
// which holds Artikli for ana (read only unless Rights say more).
TServerChildSetup ArtikliServer(const std::string& Folder, std::uint32_t Rights = RightBit(drRead)) {
    TServerChildSetup Setup;
    // Folder and Rights are captured by value, since the function has returned by the time the
    // setup runs and references to its parameters would no longer be valid.
    Setup.Configure = [Folder, Rights](TConfiguration& C) {
        C.AddUser("ana", "pa", 10, false, "");
        bool Failed = false;
        C.AddDatabase("Trgovina", "", Folder, Failed);
        C.AddDatabaseUser("Trgovina", "ana", Rights);
        MakeArtikli(Folder);
    };
    return Setup;
}

class RecordReadsAcrossACut : public ::testing::Test {
protected:
    // The child is forked before this process installs its client engine.
    RecordReadsAcrossACut() : Child(Dir.path().string(), ArtikliServer(Dir.file("trgovina"))) {}

    // Ana's cursor of Artikli through Port, to Use with a read of the next
    // record that answers its Zaloga.
    void WithRemoteCursor(std::uint16_t Port,
                          const std::function<void(TDataCursor&, const std::function<std::int64_t()>&)>& Use) {
        TDataSession Session;
        Child.Aim(Session, "ana", "pa");
        // The port is set after Aim so that the caller's choice stands, which lets a test put a
        // relay between the session and the child.
        Session.RemotePort = Port;
        Session.Login();
        TOpenDirectoryOptions Options;
        Options.DatabaseName = "Trgovina";
        TDataDirectory* Directory = Session.OpenDataDirectory(Options);
        {
            TDataCursor Cursor(*Directory, false);
            Cursor.SetTableName("Artikli");
            Cursor.OpenCursor();
            const auto Record = korvex::testing::NewRecordBuffer(Cursor);
            // Each call of the reader moves the cursor on by one record and uses the same buffer
            // again. A record without a Zaloga gives -1, which matches no expected number.
            Use(Cursor, [&] {
                EXPECT_EQ(Cursor.GetNextRecord(Record->Data.get()), 0);
                return korvex::testing::IntField(Cursor, *Record, "Zaloga").value_or(-1);
            });
            Cursor.CloseCursor();
        }
        Session.Logout();
    }

    // Members are built in the order they are declared, and the order matters here: the child's
    // arguments use Dir, and Installed has to come after Child to keep the fork ahead of the
    // install.
    korvex::testing::TempDir Dir;
    TServerChild Child;
    korvex::testing::InstalledEngine Installed;
};

TEST_F(RecordReadsAcrossACut, TheReadAfterTheReconnectReturnsTheRecordAfterTheLastOneRead) {
    WithRemoteCursor(Child.MainPort(), [&](TDataCursor& Cursor, const std::function<std::int64_t()>& Next) {
        for (int n = 1; n <= 5; ++n) ASSERT_EQ(Next(), n);
        ASSERT_TRUE(Child.CutConnections());
        TDataSession& Session = Cursor.GetSession();
        // The cut reaches this process a moment later, so the test waits up to 200 times 10 ms,
        // two seconds, for the socket to notice. The next read then starts on a connection already
        // known to be lost, unlike the tests with the relay, where the line fails under the
        // request.
        for (int I = 0; I < 200 && Session.Socket()->IsConnected(); ++I)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(Next(), 6);
        EXPECT_EQ(Next(), 7);
    });
}

// A loopback relay between a client and the server that can lose one
// reply: the next bytes from the server after DropNextReply are thrown
// away, and both connections are cut (the client's with a reset), as a
// line that fails just after the server wrote its answer.
class TLossyRelay {
public:
    explicit TLossyRelay(std::uint16_t ServerPort) : ServerPort(ServerPort) {
        Listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port is left at 0, so the system picks a free one, and getsockname writes it back
        // into the same structure. Tests that run side by side do not collide on a fixed number.
        sockaddr_in Address{};
        Address.sin_family = AF_INET;
        Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t Length = sizeof(Address);
        if (Listener < 0 || ::bind(Listener, reinterpret_cast<sockaddr*>(&Address), Length) != 0 ||
            ::listen(Listener, 4) != 0 ||
            ::getsockname(Listener, reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
            throw std::runtime_error("relay: no listener");
        Port_ = ntohs(Address.sin_port);
        // The thread starts last because Run uses the listener straight away, and a constructor
        // that throws after the start would destroy a thread that is still joinable.
        Worker = std::thread([this] { Run(); });
    }
    ~TLossyRelay() {
        Stopping = true;
        ::shutdown(Listener, SHUT_RDWR);
        // The thread is joined before the listener is closed, since it may still be polling that
        // descriptor. Stopping is set first, so that the loop ends once the poll returns, after 50
        // ms at the latest.
        Worker.join();
        ::close(Listener);
    }
    std::uint16_t Port() const { return Port_; }
    // The test's thread sets the flag and the relay's thread clears it, hence the atomic. A test
    // that finds it still set afterwards knows that no request passed through.
    std::atomic<bool> DropNextReply{false};

private:
    void Run() {
        while (!Stopping) {
            pollfd Wait{Listener, POLLIN, 0};
            // The wait is short so that Stopping is looked at about 20 times a second even when
            // nobody connects.
            if (::poll(&Wait, 1, 50) <= 0) continue;
            const int Client = ::accept(Listener, nullptr, nullptr);
            if (Client < 0) continue;
            const int Server = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in Address{};
            Address.sin_family = AF_INET;
            Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            Address.sin_port = htons(ServerPort);
            // One client is served at a time, and the next is accepted only when Pump has
            // returned. A client that reconnects after a cut waits in the listener's queue until
            // then, so two connections cannot compete for the flag.
            if (::connect(Server, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) == 0) Pump(Client, Server);
            ::close(Server);
            ::close(Client);
        }
    }
    // Passes bytes both ways until an end closes, a send falls short or a reply is to be lost. It
    // leaves both sockets to Run, which closes them, and that close is what the other two ends see
    // as the cut.
    void Pump(int Client, int Server) {
        bool Losing = false;
        std::uint8_t Buffer[65536];
        while (!Stopping) {
            pollfd Ends[2] = {{Client, POLLIN, 0}, {Server, POLLIN, 0}};
            if (::poll(Ends, 2, 50) <= 0) continue;
            // Any event counts, a hang-up or an error too: recv then gives 0 or less and the pair
            // is given up.
            if (Ends[0].revents != 0) {
                const ssize_t Got = ::recv(Client, Buffer, sizeof(Buffer), 0);
                if (Got <= 0) return;
                if (::send(Server, Buffer, std::size_t(Got), MSG_NOSIGNAL) != Got) return;
                // The flag is taken only after the request has gone on to the server, so a loss
                // always concerns a request that was sent out. Once Losing is set the exchange is
                // skipped, and a flag set again would be kept for the next connection.
                Losing = Losing || DropNextReply.exchange(false);
            }
            if (Ends[1].revents != 0) {
                const ssize_t Got = ::recv(Server, Buffer, sizeof(Buffer), 0);
                if (Got <= 0) return;
                // Bytes have come from the server, so it has already answered and carried the
                // request out. Dropping them here, and not the request, is what makes the outcome
                // unknown to the client alone.
                if (Losing) {
                    // With lingering on and a time of 0, the close in Run sends a reset instead of
                    // an orderly end, so the client sees a broken line.
                    const linger Reset{1, 0};
                    ::setsockopt(Client, SOL_SOCKET, SO_LINGER, &Reset, sizeof(Reset));
                    return;
                }
                if (::send(Client, Buffer, std::size_t(Got), MSG_NOSIGNAL) != Got) return;
            }
        }
    }

    std::uint16_t ServerPort;
    std::uint16_t Port_ = 0;
    int Listener = -1;
    std::atomic<bool> Stopping{false};
    std::thread Worker;
};

// Zaloga of Record as Cursor reads it.
std::int64_t ZalogaOf(TDataCursor& Cursor, TRecord& Record) {
    return korvex::testing::IntField(Cursor, Record, "Zaloga").value_or(-1);
}

// Zaloga of the record in a block's first slot.
std::int64_t FirstSlotZaloga(TDataCursor& Cursor, TErrorCode Code, const std::vector<std::uint8_t>& Records) {
    EXPECT_EQ(Code, 0);
    const auto Record = korvex::testing::NewRecordBuffer(Cursor);
    // The first slot starts at the first byte of the block, so one record's length from there is
    // enough.
    std::memcpy(Record->Data.get(), Records.data(), Cursor.GetRecordSize());
    return ZalogaOf(Cursor, *Record);
}

// The server answers a read whose reply never arrives: after the reconnect
// the read is asked again from the client's position, and the caller gets
// what it asked for, not 11276. The cursor stands on the fifth record.
TEST_F(RecordReadsAcrossACut, AReadWhoseReplyIsLostIsAskedAgainFromTheSamePlace) {
    // Each read loses the reply of its last request (Drop).
    using TRead = std::function<std::int64_t(TDataCursor&, std::atomic<bool>&)>;
    const auto Block = [](std::int32_t Count, const std::function<TErrorCode(TDataCursor&, TRecordSlots&)>& Read) {
        // Count and Read are captured by value because the returned function is kept in the table
        // of cases and runs after Block has returned.
        return [Count, Read](TDataCursor& Cursor, std::atomic<bool>& Drop) {
            std::vector<std::uint8_t> Records(std::size_t(Count) * Cursor.GetRecordSize());
            std::vector<std::uint8_t> Bookmarks(std::size_t(Count) * Cursor.KeyLength());
            TRecordSlots Slots{Records, Bookmarks, Count};
            // The flag is set once the buffers are sized and just before the read, so that no
            // request made in preparing them can use it up.
            Drop = true;
            const TErrorCode Code = Read(Cursor, Slots);
            EXPECT_EQ(Slots.Count, Count);
            return FirstSlotZaloga(Cursor, Code, Records);
        };
    };
    // The expected numbers follow from the cursor standing on the fifth of 20 records: next is 6,
    // prior 4, and current and clone are 5. The first block starts at 1, a last block of two
    // starts at 19, and a block by number passes over 8 records and starts at 9. A read asked
    // again from a wrong place would give another number.
    const struct {
        const char* What;
        TRead Read;
        std::int64_t Expected;
    } Cases[] = {
        {"next",
         [](TDataCursor& C, std::atomic<bool>& Drop) {
             const auto R = korvex::testing::NewRecordBuffer(C);
             Drop = true;
             EXPECT_EQ(C.GetNextRecord(R->Data.get()), 0);
             return ZalogaOf(C, *R);
         },
         6},
        {"prior",
         [](TDataCursor& C, std::atomic<bool>& Drop) {
             const auto R = korvex::testing::NewRecordBuffer(C);
             Drop = true;
             EXPECT_EQ(C.GetPriorRecord(R->Data.get()), 0);
             return ZalogaOf(C, *R);
         },
         4},
        {"current",
         [](TDataCursor& C, std::atomic<bool>& Drop) {
             const auto R = korvex::testing::NewRecordBuffer(C);
             Drop = true;
             EXPECT_EQ(C.GetCurRecord(*R, false), 0);
             return ZalogaOf(C, *R);
         },
         5},
        {"clone",
         [](TDataCursor& C, std::atomic<bool>& Drop) {
             const auto R = korvex::testing::NewRecordBuffer(C);
             Drop = true;
             EXPECT_EQ(C.CloneCurRecord(R.get()), 0);
             // The value is read while the record is still whole, and the memo that came with the
             // clone is released after that.
             const std::int64_t Zaloga = ZalogaOf(C, *R);
             C.FreeRecordBlobs(*R);
             return Zaloga;
         },
         5},
        {"first block", Block(3, [](TDataCursor& C, TRecordSlots& S) { return C.ReadFirstRecordBlock(S); }), 1},
        {"last block", Block(2, [](TDataCursor& C, TRecordSlots& S) { return C.ReadLastRecordBlock(S); }), 19},
        {"block by number",
         Block(4, [](TDataCursor& C, TRecordSlots& S) { return C.ReadAbsoluteRecordBlock(8, S); }), 9},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.What);
        // Every case gets a relay, a session and a cursor of its own, so the cut of one case does
        // not reach into the next. The relay is declared outside the cursor's lambda and so
        // outlasts the session that runs through it.
        TLossyRelay Relay(Child.MainPort());
        WithRemoteCursor(Relay.Port(), [&](TDataCursor& Cursor, const std::function<std::int64_t()>& Next) {
            for (int n = 1; n <= 5; ++n) ASSERT_EQ(Next(), n);
            // If the read throws, Got keeps -1 and the second check fails as well.
            std::int64_t Got = -1;
            EXPECT_NO_THROW(Got = Case.Read(Cursor, Relay.DropNextReply));
            EXPECT_EQ(Got, Case.Expected);
            // If the flag were still set, the read would have been answered without the server,
            // and the case would have shown nothing about a lost reply.
            EXPECT_FALSE(Relay.DropNextReply) << "no request went out";
        });
    }
}

// Ana, who may read and insert, logged in to Artikli's server through a
// relay that can lose a reply.
struct TRelayedInserter {
    // The order of the members is the order in which they are built: the folder, the child that
    // uses it, the engine of this process after the fork, then the relay to the child's port.
    // Session comes after Relay and is therefore destroyed before it, while the line still exists.
    korvex::testing::TempDir Dir;
    TServerChild Child{Dir.path().string(), ArtikliServer(Dir.file("trgovina"), RightBit(drRead) | RightBit(drInsert))};
    korvex::testing::InstalledEngine Installed;
    TLossyRelay Relay{Child.MainPort()};
    TDataSession Session;
    TDataDirectory* Directory = nullptr;

    TRelayedInserter() {
        Child.Aim(Session, "ana", "pa");
        // The session is sent to the relay and not to the child, so the flag can strike any of its
        // requests, from the login on.
        Session.RemotePort = Relay.Port();
        Session.Login();
        TOpenDirectoryOptions Options;
        Options.DatabaseName = "Trgovina";
        Directory = Session.OpenDataDirectory(Options);
    }
};

// A ledger of 200 entries appended by the engine's remote cursor, every
// fourth losing its answer after the server wrote it (the relay drops only
// what the server sent, so each of those appends was carried out). None is
// reported lost: the caller hears "done" or "not known", and the table
// holds the entries of both once.
TEST(ChangesAcrossACut, AnAppendWhoseAnswerIsLostIsReportedAsNotKnownAndStoredOnce) {
    TRelayedInserter Line;
    TLossyRelay& Relay = Line.Relay;
    TDataSession& Session = Line.Session;
    TDataDirectory* Directory = Line.Directory;
    int Done = 0, NotKnown = 0;
    // Any code besides the two allowed ones is counted here by its value, so a failure names it
    // instead of stopping at the first entry.
    std::map<TErrorCode, int> Others;
    {
        TDataCursor Cursor(*Directory, false);
        Cursor.SetTableName("Artikli");
        Cursor.OpenCursor();
        const auto Record = korvex::testing::NewRecordBuffer(Cursor);
        for (int Entry = 1; Entry <= 200; ++Entry) {
            Cursor.InitRecord(*Record);
            // Names and numbers are new in each round, with Zaloga from 1001 to 1200, clear of the
            // 1 to 20 already stored. A key violation would therefore mean that an append was sent
            // twice.
            korvex::testing::SetFieldValues(Cursor, *Record, "Naziv=L" + std::to_string(Entry) + "\nZaloga=" + std::to_string(1000 + Entry));
            // The flag is set after the record has been filled and right before the append, so it
            // is the append's answer that gets lost. The append after it has to work over a new
            // connection.
            if (Entry % 4 == 0) Relay.DropNextReply = true;
            const TErrorCode Code = korvex::testing::RaisedCode(
                [&] { Cursor.AppendRecord(*Record, false, true, false, false, false); });
            if (Code == 0)
                ++Done;
            else if (Code == REZEZO_REMOTEOUTCOMEUNKNOWN)
                ++NotKnown;
            else
                ++Others[Code];
        }
        Cursor.CloseCursor();
    }
    {
        // A new cursor: the old one's count came with the last answer, which was lost.
        TDataCursor Counter(*Directory, false);
        Counter.SetTableName("Artikli");
        Counter.OpenCursor();
        // With 150 done and 50 not known the table must hold 220 records. Fewer would mean that a
        // reported append was not stored, more that one was stored twice.
        EXPECT_EQ(Counter.GetRecordCount(), 20 + Done + NotKnown);
    }
    Session.Logout();
    EXPECT_EQ(NotKnown, 50);
    EXPECT_EQ(Done, 150);
    // The message is evaluated only when the check fails, and the map then has an entry, so
    // begin() is not dereferenced on an empty map.
    EXPECT_TRUE(Others.empty()) << Others.begin()->first;
}

// The memo of an append whose answer is lost went with it: the server that
// carried the append out has let go of its copy. The caller who appends the
// same record again hears that it is stored already, under another key it
// is stored with its memo, and the cursor's next appends carry theirs as if
// no cut had come between.
TEST(ChangesAcrossACut, MemosOfAnAppendWhoseAnswerIsLostLeaveTheNextAppendsWhole) {
    TRelayedInserter Line;
    std::map<std::string, std::string> Memos;
    {
        TDataCursor Cursor(*Line.Directory, false);
        Cursor.SetTableName("Artikli");
        Cursor.OpenCursor();
        const auto Record = korvex::testing::NewRecordBuffer(Cursor);
        int Zaloga = 1000;  // PoZalogi is unique too
        // Fills the shared record anew and appends it, giving back the code raised, or 0. The
        // record keeps its content afterwards, which the two appends without this helper make use
        // of.
        const auto Append = [&](const std::string& Naziv, const std::string& Opis, bool Drop) {
            Cursor.InitRecord(*Record);
            // The counter goes up with each record, so M1 gets 1001, M1b 1002 and M2 1003, and a
            // key violation can only come from a record sent again unchanged.
            korvex::testing::SetFieldValues(Cursor, *Record, "Naziv=" + Naziv + "\nZaloga=" + std::to_string(++Zaloga));
            korvex::testing::SetTextField(Cursor, *Record, "Opis", Opis);
            // The flag is written on every call, with false too, so a loss meant for one append
            // cannot carry over to another.
            Line.Relay.DropNextReply = Drop;
            return korvex::testing::RaisedCode([&] { Cursor.AppendRecord(*Record, false, true, false, false, false); });
        };
        ASSERT_EQ(Append("M1", "prvi opis", true), REZEZO_REMOTEOUTCOMEUNKNOWN);
        // The record goes out again unchanged, and the key violation proves that the server had
        // stored it although its answer was lost.
        EXPECT_EQ(korvex::testing::RaisedCode([&] { Cursor.AppendRecord(*Record, false, true, false, false, false); }),
                  REZEZO_KEYVIOL);
        // Under another name the same record goes with its memo.
        korvex::testing::SetFieldValues(Cursor, *Record, "Naziv=M1b\nZaloga=" + std::to_string(++Zaloga));
        // Only the name and the number were changed. The memo was not set again, so it must still
        // be in the caller's record after the cut and the refused append.
        EXPECT_EQ(korvex::testing::RaisedCode([&] { Cursor.AppendRecord(*Record, false, true, false, false, false); }), 0);
        EXPECT_EQ(Append("M2", "drugi opis", false), 0);
        ASSERT_EQ(Append("M3", "tretji opis", true), REZEZO_REMOTEOUTCOMEUNKNOWN);
        // This memo is much longer than the others and follows directly on a lost answer, so
        // anything left over from M3 would show in its content.
        EXPECT_EQ(Append("M4", std::string(600, 'x'), false), 0);
        Cursor.CloseCursor();
    }
    {
        TDataCursor Reader(*Line.Directory, false);
        Reader.SetTableName("Artikli");
        Reader.OpenCursor();
        const auto Record = korvex::testing::NewRecordBuffer(Reader);
        while (Reader.GetNextRecord(Record->Data.get()) == 0) {
            const std::string Naziv = korvex::testing::TextField(Reader, *Record, "Naziv");
            // The records that the table started with have names in A, so the M picks out those
            // appended here.
            if (Naziv.starts_with("M")) Memos[Naziv] = korvex::testing::TextField(Reader, *Record, "Opis");
            // The blobs are released for each record before the next one is read into the same
            // buffer, the skipped names included.
            Reader.FreeRecordBlobs(*Record);
        }
        Reader.CloseCursor();
    }
    Line.Session.Logout();
    const std::map<std::string, std::string> Expected{
        {"M1", "prvi opis"}, {"M1b", "prvi opis"}, {"M2", "drugi opis"}, {"M3", "tretji opis"}, {"M4", std::string(600, 'x')}};
    // The maps are compared as a whole, so a missing record and a memo stored under the wrong name
    // both show.
    EXPECT_EQ(Memos, Expected);
}

// A read for edit whose answer is lost after the server locked the record:
// asked again, it gets the record and the one lock, the edit is stored, and
// its end leaves the record free for another session.
TEST(ChangesAcrossACut, AReadForEditWhoseAnswerIsLostIsAskedAgainAndLeavesNoLockBehind) {
    korvex::testing::TempDir Dir;
    TServerChild Child(Dir.path().string(), ArtikliServer(Dir.file("trgovina"), RightBit(drRead) | RightBit(drUpdate)));
    // Record locks need the engine's limits, which its start sets.
    korvex::testing::StartedEngine Started;
    TLossyRelay Relay(Child.MainPort());
    const auto Open = [&](TDataSession& Session, std::uint16_t Port) {
        Child.Aim(Session, "ana", "pa");
        Session.RemotePort = Port;
        // One retry and a short wait let the refusal of a held lock come back quickly, which the
        // test expects once.
        Session.SetLockRetryCount(1);
        Session.SetLockWaitTime(10);
        Session.Login();
        TOpenDirectoryOptions Options;
        Options.DatabaseName = "Trgovina";
        // The cursor is handed out while its directory stays with the session, so the session must
        // outlive the cursor.
        auto Cursor = std::make_unique<TDataCursor>(*Session.OpenDataDirectory(Options), false);
        Cursor->SetTableName("Artikli");
        Cursor->OpenCursor();
        return Cursor;
    };
    // Each session stands on the fifth record and reads it for edit.
    const auto ReadFifthForEdit = [](TDataCursor& Cursor, TRecord& Record, std::atomic<bool>* Drop) {
        // The fifth record is reached by counting, so the cursor must stand before the first one
        // when this is called.
        for (int n = 1; n <= 5; ++n) EXPECT_EQ(Cursor.GetNextRecord(Record.Data.get()), 0);
        // The flag is set after the five plain reads, so the answer lost is that of the read for
        // edit, which has already taken the lock on the server.
        if (Drop != nullptr) *Drop = true;
        return korvex::testing::RaisedCode([&] { EXPECT_EQ(Cursor.GetCurRecord(Record, true), 0); });
    };
    // The sessions are declared before the cursors and so are destroyed after them.
    TDataSession Mine, Other;
    auto Cursor = Open(Mine, Relay.Port());
    // The other session goes straight to the child. The relay serves one client at a time, so it
    // would be kept waiting there while the first session is connected.
    auto Others = Open(Other, Child.MainPort());
    const auto Record = korvex::testing::NewRecordBuffer(*Cursor);
    const auto OthersRecord = korvex::testing::NewRecordBuffer(*Others);

    ASSERT_EQ(ReadFifthForEdit(*Cursor, *Record, &Relay.DropNextReply), 0);
    EXPECT_FALSE(Relay.DropNextReply) << "no request went out";
    // The read that was asked again must bring the record itself and not merely the lock.
    EXPECT_EQ(ZalogaOf(*Cursor, *Record), 5);
    // Held: the other session is refused.
    EXPECT_EQ(ReadFifthForEdit(*Others, *OthersRecord, nullptr), REZEZO_RECLOCKFAILED);

    korvex::testing::SetFieldValues(*Cursor, *Record, "Zaloga=500");
    Cursor->ModifyRecord(*Record, true, true, false);
    // Its read-ahead still holds the old record: read anew.
    Others->Refresh();
    // The other cursor has already read five records, so it goes back to the start for the count
    // to end on the fifth again.
    Others->SetToBegin();
    // This succeeds only if the end of the edit left no lock. A second lock taken by the repeated
    // read would still be held here and refuse it.
    EXPECT_EQ(ReadFifthForEdit(*Others, *OthersRecord, nullptr), 0);
    EXPECT_EQ(ZalogaOf(*Others, *OthersRecord), 500);
    // The second session ends its own edit without changing the record before the cursors are
    // closed.
    Others->CancelRecord();
    Cursor->CloseCursor();
    Others->CloseCursor();
    Mine.Logout();
    Other.Logout();
}

// Opening a cursor and preparing and running a SELECT store nothing: each
// whose answer is lost is asked again and the caller never sees the cut. A
// statement that changes the table is not: its caller hears "not known".
TEST(ChangesAcrossACut, CursorsAndSelectsWhoseAnswersAreLostAreMadeAgain) {
    TRelayedInserter Line;
    TLossyRelay& Relay = Line.Relay;
    TDataSession& Session = Line.Session;
    TDataDirectory* Directory = Line.Directory;
    // Runs Step with the answer of its (last) request lost.
    const auto Losing = [&](const char* What, const std::function<void()>& Step) {
        SCOPED_TRACE(What);
        // The flag is set directly before the step, so preparations outside it, such as setting
        // the table's name, cannot use it up.
        Relay.DropNextReply = true;
        EXPECT_NO_THROW(Step());
        EXPECT_FALSE(Relay.DropNextReply) << "no request went out";
    };
    // Runs the prepared statement and reads the one row of its result. A statement that gives no
    // result yields -1, which no count can be.
    const auto CountOf = [](sql::TQueryStatement& Statement) {
        TDataCursor* Result = nullptr;
        std::string Plan;
        Statement.Execute(Result, {}, false, Plan, false);
        if (Result == nullptr) return std::int64_t(-1);
        const auto Record = korvex::testing::NewRecordBuffer(*Result);
        Result->SetToBegin();
        EXPECT_EQ(Result->GetNextRecord(Record->Data.get()), 0);
        return korvex::testing::IntField(*Result, *Record, "N").value_or(-1);
    };
    {
        std::unique_ptr<TDataCursor> Cursor;
        // The cursor is assigned to a variable outside the lambda, so it outlives the step and the
        // next one can open it.
        Losing("create cursor", [&] { Cursor = std::make_unique<TDataCursor>(*Directory, false); });
        Cursor->SetTableName("Artikli");
        Losing("open cursor", [&] { Cursor->OpenCursor(); });
        // The count shows that the cursor made again is a working one that belongs to this table.
        EXPECT_EQ(Cursor->GetRecordCount(), 20);
        Cursor->CloseCursor();

        std::unique_ptr<sql::TQueryStatement> Count;
        Losing("create statement", [&] { Count = std::make_unique<sql::TQueryStatement>(*Directory); });
        Losing("prepare", [&] { Count->Prepare("SELECT COUNT(*) AS N FROM Artikli"); });
        std::int64_t Counted = -1;
        // The number is carried out of the lambda and starts at -1, so a run that throws cannot
        // pass for a count of 20.
        Losing("run the select", [&] { Counted = CountOf(*Count); });
        EXPECT_EQ(Counted, 20);

        sql::TQueryStatement Insert(*Directory);
        Insert.Prepare("INSERT INTO Artikli (Naziv, Zaloga) VALUES ('Novi', 1)");
        // The insert was prepared with the line intact, so the only answer lost is that of its
        // run.
        Relay.DropNextReply = true;
        EXPECT_EQ(korvex::testing::RaisedCode([&] {
                      TDataCursor* Result = nullptr;
                      std::string Plan;
                      Insert.Execute(Result, {}, false, Plan, false);
                  }),
                  REZEZO_REMOTEOUTCOMEUNKNOWN);
        // Whether the server got to it is not known; it was not run twice.
        const std::int64_t After = CountOf(*Count);
        EXPECT_TRUE(After == 20 || After == 21) << After;
    }
    // The cursor and the statements have ended with the inner scope, so nothing uses the session
    // any more when it logs out.
    Session.Logout();
}

}  // namespace
