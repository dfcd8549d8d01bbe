// The cursor messages: every request and reply reads back what its writer
// wrote, the version gates add or drop exactly their item, and replies that
// do not hold are refused with 15002 before anything is sized from them.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/tables/index_file_format.h"
#include "engine/core/tables/table_file_header.h"
#include "engine/cursor/remote/cursor_messages.h"

namespace korvex::testing {
namespace cursor_messages_test {

using namespace rezezo;

// One message's items as a writer leaves them.
class Written {
public:
    // The writer lives only inside this constructor, so the payload size is copied out before it
    // goes. Begin comes before Fill because the items start after the message header, which Reader
    // skips later.
    template <class Fill>
    explicit Written(Fill F) {
        TRemoteItemWriter Writer(Buffer);
        Writer.Begin();
        F(Writer);
        Payload = Writer.PayloadSize();
    }
    // A reader over the items, the last Cut bytes taken off.
    TRemoteItemReader Reader(std::size_t Cut = 0) const {
        // The span points into Buffer, so the Written must outlive its readers and whatever views
        // they hand out. Cut may not be larger than Payload, since the unsigned subtraction would
        // wrap to a huge length.
        return TRemoteItemReader(std::span<const std::uint8_t>(Buffer.data() + RemoteHeaderSize, Payload - Cut));
    }
    // Counts on a fresh reader of its own, so a reader that a test already holds does not move.
    // The loop ends when no further item can be taken.
    std::size_t ItemCount() const {
        TRemoteItemReader R = Reader();
        std::size_t Count = 0;
        std::span<const std::uint8_t> Item;
        while (R.TryReadItemView(Item)) ++Count;
        return Count;
    }
    // Bytes of the items alone, without the message header that stands before them in Buffer.
    std::uint32_t Payload = 0;

private:
    TByteBuffer Buffer;
};

// The key and record lengths are not taken from the messages. A reader is handed them by its
// caller, so the tests must build keys and records of these same sizes.
constexpr std::uint16_t KeyLen = 12;
constexpr std::uint32_t RecSize = 48;

// A pattern that rises by 3 and wraps at 256, so shifted or swapped bytes show up. Bytes(4, 1)
// gives 1, 4, 7, 10.
std::vector<std::uint8_t> Bytes(std::size_t Size, std::uint8_t Seed) {
    std::vector<std::uint8_t> Out(Size);
    for (std::size_t i = 0; i < Size; ++i) Out[i] = std::uint8_t(Seed + i * 3);
    return Out;
}

// The seed picks the two flags as well as the key. Seed 1 gives false, false; 2 gives true, false;
// 3 gives false, true; 6 gives true, true. The seeds 1 to 6 used below therefore cover the four
// combinations.
TClientPosition Position(std::uint8_t Seed) { return {Bytes(KeyLen, Seed), Seed % 2 == 0, Seed % 3 == 0}; }

// The numbers all differ, and so do the two flags, so a writer and reader that swapped two items
// of the same type could not pass. 46000.5 is exact in binary floating point and can be compared
// with ==.
TCursorState State() {
    TCursorState S;
    S.RecordNumber = 17;
    S.PhysicalRecordNumber = 1900;
    S.RecordCount = 2000;
    S.Counters = {2004, 77, 46000.5, 1998};
    S.Key = Bytes(KeyLen, 9);
    S.Bof = false;
    S.Eof = true;
    return S;
}

// A structure with two fields and a primary and one secondary index.
TTableStructure Structure() {
    // The counts in the two headers must agree with the descriptors added below, because a reader
    // learns from the headers how many descriptors to expect. The BigStructure, Many and Short
    // cases break just this agreement.
    TTableStructure S;
    S.ReadOnly = true;
    S.StateFlag = 2;
    // The count is two bytes with the low one first, so writing the first byte is enough for 2.
    S.DataHeader[data_header_layout::FieldCount] = 2;
    // An otherwise meaningless nonzero byte. The index header, text index and BLOB header get
    // their own below, each at a different place, so an image that was dropped or exchanged for
    // another is noticed.
    S.DataHeader[100] = 0xAB;
    S.Password = "geslo";
    for (int i = 0; i < 2; ++i) {
        TFieldDescriptor& F = S.Fields.emplace_back();
        F.SetFieldNo(std::int16_t(i + 1));
        F.SetFieldName(i == 0 ? "Naziv" : "Cena");
    }
    // The header counts secondary indexes only. A count of 1 therefore goes with two descriptors,
    // where Indexes[0] is the primary index and Indexes[1] the secondary one.
    S.IndexHeader[index_header_layout::IndexCount] = 1;
    S.Indexes.resize(2);
    S.Indexes[1].SetName("ByName");
    S.TextIndex.Bytes[7] = 5;
    S.BlobHeader[30] = 1;
    return S;
}

// Compares part by part so that a failure names the part that differs. The two ASSERT lines on the
// sizes guard the loops, which index both sides by the size of A; a failed one leaves this
// function but not the calling test.
void ExpectSameStructure(const TTableStructure& A, const TTableStructure& B) {
    EXPECT_EQ(A.ReadOnly, B.ReadOnly);
    EXPECT_EQ(A.StateFlag, B.StateFlag);
    EXPECT_EQ(A.DataHeader, B.DataHeader);
    EXPECT_EQ(A.Password, B.Password);
    ASSERT_EQ(A.Fields.size(), B.Fields.size());
    for (std::size_t i = 0; i < A.Fields.size(); ++i) EXPECT_EQ(A.Fields[i].Bytes, B.Fields[i].Bytes);
    EXPECT_EQ(A.IndexHeader, B.IndexHeader);
    ASSERT_EQ(A.Indexes.size(), B.Indexes.size());
    for (std::size_t i = 0; i < A.Indexes.size(); ++i) EXPECT_EQ(A.Indexes[i].Bytes, B.Indexes[i].Bytes);
    EXPECT_EQ(A.TextIndex.Bytes, B.TextIndex.Bytes);
    EXPECT_EQ(A.BlobHeader, B.BlobHeader);
}

// Writes Value, reads it back, and checks the reader took every item.
template <class T, class WriteFn, class ReadFn>
void ExpectRoundTrip(const T& Value, WriteFn Write, ReadFn Read) {
    // W stays alive until the comparison is done, because what Read returns may hold views into
    // its bytes. Value needs an operator== that covers every member, or a lost item would go
    // unnoticed.
    const Written W([&](TRemoteItemWriter& Writer) { Write(Writer, Value); });
    TRemoteItemReader R = W.Reader();
    EXPECT_EQ(Read(R), Value);
    // Equal values are not enough: a writer with one item too many would still compare equal, and
    // the next message in the same payload would then be read from the wrong place.
    EXPECT_FALSE(R.ItemsLeft());
}

TEST(CursorMessages, EveryRequestReadsBackWhatItsWriterWrote) {
    InstalledEngine Installed;
    ExpectRoundTrip(TOpenCursorRequest{7, "Artikli", true, false}, WriteOpenCursor, ReadOpenCursor);
    ExpectRoundTrip(TSetIndexNameRequest{7, Position(1), "ByName"}, WriteSetIndexName,
                    [](TRemoteItemReader& R) { return ReadSetIndexName(R, KeyLen); });
    // The same request type travels with and without a position. Nothing in the message is relied
    // on to tell which, so the reader is told by its argument: nullopt for no position, a key
    // length for one.
    ExpectRoundTrip(THandleNumberRequest{7, std::nullopt, 1234}, WriteHandleNumber,
                    [](TRemoteItemReader& R) { return ReadHandleNumber(R, std::nullopt); });
    ExpectRoundTrip(THandleNumberRequest{7, Position(2), 4}, WriteHandleNumber,
                    [](TRemoteItemReader& R) { return ReadHandleNumber(R, KeyLen); });
    ExpectRoundTrip(THandlePositionRequest{7, Position(3)}, WriteHandlePosition,
                    [](TRemoteItemReader& R) { return ReadHandlePosition(R, KeyLen); });
    // Two keys of different lengths are in play here: the position's key has KeyLen bytes and the
    // searched key 4, and the reader needs both lengths.
    ExpectRoundTrip(TSetToCursorRequest{7, Position(4), 8, {Bytes(4, 1), true, false}}, WriteSetToCursor,
                    [](TRemoteItemReader& R) { return ReadSetToCursor(R, KeyLen, 4); });
    ExpectRoundTrip(TGetCurRecordRequest{7, Position(5), Bytes(RecSize, 2), true}, WriteGetCurRecord,
                    [](TRemoteItemReader& R) { return ReadGetCurRecord(R, KeyLen, RecSize); });
    ExpectRoundTrip(TSetToBookmarkRequest{7, Bytes(KeyLen, 3), true, false}, WriteSetToBookmark,
                    [](TRemoteItemReader& R) { return ReadSetToBookmark(R, KeyLen); });
    ExpectRoundTrip(TFlushBuffersRequest{7, true, false, true, false, true}, WriteFlushBuffers, ReadFlushBuffers);
    ExpectRoundTrip(TCursorInfo{9, "Result", false, true, true, false}, WriteCursorInfo, ReadCursorInfo);
    ExpectRoundTrip(TDataLostCallbackItems{3, "Key violation", true, false}, WriteDataLostCallback,
                    ReadDataLostCallback);
    for (const std::uint16_t Code : {REQUEST_APPENDRECORD, REQUEST_MODIFYRECORD, REQUEST_DELETERECORD}) {
        SCOPED_TRACE(Code);
        // ReleaseLock, the fourth value, is true only for a modify. A delete writes no item for
        // it, so a true set there could not come back and the comparison would fail.
        TRecordChangeRequest Request{7, Position(6), Bytes(RecSize, 4), Code == REQUEST_MODIFYRECORD, true, {}};
        // One update with 700 bytes and one without data, since the two are written with different
        // numbers of items. A delete carries no updates, so its list stays empty.
        if (Code != REQUEST_DELETERECORD) Request.BlobUpdates = {{3, 1, Bytes(700, 5)}, {4, 0, {}}};
        ExpectRoundTrip(
            Request, [Code](TRemoteItemWriter& W, const TRecordChangeRequest& R) { WriteRecordChange(W, Code, R); },
            [Code](TRemoteItemReader& R) { return ReadRecordChange(R, Code, KeyLen, RecSize); });
    }
}

TEST(CursorMessages, TheItemsOfARequestAreTheOnesItsPeerCounts) {
    InstalledEngine Installed;
    // handle, pos (3), record, ReleaseLock, Reposition, count 0
    EXPECT_EQ(Written([](TRemoteItemWriter& W) {
                  // The count of updates is written even when there are none: 1 + 3 + 1 + 1 + 1 +
                  // 1 = 8.
                  WriteRecordChange(W, REQUEST_MODIFYRECORD, {7, Position(1), Bytes(RecSize, 1), true, true, {}});
              }).ItemCount(),
              8u);
    // handle, pos (3), record, Reposition
    EXPECT_EQ(Written([](TRemoteItemWriter& W) {
                  // A delete leaves out both ReleaseLock and the update count, not just the
                  // updates: 1 + 3 + 1 + 1 = 6.
                  WriteRecordChange(W, REQUEST_DELETERECORD, {7, Position(1), Bytes(RecSize, 1), false, true, {}});
              }).ItemCount(),
              6u);
    // the ten items of a state
    EXPECT_EQ(Written([](TRemoteItemWriter& W) { WriteCursorState(W, State()); }).ItemCount(), 10u);
    // one BLOB with data (4 items), one empty (3 items), and the count
    const std::vector<TBlobUpdate> Updates = {{3, 1, Bytes(10, 1)}, {4, 0, {}}};
    // An update without bytes has no data item at all, rather than an empty one: 1 + 4 + 3 = 8.
    EXPECT_EQ(Written([&](TRemoteItemWriter& W) { WriteBlobUpdates(W, Updates); }).ItemCount(), 8u);
}

TEST(CursorMessages, RepliesReadBackAndTheVersionGatesTakeExactlyTheirItem) {
    InstalledEngine Installed;
    const TCursorState S = State();
    const std::vector<std::uint8_t> Record = Bytes(RecSize, 7);
    {
        const Written W([&](TRemoteItemWriter& Writer) {
            // Two replies stand in one payload, so the first read must stop exactly at its own end
            // for the second to find its code.
            WriteRecordReply(Writer, 0, S, Record);
            WriteRecordReply(Writer, 8706, S, Record);
        });
        TRemoteItemReader R = W.Reader();
        const TRecordReply First = ReadRecordReply(R, KeyLen, RecSize);
        EXPECT_EQ(First.Code, 0);
        EXPECT_EQ(First.State, S);
        // The form of std::equal with four iterators also compares the lengths, so a shorter
        // record would not pass as a matching start.
        EXPECT_TRUE(std::equal(First.Record.begin(), First.Record.end(), Record.begin(), Record.end()));
        // The false makes the reader stop before the record item. Record is then empty although
        // the writer did send one.
        const TRecordReply Second = ReadRecordReply(R, KeyLen, RecSize, false);
        EXPECT_EQ(Second.Code, 8706);
        EXPECT_TRUE(Second.Record.empty());
        EXPECT_TRUE(R.ItemsLeft());  // the record left unread
    }
    // The open reply, with and without the structure, for peers on both
    // sides of the password gate.
    for (const std::uint32_t Version : {41600u, 41500u}) {
        SCOPED_TRACE(Version);
        TOpenCursorReply Reply;
        Reply.Structure = Structure();
        // A peer below the gate is sent no password, so the expected structure must not have one
        // either; otherwise "geslo" would be compared with an empty text.
        if (Version < RemoteTablePasswordVersion) Reply.Structure->Password.clear();
        Reply.State = S;
        Reply.IndexNumber = 1;
        const Written With([&](TRemoteItemWriter& W) { WriteOpenCursorReply(W, Reply, Version); });
        TRemoteItemReader R = With.Reader();
        const TOpenCursorReply Read = ReadOpenCursorReply(R, KeyLen, Version);
        ASSERT_TRUE(Read.Structure.has_value());
        ExpectSameStructure(*Read.Structure, *Reply.Structure);
        EXPECT_EQ(Read.State, S);
        EXPECT_EQ(Read.IndexNumber, 1);
        EXPECT_FALSE(R.ItemsLeft());
        // 2 flags, 3 headers, the password from 41600, 2 fields, 2 indexes,
        // the text index; then the state and the index byte.
        EXPECT_EQ(With.ItemCount(), (Version >= 41600 ? 11u : 10u) + 11u);

        // The same reply is used again without its structure, and with 255, the largest number the
        // index byte can hold.
        Reply.Structure.reset();
        Reply.IndexNumber = 255;
        const Written Without([&](TRemoteItemWriter& W) { WriteOpenCursorReply(W, Reply, Version); });
        TRemoteItemReader R2 = Without.Reader();
        // The reader gets the same arguments as before, so it must find out from the items
        // themselves that no structure comes, and still start the state at the right item.
        const TOpenCursorReply Bare = ReadOpenCursorReply(R2, KeyLen, Version);
        EXPECT_FALSE(Bare.Structure.has_value());
        EXPECT_EQ(Bare.State, S);
        EXPECT_EQ(Bare.IndexNumber, 255);
    }
    for (const std::uint32_t Version : {41900u, 41800u}) {
        SCOPED_TRACE(Version);
        const std::vector<std::uint8_t> Current = Bytes(RecSize, 8);
        const Written W([&](TRemoteItemWriter& Writer) {
            WriteUpdateErrorCallback(Writer, {Record, Current, 5, 1, 1}, Version);
            // For 41800 no Retry item is written. A reader that took one anyway would swallow this
            // flag, and the ReadFlagItem below would fail.
            WriteFlagItem(Writer, true);  // what follows must stay unread
        });
        TRemoteItemReader R = W.Reader();
        const TUpdateErrorCallbackItems Read = ReadUpdateErrorCallback(R, RecSize, Version);
        EXPECT_TRUE(std::equal(Read.Current.begin(), Read.Current.end(), Current.begin(), Current.end()));
        EXPECT_EQ(Read.Value, 5u);
        EXPECT_EQ(Read.Kind, 1);
        // The writer was given 1 for both versions. Below the gate that value is lost on the way
        // and the reader falls back to 0.
        EXPECT_EQ(Read.Retry, Version >= 41900 ? 1 : 0);
        EXPECT_TRUE(ReadFlagItem(R));
        // Two records, value and kind are four items and the trailing flag is the fifth; Retry
        // makes six from 41900 on.
        EXPECT_EQ(W.ItemCount(), Version >= 41900 ? 6u : 5u);
    }
    // Field definitions: a computed field carries its tree.
    std::vector<TFieldDef> Defs(2);
    // The first field is left not computed, so the reader must go by each descriptor to know
    // whether a tree follows it. Reading a tree for this one would eat the second descriptor.
    Defs[0].Descriptor.SetFieldName("Naziv");
    Defs[1].Descriptor.SetFieldName("Skupaj");
    Defs[1].Descriptor.SetComputed(true);
    Defs[1].Tree = Bytes(40, 3);
    const Written W([&](TRemoteItemWriter& Writer) { WriteFieldDefs(Writer, Defs); });
    TRemoteItemReader R = W.Reader();
    const std::vector<TFieldDef> Read = ReadFieldDefs(R);
    ASSERT_EQ(Read.size(), 2u);
    EXPECT_EQ(Read[0].Descriptor.Bytes, Defs[0].Descriptor.Bytes);
    EXPECT_TRUE(Read[0].Tree.empty());
    EXPECT_EQ(Read[1].Tree, Defs[1].Tree);
    EXPECT_FALSE(R.ItemsLeft());
}

TEST(CursorMessages, RepliesThatDoNotHoldAreRefused) {
    InstalledEngine Installed;
    const TCursorState S = State();
    const std::vector<std::uint8_t> Record = Bytes(RecSize, 7);
    // Each case pairs a writer that builds a faulty payload with the reader that must refuse it.
    // Cut takes bytes off the end for the fault that no writer can produce.
    struct Case {
        const char* Name;
        std::function<void(TRemoteItemWriter&)> Write;
        std::function<void(TRemoteItemReader&)> Read;
        std::size_t Cut = 0;
    };
    // Only the count in the header becomes 2,000; the descriptors stay at two. A reader that sized
    // its list from the count would do so for fields that never come.
    const auto BigStructure = [] {
        TTableStructure Big = Structure();
        PutLittleEndian<std::uint16_t>(&Big.DataHeader[data_header_layout::FieldCount], 2000);
        return Big;
    };
    const Case Cases[] = {
        {"a reply cut inside an item", [&](TRemoteItemWriter& W) { WriteCursorState(W, S); },
         [](TRemoteItemReader& R) { ReadCursorState(R, KeyLen); }, 5},
        {"a record item one byte short", [&](TRemoteItemWriter& W) { WriteRecordReply(W, 0, S, Bytes(RecSize - 1, 1)); },
         [](TRemoteItemReader& R) { ReadRecordReply(R, KeyLen, RecSize); }},
        {"a state key longer than the key length",
         [&](TRemoteItemWriter& W) {
             // One byte more than the key length, 13 instead of 12, is already refused.
             TCursorState Long = S;
             Long.Key.push_back(0);
             WriteCursorState(W, Long);
         },
         [](TRemoteItemReader& R) { ReadCursorState(R, KeyLen); }},
        {"a block entry whose record is missing",
         [&](TRemoteItemWriter& W) {
             // The first entry is complete, then a code and a state follow with no record. The
             // first read succeeds and the second has to raise the error.
             WriteRecordReply(W, 0, S, Record);
             W.WriteInteger<std::uint16_t>(0);
             WriteCursorState(W, S);
         },
         [](TRemoteItemReader& R) {
             ReadRecordReply(R, KeyLen, RecSize);
             ReadRecordReply(R, KeyLen, RecSize);
         }},
        {"a structure of 2,000 fields",
         [&](TRemoteItemWriter& W) { WriteTableStructure(W, BigStructure(), 42600); },
         [](TRemoteItemReader& R) { ReadTableStructure(R, 42600); }},
        {"a structure of 31 secondary indexes",
         [&](TRemoteItemWriter& W) {
             // As with the fields, only the header's count is raised and the two descriptors stay.
             TTableStructure Many = Structure();
             Many.IndexHeader[index_header_layout::IndexCount] = 31;
             WriteTableStructure(W, Many, 42600);
         },
         [](TRemoteItemReader& R) { ReadTableStructure(R, 42600); }},
        {"a structure with a field fewer than its header",
         [&](TRemoteItemWriter& W) {
             // The header still says 2 fields while one descriptor follows, so another item stands
             // where the reader expects the second one.
             TTableStructure Short = Structure();
             Short.Fields.pop_back();
             WriteTableStructure(W, Short, 42600);
         },
         [](TRemoteItemReader& R) { ReadTableStructure(R, 42600); }},
        {"a tree size past the reply",
         [&](TRemoteItemWriter& W) {
             // The items are laid out by hand as count, descriptor, tree size and tree, because
             // the regular writer would give the true size. The size says 41 and the tree has 40
             // bytes.
             TFieldDescriptor D;
             D.SetComputed(true);
             W.WriteInteger<std::uint16_t>(1);
             WriteFixedItem(W, D.Bytes);
             W.WriteInteger<std::uint32_t>(41);
             WriteFixedItem(W, Bytes(40, 1));
         },
         [](TRemoteItemReader& R) { ReadFieldDefs(R); }},
        {"1,025 field definitions", [](TRemoteItemWriter& W) { W.WriteInteger<std::uint16_t>(1025); },
         [](TRemoteItemReader& R) { ReadFieldDefs(R); }},
        {"a table name over 60 bytes",
         [](TRemoteItemWriter& W) {
             WriteHandle(W, 1);
             W.WriteText(std::string(61, 'x'));
         },
         [](TRemoteItemReader& R) { ReadCursorInfo(R); }},
        {"a BLOB update whose data is short",
         [](TRemoteItemWriter& W) {
             // Laid out by hand for the same reason: one update that announces 10 bytes and brings
             // 9.
             W.WriteInteger<std::uint32_t>(1);
             WriteHandle(W, 3);
             W.WriteInteger<std::uint8_t>(0);
             W.WriteInteger<std::uint32_t>(10);
             WriteFixedItem(W, Bytes(9, 1));
         },
         [](TRemoteItemReader& R) { ReadBlobUpdates(R); }},
        {"a BLOB update count past its items", [](TRemoteItemWriter& W) { W.WriteInteger<std::uint32_t>(0xFFFFFFFF); },
         [](TRemoteItemReader& R) { ReadBlobUpdates(R); }},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // The payload is written outside the lambda that catches, so an error seen below comes
        // from reading alone.
        const Written W(C.Write);
        TRemoteItemReader R = W.Reader(C.Cut);
        EXPECT_EQ(CatchEngineError([&] { C.Read(R); }).ErrorCode, REZEZO_UNCOMPRESS);
    }
}

TEST(CursorMessages, AReceivedHeaderPassesItsChecksBeforeItsCountsAreUsed) {
    InstalledEngine Installed;
    TTableStructure Big = Structure();
    // The same header as in the case of 2,000 fields above, which without checks ends in
    // REZEZO_UNCOMPRESS.
    PutLittleEndian<std::uint16_t>(&Big.DataHeader[data_header_layout::FieldCount], 2000);
    const Written W([&](TRemoteItemWriter& Writer) { WriteTableStructure(Writer, Big, 42600); });
    TRemoteItemReader R = W.Reader();
    TTableStructureChecks Checks;
    int Checked = 0;
    // The caller's check gets the whole header image and may raise an error of its own, which must
    // reach the caller unchanged.
    Checks.DataHeader = [&](const THeaderImage& Header) {
        ++Checked;
        if (GetLittleEndian<std::uint16_t>(&Header[data_header_layout::FieldCount]) > MaxFieldCount)
            Engine().RaiseError(REZEZO_HEADERCORRUPT, "", "", "", "Artikli", "", "", "", "", "", 0, 0);
    };
    // The error code tells the order. Had the reader used the count first, REZEZO_UNCOMPRESS would
    // have come instead of the error of the check. Checked at 1 shows that the check ran once.
    EXPECT_EQ(CatchEngineError([&] { ReadTableStructure(R, 42600, Checks); }).ErrorCode, REZEZO_HEADERCORRUPT);
    EXPECT_EQ(Checked, 1);
}

}  // namespace cursor_messages_test
}  // namespace korvex::testing
