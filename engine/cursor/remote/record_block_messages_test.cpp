// The record-block messages: against their checked-in bytes
// (testdata/record_block_messages.golden, built by
// make_record_block_golden.py from the message tables), against hostile
// requests, and carrying a real block operation's slots from one end to the
// other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/error_codes.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/request_codes.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/records/raw_record_loader_testsupport.h"
#include "engine/cursor/remote/golden_payloads_testsupport.h"
#include "engine/cursor/remote/record_block_messages.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/cursor/testing/remote_cursor_peer.h"

namespace korvex::testing {
namespace record_block_messages_test {

using namespace rezezo;
using Bytes = std::vector<std::uint8_t>;

// These two sizes serve the tests that use made-up bytes; the RecordBlocksOnTheWire fixture takes
// its sizes from an open cursor instead. They shape the payloads compared with the golden file, so
// a change here needs new golden bytes too.
constexpr std::uint16_t KeyLen = 12;
constexpr std::uint32_t RecSize = 48;

// Each byte is Start + i * Step cut to 8 bits, so neighbours differ and a shifted or swapped item
// shows up in a comparison. TwoRecords wraps: its byte 85 is 1 + 85 * 3 = 256, stored as 0.
Bytes Sequence(std::size_t Size, unsigned Start, unsigned Step) {
    Bytes Out(Size);
    for (std::size_t i = 0; i < Size; ++i) Out[i] = std::uint8_t(Start + i * Step);
    return Out;
}
Bytes Key() { return Sequence(KeyLen, 1, 1); }
Bytes Record() { return Sequence(RecSize, 0, 5); }
Bytes TwoRecords() { return Sequence(2 * RecSize, 1, 3); }
// Runs from 40 to 63, so the second bookmark starts at 52 and cannot be taken for the first.
Bytes TwoBookmarks() { return Sequence(2 * KeyLen, 40, 1); }
// The values stand in the order in which Items::State below lays out its items: five 4-byte
// numbers, an 8-byte one, another 4-byte one, the bookmark and two flags.
TCursorState State() { return {17, 1900, 2000, {2004, 77, 46000.5, 1998}, Key(), false, true}; }

// An integer, an 11-byte string, two memos, an integer.
const std::vector<TPackedFieldShape> Shapes = {{4, false}, {11, false}, {0, true}, {0, true}, {4, false}};

// Pads with zeros up to Size: "Kava" in 11 bytes is four letters and seven zeros. Value must not
// be longer than Size, because the copy is bounded by Value alone.
Bytes Text(const std::string& Value, std::size_t Size) {
    Bytes Out(Size, 0);
    std::ranges::copy(Value, Out.begin());
    return Out;
}

// Copies the host's own byte order; on a little-endian machine 42 becomes 2A 00 00 00.
Bytes Integer(std::int32_t Value) {
    Bytes Out(4);
    std::memcpy(Out.data(), &Value, 4);
    return Out;
}

// Borrows the characters without copying, so the string must outlive the span and whatever request
// holds it.
std::span<const std::uint8_t> View(const std::string& Text) {
    return {reinterpret_cast<const std::uint8_t*>(Text.data()), Text.size()};
}

// Builds a request that fits Shapes and covers the three BLOB and value cases: a memo with
// contents, a memo that has a value but no bytes, and a last integer without a value.
TPackedRecordRequest PackedRequest(std::int32_t Number, const std::string& Name, const std::string& Memo) {
    static std::vector<std::unique_ptr<std::string>> Memos;  // the spans' storage, for the whole test
    // Each memo sits behind its own pointer because a short string keeps its characters inside the
    // string object. Growing a plain vector of strings would move them and leave the views of
    // earlier requests dangling.
    const std::string& Kept = *Memos.emplace_back(std::make_unique<std::string>(Memo));
    TPackedRecordRequest Request{7, Record(), Key(), {}};
    Request.Packed.Fields = {{true, Integer(Number), {}},
                             {true, Text(Name, 11), {}},
                             {true, {}, View(Kept)},
                             {true, {}, {}},
                             {false, {}, {}}};
    return Request;
}

// Maps a message name to a pair of functions: one writes the message from values, the other reads
// it and writes again what it read. The functions are called after this one has returned, so they
// capture local data by value.
std::map<std::string, TGoldenMessage> Entries() {
    std::map<std::string, TGoldenMessage> E;
    // The comparison below covers all the fields of the request, so a field that a code does not
    // carry must keep its default here: Number is set only for 1310 and 1320, Bookmark and Return
    // only for 1320. A count of 0 is valid, as read_last_block shows.
    const struct {
        const char* Name;
        std::uint16_t Code;
        TReadRecordBlockRequest Request;
    } Reads[] = {
        {"read_next_block", REQUEST_READNEXTRECORDBLOCK, {7, 0, {}, false, 200}},
        {"read_prior_block", REQUEST_READPRIORRECORDBLOCK, {7, 0, {}, false, 5}},
        {"read_first_block", REQUEST_READFIRSTRECORDBLOCK, {7, 0, {}, false, 50}},
        {"read_last_block", REQUEST_READLASTRECORDBLOCK, {7, 0, {}, false, 0}},
        {"read_absolute_block", REQUEST_READABSOLUTERECORDBLOCK, {7, 15, {}, false, 10}},
        {"read_bookmark_block", REQUEST_READBOOKMARKRECORDBLOCK, {7, -2, Key(), true, 10}},
    };
    for (const auto& Read : Reads) {
        // Read is copied into both functions, since the Reads array is gone once the map is
        // returned.
        E[Read.Name] = {[Read](auto& W) { WriteReadRecordBlock(W, Read.Code, Read.Request); },
                        [Read](auto& R, auto& W) {
                            const TReadRecordBlockRequest Got = ReadReadRecordBlock(R, Read.Code, KeyLen);
                            EXPECT_EQ(Got, Read.Request);
                            WriteReadRecordBlock(W, Read.Code, Got);
                        }};
    }
    // The views in the reply just read point into the reader's message, which is still there while
    // the outer call writes them out again.
    const auto Reply = [](auto& R, auto& W) { WriteRecordBlockReply(W, ReadRecordBlockReply(R, RecSize, KeyLen), RecSize, KeyLen); };
    const Bytes Records = TwoRecords(), Bookmarks = TwoBookmarks();
    E["block_reply"] = {[Records, Bookmarks](auto& W) {
                            WriteRecordBlockReply(W, {8706, State(), {2, Records, Bookmarks}}, RecSize, KeyLen);
                        },
                        Reply};
    // A default block has count 0 and two empty views, which agree because 0 × 48 and 0 × 12 are
    // both 0.
    E["block_reply_empty"] = {[](auto& W) { WriteRecordBlockReply(W, {8706, State(), {}}, RecSize, KeyLen); }, Reply};
    // Both operations use the same request layout, so one writer and one reader serve the two
    // names.
    for (const char* Name : {"refresh_block", "delete_block"}) {
        E[Name] = {[Records, Bookmarks](auto& W) {
                       WriteRecordBlockRequest(W, {7, {2, Records, Bookmarks}}, RecSize, KeyLen);
                   },
                   [](auto& R, auto& W) {
                       WriteRecordBlockRequest(W, ReadRecordBlockRequest(R, RecSize, KeyLen), RecSize, KeyLen);
                   }};
    }
    E["refresh_reply"] = {[Records, Bookmarks](auto& W) {
                              // Slots need writable spans, while the captured vectors are const
                              // inside the lambda, hence the local copies.
                              Bytes R = Records, B = Bookmarks;
                              WriteRefreshBlockReply(W, State(), {R, B, 2}, RecSize, KeyLen);
                          },
                          [](auto& R, auto& W) {
                              // The reply carries no count of its own; the caller passes the 2
                              // slots it asked for, and the reader measures the items against
                              // that.
                              const TRefreshBlockReply Got = ReadRefreshBlockReply(R, RecSize, KeyLen, 2);
                              Bytes Rs(Got.Records.begin(), Got.Records.end()), Bs(Got.Bookmarks.begin(), Got.Bookmarks.end());
                              WriteRefreshBlockReply(W, Got.State, {Rs, Bs, 2}, RecSize, KeyLen);
                          }};
    // One slot of two was deleted, yet the records item holds both: its size follows Offered (2 ×
    // 48 = 96 bytes), not Deleted.
    E["delete_reply"] = {[Records](auto& W) { WriteDeleteBlockReply(W, State(), 1, Records, RecSize, 2); },
                         [](auto& R, auto& W) {
                             const TDeleteBlockReply Got = ReadDeleteBlockReply(R, RecSize, KeyLen, 2);
                             WriteDeleteBlockReply(W, Got.State, Got.Deleted, Got.Records, RecSize, 2);
                         }};
    const auto Packed = [](auto& R, auto& W) {
        WritePackedRecordRequest(W, ReadPackedRecordRequest(R, RecSize, KeyLen, Shapes), Shapes);
    };
    E["add_block"] = {[](auto& W) { WritePackedRecordRequest(W, PackedRequest(42, "Kava", "memo!"), Shapes); }, Packed};
    // The literal is split because a hex escape takes in all the hex digits that follow, and the
    // "a" of "aj" is one. The empty memo still counts as having a value.
    E["update_block"] = {[](auto& W) { WritePackedRecordRequest(W, PackedRequest(-1, "\xC8" "aj", ""), Shapes); },
                         Packed};
    E["packed_reply"] = {[](auto& W) { WritePackedRecordReply(W, {State(), 1, Record(), Key()}); },
                         [](auto& R, auto& W) { WritePackedRecordReply(W, ReadPackedRecordReply(R, RecSize, KeyLen)); }};
    return E;
}

TEST(RecordBlockMessages, EveryMessageWritesItsCheckedInBytesAndReadsThemBack) {
    InstalledEngine Installed;
    // The golden file is found relative to this source file, so the source tree must be present
    // where the test runs.
    ExpectGoldenMessages(std::filesystem::path(__FILE__).parent_path() / "testdata" / "record_block_messages.golden",
                         Entries());
}

TEST(RecordBlockMessages, APackedRecordReadsBackItsValuesAndBlobContents) {
    InstalledEngine Installed;
    const std::string Hexed = PayloadHex([](TRemoteItemWriter& W) {
        WritePackedRecordRequest(W, PackedRequest(42, "Kava", "memo!"), Shapes);
    });
    // Payload must stay alive to the end of the test: the reader works on it and the BLOB contents
    // of Got are views into it.
    const Bytes Payload = BytesOfHex(Hexed);
    TRemoteItemReader Reader(Payload);
    const TPackedRecordRequest Got = ReadPackedRecordRequest(Reader, RecSize, KeyLen, Shapes);
    ASSERT_EQ(Got.Packed.Fields.size(), 5u);
    EXPECT_EQ(Got.Record, Record());
    EXPECT_EQ(Got.Bookmark, Key());
    EXPECT_EQ(Got.Packed.Fields[0].Value, Integer(42));
    EXPECT_EQ(Got.Packed.Fields[1].Value, Text("Kava", 11));
    EXPECT_EQ(std::string(Got.Packed.Fields[2].Blob.begin(), Got.Packed.Fields[2].Blob.end()), "memo!");
    // An empty memo and a field without a value must stay distinguishable: field 3 keeps its
    // has-value flag with no contents, field 4 loses both.
    EXPECT_TRUE(Got.Packed.Fields[3].HasValue);
    EXPECT_TRUE(Got.Packed.Fields[3].Blob.empty());
    EXPECT_FALSE(Got.Packed.Fields[4].HasValue);
    EXPECT_TRUE(Got.Packed.Fields[4].Value.empty());
}

// ---- Hostile messages ----

// Items as a hostile peer might send them.
struct Items {
    // Integers travel as items too, low byte first: U32(7) appends the length 04 00 00 00 and then
    // 07 00 00 00.
    Items& U32(std::uint32_t V) { return Raw(Bytes{std::uint8_t(V), std::uint8_t(V >> 8), std::uint8_t(V >> 16), std::uint8_t(V >> 24)}); }
    // Appends a 4-byte length, low byte first, and then the bytes. Nothing is checked against a
    // message layout, which lets a case hold items that the real writers refuse.
    Items& Raw(const Bytes& B) {
        const std::uint32_t N = std::uint32_t(B.size());
        for (int i = 0; i < 4; ++i) Payload.push_back(std::uint8_t(N >> (8 * i)));
        Payload.insert(Payload.end(), B.begin(), B.end());
        return *this;
    }
    // A cursor state made of zeros, ten items in all. Within this struct the name hides the State
    // function above.
    Items& State() {
        for (int i = 0; i < 5; ++i) U32(0);
        Raw(Bytes(8, 0));
        U32(0);
        return Raw(Bytes(KeyLen, 0)).Raw({0}).Raw({0});
    }
    // One packed value item: has-value byte and the value.
    Items& Value(std::size_t Size) {
        // The item is one byte longer than the value: Value(4) gives five bytes, a 1 and four
        // zeros.
        Bytes B(Size + 1, 0);
        B[0] = 1;
        return Raw(B);
    }
    // The 9-byte BLOB form: has-value, length, reference word.
    Items& BlobForm(std::uint32_t Length, std::uint32_t Reference) {
        // Byte 0 is the has-value flag, bytes 1 to 4 the length and bytes 5 to 8 the reference
        // word. The length is taken as given, so it can disagree with the data item that follows.
        Bytes B(9, 0);
        B[0] = 1;
        std::memcpy(&B[1], &Length, 4);
        std::memcpy(&B[5], &Reference, 4);
        return Raw(B);
    }
    // The handle, record and bookmark that come before the packed fields, all of the right size,
    // so a case built on it can put its fault in the fields.
    Items& PackedHead() { return U32(7).Raw(Record()).Raw(Key()); }
    Bytes Payload;
};

TEST(RecordBlockMessages, HostileRequestsAndRepliesAreRefused) {
    InstalledEngine Installed;
    // Also used for the 1330 cases, whose request has the same layout as 1360's.
    const auto Delete = [](TRemoteItemReader& R) { ReadRecordBlockRequest(R, RecSize, KeyLen); };
    const auto Add = [](TRemoteItemReader& R) { ReadPackedRecordRequest(R, RecSize, KeyLen, Shapes); };
    // Each payload is sound up to the fault its name tells. With Shapes, Value(4) fills the first
    // field with 5 bytes; an 11-byte item then falls one short of the 12 that the string field
    // needs. A count of 2^31 − 1 would need 103,079,215,056 bytes of records, against the 144
    // sent.
    const struct {
        const char* Name;
        Bytes Payload;
        std::function<void(TRemoteItemReader&)> Read;
    } Cases[] = {
        {"1360 records not count x record size",
         Items().U32(7).U32(2).Raw(Bytes(2 * RecSize - 1)).Raw(Bytes(2 * KeyLen)).Payload, Delete},
        {"1360 bookmarks not count x key length",
         Items().U32(7).U32(2).Raw(Bytes(2 * RecSize)).Raw(Bytes(3 * KeyLen)).Payload, Delete},
        {"1360 count 2^31 with three records",
         Items().U32(7).U32(0x80000000u).Raw(Bytes(3 * RecSize)).Raw(Bytes(3 * KeyLen)).Payload, Delete},
        {"1330 count 2^31-1 with three records",
         Items().U32(7).U32(0x7FFFFFFFu).Raw(Bytes(3 * RecSize)).Raw(Bytes(3 * KeyLen)).Payload, Delete},
        {"1360 records item missing", Items().U32(7).U32(1).Payload, Delete},
        {"1340 packed field item one byte short",
         Items().PackedHead().Value(4).Raw(Bytes(11)).Payload, Add},
        {"1340 packed field item one byte long",
         Items().PackedHead().Value(5).Payload, Add},
        {"1350 BLOB length differs from its data item",
         Items().PackedHead().Value(4).Value(11).BlobForm(6, 0).Raw(Bytes(5)).Payload, Add},
        {"1350 BLOB form of 8 bytes",
         Items().PackedHead().Value(4).Value(11).Raw(Bytes(8)).Payload, Add},
        {"1340 BLOB data item missing",
         Items().PackedHead().Value(4).Value(11).BlobForm(5, 0).Payload, Add},
        {"1340 field missing at the end",
         Items().PackedHead().Value(4).Value(11).BlobForm(0, 0).Raw({}).BlobForm(0, 0).Raw({}).Payload, Add},
        {"1340 record not of record size", Items().U32(7).Raw(Bytes(RecSize + 1)).Raw(Key()).Payload, Add},
        {"1290 count 2^31", Items().U32(7).U32(0x80000000u).Payload,
         [](auto& R) { ReadReadRecordBlock(R, REQUEST_READFIRSTRECORDBLOCK, KeyLen); }},
        {"1320 bookmark not of key length", Items().U32(7).U32(1).Raw(Bytes(KeyLen - 1)).Raw({1}).U32(5).Payload,
         [](auto& R) { ReadReadRecordBlock(R, REQUEST_READBOOKMARKRECORDBLOCK, KeyLen); }},
        {"1270 reply with three bookmarks for two records",
         Items().Raw({0, 0}).State().U32(2).Raw(Bytes(2 * RecSize)).Raw(Bytes(3 * KeyLen)).Payload,
         [](auto& R) { ReadRecordBlockReply(R, RecSize, KeyLen); }},
        {"1330 reply with one record for two slots",
         Items().State().Raw(Bytes(RecSize)).Raw(Bytes(2 * KeyLen)).Payload,
         [](auto& R) { ReadRefreshBlockReply(R, RecSize, KeyLen, 2); }},
        {"1360 reply deleting more than offered", Items().State().U32(3).Raw(Bytes(2 * RecSize)).Payload,
         [](auto& R) { ReadDeleteBlockReply(R, RecSize, KeyLen, 2); }},
        {"1340 reply writing two records", Items().State().U32(2).Raw(Record()).Raw(Key()).Payload,
         [](auto& R) { ReadPackedRecordReply(R, RecSize, KeyLen); }},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        TRemoteItemReader Reader(C.Payload);
        // The refusals share one error code, so the code does not tell which item was refused. In
        // a new case, keep the items ahead of the intended fault well formed.
        EXPECT_EQ(CatchEngineError([&] { C.Read(Reader); }).ErrorCode, REZEZO_UNCOMPRESS);
    }
}

TEST(RecordBlockMessages, ABlobReferenceWordIsIgnoredAndItsDataComesFromItsItem) {
    InstalledEngine Installed;
    // Held by value, not by reference: the chain ends in a member of a temporary that is gone
    // after this statement.
    const Bytes Payload = Items()
                              .PackedHead()
                              .Value(4)
                              .Value(11)
                              .BlobForm(3, 0xDEADBEEF)
                              .Raw({'a', 'b', 'c'})
                              .BlobForm(0, 0xFFFFFFFF)
                              .Raw({})
                              .Value(4)
                              .Payload;
    TRemoteItemReader Reader(Payload);
    const TPackedRecordRequest Got = ReadPackedRecordRequest(Reader, RecSize, KeyLen, Shapes);
    EXPECT_EQ(Bytes(Got.Packed.Fields[2].Blob.begin(), Got.Packed.Fields[2].Blob.end()), (Bytes{'a', 'b', 'c'}));
    EXPECT_TRUE(Got.Packed.Fields[3].Blob.empty());
    // Written again, the reference words go out as 0.
    const std::string Again = PayloadHex([&](TRemoteItemWriter& W) { WritePackedRecordRequest(W, Got, Shapes); });
    // 0xDEADBEEF sent low byte first, as it would appear had the word been passed on.
    EXPECT_EQ(Again.find("efbeadde"), std::string::npos);
    // Nothing else in this message can produce the pattern: the field values are zeros, the
    // bookmark bytes run from 1 to 12 and the record bytes are multiples of 5 up to 235.
    EXPECT_EQ(Again.find("ffffffff"), std::string::npos);
}

TEST(RecordBlockMessages, WritersRefuseBlocksThatDisagreeWithTheirCounts) {
    InstalledEngine Installed;
    const Bytes Records = TwoRecords(), Bookmarks = TwoBookmarks();
    // In order: three records announced with two given (144 bytes against 96), a negative count,
    // three deleted of two offered, a negative read count, an integer of 3 bytes, and value bytes
    // in a BLOB field.
    const std::function<void(TRemoteItemWriter&)> Bad[] = {
        [&](auto& W) { WriteRecordBlockReply(W, {0, State(), {3, Records, Bookmarks}}, RecSize, KeyLen); },
        [&](auto& W) { WriteRecordBlockRequest(W, {7, {-1, {}, {}}}, RecSize, KeyLen); },
        [&](auto& W) { WriteDeleteBlockReply(W, State(), 3, Records, RecSize, 2); },
        [&](auto& W) { WriteReadRecordBlock(W, REQUEST_READNEXTRECORDBLOCK, {7, 0, {}, false, -5}); },
        [&](auto& W) {
            TPackedRecordRequest Request = PackedRequest(1, "x", "");
            Request.Packed.Fields[0].Value.pop_back();
            WritePackedRecordRequest(W, Request, Shapes);
        },
        [&](auto& W) {
            TPackedRecordRequest Request = PackedRequest(1, "x", "");
            Request.Packed.Fields[2].Value = Bytes(8);
            WritePackedRecordRequest(W, Request, Shapes);
        },
    };
    for (std::size_t i = 0; i < std::size(Bad); ++i) {
        SCOPED_TRACE(i);
        // Each case gets a fresh buffer, so the size checked below is that case's alone.
        rezezo::TByteBuffer Buffer;
        TRemoteItemWriter Writer(Buffer);
        Writer.Begin();
        EXPECT_EQ(CatchEngineError([&] { Bad[i](Writer); }).ErrorCode, REZEZO_UNCOMPRESS);
        // Holds only if a writer checks the whole request before its first item; a check made
        // between items would leave part of a message behind.
        EXPECT_EQ(Writer.PayloadSize(), 0u) << "nothing written before the refusal";
    }
}

// ---- A block operation's slots across the wire ----

rezezo::TTableDefinition WireDefinition() {
    rezezo::TTableDefinition D;
    D.LocaleID = 1060;
    D.IndexPageSize = 1024;
    // Field order matters: the loader sets Kolicina by its number 1, and PackedShapes is expected
    // to give the integer first and the memo second.
    D.Fields = {CursorField(1, "Kolicina", TypeInteger), CursorField(2, "Opis", TypeBLOB, SubTypeMemo)};
    return D;
}

class RecordBlocksOnTheWire : public ::testing::Test {
protected:
    void SetUp() override {
        // Leaves an open cursor on six records with Kolicina 1 to 6. The tests rely on that number
        // for their end-of-file result, slot counts and final record counts.
        Env.Create("Zica", WireDefinition());
        Cursor = &Env.NewCursor("Zica", true);
        Cursor->OpenCursor();
        RawRecordLoader Loader(*Cursor);
        for (std::int32_t Value = 1; Value <= 6; ++Value) {
            Bytes Image = Loader.NewImage();
            Loader.SetInteger(Image, 1, Value);
            Loader.Append(Image, true);
        }
        Cursor->RecalcRange();
        // Read from the open cursor, since these sizes depend on the table and must be the same
        // for the writer and the reader of a message.
        RecordSize = Cursor->GetRecordSize();
        KeyLength = Cursor->KeyLength();
    }
    // What a message carries, as the other end reads it.
    template <class Reply>
    void Carry(const std::function<void(TRemoteItemWriter&)>& Write, const std::function<Reply(TRemoteItemReader&)>& Read,
                Reply& Out) {
        Bytes Payload = BytesOfHex(PayloadHex(Write));
        // Wire keeps each message until the fixture is destroyed, so the views in Out stay valid
        // after this returns and through later calls.
        Wire.push_back(std::make_unique<Bytes>(std::move(Payload)));
        TRemoteItemReader Reader(*Wire.back());
        // Callers name Reply explicitly, because it cannot be deduced from a lambda passed for a
        // std::function.
        Out = Read(Reader);
        // The reader must use up the message; an item left over means that writer and reader
        // disagree on the layout.
        EXPECT_FALSE(Reader.ItemsLeft());
    }
    TCursorFixture Env;
    TDataCursor* Cursor = nullptr;
    std::uint32_t RecordSize = 0;
    std::uint16_t KeyLength = 0;
    std::vector<std::unique_ptr<Bytes>> Wire;  // the messages the views point into
};

TEST_F(RecordBlocksOnTheWire, AReadBlockReplyCarriesTheSlotsHandled) {
    // Ten slots for six records, so the read ends early and the last four slots lie outside the
    // block.
    Bytes Records(10 * RecordSize, 0xAA), Bookmarks(10 * KeyLength, 0xAA);
    TRecordSlots Slots{Records, Bookmarks, 10};
    const TErrorCode Code = Cursor->ReadFirstRecordBlock(Slots);
    ASSERT_EQ(Code, REZEZO_EOF);
    ASSERT_EQ(Slots.Count, 6);
    TRecordBlockReply Got;
    Carry<TRecordBlockReply>(
        [&](auto& W) {
            // HandledBlock cuts the ten slots down to the six handled. The full spans would
            // disagree with a count of 6 and the writer would refuse them.
            WriteRecordBlockReply(W, {std::uint16_t(Code), LocalCursorState(*Cursor), HandledBlock(Slots, RecordSize, KeyLength)},
                                  RecordSize, KeyLength);
        },
        [&](auto& R) { return ReadRecordBlockReply(R, RecordSize, KeyLength); }, Got);
    EXPECT_EQ(Got.Code, REZEZO_EOF);
    EXPECT_TRUE(Got.State.Eof);
    EXPECT_EQ(Got.Block.Count, 6);
    EXPECT_EQ(Bytes(Got.Block.Records.begin(), Got.Block.Records.end()),
              Bytes(Records.begin(), Records.begin() + 6 * RecordSize));
    EXPECT_EQ(Bytes(Got.Block.Bookmarks.begin(), Got.Block.Bookmarks.end()),
              Bytes(Bookmarks.begin(), Bookmarks.begin() + 6 * KeyLength));
}

TEST_F(RecordBlocksOnTheWire, ADeleteRequestAndItsReplyCarryEachSlotsOutcome) {
    // The client's slots: records 2 and 4 as read, and an unknown bookmark
    // between them.
    Bytes Records(6 * RecordSize), Bookmarks(6 * KeyLength);
    // Six slots for six records: a block filled exactly reports no end of file, unlike the
    // ten-slot read in the test above.
    TRecordSlots All{Records, Bookmarks, 6};
    ASSERT_EQ(Cursor->ReadFirstRecordBlock(All), REZEZO_NONE);
    // Slot 0 gets record 2 (index 1), slot 1 keeps a zeroed record and slot 2 gets record 4 (index
    // 3).
    Bytes Client(3 * RecordSize), ClientBookmarks(3 * KeyLength);
    std::copy_n(Records.begin() + 1 * RecordSize, RecordSize, Client.begin());
    std::copy_n(Bookmarks.begin() + 1 * KeyLength, KeyLength, ClientBookmarks.begin());
    std::fill_n(ClientBookmarks.begin() + KeyLength, KeyLength, std::uint8_t{0x7F});
    std::copy_n(Records.begin() + 3 * RecordSize, RecordSize, Client.begin() + 2 * RecordSize);
    std::copy_n(Bookmarks.begin() + 3 * KeyLength, KeyLength, ClientBookmarks.begin() + 2 * KeyLength);

    TRecordBlockRequest Request;
    Carry<TRecordBlockRequest>(
        [&](auto& W) { WriteRecordBlockRequest(W, {7, {3, Client, ClientBookmarks}}, RecordSize, KeyLength); },
        [&](auto& R) { return ReadRecordBlockRequest(R, RecordSize, KeyLength); }, Request);
    // The server's slots are copies of what arrived.
    Bytes ServerRecords(Request.Block.Records.begin(), Request.Block.Records.end());
    // Copies are needed because the request's views are read-only, while the delete writes each
    // slot's outcome into its record.
    Bytes ServerBookmarks(Request.Block.Bookmarks.begin(), Request.Block.Bookmarks.end());
    TRecordSlots Slots{ServerRecords, ServerBookmarks, Request.Block.Count};
    // Slots.Count goes in as 3 and comes back as the number deleted, 2. The reply therefore takes
    // 3 separately as Offered and sends all the records, so that slot 2's outcome is not cut off.
    Cursor->DeleteRecordBlock(Slots);

    TDeleteBlockReply Reply;
    Carry<TDeleteBlockReply>(
        [&](auto& W) { WriteDeleteBlockReply(W, LocalCursorState(*Cursor), Slots.Count, ServerRecords, RecordSize, 3); },
        [&](auto& R) { return ReadDeleteBlockReply(R, RecordSize, KeyLength, 3); }, Reply);
    EXPECT_EQ(Reply.Deleted, 2);
    const std::int32_t Codes[] = {0, REZEZO_KEYORRECDELETED, 0};
    for (std::int32_t Slot = 0; Slot < 3; ++Slot) {
        SCOPED_TRACE(Slot);
        // A slot's record starts with the status byte, followed by the 4-byte code. The status is
        // 1 in all three slots, so only the code tells the unknown bookmark from the two
        // deletions.
        const std::uint8_t* At = Reply.Records.data() + Slot * RecordSize;
        std::int32_t Code = 0;
        // Copied with memcpy because the code starts at an odd offset and may not be aligned for a
        // 32-bit read.
        std::memcpy(&Code, At + 1, 4);
        EXPECT_EQ(At[0], 1);
        EXPECT_EQ(Code, Codes[Slot]);
    }
    EXPECT_EQ(Cursor->GetRecordCount(), 4);
}

TEST_F(RecordBlocksOnTheWire, AnAddRequestStoresItsMemoAndItsReplyLeadsToTheNewRecord) {
    // Longer than 65,535 bytes, so a length kept in 16 bits anywhere on the way would show. The
    // string must outlive Sent, which only views it.
    const std::string Memo(70000, 'm');
    // An add has no earlier record or bookmark to send, but both items must still have their full
    // size, so they go as zeros.
    TPackedRecordRequest Sent{7, Bytes(RecordSize), Bytes(KeyLength), {}};
    Sent.Packed.Fields = {{true, Integer(99), {}}, {true, {}, View(Memo)}};
    const std::vector<TPackedFieldShape> CursorShapes = PackedShapes(*Cursor);
    ASSERT_EQ(CursorShapes, (std::vector<TPackedFieldShape>{{4, false}, {0, true}}));

    TPackedRecordRequest Request;
    Carry<TPackedRecordRequest>([&](auto& W) { WritePackedRecordRequest(W, Sent, CursorShapes); },
                                [&](auto& R) { return ReadPackedRecordRequest(R, RecordSize, KeyLength, CursorShapes); },
                                Request);
    // The slot lies over the request's own vectors, so the new record and bookmark that the add
    // writes are what the reply below sends. The memo is still read from the message kept in Wire.
    TRecordSlots Slot{Request.Record, Request.Bookmark, 1};
    Cursor->AddRecordBlock(std::span(&Request.Packed, 1), Slot);
    ASSERT_EQ(Slot.Count, 1);

    TPackedRecordReply Reply;
    Carry<TPackedRecordReply>(
        [&](auto& W) { WritePackedRecordReply(W, {LocalCursorState(*Cursor), Slot.Count, Request.Record, Request.Bookmark}); },
        [&](auto& R) { return ReadPackedRecordReply(R, RecordSize, KeyLength); }, Reply);
    EXPECT_EQ(Reply.Written, 1);
    EXPECT_EQ(Reply.Record[0], 0) << "status done";
    // Uses the bookmark from the reply, not the local one, to show that the client can find the
    // new record with what it received.
    ASSERT_TRUE(Cursor->SetToBookmark(Reply.Bookmark, false));
    std::unique_ptr<TRecord> Stored = NewRecordBuffer(*Cursor);
    ASSERT_EQ(Cursor->GetCurRecord(*Stored, false), 0);
    EXPECT_EQ(IntField(*Cursor, *Stored, "Kolicina"), 99);
    // Compared inside EXPECT_TRUE, so a failure does not print two texts of 70,000 characters.
    EXPECT_TRUE(TextField(*Cursor, *Stored, "Opis") == Memo);
    EXPECT_EQ(Cursor->GetRecordCount(), 7);
}

}  // namespace record_block_messages_test
}  // namespace korvex::testing
