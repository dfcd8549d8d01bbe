/*
 * Exercises OptimizeTable and CopyTable by building real tables, running the operation and
 * comparing rows, table-level counters and file digests with what was noted beforehand. TableCopy
 * holds the fixed table layout, the filler and the row reader; TableCopySmall adds quick table
 * creation and memo damage, and TableCopyView and TableCopyRuns build on that for copies of a
 * filtered view and for the two ways of writing. Control usually runs from Make or Create through
 * a closed cursor to a digest, then the operation, then a fresh cursor or TableAudit over the
 * result. Cursors are closed before digests or audits are taken of the tables they wrote, because
 * the checks read the files themselves. The session, the engine and the static AppendRunsAllowed
 * outlast a single call, so tests that change the static or the engine type put it back.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/error_codes.h"
#include "engine/core/files/buffered_file.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "engine/core/tables/text_index_defaults.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/cursor_peer_testsupport.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/btree/index_tree_testsupport.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"
#include "engine/cursor/maintenance/table_damage_testsupport.h"
#include "platform/os/child_process_testsupport.h"

namespace table_copy_test {
namespace {

using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using korvex::testing::ErrorCodeOf;
using korvex::testing::FileDigest;
using korvex::testing::NewRecordBuffer;
using korvex::testing::TableAudit;
using rezezo::TDataCursor;
using rezezo::TRecord;
using rezezo::TTableDefinition;

// Field numbers count from 1 and must match the order of D.Fields in TcDefinition, which is a
// vector counting from 0; hence Fields[TcOpis - 1] there.
constexpr int TcZapst = 1, TcKoda = 2, TcNaziv = 3, TcOpis = 4, TcSlika = 5, TcKolicina = 6;

// Gives BESEDA0 to BESEDA29. None of them occurs among the words of TcName, so the list is there
// to be carried over by a copy and compared in TcFacts, not to thin out the word index.
std::vector<std::string> TcStopWords() {
    std::vector<std::string> Words;
    for (int i = 0; i < 30; ++i) Words.push_back("BESEDA" + std::to_string(i));
    return Words;
}

// Locale 1060, index pages of 1024, blocks of 512, 30 stop words: Zapst
// auto-increment (primary), Koda with the unique case-insensitive PoKodi,
// Naziv with the non-unique PoNazivu and the word index, Opis a memo at
// level 6, Slika a graphic, Kolicina an integer.
TTableDefinition TcDefinition(const std::string& Password) {
    TTableDefinition D;
    D.LocaleID = 1060;
    D.IndexPageSize = 1024;
    D.BlobBlockSize = 512;
    D.Description = "Artikli trgovine";
    D.UserMajorVersion = 4;
    D.UserMinorVersion = 26;
    // An empty password gives a plain table. Tests that run TableAudit over the result depend on
    // that, since the audit reads the BLOB files of plain tables only.
    D.Encrypted = !Password.empty();
    D.Password = Password;
    D.HasStopWords = true;
    D.StopWords = TcStopWords();
    D.SpaceChars = rezezo::StringToCharSet(" ,.;-");
    D.IncludeChars = rezezo::StringToCharSet("0123456789");
    D.Fields = {CursorField(TcZapst, "Zapst", rezezo::TypeInteger, rezezo::SubTypeAutoInc),
                CursorField(TcKoda, "Koda", rezezo::TypeString, 0, 20),
                CursorField(TcNaziv, "Naziv", rezezo::TypeString, 0, 40),
                CursorField(TcOpis, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo),
                CursorField(TcSlika, "Slika", rezezo::TypeBLOB, rezezo::SubTypeGraphic),
                CursorField(TcKolicina, "Kolicina", rezezo::TypeInteger)};
    D.Fields[TcOpis - 1].SetCompression(6);
    D.Indexes[0] = CursorIndex("", {TcZapst});
    D.Indexes[1] = CursorIndex("PoKodi", {TcKoda});
    // The test of equal unique keys rests on this flag: K5 and k5 collide only because case is
    // ignored.
    D.Indexes[1].SetCaseInsensitive(true);
    D.Indexes[2] = CursorIndex("PoNazivu", {TcNaziv}, false);
    // Counts the secondary indexes 1 and 2 alone. The primary index in slot 0 and the word index
    // in its own slot are left out, which is why ExpectCopy looks for 2 and checks the word index
    // separately.
    D.IndexCount = 2;
    D.Indexes[TDataCursor::TextIndexNumber] = CursorIndex("", {TcNaziv}, false);
    return D;
}

// Two words out of 15 give at most 225 different names, so a table of 300 or more records is
// certain to hold equal Naziv values and the order by PoNazivu has ties to settle. The literals
// with a leading hex escape are split because the escape would otherwise swallow following letters
// that are hex digits, such as the e and b of ebula.
std::string TcName(std::mt19937& Random) {
    static const char* Words[] = {"\xC8" "ebula", "cesnik", "\x8A" "pinaca", "sol", "\x8E" "ito", "zelje", "kruh",
                                  "mleko", "sir", "jabolka", "hru\x9Aka", "\xE8" "aj", "kava", "med", "olje"};
    return std::string(Words[Random() % 15]) + " " + Words[Random() % 15];
}

std::string TcBytes(std::size_t Size, std::uint8_t Seed) {
    std::string Out(Size, '\0');
    // The step of 7 shares no factor with 10, so each run of ten bytes uses all ten characters
    // once, and Seed only shifts the start. With Seed 3 the indexes go 3, 0, 7, giving d, a, h. A
    // Size of 0 gives an empty string.
    for (std::size_t i = 0; i < Size; ++i) Out[i] = char("abcdefgh \n"[(i * 7 + Seed) % 10]);
    return Out;
}

class TableCopy : public korvex::testing::TCursorFixture, public ::testing::Test {
protected:
    // The seed is fixed so that a failure can be repeated. GoogleTest builds a new fixture object
    // for each test, so the sequence starts afresh and does not depend on which tests ran before.
    std::mt19937 Random{20261213};

    std::string File(const std::string& Name) const { return path() + Name; }
    bool Exists(const std::string& Name) const { return std::filesystem::exists(File(Name)); }
    // Only the names directly in Folder are taken, and the set makes comparisons independent of
    // the order in which the file system lists them. Comparing two such sets shows a leftover
    // temporary table or backup without knowing its name.
    std::set<std::string> Files(const std::string& Folder) const {
        std::set<std::string> Out;
        for (const auto& E : std::filesystem::directory_iterator(Folder)) Out.insert(E.path().filename().string());
        return Out;
    }
    // The order is records, indexes, BLOBs. The backup checks rely on it when they match elements
    // 0, 1 and 2 with .dbk, .ibk and .bbk.
    std::vector<rezezo::TMD5Digest> Digests(const std::string& Table) const {
        return {FileDigest(File(Table + ".dat")), FileDigest(File(Table + ".idx")), FileDigest(File(Table + ".blb"))};
    }

    // Count records appended through AppendRecord: Koda "K<n>", a Naziv of
    // two words, a memo on most, a picture on every 10th.
    void Fill(TDataCursor& C, int Count) {
        // One buffer serves all records, so InitRecord has to run at the start of each round;
        // without it a record that skips Opis or Slika could carry on with what the round before
        // had put there.
        auto R = NewRecordBuffer(C);
        for (int n = 1; n <= Count; ++n) {
            C.InitRecord(*R);
            korvex::testing::SetTextField(C, *R, "Koda", "K" + std::to_string(n));
            korvex::testing::SetTextField(C, *R, "Naziv", TcName(Random));
            korvex::testing::SetIntField(C, *R, "Kolicina", std::int64_t(Random() % 1000));
            // Memo lengths run from 0 to 1266 bytes in steps of 211, so some need more than one
            // 512-byte block. Record 12 gets 5 * 211 = 1055 bytes, record 7 is given an empty
            // text, and record 13 gets no memo at all. BreakMemo needs a record with a stored
            // memo, so a change here can invalidate the numbers the tests pass to it.
            if (n % 13 != 0) korvex::testing::SetTextField(C, *R, "Opis", TcBytes(std::size_t(n % 7) * 211, std::uint8_t(n)));
            // Pictures are 1500 to 1502 bytes long, larger than two 512-byte blocks. Record 10
            // gets 1501 bytes, since 10 % 3 is 1.
            if (n % 10 == 0) korvex::testing::SetTextField(C, *R, "Slika", TcBytes(1500 + std::size_t(n % 3), 3));
            C.AppendRecord(*R, false, true, false, false, false);
            C.FreeAllBlobs(true);
        }
    }
    // Physical records Numbers deleted.
    void DeletePhysical(TDataCursor& C, const std::vector<std::int32_t>& Numbers) {
        // The active index is remembered and put back, because positioning by physical number is
        // done here with no index active and callers should not find their order changed.
        const std::uint8_t Index = C.GetIndexNumber();
        C.SetActiveIndex(TDataCursor::NoIndex);
        auto R = NewRecordBuffer(C);
        for (std::int32_t N : Numbers) {
            C.GotoPhysicalRecord(N);
            // The record is read into the buffer first because DeleteRecord is handed that buffer.
            // A result other than 0, as for a slot already deleted, fails the test with the slot
            // number in the message.
            ASSERT_EQ(C.GetCurRecord(*R, false), 0) << N;
            C.DeleteRecord(*R, false);
        }
        C.SetActiveIndex(Index);
    }
    // The records in the cursor's view, in order, by RecordID: every
    // stored value (BLOBs by their contents) and the RecordHash.
    using TcRows = std::vector<std::pair<std::uint32_t, std::string>>;
    // Walks the view from its start until GetNextRecord returns something other than 0, so an
    // active index, range or filter decides both which rows appear and their order. The cursor's
    // position is not restored. Two results compare equal only if order, RecordIDs, contents and
    // hashes all agree.
    TcRows Rows(TDataCursor& C) {
        TcRows Out;
        auto R = NewRecordBuffer(C);
        C.SetToBegin();
        while (C.GetNextRecord(R->Data.get()) == 0) {
            std::string Row;
            for (int i = 1; i <= C.GetFieldCount(); ++i) {
                const rezezo::TFieldDescriptor& F = *C.GetFieldDesc(i);
                // A BLOB field's bytes in the record hold its first block number, as BreakMemo
                // shows, and a rewritten table may number its blocks differently. The contents are
                // therefore compared instead. A null BLOB becomes <null> and an empty one <>, so
                // the two cannot pass for each other.
                if (F.EngineDataType() == rezezo::TypeBLOB) {
                    if (korvex::testing::IsNullField(C, *R, F.FieldName()))
                        Row += "<null>";
                    else
                        Row += "<" + korvex::testing::TextField(C, *R, F.FieldName()) + ">";
                } else {
                    // Copies the raw bytes from NullOffset on, one more than the value's own size,
                    // so that the null marker is compared along with the value.
                    Row.append(reinterpret_cast<const char*>(R->Data.get() + F.NullOffset()), F.PhysicalSize() + 1u);
                }
            }
            // The stored hash is compared too, so a rewrite that kept the values but changed a
            // record's hash would be noticed.
            const rezezo::TMD5Digest Hash = C.GetRecordHash(*R);
            Row.append(reinterpret_cast<const char*>(Hash.data()), Hash.size());
            Out.emplace_back(C.GetRecordID(*R), Row);
        }
        return Out;
    }
    // Drops the order so that contents can be compared between two walks in different orders; IDs
    // checks the order on its own. If a RecordID came twice the map would keep only the first, so
    // a lost or doubled row is caught by comparing IDs, not by this map.
    static std::map<std::uint32_t, std::string> ByRecordID(const TcRows& Read) {
        return std::map<std::uint32_t, std::string>(Read.begin(), Read.end());
    }
    static std::vector<std::uint32_t> IDs(const TcRows& Read) {
        std::vector<std::uint32_t> Out;
        for (auto& Row : Read) Out.push_back(Row.first);
        return Out;
    }
    std::vector<std::uint32_t> IDs(TDataCursor& C) { return IDs(Rows(C)); }
    // Table-level state that does not show in any row: the counters for the next RecordID and
    // auto-increment value, and the settings of the word index. The defaulted comparison takes in
    // each member, so a field added here is checked wherever two TcFacts are compared.
    struct TcFacts {
        std::uint32_t LastRecordID = 0, LastAutoInc = 0;
        std::vector<std::string> StopWords;
        rezezo::TCharSet Spaces{}, Includes{};
        bool operator==(const TcFacts&) const = default;
    };
    static TcFacts Facts(TDataCursor& C) {
        return {C.GetLastRecordID(), C.GetLastAutoInc(), C.GetStopWords(), C.GetSpaceChars(), C.GetIncludeChars()};
    }
};

// ---- Optimise ----

TEST_F(TableCopy, OptimiseRewritesTenThousandRecordsInIndexOrderKeepingEverything) {
    session().AddPassword("geslo");
    Create("Artikli", TcDefinition("geslo"));
    // Plants an older backup of 100 bytes to prove that optimise replaces it. As it exists before
    // FilesBefore is taken, its name belongs to both sets, and only the .ibk and .bbk names have
    // to be removed from the later one.
    korvex::testing::WriteFileBytes(File("Artikli.dbk"), std::vector<std::uint8_t>(100, 7));
    std::vector<std::uint32_t> Expected;
    std::map<std::uint32_t, std::string> Before;
    TcFacts FactsBefore;
    std::uint16_t RecordLength = 0;
    {
        TDataCursor& C = NewCursor("Artikli", true);
        C.OpenCursor();
        Fill(C, 10000);
        // Slots 1 to 10000 are shuffled and the first 3000 deleted, so the holes lie scattered
        // through the file and 7000 records remain. Distinct slot numbers matter: deleting one
        // twice would fail in DeletePhysical.
        std::vector<std::int32_t> All(10000);
        for (int i = 0; i < 10000; ++i) All[std::size_t(i)] = i + 1;
        std::shuffle(All.begin(), All.end(), Random);
        All.resize(3000);
        DeletePhysical(C, All);
        ASSERT_EQ(C.GetTableRecordCount(), 7000u);
        // The expected order is read through the same index that optimise is later given. After
        // the rewrite the plain physical order must give the same RecordIDs.
        C.SetIndexName("PoNazivu");
        const TcRows Read = Rows(C);
        Expected = IDs(Read);
        Before = ByRecordID(Read);
        FactsBefore = Facts(C);
        RecordLength = C.Table()->GetRecordSize();
        // The cursor has to be gone before the digests are taken and before the next cursor opens
        // the table exclusively.
        delete &C;
    }
    ASSERT_EQ(Expected.size(), 7000u);
    const auto Old = Digests("Artikli");
    const std::set<std::string> FilesBefore = Files(path());

    TDataCursor& Optimiser = NewCursor("Artikli", true);
    // Passing false as the second argument keeps the old files as backups; the tests that pass
    // true expect none. The return value is the number of records written, and the cursor is left
    // closed.
    EXPECT_EQ(Optimiser.OptimizeTable("PoNazivu", false, false), 7000u);
    EXPECT_FALSE(Optimiser.IsOpen());
    delete &Optimiser;

    // The backups are the old files; the older .dbk is gone.
    EXPECT_EQ(FileDigest(File("Artikli.dbk")), Old[0]);
    EXPECT_EQ(FileDigest(File("Artikli.ibk")), Old[1]);
    EXPECT_EQ(FileDigest(File("Artikli.bbk")), Old[2]);
    std::set<std::string> Now = Files(path());
    for (const char* Backup : {"Artikli.ibk", "Artikli.bbk"}) Now.erase(Backup);
    EXPECT_EQ(Now, FilesBefore) << "no temporary table is left";
    // The file must be exactly its fixed part plus the live records: 512 + 6 * 768 = 5120 bytes,
    // then 7000 record lengths. A single deleted slot carried over would make it longer.
    EXPECT_EQ(std::filesystem::file_size(File("Artikli.dat")), 512u + 768u * 6 + 7000u * RecordLength);
    // TableAudit reads BLOB files of plain tables only: the plain cases
    // below audit what optimise writes.

    TDataCursor& C = NewCursor("Artikli");
    C.OpenCursor();
    // Both free chains are empty: a new record or block goes at the end.
    EXPECT_EQ(C.Table()->GetFreeRecord(), 7001u);
    EXPECT_EQ(C.Table()->BlobFile.GetFreeBlock(), C.Table()->BlobFile.GetBlockCount() + 1);
    C.SetActiveIndex(TDataCursor::NoIndex);
    const TcRows After = Rows(C);
    EXPECT_EQ(IDs(After), Expected) << "physical order follows Naziv, ties by RecordID";
    EXPECT_EQ(ByRecordID(After), Before);
    EXPECT_EQ(Facts(C), FactsBefore);
    C.CloseCursor();

    // After reopening, the password given earlier no longer counts, so the first open must be
    // refused. This shows that the rewritten table is still encrypted and still takes the same
    // password.
    Reopen();
    EXPECT_EQ(ErrorCodeOf([&] { NewCursor("Artikli").OpenCursor(); }), rezezo::REZEZO_NOTSUFFTABLERIGHTS);
    session().AddPassword("geslo");
    TDataCursor& Again = NewCursor("Artikli");
    Again.OpenCursor();
    EXPECT_EQ(Again.GetRecordCount(), 7000);
}

// A plain table of Count records for the smaller cases.
class TableCopySmall : public TableCopy {
protected:
    // Creates the table and fills it through a second exclusive cursor. Both are owned by
    // unique_ptr, so the table is closed when Make returns and the caller may damage its files or
    // open it exclusively. Without In the table goes into the fixture's own directory. Appending
    // to a new table puts record n into slot n, which later tests count on.
    void Make(const std::string& Name, int Count, rezezo::TDataDirectory* In = nullptr) {
        rezezo::TDataDirectory& D = In != nullptr ? *In : directory();
        {
            std::unique_ptr<TDataCursor> Creator(new TDataCursor(D, false));
            Creator->SetTableName(Name);
            Creator->Exclusive = true;
            TTableDefinition Definition = TcDefinition("");
            Creator->CreateTable(Definition);
        }
        std::unique_ptr<TDataCursor> C(new TDataCursor(D, false));
        C->SetTableName(Name);
        C->Exclusive = true;
        C->OpenCursor();
        Fill(*C, Count);
    }
    // Record Number's memo of the closed table Artikli claims a length
    // that its file cannot hold.
    void BreakMemo(std::uint32_t Number) {
        korvex::testing::TableDamage Damage(folder().path(), "Artikli");
        // The first word of a BLOB field is the number of its first block, and 0 means there is
        // none. The assertion stops a caller that picked a record without a stored memo, such as a
        // multiple of 13.
        const std::uint32_t First = Damage.FieldWord(Number, TcOpis, 0);
        ASSERT_GT(First, 0u);
        // The claimed length of 2000000000 bytes is far beyond the file, so reading the memo fails
        // while the record itself and its neighbours stay readable.
        Damage.SetBlock(First, korvex::testing::TableDamage::TBlockField::Total, 2000000000u);
    }
};

TEST_F(TableCopySmall, OptimiseWithoutBackupAndOfAnEmptyTable) {
    Make("Artikli", 40);
    Make("Prazna", 0);
    const std::set<std::string> FilesBefore = Files(path());
    TDataCursor& C = NewCursor("Artikli", true);
    EXPECT_EQ(C.OptimizeTable("", true, false), 40u);
    TDataCursor& E = NewCursor("Prazna", true);
    std::vector<std::int32_t> Reports;
    // The callback is a plain function pointer with an owner pointer beside it, so the lambda may
    // capture nothing and reaches the vector through Owner.
    E.SetOnPercent(&Reports, [](void* Owner, std::int32_t P) { static_cast<std::vector<std::int32_t>*>(Owner)->push_back(P); });
    EXPECT_EQ(E.OptimizeTable("", true, false), 0u);
    // With no records there is no step to report, yet the closing 100 must still come, and only
    // once.
    EXPECT_EQ(Reports, std::vector<std::int32_t>{100});
    EXPECT_EQ(Files(path()), FilesBefore) << "no backup, no temporary table";
    EXPECT_TRUE(TableAudit::Check(directory(), "Artikli").empty());
    EXPECT_TRUE(TableAudit::Check(directory(), "Prazna").empty());
    E.OpenCursor();
    EXPECT_EQ(E.GetRecordCount(), 0);
}

TEST_F(TableCopySmall, OptimiseInTheMemoryDatabaseStaysThere) {
    // In-memory names under the test's own folder: a file that reached the
    // disk would land there, where the check below sees it.
    rezezo::TOpenDirectoryOptions Memory;
    Memory.DatabaseName = "Memory";
    Memory.Directory = path();
    Memory.MatchName = true;
    rezezo::TDataDirectory* M = session().OpenDataDirectory(Memory);
    // Guards the test itself: if the memory database were the fixture's own directory, the checks
    // below would prove nothing about staying in memory.
    ASSERT_NE(M, &directory());
    Make("Spomin", 30, M);
    const std::set<std::string> FilesBefore = Files(path());
    {
        std::unique_ptr<TDataCursor> C(new TDataCursor(*M, false));
        C->SetTableName("Spomin");
        C->Exclusive = true;
        EXPECT_EQ(C->OptimizeTable("PoKodi", true, false), 30u);
        C->OpenCursor();
        EXPECT_EQ(C->GetRecordCount(), 30);
    }
    std::vector<std::string> Names;
    M->GetTableNames(Names);
    // The temporary table of an in-memory optimise would show up here, not in the folder listing,
    // so both places are checked.
    EXPECT_EQ(Names, std::vector<std::string>{"Spomin"});
    EXPECT_EQ(Files(path()), FilesBefore);
    session().CloseDataDirectory(M);
}

TEST_F(TableCopySmall, AMemoThatCannotBeReadStopsOptimiseBeforeTheTableIsTouched) {
    Make("Artikli", 20);
    // Record 12's memo (primary order is append order) cannot be read.
    BreakMemo(12);
    // Taken after the damage, so the comparison asks whether optimise changed the files, not
    // whether they are whole.
    const auto Old = Digests("Artikli");
    const std::set<std::string> FilesBefore = Files(path());

    TDataCursor& Optimiser = NewCursor("Artikli", true);
    EXPECT_EQ(ErrorCodeOf([&] { Optimiser.OptimizeTable("", false, false); }), rezezo::REZEZO_MEMOCORRUPT);
    EXPECT_FALSE(Optimiser.IsOpen());
    EXPECT_EQ(Digests("Artikli"), Old);
    std::vector<std::string> New;
    for (const std::string& F : Files(path()))
        if (!FilesBefore.count(F)) New.push_back(F);
    ASSERT_EQ(New.size(), 3u) << "the temporary table stays behind";
    // The three new files share one base name, so the stem of any of them names the temporary
    // table.
    const std::string Temp = std::filesystem::path(New[0]).stem().string();
    TDataCursor& T = NewCursor(Temp);
    T.OpenCursor();
    // Records are copied in primary order and record 12 is the first that fails, so exactly
    // records 1 to 11 are in the new table. The loop below checks this by expecting Zapst to run
    // 1, 2, 3 without a gap.
    EXPECT_EQ(T.GetRecordCount(), 11);
    auto R = NewRecordBuffer(T);
    T.SetToBegin();
    for (std::int64_t Zapst = 1; T.GetNextRecord(R->Data.get()) == 0; ++Zapst)
        EXPECT_EQ(korvex::testing::IntField(T, *R, "Zapst"), Zapst);
}

TEST_F(TableCopySmall, EqualUniqueKeysOfADamagedSourceStopTheCopyWithASoundTableBehind) {
    Make("Artikli", 20);
    {
        // Record 12's Koda becomes record 5's in other case: equal under
        // the case-insensitive unique PoKodi.
        korvex::testing::TableDamage Damage(folder().path(), "Artikli");
        // Overwrites the first three bytes of K12 with k, 5 and a terminating zero, so the stored
        // text becomes k5. Record 5 with K5 comes first in primary order, so the copy meets the
        // violation at record 12, after eleven good records.
        Damage.SetFieldBytes(12, TcKoda, 0, {'k', '5', 0});
    }
    const auto Old = Digests("Artikli");
    const std::set<std::string> FilesBefore = Files(path());
    // The table left behind holds the records before the duplicate, every
    // index and word of them, and nothing of the later ones.
    const auto ExpectFirstEleven = [&](const std::string& Name) {
        {
            TDataCursor& T = NewCursor(Name);
            T.OpenCursor();
            EXPECT_EQ(T.GetRecordCount(), 11) << Name;
            std::vector<std::uint32_t> Expected(11);
            for (std::uint32_t i = 0; i < 11; ++i) Expected[i] = i + 1;
            T.SetActiveIndex(TDataCursor::NoIndex);
            EXPECT_EQ(IDs(T), Expected) << Name;
            // Counting through PoKodi as well shows that the index holds entries for the same
            // eleven records, with none left over for the refused one.
            T.SetIndexName("PoKodi");
            EXPECT_EQ(IDs(T).size(), 11u) << Name;
            // The table must be closed before the audit reads its files.
            T.CloseCursor();
        }
        const std::vector<std::string> Findings = TableAudit::Check(directory(), Name);
        EXPECT_TRUE(Findings.empty()) << Name << ": " << (Findings.empty() ? "" : Findings.front());
    };

    TDataCursor& Source = NewCursor("Artikli");
    Source.OpenCursor();
    EXPECT_EQ(ErrorCodeOf([&] { Source.CopyTable("", "Kopija", true, false); }), rezezo::REZEZO_KEYVIOL);
    Source.CloseCursor();
    ExpectFirstEleven("Kopija");

    TDataCursor& Optimiser = NewCursor("Artikli", true);
    EXPECT_EQ(ErrorCodeOf([&] { Optimiser.OptimizeTable("", true, false); }), rezezo::REZEZO_KEYVIOL);
    EXPECT_EQ(Digests("Artikli"), Old);
    std::vector<std::string> New;
    // Kopija was made after FilesBefore was noted, so its files are left out by name; what remains
    // is optimise's temporary table.
    for (const std::string& F : Files(path()))
        if (!FilesBefore.count(F) && !F.starts_with("Kopija")) New.push_back(F);
    ASSERT_EQ(New.size(), 3u) << "the temporary table stays behind";
    ExpectFirstEleven(std::filesystem::path(New[0]).stem().string());
}

TEST_F(TableCopySmall, OptimiseGuardsLeaveNoFile) {
    Make("Artikli", 5);
    const std::set<std::string> FilesBefore = Files(path());
    TDataCursor& Open = NewCursor("Artikli", true);
    Open.OpenCursor();
    // Exclusive access is not enough: optimise opens and closes the table itself and refuses a
    // cursor that is already open.
    EXPECT_EQ(ErrorCodeOf([&] { Open.OptimizeTable("", false, false); }), rezezo::REZEZO_TABLEOPEN);
    Open.CloseCursor();
    EXPECT_EQ(ErrorCodeOf([&] { NewCursor("Artikli").OptimizeTable("", false, false); }),
              rezezo::REZEZO_NEEDEXCLACCESS);
    TDataCursor& ReadOnly = NewCursor("Artikli", true);
    ReadOnly.ReadOnly = true;
    EXPECT_EQ(ErrorCodeOf([&] { ReadOnly.OptimizeTable("", false, false); }), rezezo::REZEZO_OSEACCES);
    TDataCursor& Unknown = NewCursor("Artikli", true);
    EXPECT_EQ(ErrorCodeOf([&] { Unknown.OptimizeTable("PoNicemer", false, false); }),
              rezezo::REZEZO_INVALIDINDEXNAME);
    // A wrong index name must not leave the table open behind the error.
    EXPECT_FALSE(Unknown.IsOpen());
    EXPECT_EQ(Files(path()), FilesBefore);
}

// ---- Progress ----

struct TcProgressCase {
    const char* Name;
    int Records;
    std::uint16_t ProgressSteps;
    std::vector<std::int32_t> Expected;
};

TEST_F(TableCopySmall, OptimiseAndCopyReportTheirPercentSteps) {
    // The last record does not produce a second 100. With 25 records and 10 steps a report comes
    // on each third record, 3 / 25 being 12 percent, up to record 24 at 96, then the closing 100.
    // With 8 records and 100 steps each record reports, and halves go to the even number: 12.5
    // gives 12, 37.5 gives 38, 62.5 gives 62 and 87.5 gives 88.
    const std::vector<TcProgressCase> Cases = {
        {"25 records at ProgressSteps 10", 25, 10, {12, 24, 36, 48, 60, 72, 84, 96, 100}},
        {"8 records at ProgressSteps 100", 8, 100, {12, 25, 38, 50, 62, 75, 88, 100}},
        {"ProgressSteps 0", 8, 0, {100}},
        {"an empty table", 0, 10, {100}},
    };
    int Made = 0;
    for (const TcProgressCase& Case : Cases) {
        const std::string Name = "Tabela" + std::to_string(++Made);
        Make(Name, Case.Records);
        session().SetProgressSteps(Case.ProgressSteps);
        std::vector<std::int32_t> Reports;
        const auto Collect = [](void* Owner, std::int32_t P) { static_cast<std::vector<std::int32_t>*>(Owner)->push_back(P); };
        TDataCursor& O = NewCursor(Name, true);
        O.SetOnPercent(&Reports, Collect);
        EXPECT_EQ(O.OptimizeTable("", true, false), std::uint32_t(Case.Records)) << Case.Name;
        EXPECT_EQ(Reports, Case.Expected) << "optimise: " << Case.Name;
        // Both operations must report the same steps, so the list is emptied and the same
        // expectation used again. Optimise has closed its cursor by now, which lets the copy open
        // the table.
        Reports.clear();
        TDataCursor& S = NewCursor(Name);
        S.OpenCursor();
        S.SetOnPercent(&Reports, Collect);
        S.CopyTable("", Name + "Kopija", true, false);
        EXPECT_EQ(Reports, Case.Expected) << "copy: " << Case.Name;
    }
}

// ---- Copy ----

// A source of 300 records in PoNazivu order, with a range over its
// positions 51..250 and a filtered set of two thirds of the records.
class TableCopyView : public TableCopySmall {
protected:
    TDataCursor* Source = nullptr;
    std::vector<std::pair<std::uint32_t, std::string>> Visible;
    // Worked out from the range alone with the filter's rule applied by hand, before the filter is
    // switched on. Its equality with Visible shows that range and filter work together as the copy
    // tests assume.
    std::vector<std::pair<std::uint32_t, std::string>> InRangeKept;
    TcFacts SourceFacts;

    void SetUp() override {
        Make("Artikli", 300);
        Source = &NewCursor("Artikli", true);
        Source->OpenCursor();
        Source->SetIndexName("PoNazivu");
        Source->SetToBegin();
        std::vector<std::uint8_t> Start, End;
        // Passing nullptr moves the cursor without reading a record. The bookmarks of positions 51
        // and 250 then serve as the two range keys, which leaves 200 records in the range.
        for (int i = 1; i <= 250 && Source->GetNextRecord(nullptr) == 0; ++i) {
            if (i == 51) Source->GetBookmark(Start);
            if (i == 250) Source->GetBookmark(End);
        }
        Source->SetRangeStartKey(Start.data());
        Source->SetRangeEndKey(End.data());
        Source->ActivateRange();
        Source->RecalcRange();
        // Records were appended in RecordID order: RecordID n lies in slot n.
        for (auto& Row : Rows(*Source))
            if (Row.first % 3 != 0) InRangeKept.push_back(Row);
        std::vector<std::int32_t> Kept;
        for (std::int32_t n = 1; n <= 300; ++n)
            if (n % 3 != 0) Kept.push_back(n);
        // The filter takes physical record numbers. Leaving out the multiples of 3 keeps 200 of
        // the 300 records, of which those inside the range stay visible.
        rezezo::TCursorTestAccess::SetFilters(*Source, true, Kept);
        Visible = Rows(*Source);
        SourceFacts = Facts(*Source);
    }
    // The copy Name of Folder ("" the test's own), in physical order.
    void ExpectCopy(rezezo::TDataDirectory& In, const std::string& Name, bool Indexes = true) {
        SCOPED_TRACE(In.GetDatabaseName() + " " + Name);
        EXPECT_TRUE(Source->IsOpen());
        // CopyTable must leave the source open and standing at its end, having walked the whole
        // view.
        EXPECT_TRUE(Source->Eof());
        std::unique_ptr<TDataCursor> C(new TDataCursor(In, false));
        C->SetTableName(Name);
        C->OpenCursor();
        C->SetActiveIndex(TDataCursor::NoIndex);
        // The copy is read without an index, so equality means that its physical order is the
        // order of the source's view, not merely that the same records arrived.
        EXPECT_EQ(Rows(*C), Visible);
        TcFacts Copied = Facts(*C);
        // The counters must be the source's own, not the highest values among the copied rows:
        // record 300 is a multiple of 3 and so filtered out, yet the copy has to carry on
        // numbering where the source would.
        EXPECT_EQ(Copied.LastRecordID, SourceFacts.LastRecordID);
        EXPECT_EQ(Copied.LastAutoInc, SourceFacts.LastAutoInc);
        EXPECT_EQ(Copied, SourceFacts);
        // A copy without indexes keeps no secondary and no word index and falls back to the
        // default primary index.
        EXPECT_EQ(C->GetIndexCount(), Indexes ? 2 : 0);
        EXPECT_EQ(C->GetIndexDesc(TDataCursor::TextIndexNumber).FieldCount(), Indexes ? 1 : 0);
        if (!Indexes) {
            EXPECT_TRUE(C->HasDefaultPrimaryIndex());
        }
        // Closes the copy before the audit opens the same files.
        C.reset();
        // The audit reads BLOB files from disk: memory tables have none.
        if (In.IsMemory()) return;
        const std::vector<std::string> Findings = TableAudit::Check(In, Name);
        EXPECT_TRUE(Findings.empty()) << (Findings.empty() ? "" : Findings.front());
    }
};

TEST_F(TableCopyView, CopiesTheVisibleRecordsIntoAnotherFolderAndIntoMemory) {
    ASSERT_GT(Visible.size(), 100u);
    ASSERT_EQ(Visible, InRangeKept);
    korvex::testing::TempDir Other;
    Source->CopyTable(Other.path().string(), "Kopija", true, false);
    rezezo::TOpenDirectoryOptions Where;
    Where.Directory = Other.path().string();
    rezezo::TDataDirectory* D = session().OpenDataDirectory(Where);
    ExpectCopy(*D, "Kopija");
    session().CloseDataDirectory(D);

    // The database is named Memory here and memory when it is opened below; both must lead to the
    // same tables.
    Source->CopyTable("\\Memory\\", "Kopija", true, false);
    rezezo::TOpenDirectoryOptions Memory;
    Memory.DatabaseName = "memory";
    rezezo::TDataDirectory* M = session().OpenDataDirectory(Memory);
    ExpectCopy(*M, "Kopija");
    session().CloseDataDirectory(M);

    Source->CopyTable("", "Brez", false, false);
    ExpectCopy(directory(), "Brez", false);
}

TEST_F(TableCopyView, CopiesOntoAnotherFileSystem) {
    // mkdtemp writes the final name into its argument, so this has to be a writable array and not
    // a pointer to a literal.
    char Template[] = "/dev/shm/korvex-copy-XXXXXX";
    if (!std::filesystem::is_directory("/dev/shm") || mkdtemp(Template) == nullptr)
        GTEST_SKIP() << "no /dev/shm to copy onto";
    struct stat Here {}, There {};
    // Two paths lie on the same file system when their device numbers agree. Only then is there
    // nothing to test, and the folder is removed before the skip because GTEST_SKIP returns at
    // once.
    const bool Same = stat(path().c_str(), &Here) == 0 && stat(Template, &There) == 0 && Here.st_dev == There.st_dev;
    if (Same) {
        std::filesystem::remove_all(Template);
        GTEST_SKIP() << "/dev/shm lies on the test folder's file system";
    }
    Source->CopyTable(std::string(Template) + "/", "Kopija", true, false);
    rezezo::TOpenDirectoryOptions Where;
    Where.Directory = Template;
    rezezo::TDataDirectory* D = session().OpenDataDirectory(Where);
    ExpectCopy(*D, "Kopija");
    session().CloseDataDirectory(D);
    std::filesystem::remove_all(Template);
}

TEST_F(TableCopySmall, CopyReplacesAnIdleTableAndRefusesOneAPeerHoldsOpen) {
    Make("Artikli", 30);
    Make("Cilj", 5);
    TDataCursor& S = NewCursor("Artikli");
    S.OpenCursor();
    // The target already holds 5 records; 30 afterwards shows that it was replaced and not added
    // to.
    S.CopyTable("", "Cilj", true, false);
    {
        TDataCursor& C = NewCursor("Cilj");
        C.OpenCursor();
        EXPECT_EQ(C.GetRecordCount(), 30);
        // This cursor must not stay open, or later copies onto Cilj would be refused because of it
        // and not because of the peer.
        delete &C;
    }
    // A blank name would make a table of bare extensions.
    EXPECT_EQ(ErrorCodeOf([&] { S.CopyTable("", "  ", true, false); }), rezezo::REZEZO_OSEACCES);
    EXPECT_FALSE(Exists(".dat"));
    // Onto the source itself: it is open, so nothing is replaced.
    const auto Source = Digests("Artikli");
    // The name differs from the source's only in case and must still be recognised as the same
    // table.
    EXPECT_EQ(ErrorCodeOf([&] { S.CopyTable("", "artikli", true, false); }), rezezo::REZEZO_OSEACCES);
    EXPECT_EQ(Digests("Artikli"), Source);
    EXPECT_EQ(S.GetRecordCount(), 30);

    korvex::testing::TLockPeer Peer(path(), 3, 10, &korvex::testing::MakeCursorExtension);
    ASSERT_EQ(korvex::testing::CursorDo(Peer, korvex::testing::TCursorCommand::Open, 0, 0, "Cilj"),
              korvex::testing::Done(0));
    const auto Held = Digests("Cilj");
    EXPECT_EQ(ErrorCodeOf([&] { S.CopyTable("", "Cilj", true, false); }), rezezo::REZEZO_OSEACCES);
    EXPECT_EQ(Digests("Cilj"), Held);
    // Beyond the unchanged files, the peer's own cursor must still work and count the 30 records
    // from before the refused copy.
    EXPECT_EQ(korvex::testing::CursorDo(Peer, korvex::testing::TCursorCommand::RecordCount, 0),
              korvex::testing::Done(30));
    EXPECT_EQ(Peer.Quit(), 0);
}

// The source's read lock stays taken from the copy's start to its end: the
// record reads and memo reads inside it do not give it up, so a writer in
// another process is refused at every step and let in after the copy. The
// peer is forked before this process opens the folder's lock file, so that
// the two hold their locks through files of their own.
TEST_F(TableCopySmall, CopyKeepsTheSourcesReadLockAgainstAWriterUntilItEnds) {
    using korvex::testing::CursorDo;
    using korvex::testing::TCursorCommand;
    korvex::testing::TempDir Folder;
    // The peer inherits this engine: its refused writes give up at once.
    engine().TableWriteLockRetryCount = 1;
    korvex::testing::TLockPeer Peer(Folder.path().string(), 1, 5, &korvex::testing::MakeCursorExtension);
    rezezo::TOpenDirectoryOptions Where;
    Where.Directory = Folder.path().string();
    rezezo::TDataDirectory* D = session().OpenDataDirectory(Where);
    Make("Artikli", 40, D);
    ASSERT_EQ(CursorDo(Peer, TCursorCommand::Open, 0, 0, "Artikli"), korvex::testing::Done(0));
    struct TWriterTries {
        korvex::testing::TLockPeer* Peer;
        std::vector<std::string> Replies;
    } Tries{&Peer, {}};
    {
        TDataCursor S(*D, false);
        S.SetTableName("Artikli");
        S.OpenCursor();
        // With 40 records, 4 steps give a report on each tenth record: 25, 50, 75 and 100 percent.
        // That is why four refusals are expected below, the last of them at 100 percent with the
        // lock still held.
        session().SetProgressSteps(4);
        S.SetOnPercent(&Tries, [](void* Owner, std::int32_t) {
            auto& T = *static_cast<TWriterTries*>(Owner);
            const korvex::testing::TLockReply Reply = CursorDo(*T.Peer, TCursorCommand::BeginWrite);
            // Should a try succeed, the write is ended again at once, so that the copy can run on
            // and the test fails on the recorded reply.
            if (Reply == korvex::testing::Done()) CursorDo(*T.Peer, TCursorCommand::EndWrite);
            T.Replies.push_back(korvex::testing::Describe(Reply));
        });
        S.CopyTable("", "Kopija", true, false);
        const std::string Refused = korvex::testing::Describe(korvex::testing::Failed(rezezo::REZEZO_WRITELOCK));
        EXPECT_EQ(Tries.Replies, std::vector<std::string>(4, Refused));
        // The source cursor is still open at this point, so the peer's success shows that the lock
        // belonged to the copy and not to the open table.
        EXPECT_EQ(CursorDo(Peer, TCursorCommand::BeginWrite), korvex::testing::Done());
        EXPECT_EQ(CursorDo(Peer, TCursorCommand::EndWrite), korvex::testing::Done());
        TDataCursor C(*D, false);
        C.SetTableName("Kopija");
        C.OpenCursor();
        EXPECT_EQ(C.GetRecordCount(), 40);
    }
    EXPECT_EQ(Peer.Quit(), 0);
    session().CloseDataDirectory(D);
}

// A copy may read its source's records into a wider cache first; after it
// the source's cache is back to its own size, as a copy without that left it.
TEST_F(TableCopySmall, ACopyGivesTheSourcesCacheBackToItsOwnSize) {
    Make("Artikli", 300);
    TDataCursor& S = NewCursor("Artikli");
    S.OpenCursor();
    const rezezo::TDataFile& Data = S.Table()->DataFile;
    const auto Capacity = Data.GetBuffers()->Capacity;
    // If the whole table fitted the cache there would be no reason to widen it and the check after
    // the copy would prove nothing.
    ASSERT_LT(Capacity, 300u) << "the table must not fit the cache";
    S.CopyTable("", "Kopija", true, false);
    EXPECT_EQ(Data.GetBuffers()->Capacity, Capacity);
    EXPECT_LE(Data.CountCached(), Capacity);
    TDataCursor& C = NewCursor("Kopija");
    C.OpenCursor();
    EXPECT_EQ(IDs(C), IDs(S));
}

// Copies written in whole runs beside the cache against copies whose every
// record and block goes through the cache.
class TableCopyRuns : public TableCopySmall {
protected:
    // AppendRunsAllowed is static and outlives the test, so it is set back here for the tests that
    // follow in the same process.
    ~TableCopyRuns() override { rezezo::TBufferedFile::AppendRunsAllowed = true; }
    // Source's copy as Name, through the cache or in runs; the error code.
    static rezezo::TErrorCode CopyAs(TDataCursor& Source, const std::string& Name, bool Runs) {
        rezezo::TBufferedFile::AppendRunsAllowed = Runs;
        const rezezo::TErrorCode Code = ErrorCodeOf([&] { Source.CopyTable("", Name, true, false); });
        rezezo::TBufferedFile::AppendRunsAllowed = true;
        return Code;
    }
    // The files of tables A and B the same byte for byte, but for the data
    // header's time of its last writing (8 bytes at 63).
    void ExpectSameFiles(const std::string& A, const std::string& B) const {
        const auto Bytes = [&](const std::string& Table, const std::string& Ext) {
            std::vector<std::uint8_t> Out = korvex::testing::ReadFileBytes(File(Table + Ext));
            // The time stamp occupies bytes 63 to 70 and differs between two copies, so it is
            // zeroed in both. The size check keeps the fill inside a file that is too short.
            if (Ext == ".dat" && Out.size() >= 71) std::fill(Out.begin() + 63, Out.begin() + 71, 0);
            return Out;
        };
        for (const char* Ext : {".dat", ".idx", ".blb"}) {
            const std::vector<std::uint8_t> First = Bytes(A, Ext);
            const std::vector<std::uint8_t> Second = Bytes(B, Ext);
            // Two files that are empty or hold little more than a header would agree too easily,
            // so the first must be longer than 512 bytes.
            ASSERT_GT(First.size(), 512u) << Ext;
            EXPECT_EQ(Second.size(), First.size()) << Ext;
            // The form with four iterators stops at the end of the shorter file. A file that is a
            // mere prefix of the other would pass here, which is why the sizes are compared as
            // well.
            const auto Differ = std::mismatch(Second.begin(), Second.end(), First.begin(), First.end());
            EXPECT_TRUE(Differ.first == Second.end()) << Ext << " first differs at " << (Differ.first - Second.begin());
        }
    }
};

// Memos, pictures, deleted records, two indexes and the word index, walked
// in the file's order and in another index's (which reads the source from
// a held image).
TEST_F(TableCopyRuns, RecordsWrittenInRunsAreTheBytesTheCacheWrites) {
    Make("Artikli", 1200);
    {
        std::unique_ptr<TDataCursor> C(new TDataCursor(directory(), false));
        C->SetTableName("Artikli");
        C->Exclusive = true;
        C->OpenCursor();
        std::vector<std::int32_t> Gone;
        // Deletes slots 3, 10, 17 and so on up to 1200, which is 3 + 171 * 7. That makes 172
        // records, the number taken off in the count below.
        for (std::int32_t n = 3; n <= 1200; n += 7) Gone.push_back(n);
        DeletePhysical(*C, Gone);
    }
    for (const char* Order : {"", "PoNazivu"}) {
        SCOPED_TRACE(std::string("order ") + Order);
        TDataCursor& S = NewCursor("Artikli");
        S.OpenCursor();
        S.SetIndexName(Order);
        ASSERT_EQ(CopyAs(S, "Obicajna", false), 0);
        ASSERT_EQ(CopyAs(S, "Tekoca", true), 0);
        // The source is released before the files are compared, and a new cursor takes the next
        // order. In the second round the copies replace those of the first.
        delete &S;
        ExpectSameFiles("Obicajna", "Tekoca");
        const std::vector<std::string> Findings = TableAudit::Check(directory(), "Tekoca");
        EXPECT_TRUE(Findings.empty()) << (Findings.empty() ? "" : Findings.front());
        TDataCursor& C = NewCursor("Tekoca");
        C.OpenCursor();
        EXPECT_EQ(C.GetRecordCount(), 1200 - 172);
        delete &C;
    }
}

// A source record that cannot be read stops the copy half-way: what is left
// behind is the same either way.
TEST_F(TableCopyRuns, ACopyStoppedHalfWayLeavesWhatTheCacheLeaves) {
    Make("Artikli", 1200);
    // Record 1000 has a memo of 6 * 211 = 1266 bytes, so it can be damaged. It also lies deep
    // enough that the copy has written 999 records before it stops.
    BreakMemo(1000);
    TDataCursor& S = NewCursor("Artikli");
    S.OpenCursor();
    EXPECT_EQ(CopyAs(S, "Obicajna", false), rezezo::REZEZO_MEMOCORRUPT);
    EXPECT_EQ(CopyAs(S, "Tekoca", true), rezezo::REZEZO_MEMOCORRUPT);
    delete &S;
    ExpectSameFiles("Obicajna", "Tekoca");
    TDataCursor& C = NewCursor("Tekoca");
    C.OpenCursor();
    EXPECT_EQ(C.GetRecordCount(), 999);
    delete &C;
}

// A disk that fills half-way through the new table's files: in a child
// process whose files may grow to half the source's records file, optimise
// and copy (in runs and through the cache) each stop with the engine's
// write error; the source is untouched and whole after each, and nothing
// of the new table stays behind.
TEST_F(TableCopyRuns, ADiskThatFillsHalfWayStopsTheWorkWithAWriteErrorAndKeepsTheSource) {
    Make("Artikli", 1200);
    const auto Old = Digests("Artikli");
    // The limit applies to each file by itself, not to their sum. Half the source's records file
    // is too little for the new one, so the write fails part of the way through.
    const rlim_t Half = std::filesystem::file_size(File("Artikli.dat")) / 2;
    const std::string Folder = path();
    struct TCase {
        const char* Name;
        bool Runs;
        bool Optimise;
    };
    for (const TCase& Case : {TCase{"copy in runs", true, false}, TCase{"copy through the cache", false, false},
                              TCase{"optimise", true, true}}) {
        SCOPED_TRACE(Case.Name);
        korvex::testing::ChildProcess Child([&](korvex::testing::ChildProcess& Self) {
            // By default this signal would end the process when a file reaches the limit. Ignored,
            // it lets the write fail with an error that the engine can report.
            signal(SIGXFSZ, SIG_IGN);
            rlimit Cap{Half, Half};
            setrlimit(RLIMIT_FSIZE, &Cap);
            // The child works through a session and directory of its own, and the limit set above
            // holds for the child alone, so the parent can go on to read and audit the source.
            rezezo::TDataSession* Session = nullptr;
            rezezo::Engine().CreateSession(Session);
            rezezo::TDataDirectory& Own = *Session->OpenDataDirectory({"Baza", Folder});
            rezezo::TErrorCode Code = 0;
            {
                TDataCursor Source(Own, false);
                Source.SetTableName("Artikli");
                Source.Exclusive = Case.Optimise;
                rezezo::TBufferedFile::AppendRunsAllowed = Case.Runs;
                Code = ErrorCodeOf([&] {
                    if (Case.Optimise)
                        Source.OptimizeTable("", false, false);
                    else {
                        Source.OpenCursor();
                        Source.CopyTable("", "Kopija", true, false);
                    }
                });
            }
            rezezo::Engine().FreeSession(Session);
            // The result goes back to the parent as one character, 1 for the expected write error;
            // the parent reads it before joining the child.
            Self.Say(Code == rezezo::REZEZO_WRITEERR);
        });
        EXPECT_EQ(Child.Hear(), '1');
        EXPECT_EQ(Child.Join(), 0);
        EXPECT_EQ(Digests("Artikli"), Old);
        const std::vector<std::string> Findings = TableAudit::Check(directory(), "Artikli");
        EXPECT_TRUE(Findings.empty()) << (Findings.empty() ? "" : Findings.front());
        TDataCursor& S = NewCursor("Artikli");
        S.OpenCursor();
        EXPECT_EQ(S.GetRecordCount(), 1200);
        delete &S;
        // Nothing half-written stays: neither the copy nor optimise's
        // temporary table.
        std::set<std::string> Left = Files(Folder);
        Left.erase("rezezo.lck");
        // Unlike an unreadable or duplicate source record, a write error leaves no temporary
        // table. Optimise was asked for backups here, yet no .dbk, .ibk or .bbk is expected,
        // because the work fails before the old files are moved aside.
        EXPECT_EQ(Left, (std::set<std::string>{"Artikli.blb", "Artikli.dat", "Artikli.idx"}));
    }
}

// ---- Copy on a server session ----

struct TcServer {
    std::string Archive;
    std::string Own;
    bool MayCreate = false;
    // Translates a database name into a folder. For an unknown name Folder is left as it came, and
    // the copy must then end with an error and not make up a folder.
    static void Directory(void* Data, std::string_view Name, std::string& Folder, std::uint16_t) {
        auto* Self = static_cast<TcServer*>(Data);
        if (rezezo::CompareNames(Name, "Arhiv") == 0) Folder = Self->Archive;
        if (rezezo::CompareNames(Name, "Baza") == 0) Folder = Self->Own;
    }
    // Returning grants the right and raising the error denies it. Only creation can be granted,
    // and only while MayCreate is set; a request for any other right is refused.
    static void Check(void* Data, rezezo::TDataDirectory* Directory, rezezo::TDatabaseRight Right) {
        if (Right == rezezo::drCreate && static_cast<TcServer*>(Data)->MayCreate) return;
        rezezo::Engine().RaiseError(rezezo::REZEZO_REMOTENOTAUTH, "", "", Directory->DatabaseName, "", "", "", "", "",
                                    "", 0, 0);
    }
};

TEST_F(TableCopySmall, ServerSessionCopiesIntoANamedDatabaseWithTheCreateRight) {
    Make("Artikli", 12);
    korvex::testing::TempDir Archive;
    TcServer Server{Archive.path().string(), path()};
    // Switched after Make, so the source table is still created as a client and only the copies
    // run under the server's rules.
    engine().EngineType = rezezo::TEngineType::etServer;
    session().SetDatabaseDirectoryHook(&Server, &TcServer::Directory);
    session().SetCheckRightHook(&Server, &TcServer::Check);
    TDataCursor& S = NewCursor("Artikli");
    S.OpenCursor();
    EXPECT_EQ(ErrorCodeOf([&] { S.CopyTable("\\Arhiv\\", "Kopija", true, false); }), rezezo::REZEZO_REMOTENOTAUTH);
    // Opening the archive may leave a lock file there, but a refused copy must not leave any table
    // file.
    for (const auto& E : std::filesystem::directory_iterator(Archive.path()))
        EXPECT_EQ(E.path().extension(), ".lck") << E.path();
    // A database the server does not know opens no folder of its own.
    EXPECT_EQ(ErrorCodeOf([&] { S.CopyTable("Nikjer", "Kopija", true, false); }), rezezo::REZEZO_OSENOENT);

    Server.MayCreate = true;
    S.CopyTable("\\Arhiv\\", "Kopija", true, false);
    EXPECT_TRUE(std::filesystem::exists(Archive.path() / "Kopija.dat"));
    // With an empty database name the copy goes into the source's own database.
    S.CopyTable("", "Doma", true, false);
    EXPECT_TRUE(Exists("Doma.dat"));
    delete &S;
    // Back to a client engine before the audit, whose own access to the table should not pass
    // through the server's hooks.
    engine().EngineType = rezezo::TEngineType::etClient;
    EXPECT_TRUE(TableAudit::Check(directory(), "Doma").empty());
}

}  // namespace
}  // namespace table_copy_test
