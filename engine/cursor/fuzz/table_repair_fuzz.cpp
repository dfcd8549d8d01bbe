// Verify, repair and verify again over a small table whose three files carry
// the input's damage. The input is a list of patches of 6 bytes each: a
// selector (low bits: data, index or BLOB file; bit 7: an offset inside the
// first KiB, where the headers and descriptors lie), a u32 offset and the
// byte to put there. The table is built once through the cursor and kept as
// byte images; each input writes damaged copies as the memory files of a
// table in "Memory".
//
// What must hold, else the target aborts:
// - each run completes or raises one of the codes a damaged header raises
//   at the open (8961, 10498, 12035, 12036, 15878);
// - a verify leaves the three files byte-identical;
// - after a repair that completed, a second verify returns true with only
//   its start and end lines (unless the repair logged a fault it could not
//   fix, or a counter stands at 2,147,483,647), and every live BLOB of the
//   table reads back.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/little_endian.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/cursor/testing/memory_table_files.h"
#include "engine/expr/fuzz/fuzz_engine.h"

namespace {

using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using rezezo::TDataCursor;

constexpr const char* TableName = "Fuzz";
constexpr std::size_t PatchSize = 6;
constexpr std::size_t MaxPatches = 32;
constexpr int MemoField = 4;
constexpr int PictureField = 5;

// Names the line of the check that failed before the abort, so that a
// finding says which rule it broke.
void CheckAt(bool Condition, int Line) {
    if (Condition) return;
    std::fprintf(stderr, "table_repair_fuzz: the check at line %d failed\n", Line);
    std::abort();
}
#define Check(Condition) CheckAt((Condition), __LINE__)

rezezo::TDataDirectory* Memory = nullptr;
korvex::testing::TTableImages Pristine;

// An auto-increment primary, a unique code, a name in the word index with
// the memo, a picture on some records; pages of 1024, blocks of 512.
void BuildTable() {
    rezezo::TTableDefinition D;
    D.LocaleID = 1060;
    D.IndexPageSize = 1024;
    D.BlobBlockSize = 512;
    D.Fields = {CursorField(1, "Zapst", rezezo::TypeInteger, rezezo::SubTypeAutoInc),
                CursorField(2, "Koda", rezezo::TypeString, 0, 12), CursorField(3, "Naziv", rezezo::TypeString, 0, 40),
                CursorField(MemoField, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo),
                CursorField(PictureField, "Slika", rezezo::TypeBLOB, rezezo::SubTypeGraphic)};
    D.Indexes[0] = CursorIndex("", {1}, true);
    D.Indexes[1] = CursorIndex("PoKodi", {2}, true);
    D.Indexes[2] = CursorIndex("PoNazivu", {3}, false);
    D.IndexCount = 2;
    D.Indexes[TDataCursor::TextIndexNumber] = CursorIndex("", {3, MemoField}, false);
    {
        TDataCursor Creator(*Memory, false);
        Creator.SetTableName(TableName);
        Creator.Exclusive = true;
        Creator.CreateTable(D);
    }
    const char* const Words[] = {"miza", "stol", "omara", "polica", "luč", "preproga"};
    TDataCursor Cursor(*Memory, false);
    Cursor.SetTableName(TableName);
    Cursor.Exclusive = true;
    Cursor.OpenCursor();
    auto R = Cursor.Table()->AllocRecord();
    R->SetSize(Cursor.GetRecordSize());
    for (int i = 1; i <= 30; ++i) {
        Cursor.InitRecord(*R);
        const std::string Code = "K" + std::to_string(1000 + i);
        const std::string Name = std::string(Words[i % 6]) + " " + Words[(i / 6) % 6] + " " + std::to_string(i);
        Cursor.PutField(2, *R, Code.c_str());
        Cursor.PutField(3, *R, Name.c_str());
        const auto PutBlobText = [&](int Field, const std::string& Text) {
            std::int32_t Size = 0;
            Cursor.OpenBlob(Field, *R, rezezo::BlobModeReadWrite, false, false, Size);
            Cursor.PutBlob(Field, *R, 0, Text.data(), std::int32_t(Text.size()), false);
        };
        if (i % 3 == 0) {
            std::string Memo;
            while (Memo.size() < std::size_t(100 + 97 * i)) Memo += std::string(Words[(i + Memo.size()) % 6]) + " ";
            PutBlobText(MemoField, Memo);
        }
        if (i % 10 == 0) PutBlobText(PictureField, std::string(600 + i, char(i)));
        Cursor.AppendRecord(*R, false, true, false, false, false);
        Cursor.FreeAllBlobs(true);
    }
    // Two deleted records on the free chain.
    Cursor.SetActiveIndex(TDataCursor::NoIndex);
    for (const int Number : {7, 8}) {
        Cursor.SetToBegin();
        while (Cursor.GetNextRecord(nullptr) == 0 && Cursor.GetPhysicalRecordNumber() != Number) {
        }
        Check(Cursor.GetPhysicalRecordNumber() == Number);
        std::memcpy(R->Data.get(), Cursor.GetCurrentRecord().Data.get(), Cursor.GetRecordSize());
        Check(Cursor.GetCurRecord(*R, true) == 0);
        Cursor.DeleteRecord(*R, false);
    }
    Cursor.CloseCursor();
    Memory->CloseUnusedTables();
}

struct TRun {
    bool Completed = false;
    bool Sound = false;
    std::vector<std::string> Lines;
};

void KeepLine(void* Owner, std::string_view Text) { static_cast<TRun*>(Owner)->Lines.emplace_back(Text); }

// One verify or repair on a fresh exclusive cursor; the table leaves the
// directory after, so that the next run reads the files afresh.
TRun RunRepair(bool VerifyOnly) {
    static const std::set<rezezo::TErrorCode> HeaderCodes = {
        rezezo::REZEZO_HEADERCORRUPT, rezezo::REZEZO_NOTSUFFTABLERIGHTS, rezezo::REZEZO_OLDVERSION,
        rezezo::REZEZO_BADSIGNATURE, rezezo::REZEZO_CANNOTLOADLDDRV};
    TRun Run;
    {
        TDataCursor Cursor(*Memory, false);
        Cursor.SetTableName(TableName);
        Cursor.Exclusive = true;
        Cursor.SetOnLog(&Run, KeepLine);
        try {
            Run.Sound = Cursor.RepairTable(VerifyOnly, false, false, true, false);
            Run.Completed = true;
        } catch (const rezezo::EREZEZOEngineError& Error) {
            Check(HeaderCodes.count(Error.ErrorCode) == 1);
        }
        Check(!Cursor.IsOpen());
    }
    Memory->CloseUnusedTables();
    return Run;
}

bool Mentions(const std::vector<std::string>& Lines, std::string_view Text) {
    return std::any_of(Lines.begin(), Lines.end(),
                       [&](const std::string& Line) { return Line.find(Text) != std::string::npos; });
}

// Every live record's BLOBs read back whole.
void ReadEveryBlob() {
    {
        TDataCursor Cursor(*Memory, false);
        Cursor.SetTableName(TableName);
        Cursor.Exclusive = true;
        Cursor.OpenCursor();
        Cursor.SetActiveIndex(TDataCursor::NoIndex);
        Cursor.SetToBegin();
        auto R = Cursor.Table()->AllocRecord();
        R->SetSize(Cursor.GetRecordSize());
        std::vector<std::uint8_t> Value;
        while (Cursor.GetNextRecord(R->Data.get()) == 0) {
            for (const int Field : {MemoField, PictureField}) {
                std::int32_t Size = 0, Copied = 0;
                Cursor.OpenBlob(Field, *R, rezezo::BlobModeRead, false, false, Size);
                Value.resize(std::size_t(Size));
                Cursor.GetBlob(Field, *R, 0, Value.data(), Size, Copied, false);
                Check(Copied == Size);
                Cursor.FreeBlob(Field, *R, false);
            }
        }
        Cursor.CloseCursor();
    }
    Memory->CloseUnusedTables();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    korvex::fuzz::InstallFuzzEngine();
    rezezo::Engine().Start("rezezo.lck", "", "", "", 0, 0, "", 0, 0, false, "", "", "");
    rezezo::TDataSession* Session = nullptr;
    rezezo::Engine().CreateSession(Session);
    Session->SetLockRetryCount(1);
    Session->SetLockWaitTime(1);
    rezezo::TOpenDirectoryOptions Options;
    Options.DatabaseName = "Memory";
    Memory = Session->OpenDataDirectory(Options);
    Check(Memory->IsMemory());
    BuildTable();
    Pristine = korvex::testing::ReadTableImages(*Memory, TableName);
    // The sound table verifies clean, or nothing below means anything.
    const TRun Sound = RunRepair(true);
    Check(Sound.Completed && Sound.Sound && Sound.Lines.size() == 2);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size > PatchSize * MaxPatches) return 0;
    korvex::testing::TTableImages Damaged = Pristine;
    for (std::size_t At = 0; At + PatchSize <= Size; At += PatchSize) {
        const std::uint8_t Selector = Data[At];
        std::vector<std::uint8_t>& Image = Damaged.File[(Selector & 0x7F) % 3];
        const std::uint32_t Offset = rezezo::GetLittleEndian<std::uint32_t>(Data + At + 1);
        const std::size_t Range = (Selector & 0x80) != 0 ? std::min<std::size_t>(1024, Image.size()) : Image.size();
        if (Range > 0) Image[Offset % Range] = Data[At + 5];
    }
    // The copies an earlier repair made go, or each repair would look past
    // more of them for a free name.
    korvex::testing::RemoveOtherMemoryFiles(*Memory, TableName);
    korvex::testing::WriteTableImages(*Memory, TableName, Damaged);

    const TRun Verify = RunRepair(true);
    Check(korvex::testing::ReadTableImages(*Memory, TableName) == Damaged);
    if (!Verify.Completed) return 0;
    const TRun Repair = RunRepair(false);
    if (!Repair.Completed) return 0;
    const TRun Again = RunRepair(true);
    Check(Again.Completed);
    const bool Excused = Mentions(Repair.Lines, "error cannot be fixed") || Mentions(Again.Lines, "2147483647");
    if (Excused) return 0;
    Check(Again.Sound && Again.Lines.size() == 2);
    ReadEveryBlob();
    return 0;
}
