// A remote cursor over loopback against the scripted peer, whose replies
// come from a local cursor over a real table: open and close, the mirrored
// position, reads through the record block, editing, locks, the update-error
// callback, hostile replies and lost connections.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_error.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/tables/index_file_format.h"
#include "engine/core/values/field_types.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/engine_hooks.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/cursor/testing/remote_cursor_peer.h"
#include "engine/expr/exp_stream.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/testing/evaluate_text.h"
#include "engine/expr/testing/fake_column_source.h"
#include "engine/expr/testing/fake_query_statement.h"
#include "engine/expr/testing/parse_text.h"
#include "platform/os/temp_dir_testsupport.h"
#include "engine/cursor/remote/remote_cursor_fixture_testsupport.h"

namespace korvex::testing {
namespace remote_cursor_records_test {

using namespace rezezo;
using namespace remote_cursor_fixture;

// ---- Writers fed from a real cursor ----

struct TPositionCase {
    const char* Name;
    // Moves the local cursor to the place that the open reply will describe.
    std::function<void(TDataCursor&)> Place;
    // Picks both the direction of the scripted block and the read call made on the remote cursor,
    // which have to agree.
    bool Forward;
};

// Works in two passes: the first queues the replies of the four cases and keeps what they hold,
// the second opens a remote cursor per case and compares it under the same index.
TEST_F(RemoteCursorRecords, TheStateStructureAndBlockOfALocalCursorReadBackIntoTheSameValues) {
    Fill(2000);
    const std::vector<TPositionCase> Cases = {
        {"at BOF", [](TDataCursor&) {}, true},
        {"at EOF reading back", [](TDataCursor& C) { C.SetToEnd(); }, false},
        {"in physical order", [](TDataCursor& C) {
             C.SetActiveIndex(TDataCursor::NoIndex);
             C.SetToRecNo(700);
         }, true},
        {"in a range of PoZalogi", [](TDataCursor& C) {
             C.SetIndexName("PoZalogi");
             auto Low = NewRecordBuffer(C), High = NewRecordBuffer(C);
             SetIntField(C, *Low, "Zaloga", 100);
             // Zaloga is 2000 - i in this table, so the bounds 100 and 140 belong to the records
             // 1900 and 1860.
             SetIntField(C, *High, "Zaloga", 140);
             C.SetRange(false, Low->Data.get(), 1, High->Data.get(), 1);
             C.SetToBegin();
         }, true},
    };
    std::vector<TPositionCase> Run;
    std::vector<TCursorState> Opened;
    // Has its full size from the start, because RecordBlockItems is given the address of the entry
    // it fills.
    std::vector<std::vector<TBlockEntry>> Blocks(Cases.size());
    std::vector<TTableStructure> Structures;
    std::vector<std::uint8_t> Indexes;
    for (std::size_t i = 0; i < Cases.size(); ++i) {
        // Reopening gives each case a fresh cursor instead of one with the index, range or
        // position of the case before.
        Local->CloseCursor();
        Local->OpenCursor();
        Cases[i].Place(*Local);
        // State, structure and index number are kept before the block is built, as
        // RecordBlockItems moves Local on through the records it reads.
        Opened.push_back(LocalCursorState(*Local));
        Structures.push_back(LocalTableStructure(*Local));
        Indexes.push_back(Local->GetIndexNumber());
        ScriptOpen();
        // One reply holds three entries, so the three reads of the second pass cost a single
        // request. The two empty answers are for closing the cursor.
        Peer->Answer(0, RecordBlockItems(*Local, Cases[i].Forward, 3, &Blocks[i])).Answer(0).Answer(0);
    }
    Start();
    for (std::size_t i = 0; i < Cases.size(); ++i) {
        SCOPED_TRACE(Cases[i].Name);
        // The cursor dies at the end of each round, so the next one is again the table's first
        // user and needs the structure that ScriptOpen sends.
        auto Cursor = OpenRemote();
        ExpectMirrors(*Cursor, Opened[i]);
        const TTableStructure& S = Structures[i];
        TDataTable& T = *Cursor->Table();
        EXPECT_EQ(DataHeaderWithoutTime(T.GetDataHeader()), DataHeaderWithoutTime(HeaderFromImage(S.DataHeader)));
        ASSERT_EQ(Cursor->GetFieldCount(), S.Fields.size());
        // Field numbers start at 1 and the received list at 0. The comparison covers the first
        // StoredSize bytes of a descriptor.
        for (int f = 1; f <= Cursor->GetFieldCount(); ++f)
            EXPECT_TRUE(std::equal(S.Fields[std::size_t(f - 1)].Bytes.begin(),
                                   S.Fields[std::size_t(f - 1)].Bytes.begin() + TFieldDescriptor::StoredSize,
                                   Cursor->GetPhysicalFieldDescAt(f)->Bytes.begin()));
        EXPECT_TRUE(std::equal(S.IndexHeader.begin(), S.IndexHeader.end(), T.GetIndexHeader().Bytes.begin()));
        // The bound is inclusive because the count leaves out the primary: a count of 1 means that
        // descriptors 0 and 1 are compared.
        for (std::uint8_t n = 0; n <= T.GetIndexCount(); ++n)
            EXPECT_EQ(T.GetIndexDesc(n).Bytes, S.Indexes[n].Bytes);
        EXPECT_TRUE(std::equal(S.BlobHeader.begin(), S.BlobHeader.end(), T.GetBlobHeader().Bytes.begin()));
        EXPECT_EQ(Cursor->GetIndexNumber(), Indexes[i]);
        std::vector<std::uint8_t> Record(Cursor->GetRecordSize());
        for (const TBlockEntry& Entry : Blocks[i]) {
            const TErrorCode Code =
                Cases[i].Forward ? Cursor->GetNextRecord(Record.data()) : Cursor->GetPriorRecord(Record.data());
            EXPECT_EQ(Code, Entry.Code);
            // An entry with another code, such as one for the end of the table, brings no record
            // to compare.
            if (Code == 0) {
                EXPECT_EQ(Record, Entry.Record);
            }
            // The block arrived whole, yet the cursor must show the state of the entry just read
            // and not that of the last one received.
            ExpectMirrors(*Cursor, Entry.State);
        }
    }
    Finish();
}

// ---- Positioning ----

TEST_F(RemoteCursorRecords, PositioningRequestsCarryTheirItemsAndTheCursorTakesTheStateTheyReturn) {
    Fill(6);
    ScriptOpen();
    // Kept before Local changes to PoZalogi, since requests sent under the primary are decoded
    // with this length.
    const std::uint16_t PrimaryKey = Local->KeyLength();
    std::vector<TCursorState> States;
    // Each reply: what Head writes, the state of Local as it now stands,
    // then what Tail writes.
    const auto Answer = [&](const std::function<void(TRemoteItemWriter&)>& Head,
                            const std::function<void(TRemoteItemWriter&)>& Tail) {
        // Saved in the order of the replies: States[0] belongs to the 200, States[1] to the 210,
        // and so on up to States[5] for the 240.
        States.push_back(LocalCursorState(*Local));
        Peer->Answer(0, CursorReplyItems([&](TRemoteItemWriter& W) {
            if (Head) Head(W);
            WriteCursorState(W, States.back());
            if (Tail) Tail(W);
        }));
    };
    Local->SetToEnd();
    Answer({}, {});  // 200
    Local->SetToRecNo(3);
    Answer({}, {});  // 210
    Local->SetToRecNo(2);
    std::vector<std::uint8_t> Bookmark;
    Local->GetBookmark(Bookmark);
    // The reply to a bookmark request begins with a flag for whether it was found, and the state
    // follows it.
    Answer([](TRemoteItemWriter& W) { WriteFlagItem(W, true); }, {});  // 340
    Local->SetIndexName("PoZalogi");
    Answer({}, {});  // 180
    // Local has not moved since the 180, so the refresh returns the same state again.
    Answer({}, {});  // 330
    std::vector<std::uint8_t> Current(Local->GetRecordSize());
    // Steps Local onto the first record of PoZalogi, so that the 240 returns a real record
    // together with a state that differs from the one before.
    Local->GetNextRecord(Current.data());
    Answer([](TRemoteItemWriter& W) { W.WriteInteger<std::uint16_t>(0); },
           [&](TRemoteItemWriter& W) { WriteFixedItem(W, Current); });  // 240
    Peer->Answer(0).Answer(0);
    Start();
    {
        auto Cursor = OpenRemote();
        Cursor->SetToEnd();
        ExpectMirrors(*Cursor, States[0]);
        EXPECT_TRUE(Cursor->SetToRecNo(3));
        ExpectMirrors(*Cursor, States[1]);
        EXPECT_TRUE(Cursor->SetToBookmark(Bookmark, false));
        ExpectMirrors(*Cursor, States[2]);
        // A bookmark of another length is not found and asks nothing.
        EXPECT_FALSE(Cursor->SetToBookmark(std::vector<std::uint8_t>(3), true));
        Cursor->SetIndexName("PoZalogi");
        EXPECT_EQ(Cursor->GetIndexNumber(), 1);
        // The key length has to follow the new index at once, because the state in the same reply
        // is already written with the new key.
        EXPECT_EQ(Cursor->KeyLength(), Local->KeyLength());
        ExpectMirrors(*Cursor, States[3]);
        Cursor->Refresh();
        ExpectMirrors(*Cursor, States[4]);
        auto Buffer = NewRecordBuffer(*Cursor);
        EXPECT_EQ(Cursor->CloneCurRecord(Buffer.get()), 0);
        // The tail of the 240 reply is the record, so the buffer must equal what Local read.
        EXPECT_EQ(Bytes(*Buffer, Current.size()), Current);
        ExpectMirrors(*Cursor, States[5]);
    }
    const auto Requests = Finish();
    std::vector<std::uint16_t> Codes;
    for (const TPeerRequest& R : Requests) Codes.push_back(R.Header.Code);
    EXPECT_EQ(Codes, (std::vector<std::uint16_t>{0, 60, 140, 150, 200, 210, 340, 180, 330, 240, 160, 170}));
    {
        // Index 5 is the 210, after 0, 60, 140, 150 and 200. It is decoded without a key length,
        // so it carries no position.
        TPeerItemReader Reader(Requests[5].Items);
        EXPECT_EQ(ReadHandleNumber(*Reader, std::nullopt).Number, 3u);
    }
    {
        TPeerItemReader Reader(Requests[6].Items);
        const TSetToBookmarkRequest Request = ReadSetToBookmark(*Reader, PrimaryKey);
        EXPECT_EQ(Request.Bookmark, Bookmark);
        EXPECT_FALSE(Request.Nearest);
    }
    {
        // The position goes with the old index's key.
        TPeerItemReader Reader(Requests[7].Items);
        const TSetIndexNameRequest Request = ReadSetIndexName(*Reader, PrimaryKey);
        EXPECT_EQ(Request.IndexName, "PoZalogi");
        // States[2] is where the bookmark request left the cursor, on record 2 under the primary.
        EXPECT_EQ(Request.Position.Key, States[2].Key);
    }
    TPeerItemReader Reader(Requests[8].Items);
    // By the time of the refresh the position is a PoZalogi key, so it is decoded with the length
    // Local has now.
    EXPECT_EQ(ReadHandlePosition(*Reader, Local->KeyLength()).Position.Key, States[3].Key);
}

TEST_F(RemoteCursorRecords, ASecondCursorOfTheTableOpensWithoutAStructureAndStandsOnTheFirstsRecord) {
    Fill(4);
    ScriptOpen();
    Local->SetToRecNo(3);
    // The second cursor gets its own handle, 0x78, and no structure, because the client already
    // holds a table object for this table.
    Peer->Answer(0, HandleItems(CursorHandle + 1)).Answer(0, OpenReplyItems(*Local, false));
    const TCursorState Target = LocalCursorState(*Local);
    Peer->Answer(0, StateItems(*Local));
    // Two cursors close here, and each needs an answer for its 160 and its 170.
    Peer->Answer(0).Answer(0).Answer(0).Answer(0);
    Start();
    std::vector<std::uint8_t> FirstKey;
    {
        auto First = OpenRemote();
        auto Second = OpenRemote();
        // Both cursors share one table object, which is where the second takes its three fields
        // from.
        EXPECT_EQ(Second->Table(), First->Table());
        EXPECT_EQ(Second->GetFieldCount(), 3);
        // Read before the call, to show later that the request carried the position of the first
        // cursor as the client knew it.
        First->GetBookmark(FirstKey);
        Second->SetToCursor(*First);
        ExpectMirrors(*Second, Target);
    }
    const auto Requests = Finish();
    // Two requests for connection and directory, four for two opens, one SetToCursor and four for
    // two closes make eleven, with SetToCursor at index 6.
    ASSERT_EQ(Requests.size(), 11u);
    ASSERT_EQ(Requests[6].Header.Code, REQUEST_SETTOCURSOR);
    TPeerItemReader Reader(Requests[6].Items);
    const TSetToCursorRequest Request = ReadSetToCursor(*Reader, Local->KeyLength(), Local->KeyLength());
    EXPECT_EQ(Request.Handle, CursorHandle + 1);
    EXPECT_EQ(Request.Other, CursorHandle);
    EXPECT_EQ(Request.OtherPosition.Key, FirstKey);
}

// ---- Read-ahead ----

TEST_F(RemoteCursorRecords, ReadAheadAsksTheServerOncePerBlockAndAgainAfterARequestThatMoves) {
    Fill(60);
    ScriptOpen();
    // Each call to RecordBlockItems goes on from where the last one left Local, so these three
    // blocks hold the records 1 to 4, 5 to 8 and 9 to 12.
    Peer->Answer(0, RecordBlockItems(*Local, true, 4))
        .Answer(0)  // 310
        .Answer(0, RecordBlockItems(*Local, true, 4))
        .Answer(0, RecordBlockItems(*Local, true, 4));
    // Takes Local back to the start, so that the block after the 190 begins with record 1 again.
    Local->SetToBegin();
    Peer->Answer(0, StateItems(*Local)).Answer(0, RecordBlockItems(*Local, true, 4));
    Peer->Answer(0, RecordBlockItems(*Local, true, 20));
    // One entry although the client will ask for many more: a server may return fewer than
    // requested.
    Peer->Answer(0, RecordBlockItems(*Local, true, 1));
    Peer->Answer(0).Answer(0);
    Start();
    {
        auto Cursor = OpenRemote();
        Cursor->ReadAheadRecordCount = 4;
        std::vector<std::uint8_t> Record(Cursor->GetRecordSize());
        for (int i = 0; i < 8; ++i) {
            ASSERT_EQ(Cursor->GetNextRecord(Record.data()), 0);
            // The flush (310) falls in the middle of the first block and must not discard it.
            // Reads 3 and 4 still come from that block.
            if (i == 1) Cursor->FlushBuffers(false, false);
        }
        // Eight reads at four records a block make two requests, despite the flush between them.
        EXPECT_EQ(Peer->RequestCount(REQUEST_GETNEXTRECORD), 2);
        // A 190 in the middle of a block: the next read asks again.
        for (int i = 0; i < 2; ++i) ASSERT_EQ(Cursor->GetNextRecord(Record.data()), 0);
        Cursor->SetToBegin();
        EXPECT_EQ(Cursor->GetNextRecord(Record.data()), 0);
        // Had the two entries left from the old block been served, this would be record 11 and not
        // record 1.
        EXPECT_EQ(Cursor->GetRecordNumber(), 1);
        // The third request brought the block that was cut off, the fourth the one after
        // SetToBegin.
        EXPECT_EQ(Peer->RequestCount(REQUEST_GETNEXTRECORD), 4);
        // Three entries of the last block are left; a new read-ahead takes
        // effect with the next block.
        for (int i = 0; i < 3; ++i) ASSERT_EQ(Cursor->GetNextRecord(Record.data()), 0);
        Cursor->ReadAheadRecordCount = 20;
        // The last old entry was used up just before, so the first of these reads asks for 20 and
        // the other nineteen take the rest of that block.
        for (int i = 0; i < 20; ++i) ASSERT_EQ(Cursor->GetNextRecord(Record.data()), 0);
        EXPECT_EQ(Peer->RequestCount(REQUEST_GETNEXTRECORD), 5);
        Cursor->ReadAheadRecordCount = INT_MAX;
        // 65,536 bytes. With a read-ahead of INT_MAX it is this limit that decides how many
        // records the client asks for.
        Remote.RemoteLimits.MaxMessageSize = 1 << 16;
        ASSERT_EQ(Cursor->GetNextRecord(Record.data()), 0);
    }
    const auto Requests = Finish();
    std::vector<std::uint32_t> Counts;
    for (const TPeerRequest& R : Requests) {
        if (R.Header.Code != REQUEST_GETNEXTRECORD) continue;
        TPeerItemReader Reader(R.Items);
        // The number in the request is the count of records asked for, after the client has fitted
        // it to the message limit.
        Counts.push_back(ReadHandleNumber(*Reader, Local->KeyLength()).Number);
    }
    ASSERT_EQ(Counts.size(), 6u);
    EXPECT_EQ(std::vector<std::uint32_t>(Counts.begin(), Counts.begin() + 5),
              (std::vector<std::uint32_t>{4, 4, 4, 4, 20}));
    // The largest read-ahead asks for what one reply under the limit holds:
    // that many entries of this table encode within it.
    const std::uint32_t Most = Counts[5];
    // Guards against a count that keeps the limit merely by being far too small.
    EXPECT_GT(Most, 100u);
    TCursorState State = LocalCursorState(*Local);
    std::vector<std::uint8_t> Record(Local->GetRecordSize());
    // Encodes as many entries as the client asked for, with the state and record size of this
    // table, to check that they fit in 65,536 bytes.
    const TPeerItems Full = WrittenPeerItems([&](TRemoteItemWriter& W) {
        for (std::uint32_t i = 0; i < Most; ++i) WriteRecordReply(W, 0, State, Record);
    });
    EXPECT_LE(EncodePeerMessage({0, Full}).size(), std::size_t(1) << 16);
}

// ---- Editing and locks ----

TEST_F(RemoteCursorRecords, EditsMarkAndDropTheRecordLockAndLocksGoThroughTheServer) {
    Fill(5);
    // Moves Local onto the first record without fetching it, so the replies carry the number of a
    // real record that can be locked.
    Local->GetNextRecord(nullptr);
    const std::uint32_t Physical = std::uint32_t(Local->GetPhysicalRecordNumber());
    const TPeerItems CurrentRecord = CursorReplyItems([&](TRemoteItemWriter& W) {
        // A pattern that is not in the table, so that finding it in the buffer proves the bytes
        // came from the reply.
        std::vector<std::uint8_t> Record(Local->GetRecordSize(), 0x5A);
        WriteRecordReply(W, 0, LocalCursorState(*Local), Record);
    });
    const TPeerItems State = StateItems(*Local);
    ScriptOpen();
    Peer->Answer(0, CurrentRecord)  // 230
        .Answer(0)                  // 300
        .Answer(0, CurrentRecord)   // 230
        .Answer(0, State)           // 280, releasing the lock
        .Answer(0, State)           // 270
        .Answer(0, State)           // 290
        .Answer(0, State)           // 390
        .Answer(0)                  // 400
        .Answer(0)                  // 410
        .Answer(0, {PeerInteger<std::uint64_t>(123456789012ull)})  // 451
        .Answer(0)                                                 // 320
        .Answer(0)                                                 // 160
        .Answer(0);                                                // 170
    Start();
    {
        auto Cursor = OpenRemote();
        TDataTable& T = *Cursor->Table();
        auto Buffer = NewRecordBuffer(*Cursor);
        EXPECT_EQ(Cursor->GetCurRecord(*Buffer, true), 0);
        EXPECT_EQ(Bytes(*Buffer, Cursor->GetRecordSize()), std::vector<std::uint8_t>(Cursor->GetRecordSize(), 0x5A));
        // The lock itself is the server's. The client marks it in its table object under the
        // physical record number taken from the returned state.
        EXPECT_TRUE(T.IsRecordLocked(Physical));
        Cursor->CancelRecord();
        // Cancelling sends the 300 and drops the mark, so the next edit has to ask for the record
        // and its lock again.
        EXPECT_FALSE(T.IsRecordLocked(Physical));
        Cursor->GetCurRecord(*Buffer, true);
        EXPECT_TRUE(T.IsRecordLocked(Physical));
        Cursor->ModifyRecord(*Buffer, true, true, false);
        // The 280 told the server to release the lock, so the client's mark goes with it and no
        // separate unlock is sent.
        EXPECT_FALSE(T.IsRecordLocked(Physical));
        Cursor->AppendRecord(*Buffer, false, true, false, false, false);
        Cursor->DeleteRecord(*Buffer, true);
        Cursor->LockTable();
        EXPECT_TRUE(T.Locks.TableLocked);
        Cursor->UnlockTable();
        EXPECT_FALSE(T.Locks.TableLocked);
        // A lock the server holds for this cursor, released there and here;
        // LocalOnly releases only the mark.
        Cursor->LockRecord(3);
        // LockRecord only set the mark, without a request. This call does reach the server, as the
        // single 410 of the list.
        Cursor->UnlockRecord(3);
        Cursor->LockRecord(4);
        Cursor->UnlockRecord(4, true);
        EXPECT_FALSE(T.IsRecordLocked(4));
        // The value is above 4,294,967,295, so it would not survive a 32-bit size on its way.
        EXPECT_EQ(Cursor->TableSize(), 123456789012ull);
        Cursor->FlushOSBuffers();
        // A read-only cursor refuses before any request.
        Cursor->ReadOnly = true;
        // The code list below holds one 270, from the append further up, so this one was turned
        // down on the client.
        EXPECT_EQ(CatchEngineError([&] { Cursor->AppendRecord(*Buffer, false, true, false, false, false); }).ErrorCode,
                  REZEZO_OSEACCES);
    }
    const auto Requests = Finish();
    std::vector<std::uint16_t> Codes;
    for (const TPeerRequest& R : Requests) Codes.push_back(R.Header.Code);
    EXPECT_EQ(Codes, (std::vector<std::uint16_t>{0, 60, 140, 150, 230, 300, 230, 280, 270, 290, 390, 400, 410, 451,
                                                 320, 160, 170}));
    const std::uint16_t K = Local->KeyLength();
    const std::uint32_t Size = Local->GetRecordSize();
    {
        TPeerItemReader Reader(Requests[4].Items);
        EXPECT_TRUE(ReadGetCurRecord(*Reader, K, Size).ForEdit);
    }
    // Index 7 is the 280 and index 8 the 270. They share a layout, so one decoder reads both when
    // given the code.
    for (const std::size_t At : {std::size_t(7), std::size_t(8)}) {
        // The BLOB updates close 280 and 270: none.
        EXPECT_EQ(Requests[At].Items.back(), PeerInteger<std::uint32_t>(0));
        TPeerItemReader Reader(Requests[At].Items);
        const TRecordChangeRequest Change = ReadRecordChange(*Reader, Requests[At].Header.Code, K, Size);
        EXPECT_EQ(Change.Record, std::vector<std::uint8_t>(Size, 0x5A));
        // The modification asked for its lock to be released; an append holds no record lock to
        // release.
        EXPECT_EQ(Change.ReleaseLock, At == 7);
    }
    // Index 12 is the 410. The unlock with LocalOnly for record 4 left no trace in the list.
    TPeerItemReader Unlock(Requests[12].Items);
    EXPECT_EQ(ReadHandleNumber(*Unlock, K).Number, 3u);
}

// ---- The update-error callback ----

struct TUpdateErrorSeen {
    std::uint8_t Kind = 0;
    TErrorCode Code = 0;
    std::string Message;
    std::vector<std::uint8_t> Current;
    // Filled in by the test before the hook runs, since the hook is handed a record without its
    // length.
    std::size_t Size = 0;
};

// Keeps what the cursor passes and copies the record's bytes, so the test can compare them after
// the call. Current must not be null here. The 3 it returns is the action that has to arrive at
// the server.
std::int32_t SeeUpdateError(void* Owner, std::uint8_t Kind, const EREZEZOEngineError& Error, const TRecord* Current) {
    auto& Seen = *static_cast<TUpdateErrorSeen*>(Owner);
    Seen.Kind = Kind;
    Seen.Code = Error.ErrorCode;
    Seen.Message = Error.ErrorMessage;
    Seen.Current.assign(Current->Data.get(), Current->Data.get() + Seen.Size);
    return 3;
}

class RemoteCursorUpdateError : public RemoteCursorRecords, public ::testing::WithParamInterface<std::uint32_t> {
protected:
    // The base queues the connect reply in its constructor and needs the version by then.
    // googletest sets the parameter before it constructs the test, so GetParam() already works
    // here.
    RemoteCursorUpdateError() : RemoteCursorRecords(GetParam()) {}
};

TEST_P(RemoteCursorUpdateError, TheHookGetsKindErrorAndTheSecondRecordAndItsActionIsTheAnswer) {
    const std::uint32_t Version = GetParam();
    Fill(3);
    const std::uint32_t Size = Local->GetRecordSize();
    // Different fillings, so the check on Seen.Current can tell which of the two records the hook
    // was given.
    const std::vector<std::uint8_t> First(Size, 0x11), Second(Size, 0x22);
    ScriptOpen();
    Peer->ReceiveRequest();  // the 190 the callback comes with
    SendCursorCallback(*Peer, CallbackUpdateError,
                       [&](TRemoteItemWriter& W) {
                           WriteUpdateErrorCallback(W, {First, Second, 9, 1, 1}, Version);
                           TErrorReplyContext Context;
                           Context.Texts[2] = "Artikli";
                           Context.Texts[5] = "Key violation";
                           // The error travels in the callback as a second part after the records,
                           // and its texts are what the client builds the message from.
                           WriteErrorReply(W, Context, Version);
                       },
                       true);
    // Queued behind the callback: the 190 gets its reply after the client has answered the hook's
    // question.
    Peer->Reply({0, StateItems(*Local)}).Answer(0).Answer(0);
    Start();
    TUpdateErrorSeen Seen;
    Seen.Size = Size;
    {
        auto Cursor = OpenRemote();
        Cursor->SetOnUpdateError(&Seen, SeeUpdateError);
        Cursor->SetToBegin();
    }
    const auto Requests = Finish();
    EXPECT_EQ(Seen.Kind, 1);
    // The hook sees the code for an error from a remote callback; the server's reason is found in
    // the message text.
    EXPECT_EQ(Seen.Code, REZEZO_REMOTECALLBACK);
    EXPECT_NE(Seen.Message.find("Key violation"), std::string::npos) << Seen.Message;
    EXPECT_EQ(Seen.Current, Second);
    ASSERT_GE(Requests.size(), 6u);
    // Index 4 is the 190 and index 5 the answer, sent while the 190 was still waiting for its
    // reply.
    EXPECT_EQ(Requests[5].Header.Code, REQUEST_CALLBACKRESPONSE);
    // One item with the single byte 3, the value that SeeUpdateError returned.
    EXPECT_EQ(Requests[5].Items, TPeerItems{{3}});
}

// Runs the test once per version. The version goes into the writers of the callback and its error,
// and the hook must see the same values from both.
INSTANTIATE_TEST_SUITE_P(Versions, RemoteCursorUpdateError, ::testing::Values(42600u, 41800u));

// ---- Hostile replies ----

struct THostileCase {
    const char* Name;
    // Builds the damaged reply from the local cursor, so that everything but the intended damage
    // is well formed.
    std::function<TPeerItems(TDataCursor& Local)> Reply;
    // Makes the request on the remote cursor whose reply is the damaged one.
    std::function<void(TDataCursor& Remote)> Call;
    TErrorCode Expected;
};

TEST_F(RemoteCursorRecords, HostileRepliesRaiseAndTheNextRequestWorks) {
    Fill(5);
    // Takes a true state, lets the caller spoil it and encodes it, so a case can differ from a
    // good reply in a single value.
    const auto State = [](TDataCursor& L, const std::function<void(TCursorState&)>& Spoil) {
        TCursorState S = LocalCursorState(L);
        Spoil(S);
        return CursorReplyItems([&](TRemoteItemWriter& W) { WriteCursorState(W, S); });
    };
    const auto SetToBegin = [](TDataCursor& C) { C.SetToBegin(); };
    const std::vector<THostileCase> Cases = {
        {"a state cut before its last item",
         [&](TDataCursor& L) {
             // Starts from a complete reply and drops one item, so the reader runs out of items
             // before the state is finished.
             TPeerItems Items = State(L, [](TCursorState&) {});
             Items.pop_back();
             return Items;
         },
         SetToBegin, REZEZO_UNCOMPRESS},
        {"a state key longer than the key length",
         [&](TDataCursor& L) { return State(L, [](TCursorState& S) { S.Key.push_back(0); }); }, SetToBegin,
         REZEZO_UNCOMPRESS},
        {"a record one byte short",
         [](TDataCursor& L) {
             return CursorReplyItems([&](TRemoteItemWriter& W) {
                 // The length is what is wrong here. A client that copied it unchecked would leave
                 // the buffer's last byte unset or read past the item.
                 WriteRecordReply(W, 0, LocalCursorState(L), std::vector<std::uint8_t>(L.GetRecordSize() - 1));
             });
         },
         [](TDataCursor& C) {
             auto Buffer = NewRecordBuffer(C);
             C.GetCurRecord(*Buffer, false);
         },
         REZEZO_UNCOMPRESS},
        {"a block entry without its record",
         [](TDataCursor& L) {
             return CursorReplyItems([&](TRemoteItemWriter& W) {
                 // The code 0 promises a record, but the entry ends after its state.
                 W.WriteInteger<std::uint16_t>(0);
                 WriteCursorState(W, LocalCursorState(L));
             });
         },
         [](TDataCursor& C) { C.GetNextRecord(nullptr); }, REZEZO_UNCOMPRESS},
        {"a found record one byte short",
         [](TDataCursor& L) {
             return CursorReplyItems([&](TRemoteItemWriter& W) {
                 WriteFoundReply(W, true, LocalCursorState(L), std::vector<std::uint8_t>(L.GetRecordSize() - 1));
             });
         },
         [](TDataCursor& C) {
             auto Buffer = NewRecordBuffer(C);
             SetTextField(C, *Buffer, "Naziv", "Artikel 00002");
             std::vector<std::uint8_t> Out(C.GetRecordSize());
             C.Find(false, Buffer->Data.get(), 0, false, 0, Out.data());
         },
         REZEZO_UNCOMPRESS},
        {"a found reply without its state",
         [](TDataCursor&) { return CursorReplyItems([](TRemoteItemWriter& W) { WriteFoundReply(W, true, {}, {}); }); },
         [](TDataCursor& C) {
             auto Buffer = NewRecordBuffer(C);
             const std::int16_t Field = 1;
             C.Locate(1, &Field, Buffer.get(), false, 0, nullptr);
         },
         REZEZO_UNCOMPRESS},
    };
    ScriptOpen();
    // Pairs each damaged reply with a good state, which answers the SetToBegin that follows in the
    // loop.
    for (const THostileCase& Case : Cases) Peer->Answer(0, Case.Reply(*Local)).Answer(0, StateItems(*Local));
    Peer->Answer(0).Answer(0);
    Start();
    {
        auto Cursor = OpenRemote();
        for (const THostileCase& Case : Cases) {
            SCOPED_TRACE(Case.Name);
            const std::int32_t Before = Cursor->GetPhysicalRecordNumber();
            EXPECT_EQ(CatchEngineError([&] { Case.Call(*Cursor); }).ErrorCode, Case.Expected);
            // A reply has to be read to its end before the cursor takes over its state, so a
            // refused one leaves the position where it was.
            EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), Before);
            // Shows that the error did not put the connection out of step: the next reply is
            // matched to the next request.
            EXPECT_NO_THROW(Cursor->SetToBegin());
        }
    }
    Finish();
}

struct THostileOpenCase {
    const char* Name;
    // Changes one value of a true structure, so a case tests a single check.
    std::function<void(TTableStructure&)> Spoil;
    TErrorCode Expected;
};

TEST_F(RemoteCursorRecords, AReceivedStructureThatNoFileCouldHaveIsADamagedHeader) {
    Fill(3);
    const std::vector<THostileOpenCase> Cases = {
        {"2,000 fields",
         [](TTableStructure& S) { PutLittleEndian<std::uint16_t>(&S.DataHeader[data_header_layout::FieldCount], 2000); },
         REZEZO_HEADERCORRUPT},
        {"an offset past the record",
         [](TTableStructure& S) { S.Fields[1].SetNullOffset(std::uint16_t(S.Fields[1].NullOffset() + 4000)); },
         REZEZO_HEADERCORRUPT},
        {"31 secondary indexes", [](TTableStructure& S) { S.IndexHeader[index_header_layout::IndexCount] = 31; },
         REZEZO_HEADERCORRUPT},
    };
    // One handle serves for the whole test, because the same cursor object is opened again and
    // again. A failed open sends 160 but keeps the handle.
    Peer->Answer(0, HandleItems(CursorHandle));
    for (const THostileOpenCase& Case : Cases) {
        TOpenCursorReply Reply;
        // Taken anew for each case, so the damage of one does not carry over to the next.
        Reply.Structure = LocalTableStructure(*Local);
        Case.Spoil(*Reply.Structure);
        Reply.State = LocalCursorState(*Local);
        Reply.IndexNumber = 0;
        // The version given to the writer has to be the one that the fixture's peer reports when
        // the client connects, 42600 by default.
        Peer->Answer(0, WrittenPeerItems([&](TRemoteItemWriter& W) { WriteOpenCursorReply(W, Reply, 42600); }))
            .Answer(0);  // 160 of the failed open
    }
    // Without a structure for the table's first user: 15002.
    Peer->Answer(0, OpenReplyItems(*Local, false)).Answer(0);
    // The last open gets an undamaged reply, and the two empty answers are for closing and
    // destroying the cursor.
    Peer->Answer(0, OpenReplyItems(*Local, true)).Answer(0).Answer(0);
    Start();
    {
        TDataCursor Cursor(*RemoteDirectory, false);
        Cursor.SetTableName("Artikli");
        for (const THostileOpenCase& Case : Cases) {
            SCOPED_TRACE(Case.Name);
            EXPECT_EQ(CatchEngineError([&] { Cursor.OpenCursor(); }).ErrorCode, Case.Expected);
            // A refused structure must leave the cursor closed, or the next OpenCursor of the loop
            // would not start from scratch.
            EXPECT_FALSE(Cursor.IsOpen());
        }
        EXPECT_EQ(CatchEngineError([&] { Cursor.OpenCursor(); }).ErrorCode, REZEZO_UNCOMPRESS);
        Cursor.OpenCursor();
        // Three fields and three records show that none of the refused structures stayed behind in
        // the client.
        EXPECT_EQ(Cursor.GetFieldCount(), 3);
        EXPECT_EQ(Cursor.GetRecordCount(), 3);
    }
    Finish();
}

// ---- Lost replies and a lost server ----

TEST_F(RemoteCursorRecords, AnAppendWhoseReplyIsLostIsNotSentAgainAndAPositioningIs) {
    Fill(3);
    ScriptOpen();
    // The peer reads the request and hangs up without a reply. The state is for the next request
    // on the new connection.
    Peer->ReceiveRequest().Close().AcceptReconnect().Answer(0, StateItems(*Local));  // 270 lost; then 190
    Peer->ReceiveRequest().Close().AcceptReconnect().Answer(0, StateItems(*Local));  // 190 lost and resent
    Peer->Answer(0).Answer(0);
    Start();
    {
        auto Cursor = OpenRemote();
        auto Buffer = NewRecordBuffer(*Cursor);
        // The record may have been added before the connection broke, and sending the append again
        // could add it twice. So the client reports that it doesn't know the outcome.
        EXPECT_EQ(CatchEngineError([&] { Cursor->AppendRecord(*Buffer, false, true, false, false, false); }).ErrorCode,
                  REZEZO_REMOTEOUTCOMEUNKNOWN);
        EXPECT_NO_THROW(Cursor->SetToBegin());
        // Moving to the beginning can be repeated without harm, so the client sends it again by
        // itself and the caller notices nothing.
        EXPECT_NO_THROW(Cursor->SetToBegin());
    }
    Finish();
    EXPECT_EQ(Peer->RequestCount(REQUEST_APPENDRECORD), 1);
    // One request for the first SetToBegin, then the lost one and its resend for the second.
    EXPECT_EQ(Peer->RequestCount(REQUEST_SETTOBEGIN), 3);
    // The first connection and one more after each of the two losses.
    EXPECT_EQ(Peer->Accepts(), 3);
}

TEST_F(RemoteCursorRecords, AServerThatStopsWithACursorOpenLetsItCloseAndGo) {
    Fill(3);
    ScriptOpen();
    Start();
    auto Cursor = OpenRemote();
    // Called while the cursor is still open, unlike in the other tests, because the script ends
    // with the open and the server is to be gone before the cursor closes.
    EXPECT_TRUE(Peer->Finish()) << Peer->Failure();
    Peer.reset();
    // No one is left to answer the 160, and a failure there must not keep the cursor from closing
    // on the client.
    EXPECT_NO_THROW(Cursor->CloseCursor());
    EXPECT_FALSE(Cursor->IsOpen());
    EXPECT_NO_THROW(Cursor.reset());
    // The constructor already asks for a handle, so it is the constructor that raises and no
    // cursor comes to exist.
    EXPECT_EQ(CatchEngineError([&] { TDataCursor Next(*RemoteDirectory, false); }).ErrorCode, REZEZO_REMOTECONNECT);
}

// ---- Result cursors: field definitions ----

// ONETEXT(Naziv) over the columns Naziv and Zaloga of "Artikli", as a
// server verifies it, in the tree stream.
struct TServerTree {
    // Source keeps a pointer to this table, so the table is declared first and destroyed last.
    TFakeSourceTable Table;
    TFakeColumnSource Source{{MakeField(1, "Naziv", TypeString, 0, 30), MakeField(2, "Zaloga", TypeInteger)}};
    TExpressionParser Parser{TExpContext()};
    TExpressionVerifier Verifier{TExpContext()};
    TExpTreePtr Tree;
    TServerTree() {
        Table.SetTableName("Artikli");
        Source.SetSourceTable(&Table);
        // Needs the custom function to be registered with the engine, which the fixture's Started
        // has done.
        Tree = VerifyExpressionText(Parser, Verifier, Source, "ONETEXT(Naziv)", false);
    }
    // Encodes the tree as it stands at the call, so a test can change a token, take the bytes and
    // change it back.
    std::vector<std::uint8_t> Stream() {
        std::vector<std::uint8_t> Bytes;
        WriteExpressionTree(Tree.get(), Bytes);
        return Bytes;
    }
};

TEST_F(RemoteCursorRecords, AComputedFieldOfAResultCursorHandsACustomFunctionTheColumnsTableName) {
    Fill(2);
    ScriptOpen();
    Peer->Answer(0).Answer(0);
    Start();
    TServerTree Server;
    // The server's own evaluation names the parameter after its table.
    auto ServerRecord = Server.Source.EmptyRecord();
    Server.Source.PutText(ServerRecord, "Naziv", "Miza");
    // Run for its effect on the hook alone: it records the parameter name that the client's own
    // evaluation must match later.
    EvaluateOverSource(*Server.Tree, Server.Source, ServerRecord);
    ASSERT_EQ(Started.Names.Params, std::vector<std::string>{"Artikli_Naziv_1"});
    // Emptied, so the names checked at the end can come only from the cursor's evaluation.
    Started.Names.Params.clear();

    const auto Definitions = [&](const std::vector<std::uint8_t>& Tree) {
        std::vector<TFieldDef> Defs;
        // The three stored fields go with an empty tree; the computed fourth is the only one with
        // an expression.
        for (int i = 1; i <= 3; ++i) Defs.push_back({*Local->GetPhysicalFieldDescAt(i), {}});
        TFieldDef Computed{CursorField(4, "Oznaka", TypeInteger), Tree};
        Computed.Descriptor.SetComputed(true);
        Defs.push_back(Computed);
        return WrittenPeerItems([&](TRemoteItemWriter& W) { WriteFieldDefs(W, Defs); });
    };
    auto Cursor = OpenRemote();
    // Refused trees: one the shape check refuses, one with bytes after it,
    // and a size past the reply.
    TExpToken* Argument = Server.Tree->Arguments[0];
    const std::uint8_t Kind = Argument->Kind;
    // Spoilt just long enough to take the bytes, then put back, because the same tree supplies the
    // other streams.
    Argument->Kind = 9;
    const std::vector<std::uint8_t> Unshaped = Server.Stream();
    Argument->Kind = Kind;
    std::vector<std::uint8_t> Longer = Server.Stream();
    Longer.push_back(0);
    TPeerItems CutShort = Definitions(Server.Stream());
    CutShort.pop_back();
    for (const TPeerItems& Items : {Definitions(Unshaped), Definitions(Longer), CutShort}) {
        TPeerItemReader Reader(Items);
        EXPECT_EQ(CatchEngineError([&] { Cursor->ReadFieldDefs(*Reader); }).ErrorCode, REZEZO_UNCOMPRESS);
        // A refused list must not replace the cursor's fields, not even in part, so the count
        // stays at 3.
        EXPECT_EQ(Cursor->GetFieldCount(), 3);
    }

    TPeerItemReader Reader(Definitions(Server.Stream()));
    // Called directly on the prepared items, so no request goes to the peer and the script needs
    // no answer for it.
    Cursor->ReadFieldDefs(*Reader);
    ASSERT_EQ(Cursor->GetFieldCount(), 4);
    ASSERT_TRUE(Cursor->HasComputedFields());
    auto Record = NewRecordBuffer(*Cursor);
    SetTextField(*Cursor, *Record, "Naziv", "Miza");
    // Evaluates the received tree on the client, which calls SeeCustomCall through the engine's
    // hook.
    Cursor->CalcFields(*Record);
    EXPECT_EQ(Started.Names.Params, std::vector<std::string>{"Artikli_Naziv_1"});
    // The result of SeeCustomCall, stored in the field by the calculation.
    EXPECT_EQ(IntField(*Cursor, *Record, "Oznaka"), 7);
    // Destroyed before Finish, so that the peer still receives the 160 and 170 it has answers for.
    Cursor.reset();
    Finish();
}

TEST_F(RemoteCursorRecords, ACursorDescriptionTakesTheServersHandleNameAndOptions) {
    const TPeerItems Items = WrittenPeerItems([](TRemoteItemWriter& W) {
        WriteCursorInfo(W, {0x1234, "Rezultat", true, true, true, false});
    });
    Start();
    TDataCursor Cursor(*RemoteDirectory, true);
    // The description is read from prepared items instead of a reply, so the test covers the
    // decoding alone.
    TPeerItemReader Reader(Items);
    Cursor.ReadCursorInfo(*Reader);
    EXPECT_EQ(Cursor.RemoteHandle, 0x1234u);
    EXPECT_EQ(Cursor.GetTableName(), "Rezultat");
    EXPECT_TRUE(Cursor.Exclusive);
    EXPECT_TRUE(Cursor.Options.TemporaryExtensions);
    EXPECT_TRUE(Cursor.Options.ResultCursor);
    EXPECT_FALSE(Cursor.Options.SourceCursor);
}

// ---- Find, locate, ranges ----

TEST_F(RemoteCursorRecords, SearchesAndRangesSendTheKeysTheClientBuildsAndTakeTheReturnedState) {
    Fill(6);
    ScriptOpen();
    // Find: Local finds the same record, and its state and record are the
    // reply.
    auto Wanted = NewRecordBuffer(*Local);
    Local->InitRecord(*Wanted);
    SetTextField(*Local, *Wanted, "Naziv", "Artikel 00004");
    std::vector<std::uint8_t> LocalKey(Local->KeyLength());
    {
        std::vector<std::uint8_t> Image(4106);
        // BuildKey gets no length, so the buffer is made larger than the key, and just the first
        // KeyLength() bytes are kept for the comparison.
        Local->BuildKey(*Wanted, Image.data());
        LocalKey.assign(Image.begin(), Image.begin() + Local->KeyLength());
    }
    std::vector<std::uint8_t> Found(Local->GetRecordSize());
    ASSERT_TRUE(Local->Find(false, Wanted->Data.get(), 0, false, 0, Found.data()));
    // States[0] belongs to the find, States[1] to the locate and States[2] to both range requests.
    std::vector<TCursorState> States{LocalCursorState(*Local)};
    Peer->Answer(0, CursorReplyItems([&](TRemoteItemWriter& W) { WriteFoundReply(W, true, States[0], Found); }));
    // Locate on Zaloga without a record wanted: not found, and a state.
    Local->SetToRecNo(2);
    States.push_back(LocalCursorState(*Local));
    // A search that finds nothing still brings a state, because the server's cursor may have
    // moved.
    Peer->Answer(0, CursorReplyItems([&](TRemoteItemWriter& W) { WriteFoundReply(W, false, States[1], {}); }));
    Local->SetToBegin();
    States.push_back(LocalCursorState(*Local));
    Peer->Answer(0, StateItems(*Local));  // 370
    Peer->Answer(0, StateItems(*Local));  // 380
    Peer->Answer(0).Answer(0);
    Start();
    auto Values = NewRecordBuffer(*Local);
    Local->InitRecord(*Values);
    // With six records, Zaloga 3 belongs to record 3, yet the scripted reply says not found. The
    // client must believe the server and not search by itself.
    SetIntField(*Local, *Values, "Zaloga", 3);
    {
        auto Cursor = OpenRemote();
        std::vector<std::uint8_t> Out(Cursor->GetRecordSize());
        // The record is sent as a key that the client builds from it, and the found record is
        // copied to Out.
        EXPECT_TRUE(Cursor->Find(false, Wanted->Data.get(), 0, false, 0, Out.data()));
        EXPECT_EQ(Out, Found);
        ExpectMirrors(*Cursor, States[0]);
        const std::int16_t Zaloga = 2;
        EXPECT_FALSE(Cursor->Locate(1, &Zaloga, Values.get(), true, 5, nullptr));
        ExpectMirrors(*Cursor, States[1]);
        // More fields than a locate takes are refused before anything goes.
        const std::vector<std::int16_t> TooMany(129, 1);
        // The code list holds one 360, from the locate before, so these 129 fields never reached
        // the server.
        EXPECT_EQ(CatchEngineError([&] { Cursor->Locate(129, TooMany.data(), Values.get(), false, 0, nullptr); })
                      .ErrorCode,
                  REZEZO_OUTOFRANGE);
        Cursor->SetRange(false, nullptr, 0, nullptr, 0);
        // The client keeps its own note that a range is set. It turns on here although no bound
        // was given, and ResetRange turns it off.
        EXPECT_TRUE(Cursor->RangeActive());
        ExpectMirrors(*Cursor, States[2]);
        Cursor->ResetRange();
        EXPECT_FALSE(Cursor->RangeActive());
    }
    const auto Requests = Finish();
    std::vector<std::uint16_t> Codes;
    for (const TPeerRequest& R : Requests) Codes.push_back(R.Header.Code);
    EXPECT_EQ(Codes, (std::vector<std::uint16_t>{0, 60, 140, 150, 350, 360, 370, 380, 160, 170}));
    const std::uint16_t KeyLength = Local->KeyLength();
    {
        TPeerItemReader Reader(Requests[4].Items);
        const TFindRequest Request = ReadFind(*Reader, KeyLength);
        EXPECT_EQ(Request.Handle, CursorHandle);
        // The client's key must be byte for byte the one that the local cursor built from the same
        // record.
        EXPECT_EQ(Request.Key, LocalKey);
        EXPECT_EQ(Request.FieldCount, 0);
        EXPECT_FALSE(Request.Nearest);
        // True because the find was given a buffer for the record; the locate below passed a null
        // pointer and has it false.
        EXPECT_TRUE(Request.WantRecord);
    }
    {
        TPeerItemReader Reader(Requests[5].Items);
        const TLocateRequest Request = ReadLocate(*Reader, KeyLength, Local->GetRecordSize());
        EXPECT_EQ(Request.FieldNumbers, std::vector<std::int16_t>{2});
        EXPECT_EQ(Request.Values, Bytes(*Values, Local->GetRecordSize()));
        EXPECT_TRUE(Request.CaseInsensitive);
        EXPECT_EQ(Request.PartialLength, 5);
        EXPECT_FALSE(Request.WantRecord);
        // The position goes with the state the find left.
        EXPECT_EQ(Request.Position.Key, States[0].Key);
    }
    {
        TPeerItemReader Reader(Requests[6].Items);
        const TSetRangeRequest Request = ReadSetRange(*Reader, KeyLength);
        // A bound without a record goes out as a key of full length filled with zeros, not as an
        // empty item.
        EXPECT_EQ(Request.StartKey, std::vector<std::uint8_t>(KeyLength, 0));
        EXPECT_EQ(Request.EndKey, std::vector<std::uint8_t>(KeyLength, 0));
    }
    TPeerItemReader Reader(Requests[7].Items);
    // Resetting the range sends the position left by the 370, which was States[2].
    EXPECT_EQ(ReadHandlePosition(*Reader, KeyLength).Position.Key, States[2].Key);
}

}  // namespace remote_cursor_records_test
}  // namespace korvex::testing
