// Verify and repair of whole tables: sound tables stay untouched, each kind
// of damage is reported with its exact lines, mended, and verifies clean
// afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/error_codes.h"
#include "engine/core/tables/index_file_format.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "engine/core/text/format_settings.h"
#include "engine/core/values/field_descriptor.h"
#include "engine/core/values/date_time.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/records/blob_chain_checker_testsupport.h"
#include "engine/cursor/btree/btree_checker_testsupport.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/cursor/maintenance/table_damage_testsupport.h"
#include "engine/cursor/maintenance/table_repair_testsupport.h"

namespace table_repair_test {
namespace {

namespace fs = std::filesystem;
using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using korvex::testing::TableDamage;
using rezezo::TDataCursor;
using rezezo::TRecord;
using rezezo::TTableDefinition;
using TCounter = TableDamage::TCounter;
using TBlockField = TableDamage::TBlockField;
using Lines = std::vector<std::string>;
using namespace korvex::testing::repair_table;

// The three files' bytes, as one.
using TRepairImages = std::map<std::string, std::vector<std::uint8_t>>;

// The base of the test classes below. It pins locale and clock so that whole log lines can be
// compared as text, reads and writes the table's files as plain bytes outside the engine, and
// keeps what the last run reported in Events.
class TableRepairCases : public korvex::testing::TCursorFixture, public ::testing::Test {
protected:
    TableRepairCases() {
        // The settings in force are saved before the Slovene ones replace them; in the other order
        // the destructor would put Slovene back and leave it set for whatever runs next in the
        // process.
        rezezo::SaveFormatSettings(SavedSettings);
        rezezo::TFormatSettings Slovene;
        rezezo::GetLocaleFormatSettings(1060, Slovene);
        rezezo::RestoreFormatSettings(Slovene);
        // The clock stands still at 15.6.2020 10:20:30, the very time Framed writes into the start
        // and end lines. Change one and the other must follow, or every comparison of a whole log
        // fails.
        SavedClock = rezezo::SetLocalClock([] {
            return *rezezo::TryEncodeDate(2020, 6, 15) + *rezezo::TryEncodeTime(10, 20, 30, 0);
        });
        // The session gets the password up front, so encrypted tables open in Run without a
        // question. The test of the missing password has to reopen first for this reason.
        session().AddPassword(RepairPassword);
    }
    // This runs after a failed ASSERT as well, which only leaves the test body, so a broken test
    // does not pass its clock or locale on to the next one.
    ~TableRepairCases() override {
        rezezo::SetLocalClock(SavedClock);
        rezezo::RestoreFormatSettings(SavedSettings);
    }

    void Fill(const std::string& Name, int Count, bool Encrypted = false) {
        FillRepairTable(*this, Name, Count, Encrypted);
    }

    std::string FilePath(const std::string& Name, const char* Extension) const { return path() + Name + Extension; }

    // A file that does not exist gets no entry, not an empty one. Comparing two of these maps with
    // == therefore notices a file that appeared or vanished as well as any changed byte.
    TRepairImages Images(const std::string& Name) const {
        TRepairImages All;
        for (const char* Extension : {".dat", ".idx", ".blb"})
            if (fs::exists(FilePath(Name, Extension)))
                All[Extension] = korvex::testing::ReadFileBytes(FilePath(Name, Extension));
        return All;
    }
    // Only the files named in the map are written. Anything else in the folder, such as a backup
    // an earlier repair made, stays where it is.
    void Restore(const std::string& Name, const TRepairImages& All) {
        for (const auto& [Extension, Bytes] : All) korvex::testing::WriteFileBytes(FilePath(Name, Extension.c_str()), Bytes);
    }

    // The record images of a table without a password, from one read of
    // its data file.
    std::vector<std::vector<std::uint8_t>> PlainRecords(const std::string& Name) const {
        namespace dh = rezezo::data_header_layout;
        const auto Bytes = korvex::testing::ReadFileBytes(FilePath(Name, ".dat"));
        // Two bytes, low one first: 0x08 0x01 gives 8 + 256 = 264. The at() calls throw when the
        // file is too short to hold the header field, so a cut file fails the test instead of
        // being read past its end.
        const auto U16 = [&](std::size_t At) { return std::size_t(Bytes.at(At) | Bytes.at(At + 1) << 8); };
        const std::size_t Length = U16(dh::RecordLength);
        // The records begin behind the field descriptors, so their start moves with the field
        // count. Both numbers come from the file itself, and a damaged header would shift every
        // image.
        const std::size_t Header = dh::DescriptorsOffset + rezezo::FieldDescriptorSize * U16(dh::FieldCount);
        std::vector<std::vector<std::uint8_t>> All;
        // A record length of 0 must not enter the loop, since At would never advance. Trailing
        // bytes too few for a whole record are dropped. Entry n - 1 of the result is physical
        // record n, deleted records included.
        for (std::size_t At = Header; Length > 0 && At + Length <= Bytes.size(); At += Length)
            All.emplace_back(Bytes.begin() + long(At), Bytes.begin() + long(At + Length));
        return All;
    }

    // One verify or repair run on a fresh exclusive cursor; its lines in
    // Events.
    bool Run(const std::string& Name, bool VerifyOnly, bool Force = false, bool AfterUpgrade = false,
             bool Handlers = true) {
        // Events is emptied first, so the assertions after a run see that run's lines alone. A
        // test must look at one run's lines before it starts the next, and ExpectClean starts one
        // too.
        Events = {};
        TDataCursor& C = NewCursor(Name, true);
        C.SetOnLog(&Events, RepairLogTo);
        C.SetOnProgress(&Events, RepairProgressTo);
        // The order differs from Run's own parameters: AfterUpgrade goes second and Force last.
        // Handlers is passed twice, once for the log lines and once for the progress lines; with
        // false both lists in Events stay empty though the callbacks are set.
        return C.RepairTable(VerifyOnly, AfterUpgrade, Handlers, Handlers, Force);
    }

    // Builds the complete log of a run: start line, the given faults in order, end line. Without
    // faults it has two lines, and the first fault is at index 1, which is where several tests
    // look for it.
    static Lines Framed(const std::string& Name, bool VerifyOnly, const Lines& Faults) {
        const std::string Kind = VerifyOnly ? "Verification of table " : "Repair of table ";
        Lines All{Kind + Name + " started at 15.6.2020 10:20:30"};
        All.insert(All.end(), Faults.begin(), Faults.end());
        All.push_back(Kind + Name + " completed at 15.6.2020 10:20:30");
        return All;
    }

    // A second verify is clean.
    void ExpectClean(const std::string& Name) {
        // Both the verdict and the log are checked: a run that returns true but still writes a
        // line fails here, and so does one that returns false without saying why.
        EXPECT_TRUE(Run(Name, true)) << RepairJoin(Events.Log);
        EXPECT_EQ(Events.Log, Framed(Name, true, {})) << RepairJoin(Events.Log);
    }

    // The cursors made by Run hold a pointer to this member, and the log and progress callbacks
    // append to it. The lines are those of the latest run only.
    TRepairEvents Events;

private:
    rezezo::TFormatSettings SavedSettings;
    rezezo::TLocalClock SavedClock;
};

// ---- Sound tables ----

// The 2,000-record tables are built once, in one test, since each test
// runs in a process of its own.
class SoundTableRepair : public TableRepairCases {};

// Runs a plain and an encrypted table through a verify that must leave every byte alone, then
// checks the progress lines and a forced rebuild on the plain one.
TEST_F(SoundTableRepair, VerifyFindsNothingAndAForcedRebuildIsNoFault) {
    for (bool Encrypted : {false, true}) {
        SCOPED_TRACE(Encrypted ? "encrypted" : "plain");
        const std::string Name = Encrypted ? "Zaklenjeni" : "Artikli";
        Fill(Name, 2000, Encrypted);
        const TRepairImages Before = Images(Name);
        EXPECT_TRUE(Run(Name, true)) << RepairJoin(Events.Log);
        EXPECT_EQ(Events.Log, Framed(Name, true, {}));
        EXPECT_TRUE(Images(Name) == Before);
        // The handler flags gate the callbacks; the verdict is the same.
        EXPECT_TRUE(Run(Name, true, false, false, false));
        EXPECT_TRUE(Events.Log.empty());
        EXPECT_TRUE(Events.Progress.empty());
    }

    // Ten steps mean one progress line for every ten percent of the record pass. The setting comes
    // after the loop above, whose runs do not look at the percentages.
    session().SetProgressSteps(10);
    ASSERT_TRUE(Run("Artikli", true));
    Lines Expected = {"Verifying headers 0", "Verifying headers 100"};
    for (int p = 10; p <= 100; p += 10) Expected.push_back("Verifying record, index, and BLOB data " + std::to_string(p));
    // Three secondary indexes: 33, 67 and 100 percent.
    for (int p : {33, 67, 100}) Expected.push_back("Verifying index data " + std::to_string(p));
    // The whole list is compared, so the order of the three phases counts too: headers, then
    // records, then indexes. The percentages of the last phase are n / 3 rounded, hence 33, 67 and
    // 100.
    EXPECT_EQ(Events.Progress, Expected) << RepairJoin(Events.Progress);

    // The third argument forces the rebuild. Since nothing was wrong, the run returns true and
    // logs only its start and end; the progress lines are the one place where the rebuild shows.
    ASSERT_TRUE(Run("Artikli", false, true)) << RepairJoin(Events.Log);
    EXPECT_EQ(Events.Log, Framed("Artikli", false, {}));
    EXPECT_NE(std::find(Events.Progress.begin(), Events.Progress.end(), "Rebuilding indexes 100"), Events.Progress.end());
    TDataCursor& C = NewCursor("Artikli", true);
    C.OpenCursor();
    // Index 0 and the three secondary ones must each hold all 2,000 records after the rebuild,
    // both by the tree checker's count and by the cursor's own.
    for (std::uint8_t n = 0; n <= 3; ++n) {
        C.SetActiveIndex(n);
        EXPECT_TRUE(korvex::testing::BTreeChecker(C).Check(2000).empty()) << int(n);
        EXPECT_EQ(C.GetRecordCount(), 2000) << int(n);
    }
    // The stop words are stored in the index file, which the rebuild writes anew, so they have to
    // be carried over and not reset.
    EXPECT_EQ(C.GetStopWords(), (std::vector<std::string>{"ali", "in", "pa"}));
    // The cursor holds the table exclusively and must let go before ExpectClean, whose own cursor
    // asks for the same exclusive access.
    C.CloseCursor();
    ExpectClean("Artikli");
}

// ---- The damage table ----

constexpr std::uint32_t DamageRecords = 200;

// The last block of record Number's memo chain.
std::uint32_t LastMemoBlock(const TableDamage& D, std::uint32_t Number) {
    // The record must have a memo: word 0 of the field is the number of its first block, and a 0
    // there would be looked up as if it were a block.
    std::uint32_t Block = D.FieldWord(Number, rOpis, 0);
    // The step count stops the walk after as many steps as the file has blocks. A sound chain is
    // never longer, and one that runs in a circle still ends.
    for (std::uint32_t Steps = 0; D.Block(Block, TBlockField::Next) != 0 && Steps < D.BlockCount(); ++Steps)
        Block = D.Block(Block, TBlockField::Next);
    return Block;
}

// One kind of damage with the exact lines it must produce, in order and without the start and end
// lines, which Framed adds. The verify and repair lists are kept apart because one cannot be
// worked out from the other: for a next-block number beyond the block count, the verify also calls
// the indexes invalid while the repair has no index line.
struct TDamageRow {
    const char* Case;
    std::function<void(TableRepairCases&, TableDamage&)> Damage;
    Lines Verify;  // the fault lines of the first verify
    Lines Repair;  // and of the repair
    // Records the repair may change; every other keeps its image.
    std::vector<std::uint32_t> Touched;
};

// The table of damage kinds runs on this fixture. Each case starts from the same bytes, so the
// record numbers and the expected lines do not depend on the order of the rows.
class DamageTableRepair : public TableRepairCases {
protected:
    // The 200-record fixture, built once per process.
    void Lay() {
        // Being static, the bytes outlive the test object. The first call builds the table through
        // the engine and later calls write the kept files back, which also wipes out the damage
        // and the repair of the case before.
        static TRepairImages Kept;
        if (Kept.empty()) {
            Fill("Artikli", DamageRecords);
            Kept = Images("Artikli");
        } else {
            Restore("Artikli", Kept);
        }
    }
};

// The words that name a record in the log. At(30, 30) gives "physical record # 30 (logical record
// ID of 30)". In a freshly filled table the two numbers are the same; they part once a test
// changes a RecordID.
std::string At(std::uint32_t Number, std::uint32_t ID) {
    return "physical record # " + std::to_string(Number) + " (logical record ID of " + std::to_string(ID) + ")";
}

// The index fault breaks the pattern of the other lines. A verify logs this text, but a repair
// does not append ", error fixed" to it: it logs the next two constants instead, one before and
// one after the rebuild.
const std::string IndexesInvalid = "Indexes do not match record data and are invalid";
const std::string IndexesFixing = "Indexes do not match record data and are invalid, starting to fix indexes";
const std::string IndexesFixed = "Invalid indexes fixed";

// Every row names physical records of the 200-record table, and the BLOB rows rely on records that
// have a memo there, such as 12, 16, 20, 24, 28 and 32. A change to the fixture's contents can
// empty a case of its meaning.
std::vector<TDamageRow> DamageRows() {
    return {
        {"two records with one RecordID",
         [](TableRepairCases&, TableDamage& D) { D.SetRecordID(20, 10); },
         {"Record ID 10 for physical record # 20 is invalid", IndexesInvalid},
         {"Record ID 10 for physical record # 20 is invalid, error fixed", IndexesFixing, IndexesFixed},
         {20}},
        {"a changed field byte",
         [](TableRepairCases&, TableDamage& D) { D.SetFieldBytes(30, rKolicina, 0, {0x55}); },
         {"Checksum for " + At(30, 30) + " is invalid and the data is most likely corrupted", IndexesInvalid},
         {"Checksum for " + At(30, 30) + " is invalid and the data is most likely corrupted, error fixed",
          IndexesFixing, IndexesFixed},
         {30}},
        {"a missing key in a secondary index",
         [](TableRepairCases& F, TableDamage&) { TableDamage::RemoveKey(F.directory(), "Artikli", 2, 50); },
         {IndexesInvalid},
         {IndexesFixing, IndexesFixed},
         {}},
        {"a missing word in the text index",
         [](TableRepairCases& F, TableDamage&) {
             // Record 58 keeps its text and its checksum; only the word's key goes. The indexes
             // line is therefore the only fault expected, and no record may change.
             TableDamage::RemoveWord(F.directory(), "Artikli", rNaziv, "omara", 58);
         },
         {IndexesInvalid},
         {IndexesFixing, IndexesFixed},
         {}},
        {"a last block 100 bytes short of the total",
         [](TableRepairCases&, TableDamage& D) {
             // The first block's total stays, so the used counts now add up to 100 less than it.
             // The last block must hold at least 100 bytes, or the unsigned subtraction would wrap
             // to a huge count.
             const std::uint32_t Last = LastMemoBlock(D, 28);
             D.SetBlock(Last, TBlockField::Used, D.Block(Last, TBlockField::Used) - 100);
         },
         {"BLOB size mismatch in BLOB file for " + At(28, 28), IndexesInvalid},
         {"BLOB size mismatch in BLOB file for " + At(28, 28) + ", error fixed", IndexesFixing, IndexesFixed},
         {}},
        {"a next-block number beyond the block count",
         [](TableRepairCases&, TableDamage& D) {
             // The number is taken from the block count, so it names no block however large the
             // file is: with 100 blocks the pointer says 105. Record 12 is not listed as touched,
             // so its reference has to survive the mend.
             D.SetBlock(D.FieldWord(12, rOpis, 0), TBlockField::Next, D.BlockCount() + 5);
         },
         {"Invalid intra-block pointer in BLOB file for " + At(12, 12), IndexesInvalid},
         {"Invalid intra-block pointer in BLOB file for " + At(12, 12) + ", error fixed"},
         {}},
        {"a first block of another BLOB",
         [](TableRepairCases&, TableDamage& D) {
             // The record stores its BLOB's ID beside the block number, and the block now carries
             // an ID 1,000 higher. The two no longer agree, though the block number itself is
             // valid. Record 16 is listed as touched because its reference may go.
             const std::uint32_t First = D.FieldWord(16, rOpis, 0);
             D.SetBlock(First, TBlockField::BlobID, D.Block(First, TBlockField::BlobID) + 1000);
         },
         {"Invalid BLOB offset in BLOB file for " + At(16, 16), IndexesInvalid},
         {"Invalid BLOB offset in BLOB file for " + At(16, 16) + ", error fixed"},
         {16}},
        {"a reference beyond the block count",
         [](TableRepairCases&, TableDamage& D) { D.SetFieldWord(20, rOpis, 0, D.BlockCount() + 3); },
         {"Invalid BLOB offset into BLOB file for " + At(20, 20), IndexesInvalid},
         {"Invalid BLOB offset into BLOB file for " + At(20, 20) + ", error fixed"},
         {20}},
        {"a deleted record that still holds a reference",
         [](TableRepairCases&, TableDamage& D) { D.MarkDeleted(24); },
         {"Invalid BLOB offset into BLOB file for " + At(24, 24), IndexesInvalid},
         {"Invalid BLOB offset into BLOB file for " + At(24, 24) + ", error fixed", IndexesFixing, IndexesFixed},
         {24}},
        {"a null BLOB field with a first block",
         [](TableRepairCases&, TableDamage& D) { D.SetNullFlag(32, rOpis, 0); },
         {"Invalid BLOB offset into BLOB file for " + At(32, 32)},
         {"Invalid BLOB offset into BLOB file for " + At(32, 32) + ", error fixed"},
         {32}},
        {"a damaged text-parameter chain",
         [](TableRepairCases&, TableDamage& D) {
             // The stop-word count runs past what the chain holds.
             const std::uint32_t First = D.IndexHeaderWord(rezezo::index_header_layout::DataRootPages + 4 * 31);
             // Low byte first, these bytes read 0x7FFFFFFF, or 2,147,483,647: the largest count
             // that is still positive as a signed number, so a check for negative values would not
             // catch it.
             D.SetPageBytes(First, rezezo::index_page_layout::HeaderSize, {0xFF, 0xFF, 0xFF, 0x7F});
         },
         {"Invalid or corrupt text indexing parameters in index", IndexesInvalid},
         {"Invalid or corrupt text indexing parameters in index, error fixed", IndexesFixing, IndexesFixed},
         {}},
        {"an index root and the free-page head past the page count",
         [](TableRepairCases&, TableDamage& D) {
             // Two faults in one row. The root is damaged first here, but the free-page head is
             // reported first, so the expected lines follow the order of the check and not that of
             // the damage.
             D.SetRoot(1, D.PageCount() + 10);
             D.SetIndexHeaderWord(rezezo::index_header_layout::FirstFreePage, D.PageCount() + 10);
         },
         {"Invalid free index page pointer", "Invalid root page pointer for index PoKodi", IndexesInvalid},
         {"Invalid free index page pointer, error fixed", "Invalid root page pointer for index PoKodi, error fixed",
          IndexesFixing, IndexesFixed},
         {}},
        {"a record count of 10",
         [](TableRepairCases&, TableDamage& D) { D.SetCounter(TCounter::RecordCount, 10); },
         {"Invalid total record count of 10"},
         {"Invalid total record count of 10, error fixed"},
         {}},
        {"counters below the values in use",
         [](TableRepairCases&, TableDamage& D) {
             // The highest ID and auto-increment value in use are 200, so counters at 150 would
             // hand out 151 to 200 a second time. The log names the value that was found, 150, and
             // not the one put in its place.
             D.SetCounter(TCounter::LastRecordID, 150);
             D.SetCounter(TCounter::LastAutoInc, 150);
         },
         {"Invalid next available record ID of 150", "Invalid next available auto-increment value of 150"},
         {"Invalid next available record ID of 150, error fixed",
          "Invalid next available auto-increment value of 150, error fixed"},
         {}},
        {"a next-record number of 0xFFFFFFFF",
         [](TableRepairCases&, TableDamage& D) { D.SetCounter(TCounter::NextRecord, 0xFFFFFFFF); },
         {"Physical record count not correct"},
         {"Physical record count not correct, error fixed"},
         {}},
    };
}

// Per row: lay the sound table, damage it, verify, repair, compare the records and verify again.
// The first verify must leave the damaged bytes alone, or the repair would be tested on something
// else.
TEST_F(DamageTableRepair, EachCaseIsReportedMendedAndCleanAfterwards) {
    for (const TDamageRow& Row : DamageRows()) {
        SCOPED_TRACE(Row.Case);
        Lay();
        // Taken before the damage, so the comparison below shows whether the repair kept the sound
        // contents of the records it had no reason to touch.
        const auto Before = PlainRecords("Artikli");
        {
            TableDamage D(folder().path(), "Artikli");
            Row.Damage(*this, D);
        }
        const TRepairImages Damaged = Images("Artikli");
        EXPECT_FALSE(Run("Artikli", true));
        EXPECT_EQ(Events.Log, Framed("Artikli", true, Row.Verify)) << RepairJoin(Events.Log);
        EXPECT_TRUE(Images("Artikli") == Damaged) << "a verify wrote";
        // A repair that found faults returns false even when it mended all of them. Only the
        // verify in ExpectClean, with its true and its empty log, tells that the table is well
        // again.
        EXPECT_FALSE(Run("Artikli", false));
        EXPECT_EQ(Events.Log, Framed("Artikli", false, Row.Repair)) << RepairJoin(Events.Log);
        const auto After = PlainRecords("Artikli");
        // This has to be an ASSERT, since the loop below indexes both lists by the same record
        // number.
        ASSERT_EQ(After.size(), Before.size());
        for (std::uint32_t n = 1; n <= DamageRecords; ++n) {
            if (std::find(Row.Touched.begin(), Row.Touched.end(), n) != Row.Touched.end()) continue;
            const auto& A = Before[n - 1];
            const auto& B = After[n - 1];
            // The comparison starts at byte 5, where the RecordID lies, and leaves out the status
            // byte and the four bytes after it. The sizes are compared first because std::equal
            // with three iterators reads as many bytes from the second range as the first one has.
            EXPECT_TRUE(A.size() == B.size() && std::equal(A.begin() + 5, A.end(), B.begin() + 5)) << n;
        }
        ExpectClean("Artikli");
    }
}

// ---- Faults of the plain reading ----

class RepairFaults : public TableRepairCases {
protected:
    // Every live record's BLOBs read back whole.
    void ReadEveryBlob(const std::string& Name) {
        // UnreadableBlobs counts into Read how many it has read. The check that it is above 0
        // keeps a table without any BLOB from passing as one whose BLOBs are all readable.
        int Read = 0;
        const auto Failed = UnreadableBlobs(directory(), Name, Read);
        EXPECT_TRUE(Failed.empty()) << RepairJoin(Failed);
        EXPECT_GT(Read, 0);
    }
};

// With 300 records and the counter set back to 100, the 50 appended records draw the IDs 101 to
// 150 again, which older records already hold. The repair has to end with 350 different IDs.
TEST_F(RepairFaults, IdsReusedAfterAnUnflushedCounterAreAllRedrawn) {
    Fill("Artikli", 300);
    TableDamage(folder().path(), "Artikli").SetCounter(TCounter::LastRecordID, 100);
    {
        TDataCursor& C = NewCursor("Artikli", true);
        C.OpenCursor();
        for (int i = 301; i <= 350; ++i) {
            auto R = korvex::testing::NewRecordBuffer(C);
            C.InitRecord(*R);
            // The codes carry on the fixture's numbering, from K100301 to K100350, so the new
            // records repeat no key and the IDs are the only duplicates.
            korvex::testing::SetTextField(C, *R, "Koda", "K" + std::to_string(100000 + i));
            korvex::testing::SetTextField(C, *R, "Naziv", RepairName(i));
            C.AppendRecord(*R, false, true, false, false, false);
        }
        C.CloseCursor();
    }
    const auto RecordIDOf = [](const std::vector<std::uint8_t>& Image) {
        std::uint32_t ID = 0;
        // The ID is at byte 5, which is not aligned for a 32-bit read, so it is copied out instead
        // of being read through a cast pointer.
        std::memcpy(&ID, Image.data() + 5, 4);
        return ID;
    };
    // Confirms the setup before the repair: entry 300 is physical record 301, the first one
    // appended, and it must have drawn 101. If it had not, there would be no duplicates and the
    // test would prove nothing.
    ASSERT_EQ(RecordIDOf(PlainRecords("Artikli").at(300)), 101u);
    EXPECT_FALSE(Run("Artikli", false));
    const auto After = PlainRecords("Artikli");
    ASSERT_EQ(After.size(), 350u);
    std::set<std::uint32_t> Seen;
    // insert() reports false in its second part when the ID is already in the set, so the line
    // printed on failure names the repeated ID.
    for (const auto& Image : After) EXPECT_TRUE(Seen.insert(RecordIDOf(Image)).second) << RecordIDOf(Image);
    ExpectClean("Artikli");
}

// One stored value is damaged so that it reads as the largest unsigned number. Were it taken for
// the highest value in use, the counter would follow it; the repair must come to 120 from the
// other records.
TEST_F(RepairFaults, ADamagedAutoIncrementValueLeavesTheCounterPositive) {
    // The damaged value as it lies: top bit set, -1 when read as inserts do.
    constexpr std::uint32_t Damaged = 0xFFFFFFFFu;
    // Four tables in one folder, StevciP, StevciPC, StevciE and StevciEC. In the two with C the
    // counter is also set to 2,147,486,648, which is 3,000 above 2^31 and so negative as a signed
    // number, -2,147,480,648.
    for (const bool Encrypted : {false, true})
        for (const bool CounterToo : {false, true}) {
            SCOPED_TRACE(std::string(Encrypted ? "encrypted" : "plain") + (CounterToo ? ", counter" : ""));
            const std::string Name = std::string("Stevci") + (Encrypted ? "E" : "P") + (CounterToo ? "C" : "");
            Fill(Name, 120, Encrypted);
            {
                // The password is passed for the encrypted tables only, because there the field
                // has to be changed within encrypted data; a plain table gets an empty one.
                TableDamage Damage(folder().path(), Name, Encrypted ? RepairPassword : "");
                Damage.SetFieldWord(30, rZapst, 0, Damaged);
                // A counter a repair has already turned negative.
                if (CounterToo) Damage.SetCounter(TCounter::LastAutoInc, 2147486648u);
            }
            EXPECT_FALSE(Run(Name, false));
            ExpectClean(Name);
            TDataCursor& C = NewCursor(Name);
            C.OpenCursor();
            // The highest sound value is 120, in the last record. The damaged record 30 must count
            // neither as 4,294,967,295 nor lower the result.
            EXPECT_EQ(C.GetLastAutoInc(), 120u);
            // The damaged value stays as it is: no rule mends a field.
            std::vector<std::int64_t> Values;
            C.SetToBegin();
            auto Each = korvex::testing::NewRecordBuffer(C);
            while (C.GetNextRecord(Each->Data.get()) == 0) Values.push_back(*korvex::testing::IntField(C, *Each, "Zapst"));
            // All 120 records must still be there, and exactly one of them, record 30, reads -1.
            ASSERT_EQ(Values.size(), 120u);
            EXPECT_EQ(std::count(Values.begin(), Values.end(), std::int64_t(-1)), 1);
            // Two inserts and not one: the first shows that the counter goes on from 120, the
            // second that it keeps counting after the engine has used it.
            for (const std::int64_t Expected : {121, 122}) {
                auto R = korvex::testing::NewRecordBuffer(C);
                C.InitRecord(*R);
                korvex::testing::SetTextField(C, *R, "Koda", "N" + std::to_string(Expected));
                korvex::testing::SetTextField(C, *R, "Naziv", RepairName(int(Expected)));
                C.AppendRecord(*R, true, true, false, false, false);
                EXPECT_EQ(korvex::testing::IntField(C, C.GetCurrentRecord(), "Zapst"), Expected);
            }
            C.CloseCursor();
            // The table leaves the directory here, so the verify that follows reads what the
            // inserts wrote to the files and not what is still held in memory.
            directory().CloseUnusedTables();
            ExpectClean(Name);
        }
}

// The memo's total is reached in its first block, so a reader that stops at the total never meets
// the circle behind it. A check that walks the links to their end goes F, A, B, A, B and needs its
// own way to stop.
TEST_F(RepairFaults, ACycleOfEmptyBlocksPastTheTotalEnds) {
    Fill("Artikli", 40);
    TableDamage D(folder().path(), "Artikli");
    // Record 36's memo takes four blocks: F, A, B, C. The total then ends in
    // F, and A and B hold nothing and point at each other.
    const std::uint32_t F = D.FieldWord(36, rOpis, 0);
    const std::uint32_t A = D.Block(F, TBlockField::Next);
    const std::uint32_t B = D.Block(A, TBlockField::Next);
    // B must have a successor, C, for the setup to be the one described. The change to B's link
    // below then cuts C off from the chain.
    ASSERT_NE(D.Block(B, TBlockField::Next), 0u);
    // The total becomes what F alone holds, so the sizes agree and no size mismatch is reported.
    // The recursive pointer is then the only line.
    D.SetBlock(F, TBlockField::Total, D.Block(F, TBlockField::Used));
    D.SetBlock(A, TBlockField::Used, 0);
    D.SetBlock(B, TBlockField::Used, 0);
    D.SetBlock(B, TBlockField::Next, A);
    const std::string Line = "Recursive intra-block pointer in BLOB file for " + At(36, 36);
    EXPECT_FALSE(Run("Artikli", true));
    EXPECT_EQ(Events.Log, Framed("Artikli", true, {Line})) << RepairJoin(Events.Log);
    EXPECT_FALSE(Run("Artikli", false));
    EXPECT_EQ(Events.Log, Framed("Artikli", false, {Line + ", error fixed"})) << RepairJoin(Events.Log);
    ExpectClean("Artikli");
    ReadEveryBlob("Artikli");
}

// Marking the records deleted directly leaves their keys in every index. The indexes agree with
// each other but not with the records, and that has to be noticed even though no live record is
// left to look up.
TEST_F(RepairFaults, RecordsDeletedUnderTheirKeysLeaveTheIndexesInvalid) {
    Fill("Artikli", 6);
    {
        TableDamage D(folder().path(), "Artikli");
        for (std::uint32_t n = 1; n <= 6; ++n) D.MarkDeleted(n);
    }
    EXPECT_FALSE(Run("Artikli", true));
    // Of the six records only the fourth gives a BLOB line, since it still refers to a memo. The
    // other five show up only through the index line.
    EXPECT_EQ(Events.Log,
              Framed("Artikli", true, {"Invalid BLOB offset into BLOB file for " + At(4, 4), IndexesInvalid}))
        << RepairJoin(Events.Log);
    EXPECT_FALSE(Run("Artikli", false));
    ExpectClean("Artikli");
    TDataCursor& C = NewCursor("Artikli", true);
    C.OpenCursor();
    // After the rebuild every index must be empty. A key left behind would lead to a deleted
    // record.
    for (std::uint8_t n = 0; n <= 3; ++n) {
        C.SetActiveIndex(n);
        EXPECT_EQ(C.GetRecordCount(), 0) << int(n);
    }
}

// Status 3 is not the deleted mark, so records 8 and 9 must be treated as live: no fault in a
// verify, nothing to mend in a repair, and keys in a rebuilt index.
TEST_F(RepairFaults, RecordsOfAnyStatusButOneStayLive) {
    Fill("Artikli", 12);
    std::vector<std::uint8_t> Before;
    {
        TableDamage D(folder().path(), "Artikli");
        D.SetStatus(8, 3);
        D.SetStatus(9, 3);
        Before = D.RecordImage(8);
    }
    EXPECT_TRUE(Run("Artikli", true)) << RepairJoin(Events.Log);
    EXPECT_TRUE(Run("Artikli", false)) << RepairJoin(Events.Log);
    // A rebuild keys them too.
    EXPECT_TRUE(Run("Artikli", false, true)) << RepairJoin(Events.Log);
    ExpectClean("Artikli");
    TableDamage D(folder().path(), "Artikli");
    // The status byte itself must still be 3: the repair neither normalises it nor frees the
    // record. The count of 12 includes both records, and a first free record of 0 says that none
    // went onto the free chain.
    const auto After = D.RecordImage(8);
    EXPECT_EQ(After[0], 3);
    EXPECT_TRUE(std::equal(Before.begin() + 5, Before.end(), After.begin() + 5));
    EXPECT_EQ(D.Counter(TCounter::RecordCount), 12u);
    EXPECT_EQ(D.Counter(TCounter::FirstFreeRecord), 0u);
    ReadEveryBlob("Artikli");
}

TEST_F(RepairFaults, AMemoOffsetPastTheRecordIsReportedPerRecordWithoutReadingOutside) {
    Fill("Artikli", 5);
    std::uint16_t Length = 0;
    {
        TableDamage D(folder().path(), "Artikli");
        Length = std::uint16_t(D.RecordImage(1).size());
        // The memo field takes nine bytes, a null flag and two 32-bit words. Starting four bytes
        // before the end, it runs five past it: with a record of 100 bytes it would cover 96 to
        // 104.
        D.SetDescriptorWord(rOpis, rezezo::field_descriptor_layout::NullOffset, std::uint16_t(Length - 4));
    }
    const TRepairImages Before = Images("Artikli");
    EXPECT_FALSE(Run("Artikli", true));
    EXPECT_TRUE(Images("Artikli") == Before);
    // Two framing lines, one for the header and one for each of the five records. The verify must
    // go on after each error, or the later records would be missing.
    ASSERT_EQ(Events.Log.size(), 2u + 1 + 5) << RepairJoin(Events.Log);
    EXPECT_EQ(Events.Log[1], "Invalid field offset for field Opis in table header");
    // The record lines follow the header line, so record n is at index 1 + n. Only the beginning
    // and the end of each are compared; the engine's message in between is left open.
    for (std::uint32_t n = 1; n <= 5; ++n) {
        const std::string& L = Events.Log[1 + n];
        EXPECT_TRUE(L.starts_with("Unexpected error 'REZEZO Engine Error # 8962")) << L;
        EXPECT_TRUE(L.ends_with("' during verification for " + At(n, n) + ", continuing with verification")) << L;
    }
}

// Two blocks of record 12 get an ID other than the one in the record. In an ordinary repair a
// first block like that is a fault; with the after-upgrade flag it is brought into line silently,
// so the run returns true and logs nothing. ExpectClean then shows that the blocks were really
// changed.
TEST_F(RepairFaults, AfterAnUpgradeBlocksTakeTheirRecordsBlobId) {
    Fill("Artikli", 40);
    {
        TableDamage D(folder().path(), "Artikli");
        const std::uint32_t F = D.FieldWord(12, rOpis, 0);
        const std::uint32_t ID = D.FieldWord(12, rOpis, 4);
        D.SetBlock(F, TBlockField::BlobID, ID + 7);
        D.SetBlock(D.Block(F, TBlockField::Next), TBlockField::BlobID, ID + 7);
    }
    EXPECT_TRUE(Run("Artikli", false, false, true)) << RepairJoin(Events.Log);
    EXPECT_EQ(Events.Log, Framed("Artikli", false, {}));
    ExpectClean("Artikli");
    ReadEveryBlob("Artikli");
}

// Record 40 gets the code of record 12, K100012, in a field whose index allows no duplicates. When
// the keys are rebuilt the earlier record keeps its key and the later one is deleted.
TEST_F(RepairFaults, ADuplicateOfAUniqueKeyLosesTheLaterRecord) {
    Fill("Artikli", 60);
    {
        TableDamage D(folder().path(), "Artikli");
        const std::string Koda = "K100012";
        D.SetFieldBytes(40, rKoda, 0, std::vector<std::uint8_t>(Koda.begin(), Koda.end()));
    }
    EXPECT_FALSE(Run("Artikli", false));
    // The checksum line comes first because the field was changed behind the checksum's back. The
    // duplicate shows only during the rebuild, so its line stands between the start and the end of
    // the index work.
    EXPECT_EQ(Events.Log,
              Framed("Artikli", false,
                     {"Checksum for " + At(40, 40) + " is invalid and the data is most likely corrupted, error fixed",
                      IndexesFixing,
                      "Error rebuilding index keys for " + At(40, 40) + ", error fixed but physical record deleted",
                      IndexesFixed}))
        << RepairJoin(Events.Log);
    ExpectClean("Artikli");
    TDataCursor& C = NewCursor("Artikli", true);
    C.OpenCursor();
    EXPECT_EQ(C.Table()->GetRecordCount(), 59u);
    // Deleting the record has to leave the BLOB file in order too, so the block chains are checked
    // as well as the count of 59.
    const auto Problems = korvex::testing::BlobChainChecker::Check(C);
    EXPECT_TRUE(Problems.empty()) << korvex::testing::JoinProblems(Problems);
}

// A changed field size makes the repair alter the table's layout, where a wrong decision could
// spoil every record. The test shows that the files are copied before that, that the copy can
// bring the old contents back, and that a later copy does not overwrite it.
TEST_F(RepairFaults, ALayoutMendCopiesTheFilesFirst) {
    Fill("Artikli", 1000);
    const auto Before = PlainRecords("Artikli");
    ASSERT_EQ(Before.size(), 1000u);
    std::uint16_t Size = 0;
    {
        TableDamage D(folder().path(), "Artikli");
        Size = D.DescriptorWord(rNaziv, rezezo::field_descriptor_layout::DeclaredSize);
        D.SetDescriptorWord(rNaziv, rezezo::field_descriptor_layout::DeclaredSize, std::uint16_t(Size + 8));
    }
    // A verify copies nothing.
    EXPECT_FALSE(Run("Artikli", true));
    EXPECT_FALSE(fs::exists(path() + "Artikli_Backup.dat"));
    EXPECT_FALSE(Run("Artikli", false));
    ASSERT_GE(Events.Log.size(), 2u);
    // The line comes directly after the start line, before any fault, which fits a copy made ahead
    // of the first change.
    EXPECT_EQ(Events.Log[1], "Table files copied to Artikli_Backup before the header repair");
    ExpectClean("Artikli");
    // The backup, with the size put back by hand, is the table as it was.
    for (const char* Extension : {".dat", ".idx", ".blb"})
        fs::copy_file(path() + "Artikli_Backup" + Extension, path() + "Artikli" + Extension,
                      fs::copy_options::overwrite_existing);
    {
        TableDamage D(folder().path(), "Artikli");
        // The copy was made from the damaged table and still has the declared size of Size + 8.
        // Once the old size is back, the records must equal the first images in every byte,
        // including the five left out of other comparisons.
        D.SetDescriptorWord(rNaziv, rezezo::field_descriptor_layout::DeclaredSize, Size);
    }
    EXPECT_TRUE(PlainRecords("Artikli") == Before);
    ExpectClean("Artikli");
    // A second mend does not replace the first copy.
    {
        TableDamage D(folder().path(), "Artikli");
        D.SetDescriptorWord(rNaziv, rezezo::field_descriptor_layout::DeclaredSize, std::uint16_t(Size + 8));
    }
    EXPECT_FALSE(Run("Artikli", false));
    // Artikli_Backup is still there from the first repair, so the second one takes the next name
    // with a number.
    EXPECT_EQ(Events.Log[1], "Table files copied to Artikli_Backup1 before the header repair");
}

// The damaged byte holds the only direct record of the level, so the repair has to judge by the
// stored streams. A zlib header keeps just a class of levels, the highest standing for 7 to 9, and
// the repair is expected to settle on 9.
TEST_F(RepairFaults, ADamagedCompressionLevelIsDecidedByTheStoredValues) {
    TTableDefinition D;
    D.Fields = {CursorField(1, "Koda", rezezo::TypeString, 0, 20),
                CursorField(2, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo)};
    D.Fields[1].SetCompression(9);
    D.Indexes[0] = CursorIndex("", {1});
    Create("Opisi", D);
    {
        // The unique_ptr destroys the exclusive cursor at the end of the block, before the files
        // are read as bytes and other cursors open the table.
        std::unique_ptr<TDataCursor> C(&NewCursor("Opisi", true));
        C->OpenCursor();
        for (int i = 1; i <= 30; ++i) {
            auto R = korvex::testing::NewRecordBuffer(*C);
            C->InitRecord(*R);
            korvex::testing::SetTextField(*C, *R, "Koda", "K" + std::to_string(i));
            korvex::testing::SetTextField(*C, *R, "Opis", RepairMemo(i));
            C->AppendRecord(*R, false, true, false, false, false);
            C->FreeRecordBlobs(*R);
        }
        C->CloseCursor();
    }
    // One whole descriptor is added to skip Koda, which leads to the compression byte of the
    // second field, Opis.
    const std::size_t LevelAt = rezezo::data_header_layout::DescriptorsOffset + rezezo::FieldDescriptorSize +
                                rezezo::field_descriptor_layout::Compression;
    const auto Level = [&] { return korvex::testing::ReadFileBytes(FilePath("Opisi", ".dat")).at(LevelAt); };
    const TRepairImages Sound = Images("Opisi");
    const std::string Line = "Invalid BLOB compression for field Opis in table header";
    // Any level reads a stream; only one past zlib's cannot write.
    for (const auto& [Damaged, Faulty] : {std::pair<std::uint8_t, bool>{1, false}, {0xFF, true}}) {
        SCOPED_TRACE(int(Damaged));
        Restore("Opisi", Sound);
        korvex::testing::PatchFile(FilePath("Opisi", ".dat"), LevelAt, {Damaged});
        const TRepairImages Before = Images("Opisi");
        EXPECT_EQ(Run("Opisi", true), !Faulty);
        EXPECT_EQ(Events.Log, Framed("Opisi", true, Faulty ? Lines{Line} : Lines{})) << RepairJoin(Events.Log);
        EXPECT_TRUE(Images("Opisi") == Before) << "a verify wrote";
        // Level 1 differs from the 9 the table was made with but is valid, so the verify passes
        // and there is nothing to repair.
        if (!Faulty) continue;
        EXPECT_FALSE(Run("Opisi", false));
        EXPECT_EQ(Events.Log, Framed("Opisi", false, {Line + ", error fixed"})) << RepairJoin(Events.Log);
        // The streams were made at the highest level class.
        EXPECT_EQ(Level(), 9);
        ExpectClean("Opisi");
        std::unique_ptr<TDataCursor> C(&NewCursor("Opisi"));
        C->OpenCursor();
        // Without an index the records come in the order they were appended, so the counter i
        // matches the memo's number. By code the order would be K1, K10, K11 and so on, and the
        // texts would not match.
        C->SetActiveIndex(TDataCursor::NoIndex);
        C->SetToBegin();
        auto R = korvex::testing::NewRecordBuffer(*C);
        int i = 0;
        while (C->GetNextRecord(R->Data.get()) == 0) {
            ++i;
            EXPECT_EQ(korvex::testing::TextField(*C, *R, "Opis"), RepairMemo(i)) << i;
            C->FreeRecordBlobs(*R);
        }
        // The loop ends at the first code other than 0, whether that is the end of the table or an
        // error. The count tells the two apart.
        EXPECT_EQ(i, 30);
        C->CloseCursor();
    }
}

TEST_F(RepairFaults, AnIndexFileOfTheWrongSizeIsReported) {
    Fill("Artikli", 30);
    const TRepairImages Sound = Images("Artikli");
    const std::size_t Page = 1024;
    const std::size_t Size = Sound.at(".idx").size();
    // One whole page missing, half a page missing, and 100 bytes too many. The last two leave a
    // size that is no multiple of the page, the first one a size that is only wrong against the
    // page count.
    for (std::size_t NewSize : {Size - Page, Size - Page / 2, Size + 100}) {
        SCOPED_TRACE(NewSize);
        Restore("Artikli", Sound);
        fs::resize_file(path() + "Artikli.idx", NewSize);
        EXPECT_FALSE(Run("Artikli", true));
        // At least three lines and not exactly three: a lost page can also spoil an index, which
        // adds lines of its own after the size fault.
        ASSERT_GE(Events.Log.size(), 3u);
        EXPECT_EQ(Events.Log[1], "Index file size does not match its page count") << RepairJoin(Events.Log);
        EXPECT_FALSE(Run("Artikli", false));
        EXPECT_EQ(Events.Log[1], "Index file size does not match its page count, error fixed")
            << RepairJoin(Events.Log);
        ExpectClean("Artikli");
    }
}

// ---- Damage the whole-table sweep found ----

class SweepFindingRepair : public TableRepairCases {
public:
    // A 40-record table, built once per process.
    void Lay() {
        // This is a separate copy from the one in the other Lay: a static inside a function
        // belongs to that function alone, so the 40-record and the 200-record tables cannot be
        // mixed up.
        static TRepairImages Kept;
        if (Kept.empty()) {
            Fill("Artikli", 40);
            Kept = Images("Artikli");
        } else {
            Restore("Artikli", Kept);
        }
    }
    // Public, because the damage functions call it through a SweepFindingRepair reference. A test
    // class derived from this one could not reach a protected member that way.
    void PatchHeader(const char* Extension, std::size_t At, const std::vector<std::uint8_t>& Bytes) {
        korvex::testing::PatchFile(FilePath("Artikli", Extension), At, Bytes);
    }
    // Every index and the text index are sound trees, and every BLOB reads.
    void ExpectSoundTrees() {
        std::unique_ptr<TDataCursor> C(&NewCursor("Artikli", true));
        C->OpenCursor();
        std::vector<std::uint8_t> Trees;
        // The upper bound is included, since index 0 is not part of the count: with three
        // secondary indexes this adds 0, 1, 2 and 3. The text index has a number of its own and is
        // added separately.
        for (std::uint8_t n = 0; n <= C->GetIndexCount(); ++n) Trees.push_back(n);
        Trees.push_back(TDataCursor::TextIndexNumber);
        for (const std::uint8_t n : Trees) {
            C->SetIndexNumber(n);
            const auto Problems = korvex::testing::BTreeChecker(*C).Check();
            EXPECT_TRUE(Problems.empty()) << int(n) << "\n" << korvex::testing::JoinProblems(Problems);
        }
        C->SetIndexNumber(TDataCursor::NoIndex);
        C->CloseCursor();
        int Read = 0;
        const auto Failed = UnreadableBlobs(directory(), "Artikli", Read);
        EXPECT_TRUE(Failed.empty()) << RepairJoin(Failed);
    }
};

std::uint32_t FirstPageOfType(const TableDamage& D, std::uint8_t Type) {
    // Page numbers start at 1, so 0 is free to mean that no page has the type. A caller must not
    // write to page 0 on the strength of that answer.
    for (std::uint32_t n = 1; n <= D.PageCount(); ++n)
        if (D.PageImage(n)[rezezo::index_page_layout::PageType] == Type) return n;
    return 0;
}

// The compression byte of the memo's descriptor.
std::size_t MemoCompressionAt() {
    // Field numbers start at 1 and descriptors are laid one after another, hence rOpis - 1 whole
    // descriptors before the memo's own.
    return rezezo::data_header_layout::DescriptorsOffset + (rOpis - 1) * rezezo::FieldDescriptorSize +
           rezezo::field_descriptor_layout::Compression;
}

// Unlike the damage table above, each row asks for one line anywhere in the log, because these
// faults can bring others along. What the repair leaves is held to more: a clean verify, sound
// trees and readable BLOBs.
TEST_F(SweepFindingRepair, EachIsReportedByVerifyAndCleanAfterARepair) {
    namespace ih = rezezo::index_header_layout;
    const std::string Unaccounted = "Index pages not accounted for by any index or chain";
    struct TFinding {
        const char* Case;
        std::function<void(SweepFindingRepair&, TableDamage&)> Damage;
        std::string Line;      // a line of the verify
        std::string Repaired;  // and of the repair, when not Line with ", error fixed"
    };
    // The data roots are an array of four-byte page numbers, one for each index number. The text
    // index's entry leads to the page with the text parameters.
    const std::uint32_t ParamAt = ih::DataRootPages + 4 * TDataCursor::TextIndexNumber;
    const TFinding Findings[] = {
        // Read literally, the scan asked the cache for record 1 of none and
        // was handed a new record, which the close appended.
        {"a next-record number of 0",
         [](auto&, TableDamage& D) { D.SetCounter(TCounter::NextRecord, 0); }, "Physical record count not correct", {}},
        {"a record length of 0",
         [](SweepFindingRepair& F, TableDamage&) {
             F.PatchHeader(".dat", rezezo::data_header_layout::RecordLength, {0, 0});
         },
         "Invalid physical record length in table header", {}},
        {"a free-page head on the parameter page",
         [&](auto&, TableDamage& D) { D.SetIndexHeaderWord(ih::FirstFreePage, D.IndexHeaderWord(ParamAt)); },
         Unaccounted, {}},
        {"a parameter page that links to itself",
         [&](auto&, TableDamage& D) {
             const std::uint32_t Page = D.IndexHeaderWord(ParamAt);
             // Low byte first, so page 300 is written as 44 and 1. Only two bytes of the number
             // are used, which is enough below page 65,536. The link then leads back to the page
             // itself, and following it without a limit would never end.
             D.SetPageBytes(Page, rezezo::index_page_layout::NextPage,
                            {std::uint8_t(Page), std::uint8_t(Page >> 8), 0, 0});
         },
         Unaccounted, {}},
        {"an index count of 0, the pages of indexes 1-3 held by none",
         [](SweepFindingRepair& F, TableDamage&) { F.PatchHeader(".idx", ih::IndexCount, {0}); }, Unaccounted, {}},
        {"an unknown compression of index 1",
         [](SweepFindingRepair& F, TableDamage&) {
             // One descriptor size past the start skips index 0, so the byte belongs to index 1,
             // which the log calls PoKodi.
             F.PatchHeader(".idx",
                           rezezo::IndexDescriptorsOffset + rezezo::index_descriptor_layout::Size +
                               rezezo::index_descriptor_layout::Compression,
                           {0xFF});
         },
         "Invalid index definition for index PoKodi", {}},
        // Stored values are not compressed: read under a level, every one
        // raised 15002.
        {"a memo marked compressed",
         [](SweepFindingRepair& F, TableDamage&) { F.PatchHeader(".dat", MemoCompressionAt(), {1}); },
         "Invalid BLOB compression for field Opis in table header", {}},
        {"a memo compression of 255",
         [](SweepFindingRepair& F, TableDamage&) { F.PatchHeader(".dat", MemoCompressionAt(), {0xFF}); },
         "Invalid BLOB compression for field Opis in table header", {}},
        {"a leaf below the root with a root's type",
         [](auto&, TableDamage& D) { D.SetPageBytes(FirstPageOfType(D, rezezo::PageLeaf), 0, {rezezo::PageRootLeaf}); },
         IndexesInvalid, IndexesFixing},
    };
    for (const TFinding& Row : Findings) {
        SCOPED_TRACE(Row.Case);
        Lay();
        {
            TableDamage D(folder().path(), "Artikli");
            Row.Damage(*this, D);
        }
        const TRepairImages Damaged = Images("Artikli");
        EXPECT_FALSE(Run("Artikli", true));
        EXPECT_NE(std::find(Events.Log.begin(), Events.Log.end(), Row.Line), Events.Log.end())
            << RepairJoin(Events.Log);
        EXPECT_TRUE(Images("Artikli") == Damaged) << "a verify wrote";
        EXPECT_FALSE(Run("Artikli", false));
        // An empty Repaired stands for the usual pattern, such as "Physical record count not
        // correct, error fixed". The row with the index fault gives its own text, since that line
        // is worded differently in a repair.
        const std::string Repaired = Row.Repaired.empty() ? Row.Line + ", error fixed" : Row.Repaired;
        EXPECT_NE(std::find(Events.Log.begin(), Events.Log.end(), Repaired), Events.Log.end())
            << RepairJoin(Events.Log);
        ExpectClean("Artikli");
        // A second opinion on the verify just passed: the tree checker goes through the pages on
        // its own, so a fault that verify and repair both overlook still fails the test.
        ExpectSoundTrees();
    }
}

TEST_F(SweepFindingRepair, HeadersEveryOpenRefusesRaiseTheirCodeAndChangeNothing) {
    // Each row is a patch to the data header and the code the open must raise for it. Numbers are
    // low byte first: 8 and 1 make 264, and 0x0F and 0x27 make 9,999 as the locale.
    const struct {
        const char* Case;
        std::size_t At;
        std::vector<std::uint8_t> Bytes;
        rezezo::TErrorCode Code;
    } Refused[] = {
        // Descriptors past the end of the file: not a failed read.
        {"a field count of 264", rezezo::data_header_layout::FieldCount, {8, 1}, rezezo::REZEZO_HEADERCORRUPT},
        // The open in repair mode skips the header checks, not this one.
        {"a locale that is not installed", rezezo::data_header_layout::LocaleID, {0x0F, 0x27, 0, 0},
         rezezo::REZEZO_CANNOTLOADLDDRV},
    };
    for (const auto& Row : Refused) {
        SCOPED_TRACE(Row.Case);
        Lay();
        PatchHeader(".dat", Row.At, Row.Bytes);
        const TRepairImages Damaged = Images("Artikli");
        for (const bool VerifyOnly : {true, false}) {
            // The refusal must be the same for a verify and a repair, and must come before
            // anything is written, which the comparison after it checks.
            EXPECT_EQ(korvex::testing::ErrorCodeOf([&] { Run("Artikli", VerifyOnly); }), Row.Code);
            // After the failed open the table is dropped from the directory, so the next run and
            // the next row's files are read anew.
            directory().CloseUnusedTables();
            EXPECT_TRUE(Images("Artikli") == Damaged);
        }
    }
}

// ---- Guards and modes ----

class RepairGuards : public TableRepairCases {};

// Each refusal is tested with its own code. The order matters in one place: the open cursor closes
// before the shared one tries, so that the refusal is due to the missing exclusive access and not
// to a table in use.
TEST_F(RepairGuards, OpenSharedAndReadOnlyCursorsAreRefused) {
    Fill("Artikli", 5);
    TDataCursor& Open = NewCursor("Artikli", true);
    Open.OpenCursor();
    EXPECT_EQ(korvex::testing::ErrorCodeOf([&] { Open.RepairTable(true, false, true, true, false); }),
              rezezo::REZEZO_TABLEOPEN);
    Open.CloseCursor();
    TDataCursor& Shared = NewCursor("Artikli", false);
    EXPECT_EQ(korvex::testing::ErrorCodeOf([&] { Shared.RepairTable(true, false, true, true, false); }),
              rezezo::REZEZO_NEEDEXCLACCESS);
    TDataCursor& ReadOnly = NewCursor("Artikli", true);
    ReadOnly.ReadOnly = true;
    EXPECT_EQ(korvex::testing::ErrorCodeOf([&] { ReadOnly.RepairTable(false, false, true, true, false); }),
              rezezo::REZEZO_OSEACCES);
    // The cursor refused for a repair can still verify, which shows that read-only rules out
    // writing and not the check itself, and that the refusal leaves the cursor usable.
    EXPECT_TRUE(ReadOnly.RepairTable(true, false, true, true, false));
    TDataCursor& Missing = NewCursor("Nobena", true);
    EXPECT_EQ(korvex::testing::ErrorCodeOf([&] { Missing.RepairTable(true, false, true, true, false); }),
              rezezo::REZEZO_OSENOENT);
}

TEST_F(RepairGuards, ReadOnlyFilesVerifyAndAreNotRepaired) {
    Fill("Artikli", 5);
    const auto Perms = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    for (const char* Extension : {".dat", ".idx", ".blb"}) fs::permissions(path() + "Artikli" + Extension, Perms);
    const TRepairImages Before = Images("Artikli");
    EXPECT_TRUE(Run("Artikli", true)) << RepairJoin(Events.Log);
    EXPECT_TRUE(Images("Artikli") == Before);
    // Here the cursor is not marked read-only; the missing write permission on the files must lead
    // to the same code, with nothing written before it is noticed.
    EXPECT_EQ(korvex::testing::ErrorCodeOf([&] { Run("Artikli", false); }), rezezo::REZEZO_OSEACCES);
    EXPECT_TRUE(Images("Artikli") == Before);
    // perm_options::add keeps the read permissions. The default would replace them and leave files
    // that can be written but not read.
    for (const char* Extension : {".dat", ".idx", ".blb"})
        fs::permissions(path() + "Artikli" + Extension, fs::perms::owner_write, fs::perm_options::add);
}

// Counts how often the session asks and returns true without adding any password. Data must point
// to an int that lives as long as the hook can be called.
bool RepairNoPassword(void* Data) {
    ++*static_cast<int*>(Data);
    return true;
}

TEST_F(RepairGuards, AnEncryptedTableWithoutItsPasswordIsRefusedUntouched) {
    Fill("Artikli", 5, true);
    // The constructor's session already knows the password, so the directory is reopened before
    // the hook is set; otherwise the table would open without a question.
    Reopen();
    int Asked = 0;
    session().SetPasswordHook(&Asked, RepairNoPassword);
    const TRepairImages Before = Images("Artikli");
    EXPECT_EQ(korvex::testing::ErrorCodeOf([&] { Run("Artikli", true); }), rezezo::REZEZO_NOTSUFFTABLERIGHTS);
    // The hook must have been asked at least once, which shows that the refusal came after a
    // request for the password and not in place of one.
    EXPECT_GE(Asked, 1);
    EXPECT_TRUE(Images("Artikli") == Before);
}

}  // namespace
}  // namespace table_repair_test
