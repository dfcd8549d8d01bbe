// Damaged index descriptors, one case each on a real file: what the open
// check says, the lines verify logs (the file stays byte for byte as it
// was), the lines repair logs, and what a verification of the written file
// still finds.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/tables/index_file.h"
#include "engine/core/tables/index_file_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace rezezo {
namespace {

using namespace korvex::testing;

using TBytes = std::vector<std::uint8_t>;
using TLines = std::vector<std::string>;

namespace ix = index_descriptor_layout;

// A name slot: length byte and 60 characters.
TBytes NameSlot(const std::string& Name) {
    // The slot starts as zeros and is written whole, so no character of a longer old name survives
    // behind a shorter one: "1Naziv" gives the length byte 6, six characters and 54 zeros. The
    // name may have at most 60 characters, because the copy below has no bound of its own.
    TBytes Slot(61, 0);
    Slot[0] = static_cast<std::uint8_t>(Name.size());
    std::copy(Name.begin(), Name.end(), Slot.begin() + 1);
    return Slot;
}

// Derives the expected repair lines from the verify lines by appending the ending to each. Mend
// carries what follows "error fixed", such as " and field removed from index"; left empty, the
// line ends there.
TLines IndexFixed(const TLines& Verified, const std::string& Mend = "") {
    TLines Lines;
    for (const std::string& Line : Verified) Lines.push_back(Line + ", error fixed" + Mend);
    return Lines;
}

// Primary on Zapst; 1 "PoNazivu" on Naziv (K 36); 2 "PoCeni" on Cena
// (unique, K 9); the word index on Naziv. No pages.
void CreateDamageTable(TIndexTable& T) {
    // With no pages in the file, a page pointer other than 0 is already beyond the page count,
    // which the pointer cases below rely on. Naziv takes 32 key bytes, and the non-unique PoNazivu
    // adds the 4-byte RecordID suffix, hence K 36.
    CreateIndexFile(T.Index, ZapstPrimary(), {PoNazivu(), IndexDef("PoCeni", {3}, true, icNone)}, NazivTextIndex());
    T.Index.CloseFile();
}

struct IndexRepairCase {
    std::string Name;
    // Patches the index file on disk, so it has to run while the file is closed and before the
    // open under test.
    std::function<void(const std::string& Path)> Damage;
    // 0 means that VerifyFile raises nothing, although RepairFile still logs the damage: a wrong
    // stored key length or field count is such a case.
    TErrorCode AtVerify;  // what the open check raises
    TLines Verified;
    TLines Repaired;
    TLines Remaining;  // what a verification of the written file still finds
    // Looks at the descriptors after the repair was written and the file opened again. It may be
    // null when the logged lines say enough.
    std::function<void(const TIndexFile& Mended)> Check;
};

std::vector<IndexRepairCase> IndexRepairCases() {
    // A length byte of 70 makes the name run past its 60 characters into the fields behind: 8
    // letters and 52 zeros fill the slot, 0x24 and one zero are the key length 36, and 8 zeros
    // follow, 70 in all. The string is built by count because it contains zero bytes. The check
    // that uses it captures a copy, since the cases outlive this function.
    const std::string Name70 = "PoNazivu" + std::string(52, '\0') + "\x24" + std::string(9, '\0');
    // The logged size is the sum of the key fields, 11 x 32 = 352, without the 4-byte RecordID
    // suffix.
    const std::string Text = "Invalid key size of 352 for index PoNazivu";
    return {
        {"a name with a leading digit",
         [](const std::string& P) { PatchFile(P, IndexDescAt(1, ix::Name), NameSlot("1Naziv")); },
         REZEZO_HEADERCORRUPT,
         {"Invalid index name for index 1Naziv"},
         {"Invalid index name for index 1Naziv, error fixed"},
         {},
         [](const TIndexFile& F) { EXPECT_EQ(F.GetIndexDesc(1).Name(), "_1Naziv"); }},
        {"a name length byte of 70",
         [](const std::string& P) { PatchFile(P, IndexDescAt(1, ix::Name), {70}); },
         REZEZO_HEADERCORRUPT,
         {"Invalid index name (too long) for index " + Name70},
         IndexFixed({"Invalid index name (too long) for index " + Name70}),
         {},
         [=](const TIndexFile& F) { EXPECT_EQ(F.GetIndexDesc(1).Name(), Name70.substr(0, 60)); }},
        {"a duplicate name",
         [](const std::string& P) { PatchFile(P, IndexDescAt(2, ix::Name), NameSlot("PONAZIVU")); },
         REZEZO_HEADERCORRUPT,
         {"Duplicate index name for index PONAZIVU"},
         {"Duplicate index name for index PONAZIVU, error fixed"},
         {},
         [](const TIndexFile& F) { EXPECT_EQ(F.GetIndexDesc(2).Name(), "_PONAZIVU"); }},
        {"a primary index with a name",
         [](const std::string& P) { PatchFile(P, IndexDescAt(0, ix::Name), NameSlot("Prvi")); },
         REZEZO_HEADERCORRUPT,
         {"Invalid primary index definition"},
         {"Invalid primary index definition, error fixed"},
         {},
         [](const TIndexFile& F) {
             // Only the name is cleared. Field 1 is still the key, so the repair kept the defined
             // primary instead of putting the default one on RecordID in its place.
             EXPECT_EQ(F.GetIndexDesc(0).Name(), "");
             EXPECT_EQ(F.GetIndexDesc(0).FieldNumber(0), 1);
         }},
        {"field number 7, which the table lacks",
         [](const std::string& P) { PatchFile(P, IndexDescAt(1, ix::FieldNumbers + 2), Le16(7)); },
         REZEZO_HEADERCORRUPT,
         {"Invalid field number 7 in index PoNazivu"},
         {"Invalid field number 7 in index PoNazivu, error fixed and field removed from index"},
         {},
         [](const TIndexFile& F) { EXPECT_EQ(F.GetIndexDesc(1).FieldNumber(1), 0); }},
        {"a BLOB field in a key",
         [](const std::string& P) { PatchFile(P, IndexDescAt(1, ix::FieldNumbers + 2), Le16(4)); },
         REZEZO_HEADERCORRUPT,
         {"Invalid field number 4 in index PoNazivu"},
         IndexFixed({"Invalid field number 4 in index PoNazivu"}, " and field removed from index"),
         {},
         nullptr},
        {"a 0 before more key fields",
         [](const std::string& P) { PatchFile(P, IndexDescAt(2, ix::FieldNumbers), {0, 0, 3, 0}); },
         REZEZO_HEADERCORRUPT,
         {"Invalid field number 0 in index PoCeni"},
         IndexFixed({"Invalid field number 0 in index PoCeni"}, " and field removed from index"),
         {},
         [](const TIndexFile& F) { EXPECT_EQ(F.GetIndexDesc(2).FieldNumber(0), 3); }},
        {"a key list above 337 bytes",
         [](const std::string& P) {
             // Both the count and the list must change: 11 slots of two bytes, each naming field
             // 2. Their 352 bytes exceed a third of the page's data area, (1024 - 13) / 3 = 337.
             PatchFile(P, IndexDescAt(1, ix::FieldCount), {11});
             for (std::size_t Slot = 0; Slot < 11; ++Slot) PatchFile(P, IndexDescAt(1, ix::FieldNumbers + 2 * Slot), Le16(2));
         },
         REZEZO_HEADERCORRUPT,
         {Text},
         {Text + ", error fixed and index removed"},
         {},
         [](const TIndexFile& F) {
             // Removing index 1 moves PoCeni from block 2 to block 1 and leaves block 2 blank, so
             // index numbers taken before a repair may name another index after it.
             EXPECT_EQ(F.GetIndexCount(), 1);
             EXPECT_EQ(F.GetIndexDesc(1).Name(), "PoCeni");
             EXPECT_EQ(F.GetIndexDesc(2).Bytes, TIndexDescriptor{}.Bytes);
         }},
        {"a wrong stored key length",
         [](const std::string& P) { PatchFile(P, IndexDescAt(1, ix::KeyLength), Le16(40)); },
         0,
         {"Invalid key size of 40 for index PoNazivu"},
         {"Invalid key size of 40 for index PoNazivu, error fixed"},
         {},
         [](const TIndexFile& F) { EXPECT_EQ(F.GetIndexDesc(1).KeyLength(), 36); }},
        {"a wrong field count",
         [](const std::string& P) { PatchFile(P, IndexDescAt(1, ix::FieldCount), {3}); },
         0,
         {"Invalid key field count of 3 for index PoNazivu"},
         {"Invalid key field count of 3 for index PoNazivu, error fixed"},
         {},
         [](const TIndexFile& F) { EXPECT_EQ(F.GetIndexDesc(1).FieldCount(), 1); }},
        // Pointers are left as they are: the full repair empties the file.
        {"a root pointer beyond the page count",
         [](const std::string& P) { PatchFile(P, 34 + 4 * 1, Le32(5)); },
         REZEZO_HEADERCORRUPT,
         {"Invalid root page pointer for index PoNazivu"},
         {"Invalid root page pointer for index PoNazivu, error fixed"},
         {"Invalid root page pointer for index PoNazivu"},
         nullptr},
        {"a free page beyond the page count",
         [](const std::string& P) { PatchFile(P, 25, Le32(3)); },
         REZEZO_HEADERCORRUPT,
         {"Invalid free index page pointer"},
         {"Invalid free index page pointer, error fixed"},
         {"Invalid free index page pointer"},
         nullptr},
        {"block 31 renamed",
         [](const std::string& P) { PatchFile(P, IndexDescAt(31, ix::Name), NameSlot("Sys Tekst")); },
         REZEZO_HEADERCORRUPT,
         {"Invalid index definition for index Sys Tekst"},
         {"Invalid index definition for index Sys Tekst, error fixed"},
         {},
         [](const TIndexFile& F) { EXPECT_EQ(F.GetIndexDesc(31).Name(), "Sys Text"); }},
        {"a word index on a number field, and its data root beyond the pages",
         [](const std::string& P) {
             // Two patches lead to three lines. Once the bad field is removed, the stored count of
             // 1 no longer matches the empty list, and the data root of index 31, at 162 + 124 =
             // 286, names page 9 of a file without pages.
             PatchFile(P, IndexDescAt(31, ix::FieldNumbers), Le16(1));
             PatchFile(P, 162 + 4 * 31, Le32(9));
         },
         REZEZO_HEADERCORRUPT,
         {"Invalid field number 1 in index Sys Text", "Invalid key field count of 1 for index Sys Text",
          "Invalid data root page pointer for index Sys Text"},
         {"Invalid field number 1 in index Sys Text, error fixed and field removed from index",
          "Invalid key field count of 1 for index Sys Text, error fixed",
          "Invalid data root page pointer for index Sys Text, error fixed"},
         {"Invalid data root page pointer for index Sys Text"},
         [](const TIndexFile& F) { EXPECT_EQ(F.GetIndexDesc(31).FieldCount(), 0); }},
    };
}

// Each case goes through a verify-only pass, a repair and a second verify-only pass on the written
// file. The order matters: the first pass has to prove that it changed nothing before the repair
// is allowed to.
TEST(IndexFileRepair, DamagedDescriptorsAreLoggedThenMended) {
    StartedEngine Started;
    for (const IndexRepairCase& C : IndexRepairCases()) {
        SCOPED_TRACE(C.Name);
        // A new directory and table for each case keep the damage of one from reaching the next.
        TempDir Dir;
        TIndexTable T(Dir.path().string());
        CreateDamageTable(T);
        C.Damage(T.IndexPath);
        const TMD5Digest Before = FileDigest(T.IndexPath);

        // The open itself must accept all these damages, otherwise no repair could be started; it
        // is VerifyFile that raises the code.
        T.Index.OpenFile();
        EXPECT_EQ(ErrorCodeOf([&] { T.Index.VerifyFile(); }), C.AtVerify);
        TLogCursor Verify;
        // False means that something was found. The verify-only pass returns it without mending.
        EXPECT_FALSE(T.Index.RepairFile(&Verify, true));
        EXPECT_EQ(Verify.Lines, C.Verified);
        // Both writes return false when nothing is marked as changed. Together with the equal
        // digest this shows that the verify-only pass touched neither the file nor the state
        // waiting to be written.
        EXPECT_FALSE(T.Index.WriteHeader(false));
        EXPECT_FALSE(T.Index.WriteIndexDescs(false));
        EXPECT_EQ(FileDigest(T.IndexPath), Before);

        TLogCursor Repair;
        // The result is false even though the damage is now mended: it reports what was found, not
        // what is left.
        EXPECT_FALSE(T.Index.RepairFile(&Repair, false));
        EXPECT_EQ(Repair.Lines, C.Repaired);
        // The repair changes the header and descriptors in memory, and these two calls put them in
        // the file. Both have something to write in every case, whichever area was damaged.
        EXPECT_TRUE(T.Index.WriteHeader(false));
        EXPECT_TRUE(T.Index.WriteIndexDescs(false));
        // Opening again makes the second pass judge the bytes on disk and not the mended copy in
        // memory.
        T.ReopenIndex();
        TLogCursor Again;
        // The pass succeeds exactly when no line is expected to remain. Root, data root and
        // free-page pointers do remain, although the repair logged them as fixed.
        EXPECT_EQ(T.Index.RepairFile(&Again, true), C.Remaining.empty());
        EXPECT_EQ(Again.Lines, C.Remaining);
        if (C.Remaining.empty()) {
            EXPECT_EQ(ErrorCodeOf([&] { T.Index.VerifyFile(); }), 0);
        }
        if (C.Check) C.Check(T.Index);
    }
}

TEST(IndexFileRepair, ASoundFileLogsNothing) {
    StartedEngine Started;
    TempDir Dir;
    TIndexTable T(Dir.path().string());
    CreateDamageTable(T);
    T.Index.OpenFile();
    T.Index.VerifyFile();
    TLogCursor Log;
    // Called with leave to mend, not verify-only, so this also shows that a repair finds nothing
    // to do in a sound file.
    EXPECT_TRUE(T.Index.RepairFile(&Log, false));
    EXPECT_TRUE(Log.Lines.empty());
}

TEST(IndexFileRepair, CountsAndSizesThatCannotBeUsedFailTheOpen) {
    StartedEngine Started;
    TempDir Dir;
    TIndexTable T(Dir.path().string());
    CreateDamageTable(T);
    const TBytes Sound = ReadFileBytes(T.IndexPath);
    // Byte 33 is the count of secondary indexes. The limit is 30, so 31 is the first value that
    // has to fail, and here the open itself fails, not a later check.
    PatchFile(T.IndexPath, 33, {31});
    EXPECT_EQ(ErrorCodeOf([&] { T.Index.OpenFile(); }), REZEZO_HEADERCORRUPT);
    T.Index.CloseFile();
    WriteFileBytes(T.IndexPath, Sound);

    // 1000, 0 and 1020 lie below the minimum page size of 1024, and 16392 is 8 above the maximum
    // of 16384.
    for (std::uint32_t Size : {1000u, 0u, 1020u, 16392u}) {
        // The index page size stands in the header of the data file. That file is closed before
        // the patch and opened again after it, so that the index open meets the new value; the
        // data file itself still opens with it.
        T.Data.CloseFile();
        PatchFile(T.DataPath, 59, Le32(Size));
        T.Data.OpenFile();
        EXPECT_EQ(ErrorCodeOf([&] { T.Index.OpenFile(); }), REZEZO_HEADERCORRUPT) << Size;
        T.Index.CloseFile();
    }
}

}  // namespace
}  // namespace rezezo
