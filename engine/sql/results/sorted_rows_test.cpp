// ORDER BY over no index of its tables: rows sorted in runs that spill to a
// file in the private folder come out as an in-memory sort gives them,
// equal keys in the order the rows came, and the run file is gone after the
// statement, after an abort and after a killed process.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/sql/results/canned_rows_testsupport.h"
#include "engine/sql/results/sorted_rows.h"
#include "engine/sql/sql_oracle_testsupport.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/testing/run_statement.h"
#include "platform/os/child_process_testsupport.h"

namespace {

namespace fs = std::filesystem;
using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using TRow = korvex::testing::TCannedRow;

constexpr int RowCount = 1200;

// Descriptors this process holds on files of Folder that are no longer
// named: the run files of a sort under way.
int OpenRunFiles(const fs::path& Folder) {
    const std::string Prefix = fs::canonical(Folder).string() + "/";
    int Count = 0;
    for (const auto& Entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code Error;
        const std::string Target = fs::read_symlink(Entry.path(), Error).string();
        if (!Error && Target.rfind(Prefix, 0) == 0 && Target.ends_with(" (deleted)")) ++Count;
    }
    return Count;
}

// What the progress callback saw: the most run files open at once, and
// whether it asked for the abort once it saw one.
struct TWatch {
    fs::path Folder;
    int MostOpen = 0;
    bool AbortOnRun = false;
    bool KillOnRun = false;
};

void WatchRuns(void* Data, std::uint16_t, bool& Abort) {
    auto& Watch = *static_cast<TWatch*>(Data);
    const int Open = OpenRunFiles(Watch.Folder);
    Watch.MostOpen = std::max(Watch.MostOpen, Open);
    if (Open == 0) return;
    if (Watch.KillOnRun) ::kill(::getpid(), SIGKILL);
    if (Watch.AbortOnRun) Abort = true;
}

class SpilledSort : public korvex::testing::SqlStatementTest {
protected:
    void SetUp() override {
        SqlStatementTest::SetUp();
        // r: many repeats of each key, NULLs, texts differing in case.
        Oracle.AddTable(*Own, "r", Rows({"abc", "ABC", "Abc", "b", "cx", "c", "d", "cz", "ab", "abcd"}));
        Before = Files();
    }
    // rl: r's rows under a locale, which orders "č" apart from its code.
    void AddLocaleTable() {
        korvex::testing::TSqlTableSpec R = Rows({"abc", "ABC", "Abc", "b", "\xE8", "c", "d", "cz", "ab", "abcd"});
        R.LocaleID = 1060;
        korvex::testing::MakeSqlTable(*Own, "rl", R);
        Before = Files();
    }
    static korvex::testing::TSqlTableSpec Rows(const std::vector<std::string>& Words) {
        korvex::testing::TSqlTableSpec R;
        R.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "s", rezezo::TypeString, 0, 12),
                    CursorField(3, "n", rezezo::TypeInteger), CursorField(4, "f", rezezo::TypeFloat)};
        R.Indexes = {CursorIndex("", {1})};
        for (int Id = 1; Id <= RowCount; ++Id) {
            std::string Row = "Id=" + std::to_string(Id);
            Row += Id % 13 == 0 ? ";s" : ";s=" + Words[std::size_t(Id * 7) % Words.size()];
            Row += Id % 17 == 0 ? ";n" : ";n=" + std::to_string((Id * 7919) % 50 - 20);
            Row += ";f=" + std::to_string((Id * 31) % 200) + ".25";
            R.Rows.push_back(Row);
        }
        return R;
    }
    void TearDown() override {
        rezezo::sql::SortRunBytesSeam = 0;
        SqlStatementTest::TearDown();
    }

    std::set<std::string> Files() const {
        std::set<std::string> Names;
        // The commit journal stays, empty, while the folder is open.
        for (const auto& Entry : fs::directory_iterator(Dir.path()))
            if (Entry.path().filename() != "Commit.jnl") Names.insert(Entry.path().filename().string());
        return Names;
    }

    // Sql run with runs of RunBytes (0: the product's bound, one run in
    // memory here); the rows, and the statement gone again.
    std::vector<TRow> Run(const std::string& Sql, std::size_t RunBytes, TWatch& Watch, bool ExpectCompleted = true) {
        rezezo::sql::SortRunBytesSeam = RunBytes;
        Watch.Folder = Dir.path();
        korvex::testing::TRunOptions Options;
        Options.Configure = [&](rezezo::sql::TQueryStatement& Statement) {
            Statement.SetQueryProgressCallback(&Watch, &WatchRuns);
        };
        korvex::testing::TStatementRun Done = korvex::testing::RunStatement(*Own, Sql, {}, Options);
        rezezo::sql::SortRunBytesSeam = 0;
        EXPECT_EQ(Done.Completed, ExpectCompleted);
        EXPECT_NE(Done.Result, nullptr);
        std::vector<TRow> Got = Done.Result ? korvex::testing::CannedRows(*Done.Result) : std::vector<TRow>{};
        EXPECT_EQ(OpenRunFiles(Dir.path()), 0);
        Done.Statement.reset();
        EXPECT_EQ(Files(), Before);
        return Got;
    }

    korvex::testing::TSqliteOracle Oracle;
    std::set<std::string> Before;
};

TEST_F(SpilledSort, RunsMergedFromTheFileGiveTheInMemoryOrder) {
    AddLocaleTable();
    struct TCase {
        std::string Sql;
        std::size_t Keys;    // leading columns that are the ORDER BY's
        bool Oracle;         // SQLite orders them alike
        bool Pieces = false;  // also a few runs, each merged in several reads
        bool Spills = true;   // an enciphered result keeps its rows off the disk
    };
    const std::vector<TCase> Cases = {
        {"SELECT s, Id, n FROM r ORDER BY s", 1, true, true},
        {"SELECT n, s, Id, f FROM r ORDER BY n DESC, s", 2, false, true},
        {"SELECT s, Id FROM r ORDER BY s NOCASE", 1, false},
        {"SELECT f * 2 AS g, Id FROM r WHERE n > 0 ORDER BY g", 1, true},
        {"SELECT s, Id FROM rl ORDER BY s", 1, false},
        {"SELECT s, Id FROM r ORDER BY s ENCRYPTED WITH 'skrivno'", 1, false, false, false},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Sql);
        TWatch InMemory;
        const std::vector<TRow> Expected = Run(Case.Sql, 0, InMemory);
        EXPECT_EQ(InMemory.MostOpen, 0);
        // Rows of equal keys come in the order the driving table gave them.
        ASSERT_FALSE(Expected.empty());
        const std::size_t IdColumn = Case.Keys;
        for (std::size_t i = 1; i < Expected.size(); ++i) {
            const TRow Key(Expected[i].begin(), Expected[i].begin() + std::ptrdiff_t(Case.Keys));
            const TRow Previous(Expected[i - 1].begin(), Expected[i - 1].begin() + std::ptrdiff_t(Case.Keys));
            if (Key == Previous)
                EXPECT_LT(std::stoi(Expected[i - 1][IdColumn]), std::stoi(Expected[i][IdColumn])) << "row " << i;
        }
        if (Case.Oracle) {
            const std::vector<TRow> Theirs = Oracle.SelectText(Case.Sql);
            EXPECT_EQ(korvex::testing::CannedRowsText(korvex::testing::Sorted(Expected)),
                      korvex::testing::CannedRowsText(korvex::testing::Sorted(Theirs)));
            ASSERT_EQ(Expected.size(), Theirs.size());
            for (std::size_t i = 0; i < Expected.size(); ++i)
                EXPECT_EQ(TRow(Expected[i].begin(), Expected[i].begin() + std::ptrdiff_t(Case.Keys)),
                          TRow(Theirs[i].begin(), Theirs[i].begin() + std::ptrdiff_t(Case.Keys)))
                    << "row " << i;
        }
        // Dozens of runs read whole, and a few read in several pieces each.
        std::vector<std::size_t> Bounds = {std::size_t{2} << 10};
        if (Case.Pieces) Bounds.push_back(std::size_t{40} << 10);
        for (const std::size_t RunBytes : Bounds) {
            SCOPED_TRACE(RunBytes);
            TWatch Spilled;
            EXPECT_EQ(Run(Case.Sql, RunBytes, Spilled), Expected);
            EXPECT_EQ(Spilled.MostOpen, Case.Spills ? 1 : 0);
        }
    }
}

// Rows of equal ORDER BY values differ in their result keys by the RecordID
// alone, which the append gives: a record reached in physical order is found
// again at its own place in the index, in memory and spilled.
TEST_F(SpilledSort, EachResultRecordIsFoundAgainByItsIndexKey) {
    for (const std::size_t RunBytes : {std::size_t{0}, std::size_t{2} << 10}) {
        SCOPED_TRACE(RunBytes);
        rezezo::sql::SortRunBytesSeam = RunBytes;
        korvex::testing::TStatementRun Done = korvex::testing::RunStatement(*Own, "SELECT s, Id, n FROM r ORDER BY s");
        rezezo::sql::SortRunBytesSeam = 0;
        ASSERT_NE(Done.Result, nullptr);
        rezezo::TDataCursor& Result = *Done.Result;
        const std::uint8_t Index = Result.GetIndexNumber();
        const std::int32_t Count = Result.GetRecordCount();
        ASSERT_EQ(Count, RowCount);
        std::vector<std::uint8_t> Buffer(Result.GetRecordSize());
        Result.SetActiveIndex(rezezo::TDataCursor::NoIndex);
        Result.SetToBegin();
        for (std::int32_t n = 1; n <= Count; ++n) {
            ASSERT_EQ(Result.GetNextRecord(Buffer.data()), 0) << n;
            Result.SetActiveIndex(Index);
            ASSERT_EQ(Result.GetRecordNumber(), n);
            Result.SetActiveIndex(rezezo::TDataCursor::NoIndex);
        }
        Done.Statement.reset();
    }
}

// A join's rows come in the order of its outer table while its result is
// keyed on the driving table's key: they are written in the key's order, so
// that the result read in its order reads its records one after another,
// and their order is the one the index gives, in memory and spilled.
TEST_F(SpilledSort, AJoinsRowsLieInTheFileInTheOrderOfItsResult) {
    korvex::testing::TSqlTableSpec Heads;
    Heads.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "name", rezezo::TypeString, 0, 10)};
    Heads.Indexes = {CursorIndex("", {1})};
    for (int Id = 1; Id <= 30; ++Id) Heads.Rows.push_back("Id=" + std::to_string(Id) + ";name=h" + std::to_string(Id));
    korvex::testing::TSqlTableSpec Lines;
    Lines.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "k", rezezo::TypeInteger),
                    CursorField(3, "v", rezezo::TypeInteger)};
    Lines.Indexes = {CursorIndex("", {1}), CursorIndex("PoK", {2}, false)};
    for (int Id = 1; Id <= 600; ++Id)
        Lines.Rows.push_back("Id=" + std::to_string(Id) + ";k=" + std::to_string((Id * 7) % 31 + 1) +
                             ";v=" + std::to_string(Id % 11));
    Oracle.AddTable(*Own, "heads", Heads);
    Oracle.AddTable(*Own, "lines", Lines);
    Before = Files();
    const std::string Sql = "SELECT l.Id, h.name, l.v FROM lines l INNER JOIN heads h ON l.k = h.Id";
    const std::vector<TRow> Theirs = korvex::testing::Sorted(Oracle.SelectText(Sql));
    for (const std::size_t RunBytes : {std::size_t{0}, std::size_t{2} << 10}) {
        SCOPED_TRACE(RunBytes);
        rezezo::sql::SortRunBytesSeam = RunBytes;
        korvex::testing::TStatementRun Done = korvex::testing::RunStatement(*Own, Sql);
        rezezo::sql::SortRunBytesSeam = 0;
        ASSERT_NE(Done.Result, nullptr);
        const std::vector<TRow> InOrder = korvex::testing::CannedRows(*Done.Result);
        Done.Result->SetActiveIndex(rezezo::TDataCursor::NoIndex);
        EXPECT_EQ(korvex::testing::CannedRows(*Done.Result), InOrder);
        EXPECT_EQ(korvex::testing::CannedRowsText(korvex::testing::Sorted(InOrder)),
                  korvex::testing::CannedRowsText(Theirs));
        for (std::size_t i = 1; i < InOrder.size(); ++i)
            EXPECT_LT(std::stoi(InOrder[i - 1][0]), std::stoi(InOrder[i][0])) << "row " << i;
        Done.Statement.reset();
        EXPECT_EQ(Files(), Before);
    }
}

TEST_F(SpilledSort, AnAbortKeepsTheRowsSoFarInOrderAndNoRunFile) {
    const std::string Sql = "SELECT n, s, Id FROM r ORDER BY n, s";
    TWatch InMemory;
    const std::vector<TRow> All = Run(Sql, 0, InMemory);
    TWatch Aborting;
    Aborting.AbortOnRun = true;
    const std::vector<TRow> Kept = Run(Sql, 2 << 10, Aborting, false);
    EXPECT_EQ(Aborting.MostOpen, 1);
    // The driving table came in Id order: the rows so far are those up to
    // some Id, in the order the whole result gives them.
    ASSERT_FALSE(Kept.empty());
    ASSERT_LT(Kept.size(), All.size());
    int Last = 0;
    for (const TRow& Row : Kept) Last = std::max(Last, std::stoi(Row[2]));
    std::vector<TRow> Expected;
    std::copy_if(All.begin(), All.end(), std::back_inserter(Expected),
                 [&](const TRow& Row) { return std::stoi(Row[2]) <= Last; });
    EXPECT_EQ(Kept, Expected);
}

TEST_F(SpilledSort, ARunFileThatCannotBeMadeIsAWriteErrorNamingIt) {
    // The result goes to a table of the database; only the runs need the
    // private folder, which is missing.
    const std::string Missing = (Dir.path() / "missing").string();
    Sessions.session().SetPrivateDir(Missing);
    rezezo::sql::SortRunBytesSeam = 2 << 10;
    try {
        korvex::testing::RunStatement(*Own, "SELECT s, Id INTO sorted FROM r ORDER BY s");
        ADD_FAILURE() << "no error";
    } catch (const rezezo::EREZEZOEngineError& Error) {
        EXPECT_EQ(Error.ErrorCode, rezezo::REZEZO_WRITEERR);
        EXPECT_NE(Error.ErrorTableName.find("missing"), std::string::npos) << Error.ErrorTableName;
    }
    EXPECT_EQ(OpenRunFiles(Dir.path()), 0);
    EXPECT_FALSE(fs::exists(Missing));
}

TEST_F(SpilledSort, AProcessKilledWhileItsRunsAreOnDiskLeavesNoRunFile) {
    const std::string Path = Dir.path().string();
    korvex::testing::ChildProcess Child([&](korvex::testing::ChildProcess& Self) {
        Self.Listen();
        try {
            rezezo::TDataSession* Session = nullptr;
            rezezo::Engine().CreateSession(Session);
            Session->SetPrivateDir(Path);
            rezezo::TDataDirectory* Directory = Session->OpenDataDirectory({"Peer", Path});
            TWatch Killing;
            Killing.Folder = Path;
            Killing.KillOnRun = true;
            rezezo::sql::SortRunBytesSeam = 2 << 10;
            korvex::testing::TRunOptions Options;
            Options.Configure = [&](rezezo::sql::TQueryStatement& Statement) {
                Statement.SetQueryProgressCallback(&Killing, &WatchRuns);
            };
            korvex::testing::RunStatement(*Directory, "SELECT s, Id FROM r ORDER BY s", {}, Options);
            Self.Say('n');  // never killed: no run file was seen
        } catch (...) {
            Self.Say('e');
        }
        _exit(0);
    });
    Child.Tell('g');
    EXPECT_EQ(Child.Join(), 128 + SIGKILL);
    // What may stay is the killed statement's own result table, whose
    // files share one name; nothing of the sort's runs.
    std::set<std::string> Stems;
    std::size_t Left = 0;
    for (const std::string& Name : Files())
        if (!Before.count(Name)) {
            ++Left;
            Stems.insert(fs::path(Name).stem().string());
            EXPECT_NE(fs::path(Name).extension(), ".run") << Name;
        }
    EXPECT_LE(Stems.size(), 1u);
    EXPECT_LE(Left, 3u);
}

}  // namespace
