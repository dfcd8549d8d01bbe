/*
 * Builds a table whose values follow from the record number alone, reads its BLOB fields back and
 * collects what a maintenance run reports. FillRepairTable creates the table from RepairDefinition
 * and appends through a cursor, taking names and memos from RepairName and RepairMemo, so a test
 * can recompute a value instead of storing it. UnreadableBlobs goes over the table with a cursor
 * of its own and turns failures into text lines, which RepairJoin can lay out for a message.
 */
#include "engine/cursor/maintenance/table_repair_testsupport.h"

#include <exception>
#include <memory>
#include <string>

#include "engine/core/engine_error.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/testing/record_values.h"

namespace korvex::testing::repair_table {

rezezo::TTableDefinition RepairDefinition(bool Encrypted) {
    rezezo::TTableDefinition D;
    D.LocaleID = 1060;
    D.IndexPageSize = 1024;
    D.BlobBlockSize = 512;
    D.Encrypted = Encrypted;
    if (Encrypted) D.Password = RepairPassword;
    D.HasStopWords = true;
    D.StopWords = {"in", "ali", "pa"};
    D.Fields = {CursorField(rZapst, "Zapst", rezezo::TypeInteger, rezezo::SubTypeAutoInc),
                CursorField(rKoda, "Koda", rezezo::TypeString, 0, 20),
                CursorField(rNaziv, "Naziv", rezezo::TypeString, 0, 60),
                CursorField(rDatum, "Datum", rezezo::TypeDate),
                CursorField(rKolicina, "Kolicina", rezezo::TypeInteger),
                CursorField(rCena, "Cena", rezezo::TypeFloat),
                CursorField(rOpis, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo),
                CursorField(rSlika, "Slika", rezezo::TypeBLOB, rezezo::SubTypeGraphic)};
    D.Indexes[0] = CursorIndex("", {rZapst});
    D.Indexes[1] = CursorIndex("PoKodi", {rKoda});
    D.Indexes[1].SetCaseInsensitive(true);
    D.Indexes[2] = CursorIndex("PoNazivu", {rNaziv}, false);
    D.Indexes[3] = CursorIndex("PoDatumu", {rDatum, rKolicina}, false);
    // The 0 is a position in this index's field list, not a field number: Datum runs descending,
    // Kolicina stays ascending.
    D.Indexes[3].SetFieldDescending(0, true);
    // Counts the secondary indexes in slots 1 to 3; the primary in slot 0 and the word index in
    // its own slot are left out.
    D.IndexCount = 3;
    D.Indexes[rezezo::TDataCursor::TextIndexNumber] = CursorIndex("", {rNaziv, rOpis}, false);
    return D;
}

namespace {
const char* const RepairWords[] = {"miza", "stol", "omara", "polica", "postelja", "luč", "preproga", "zavesa"};
}  // namespace

std::string RepairName(int i) {
    // For i = 10 this gives "omara stol 10". The word pairs repeat every 64 records, so the number
    // keeps names distinct; i must not be negative.
    return std::string(RepairWords[i % 8]) + " " + RepairWords[(i / 8) % 8] + " " + std::to_string(i);
}

std::string RepairMemo(int i) {
    std::string Text;
    // The target runs from 200 to 1699 bytes: i = 4 gives 348, i = 44 wraps to 328. Whole words
    // are added, so the text may end a little past it.
    while (Text.size() < std::size_t(200 + (i * 37) % 1500))
        Text += std::string(RepairWords[(i + Text.size()) % 8]) + " ";
    return Text;
}

void FillRepairTable(TCursorFixture& Fixture, const std::string& Name, int Count, bool Encrypted) {
    Fixture.Create(Name, RepairDefinition(Encrypted));
    // The fixture returns a reference, but the cursor is ours to delete.
    std::unique_ptr<rezezo::TDataCursor> C(&Fixture.NewCursor(Name, true));
    C->OpenCursor();
    for (int i = 1; i <= Count; ++i) {
        auto R = NewRecordBuffer(*C);
        C->InitRecord(*R);
        SetTextField(*C, *R, "Koda", "K" + std::to_string(100000 + i));
        SetTextField(*C, *R, "Naziv", RepairName(i));
        // Date and quantity pairs repeat every 450 records, which PoDatumu accepts because it is
        // not unique.
        SetIntField(*C, *R, "Datum", 737000 + i % 90);
        SetIntField(*C, *R, "Kolicina", i % 50);
        if (i % 4 == 0) SetTextField(*C, *R, "Opis", RepairMemo(i));
        // At least 725 bytes, so a picture never fits one 512-byte block; the fill byte changes
        // with i.
        if (i % 25 == 0) SetTextField(*C, *R, "Slika", std::string(std::size_t(700 + i), char(i)));
        C->AppendRecord(*R, false, true, false, false, false);
        C->FreeRecordBlobs(*R);
    }
    C->CloseCursor();
}

std::vector<std::string> UnreadableBlobs(rezezo::TDataDirectory& Directory, const std::string& Name, int& Records) {
    std::vector<std::string> Failed;
    Records = 0;
    auto C = std::make_unique<rezezo::TDataCursor>(Directory, false);
    C->SetTableName(Name);
    C->OpenCursor();
    // By the stored descriptors: a repair may have renamed a field.
    std::vector<const rezezo::TFieldDescriptor*> Blobs;
    for (int Position = 1; Position <= C->GetFieldCount(); ++Position) {
        const rezezo::TFieldDescriptor* Field = C->GetPhysicalFieldDescAt(Position);
        if (Field != nullptr && Field->EngineDataType() == rezezo::TypeBLOB) Blobs.push_back(Field);
    }
    // Walking without an index keeps the read independent of index order.
    C->SetActiveIndex(rezezo::TDataCursor::NoIndex);
    C->SetToBegin();
    auto R = NewRecordBuffer(*C);
    std::string Value;
    while (C->GetNextRecord(R->Data.get()) == 0) {
        for (const rezezo::TFieldDescriptor* Field : Blobs) {
            // Caught per field, so one bad value doesn't hide the others in the record or the
            // table.
            try {
                std::int32_t Size = 0, Copied = 0;
                C->OpenBlob(Field->FieldNo(), *R, rezezo::BlobModeRead, true, true, Size);
                Value.resize(std::size_t(Size));
                C->GetBlob(Field->FieldNo(), *R, 0, Value.data(), Size, Copied, true);
                // A short read counts as a failure even when nothing was raised.
                if (Copied != Size)
                    Failed.push_back("record " + std::to_string(C->GetPhysicalRecordNumber()) + " field " +
                                     std::to_string(Field->FieldNo()) + ": " + std::to_string(Copied) + " of " +
                                     std::to_string(Size) + " bytes");
            } catch (const std::exception& E) {
                Failed.push_back("record " + std::to_string(C->GetPhysicalRecordNumber()) + " field " +
                                 std::to_string(Field->FieldNo()) + ": " + E.what());
            }
        }
        C->FreeRecordBlobs(*R);
        // Counted even if its BLOBs failed.
        ++Records;
    }
    C->CloseCursor();
    return Failed;
}

// Owner must point to a live TRepairEvents; the text is copied, so the view need not outlive the
// call.
void RepairLogTo(void* Owner, std::string_view Text) { static_cast<TRepairEvents*>(Owner)->Log.emplace_back(Text); }

void RepairProgressTo(void* Owner, std::string_view Text, std::int32_t Percent) {
    static_cast<TRepairEvents*>(Owner)->Progress.push_back(std::string(Text) + " " + std::to_string(Percent));
}

std::string RepairJoin(const std::vector<std::string>& Lines) {
    std::string All;
    for (const std::string& Line : Lines) All += "  " + Line + "\n";
    return All;
}

}  // namespace korvex::testing::repair_table
