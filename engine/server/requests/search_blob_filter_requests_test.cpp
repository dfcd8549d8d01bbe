// Find, locate, ranges, BLOB pieces, text-index parameters and filters of
// the main server, in-process: raw clients speak the requests to the
// server's own connection threads, and every answer is compared with what a
// local cursor over the same table files gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/error_codes.h"
#include "engine/core/little_endian.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/request_codes.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filters/filter.h"
#include "engine/cursor/remote/cursor_messages.h"
#include "engine/cursor/remote/cursor_messages_blobs.h"
#include "engine/cursor/remote/cursor_messages_filters.h"
#include "engine/cursor/remote/cursor_messages_indexes.h"
#include "engine/cursor/remote/cursor_reports.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_stream.h"
#include "engine/server/server_fixture_testsupport.h"
#include "engine/server/testing/configure_at_once.h"
#include "engine/server/testing/session_client.h"

namespace {

using namespace rezezo;
using namespace rezezo::server::testing;
using korvex::testing::ServerEngine;

// Default field of BlobHead, and the field that the BLOB requests meant to succeed work on; the
// refusal for a field that is no BLOB uses field 2 instead.
constexpr std::int16_t MemoField = 4;  // Opis

// A raw client with one open cursor on Artikli in its primary order.
struct TSbfClient {
    std::unique_ptr<TSessionClient> Client;
    // Both handles come from the server's replies in Connect; Cursor goes out again as the first
    // item of the cursor requests.
    std::uint32_t Directory = 0;
    std::uint32_t Cursor = 0;
    // Size of the key in the state that opening the cursor returned. The reply readers are handed
    // it to find the end of the key, so it must match the order the cursor is in.
    std::uint16_t KeyLength = 0;
    // Taken from a local cursor over the same table, not from the open reply; the record images in
    // requests and replies are read and written at this size.
    std::uint32_t RecordSize = 0;
    // The client's own idea of where it stands, sent along with the positioned requests. A reply
    // that carries a new state has to be stored here, or the next request starts from the old
    // place.
    TCursorState State;

    // Returns the answer's code, 0 for success and below 0 when no reply came. The reply's items
    // are then read from Items() in the order the server wrote them.
    int Ask(std::uint16_t Code, const std::function<void(TRemoteItemWriter&)>& Write = {}) {
        return Client->Ask(Code, Write);
    }
    TRemoteItemReader& Items() { return Client->Items; }
    // Only the key and the two end flags travel back to the server; the record number and count of
    // State are for the tests to compare.
    TClientPosition Position() const { return {State.Key, State.Bof, State.Eof}; }

    // 250 of one record from the client's position.
    std::vector<std::uint8_t> Next() {
        // A failed answer is only recorded, not fatal, because a method that returns a value
        // cannot use ASSERT. Storing the reply's state makes repeated calls walk the table one
        // record at a time.
        EXPECT_EQ(Ask(REQUEST_GETNEXTRECORD, [&](TRemoteItemWriter& W) { WriteHandleNumber(W, {Cursor, Position(), 1}); }),
                  0);
        const TRecordReply Reply = ReadRecordReply(Items(), KeyLength, RecordSize);
        State = Reply.State;
        return {Reply.Record.begin(), Reply.Record.end()};
    }
    // A request answered with the state, which the client takes.
    int StateRequest(std::uint16_t Code, const std::function<void(TRemoteItemWriter&)>& Write) {
        const int Answer = Ask(Code, Write);
        // A refused request leaves State as it was, so the client can go on from its last good
        // position.
        if (Answer == 0) State = ReadCursorState(Items(), KeyLength);
        return Answer;
    }
    int FilterRequest(std::uint16_t Code, std::uint32_t Filter) {
        // Leaves the reply unread: after an activation the caller reads it with
        // ReadActivateFilterReply and stores the state itself. Filter 0 stands for all filters of
        // the cursor.
        return Ask(Code, [&](TRemoteItemWriter& W) { WriteFilterHandle(W, {Cursor, Position(), Filter}); });
    }
    // 720 with Tree as its item; the handle, or 0 with the code in Code.
    std::uint32_t AddTree(const std::vector<std::uint8_t>& Tree, int* Code = nullptr, std::uint8_t* Level = nullptr) {
        // A refusal returns 0 before anything is read, which lets the tests use 0 as "no filter";
        // Level then keeps whatever the caller put there.
        const int Answer = Ask(REQUEST_ADDEXPRFILTER, [&](TRemoteItemWriter& W) {
            WriteAddExprFilter(W, {Cursor, Tree, true, false, false}, Client->Version);
        });
        if (Code != nullptr) *Code = Answer;
        if (Answer != 0) return 0;
        const TAddFilterReply Reply = ReadAddFilterReply(Items(), true);
        // 255 marks a reply without an optimize level, so that a check such as "at most 2" fails
        // when the level is missing.
        if (Level != nullptr) *Level = Reply.OptimizeLevel.value_or(255);
        return Reply.FilterHandle;
    }
    // The BLOB requests' common head: field, record.
    void BlobHead(TRemoteItemWriter& W, const std::vector<std::uint8_t>& Record, std::int16_t Field = MemoField) {
        // Record has to be the image that came back from opening the BLOB, since the server's
        // handle for the open value lies inside it. A record just read from the table names no
        // open value.
        WriteHandle(W, Cursor);
        W.WriteInteger<std::int16_t>(Field);
        WriteFixedItem(W, Record);
    }
};

// Runs a server inside the test process over a fresh folder and gives the tests two ways to the
// same table files: Connect for a client that speaks the protocol, and OnTable for a local cursor
// whose results serve as the expected ones. SetUp first adds the user, the database and the
// rights, then fills Artikli, and only then opens the ports. A test therefore starts with twenty
// known records and can open as many clients as it needs.
class SearchBlobFilterRequestsTest : public ::testing::Test {
protected:
    // Replies of up to a whole message must get out on a busy machine too.
    SearchBlobFilterRequestsTest() : Server(30, 32, true) {}

    void SetUp() override {
        // The user gets read, insert, update and delete rights on the database, and logs in later
        // in Connect with the same name and password.
        ConfigureAtOnce(Server.server().Configuration(), "quorndapelt", [&](TConfiguration& C) {
            ASSERT_TRUE(C.AddUser("Bor", "pb", 10, false, ""));
            bool Failed = false;
            ASSERT_TRUE(C.AddDatabase("Trgovina", "", Folder(), Failed));
            ASSERT_TRUE(C.AddDatabaseUser("Trgovina", "Bor",
                                          RightBit(drRead) | RightBit(drInsert) | RightBit(drUpdate) |
                                              RightBit(drDelete)));
        });
        // An ASSERT inside the lambda leaves only the lambda, so SetUp has to look for the failure
        // itself before it goes on to build a table on a half-made configuration.
        if (HasFatalFailure()) return;
        OnTable("Artikli", true, [&](TDataCursor& Local) {
            // Record i gets the name "Artikel 000i", padded to four digits, and the quantity i.
            // Names and quantities thus rise together, and in the primary order record 7 has
            // Zaloga 7; the expected numbers in the tests rest on this.
            for (int i = 1; i <= 20; ++i) {
                auto Record = korvex::testing::NewRecordBuffer(Local);
                Local.InitRecord(*Record);
                char Name[16];
                std::snprintf(Name, sizeof Name, "Artikel %04d", i);
                korvex::testing::SetFieldValues(Local, *Record,
                                                std::string("Naziv=") + Name + "\nZaloga=" + std::to_string(i));
                Local.AppendRecord(*Record, false, true, false, false, false);
                // The buffer's BLOBs are released here on each round, as the record has been
                // appended and the buffer is not used again.
                Local.FreeRecordBlobs(*Record);
            }
        });
        // Comes after the table is written and its exclusive cursor closed, so no client can meet
        // a missing or locked table.
        Server.StartListeners();
    }

    // The server's database Trgovina and the local sessions both point here, which is what makes
    // their answers comparable.
    std::string Folder() { return Server.dir().file("trgovina"); }

    // Runs Use on a local cursor of Name through a session of the server's
    // own engine, making the table first when Create.
    void OnTable(const std::string& Name, bool Create, const std::function<void(TDataCursor&)>& Use,
                 TTableDefinition Definition = korvex::testing::SampleDefinition()) {
        // The session belongs to the server's own engine and lives for this call only; Use must
        // not keep the cursor or anything that points into it.
        TDataSession* Local = nullptr;
        Server.engine().CreateSession(Local);
        TOpenDirectoryOptions Options;
        Options.DatabaseName = "Lokalna";
        Options.Directory = Folder();
        TDataDirectory* Directory = Local->OpenDataDirectory(Options);
        {
            // The inner block destroys the cursor before FreeSession ends the session that its
            // directory belongs to.
            TDataCursor Cursor(*Directory, false);
            Cursor.SetTableName(Name);
            // Exclusive only while creating. Later calls open the table shared, because connected
            // clients may have it open at the same time.
            Cursor.Exclusive = Create;
            if (Create) Cursor.CreateTable(Definition);
            // Opens the cursor only if creating the table has not already left it open.
            if (!Cursor.IsOpen()) Cursor.OpenCursor();
            if (Use) Use(Cursor);
        }
        Server.engine().FreeSession(Local);
    }

    TSbfClient Connect(std::uint64_t Version = 42600, const std::string& Table = "Artikli") {
        // Goes through the whole opening sequence: connection, login, database, cursor, table.
        // Each step needs the handle or the rights of the one before it. The checks do not stop
        // the function, so after a failed step the later ones fail as well.
        TSbfClient C;
        C.Client = std::make_unique<TSessionClient>("POS1", 1);
        EXPECT_EQ(C.Client->Open(Server.server().GetMainPort(), Version), 0);
        // Set before the messages that depend on it are written, as their layout follows the
        // client's version.
        C.Client->Version = std::uint32_t(Version);
        EXPECT_EQ(C.Client->Login("Bor", "pb"), 0);
        EXPECT_EQ(C.Ask(REQUEST_OPENDATADIR,
                        [&](TRemoteItemWriter& W) { WriteOpenDirectory(W, {"Trgovina", false}, C.Client->Version); }),
                  0);
        C.Directory = ReadOpenDirectoryReply(C.Items()).Handle;
        EXPECT_EQ(C.Ask(REQUEST_CREATECURSOR, [&](TRemoteItemWriter& W) { WriteHandle(W, C.Directory); }), 0);
        C.Cursor = ReadHandle(C.Items());
        EXPECT_EQ(C.Ask(REQUEST_OPENCURSOR, [&](TRemoteItemWriter& W) { WriteOpenCursor(W, {C.Cursor, Table, false, false}); }),
                  0);
        // The reader asks for the key length of an index in order to know how many bytes the key
        // takes. The structure comes with the reply, so the lambda keeps the one it is handed and
        // looks up the index there; a later call without a structure uses the kept one.
        std::optional<TTableStructure> Structure;
        const TOpenCursorReply Reply = ReadOpenCursorReply(
            C.Items(),
            [&](const std::optional<TTableStructure>& Sent, std::uint8_t Index) {
                if (Sent) Structure = Sent;
                return Structure->Indexes.at(Index).KeyLength();
            },
            C.Client->Version);
        C.State = Reply.State;
        // The state's key is already cut to the right length by the reader, so its size is the
        // length to use in later requests.
        C.KeyLength = std::uint16_t(C.State.Key.size());
        OnTable(Table, false, [&](TDataCursor& L) { C.RecordSize = L.GetRecordSize(); });
        return C;
    }

    // The stream of "Zaloga > 5" as a client sends it: the tree a cursor's
    // filter prepares, renumbered for an old peer.
    std::vector<std::uint8_t> QuantityTree(bool OldKinds) {
        std::vector<std::uint8_t> Stream;
        OnTable("Artikli", false, [&](TDataCursor& L) {
            // The filter is added to a local cursor only to have the expression parsed and
            // prepared; the stream made from its tree is what the tests send.
            TFilter* F = L.AddFilter(nullptr, "Zaloga > 5", nullptr, true, nullptr, false, false, false, false);
            // Works on a copy, so that renumbering the token kinds does not touch the tree the
            // filter itself still uses.
            TExpTreePtr Copy = CopyExpressionTree(F->Tree);
            if (OldKinds) TokenKindsToStream(Copy.get());
            // WriteExpressionTree returns the length it wrote, and the resize trims the vector to
            // exactly that, since its size is what gets announced to the server.
            Stream.resize(WriteExpressionTree(Copy.get(), Stream));
        });
        return Stream;
    }

    ServerEngine Server;
};

// Makes bytes that can be computed again from index and seed, so large values need not be kept for
// comparison. With seed 7 the first three are 7 >> 3 = 0, 138 >> 3 = 17 and 269 >> 3 = 33; larger
// results keep their low eight bits.
std::vector<std::uint8_t> Pattern(std::size_t Size, std::uint32_t Seed) {
    std::vector<std::uint8_t> Bytes(Size);
    for (std::size_t i = 0; i < Size; ++i) Bytes[i] = std::uint8_t((i * 131 + Seed) >> 3);
    return Bytes;
}

// ---- Find, locate, ranges ----

TEST_F(SearchBlobFilterRequestsTest, FindLocateAndRangesAnswerAsALocalCursor) {
    TSbfClient C = Connect();
    // The key of the seventh record, as a local cursor builds it.
    std::vector<std::uint8_t> Key;
    std::vector<std::uint8_t> Seventh;
    OnTable("Artikli", false, [&](TDataCursor& L) {
        L.SetToRecNo(7);
        // The key is taken in the form the cursor's state has, which is also the form that find
        // and range requests send.
        Key = CursorStateOf(L).Key;
        auto R = korvex::testing::NewRecordBuffer(L);
        L.GetCurRecord(*R, false);
        Seventh.assign(R->Data.get(), R->Data.get() + L.GetRecordSize());
    });
    ASSERT_EQ(Key.size(), C.KeyLength);
    // The 1 is the number of key fields to compare. The reply is read with its record, so that the
    // image can be held against the local one.
    ASSERT_EQ(C.Ask(REQUEST_FIND, [&](TRemoteItemWriter& W) { WriteFind(W, {C.Cursor, C.Position(), Key, 1, false, 0, true}); }),
              0);
    TFoundReply Found = ReadFoundReply(C.Items(), C.KeyLength, C.RecordSize, true);
    EXPECT_TRUE(Found.Found);
    EXPECT_EQ(Found.State.RecordNumber, 7u);
    EXPECT_EQ(std::vector<std::uint8_t>(Found.Record.begin(), Found.Record.end()), Seventh);
    C.State = Found.State;

    // Locate by Zaloga = 12 (field 2) through the values of a record.
    std::vector<std::uint8_t> Values(C.RecordSize, 0);
    OnTable("Artikli", false, [&](TDataCursor& L) {
        auto R = korvex::testing::NewRecordBuffer(L);
        L.InitRecord(*R);
        korvex::testing::SetFieldValues(L, *R, "Zaloga=12");
        std::memcpy(Values.data(), R->Data.get(), C.RecordSize);
    });
    ASSERT_EQ(C.Ask(REQUEST_LOCATE, [&](TRemoteItemWriter& W) {
        WriteLocate(W, {C.Cursor, C.Position(), {2}, Values, false, 0, false});
    }), 0);
    Found = ReadFoundReply(C.Items(), C.KeyLength, C.RecordSize, false);
    EXPECT_TRUE(Found.Found);
    EXPECT_EQ(Found.State.RecordNumber, 12u);
    // The locate reply is read without a record; no items left over shows that the server sent
    // none.
    EXPECT_EQ(C.Items().ItemsLeft(), 0u);
    C.State = Found.State;

    // A range from the fifth key to the seventh holds three records; reset,
    // all twenty again.
    std::vector<std::uint8_t> Fifth;
    OnTable("Artikli", false, [&](TDataCursor& L) {
        L.SetToRecNo(5);
        Fifth = CursorStateOf(L).Key;
    });
    // Both ends belong to the range, so keys 5 to 7 give records 5, 6 and 7. Each key is followed
    // by the number of its fields that take part.
    ASSERT_EQ(C.StateRequest(REQUEST_SETRANGE,
                             [&](TRemoteItemWriter& W) { WriteSetRange(W, {C.Cursor, C.Position(), Fifth, 1, Key, 1}); }),
              0);
    EXPECT_EQ(C.State.RecordCount, 3u);
    ASSERT_EQ(C.StateRequest(REQUEST_RESETRANGE,
                             [&](TRemoteItemWriter& W) { WriteHandlePosition(W, {C.Cursor, C.Position()}); }),
              0);
    EXPECT_EQ(C.State.RecordCount, 20u);
}

// Sends requests whose counts or item sizes are wrong and checks the code of each refusal, then
// reads on with the same cursor. A server that lost its place in the request, or moved or limited
// the cursor, would fail the read or the count.
TEST_F(SearchBlobFilterRequestsTest, MalformedSearchesAreRefusedAndTheCursorStaysUsable) {
    TSbfClient C = Connect();
    const std::vector<std::uint8_t> Values(C.RecordSize, 0);
    std::vector<std::uint8_t> ShortKey(C.KeyLength - 1u, 0);
    struct TCase {
        const char* Name;
        std::uint16_t Code;
        std::function<void(TRemoteItemWriter&)> Write;
        int Expected;
    };
    // The writers hold C by reference and run only when their case is sent, so C.Position() gives
    // the position after the previous case's read and not the one at this point.
    const std::vector<TCase> Cases = {
        {"locate of 129 fields", REQUEST_LOCATE,
         [&](TRemoteItemWriter& W) {
             WriteHandle(W, C.Cursor);
             WriteClientPosition(W, C.Position());
             W.WriteInteger<std::uint16_t>(129);
             // The item keeps the 256 bytes that the next case falls one short of, so the refusal
             // here is about the count of 129 and not about the item's size.
             WriteFixedItem(W, std::vector<std::uint8_t>(256, 0));
             WriteFixedItem(W, Values);
             WriteFlagItem(W, false);
             W.WriteInteger<std::uint16_t>(0);
             WriteFlagItem(W, false);
         },
         REZEZO_OUTOFRANGE},
        {"locate with 255 bytes of field numbers", REQUEST_LOCATE,
         [&](TRemoteItemWriter& W) {
             WriteHandle(W, C.Cursor);
             WriteClientPosition(W, C.Position());
             W.WriteInteger<std::uint16_t>(1);
             WriteFixedItem(W, std::vector<std::uint8_t>(255, 0));
             WriteFixedItem(W, Values);
             WriteFlagItem(W, false);
             W.WriteInteger<std::uint16_t>(0);
             WriteFlagItem(W, false);
         },
         REZEZO_UNCOMPRESS},
        {"find with a key one byte short", REQUEST_FIND,
         [&](TRemoteItemWriter& W) {
             WriteHandle(W, C.Cursor);
             WriteClientPosition(W, C.Position());
             WriteFixedItem(W, ShortKey);
             W.WriteInteger<std::int32_t>(1);
             WriteFlagItem(W, false);
             W.WriteInteger<std::uint16_t>(0);
             WriteFlagItem(W, false);
         },
         REZEZO_UNCOMPRESS},
        {"find over more key fields than the index has", REQUEST_FIND,
         [&](TRemoteItemWriter& W) {
             // The key has the right length and only the field count of 2 is wrong.
             WriteFind(W, {C.Cursor, C.Position(), std::vector<std::uint8_t>(C.KeyLength, 0), 2, false, 0, false});
         },
         REZEZO_UNCOMPRESS},
        {"range over more key fields than the index has", REQUEST_SETRANGE,
         [&](TRemoteItemWriter& W) {
             const std::vector<std::uint8_t> Zero(C.KeyLength, 0);
             // The first bound is valid with one field, so the refusal must come from the check of
             // the second one.
             WriteSetRange(W, {C.Cursor, C.Position(), Zero, 1, Zero, 5});
         },
         REZEZO_UNCOMPRESS},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(C.Ask(Case.Code, Case.Write), Case.Expected);
        // Five cases read five of the twenty records, so the walk does not reach the end. The
        // count of 20 also shows that the refused range was not set.
        C.Next();
        EXPECT_EQ(C.State.RecordCount, 20u);
    }
}

// ---- BLOBs ----

TEST_F(SearchBlobFilterRequestsTest, AMemoWrittenInPiecesComesBackWholeAndIsReadCutAndSized) {
    TSbfClient C = Connect();
    std::vector<std::uint8_t> Record = C.Next();
    // A new value, opened for writing: the server's handle comes back in
    // the record.
    ASSERT_EQ(C.Ask(REQUEST_OPENBLOB, [&](TRemoteItemWriter& W) {
        WriteOpenBlob(W, {C.Cursor, MemoField, Record, BlobModeReadWrite, false, false});
    }), 0);
    TOpenBlobReply Opened = ReadOpenBlobReply(C.Items(), C.RecordSize, true);
    EXPECT_TRUE(Opened.Value.empty());
    // From here on the requests send this image, which holds the server's handle, and not the one
    // read from the table.
    Record.assign(Opened.Record.begin(), Opened.Record.end());

    const std::vector<std::uint8_t> Memo = Pattern(5u << 20, 7);
    constexpr std::size_t Piece = 64u << 10;
    // Five megabytes in steps of 64 KB make 80 pieces. Each starts where the value ends at that
    // moment, so none leaves a gap, which the server would refuse as shown further down.
    for (std::size_t At = 0; At < Memo.size(); At += Piece) {
        ASSERT_EQ(C.Ask(REQUEST_PUTBLOB, [&](TRemoteItemWriter& W) {
            C.BlobHead(W, Record);
            W.WriteInteger<std::int32_t>(std::int32_t(At));
            WriteBlobValue(W, TRemoteView(Memo).subspan(At, std::min(Piece, Memo.size() - At)));
            WriteFlagItem(W, false);
        }), 0) << At;
        // The reply brings a record image back; its size is checked, and the test goes on with the
        // image it has.
        ASSERT_EQ(ReadFixedItem(C.Items(), C.RecordSize).size(), C.RecordSize);
    }
    // Opened once more, it comes back whole.
    ASSERT_EQ(C.Ask(REQUEST_OPENBLOB, [&](TRemoteItemWriter& W) {
        WriteOpenBlob(W, {C.Cursor, MemoField, Record, BlobModeReadWrite, false, false});
    }), 0);
    Opened = ReadOpenBlobReply(C.Items(), C.RecordSize, true);
    EXPECT_TRUE(std::equal(Opened.Value.begin(), Opened.Value.end(), Memo.begin(), Memo.end()));

    // Uses EXPECT because the lambda returns the bytes, and copies them out of the reply's view.
    auto Read = [&](std::int32_t Offset, std::uint32_t Length) {
        EXPECT_EQ(C.Ask(REQUEST_GETBLOB, [&](TRemoteItemWriter& W) {
            C.BlobHead(W, Record);
            W.WriteInteger<std::int32_t>(Offset);
            W.WriteInteger<std::uint32_t>(Length);
            WriteFlagItem(W, false);
        }), 0);
        const TRemoteView Bytes = ReadBlobValue(C.Items());
        return std::vector<std::uint8_t>(Bytes.begin(), Bytes.end());
    };
    // Offset 4 MB and length 1 MB cover the last fifth of the value exactly.
    const std::vector<std::uint8_t> Fifth = Read(4 << 20, 1u << 20);
    EXPECT_EQ(Fifth.size(), 1u << 20);
    EXPECT_TRUE(std::equal(Fifth.begin(), Fifth.end(), Memo.begin() + (4 << 20)));
    // Reading at or past a limit is answered with 0 and no bytes, not with an error; the same goes
    // for the negative offset below.
    EXPECT_TRUE(Read(5 << 20, 10).empty());  // at the end
    EXPECT_TRUE(Read(-1, 10).empty());

    ASSERT_EQ(C.Ask(REQUEST_TRUNCATEBLOB, [&](TRemoteItemWriter& W) {
        C.BlobHead(W, Record);
        W.WriteInteger<std::int32_t>(10);
        WriteFlagItem(W, false);
    }), 0);
    ASSERT_EQ(C.Ask(REQUEST_GETBLOBSIZE, [&](TRemoteItemWriter& W) {
        C.BlobHead(W, Record);
        WriteFlagItem(W, false);
    }), 0);
    EXPECT_EQ(C.Items().ReadInteger<std::int32_t>(), 10);
    // Growth by a gap past the end is refused: a few bytes sent must not
    // have the server fill gigabytes. Writing at the end, and truncating to
    // the size the value has, are fine.
    for (const std::int32_t Offset : {11, 0x7FFFFF00}) {
        EXPECT_EQ(C.Ask(REQUEST_PUTBLOB, [&](TRemoteItemWriter& W) {
            C.BlobHead(W, Record);
            W.WriteInteger<std::int32_t>(Offset);
            WriteBlobValue(W, TRemoteView(Memo).subspan(0, 4));
            WriteFlagItem(W, false);
        }), REZEZO_INVALIDBLOBLEN) << Offset;
        EXPECT_EQ(C.Ask(REQUEST_TRUNCATEBLOB, [&](TRemoteItemWriter& W) {
            C.BlobHead(W, Record);
            W.WriteInteger<std::int32_t>(Offset);
            WriteFlagItem(W, false);
        }), REZEZO_INVALIDBLOBLEN) << Offset;
    }
    // Offset 10 equals the size, so this appends and gives 12 bytes. Truncating to 12 changes
    // nothing, and truncating to 10 takes the two bytes off again.
    ASSERT_EQ(C.Ask(REQUEST_PUTBLOB, [&](TRemoteItemWriter& W) {
        C.BlobHead(W, Record);
        W.WriteInteger<std::int32_t>(10);
        WriteBlobValue(W, TRemoteView(Memo).subspan(10, 2));
        WriteFlagItem(W, false);
    }), 0);
    ReadFixedItem(C.Items(), C.RecordSize);
    ASSERT_EQ(C.Ask(REQUEST_TRUNCATEBLOB, [&](TRemoteItemWriter& W) {
        C.BlobHead(W, Record);
        W.WriteInteger<std::int32_t>(12);
        WriteFlagItem(W, false);
    }), 0);
    ReadFixedItem(C.Items(), C.RecordSize);
    ASSERT_EQ(C.Ask(REQUEST_TRUNCATEBLOB, [&](TRemoteItemWriter& W) {
        C.BlobHead(W, Record);
        W.WriteInteger<std::int32_t>(10);
        WriteFlagItem(W, false);
    }), 0);
    ReadFixedItem(C.Items(), C.RecordSize);
    // The client's whole length: only what the value holds is read.
    const std::vector<std::uint8_t> All = Read(0, 0xFFFFFFFFu);
    EXPECT_EQ(All, std::vector<std::uint8_t>(Memo.begin(), Memo.begin() + 10));

    // A length unequal to its data, and a field that is no BLOB.
    EXPECT_EQ(C.Ask(REQUEST_PUTBLOB, [&](TRemoteItemWriter& W) {
        C.BlobHead(W, Record);
        W.WriteInteger<std::int32_t>(0);
        W.WriteInteger<std::uint32_t>(10);
        W.WriteItem(Memo.data(), 9);
        WriteFlagItem(W, false);
    }), REZEZO_UNCOMPRESS);
    // Field 2 is Zaloga, a number. The request itself is well formed, so the refusal must differ
    // from the code for a malformed one.
    const int NotBlob = C.Ask(REQUEST_GETBLOBSIZE, [&](TRemoteItemWriter& W) {
        C.BlobHead(W, Record, 2);
        WriteFlagItem(W, false);
    });
    EXPECT_NE(NotBlob, 0);
    EXPECT_NE(NotBlob, REZEZO_UNCOMPRESS);
    // A record whose field holds no open value.
    const int NotOpen = C.Ask(REQUEST_GETBLOBSIZE, [&](TRemoteItemWriter& W) {
        C.BlobHead(W, C.Next());
        WriteFlagItem(W, false);
    });
    EXPECT_NE(NotOpen, 0);
    EXPECT_NE(NotOpen, REZEZO_UNCOMPRESS);
    // Both opens freed; the value is gone from the server.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(C.Ask(REQUEST_FREEBLOB, [&](TRemoteItemWriter& W) {
            WriteFreeBlob(W, {C.Cursor, MemoField, Record, false, 0});
        }), 0);
    }
    EXPECT_NE(C.Ask(REQUEST_FREEBLOB, [&](TRemoteItemWriter& W) {
        WriteFreeBlob(W, {C.Cursor, MemoField, Record, false, 0});
    }), 0);
    // Answers 0 even though the frees above have already released the value.
    EXPECT_EQ(C.Ask(REQUEST_FREEALLBLOBS, [&](TRemoteItemWriter& W) { WriteFreeAllBlobs(W, {C.Cursor, true}); }), 0);
}

// Builds a value larger than one message can carry. Opening it whole must fail without adding an
// open, while reading it by offset still works, each reply bringing as much as it can.
TEST_F(SearchBlobFilterRequestsTest, ABlobPastTheMessageLimitIsRefusedWholeAndReadInPieces) {
    TSbfClient C = Connect();
    // Replies of up to a whole message each: a busy machine takes its time.
    C.Client->ReplyTimeoutMs = 120000;
    std::vector<std::uint8_t> Record = C.Next();
    ASSERT_EQ(C.Ask(REQUEST_OPENBLOB, [&](TRemoteItemWriter& W) {
        WriteOpenBlob(W, {C.Cursor, MemoField, Record, BlobModeReadWrite, false, false});
    }), 0);
    Record = [&] {
        const TRemoteView R = ReadOpenBlobReply(C.Items(), C.RecordSize, true).Record;
        return std::vector<std::uint8_t>(R.begin(), R.end());
    }();
    // 70 MB in steps of 8 MB make nine pieces, the last of 6 MB. Each is seeded with its own
    // offset, so the check below can work out a byte from its place in the value.
    const std::size_t Size = 70u << 20;
    constexpr std::size_t Piece = 8u << 20;
    for (std::size_t At = 0; At < Size; At += Piece) {
        const std::vector<std::uint8_t> Bytes = Pattern(std::min(Piece, Size - At), std::uint32_t(At));
        ASSERT_EQ(C.Ask(REQUEST_PUTBLOB, [&](TRemoteItemWriter& W) {
            C.BlobHead(W, Record);
            W.WriteInteger<std::int32_t>(std::int32_t(At));
            WriteBlobValue(W, Bytes);
            WriteFlagItem(W, false);
        }), 0);
    }
    EXPECT_EQ(C.Ask(REQUEST_OPENBLOB, [&](TRemoteItemWriter& W) {
        WriteOpenBlob(W, {C.Cursor, MemoField, Record, BlobModeRead, false, false});
    }), REZEZO_REMOTEUNKNOWN);
    // Read back in pieces of what each reply holds.
    std::size_t Read = 0;
    bool Same = true;
    // The client does not know how much a reply holds, so it asks for the largest length and moves
    // on by the bytes received. The check for an empty reply keeps the loop from running forever.
    while (Read < Size) {
        ASSERT_EQ(C.Ask(REQUEST_GETBLOB, [&](TRemoteItemWriter& W) {
            C.BlobHead(W, Record);
            W.WriteInteger<std::int32_t>(std::int32_t(Read));
            W.WriteInteger<std::uint32_t>(0xFFFFFFFFu);
            WriteFlagItem(W, false);
        }), 0);
        const TRemoteView Bytes = ReadBlobValue(C.Items());
        ASSERT_FALSE(Bytes.empty());
        // Compares one byte every 4 MB and not the whole value. For the byte at 20 MB the piece
        // starts at 20 / 8 * 8 = 16 MB, which is its seed, and the byte is number 20 % 8 = 4 MB
        // within it.
        for (std::size_t At = 0; At < Bytes.size(); At += Piece / 2) {
            const std::size_t Whole = Read + At;
            const std::vector<std::uint8_t> Expected =
                Pattern(Piece, std::uint32_t(Whole / Piece * Piece));
            Same = Same && Bytes[At] == Expected[Whole % Piece];
        }
        Read += Bytes.size();
    }
    EXPECT_EQ(Read, Size);
    EXPECT_TRUE(Same);
    // The refused open left the first open only.
    EXPECT_EQ(C.Ask(REQUEST_FREEBLOB, [&](TRemoteItemWriter& W) {
        WriteFreeBlob(W, {C.Cursor, MemoField, Record, false, 0});
    }), 0);
    EXPECT_NE(C.Ask(REQUEST_GETBLOBSIZE, [&](TRemoteItemWriter& W) {
        C.BlobHead(W, Record);
        WriteFlagItem(W, false);
    }), 0);
}

// ---- Text index ----

TEST_F(SearchBlobFilterRequestsTest, TextIndexParametersAreTheTablesOwn) {
    // A second table from another definition, so that parameters belonging to one table cannot
    // pass for those of the other.
    OnTable("Kolicine", true, {}, korvex::testing::QuantityDefinition());
    for (const std::string Table : {"Artikli", "Kolicine"}) {
        SCOPED_TRACE(Table);
        TSbfClient C = Connect(42600, Table);
        ASSERT_EQ(C.Ask(REQUEST_TEXTINDEXPARAMS, [&](TRemoteItemWriter& W) { WriteHandle(W, C.Cursor); }), 0);
        const TRemoteTextIndexParams Params = ReadTextIndexParams(C.Items());
        TRemoteTextIndexParams Local;
        OnTable(Table, false, [&](TDataCursor& L) {
            L.TextIndexParams();
            Local.Words = L.GetStopWords();
            Local.Separators = L.GetSpaceChars();
            Local.Includes = L.GetIncludeChars();
        });
        EXPECT_EQ(Params, Local);
        // Checked before the pointer access below. The words must be present for both tables, but
        // only those of Artikli are required to be non-empty.
        ASSERT_TRUE(Params.Words.has_value());
        if (Table == "Artikli") {
            EXPECT_FALSE(Params.Words->empty());
        }
    }
}

// ---- Filters ----

TEST_F(SearchBlobFilterRequestsTest, AnOldClientsTreeFiltersAsANewOnesDoes) {
    for (const std::uint64_t Version : {42600u, 40500u}) {
        SCOPED_TRACE(Version);
        TSbfClient C = Connect(Version);
        // The older version gets the renumbered token kinds, and the server has to translate them
        // by the version the client announced.
        const std::vector<std::uint8_t> Tree = QuantityTree(Version <= 40500);
        std::uint8_t Level = 255;
        const std::uint32_t Filter = C.AddTree(Tree, nullptr, &Level);
        ASSERT_NE(Filter, 0u);
        // Also fails when the reply carries no level, as AddTree then reports 255.
        EXPECT_LE(Level, 2);
        ASSERT_EQ(C.FilterRequest(REQUEST_ACTIVATEFILTER, Filter), 0);
        const TActivateFilterReply Reply = ReadActivateFilterReply(C.Items(), C.KeyLength, C.Client->Version);
        EXPECT_EQ(C.Items().ItemsLeft(), 0u);
        // The filter time is an item that only newer clients get. Together with the empty rest
        // above, this shows that the server wrote the layout of the client's version.
        EXPECT_EQ(Reply.FilterTime.has_value(), Version >= RemoteFilterTimeVersion);
        // "Zaloga > 5" leaves quantities 6 to 20, which is 15 records.
        EXPECT_EQ(Reply.State.RecordCount, 15u);
        C.State = Reply.State;
        ASSERT_EQ(C.StateRequest(REQUEST_DEACTIVATEFILTER,
                                 [&](TRemoteItemWriter& W) { WriteFilterHandle(W, {C.Cursor, C.Position(), Filter}); }),
                  0);
        EXPECT_EQ(C.State.RecordCount, 20u);
    }
}

TEST_F(SearchBlobFilterRequestsTest, FilterLimitsHandlesAndDropAll) {
    TSbfClient C = Connect(40600);
    const std::vector<std::uint8_t> Tree = QuantityTree(false);
    std::vector<std::uint32_t> Filters;
    // Fills the cursor to its limit with the same tree. Equal filters are not merged: each
    // addition takes a place, so one more is refused.
    for (std::size_t i = 0; i < TDataCursor::MaxFilters; ++i) Filters.push_back(C.AddTree(Tree));
    EXPECT_EQ(std::count(Filters.begin(), Filters.end(), 0u), 0);
    int Code = 0;
    EXPECT_EQ(C.AddTree(Tree, &Code), 0u);
    EXPECT_EQ(Code, REZEZO_INTERNALLIMIT);
    // Activates the whole set with handle 0. The filters are equal, so together they still pass
    // the same 15 records.
    ASSERT_EQ(C.FilterRequest(REQUEST_ACTIVATEFILTER, 0), 0);
    C.State = ReadActivateFilterReply(C.Items(), C.KeyLength, C.Client->Version).State;
    EXPECT_EQ(C.State.RecordCount, 15u);
    // Unknown, and another cursor's filter.
    TSbfClient Other = Connect();
    const std::uint32_t Foreign = Other.AddTree(Tree);
    ASSERT_NE(Foreign, 0u);
    // The foreign handle is a live one, but of another connection's cursor; the server must look
    // it up among this cursor's filters only.
    for (const std::uint32_t Unknown : {Filters.back() + 1000u, Foreign})
        EXPECT_EQ(C.FilterRequest(REQUEST_DROPFILTER, Unknown), REZEZO_NOSUCHFILTER);
    // Handle 0 drops the full set. The count returns to 20, the first handle is unknown
    // afterwards, and there is room for a new filter.
    ASSERT_EQ(C.StateRequest(REQUEST_DROPFILTER,
                             [&](TRemoteItemWriter& W) { WriteFilterHandle(W, {C.Cursor, C.Position(), 0}); }),
              0);
    EXPECT_EQ(C.State.RecordCount, 20u);
    EXPECT_EQ(C.FilterRequest(REQUEST_DROPFILTER, Filters.front()), REZEZO_NOSUCHFILTER);
    EXPECT_NE(C.AddTree(Tree), 0u);
}

// A NOT chain Depth nodes deep, written node by node.
std::vector<std::uint8_t> SbfNotChain(int Depth) {
    std::vector<std::uint8_t> Stream;
    TExpToken Not;
    Not.Kind = TokenKind::UnaryOperator;
    Not.Code = ExpOperatorCode::Not;
    Not.Text = "NOT";
    // The nodes differ only in LeftOffset, so one size serves for the whole chain.
    const std::size_t Size = Not.GetStreamSize();
    std::size_t Position = 0;
    for (int i = 0; i < Depth; ++i) {
        // Each node points to the one written right after it, and the last holds 0 for no child. A
        // chain of three nodes of size S has the offsets S, 2S and 0.
        Not.LeftOffset = i + 1 < Depth ? std::int32_t(Position + Size) : 0;
        Position = Not.WriteToStream(Stream, Position);
    }
    return Stream;
}

TEST_F(SearchBlobFilterRequestsTest, HostileTreesAreRefusedAndAddNothing) {
    TSbfClient C = Connect();
    const std::vector<std::uint8_t> Tree = QuantityTree(false);
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> Cases;
    // Takes every proper prefix, from one byte to one byte short of the whole, so the stream is
    // cut inside each of its parts once.
    for (std::size_t Cut = 1; Cut < Tree.size(); ++Cut)
        Cases.push_back({"cut at " + std::to_string(Cut), {Tree.begin(), Tree.begin() + std::ptrdiff_t(Cut)}});
    Cases.push_back({"100,000 deep", SbfNotChain(100000)});
    std::vector<std::uint8_t> Unknown = Tree;
    // The stream's first four bytes hold a length; the kind lies four bytes beyond the part of
    // that length. With a length of 10 the index would be 4 + 10 + 4 = 18.
    Unknown[4 + GetLittleEndian<std::uint32_t>(Unknown.data()) + 4] = 99;  // the root's kind
    Cases.push_back({"unknown kind", Unknown});
    for (const auto& [Name, Bytes] : Cases) {
        SCOPED_TRACE(Name);
        int Code = 0;
        EXPECT_EQ(C.AddTree(Bytes, &Code), 0u);
        EXPECT_NE(Code, 0);
    }
    // The announced size above the item's.
    EXPECT_EQ(C.Ask(REQUEST_ADDEXPRFILTER, [&](TRemoteItemWriter& W) {
        WriteHandle(W, C.Cursor);
        W.WriteInteger<std::uint32_t>(std::uint32_t(Tree.size() + 1));
        W.WriteItem(Tree.data(), std::uint32_t(Tree.size()));
        WriteFlagItem(W, true);
        WriteFlagItem(W, false);
        WriteFlagItem(W, false);
    }), REZEZO_UNCOMPRESS);
    // Nothing was added: activating all leaves the table whole, and the
    // connection serves a sound tree.
    ASSERT_EQ(C.FilterRequest(REQUEST_ACTIVATEFILTER, 0), 0);
    EXPECT_EQ(ReadActivateFilterReply(C.Items(), C.KeyLength, C.Client->Version).State.RecordCount, 20u);
    EXPECT_NE(C.AddTree(Tree), 0u);
}

// ---- Callback filters ----

TEST_F(SearchBlobFilterRequestsTest, ACallbackFilterAsksTheClientAboutEachRecordAndHoldsItsCursor) {
    TSbfClient C = Connect();
    TSbfClient Second = Connect();
    ASSERT_EQ(C.Ask(REQUEST_ADDCALLBACKFILTER,
                    [&](TRemoteItemWriter& W) { WriteAddCallbackFilter(W, {C.Cursor, false, false}, C.Client->Version); }),
              0);
    const std::uint32_t Filter = ReadAddFilterReply(C.Items(), false).FilterHandle;
    // The records of even physical number pass; inside the first wait a
    // session request is served and a read of the walking cursor refused.
    std::map<std::uint32_t, std::vector<std::uint8_t>> Shown;
    std::vector<int> Nested;
    // Runs on the client's side while it waits for the reply to the activation. The returned byte
    // is the verdict on the record, 1 to pass and 0 to leave out; nullopt gives none.
    C.Client->Answer = [&](std::uint16_t SubCode, TRemoteItemReader& Items) -> std::optional<std::uint8_t> {
        if (SubCode != CallbackFilter) return std::nullopt;
        const TFilterCallbackItems Asked = ReadFilterCallback(Items, C.RecordSize);
        // The image is copied before the nested requests below bring replies of their own.
        Shown[Asked.PhysicalRecordNumber].assign(Asked.Record.begin(), Asked.Record.end());
        // Nested is empty only for the first record, so the two requests are sent once and not for
        // all twenty.
        if (Nested.empty()) {
            Nested.push_back(C.Ask(REQUEST_ADDPASSWORD, [](TRemoteItemWriter& W) { WriteTextItem(W, "geslo"); }));
            Nested.push_back(C.Ask(REQUEST_GETNEXTRECORD,
                                   [&](TRemoteItemWriter& W) { WriteHandleNumber(W, {C.Cursor, C.Position(), 1}); }));
        }
        return std::uint8_t(Asked.PhysicalRecordNumber % 2 == 0);
    };
    ASSERT_EQ(C.FilterRequest(REQUEST_ACTIVATEFILTER, Filter), 0);
    const TCursorState State = ReadActivateFilterReply(C.Items(), C.KeyLength, C.Client->Version).State;
    EXPECT_EQ(Nested, (std::vector<int>{0, REZEZO_REMOTEINVREQUEST}));
    // Even physical numbers among 1 to 20 are ten.
    EXPECT_EQ(State.RecordCount, 10u);
    // Each value is the physical record number of the record shown with
    // it, as a local cursor over the same files reads them.
    std::map<std::uint32_t, std::vector<std::uint8_t>> Local;
    OnTable("Artikli", false, [&](TDataCursor& L) {
        auto R = korvex::testing::NewRecordBuffer(L);
        L.SetToBegin();
        while (L.GetNextRecord(R->Data.get()) == 0)
            Local[std::uint32_t(L.GetPhysicalRecordNumber())].assign(R->Data.get(), R->Data.get() + L.GetRecordSize());
    });
    // Twenty entries mean the client was asked about each record, including those it turned down.
    EXPECT_EQ(Shown.size(), 20u);
    EXPECT_TRUE(Shown == Local);
    // Another session's cursor was never held.
    EXPECT_EQ(Second.Next().size(), Second.RecordSize);
}

TEST_F(SearchBlobFilterRequestsTest, AClientThatLeavesMidWalkLetsNoFurtherRecordPass) {
    TSbfClient C = Connect();
    ASSERT_EQ(C.Ask(REQUEST_ADDCALLBACKFILTER,
                    [&](TRemoteItemWriter& W) { WriteAddCallbackFilter(W, {C.Cursor, false, false}, C.Client->Version); }),
              0);
    const std::uint32_t Filter = ReadAddFilterReply(C.Items(), false).FilterHandle;
    int Asked = 0;
    C.Client->Answer = [&](std::uint16_t SubCode, TRemoteItemReader&) -> std::optional<std::uint8_t> {
        if (SubCode != CallbackFilter) return std::nullopt;
        // The first two records pass; at the third the client breaks the connection instead of
        // answering.
        if (++Asked == 3) {
            C.Client->DropWithReset();
            return std::nullopt;
        }
        return 1;
    };
    EXPECT_LT(C.FilterRequest(REQUEST_ACTIVATEFILTER, Filter), 0);  // no reply
    // A count still at 3 shows that the callback was not run again after the drop.
    EXPECT_EQ(Asked, 3);
    // Once the walk is over the session is dead: still listed with its
    // user, no longer connected.
    server::TDataServer& Data = Server.server();
    // Sessions are numbered from 1, so the search goes through the numbers and picks this client's
    // by handle. An empty current address next to a remembered last one tells a dropped session
    // from a connected one.
    const auto Dead = [&] {
        for (std::int32_t Number = 1; Number <= Data.GetSessionCount(); ++Number) {
            server::TDataServer::TSessionInfo Info;
            if (Data.GetSessionInfo(Number, Info) && Info.Handle == C.Client->Handle)
                return Info.UserName == "Bor" && Info.CurrentAddress.empty() && Info.LastAddress == "127.0.0.1";
        }
        return false;
    };
    // The server notices the loss on its own thread, so the test polls for up to 200 times 25 ms,
    // five seconds, and stops as soon as the state is reached.
    for (int Try = 0; Try < 200 && !Dead(); ++Try) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_TRUE(Dead());
    // Has to come before Other connects, which would raise the count to 1.
    EXPECT_EQ(Data.GetConnectedSessionCount(), 0);
    // The engine's session outlives the connection.
    EXPECT_NE(Data.FindEngineSession(C.Client->Handle), nullptr);
    // The server goes on serving others.
    TSbfClient Other = Connect();
    EXPECT_EQ(Other.Next().size(), Other.RecordSize);
}

}  // namespace
