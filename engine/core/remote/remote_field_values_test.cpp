// Field values on the wire: a request's parameters written by the session
// reach the scripted peer as the golden items and read back on the
// server's side; malformed parameter buffers and malformed items are
// refused.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/remote/remote_field_values.h"
#include "engine/core/remote/testing/scripted_peer.h"
#include "engine/core/values/field_types.h"

namespace korvex::testing {
namespace remote_field_values_test {

using namespace rezezo;

// The order of the setters matters: SetFieldPhysicalSize gets only the descriptor, so type and
// declared size have to be in it by then.
TFieldDescriptor Field(std::uint8_t Type, std::uint16_t Declared, std::uint16_t NullOffset) {
    TFieldDescriptor D;
    D.SetEngineDataType(Type);
    D.SetDeclaredSize(Declared);
    SetFieldPhysicalSize(D);
    D.SetNullOffset(NullOffset);
    return D;
}

// An integer at 0, a 20-character string at 5 and a BLOB at 27.
struct Parameters {
    // Each slot is a has-value byte plus the value: the integer takes 0 to 4, the string 22 bytes
    // from 5 to 26, and the BLOB's flag and 8-byte reference 27 to 35. That makes the 36 bytes of
    // Record.
    std::vector<TFieldDescriptor> Fields = {Field(TypeInteger, 0, 0), Field(TypeString, 20, 5), Field(TypeBLOB, 0, 27)};
    std::vector<std::uint8_t> Record = std::vector<std::uint8_t>(36, 0);
    // 3072 is 0x0C00, so the length has its nonzero byte in second place and a wrong byte order
    // would show.
    std::vector<std::uint8_t> Blob = std::vector<std::uint8_t>(3072);
    std::vector<TParamBlobView> Blobs;

    // Leaves all three fields with a value. Blobs views the member Blob, so a copy of this object
    // would still view the original's bytes; the tests build each object in place.
    Parameters() {
        // The pattern wraps at 256, so byte 37 is 259 - 256 = 3. A shifted or cut copy does not
        // compare equal.
        for (std::size_t i = 0; i < Blob.size(); ++i) Blob[i] = std::uint8_t(i * 7);
        Blobs = {TParamBlobView(Blob)};
        Record[0] = 1;
        PutLittleEndian<std::int32_t>(&Record[1], -5);
        Record[5] = 1;
        std::memcpy(&Record[6], "Ljubljana", 9);
        Record[27] = 1;
        SetBlob(3072, 1);
    }
    // Writes only the reference at 28. The has-value byte at 27 is left alone, so a test can vary
    // the two independently.
    void SetBlob(std::int32_t Length, std::uint32_t Position) {
        WriteParamBlobReference(std::span<std::uint8_t>(Record).subspan(28), {Length, Position});
    }
};

// ReadFieldValues over Items, as a server handler reads a request.
TFieldValues ReadBack(const TPeerItems& Items) {
    // The reader may go when this returns, since the values handed back are copies and not views
    // of the items.
    TPeerItemReader Reader(Items);
    return ReadFieldValues(*Reader);
}

TEST(RemoteFieldValues, ARequestCarriesTheGoldenItemsAndTheServerReadsThemBack) {
    InstalledEngine Installed;
    TScriptedPeer Peer;
    // One reply for the connect and one for the procedure request.
    Peer.AcceptConnect().Answer(0);
    Peer.Start();
    TDataSession Session;
    Session.SessionType = TSessionType::stRemote;
    Session.RemotePort = Peer.Port();
    Session.Connect();
    const Parameters P;
    {
        // The lock is held from setting the code until the exchange is over, so the request is
        // built and sent as one unit.
        TSessionLock Guard(Session);
        Session.SetRequestCode(REQUEST_PROCEDURE);
        Session.BeginRequest();
        Session.WriteFieldValues(P.Fields, P.Record, P.Blobs);
        Session.EncodeRequest();
        Session.Exchange();
    }
    ASSERT_TRUE(Peer.Finish()) << Peer.Failure();
    // Index 0 is the connect request.
    const TPeerItems Items = Peer.Requests().at(1).Items;
    // One count, three descriptors, one item each for the integer and the string, and two for the
    // BLOB.
    ASSERT_EQ(Items.size(), 8u);
    EXPECT_EQ(Items[0], PeerInteger<std::uint16_t>(3));
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(Items[1 + i], std::vector<std::uint8_t>(P.Fields[i].Bytes.begin(), P.Fields[i].Bytes.end()));
    EXPECT_EQ(Items[4], std::vector<std::uint8_t>(P.Record.begin(), P.Record.begin() + 5));
    EXPECT_EQ(Items[5].size(), P.Fields[1].PhysicalSize() + 1u);
    // The whole 22-byte slot travels, including the bytes after the 9 letters of the text.
    EXPECT_EQ(Items[5], std::vector<std::uint8_t>(P.Record.begin() + 5, P.Record.begin() + 27));
    EXPECT_EQ(Items[6], (std::vector<std::uint8_t>{1, 0x00, 0x0C, 0, 0, 0, 0, 0, 0}));  // 3072, then 0
    EXPECT_EQ(Items[7], P.Blob);

    const TFieldValues Read = ReadBack(Items);
    ASSERT_EQ(Read.Fields.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(Read.Fields[i].Bytes, P.Fields[i].Bytes);
    ASSERT_EQ(Read.Record.size(), P.Record.size());
    // The comparison stops at 27, where the BLOB's slot starts; its reference is made anew by the
    // reader and is checked on its own below.
    EXPECT_EQ(std::vector<std::uint8_t>(Read.Record.begin(), Read.Record.begin() + 27),
              std::vector<std::uint8_t>(P.Record.begin(), P.Record.begin() + 27));
    ASSERT_EQ(Read.Blobs.size(), 1u);
    EXPECT_EQ(Read.Blobs[0], P.Blob);
    const auto Reference = ReadParamBlobReference(std::span<const std::uint8_t>(Read.Record).subspan(28));
    EXPECT_EQ(Read.Record[27], 1);
    EXPECT_EQ(Reference, (TParamBlobReference{3072, 1}));
    const auto Views = Read.BlobViews();
    const auto Entry = ResolveParamBlob(*Reference, Views);
    ASSERT_TRUE(Entry.has_value());
    // Equal addresses, not just equal bytes: the reference leads to the reader's own copy with no
    // further one made.
    EXPECT_EQ(Entry->data(), Read.Blobs[0].data());
}

TEST(RemoteFieldValues, ABlobWithoutAValueTravelsEmptyAndReadsBackWithoutACopy) {
    InstalledEngine Installed;
    Parameters P;
    P.Record[27] = 0;
    P.SetBlob(0, 0);
    // The list of BLOBs is empty, which is accepted because a BLOB without a value is not looked
    // up.
    const TPeerItems Items = WrittenPeerItems([&](TRemoteItemWriter& W) { WriteFieldValues(W, P.Fields, P.Record, {}); });
    ASSERT_EQ(Items.size(), 8u);
    EXPECT_EQ(Items[6], std::vector<std::uint8_t>(9, 0));
    // The data item is still there, only with no bytes, so the count of 8 is the same as with a
    // value.
    EXPECT_TRUE(Items[7].empty());
    const TFieldValues Read = ReadBack(Items);
    EXPECT_TRUE(Read.Blobs.empty());
    EXPECT_EQ(std::vector<std::uint8_t>(Read.Record.begin() + 27, Read.Record.end()), std::vector<std::uint8_t>(9, 0));
}

TEST(RemoteFieldValues, AParameterBufferThatDoesNotHoldIsRefusedBeforeAnyItem) {
    InstalledEngine Installed;
    struct Case {
        const char* Name;
        std::function<void(Parameters&)> Damage;
        std::string Number;
    };
    // Number is the field's position counted from 1. At offset 20 the string would end at 20 + 1 +
    // 21 = 42, past the 36 bytes, so field 2 is named. With 35 bytes the BLOB's end at 36 is one
    // too far, so it is 3. Too many fields name 1024, the first one over the limit.
    const Case Cases[] = {
        {"string past the record", [](Parameters& P) { P.Fields[1].SetNullOffset(20); }, "2"},
        {"BLOB reference past the record", [](Parameters& P) { P.Record.resize(35); }, "3"},
        {"position 0", [](Parameters& P) { P.SetBlob(3072, 0); }, "3"},
        {"position past the list", [](Parameters& P) { P.SetBlob(3072, 2); }, "3"},
        {"length unequal to the copy", [](Parameters& P) { P.SetBlob(3071, 1); }, "3"},
        {"negative length", [](Parameters& P) { P.SetBlob(-1, 1); }, "3"},
        {"1,024 fields", [](Parameters& P) { P.Fields.resize(1024, P.Fields[0]); }, "1024"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Built anew for each case, so that one damage does not carry over into the next.
        Parameters P;
        C.Damage(P);
        TByteBuffer Buffer;
        TRemoteItemWriter Writer(Buffer);
        Writer.Begin();
        const auto Error = CatchEngineError([&] { WriteFieldValues(Writer, P.Fields, P.Record, P.Blobs); });
        EXPECT_EQ(Error.ErrorCode, REZEZO_SQLEXEC);
        // Fields before the bad one are fine in most cases, yet nothing of them may have been
        // written.
        EXPECT_EQ(Writer.PayloadSize(), 0u);
        EXPECT_NE(std::string(Error.what()).find("Internal error: invalid parameter " + C.Number), std::string::npos)
            << Error.what();
    }
    // A BLOB without a value names nothing, whatever its bytes.
    Parameters P;
    P.Record[27] = 0;
    // Length -1 and position 9 would both be refused if the has-value byte were 1.
    P.SetBlob(-1, 9);
    EXPECT_EQ(WrittenPeerItems([&](TRemoteItemWriter& W) { WriteFieldValues(W, P.Fields, P.Record, {}); }).size(), 8u);
}

TEST(RemoteFieldValues, TheReaderRefusesItemsThatDoNotMatchTheirDescriptors) {
    InstalledEngine Installed;
    const Parameters P;
    // The undamaged items; each case changes a copy.
    const TPeerItems Good = WrittenPeerItems([&](TRemoteItemWriter& W) { WriteFieldValues(W, P.Fields, P.Record, P.Blobs); });
    struct Case {
        const char* Name;
        std::function<void(TPeerItems&)> Damage;
    };
    // Items by index: 0 is the count, 1 to 3 the descriptors, 4 the integer, 5 the string, 6 and 7
    // the BLOB. With a count of 4 the reader takes item 4, the 5-byte integer value, for a
    // descriptor and refuses its size.
    const Case Cases[] = {
        {"count 1,024", [](TPeerItems& I) { I[0] = PeerInteger<std::uint16_t>(1024); }},
        {"count of 4 bytes", [](TPeerItems& I) { I[0] = PeerInteger<std::uint32_t>(3); }},
        {"767-byte descriptor", [](TPeerItems& I) { I[2].pop_back(); }},
        {"integer value of 4 bytes", [](TPeerItems& I) { I[4].pop_back(); }},
        {"string value one byte long", [](TPeerItems& I) { I[5].push_back(0); }},
        {"BLOB value of 8 bytes", [](TPeerItems& I) { I[6].pop_back(); }},
        {"BLOB length over its data", [](TPeerItems& I) { I[7].pop_back(); }},
        {"no BLOB data", [](TPeerItems& I) { I.pop_back(); }},
        {"a field too many", [](TPeerItems& I) { I[0] = PeerInteger<std::uint16_t>(4); }},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TPeerItems Items = Good;
        C.Damage(Items);
        EXPECT_EQ(CatchEngineError([&] { ReadBack(Items); }).ErrorCode, REZEZO_UNCOMPRESS);
    }
}

}  // namespace remote_field_values_test
}  // namespace korvex::testing
