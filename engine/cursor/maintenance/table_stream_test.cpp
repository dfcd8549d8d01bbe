/*
 * Checks a table's round trip through a byte block: SaveToStream writes the records of one cursor
 * and LoadFromStream replays them into another. Mode 0 carries values, mode 1 adds RecordIDs,
 * hashes and links, and mode 2 carries the changes of a result table back to its source. TsBlock
 * builds blocks by hand, so that old, odd or damaged layouts can be loaded, while the fixtures
 * make the tables and turn records into comparable strings. The link ties modes 1 and 2 together:
 * one stores a record's physical number in the source, the other uses it to find the record to
 * change.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/little_endian.h"
#include "engine/core/md5.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"
#include "engine/cursor/maintenance/table_stream_format.h"

namespace table_stream_test {
namespace {

using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using korvex::testing::IntField;
using korvex::testing::IsNullField;
using korvex::testing::NewRecordBuffer;
using korvex::testing::SetIntField;
using korvex::testing::SetNullField;
using korvex::testing::SetTextField;
using korvex::testing::TableAudit;
using korvex::testing::TextField;
using rezezo::TDataCursor;
using rezezo::TRecord;
using rezezo::TTableDefinition;
using Bytes = std::vector<std::uint8_t>;
namespace tsl = rezezo::table_stream_layout;

// Koda string(20) with the unique PoKodi, Kolicina integer (default 5,
// at most 100000), Cena float, Datum date, Opis memo, Aktiven boolean.
TTableDefinition TsDefinition() {
    TTableDefinition D;
    D.LocaleID = 1060;
    D.IndexPageSize = 1024;
    D.BlobBlockSize = 512;
    // Held in a variable first because the default and the maximum are set on the field itself.
    // Both matter later: a load without this field leaves 5, and a copy with a lower maximum makes
    // a refresh fail.
    auto Kolicina = CursorField(2, "Kolicina", rezezo::TypeInteger);
    Kolicina.SetDefaultValue("5");
    Kolicina.SetMaxValue("100000");
    D.Fields = {CursorField(1, "Koda", rezezo::TypeString, 0, 20),
                Kolicina,
                CursorField(3, "Cena", rezezo::TypeFloat),
                CursorField(4, "Datum", rezezo::TypeDate),
                CursorField(5, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo),
                CursorField(6, "Aktiven", rezezo::TypeBoolean)};
    // A repeated Koda is refused with error 9729, so tests that fill one table twice use separate
    // number ranges.
    D.Indexes[1] = CursorIndex("PoKodi", {1});
    D.IndexCount = 1;
    return D;
}

// The two-field table of the hand-written mode-1 fixture.
TTableDefinition TsPairDefinition() {
    TTableDefinition D;
    D.IndexPageSize = 1024;
    // A string of 5 takes 6 bytes in a block, which is why the hand-written entries give Koda 6
    // here and 21 for the 20-character field of TsDefinition. Kolicina has no default here, so a
    // record that never sets it keeps it null.
    D.Fields = {CursorField(1, "Koda", rezezo::TypeString, 0, 5), CursorField(2, "Kolicina", rezezo::TypeInteger)};
    return D;
}

rezezo::TMD5Digest TsDigest(std::string_view Text) {
    rezezo::TMD5Digest D{};
    rezezo::MD5DigestString(Text, D);
    return D;
}

// A stream block written by hand.
class TsBlock {
public:
    // The calls append here in block order and check nothing, so a test can write a block that
    // contradicts itself or cut it short afterwards.
    Bytes Data;
    TsBlock& Raw(const void* From, std::size_t Count) {
        const auto* B = static_cast<const std::uint8_t*>(From);
        Data.insert(Data.end(), B, B + Count);
        return *this;
    }
    template <class T>
    TsBlock& Num(T Value) {
        // Numbers go out in little-endian order whatever the machine's own order, and T fixes the
        // width: Num<std::uint16_t>(3) adds the bytes 3, 0. Callers name T, since a plain literal
        // would be taken as an int.
        std::uint8_t B[sizeof(T)];
        rezezo::PutLittleEndian<T>(B, Value);
        return Raw(B, sizeof(T));
    }
    TsBlock& Text(std::string_view S) { return Raw(S.data(), S.size()); }
    // The header takes 16 bytes of digest, 8 of version and 2 of field count, 26 in all. Count is
    // written as given and is not tied to the Field calls that follow.
    TsBlock& Header(std::int64_t Version, std::uint16_t Count,
                    const rezezo::TMD5Digest& Signature = TsDigest(tsl::DefaultSignature)) {
        Raw(Signature.data(), Signature.size());
        Num<std::int64_t>(Version);
        return Num<std::uint16_t>(Count);
    }
    // Narrow gives the size one byte, as in version 40100, instead of two. The zero after it is
    // the decimals byte. The name's length goes into one byte, so a name must stay below 256
    // characters.
    TsBlock& Field(std::uint8_t Type, std::uint16_t Size, std::string_view Name, bool Narrow = false) {
        Num<std::uint8_t>(Type);
        if (Narrow)
            Num<std::uint8_t>(std::uint8_t(Size));
        else
            Num<std::uint16_t>(Size);
        Num<std::uint8_t>(0);
        Num<std::uint8_t>(std::uint8_t(Name.size()));
        return Text(Name);
    }
    // Stands before a record in modes 1 and 2 and takes 25 bytes with the hash, 9 without it. In
    // these tests status 0 is a live record, 1 a deleted one and 3 a changed one.
    TsBlock& RecordHeader(std::uint32_t Link, std::uint32_t ID, std::uint8_t Status, bool WithHash = true,
                          const rezezo::TMD5Digest& Hash = {}) {
        Num<std::uint32_t>(Link);
        Num<std::uint32_t>(ID);
        if (WithHash) Raw(Hash.data(), Hash.size());
        return Num<std::uint8_t>(Status);
    }
    // A value is preceded by a byte telling whether it is there: 1 and then the value, or 0 alone,
    // as Null writes it. Int(7) therefore adds the five bytes 1, 7, 0, 0, 0.
    TsBlock& Int(std::int32_t V) { return Num<std::uint8_t>(1).Num<std::int32_t>(V); }
    TsBlock& Null() { return Num<std::uint8_t>(0); }
    // Physical counts the terminating zero, and resize pads or cuts to it: String("ab", 6) adds
    // the flag, two letters and four zeros. A text as long as Physical would leave no terminator.
    TsBlock& String(std::string_view S, std::size_t Physical) {
        Num<std::uint8_t>(1);
        std::string Padded(S);
        Padded.resize(Physical, '\0');
        return Text(Padded);
    }
    // The contents follow a length of four bytes and are not padded, so Blob("memo") takes 9 bytes
    // with its flag.
    TsBlock& Blob(std::string_view S) {
        Num<std::uint8_t>(1).Num<std::uint32_t>(std::uint32_t(S.size()));
        return Text(S);
    }
};

// What an engine error says: "code|message|field".
std::string TsFailure(const std::function<void()>& Action) {
    // Only engine errors become text; another exception passes through and fails the test. The
    // message part may be empty, as in "9985||Zaloga".
    try {
        Action();
    } catch (const rezezo::EREZEZOEngineError& E) {
        return std::to_string(E.ErrorCode) + "|" + E.ErrorMessage + "|" + E.ErrorFieldName;
    }
    return "no error";
}

// Opens a directory named Memory for the test and owns the cursors made by Table. References from
// Table stay valid while further tables are made, because the vector holds pointers and only these
// move. They end when Cursors is cleared or the entry is erased.
class TableStreams : public korvex::testing::TCursorFixture, public ::testing::Test {
protected:
    rezezo::TDataDirectory* Memory = nullptr;
    std::vector<std::unique_ptr<TDataCursor>> Cursors;

    TableStreams() {
        rezezo::TOpenDirectoryOptions Where;
        Where.DatabaseName = "Memory";
        Memory = session().OpenDataDirectory(Where);
    }
    ~TableStreams() override {
        // The cursors were opened on Memory, so they have to be gone before the directory is
        // closed.
        Cursors.clear();
        session().CloseDataDirectory(Memory);
    }

    // Creates Name in the in-memory database (or In) and opens it
    // exclusively in physical order.
    TDataCursor& Table(const std::string& Name, TTableDefinition D = TsDefinition(),
                       rezezo::TDataDirectory* In = nullptr) {
        auto C = std::make_unique<TDataCursor>(In != nullptr ? *In : *Memory, false);
        C->SetTableName(Name);
        C->Exclusive = true;
        D.ReplaceExisting = true;
        C->CreateTable(D);
        C->OpenCursor();
        // In physical order a walk follows the record numbers, by which the tests address records:
        // in an empty table Fill(C, 1, 60) puts record n in slot n.
        C->SetActiveIndex(TDataCursor::NoIndex);
        Cursors.push_back(std::move(C));
        return *Cursors.back();
    }

    // The number at the end keeps the codes unique, which the index on Koda requires: 5 gives a"b5
    // and 6 gives K6. The second literal is split after the byte C8 because the hex escape would
    // otherwise take the following e as another digit.
    static std::string TsKoda(int n) {
        // Quotes, a blank and Slovene letters among the codes.
        static const char* Parts[] = {"K", "\xC8" "ep", "\x8A" "ola", "\x8E" "ir", "O'B", "a\"b"};
        return std::string(Parts[n % 6]) + std::to_string(n);
    }

    // Records 1..Count: Kolicina null on every 7th, Opis null on every
    // 5th, Datum null on every 4th.
    void Fill(TDataCursor& C, int From, int Count) {
        // Covers From to From + Count - 1, so Fill(C, 100, 5) adds the records 100 to 104. One
        // buffer serves them all, and InitRecord has to come first each time, since fields that
        // are not set for every n would otherwise keep the previous record's value.
        auto R = NewRecordBuffer(C);
        for (int n = From; n < From + Count; ++n) {
            C.InitRecord(*R);
            SetTextField(C, *R, "Koda", TsKoda(n));
            // The null is set explicitly because Kolicina has a default of 5. Datum and Opis have
            // none and are null when left alone.
            if (n % 7 == 0)
                SetNullField(C, *R, "Kolicina");
            else
                SetIntField(C, *R, "Kolicina", n * 3);
            const double Cena = n * 1.25;
            C.PutField(3, *R, &Cena);
            if (n % 4 != 0) SetIntField(C, *R, "Datum", 738000 + n);
            // Lengths run from 0 to 1200 in steps of 150 and so fall on both sides of the 512-byte
            // BLOB block: n = 8 gives 1200 letters, n = 9 an empty text.
            if (n % 5 != 0) SetTextField(C, *R, "Opis", std::string(std::size_t(n % 9) * 150, char('a' + n % 26)));
            SetIntField(C, *R, "Aktiven", n % 2);
            C.AppendRecord(*R, true, true, false, false, false);
            C.FreeAllBlobs(true);
        }
    }

    // The records in view: each field as its null flag and stored bytes (a
    // BLOB by its contents), with the RecordID and hash when asked.
    std::vector<std::string> Rows(TDataCursor& C, bool WithIDs = false, std::vector<std::uint32_t>* IDs = nullptr) {
        std::vector<std::string> Out;
        auto R = NewRecordBuffer(C);
        // The walk starts anew and leaves the cursor at the end, so a caller must position again
        // before it reads a current record. Its order is that of the active index, or physical
        // under NoIndex.
        C.SetToBegin();
        while (C.GetNextRecord(R->Data.get()) == 0) {
            std::string Row;
            for (int i = 1; i <= C.GetFieldCount(); ++i) {
                const rezezo::TFieldDescriptor& F = *C.GetFieldDesc(i);
                // A BLOB is read as text because the record itself does not hold its contents. For
                // the other fields the null flag sits directly before the value, so one copy of
                // PhysicalSize + 1 bytes takes both: 5 bytes for an integer.
                if (F.EngineDataType() == rezezo::TypeBLOB)
                    Row += IsNullField(C, *R, F.FieldName()) ? "<null>" : "<" + TextField(C, *R, F.FieldName()) + ">";
                else
                    Row.append(reinterpret_cast<const char*>(R->Data.get() + F.NullOffset()), F.PhysicalSize() + 1u);
                Row += "|";
            }
            if (WithIDs) {
                const rezezo::TMD5Digest Hash = C.GetRecordHash(*R);
                Row += std::to_string(C.GetRecordID(*R)) + "#";
                Row.append(reinterpret_cast<const char*>(Hash.data()), Hash.size());
            }
            // Filled in step with Out, so that entry i of both belongs to the same record, which
            // LiveByID relies on.
            if (IDs != nullptr) IDs->push_back(C.GetRecordID(*R));
            C.FreeAllBlobs(true);
            Out.push_back(Row);
        }
        return Out;
    }

    // A record of the two-field table; Kolicina null when negative.
    static void AppendPair(TDataCursor& C, const std::string& Koda, std::int64_t Kolicina) {
        auto R = NewRecordBuffer(C);
        C.InitRecord(*R);
        SetTextField(C, *R, "Koda", Koda);
        if (Kolicina >= 0) SetIntField(C, *R, "Kolicina", Kolicina);
        C.AppendRecord(*R, true, true, false, false, false);
    }
    static Bytes Save(TDataCursor& C, std::uint8_t Mode) {
        Bytes Block;
        std::uint64_t Size = 0;
        C.SaveToStream(Block, Size, Mode, false);
        EXPECT_EQ(Size, Block.size());
        return Block;
    }
    // A mode-1 load leaves the resync to its caller (the refresh of a
    // result cursor): here the tests do it.
    static void Load(TDataCursor& C, const Bytes& Block, std::uint8_t Mode) {
        // When the load throws, the resync below is not reached, so a test that reads the table
        // after a mode 1 load that failed part way has to call TsResync itself.
        C.LoadFromStream(Block.data(), Block.size(), Mode, false, false);
        if (Mode == tsl::ModeKeepIDs) TsResync(C);
    }
    static void TsResync(TDataCursor& C) {
        C.BeginRead();
        C.Resync();
        C.EndRead();
    }
    static void CollectPercent(void* Owner, std::int32_t P) { static_cast<std::vector<std::int32_t>*>(Owner)->push_back(P); }
};

// ---- Modes 0 and 1 ----

TEST_F(TableStreams, RoundTripsInModesZeroAndOne) {
    TDataCursor& Source = Table("Izvor");
    Fill(Source, 1, 60);
    const std::vector<std::string> Values = Rows(Source);

    TDataCursor& Plain = Table("Navadna");
    Load(Plain, Save(Source, tsl::ModeRecords), tsl::ModeRecords);
    EXPECT_EQ(Rows(Plain), Values);

    // Mode 1 of a table with gaps: the RecordIDs, the hashes and each
    // record's link (its physical number in the source) come along.
    auto R = NewRecordBuffer(Source);
    // The deletions make record numbers and positions differ: the third record left is number 4.
    // Only so can the link check below tell a stored source number from one counted afresh.
    for (int N : {3, 10, 11}) {
        Source.GotoPhysicalRecord(N);
        ASSERT_EQ(Source.GetCurRecord(*R, false), 0);
        Source.DeleteRecord(*R, false);
    }
    TDataCursor& Kept = Table("Ohranjena");
    Kept.Refill = true;  // as a result table: reads keep the stored link
    Load(Kept, Save(Source, tsl::ModeKeepIDs), tsl::ModeKeepIDs);
    EXPECT_EQ(Rows(Kept, true), Rows(Source, true));
    // The last RecordID is the highest one carried over, not the count of the 57 records.
    EXPECT_EQ(Kept.GetLastRecordID(), 60u);
    std::vector<std::uint32_t> Links, SourceNumbers;
    Kept.SetToBegin();
    auto K = NewRecordBuffer(Kept);
    // The link is the four little-endian bytes from offset 1 of the record buffer. After the first
    // gap it runs ahead of the position: 1, 2, 4, 5.
    while (Kept.GetNextRecord(K->Data.get()) == 0)
        Links.push_back(rezezo::GetLittleEndian<std::uint32_t>(K->Data.get() + 1));
    Source.SetToBegin();
    while (Source.GetNextRecord(R->Data.get()) == 0) SourceNumbers.push_back(std::uint32_t(Source.GetPhysicalRecordNumber()));
    EXPECT_EQ(Links, SourceNumbers);
    EXPECT_EQ(Links.size(), 57u);
}

TEST_F(TableStreams, TheModeOneBlockOfTwoRecordsMatchesTheHandWrittenFixture) {
    TDataCursor& C = Table("Par", TsPairDefinition());
    AppendPair(C, "ab", 7);
    AppendPair(C, "c", -1);
    // The expected bytes lie in a testdata folder beside the source, so a change of the layout
    // shows up even when saving and loading still agree with each other.
    const Bytes Fixture = korvex::testing::ReadHexFixture(
        "stream_mode1_two_records.hex", std::filesystem::path(__FILE__).parent_path() / "testdata");
    const Bytes Saved = Save(C, tsl::ModeKeepIDs);
    EXPECT_EQ(Saved, Fixture);
    // Tells where the first difference lies and prints up to 40 saved bytes from there, in
    // decimal. Running to the longer of the two sizes also catches a block that is merely the
    // beginning of the other.
    for (std::size_t i = 0; i < std::max(Saved.size(), Fixture.size()); ++i)
        if (i >= Saved.size() || i >= Fixture.size() || Saved[i] != Fixture[i]) {
            std::string Hex;
            for (std::size_t j = i; j < Saved.size() && j < i + 40; ++j) Hex += " " + std::to_string(Saved[j]);
            ADD_FAILURE() << "first difference at " << i << ":" << Hex;
            break;
        }

    TDataCursor& Copy = Table("Kopija", TsPairDefinition());
    // The fixture is loaded and not the saved bytes, so the loader is checked on its own even when
    // the save goes wrong.
    Load(Copy, Fixture, tsl::ModeKeepIDs);
    EXPECT_EQ(Rows(Copy, true), Rows(C, true));
}

TEST_F(TableStreams, AnEmptyTableGivesTheHeaderAndEntriesAndLoadsWithOneHundredOnce) {
    TDataCursor& C = Table("Prazna");
    const Bytes Block = Save(C, tsl::ModeKeepIDs);
    // Entries: type, size (2), decimals, name length and the name.
    std::size_t Entries = 0;
    // Six entries of 5 bytes and 32 letters of names make 62, so the empty block has 88 bytes.
    for (const char* Name : {"Koda", "Kolicina", "Cena", "Datum", "Opis", "Aktiven"}) Entries += 5 + std::strlen(Name);
    EXPECT_EQ(Block.size(), 26 + Entries);

    TDataCursor& Into = Table("Cilj");
    std::vector<std::int32_t> Reports;
    Into.SetOnPercent(&Reports, CollectPercent);
    Load(Into, Block, tsl::ModeKeepIDs);
    EXPECT_EQ(Into.GetRecordCount(), 0);
    ASSERT_FALSE(Reports.empty());
    EXPECT_EQ(Reports.back(), 100);
    // Progress must reach 100 exactly once and never go back, although there is no record to
    // measure it by.
    EXPECT_EQ(std::count(Reports.begin(), Reports.end(), 100), 1);
    EXPECT_TRUE(std::is_sorted(Reports.begin(), Reports.end()));

    Reports.clear();
    // A block of no bytes counts as nothing to load and gives no error, whereas one of 15 bytes is
    // refused for its signature.
    Into.LoadFromStream(nullptr, 0, tsl::ModeRecords, false, false);
    EXPECT_EQ(Reports, std::vector<std::int32_t>{100});
}

TEST_F(TableStreams, LoadPercentFollowsTheBlockPosition) {
    TDataCursor& Source = Table("Izvor");
    Fill(Source, 1, 40);
    session().SetProgressSteps(10);
    TDataCursor& Into = Table("Cilj");
    std::vector<std::int32_t> Reports;
    Into.SetOnPercent(&Reports, CollectPercent);
    Load(Into, Save(Source, tsl::ModeRecords), tsl::ModeRecords);
    ASSERT_GE(Reports.size(), 8u) << ::testing::PrintToString(Reports);
    EXPECT_TRUE(std::is_sorted(Reports.begin(), Reports.end()));
    // The last pair is left out, since the closing 100 may follow its predecessor by less than a
    // step, as in 95 and 100.
    for (std::size_t i = 1; i + 1 < Reports.size(); ++i) EXPECT_GE(Reports[i] - Reports[i - 1], 10);
    EXPECT_EQ(Reports.back(), 100);
}

TEST_F(TableStreams, TheDefaultSignatureLoadsUnderAnotherEngineSignature) {
    TDataCursor& Source = Table("Izvor");
    Fill(Source, 1, 5);
    const Bytes Block = Save(Source, tsl::ModeRecords);
    const std::string Kept = engine().EngineSignature();
    engine().SetEngineSignature("Drugo");
    TDataCursor& Into = Table("Cilj");
    // The outcome is kept as text and checked further down, so the signature is put back even when
    // the load is refused.
    const std::string Failure = TsFailure([&] { Load(Into, Block, tsl::ModeRecords); });
    // The running engine's own digest is accepted too.
    const Bytes Own = Save(Source, tsl::ModeRecords);
    engine().SetEngineSignature(Kept);
    EXPECT_EQ(Failure, "no error");
    EXPECT_EQ(Rows(Into), Rows(Source));
    const rezezo::TMD5Digest Drugo = TsDigest("Drugo");
    // Saving writes the digest of the signature in force, which fills the first 16 bytes; only
    // those are compared here.
    EXPECT_EQ(Bytes(Own.begin(), Own.begin() + 16), Bytes(Drugo.begin(), Drugo.end()));
}

TEST_F(TableStreams, OldVersionsLoadAndAStreamWithoutHashesGetsThemComputed) {
    TDataCursor& Reference = Table("Vzorec", TsPairDefinition());
    AppendPair(Reference, "ab", 7);
    auto R = NewRecordBuffer(Reference);

    // 40100: sizes of one byte, no hash.
    TsBlock Old;
    Old.Header(40100, 2).Field(1, 6, "Koda", true).Field(6, 4, "Kolicina", true);
    // The header gives link 1, RecordID 1 and status 0 in 9 bytes. The comparison with Reference
    // includes the hash, so it holds only if the load works the hash out from the values.
    Old.RecordHeader(1, 1, 0, false).String("ab", 6).Int(7);
    TDataCursor& A = Table("Stara", TsPairDefinition());
    Load(A, Old.Data, tsl::ModeKeepIDs);
    EXPECT_EQ(Rows(A, true), Rows(Reference, true));

    // 41700: sizes of two bytes, still no hash; mode 0 takes no header.
    TsBlock Mid;
    Mid.Header(41700, 2).Field(1, 6, "Koda").Field(6, 4, "Kolicina");
    Mid.RecordHeader(1, 1, 0, false).String("ab", 6).Int(7);
    TDataCursor& B = Table("Srednja", TsPairDefinition());
    Load(B, Mid.Data, tsl::ModeKeepIDs);
    EXPECT_EQ(Rows(B, true), Rows(Reference, true));
    B.SetToBegin();
    // R was made for Reference and fits B because both tables have the same definition.
    ASSERT_EQ(B.GetNextRecord(R->Data.get()), 0);
    EXPECT_EQ(B.GetRecordHash(*R), B.CalcRecordHash(*R));
}

TEST_F(TableStreams, FieldsMatchByNameConvertAndKeepTheirDefaults) {
    // Stream: Opis, a Koda of 31 and Cena; the table lacks nothing of it,
    // Kolicina keeps its default and Datum stays null.
    TsBlock S;
    // Order and letter case differ from the table's: names match regardless of case, and the
    // values below follow the order of the stream. The size 31 for Koda means 30 characters and a
    // closing zero.
    S.Header(42600, 3).Field(3, 8, "opis").Field(1, 31, "KODA").Field(7, 8, "Cena");
    const double Cena = 2.5;
    S.Blob("memo").String("abcdefghijklmnopqrstuvwxyz0123", 31);
    S.Num<std::uint8_t>(1).Raw(&Cena, sizeof Cena);
    TDataCursor& C = Table("Cilj");
    Load(C, S.Data, tsl::ModeRecords);
    auto R = NewRecordBuffer(C);
    C.SetToBegin();
    ASSERT_EQ(C.GetNextRecord(R->Data.get()), 0);
    EXPECT_EQ(TextField(C, *R, "Koda"), "abcdefghijklmnopqrst") << "cut to the field's 20 characters";
    EXPECT_EQ(TextField(C, *R, "Opis"), "memo");
    EXPECT_EQ(IntField(C, *R, "Kolicina"), 5);
    EXPECT_TRUE(IsNullField(C, *R, "Datum"));
    double Read = 0;
    bool IsNull = true;
    C.GetField(3, *R, &Read, IsNull);
    EXPECT_EQ(Read, 2.5);
    C.FreeAllBlobs(true);

    // A string into an integer field converts when it reads as a number.
    TsBlock N;
    N.Header(42600, 2).Field(1, 21, "Koda").Field(1, 8, "Kolicina");
    N.String("X1", 21).String("42", 8);
    // A mode 0 load adds to the records already there, so the count goes from 1 to 2. The text
    // "42" is accepted for the integer, whereas "dvajset" among the damaged blocks is refused.
    Load(C, N.Data, tsl::ModeRecords);
    EXPECT_EQ(C.GetRecordCount(), 2);
}

// ---- Stream errors ----

struct TsErrorCase {
    const char* What;
    Bytes Block;
    std::uint8_t Mode;
    std::string Expected;  // "code|message|field"
};

TEST_F(TableStreams, DamagedBlocksGiveTheirCodedErrors) {
    // Starts a valid block, so that a case spoils one thing and the error can be traced to it.
    const auto Head = [](std::uint16_t Count) {
        TsBlock B;
        B.Header(42600, Count);
        return B;
    };
    // The fields shared by most of the record cases. Kolicina stands second and Opis last, so the
    // field named in the error shows how far the load got.
    const auto Fields = [&] {
        TsBlock B = Head(3);
        B.Field(1, 21, "Koda").Field(6, 4, "Kolicina").Field(3, 8, "Opis");
        return B;
    };
    const std::string E = "11312|";
    const Bytes Empty = Head(0).Data;
    std::vector<TsErrorCase> Cases;
    // The cuts of the 26-byte header at 15, 20 and 25 end inside the digest, the version and the
    // field count, and each part has a message of its own.
    Cases.push_back({"15 bytes", Bytes(Empty.begin(), Empty.begin() + 15), 0,
                     E + "Invalid signature in stream data|"});
    {
        TsBlock B;
        B.Header(42600, 0, TsDigest("Tretji"));
        Cases.push_back({"a foreign digest", B.Data, 0, E + "Invalid signature in stream data|"});
    }
    Cases.push_back({"a version cut short", Bytes(Empty.begin(), Empty.begin() + 20), 0,
                     E + "Invalid engine version number in stream data|"});
    // 42601 is one above the version that the other damaged blocks carry, so the check has an
    // upper bound as well as a lower one.
    for (const std::int64_t Version : {std::int64_t{0}, std::int64_t{-40100}, std::int64_t{42601}}) {
        TsBlock B;
        B.Header(Version, 0);
        Cases.push_back({"an unknown version", B.Data, 0, E + "Invalid engine version number in stream data|"});
    }
    Cases.push_back({"a count cut short", Bytes(Empty.begin(), Empty.begin() + 25), 0,
                     E + "Invalid field count in stream data|"});
    {
        // The 1025 entries are written in full, so what is refused is the count and not a missing
        // entry.
        TsBlock B = Head(1025);
        for (int i = 0; i < 1025; ++i) B.Field(6, 4, "Kolicina");
        Cases.push_back({"1,025 fields", B.Data, 0, E + "Invalid field count in stream data|"});
    }
    {
        TsBlock B = Head(2);
        B.Field(1, 21, "Koda").Field(6, 4, "Kolicina");
        B.Data.resize(B.Data.size() - 3);
        Cases.push_back({"a cut field entry", B.Data, 0, E + "Invalid field definitions in stream data|"});
    }
    {
        TsBlock B = Head(1);
        B.Field(0, 4, "Kolicina");
        Cases.push_back({"type 0", B.Data, 0, E + "Invalid field definitions in stream data|"});
    }
    {
        TsBlock B = Head(1);
        B.Field(6, 9999, "Kolicina");
        Cases.push_back({"size 9,999", B.Data, 0, E + "Invalid field definitions in stream data|"});
    }
    {
        TsBlock B = Head(1);
        B.Field(1, 9999, "Koda");
        Cases.push_back({"a string of 9,999", B.Data, 0, E + "Invalid field definitions in stream data|"});
    }
    {
        TsBlock B = Fields();
        // The block ends after Kolicina, so the null byte of Opis is absent and the error names
        // that field.
        B.String("a", 21).Int(1);
        Cases.push_back({"a missing null byte", B.Data, 0, E + "Invalid NULL byte in stream data|Opis"});
    }
    {
        TsBlock B = Fields();
        B.String("a", 21).Num<std::uint8_t>(7);
        Cases.push_back({"a null byte of 7", B.Data, 0, E + "Invalid NULL byte in stream data|Kolicina"});
    }
    {
        TsBlock B = Fields();
        B.String("a", 21).Int(1).Num<std::uint8_t>(1).Num<std::uint16_t>(3);
        Cases.push_back({"a missing BLOB size", B.Data, 0, E + "Invalid BLOB field size in stream data|Opis"});
    }
    {
        TsBlock B = Fields();
        B.String("a", 21).Int(1).Num<std::uint8_t>(1).Num<std::uint32_t>(10).Text("abc");
        Cases.push_back({"missing BLOB data", B.Data, 0, E + "Invalid BLOB data value in stream data|Opis"});
    }
    {
        TsBlock B = Fields();
        B.String("a", 21).Num<std::uint8_t>(1).Num<std::uint16_t>(1);
        Cases.push_back({"a value cut short", B.Data, 0, E + "Invalid data value in stream data|Kolicina"});
    }
    {
        TsBlock B = Head(2);
        B.Field(1, 21, "Koda").Field(1, 8, "Kolicina");
        B.String("a", 21).String("dvajset", 8);
        Cases.push_back({"an unconvertible value", B.Data, 0, E + "Invalid data value in stream data|Kolicina"});
    }
    {
        TsBlock B = Head(2);
        B.Field(1, 21, "Koda").Field(3, 8, "Kolicina");
        // The contents would read as a number, so the refusal is due to the type: a string
        // converts here, a stream BLOB does not.
        B.String("a", 21).Blob("1234").Null();
        Cases.push_back({"a stream BLOB into an integer field", B.Data, 0,
                         E + "Invalid data value in stream data|Kolicina"});
    }
    {
        TsBlock B = Head(1);
        B.Field(6, 4, "Opis");
        B.Int(5);
        Cases.push_back({"an integer into a BLOB field", B.Data, 0, E + "Invalid data value in stream data|Opis"});
    }
    {
        TsBlock B = Fields();
        // Three bytes stand where mode 1 expects a record header of 25.
        B.Data.resize(B.Data.size() + 3, 0);
        Cases.push_back({"a record header cut short", B.Data, 1, E + "Invalid record header in stream data|"});
    }
    Cases.push_back({"an unknown mode", Head(0).Data, 3, E + "Invalid stream mode|"});
    {
        TsBlock B = Head(2);
        B.Field(1, 21, "Koda").Field(6, 4, "Zaloga");
        B.String("a", 21).Int(1);
        Cases.push_back({"a field the table lacks", B.Data, 0, "9985||Zaloga"});
    }

    TDataCursor& C = Table("Cilj");
    Fill(C, 1, 3);
    // Taken with RecordIDs and hashes. The cases fail in the header, the entries or the first
    // record, so none may leave anything behind and one snapshot serves them all.
    const std::vector<std::string> Before = Rows(C, true);
    for (const TsErrorCase& Case : Cases) {
        EXPECT_EQ(TsFailure([&] { Load(C, Case.Block, Case.Mode); }), Case.Expected) << Case.What;
        EXPECT_EQ(Rows(C, true), Before) << Case.What;
    }
}

TEST_F(TableStreams, AFieldTheTableLacksLeavesTheTableByteIdentical) {
    const std::string Folder = path();
    {
        TDataCursor& C = Table("Artikli", TsDefinition(), &directory());
        Fill(C, 1, 10);
        // Closes the table, so that its files are complete before they are digested. C refers to a
        // destroyed cursor from here on.
        Cursors.clear();
    }
    const auto Digests = [&] {
        std::vector<rezezo::TMD5Digest> Out;
        for (const char* Ext : {".dat", ".idx", ".blb"}) Out.push_back(korvex::testing::FileDigest(Folder + "Artikli" + Ext));
        return Out;
    };
    const auto Before = Digests();
    // Koda is a field of the table and Zaloga is not. Equal digests afterwards mean that the
    // unknown name was noticed before anything was written for the record.
    TsBlock B;
    B.Header(42600, 2).Field(1, 21, "Koda").Field(6, 4, "Zaloga");
    B.String("a", 21).Int(1);
    TDataCursor& C = NewCursor("Artikli", true);
    C.OpenCursor();
    EXPECT_EQ(TsFailure([&] { Load(C, B.Data, tsl::ModeRecords); }), "9985||Zaloga");
    C.CloseCursor();
    EXPECT_EQ(Digests(), Before);
}

TEST_F(TableStreams, RecordsBeforeADamagedOneStayAndADeletedModeOneRecordIsSkipped) {
    TsBlock B;
    B.Header(42600, 2).Field(1, 21, "Koda").Field(6, 4, "Kolicina");
    // Links and RecordIDs are chosen apart from the positions, so the last RecordID of 42 can only
    // come from the stream.
    B.RecordHeader(4, 40, 0).String("prvi", 21).Int(1);
    B.RecordHeader(5, 41, 1).String("izbrisan", 21).Int(2);
    B.RecordHeader(6, 42, 0).String("tretji", 21).Int(3);
    TDataCursor& C = Table("Cilj");
    Load(C, B.Data, tsl::ModeKeepIDs);
    auto R = NewRecordBuffer(C);
    std::vector<std::string> Codes;
    C.SetToBegin();
    while (C.GetNextRecord(R->Data.get()) == 0) Codes.push_back(TextField(C, *R, "Koda"));
    EXPECT_EQ(Codes, (std::vector<std::string>{"prvi", "tretji"}));
    EXPECT_EQ(C.GetLastRecordID(), 42u);

    TsBlock D;
    D.Header(42600, 2).Field(1, 21, "Koda").Field(6, 4, "Kolicina");
    D.RecordHeader(1, 50, 0).String("dobro", 21).Int(1);
    // This record ends after Koda, so the null byte of Kolicina is missing. The first record is
    // already in the table by then and stays.
    D.RecordHeader(2, 51, 0).String("slabo", 21);
    TDataCursor& E = Table("Drugi");
    EXPECT_EQ(TsFailure([&] { Load(E, D.Data, tsl::ModeKeepIDs); }),
              "11312|Invalid NULL byte in stream data|Kolicina");
    // The exception kept Load from its own resync, which the count below needs.
    TsResync(E);
    EXPECT_EQ(Rows(E).size(), 1u);
}

// ---- Mode 2 and the update-error hook ----

// What the hook saw, and how it answers: Answers in turn, the last one
// repeated; OnCall runs before the answer of call n (from 1).
struct TsHookLog {
    // Must hold at least one answer once the hook is set, since the hook takes the last index as
    // size() - 1. The values used here are 0 to fail, 1 to abort, 2 to retry, and 7 or 9 to skip
    // the change and go on.
    std::vector<std::int32_t> Answers;
    std::vector<std::string> Calls;  // "kind:code:Koda of the current record"
    std::function<void(std::size_t)> OnCall;
    // Reads Koda from the record handed to the hook, so it has to be the cursor that the block is
    // loaded into.
    TDataCursor* Cursor = nullptr;
};

// Called for a change that the load cannot apply. Owner is the log given to SetOnUpdateError and
// has to outlive the load. Current is null when the link leads to no record, which is logged as
// "-". In the calls expected below, Kind is 1 for a changed record and 2 for a deletion.
std::int32_t TsHook(void* Owner, std::uint8_t Kind, const rezezo::EREZEZOEngineError& Error, const TRecord* Current) {
    auto& Log = *static_cast<TsHookLog*>(Owner);
    std::string Koda = "-";
    if (Current != nullptr) {
        char Text[32] = {};
        bool IsNull = true;
        Log.Cursor->GetField(1, *Current, Text, IsNull);
        Koda = IsNull ? "null" : Text;
    }
    Log.Calls.push_back(std::to_string(Kind) + ":" + std::to_string(Error.ErrorCode) + ":" + Koda);
    // Runs once the call is logged, so the first one gets 1, and before the answer goes back, so
    // it can remove the cause of the error and let a retry succeed.
    if (Log.OnCall) Log.OnCall(Log.Calls.size());
    // With the single answer {2}, calls 1 and 2 both give index 0; with two answers, the second
    // call and later ones would give index 1.
    const std::size_t At = std::min(Log.Calls.size(), Log.Answers.size()) - 1;
    return Log.Answers[At];
}

// Adds what mode 2 needs: a result table tied to its source by links, and helpers that change
// single records by physical number. An assertion that fails in a helper ends only that helper,
// and the test itself goes on.
class TableStreamChanges : public TableStreams {
protected:
    // Values without the hash (a refill table keeps none), by RecordID.
    std::map<std::uint32_t, std::string> LiveByID(TDataCursor& C) {
        // Keyed by RecordID because the source and the result may hold the same record in
        // different slots and so in a different order.
        std::map<std::uint32_t, std::string> Out;
        std::vector<std::uint32_t> IDs;
        const std::vector<std::string> Values = Rows(C, false, &IDs);
        for (std::size_t i = 0; i < Values.size(); ++i) Out[IDs[i]] = Values[i];
        return Out;
    }
    // A result table in "Memory" loaded in mode 1 from Source, then taken
    // over by a refill cursor.
    TDataCursor& ResultOf(TDataCursor& Source, const std::string& Name) {
        TDataCursor& R = Table(Name);
        // This load gives the records their links to the source, and Refill is set only
        // afterwards. What is changed in the table from here on is what a mode 2 save collects.
        Load(R, Save(Source, tsl::ModeKeepIDs), tsl::ModeKeepIDs);
        R.Refill = true;
        return R;
    }
    static void Modify(TDataCursor& C, std::int32_t Physical, const std::function<void(TRecord&)>& Change) {
        // The record is read afresh before Change, which therefore sees the stored values and sets
        // only what is to differ.
        auto R = NewRecordBuffer(C);
        C.GotoPhysicalRecord(Physical);
        ASSERT_EQ(C.GetCurRecord(*R, false), 0);
        ASSERT_EQ(C.GetCurRecord(*R, true), 0);
        Change(*R);
        C.ModifyRecord(*R, true, false, false);
        C.FreeAllBlobs(true);
    }
    static void Delete(TDataCursor& C, std::int32_t Physical) {
        auto R = NewRecordBuffer(C);
        C.GotoPhysicalRecord(Physical);
        ASSERT_EQ(C.GetCurRecord(*R, false), 0);
        C.DeleteRecord(*R, false);
    }
    static void AppendKoda(TDataCursor& C, const std::string& Koda, std::int64_t Kolicina) {
        auto R = NewRecordBuffer(C);
        C.InitRecord(*R);
        SetTextField(C, *R, "Koda", Koda);
        SetIntField(C, *R, "Kolicina", Kolicina);
        C.AppendRecord(*R, true, true, false, false, false);
    }
    std::string KodaOf(TDataCursor& C, std::int32_t Physical) {
        auto R = NewRecordBuffer(C);
        C.GotoPhysicalRecord(Physical);
        if (C.GetCurRecord(*R, false) != 0) return "<none>";
        return TextField(C, *R, "Koda");
    }
    void Close(TDataCursor& C) {
        // Erasing the pointer destroys the cursor, so C must not be used afterwards. C has to come
        // from Table: for another cursor find_if gives end(), which may not be erased.
        Cursors.erase(std::find_if(Cursors.begin(), Cursors.end(), [&](const auto& P) { return P.get() == &C; }));
    }
};

TEST_F(TableStreamChanges, ChangesOfARefillResultApplyToTheSource) {
    TDataCursor& Source = Table("Izvor", TsDefinition(), &directory());
    Fill(Source, 1, 40);
    TDataCursor& Result = ResultOf(Source, "Rezultat");
    // Touches the records 3, 6 and so on to 30. N = 1 leaves Opis alone, N = 2 replaces it, and N
    // = 6 replaces it and then sets it to null.
    for (int N = 1; N <= 10; ++N)
        Modify(Result, N * 3, [&](TRecord& R) {
            SetIntField(Result, R, "Kolicina", 9000 + N);
            if (N % 2 == 0) SetTextField(Result, R, "Opis", "nov opis " + std::to_string(N));
            if (N % 3 == 0) SetNullField(Result, R, "Opis");
        });
    // None of these is a multiple of 3, so no record is both modified and deleted. Five go and
    // five with codes from 100 up come, which brings the count back to 40.
    for (int N : {2, 8, 14, 20, 26}) Delete(Result, N);
    Fill(Result, 100, 5);
    const std::map<std::uint32_t, std::string> Expected = LiveByID(Result);
    ASSERT_EQ(Expected.size(), 40u);

    // Both walks leave the active index and come back to it.
    Result.SetIndexName("PoKodi");
    Source.SetIndexName("PoKodi");
    const Bytes Block = Save(Result, tsl::ModeChanges);
    Load(Source, Block, tsl::ModeChanges);
    EXPECT_EQ(Result.GetIndexNumber(), 1);
    EXPECT_EQ(Source.GetIndexNumber(), 1);
    // Equality by RecordID also asks that the appended records have the same IDs in the source as
    // in the result.
    EXPECT_EQ(LiveByID(Source), Expected);
    EXPECT_EQ(Source.GetRecordCount(), 40);
    // The source holds its table exclusively, so it is closed before the audit examines it.
    Close(Source);
    EXPECT_EQ(TableAudit::Check(directory(), "Izvor"), std::vector<std::string>{});
}

TEST_F(TableStreamChanges, ARecordAppendedToTheResultStaysAnAppendWhoeverSavesIt) {
    TDataCursor& Source = Table("Izvor", TsDefinition(), &directory());
    Fill(Source, 1, 20);
    for (const bool Refilling : {true, false}) {
        SCOPED_TRACE(Refilling);
        TDataCursor& Result = ResultOf(Source, "Rezultat");
        // Appended under the refill flag: link 0, to be appended to the
        // source.
        AppendKoda(Result, "NOV" + std::to_string(Refilling), 77);
        Source.SetActiveIndex(TDataCursor::NoIndex);
        // Nothing is deleted in this test, so the count is also the number of the last record, and
        // the new one must land behind it: at 21 in the first round and 22 in the second. Last
        // shows that record Count was not overwritten.
        const std::int32_t Count = Source.GetRecordCount();
        const std::string Last = KodaOf(Source, Count);
        Result.Refill = Refilling;
        EXPECT_NO_THROW(Load(Source, Save(Result, tsl::ModeChanges), tsl::ModeChanges));
        EXPECT_EQ(Source.GetRecordCount(), Count + 1);
        EXPECT_EQ(KodaOf(Source, Count), Last);
        EXPECT_EQ(KodaOf(Source, Count + 1), "NOV" + std::to_string(Refilling));
        // Nor did the save leave the record's link changed in the cache.
        TRecord* Stored = nullptr;
        // The result began with as many records as the source, so its own new record has the
        // number Count + 1 too. The buffer is borrowed and has to be released.
        ASSERT_TRUE(Result.GetRecordBuffer(std::uint32_t(Count + 1), Stored, false));
        EXPECT_EQ(Result.GetRecordErrorCode(*Stored), 0);
        Result.ReleaseRecordBuffer(Stored);
        // Ends the exclusive use of Rezultat, which the next round creates again.
        Close(Result);
    }
}

struct TsHookCase {
    const char* What;
    std::vector<std::int32_t> Answers;
    // When set, the hook deletes the source's record 9 on its second call and so frees the
    // disputed code.
    bool ResolveOnSecondCall;
    std::string Error;                      // "" when the load ends without one
    std::vector<std::string> Calls;
    bool ConflictApplied, LaterApplied;
};

TEST_F(TableStreamChanges, EachHookAnswerBehavesAsDecided) {
    // The code is the one that record 6 still has in the source: the hook is given the stored
    // record and not the incoming one.
    const std::string Conflict = "1:9729:" + TsKoda(5);
    // Without a hook the error is the same as for fail. Abort ends without an error but drops the
    // later changes, while skip goes on with them. Retry makes three attempts: the conflict is
    // still there after call 1, is removed during call 2, and the third attempt succeeds.
    const std::vector<TsHookCase> Cases = {
        {"no hook", {}, false, "9729", {}, false, false},
        {"fail", {0}, false, "9729", {Conflict}, false, false},
        {"abort", {1}, false, "", {Conflict}, false, false},
        {"retry twice, then success", {2}, true, "", {Conflict, Conflict}, true, true},
        {"skip", {7}, false, "", {Conflict}, false, true},
    };
    int Made = 0;
    for (const TsHookCase& Case : Cases) {
        // New names for each case, because the cursors of earlier cases stay open exclusively
        // until the fixture ends.
        const std::string Suffix = std::to_string(++Made);
        TDataCursor& Source = Table("Izvor" + Suffix);
        Fill(Source, 0, 10);  // physical n + 1 holds Koda TsKoda(n)
        TDataCursor& Result = ResultOf(Source, "Rezultat" + Suffix);
        // Record 2 lies before the conflict at record 6 and the appended record after it, so the
        // fate of these three shows where the load stopped.
        Modify(Result, 2, [&](TRecord& R) { SetIntField(Result, R, "Kolicina", 111); });
        Modify(Result, 6, [&](TRecord& R) { SetTextField(Result, R, "Koda", "Zasedena"); });
        AppendKoda(Result, "Nova", 7);
        // The planted conflict: the source gave the new code to its record
        // 9 meanwhile.
        Modify(Source, 9, [&](TRecord& R) { SetTextField(Source, R, "Koda", "Zasedena"); });

        TsHookLog Log;
        Log.Answers = Case.Answers;
        Log.Cursor = &Source;
        if (Case.ResolveOnSecondCall)
            Log.OnCall = [&](std::size_t Call) {
                if (Call == 2) Delete(Source, 9);
            };
        // An empty list of answers stands for no hook at all, and TsHook could not index it.
        if (!Case.Answers.empty()) Source.SetOnUpdateError(&Log, TsHook);
        const Bytes Block = Save(Result, tsl::ModeChanges);
        const std::string Failure = TsFailure([&] { Load(Source, Block, tsl::ModeChanges); });
        EXPECT_EQ(Failure == "no error" ? "" : Failure.substr(0, 4), Case.Error) << Case.What << ": " << Failure;
        EXPECT_EQ(Log.Calls, Case.Calls) << Case.What;
        auto R = NewRecordBuffer(Source);
        Source.GotoPhysicalRecord(2);
        ASSERT_EQ(Source.GetCurRecord(*R, false), 0);
        EXPECT_EQ(IntField(Source, *R, "Kolicina"), 111) << Case.What << ": the change before the conflict stays";
        EXPECT_EQ(KodaOf(Source, 6) == "Zasedena", Case.ConflictApplied) << Case.What;
        const std::vector<std::string> Rows_ = Rows(Source);
        // Found by its code and not by a number, because the retry case frees slot 9 and an append
        // may take it.
        const bool Appended = std::any_of(Rows_.begin(), Rows_.end(), [](const std::string& Row) { return Row.find("Nova") != std::string::npos; });
        EXPECT_EQ(Appended, Case.LaterApplied) << Case.What;
    }
}

TEST_F(TableStreamChanges, LinksOutsideTheTableOrToDeletedRecordsReachTheHookAndTheTableStaysSound) {
    TDataCursor& Source = Table("Izvor", TsDefinition(), &directory());
    Fill(Source, 1, 12);
    // The order of the two deletions decides the end of the test: appends take the slot deleted
    // last, so 7 is filled before 3.
    Delete(Source, 3);
    Delete(Source, 7);
    TsBlock B;
    B.Header(42600, 2).Field(1, 21, "Koda").Field(6, 4, "Kolicina");
    // 999 lies beyond the 12 records, 3 and 7 are deleted, and 2 is live. The last entry shows
    // that the load goes on after three refused ones.
    B.RecordHeader(999, 500, 3).String("dale\xE8", 21).Int(1);
    B.RecordHeader(3, 501, 3).String("mrtev", 21).Int(2);
    B.RecordHeader(7, 502, 1).String("mrtev", 21).Int(3);
    B.RecordHeader(2, 2, 3).String("dva", 21).Int(22);
    TsHookLog Log;
    Log.Answers = {9};
    Log.Cursor = &Source;
    Source.SetOnUpdateError(&Log, TsHook);
    Load(Source, B.Data, tsl::ModeChanges);
    // A link outside the table gives 8710 and no record. One to a deleted record gives 8708
    // together with the record, whose old Koda can still be read.
    EXPECT_EQ(Log.Calls, (std::vector<std::string>{"1:8710:-", "1:8708:" + TsKoda(3), "2:8708:" + TsKoda(7)}));
    EXPECT_EQ(KodaOf(Source, 2), "dva");
    EXPECT_EQ(Source.GetRecordCount(), 10);
    // The deleted slots are still the free chain: appends take them.
    AppendKoda(Source, "prvi nov", 1);
    AppendKoda(Source, "drugi nov", 2);
    EXPECT_EQ(KodaOf(Source, 7), "prvi nov");
    EXPECT_EQ(KodaOf(Source, 3), "drugi nov");
    EXPECT_EQ(Source.GetPhysicalRecordCount(), 12u);
    Close(Source);
    EXPECT_EQ(TableAudit::Check(directory(), "Izvor"), std::vector<std::string>{});
}

// ---- Refreshing a linked result cursor ----

TEST_F(TableStreamChanges, RefreshResultCursorFollowsTheSourceAndResyncsAfterAFailure) {
    TDataCursor& Source = Table("Izvor");
    Fill(Source, 1, 30);
    const auto Linked = [&](const std::string& Name, TTableDefinition D) {
        auto* R = new TDataCursor(*Memory, false);
        R->SetTableName(Name);
        R->Exclusive = true;
        D.ReplaceExisting = true;
        R->CreateTable(D);
        R->OpenCursor();
        R->Refill = true;
        // LinkedCursor owns its cursor, so the previous result is deleted before the new one takes
        // its place. A pointer from an earlier call of Linked is dead afterwards.
        delete Source.LinkedCursor;
        Source.LinkedCursor = R;  // freed with the source's close
        return R;
    };
    TDataCursor* Result = Linked("Rezultat", TsDefinition());
    Source.RefreshResultCursor();
    EXPECT_EQ(LiveByID(*Result), LiveByID(Source));
    EXPECT_TRUE(Result->Refill);

    Fill(Source, 200, 4);
    for (int N : {21, 25, 29}) Modify(Source, N, [&](TRecord& R) { SetIntField(Source, R, "Kolicina", 70000 + N); });
    for (int N : {2, 6}) Delete(Source, N);
    Source.RefreshResultCursor();
    EXPECT_EQ(LiveByID(*Result), LiveByID(Source));
    // 30 records, 4 appended and 2 deleted: the refresh leaves no record behind that the source
    // has lost.
    EXPECT_EQ(Result->GetRecordCount(), 32);

    // A result that refuses Kolicina above 50 stops at the 17th record.
    TTableDefinition Narrow = TsDefinition();
    // Fields counts from 0, so 1 is Kolicina, field number 2. Fill stored n * 3: record 16 has 48
    // and passes, record 17 has 51 and is refused with 9731.
    Narrow.Fields[1].SetMaxValue("50");
    Result = Linked("Ozek", Narrow);
    // Physical order makes the refresh meet the records by number, so the place where it stops is
    // known.
    Source.SetActiveIndex(TDataCursor::NoIndex);
    EXPECT_EQ(TsFailure([&] { Source.RefreshResultCursor(); }).substr(0, 5), "9731|");
    EXPECT_EQ(Result->GetRecordCount(), 14) << "records 1-16 less the two deleted, counted again";
    EXPECT_TRUE(Result->Refill);
}

// ---- Hostile blocks ----

TEST_F(TableStreamChanges, TruncatedAndDamagedBlocksGiveCleanLoadsOrCodedErrors) {
    TDataCursor& Source = Table("Izvor");
    Fill(Source, 1, 6);
    const Bytes Base = Save(Source, tsl::ModeKeepIDs);
    TDataCursor& Result = ResultOf(Source, "Rezultat");
    // One change, one deletion and one append, so that the mode 2 block has an entry of each kind
    // to damage.
    Modify(Result, 2, [&](TRecord& R) { SetTextField(Result, R, "Opis", "spremenjen opis"); });
    Delete(Result, 4);
    Fill(Result, 50, 1);
    const std::vector<std::pair<std::uint8_t, Bytes>> Blocks = {{tsl::ModeRecords, Save(Source, tsl::ModeRecords)},
                                                                {tsl::ModeKeepIDs, Base},
                                                                {tsl::ModeChanges, Save(Result, tsl::ModeChanges)}};
    TDataCursor& Target = Table("Tarca");
    const std::vector<rezezo::TErrorCode> Allowed = {11312, 9985, 9729, 9730, 9731, 9732, 8708, 8710};
    std::map<rezezo::TErrorCode, int> Seen;
    const auto Try = [&](std::uint8_t Mode, const Bytes& Block, const std::string& What) {
        // Each load into the table as fresh: emptied, and for mode 2 the
        // source's records again.
        Target.EmptyTable();
        // Base puts the six records back under the numbers that the links of the mode 2 block
        // refer to.
        if (Mode == tsl::ModeChanges) Load(Target, Base, tsl::ModeKeepIDs);
        // Calls LoadFromStream directly, without the resync in Load, since only the error code
        // counts here and the next attempt empties the table.
        const rezezo::TErrorCode Code = korvex::testing::ErrorCodeOf(
            [&] { Target.LoadFromStream(Block.data(), Block.size(), Mode, false, false); });
        ++Seen[Code];
        EXPECT_TRUE(Code == 0 || std::count(Allowed.begin(), Allowed.end(), Code) == 1)
            << "error " << Code << " for " << What;
    };
    // Tries every length from 0 to one byte short of the whole, so each part of the layout is cut
    // at each of its bytes. A cut that falls between two records can load without an error.
    for (const auto& [Mode, Block] : Blocks)
        for (std::size_t Cut = 0; Cut < Block.size(); ++Cut)
            Try(Mode, Bytes(Block.begin(), Block.begin() + std::ptrdiff_t(Cut)),
                "mode " + std::to_string(Mode) + " cut at " + std::to_string(Cut));
    // The fixed seed gives the same changes on every run, so the number in a failure message is
    // enough to find the case again.
    std::mt19937 Random(20261213);
    for (int i = 0; i < 10000; ++i) {
        // The three modes take turns by i % 3, and the damage goes into a copy, since the block
        // itself is needed again three rounds later.
        const auto& [Mode, Block] = Blocks[std::size_t(i) % Blocks.size()];
        Bytes Changed = Block;
        // One to four bytes are overwritten. Positions may coincide and a new value may equal the
        // old one, so a changed block can still be whole.
        const int Changes = 1 + int(Random() % 4);
        for (int c = 0; c < Changes; ++c) Changed[Random() % Changed.size()] = std::uint8_t(Random());
        Try(Mode, Changed, "change " + std::to_string(i));
    }
    // Without these lower bounds the test would also pass if all attempts ended the same way, for
    // example refused at the signature.
    EXPECT_GT(Seen[0], 100) << "some damage leaves a loadable block";
    EXPECT_GT(Seen[11312], 1000);
}

}  // namespace
}  // namespace table_stream_test
