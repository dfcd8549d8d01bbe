// A remote cursor's BLOBs against the scripted peer: opening through 640,
// reading, writing and truncating the client's copy without a request, the
// changed values travelling with 280, 650 and 660, the values of a cloned
// record, a large value echoed back, and hostile 640 replies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/little_endian.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/cursor/remote/cursor_messages_blobs.h"
#include "engine/cursor/remote/remote_cursor_fixture_testsupport.h"

namespace korvex::testing {
namespace remote_cursor_blobs_test {

using namespace rezezo;
using namespace remote_cursor_fixture;

// Field numbers count from 1, so this is the third descriptor in the table.
constexpr int OpisField = 3;

// The local cursor supplies the real records and states, from which the scripted peer's replies
// are built for the remote cursor under test. FillWithMemo has to run first, since the reply
// helpers copy Stored.
class RemoteCursorBlobs : public RemoteCursorRecords {
protected:
    // The last record in primary order, "Artikel 00100", whose memo is
    // Memo; Local stands on it.
    std::vector<std::uint8_t> Stored;
    // Serves both as the value the peer sends and as the text expected back; it is 18 bytes long.
    std::string Memo = "Opis Artikel 00100";

    // From the end of the table the prior record is the last one. The buffer is sized first
    // because GetPriorRecord gets only a bare pointer. A failing ASSERT leaves this helper, not
    // the test that called it.
    void FillWithMemo() {
        Fill(100);
        Local->SetToEnd();
        Stored.resize(Local->GetRecordSize());
        ASSERT_EQ(Local->GetPriorRecord(Stored.data()), 0);
    }
    // Offset of the field's null flag; the BLOB's first word begins one byte further on.
    std::size_t OpisAt() { return std::size_t(Local->GetFieldDesc(OpisField)->NullOffset()); }
    // Stored as the server returns it with its handle in the memo's field.
    std::vector<std::uint8_t> WithServerHandle(std::int32_t Handle) {
        // Sets the null flag and stores the handle negated, which tells it from a table reference.
        // Handle 0x55 becomes -85, the bytes AB FF FF FF.
        std::vector<std::uint8_t> Record = Stored;
        Record[OpisAt()] = 1;
        PutLittleEndian<std::int32_t>(Record.data() + OpisAt() + 1, -Handle);
        return Record;
    }
    // Negative while the BLOB is open in this buffer, and the table's own reference once it is
    // freed.
    std::int32_t FirstWordOf(const TRecord& Record) {
        return GetLittleEndian<std::int32_t>(Record.Data.get() + OpisAt() + 1);
    }
    // The value is written from a view of the string, so the items must be built before Value goes
    // away; they are, within this call.
    TPeerItems OpenBlobReplyItems(const std::vector<std::uint8_t>& Record, const std::string& Value) {
        return CursorReplyItems([&](TRemoteItemWriter& W) {
            WriteOpenBlobReply(W, Record, {reinterpret_cast<const std::uint8_t*>(Value.data()), Value.size()});
        });
    }
    // The state is read from Local at the time of the call, so Local must still stand on the
    // record in Stored.
    TPeerItems CurrentRecordItems() {
        return CursorReplyItems([&](TRemoteItemWriter& W) { WriteRecordReply(W, 0, LocalCursorState(*Local), Stored); });
    }
    // Reduces the peer's log to its request codes, so that one comparison checks both which
    // requests were made and their order.
    static std::vector<std::uint16_t> Codes(const std::vector<TPeerRequest>& Requests) {
        std::vector<std::uint16_t> Result;
        for (const TPeerRequest& R : Requests) Result.push_back(R.Header.Code);
        return Result;
    }
    // Asks for the size first and then reads that many bytes from offset 0. The text is cut to the
    // count actually copied, so a short read shows up as a shorter string.
    static std::string ReadAll(TDataCursor& Cursor, TRecord& Record) {
        std::int32_t Size = 0;
        Cursor.GetBlobSize(OpisField, Record, Size, false);
        std::string Text(std::size_t(Size), '\0');
        std::int32_t Copied = 0;
        Cursor.GetBlob(OpisField, Record, 0, Text.data(), Size, Copied, false);
        Text.resize(std::size_t(Copied));
        return Text;
    }
};

// Takes one memo through open, edit, modify and free, then opens it again and empties it. What the
// cursor sent is examined only after Finish has returned the peer's log.
TEST_F(RemoteCursorBlobs, AnOpenedMemoIsServedFromTheClientsCopyAndItsChangesTravelWithTheModify) {
    FillWithMemo();
    // The opening takes requests 0, 60, 140 and 150, so the record read lands at index 4 of the
    // log and the first 640 at index 5. Answers must be queued in the order the cursor asks.
    ScriptOpen();
    Peer->Answer(0, CurrentRecordItems())                                  // 230
        .Answer(0, OpenBlobReplyItems(WithServerHandle(0x55), Memo))       // 640
        .Answer(0, StateItems(*Local))                                     // 280
        .Answer(0)                                                         // 650
        .Answer(0, OpenBlobReplyItems(WithServerHandle(0x56), Memo))       // 640
        .Answer(0, StateItems(*Local))                                     // 280
        .Answer(0)                                                         // 660 at the close
        .Answer(0)
        .Answer(0);
    Start();
    // The table's own reference, kept to check that freeing the BLOB puts it back into the buffer.
    const std::int32_t Reference = GetLittleEndian<std::int32_t>(Stored.data() + OpisAt() + 1);
    ASSERT_NE(Reference, 0);
    std::size_t Before = 0;
    {
        auto Cursor = OpenRemote();
        auto Buffer = NewRecordBuffer(*Cursor);
        ASSERT_EQ(Cursor->GetCurRecord(*Buffer, false), 0);
        std::int32_t Size = 0;
        Cursor->OpenBlob(OpisField, *Buffer, BlobModeReadWrite, false, false, Size);
        EXPECT_EQ(Size, std::int32_t(Memo.size()));
        ASSERT_LT(FirstWordOf(*Buffer), 0);
        // The word holds the negated handle. Unsigned subtraction recovers it without signed
        // overflow: -1 becomes 0xFFFFFFFF, and 0 minus that is 1.
        TBlobBuffer* Value = Cursor->FindBlobHandle(0u - std::uint32_t(FirstWordOf(*Buffer)));
        ASSERT_NE(Value, nullptr);
        EXPECT_EQ(Value->RemoteHandle, 0x55);
        Before = Peer->Requests().size();
        EXPECT_EQ(ReadAll(*Cursor, *Buffer), Memo);
        // "Miza" overwrites the first four bytes, giving "Miza Artikel 00100"; the cut at 12 bytes
        // then leaves "Miza Artikel".
        Cursor->PutBlob(OpisField, *Buffer, 0, "Miza", 4, false);
        Cursor->TruncateBlob(OpisField, *Buffer, 12, false);
        EXPECT_EQ(ReadAll(*Cursor, *Buffer), "Miza Artikel");
        // An unchanged count proves that the reads, the write and the truncation were all served
        // from the client's copy.
        EXPECT_EQ(Peer->Requests().size(), Before);
        const std::int32_t ClientHandle = FirstWordOf(*Buffer);
        Cursor->ModifyRecord(*Buffer, false, true, false);
        // The caller's buffer keeps the client's handle.
        EXPECT_EQ(FirstWordOf(*Buffer), ClientHandle);

        Cursor->FreeBlob(OpisField, *Buffer, false, 1);
        EXPECT_EQ(FirstWordOf(*Buffer), Reference);
        EXPECT_EQ(Cursor->OpenBlobCount(), 0u);

        // The buffer holds a plain reference again after the free, so this opening goes to the
        // server and gets the new handle 0x56.
        Cursor->OpenBlob(OpisField, *Buffer, BlobModeReadWrite, false, false, Size);
        Cursor->TruncateBlob(OpisField, *Buffer, 0, false);
        Cursor->ModifyRecord(*Buffer, false, true, false);
        // A modify leaves the value open, which is why the close sends 660 before 160.
        EXPECT_EQ(Cursor->OpenBlobCount(), 1u);
    }
    const auto Requests = Finish();
    EXPECT_EQ(Codes(Requests), (std::vector<std::uint16_t>{0, 60, 140, 150, 230, 640, 280, 650, 640, 280, 660, 160,
                                                          170}));
    // The six are 0, 60, 140, 150, 230 and 640.
    EXPECT_EQ(Before, 6u);
    const std::uint32_t Size = Local->GetRecordSize();
    const std::uint16_t K = Local->KeyLength();
    {
        TPeerItemReader Reader(Requests[5].Items);
        const TOpenBlobRequest Open = ReadOpenBlob(*Reader, Size);
        EXPECT_EQ(Open.Handle, CursorHandle);
        EXPECT_EQ(Open.FieldNo, OpisField);
        // The record is sent as it was read, before the client's handle replaces the reference.
        EXPECT_EQ(Open.Record, Stored);
        EXPECT_EQ(Open.Mode, BlobModeReadWrite);
        EXPECT_FALSE(Open.Physical);
    }
    {
        // Count 1 and the four items; the record carries the server's handle.
        TPeerItemReader Reader(Requests[6].Items);
        const TRecordChangeRequest Change = ReadRecordChange(*Reader, REQUEST_MODIFYRECORD, K, Size);
        ASSERT_EQ(Change.BlobUpdates.size(), 1u);
        EXPECT_EQ(Change.BlobUpdates[0].Handle, 0x55u);
        EXPECT_EQ(Change.BlobUpdates[0].State, 0);
        EXPECT_EQ(std::string(Change.BlobUpdates[0].Data.begin(), Change.BlobUpdates[0].Data.end()), "Miza Artikel");
        // The buffer held the client's handle when ModifyRecord was called; the copy that is sent
        // must name the server's instead.
        EXPECT_EQ(GetLittleEndian<std::int32_t>(Change.Record.data() + OpisAt() + 1), -0x55);
        // Handle, position, record, two flags, the count, four items.
        EXPECT_EQ(Requests[6].Items.size(), 1 + 3 + 1 + 2 + 1 + 4);
    }
    {
        // 650: the record with the server's handle, Physical, then Flag.
        TPeerItemReader Reader(Requests[7].Items);
        const TFreeBlobRequest Free = ReadFreeBlob(*Reader, Size);
        EXPECT_EQ(Free.FieldNo, OpisField);
        EXPECT_EQ(GetLittleEndian<std::int32_t>(Free.Record.data() + OpisAt() + 1), -0x55);
        EXPECT_FALSE(Free.Physical);
        EXPECT_EQ(Free.Flag, 1);
        EXPECT_EQ(Requests[7].Items.back(), std::vector<std::uint8_t>{1});
    }
    {
        // Truncated to 0: the three items of an emptied value.
        TPeerItemReader Reader(Requests[9].Items);
        const TRecordChangeRequest Change = ReadRecordChange(*Reader, REQUEST_MODIFYRECORD, K, Size);
        ASSERT_EQ(Change.BlobUpdates.size(), 1u);
        EXPECT_EQ(Change.BlobUpdates[0].Handle, 0x56u);
        // The update is still there without data, because a value is picked by its Modified flag
        // and not by its size.
        EXPECT_TRUE(Change.BlobUpdates[0].Data.empty());
        // Eleven items against twelve for the earlier modify: an emptied value takes three items
        // where one with data takes four.
        EXPECT_EQ(Requests[9].Items.size(), 1 + 3 + 1 + 2 + 1 + 3);
    }
    TPeerItemReader Reader(Requests[10].Items);
    // The close frees whatever is still open, so it asks with All set.
    EXPECT_TRUE(ReadFreeAllBlobs(*Reader).All);
}

// The value the peer returns is taken from the modify it received, so a byte lost in either
// direction makes the final comparison fail.
TEST_F(RemoteCursorBlobs, AThreeMegabyteMemoWrittenAndEchoedBackReadsAsWritten) {
    FillWithMemo();
    std::string Large(3 << 20, '\0');
    // 7919 leaves 15 when divided by 26, so the text runs a, p, e, t and so on, repeating after 26
    // letters. A lost or shifted piece shows unless the shift is a multiple of 26.
    for (std::size_t i = 0; i < Large.size(); ++i) Large[i] = char('a' + (i * 7919) % 26);
    ScriptOpen();
    Peer->Answer(0, CurrentRecordItems())
        .Answer(0, OpenBlobReplyItems(WithServerHandle(0x55), Memo))  // 640
        .Answer(0, StateItems(*Local))                                 // 280
        .Answer(0)                                                     // 650
        .ReceiveRequest()                                              // 640: the value 280 carried
        .ReplyFrom([this](const std::vector<TPeerRequest>& Requests) {
            // Index 6 is the 280, after the four opening requests, 230 and 640. The reply can be
            // built only now, as the value is known once that request has arrived.
            TPeerItemReader Reader(Requests[6].Items);
            const TRecordChangeRequest Change =
                ReadRecordChange(*Reader, REQUEST_MODIFYRECORD, Local->KeyLength(), Local->GetRecordSize());
            // Refers into Change, which lives until the reply items below have been built.
            const std::vector<std::uint8_t>& Data = Change.BlobUpdates.at(0).Data;
            return TPeerMessage{0, CursorReplyItems([&](TRemoteItemWriter& W) {
                                    WriteOpenBlobReply(W, WithServerHandle(0x57), Data);
                                }),
                                0, 42600};
        })
        .Answer(0)
        .Answer(0)
        .Answer(0);
    Start();
    {
        auto Cursor = OpenRemote();
        auto Buffer = NewRecordBuffer(*Cursor);
        ASSERT_EQ(Cursor->GetCurRecord(*Buffer, false), 0);
        std::int32_t Size = 0;
        Cursor->OpenBlob(OpisField, *Buffer, BlobModeReadWrite, false, false, Size);
        Cursor->PutBlob(OpisField, *Buffer, 0, Large.data(), std::int32_t(Large.size()), false);
        Cursor->ModifyRecord(*Buffer, false, true, false);
        // Without this free the buffer would still hold the client's handle, and the next opening
        // would be served from the open copy without asking the server.
        Cursor->FreeBlob(OpisField, *Buffer, false, 0);
        Cursor->OpenBlob(OpisField, *Buffer, BlobModeRead, false, false, Size);
        ASSERT_EQ(Size, std::int32_t(Large.size()));
        // Comparing to a bool keeps a mismatch from printing both large strings.
        EXPECT_TRUE(ReadAll(*Cursor, *Buffer) == Large);
    }
    Finish();
}

// The first reply carries a value after its record, the second a null field and no value. The test
// checks that the reader takes a value only where the null flag is set.
TEST_F(RemoteCursorBlobs, ACloneOpensItsNonNullMemoFromTheReplyAndANullOneStaysClosed) {
    FillWithMemo();
    const std::vector<std::uint8_t> Clone = WithServerHandle(0x60);
    std::vector<std::uint8_t> NoMemo = Stored;
    // Clears the null flag along with the whole reference; a flag of 0 is what makes
    // ReadCloneReply skip the field.
    std::memset(NoMemo.data() + OpisAt(), 0, 1 + TDataCursor::BlobReferenceSize);
    ScriptOpen();
    const TCursorState State = LocalCursorState(*Local);
    Peer->Answer(0, CursorReplyItems([&](TRemoteItemWriter& W) {
            WriteRecordReply(W, 0, State, Clone);
            // The value follows the record, in the place where the clone's reader looks for it.
            WriteBlobValue(W, {reinterpret_cast<const std::uint8_t*>(Memo.data()), Memo.size()});
        }))
        .Answer(0, CursorReplyItems([&](TRemoteItemWriter& W) { WriteRecordReply(W, 0, State, NoMemo); }))
        .Answer(0, StateItems(*Local))  // 270
        .Answer(0)
        .Answer(0);
    Start();
    {
        auto Cursor = OpenRemote();
        auto Buffer = NewRecordBuffer(*Cursor);
        ASSERT_EQ(Cursor->CloneCurRecord(Buffer.get()), 0);
        ASSERT_EQ(Cursor->OpenBlobCount(), 1u);
        EXPECT_EQ(ReadAll(*Cursor, *Buffer), Memo);
        const TBlobBuffer* Value = Cursor->FindBlobHandle(0u - std::uint32_t(FirstWordOf(*Buffer)));
        ASSERT_NE(Value, nullptr);
        EXPECT_EQ(Value->RemoteHandle, 0x60);
        // A clone passes no mode of its own; its values are opened for reading and writing.
        EXPECT_EQ(Value->Mode, BlobModeReadWrite);
        auto Empty = NewRecordBuffer(*Cursor);
        ASSERT_EQ(Cursor->CloneCurRecord(Empty.get()), 0);
        // Still the one value from the first clone, since the null memo opened nothing.
        EXPECT_EQ(Cursor->OpenBlobCount(), 1u);
        // The clone's value, read from the server, travels with its append,
        // which frees it on both ends: the close has none to free.
        Cursor->AppendRecord(*Buffer, false, true, false, false, false);
        EXPECT_EQ(Cursor->OpenBlobCount(), 0u);
    }
    const auto Requests = Finish();
    EXPECT_EQ(Codes(Requests), (std::vector<std::uint16_t>{0, 60, 140, 150, 240, 240, 270, 160, 170}));
    TPeerItemReader Reader(Requests[6].Items);
    const TRecordChangeRequest Append =
        ReadRecordChange(*Reader, REQUEST_APPENDRECORD, Local->KeyLength(), Local->GetRecordSize());
    ASSERT_EQ(Append.BlobUpdates.size(), 1u);
    EXPECT_EQ(Append.BlobUpdates[0].Handle, 0x60u);
    // The whole memo travels though nothing was written to it, because a value that arrives
    // non-empty is marked as modified when it is adopted.
    EXPECT_EQ(std::string(Append.BlobUpdates[0].Data.begin(), Append.BlobUpdates[0].Data.end()), Memo);
}

// Reply is a function so that the items are built when the peer is scripted, from the fixture's
// record and memo.
struct TBlobHostileCase {
    const char* Name;
    std::function<TPeerItems()> Reply;
};

// Each case must raise the same error and leave the buffer, the list of open BLOBs and the
// connection usable for the next case.
TEST_F(RemoteCursorBlobs, HostileOpenRepliesRaiseAndLeaveTheRecordAndTheListAsTheyWere) {
    FillWithMemo();
    const std::vector<TBlobHostileCase> Cases = {
        {"a length unequal to its data item",
         [&] {
             return CursorReplyItems([&](TRemoteItemWriter& W) {
                 WriteFixedItem(W, WithServerHandle(0x55));
                 // Announces 19 bytes while the item that follows has 18.
                 W.WriteInteger<std::uint32_t>(std::uint32_t(Memo.size() + 1));
                 W.WriteItem(Memo.data(), std::uint32_t(Memo.size()));
             });
         }},
        {"a length without its data item",
         [&] {
             return CursorReplyItems([&](TRemoteItemWriter& W) {
                 WriteFixedItem(W, WithServerHandle(0x55));
                 // Announces 4294967280 bytes with no data item behind them.
                 W.WriteInteger<std::uint32_t>(0xFFFFFFF0u);
             });
         }},
        {"a record whose field holds a plain reference", [&] { return OpenBlobReplyItems(Stored, Memo); }},
    };
    ScriptOpen();
    Peer->Answer(0, CurrentRecordItems());
    // Two answers for each case: the bad reply to 640, then a good one for the SetToBegin that
    // follows it.
    for (const TBlobHostileCase& Case : Cases) Peer->Answer(0, Case.Reply()).Answer(0, StateItems(*Local));
    // Only two answers are needed for the close: no BLOB was opened, so no 660 is sent.
    Peer->Answer(0).Answer(0);
    Start();
    {
        auto Cursor = OpenRemote();
        auto Buffer = NewRecordBuffer(*Cursor);
        ASSERT_EQ(Cursor->GetCurRecord(*Buffer, false), 0);
        for (const TBlobHostileCase& Case : Cases) {
            SCOPED_TRACE(Case.Name);
            std::int32_t Size = -1;
            EXPECT_EQ(CatchEngineError([&] {
                          Cursor->OpenBlob(OpisField, *Buffer, BlobModeRead, false, false, Size);
                      }).ErrorCode,
                      REZEZO_UNCOMPRESS);
            // The record from the reply is copied into the buffer only after the reply has been
            // read and its handle checked.
            EXPECT_EQ(Bytes(*Buffer, Stored.size()), Stored);
            EXPECT_EQ(Cursor->OpenBlobCount(), 0u);
            // Shows that the refused reply has not put the exchange out of step.
            EXPECT_NO_THROW(Cursor->SetToBegin());
        }
    }
    Finish();
}

}  // namespace remote_cursor_blobs_test
}  // namespace korvex::testing
