// Whole-table work killed halfway: a forked child reindexes, repairs,
// alters, optimises or upgrades a table, adds or drops one of its indexes,
// or creates a table, and is killed after its k-th file write, flush, rename or delete
// (k seeded, the first and the last included). The next process must open
// the table without a repair, find it sound under the engine's verify and
// TableAudit, and read exactly its old or its new contents.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/files/engine_file.h"
#include "engine/core/tables/table_replacement.h"
#include "engine/cursor/btree/btree_checker_testsupport.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/maintenance/old_table_writer_testsupport.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"
#include "engine/cursor/testing/record_values.h"
#include "platform/os/child_process_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace table_replacement_kill_test {
namespace {

namespace fs = std::filesystem;
using korvex::testing::ChildProcess;
using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using korvex::testing::NewRecordBuffer;
using korvex::testing::TableAudit;
using rezezo::TDataCursor;
using rezezo::TTableDefinition;

constexpr int fKoda = 1, fNaziv = 2, fKolicina = 3, fOpis = 4;
constexpr int Records = 1000;
const std::string Table = "Artikli";

// Koda (primary), Naziv, Kolicina (non-unique PoKolicini), Opis a memo
// under the word index; pages of 1024, blocks of 512.
TTableDefinition KillDefinition() {
    TTableDefinition D;
    D.LocaleID = 1060;
    D.IndexPageSize = 1024;
    D.BlobBlockSize = 512;
    D.Fields = {CursorField(fKoda, "Koda", rezezo::TypeString, 0, 20),
                CursorField(fNaziv, "Naziv", rezezo::TypeString, 0, 20),
                CursorField(fKolicina, "Kolicina", rezezo::TypeInteger),
                CursorField(fOpis, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo)};
    D.Indexes[0] = CursorIndex("", {fKoda});
    D.Indexes[1] = CursorIndex("PoKolicini", {fKolicina}, false);
    D.IndexCount = 1;
    D.Indexes[TDataCursor::TextIndexNumber] = CursorIndex("", {fOpis}, false);
    return D;
}

std::string Memo(int n) {
    static const char* Words[] = {"sol", "kruh", "mleko", "sir", "kava", "med", "olje", "riz"};
    std::string Text;
    // Now and then a memo of several blocks.
    const int Count = n % 50 == 0 ? 200 : 4 + n % 7;
    for (int i = 0; i < Count; ++i) Text += std::string(Words[(n + i) % 8]) + std::to_string(i % 5) + " ";
    return Text;
}

// Each operation runs in a directory of a session of its own, as the
// child's only work.
using TOperation = std::function<void(rezezo::TDataDirectory&)>;

std::unique_ptr<TDataCursor> ExclusiveCursor(rezezo::TDataDirectory& D, const std::string& Name) {
    auto C = std::make_unique<TDataCursor>(D, false);
    C->SetTableName(Name);
    C->Exclusive = true;
    return C;
}

TTableDefinition CurrentDefinition(rezezo::TDataDirectory& D) {
    auto C = ExclusiveCursor(D, Table);
    C->OpenCursor();
    TTableDefinition Definition;
    std::vector<int> Fields;
    rezezo::CaptureTableDefinition(*C, true, true, Definition, Fields);
    return Definition;
}

void Alter(rezezo::TDataDirectory& D, const std::function<void(TTableDefinition&)>& Change) {
    TTableDefinition Definition = CurrentDefinition(D);
    Change(Definition);
    ExclusiveCursor(D, Table)->AlterTable(Definition, false, false, false);
}

void Repair(rezezo::TDataDirectory& D, bool Force) {
    ExclusiveCursor(D, Table)->RepairTable(false, false, false, false, Force);
}

// The writes counted in this process; the child dies at the KillAt-th.
std::uint32_t Writes = 0;
std::uint32_t KillAt = 0;
void CountWrite() {
    if (++Writes == KillAt) kill(getpid(), SIGKILL);
}

// What a reader finds: the definition's outline, then per record (in the
// primary index's order) its values, memos included; "absent" when there
// is no table.
std::vector<std::string> ReadContents(rezezo::TDataDirectory& D, const std::string& Name) {
    if (!D.TableExists(Name, false, false)) return {"absent"};
    TDataCursor C(D, false);
    C.SetTableName(Name);
    C.OpenCursor();
    std::string Outline;
    for (int p = 1; p <= C.GetFieldCount(); ++p) {
        const rezezo::TFieldDescriptor& F = *C.GetFieldDescAt(p);
        Outline += F.FieldName() + "/" + std::to_string(F.DeclaredSize()) + " ";
    }
    Outline += "indexes " + std::to_string(C.GetIndexCount());
    std::vector<std::string> Out{Outline};
    auto R = NewRecordBuffer(C);
    C.SetIndexName("");
    C.SetToBegin();
    while (C.GetNextRecord(R->Data.get()) == 0) {
        std::string Row;
        for (int p = 1; p <= C.GetFieldCount(); ++p) {
            const std::string Field = C.GetFieldDescAt(p)->FieldName();
            if (korvex::testing::IsNullField(C, *R, Field)) Row += "<null>|";
            else if (C.GetFieldDescAt(p)->EngineDataType() == rezezo::TypeInteger)
                Row += std::to_string(*korvex::testing::IntField(C, *R, Field)) + "|";
            else
                Row += korvex::testing::TextField(C, *R, Field) + "|";
        }
        C.FreeAllBlobs(true);
        Out.push_back(std::move(Row));
    }
    return Out;
}

// ReadContents, or the error that stopped the read.
std::vector<std::string> Contents(rezezo::TDataDirectory& D, const std::string& Name) {
    try {
        return ReadContents(D, Name);
    } catch (const std::exception& E) {
        return {std::string("error: ") + E.what()};
    }
}

std::set<std::string> FolderFiles(const std::string& Path) {
    std::set<std::string> Out;
    for (const auto& E : fs::directory_iterator(Path)) Out.insert(E.path().filename().string());
    return Out;
}

class TableReplacementKill : public korvex::testing::TCursorFixture, public ::testing::Test {
public:
    std::string Master;  // the folder of the filled table
    int Opened = 0;

    // Each round's folder as a directory of its own name.
    rezezo::TDataDirectory& OpenRound(const std::string& Path) { return Open(Path, "Kill" + std::to_string(++Opened)); }

    // Once per fixture: the rounds work in copies.
    void Fill() {
        if (!Master.empty()) return;
        Master = path();
        TDataCursor& C = NewCursor(Table, true);
        TTableDefinition D = KillDefinition();
        C.CreateTable(D);
        C.OpenCursor();
        auto R = NewRecordBuffer(C);
        for (int n = 1; n <= Records; ++n) {
            C.InitRecord(*R);
            char Koda[16];
            std::snprintf(Koda, sizeof Koda, "K%05d", n);
            korvex::testing::SetTextField(C, *R, "Koda", Koda);
            korvex::testing::SetTextField(C, *R, "Naziv", "artikel " + std::to_string(n));
            korvex::testing::SetIntField(C, *R, "Kolicina", n % 37);
            if (n % 3 == 0) korvex::testing::SetTextField(C, *R, "Opis", Memo(n));
            C.AppendRecord(*R, false, true, false, false, false);
            C.FreeAllBlobs(true);
        }
        // Deleted records give the optimise work to do.
        C.SetActiveIndex(TDataCursor::NoIndex);
        for (int n = 5; n <= Records; n += 40) {
            C.GotoPhysicalRecord(n);
            ASSERT_EQ(C.GetCurRecord(*R, false), 0);
            C.DeleteRecord(*R, false);
        }
        delete &C;
    }

    // A copy of the master folder (Damage applied to it) for one round.
    std::string Round(korvex::testing::TempDir& Folder, const std::function<void(const std::string&)>& Damage) {
        const std::string Path = Folder.path().string() + "/";
        for (const char* Ext : {".dat", ".idx", ".blb"})
            fs::copy_file(Master + Table + Ext, Path + Table + Ext);
        if (Damage) Damage(Path);
        return Path;
    }

    // Runs Operation in a forked child over Path, killed at its Kill-th
    // counted write (0: never); the writes it counted, or 0 when killed.
    static std::uint32_t RunChild(const std::string& Path, const TOperation& Operation, std::uint32_t Kill) {
        // Beside the round's folder, under its own name: the cases run in
        // parallel processes that share the folders' parent.
        const std::string Count = Path.substr(0, Path.size() - 1) + ".writes";
        ChildProcess Child([&](ChildProcess& Self) {
            Self.Listen();
            try {
                rezezo::TDataSession* Session = nullptr;
                rezezo::Engine().CreateSession(Session);
                // What a kill leaves in the private folder stays in the round's.
                fs::create_directory(Path + "private");
                Session->SetPrivateDir(Path + "private");
                rezezo::TDataDirectory& D = *Session->OpenDataDirectory({"Baza", Path});
                Writes = 0;
                KillAt = Kill;
                rezezo::FileWriteObserver = CountWrite;
                Operation(D);
                rezezo::FileWriteObserver = nullptr;
                std::ofstream(Count) << Writes;
                rezezo::Engine().FreeSession(Session);
            } catch (...) {
                _exit(3);
            }
            _exit(0);
        });
        Child.Tell('g');
        const int Status = Child.Join();
        if (Status == 128 + SIGKILL) return 0;
        EXPECT_EQ(Status, 0) << "the operation failed";
        std::uint32_t Counted = 0;
        std::ifstream(Count) >> Counted;
        fs::remove(Count);
        return Counted;
    }

    struct TCase {
        const char* Name;
        TOperation Operation;
        // Applied to each round's copy before the operation.
        std::function<void(const std::string&)> Damage;
        // The old state may be damaged (or of a format no open reads): then
        // a kill may leave it so, and a repair (or Mend) must still make it
        // whole.
        bool OldDamaged = false;
        TOperation Mend = nullptr;
    };

    // The seeded rounds of one case: the operation run whole once for its
    // write count and its result, then killed at the first write, at the
    // last, three before it, and at a seeded write between; or, for the
    // soak, at SoakRounds random writes.
    void Play(const TCase& Case, std::mt19937& Random, int SoakRounds = 0) {
        Fill();
        korvex::testing::TempDir Whole;
        const std::string WholePath = Round(Whole, Case.Damage);
        const std::vector<std::string> Old =
            Case.OldDamaged ? std::vector<std::string>{} : Contents(OpenRound(WholePath), Table);
        const std::uint32_t Total = RunChild(WholePath, Case.Operation, 0);
        ASSERT_GT(Total, 0u);
        rezezo::TDataDirectory& After = OpenRound(WholePath);
        const std::vector<std::string> New = Contents(After, Table);
        EXPECT_EQ(korvex::testing::JoinProblems(TableAudit::Check(After, Table)), "");
        // A few writes before the end the new files are complete and the
        // swap is under way: for a whole table, its marker is in place;
        // eight before it, an old data file kept as backup has moved aside
        // and the new one is not yet in.
        std::vector<std::uint32_t> Points{1, Total > 4 ? Total - 3 : 1, Total > 9 ? Total - 8 : 1, Total};
        if (Total > 2) Points.push_back(std::uniform_int_distribution<std::uint32_t>(2, Total - 1)(Random));
        if (SoakRounds > 0) Points.clear();
        for (int i = 0; i < SoakRounds; ++i)
            Points.push_back(std::uniform_int_distribution<std::uint32_t>(1, Total)(Random));
        for (const std::uint32_t Point : Points) {
            SCOPED_TRACE("killed at write " + std::to_string(Point) + " of " + std::to_string(Total));
            korvex::testing::TempDir Folder;
            const std::string Path = Round(Folder, Case.Damage);
            EXPECT_EQ(RunChild(Path, Case.Operation, Point), 0u) << "the child was not killed";
            rezezo::TDataDirectory& D = OpenRound(Path);
            const std::vector<std::string> Found = Contents(D, Table);
            if (Case.OldDamaged) {
                // Whole and new, or left as damaged as it was, which the
                // repair still mends.
                if (Found != New || !TableAudit::Check(D, Table).empty()) {
                    if (Case.Mend)
                        Case.Mend(D);
                    else
                        Repair(D, false);
                }
                EXPECT_EQ(Contents(D, Table), New);
            } else {
                EXPECT_TRUE(Found == New || Found == Old) << "neither the old nor the new table: " << Found.front();
            }
            EXPECT_EQ(korvex::testing::JoinProblems(TableAudit::Check(D, Table)), "");
            // The audit's exclusive open removed what the killed work left.
            for (const std::string& Name : FolderFiles(Path))
                EXPECT_TRUE(Name.find(".new") == std::string::npos && !Name.ends_with(".rpl")) << Name;
        }
    }
};

// The table in format 5, as an older engine wrote it: the same fields,
// records and indexes, deleted records included.
void WriteOldFormat(const std::string& Path) {
    using namespace korvex::testing;
    TOldTableSpec S;
    S.Version = 5;
    S.BlobBlockSize = 512;
    S.Fields = {OldField(fKoda, "Koda", rezezo::TypeString, 0, 20), OldField(fNaziv, "Naziv", rezezo::TypeString, 0, 20),
                OldField(fKolicina, "Kolicina", rezezo::TypeInteger),
                OldField(fOpis, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo)};
    for (int n = 1; n <= Records; ++n) {
        char Koda[16];
        std::snprintf(Koda, sizeof Koda, "K%05d", n);
        TOldRecordSpec R;
        R.RecordID = std::uint32_t(n);
        R.Deleted = n % 40 == 5;
        R.Values = {OldValueString(Koda, 20), OldValueString("artikel " + std::to_string(n), 20),
                    OldValueInt32(n % 37), n % 3 == 0 ? TOldValue(Memo(n)) : TOldValue()};
        S.Records.push_back(std::move(R));
    }
    S.Primary = {"", 0, false, false, true, 0, {fKoda}};
    S.Secondaries = {{"PoKolicini", 0, false, false, false, 0, {fKolicina}}};
    S.TextFields = {fOpis};
    TOldTableWriter(S).Write(Path + Table);
}

void Upgrade(rezezo::TDataDirectory& D) { ExclusiveCursor(D, Table)->UpgradeTable(false, false); }

void CutIndex(const std::string& Path) {
    // The header still counts the pages the file no longer holds.
    fs::resize_file(Path + Table + ".idx", 4096);
}

const TableReplacementKill::TCase KillCases[] = {
    {"Reindex", [](rezezo::TDataDirectory& D) { Repair(D, true); }, nullptr, false},
    {"RepairOfACutIndex", [](rezezo::TDataDirectory& D) { Repair(D, false); }, CutIndex, true},
    {"AlterAddingAField",
     [](rezezo::TDataDirectory& D) {
         Alter(D, [](TTableDefinition& Def) { Def.Fields.push_back(CursorField(5, "Cena", rezezo::TypeInteger)); });
     },
     nullptr, false},
    {"AlterDroppingAField",
     [](rezezo::TDataDirectory& D) { Alter(D, [](TTableDefinition& Def) { Def.Fields.erase(Def.Fields.begin() + 1); }); },
     nullptr, false},
    {"AlterWideningAField",
     [](rezezo::TDataDirectory& D) {
         Alter(D, [](TTableDefinition& Def) { Def.Fields[1] = CursorField(fNaziv, "Naziv", rezezo::TypeString, 0, 40); });
     },
     nullptr, false},
    {"AlterAddingAnIndex",
     [](rezezo::TDataDirectory& D) {
         Alter(D, [](TTableDefinition& Def) {
             Def.Indexes[2] = CursorIndex("PoNazivu", {fNaziv}, false);
             Def.IndexCount = 2;
         });
     },
     nullptr, false},
    {"Optimise", [](rezezo::TDataDirectory& D) { ExclusiveCursor(D, Table)->OptimizeTable("", false, false); }, nullptr,
     false},
    {"CreateIndex",
     [](rezezo::TDataDirectory& D) {
         auto C = ExclusiveCursor(D, Table);
         C->OpenCursor();
         C->AddSecondaryIndex(CursorIndex("PoNazivu", {fNaziv}, false), false, false, false);
     },
     nullptr, false},
    {"DropIndex",
     [](rezezo::TDataDirectory& D) {
         auto C = ExclusiveCursor(D, Table);
         C->OpenCursor();
         C->DeleteIndex("PoKolicini");
     },
     nullptr, false},
    // No open reads the old format: a kill leaves the new table, or the old
    // one that the next upgrade makes new.
    {"UpgradeOfAnOldFormat", Upgrade, WriteOldFormat, true, Upgrade},
};

class TableReplacementKillOf : public TableReplacementKill, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(TableReplacementKillOf, AKilledOperationLeavesTheOldTableOrTheNew) {
    const TCase& Case = KillCases[GetParam()];
    std::mt19937 Random(20261216 + std::uint32_t(GetParam()));
    Play(Case, Random);
}

// The soak, run by tools/table-kill-soak: every operation killed at
// KORVEX_TABLE_SOAK_ROUNDS random writes (the seed in the trace), each
// kill judged as above.
TEST_F(TableReplacementKill, Soak) {
    const char* Setting = std::getenv("KORVEX_TABLE_SOAK_ROUNDS");
    if (Setting == nullptr) GTEST_SKIP() << "KORVEX_TABLE_SOAK_ROUNDS is not set";
    const std::uint32_t Seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(Seed));
    std::mt19937 Random(Seed);
    for (const TCase& Case : KillCases) {
        SCOPED_TRACE(Case.Name);
        Play(Case, Random, std::atoi(Setting));
        if (HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, TableReplacementKillOf, ::testing::Range<std::size_t>(0, std::size(KillCases)),
                         [](const ::testing::TestParamInfo<std::size_t>& Info) { return KillCases[Info.param].Name; });

// A swap killed after its commit point, the table then deleted or renamed
// by name without an open: the cut swap is finished first, so a delete
// leaves nothing for a later open to bring back, and a rename takes the
// whole new table.
TEST_F(TableReplacementKill, ADeleteOrRenameByNameFinishesACutSwapFirst) {
    const TCase& Optimise = KillCases[6];
    ASSERT_STREQ(Optimise.Name, "Optimise");
    Fill();
    korvex::testing::TempDir Whole;
    const std::string WholePath = Round(Whole, nullptr);
    const std::uint32_t Total = RunChild(WholePath, Optimise.Operation, 0);
    ASSERT_GT(Total, 12u);
    const std::vector<std::string> New = Contents(OpenRound(WholePath), Table);
    int Pending = 0;
    // Past the commit point: before the first step, with the old data file
    // moved aside and the new one not yet in, and before the last step.
    for (const std::uint32_t Point : {Total - 11, Total - 8, Total - 3}) {
        SCOPED_TRACE("killed at write " + std::to_string(Point) + " of " + std::to_string(Total));
        korvex::testing::TempDir Deleted, Renamed;
        const std::string DeletedPath = Round(Deleted, nullptr), RenamedPath = Round(Renamed, nullptr);
        EXPECT_EQ(RunChild(DeletedPath, Optimise.Operation, Point), 0u);
        if (!rezezo::ReplacementPending(DeletedPath, Table)) continue;
        ++Pending;
        rezezo::TDataDirectory& D = OpenRound(DeletedPath);
        D.DeleteTable(Table);
        EXPECT_FALSE(D.TableExists(Table, false, false));
        // The optimise keeps the old files as backups; those stay.
        for (const std::string& Name : FolderFiles(DeletedPath))
            EXPECT_TRUE(!Name.starts_with(Table) || Name.ends_with("bk")) << Name;

        EXPECT_EQ(RunChild(RenamedPath, Optimise.Operation, Point), 0u);
        rezezo::TDataDirectory& R = OpenRound(RenamedPath);
        R.RenameTable(Table, nullptr, false, "Zaloga");
        EXPECT_FALSE(R.TableExists(Table, false, false));
        EXPECT_EQ(Contents(R, "Zaloga"), New);
        EXPECT_EQ(korvex::testing::JoinProblems(TableAudit::Check(R, "Zaloga")), "");
    }
    EXPECT_EQ(Pending, 3) << "a kill point left no swap past its commit point";
}

// A table created in a folder that has none: killed at any write, the next
// process finds no table (and creates it) or the whole empty one.
TEST_F(TableReplacementKill, AKilledCreationLeavesNoTableOrAWholeOne) {
    const std::string Name = "Novi";
    const TOperation Create = [&](rezezo::TDataDirectory& D) {
        auto C = ExclusiveCursor(D, Name);
        TTableDefinition Definition = KillDefinition();
        C->CreateTable(Definition);
    };
    korvex::testing::TempDir Whole;
    const std::string WholePath = Whole.path().string() + "/";
    const std::uint32_t Total = RunChild(WholePath, Create, 0);
    ASSERT_GT(Total, 0u);
    for (std::uint32_t Point = 1; Point <= Total; ++Point) {
        SCOPED_TRACE("killed at write " + std::to_string(Point) + " of " + std::to_string(Total));
        korvex::testing::TempDir Folder;
        const std::string Path = Folder.path().string() + "/";
        EXPECT_EQ(RunChild(Path, Create, Point), 0u);
        rezezo::TDataDirectory& D = OpenRound(Path);
        const bool Exists = D.TableExists(Name, false, false);
        if (!Exists) Create(D);
        EXPECT_EQ(Contents(D, Name).size(), 1u);
        EXPECT_EQ(korvex::testing::JoinProblems(TableAudit::Check(D, Name)), "") << (Exists ? "left" : "made again");
    }
}

}  // namespace
}  // namespace table_replacement_kill_test
