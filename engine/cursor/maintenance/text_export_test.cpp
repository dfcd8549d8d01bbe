/*
 * Exports cursor records to delimited text files and checks the bytes, the percent calls and the
 * errors, then imports one such file into a second table. The fixture creates the table "izvoz" in
 * its constructor and opens a cursor on it; Fill or direct appends supply records, and Export
 * wraps ExportTable with one fixed set of formats. Values reduces a table to comparable rows, so
 * that the round trip can hold the source against its copy. Cursors opened through Open report
 * into one shared list of percents, and the fixture deletes them at the end.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "engine/core/values/bcd.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/record_values.h"

namespace text_export_test {
namespace {

using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using korvex::testing::IntField;
using korvex::testing::NewRecordBuffer;
using korvex::testing::ReadFileBytes;
using korvex::testing::SetIntField;
using korvex::testing::SetNullField;
using korvex::testing::SetTextField;
using rezezo::TDataCursor;
using rezezo::TFieldDescriptor;
using rezezo::TRecord;

// Field numbers start at 1 and follow the order of D.Fields. ExOpis has to stay last: the round
// trip test splits off the memo at the last '|' of a row built by Values.
constexpr int ExId = 1, ExNaziv = 2, ExDatum = 3, ExUra = 4, ExCena = 5, ExTeza = 6, ExAktiven = 7, ExKdaj = 8,
              ExOpis = 9;

// Id integer (primary), Naziv string(40), Datum date, Ura time, Cena BCD
// with 2 decimals, Teza float, Aktiven boolean, Kdaj timestamp, Opis memo.
rezezo::TTableDefinition ExDefinition() {
    rezezo::TTableDefinition D;
    D.LocaleID = 1060;
    D.IndexPageSize = 1024;
    D.BlobBlockSize = 512;
    D.Fields = {CursorField(ExId, "Id", rezezo::TypeInteger),
                CursorField(ExNaziv, "Naziv", rezezo::TypeString, 0, 40),
                CursorField(ExDatum, "Datum", rezezo::TypeDate),
                CursorField(ExUra, "Ura", rezezo::TypeTime),
                CursorField(ExCena, "Cena", rezezo::TypeBCD, 0, 0, 2),
                CursorField(ExTeza, "Teza", rezezo::TypeFloat),
                CursorField(ExAktiven, "Aktiven", rezezo::TypeBoolean),
                CursorField(ExKdaj, "Kdaj", rezezo::TypeTimestamp),
                CursorField(ExOpis, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo)};
    // The index on Id is the primary one, so a record with a higher Id comes after those already
    // there; the error test relies on this for record 2001.
    D.Indexes[0] = CursorIndex("", {ExId});
    return D;
}

// Owns the cursors made through Open. The constructor leaves an empty table, so a test that fills
// nothing exports no records.
class TextExport : public korvex::testing::TCursorFixture, public ::testing::Test {
protected:
    TDataCursor* Cursor = nullptr;
    // Shared by the cursors from Open and not cleared between calls. A test that compares the
    // whole list must do so before it starts another export or import.
    std::vector<int> Percents;

    TextExport() {
        Create("izvoz", ExDefinition());
        Cursor = Open("izvoz");
    }
    ~TextExport() override {
        // The body of this destructor runs before the base fixture's, so the cursors are gone
        // while the rest of the fixture still exists.
        for (TDataCursor* C : Opened) delete C;
    }

    TDataCursor* Open(const std::string& Name) {
        TDataCursor* C = &NewCursor(Name);
        C->OpenCursor();
        Opened.push_back(C);
        // The handler has no captures because it must convert to a plain function pointer; the
        // fixture comes back through Owner.
        C->SetOnPercent(this, [](void* Owner, std::int32_t P) {
            static_cast<TextExport*>(Owner)->Percents.push_back(P);
        });
        return C;
    }

    // Field numbers run from 1 to GetFieldCount, not from 0. The result includes the memo, which
    // therefore gets a column in the file too.
    static std::vector<const TFieldDescriptor*> FieldsOf(TDataCursor& C) {
        std::vector<const TFieldDescriptor*> Out;
        for (int N = 1; N <= C.GetFieldCount(); ++N) Out.push_back(C.GetFieldDesc(N));
        return Out;
    }

    // The last argument, the percent flag, is used just for a remote transfer. It stays false
    // here, and a local export still calls the cursor's handler.
    std::uint32_t Export(TDataCursor& C, const std::string& Name, bool Header = true) {
        const auto Fields = FieldsOf(C);
        // Fields must outlive the call, since ExportTable receives its bare data pointer.
        return C.ExportTable(path() + Name, ';', std::uint16_t(Fields.size()), Fields.data(), "dd.MM.yyyy",
                             "HH:mm:ss", ',', Header, false);
    }

    static void SetBcd(TDataCursor& C, TRecord& R, int Field, rezezo::TCurrency Value) {
        rezezo::TBcd Bcd{};
        // ASSERT_TRUE leaves this helper only, not the test that called it; after a failed
        // conversion the field is not put.
        ASSERT_TRUE(rezezo::CurrencyToBCD(2, Bcd, Value));
        C.PutField(Field, R, &Bcd);
    }
    static void SetDouble(TDataCursor& C, TRecord& R, int Field, double Value) { C.PutField(Field, R, &Value); }

    // Record n of the round trip: quotes, Slovene letters and nulls in
    // turn.
    void FillRecord(TRecord& R, int N) {
        Cursor->InitRecord(R);
        // Id is the one field set for every N. The others are skipped at different divisors, so
        // that nulls fall in changing combinations: record 35 lacks Naziv (35 % 7) and Cena (35 %
        // 5), but has Datum and Ura.
        SetIntField(*Cursor, R, "Id", N);
        // The literals are split after a hex escape because C++ takes as many hex digits as
        // follow: "\xC8aj" would read the 'a' as part of the escape.
        static const char* Names[] = {"Sir \"Gauda\"", "O'Brien; d.o.o.", "\xC8" "aj in \x9A" "kampi \x9E" "ganci",
                                      "\"\"", "a\"\"b", "  presledki  spredaj"};
        if (N % 7 != 0) SetTextField(*Cursor, R, "Naziv", Names[N % 6] + std::string(" ") + std::to_string(N));
        if (N % 11 != 0) SetIntField(*Cursor, R, "Datum", 730000 + N);
        if (N % 13 != 0) SetIntField(*Cursor, R, "Ura", std::int64_t(N * 37 % 86400) * 1000);
        // The amount is negative below record 400 and positive above it; record 400 itself, where
        // it would be 0, is null because 400 % 5 is 0.
        if (N % 5 != 0) SetBcd(*Cursor, R, ExCena, rezezo::TCurrency(N) * 125 - 50000);
        // Steps of a quarter are exact in binary, so the text can give back the same double bit
        // for bit. Record 12 gives 0 and record 1 gives -2.75.
        if (N % 9 != 0) SetDouble(*Cursor, R, ExTeza, N * 0.25 - 3);
        if (N % 4 != 0) SetIntField(*Cursor, R, "Aktiven", N % 3 == 0);
        // A timestamp counts milliseconds: the day number times 86,400,000 plus the time of day.
        // The remainder keeps the time within one day: record 2000 gives 122,000 % 86,400 = 35,600
        // seconds.
        if (N % 17 != 0) SetDouble(*Cursor, R, ExKdaj, (730000.0 + N) * 86400000.0 + double(N * 61 % 86400) * 1000);
        if (N % 2 == 0) SetTextField(*Cursor, R, "Opis", "opomba " + std::to_string(N));
    }

    void Fill(int Count) {
        auto R = NewRecordBuffer(*Cursor);
        for (int N = 1; N <= Count; ++N) {
            FillRecord(*R, N);
            Cursor->AppendRecord(*R, false, true, false, false, false);
            // Blobs are released after each append, so the memo texts of 2,000 records do not pile
            // up. Resync follows once, after the last record, as it does at the end of an import.
            Cursor->FreeAllBlobs(true);
        }
        Cursor->Resync();
    }

    // Each record's stored bytes of every field but the memo, with its
    // null flag, and whether the memo is null.
    static std::vector<std::string> Values(TDataCursor& C) {
        std::vector<std::string> Out;
        auto R = NewRecordBuffer(C);
        C.SetToBegin();
        while (C.GetNextRecord(R->Data.get()) == 0) {
            std::string Row;
            for (int N = 1; N <= C.GetFieldCount(); ++N) {
                const TFieldDescriptor& D = *C.GetFieldDesc(N);
                // The buffer is zeroed for each field, so that bytes a value leaves unwritten
                // compare equal between the two tables.
                std::vector<std::uint8_t> Bytes(D.PhysicalSize() + 8, 0);
                bool IsNull = true;
                C.GetField(N, *R, Bytes.data(), IsNull);
                // A null gives "|null" and a memo with content a bare "|". Without the word a null
                // memo would look the same as a filled one.
                Row += IsNull ? "|null" : "|";
                if (!IsNull && D.EngineDataType() != rezezo::TypeBLOB)
                    Row.append(reinterpret_cast<const char*>(Bytes.data()), D.PhysicalSize());
            }
            Out.push_back(Row);
        }
        return Out;
    }

private:
    std::vector<TDataCursor*> Opened;
};

TEST_F(TextExport, RoundTripKeepsEveryValueAndDropsBlobs) {
    Fill(2000);
    EXPECT_EQ(Export(*Cursor, "izvoz.txt"), 2000u);
    ASSERT_FALSE(Percents.empty());
    EXPECT_EQ(Percents.back(), 100);
    const std::vector<std::string> Before = Values(*Cursor);

    Create("kopija", ExDefinition());
    TDataCursor* Copy = Open("kopija");
    // The header names the fields: an empty list takes them from it.
    EXPECT_EQ(Copy->ImportTable(path() + "izvoz.txt", ';', 0, nullptr, "dd.MM.yyyy", "HH:mm:ss", ',', true, false),
              2000u);
    const std::vector<std::string> After = Values(*Copy);
    ASSERT_EQ(After.size(), Before.size());
    for (std::size_t I = 0; I < Before.size(); ++I) {
        // The memo arrives null.
        const std::size_t Cut = Before[I].rfind('|');
        ASSERT_EQ(After[I].substr(0, Cut), Before[I].substr(0, Cut)) << "record " << I + 1;
        EXPECT_EQ(After[I].substr(Cut), "|null");
    }
}

TEST_F(TextExport, ThreeRecordsGiveTheFixtureBytes) {
    auto R = NewRecordBuffer(*Cursor);
    Cursor->InitRecord(*R);
    SetIntField(*Cursor, *R, "Id", 1);
    SetTextField(*Cursor, *R, "Naziv", "Kruh");
    SetIntField(*Cursor, *R, "Datum", 739648);  // 01.02.2026
    // 7 h 5 min 9 s make 25,509 seconds, stored as 25,509,000 milliseconds.
    SetIntField(*Cursor, *R, "Ura", (7 * 3600 + 5 * 60 + 9) * 1000);
    SetBcd(*Cursor, *R, ExCena, 15000);
    SetDouble(*Cursor, *R, ExTeza, 0.5);
    SetIntField(*Cursor, *R, "Aktiven", 1);
    SetTextField(*Cursor, *R, "Opis", "ni izvozen");
    Cursor->AppendRecord(*R, true, true, false, false, false);
    // The buffer is used again. InitRecord clears what the previous record set, so fields not
    // named below are exported as nulls, with nothing between the delimiters.
    Cursor->InitRecord(*R);
    SetIntField(*Cursor, *R, "Id", 2);
    SetTextField(*Cursor, *R, "Naziv", "Sir \"Gauda\"");
    SetIntField(*Cursor, *R, "Aktiven", 0);
    Cursor->AppendRecord(*R, true, true, false, false, false);
    Cursor->InitRecord(*R);
    SetIntField(*Cursor, *R, "Id", 3);
    SetTextField(*Cursor, *R, "Naziv", "\xC8" "aj; zeleni");
    SetBcd(*Cursor, *R, ExCena, -1234500);
    SetDouble(*Cursor, *R, ExTeza, -2.25);
    // Day 739,647 is 31.01.2026, one less than the date of the first record; the time is 23:59:58.
    SetDouble(*Cursor, *R, ExKdaj, 739647.0 * 86400000.0 + (23 * 3600 + 59 * 60 + 58) * 1000.0);
    Cursor->AppendRecord(*R, true, true, false, false, false);
    EXPECT_EQ(Export(*Cursor, "tri.txt"), 3u);
    EXPECT_EQ(ReadFileBytes(path() + "tri.txt"), korvex::testing::ReadHexFixture(
                  "export_three_records.hex", std::filesystem::path(__FILE__).parent_path() / "testdata"));
    // One of three records is 33.3 percent and two are 66.7, so the values are rounded to the
    // nearest. The third record and the closing Finish give one 100 together, not two.
    EXPECT_EQ(Percents, (std::vector<int>{33, 67, 100}));
}

TEST_F(TextExport, NoVisibleRecordsWriteOnlyTheHeader) {
    EXPECT_EQ(Export(*Cursor, "prazno.txt"), 0u);
    const std::vector<std::uint8_t> Bytes = ReadFileBytes(path() + "prazno.txt");
    EXPECT_EQ(std::string(Bytes.begin(), Bytes.end()), "Id;Naziv;Datum;Ura;Cena;Teza;Aktiven;Kdaj;Opis\r\n");
    // With no records the loop reports nothing, and the single 100 comes from Finish.
    EXPECT_EQ(Percents, std::vector<int>{100});
    EXPECT_EQ(Export(*Cursor, "brez.txt", false), 0u);
    EXPECT_TRUE(ReadFileBytes(path() + "brez.txt").empty());
}

TEST_F(TextExport, LargeExportIsWrittenInPiecesWhole) {
    Fill(2000);
    EXPECT_EQ(Export(*Cursor, "velik.txt"), 2000u);
    const std::vector<std::uint8_t> Bytes = ReadFileBytes(path() + "velik.txt");
    // A piece holds at most 65,535 bytes, so a file of more than twice that takes at least three
    // writes.
    ASSERT_GT(Bytes.size(), 65535u * 2);
    std::size_t Lines = 0;
    for (std::size_t I = 0; I + 1 < Bytes.size(); ++I) Lines += Bytes[I] == '\r' && Bytes[I + 1] == '\n';
    // 2,000 records and the header line.
    EXPECT_EQ(Lines, 2001u);
    EXPECT_EQ(Bytes.back(), '\n');
}

TEST_F(TextExport, ErrorsAreCodedAndLeaveFilesAsTheySay) {
    // An empty field list.
    try {
        Cursor->ExportTable(path() + "nic.txt", ';', 0, nullptr, "", "", ',', true, false);
        ADD_FAILURE() << "no error";
    } catch (const rezezo::EREZEZOEngineError& E) {
        EXPECT_EQ(E.ErrorCode, rezezo::REZEZO_EXPORTERROR);
        EXPECT_EQ(E.ErrorMessage, "No fields specified for export data");
    }
    // ExportTable refuses an empty field list before it creates the file.
    EXPECT_FALSE(std::filesystem::exists(path() + "nic.txt"));

    // A stored date of day 0 does not convert: the pieces written before
    // it stay, each of at most 65,535 bytes.
    Fill(2000);
    // The complete export of the same 2,000 records is the yardstick for the broken one below.
    Export(*Cursor, "dobro.txt");
    const std::vector<std::uint8_t> Good = ReadFileBytes(path() + "dobro.txt");
    auto R = NewRecordBuffer(*Cursor);
    Cursor->InitRecord(*R);
    SetIntField(*Cursor, *R, "Id", 2001);
    SetIntField(*Cursor, *R, "Datum", 0);
    Cursor->AppendRecord(*R, true, true, false, false, false);
    try {
        Export(*Cursor, "napaka.txt");
        ADD_FAILURE() << "no error";
    } catch (const rezezo::EREZEZOEngineError& E) {
        EXPECT_EQ(E.ErrorCode, rezezo::REZEZO_EXPORTERROR);
        EXPECT_EQ(E.ErrorMessage, "Error exporting data value");
        EXPECT_EQ(E.ErrorFieldName, "Datum");
    }
    const std::vector<std::uint8_t> Partial = ReadFileBytes(path() + "napaka.txt");
    // A string value takes at most 2 * 512 + 2 = 1,026 bytes with its quotes doubled, so a full
    // piece ends no earlier than 65,510 - 1,000 = 64,510 bytes.
    EXPECT_GT(Partial.size(), 65535u - 1100);
    // The text still in the buffer when the error comes is dropped, so the file ends short of the
    // good one but agrees with it up to there.
    ASSERT_LT(Partial.size(), Good.size());
    EXPECT_TRUE(std::equal(Partial.begin(), Partial.end(), Good.begin()));

    // A read-only file is refused and left as it was.
    const std::string Locked = path() + "zaklenjeno.txt";
    std::ofstream(Locked, std::ios::binary) << "staro";
    ASSERT_EQ(chmod(Locked.c_str(), 0444), 0);
    EXPECT_EQ(korvex::testing::ErrorCodeOf([&] { Export(*Cursor, "zaklenjeno.txt"); }), rezezo::REZEZO_OSEACCES);
    const std::vector<std::uint8_t> Kept = ReadFileBytes(Locked);
    EXPECT_EQ(std::string(Kept.begin(), Kept.end()), "staro");
}

}  // namespace
}  // namespace text_export_test
