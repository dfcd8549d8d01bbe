// The schema builder's upgrade of the two largest tables, beside SQLite
// doing the same rewrite. Dokumenti (100,000 rows) and Pozicije (300,000
// rows) are made once with their schema definition one column short (the
// last column missing) and copied for every run; a run brings both to the
// full definition with the builder's RestructureTable and its options. The
// peer does what SQLite needs for the same change of a table's last column
// with a default: a new table, INSERT ... SELECT, DROP and RENAME, in one
// transaction, over the same rows. Both check the row count afterwards and
// abort on a mismatch. The times and the ratio are printed and written to
// build/artifacts/schema_upgrade_bench.json.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/dzentavo_form.h"
#include "app/shell/schema/make_db.h"
#include "bench/ratio_report.h"
#include "bench/shop_template.h"
#include "bench/sqlite_peer.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "engine/dataset/rezezo_session.h"
#include "engine/dataset/rezezo_table.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

namespace fs = std::filesystem;
using namespace rezezo::dataset;
using korvex::bench::CheckSqlite;
using korvex::bench::Exec;
using korvex::shell::TTableSpec;

// Ties the two sides together: File is the engine's table file and the key into the schema, Name
// is the table's name in SQLite. Rows is both the number to seed and the number expected after the
// upgrade.
struct TUpgraded {
    const char* File;
    const char* Name;
    int Rows;
};
constexpr TUpgraded FullSize[] = {{"Dokumenti.dat", "dokumenti", 100'000}, {"Pozicije.dat", "pozicije", 300'000}};

// KORVEX_UPGRADE_PERCENT (1 to 100) shrinks both tables alike, to see how
// the cost grows with the row count; the figures of record are at 100.
std::vector<TUpgraded> Sized() {
    const char* Text = std::getenv("KORVEX_UPGRADE_PERCENT");
    // Unset means 100. Text that is no number becomes 0 in atoi and is raised to 1, so a mistyped
    // value runs at one percent.
    const int Percent = Text == nullptr ? 100 : std::clamp(std::atoi(Text), 1, 100);
    std::vector<TUpgraded> Tables(std::begin(FullSize), std::end(FullSize));
    // Rounds down: 10 percent gives 10,000 and 30,000 rows.
    for (TUpgraded& U : Tables) U.Rows = int(std::int64_t{U.Rows} * Percent / 100);
    return Tables;
}
// Worked out once, before main starts, so both benchmarks use the same row counts.
const std::vector<TUpgraded> Upgraded = Sized();

[[noreturn]] void Abort(const std::string& Why) {
    std::fprintf(stderr, "schema_upgrade_bench: %s\n", Why.c_str());
    std::abort();
}

// The file name must match exactly, letter case included. An unknown name ends the program, so
// callers can use the result without a check.
const TTableSpec& SpecOf(const char* File) {
    for (const TTableSpec& Spec : korvex::shell::ApplicationSchema())
        if (std::string(Spec.FileName) == File) return Spec;
    Abort(std::string("no table ") + File);
}

// Columns is a view, so the copy is cheap and Older looks at the same column definitions, minus
// the last one. The spec needs at least one column, because the size is lowered by 1 without a
// test.
TTableSpec OneShort(const TTableSpec& Spec) {
    TTableSpec Older = Spec;
    Older.Columns = Spec.Columns.first(Spec.Columns.size() - 1);
    return Older;
}

// The engine's side: the template folder with the short tables and their
// rows, copied for every run.
struct TOurs {
    korvex::bench::TShopTemplate Shop;

    // Both the definition and the options come from the shortened spec, so the tables on disk look
    // as if the schema had never had its last column. They are filled here once and then only
    // copied.
    TOurs() {
        for (const TUpgraded& U : Upgraded) {
            const TTableSpec Older = OneShort(SpecOf(U.File));
            TREZEZOTable T(nullptr);
            T.SetDatabaseName(Shop.Folder().string());
            T.SetTableName(U.File);
            korvex::shell::DefineSchemaTable(T, Older);
            T.CreateTableOnDisk(korvex::shell::SchemaTableOptions(Older, ""));
            Shop.Fill(U.File, U.Rows, [](TREZEZOTable& Fill, int I) {
                Fill.FieldByName("Dokument")->SetAsString("MP");
                Fill.FieldByName("Stevilka")->SetAsString(std::to_string(I));
                Fill.FieldByName("Leto")->SetAsString("2017");
                // Keys repeat after 1000 rows. At full size one key is shared by 100 rows of
                // Dokumenti and 300 of Pozicije, so indexing it deals with many duplicates. The
                // SQLite side builds its keys the same way.
                Fill.FieldByName("Kljuc")->SetAsString("MP-2017-" + std::to_string(I % 1000));
            });
        }
    }
};

TOurs& Ours() {
    static TOurs Made;
    return Made;
}

void BM_Rezezo_UpgradeDokumentiPozicije(benchmark::State& State) {
    for (auto _ : State) {
        // Copying the folder is not timed. The first call of Ours() also falls in this pause and
        // with it the whole seeding.
        State.PauseTiming();
        const fs::path Folder = Ours().Shop.FreshCopy();
        State.ResumeTiming();
        for (const TUpgraded& U : Upgraded) {
            const TTableSpec& Spec = SpecOf(U.File);
            // T is made and destroyed within the loop body, so closing the upgraded table still
            // counts as part of the run.
            TREZEZOTable T(nullptr);
            T.SetDatabaseName(Folder.string());
            T.SetTableName(U.File);
            // Exclusive use is asked for before the restructure, which rewrites the whole table.
            T.SetExclusive(true);
            // Now the full spec is used, so the definition asks for one column more than the file
            // on disk has. RestructureTable has to bridge that difference.
            korvex::shell::DefineSchemaTable(T, Spec);
            T.RestructureTable(korvex::shell::SchemaTableOptions(Spec, ""), false);
        }
        State.PauseTiming();
        for (const TUpgraded& U : Upgraded) {
            TREZEZOTable T(nullptr);
            T.SetDatabaseName(Folder.string());
            T.SetTableName(U.File);
            T.Open();
            // The number of fields shows that the missing column arrived and the record count that
            // no row was lost. Both are read from a newly opened table, with the clock stopped.
            if (T.FieldDefs().Count() != int(SpecOf(U.File).Columns.size()) || T.RecordCount() != U.Rows)
                Abort(std::string(U.File) + " lost its shape or its rows");
        }
        State.ResumeTiming();
    }
}
// One iteration, because a single run already rewrites 400,000 rows at full size. Real time is
// used so that waiting for the disk counts, which CPU time would leave out.
BENCHMARK(BM_Rezezo_UpgradeDokumentiPozicije)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A column of type S and size 20 becomes VARCHAR(20). Type A becomes INTEGER PRIMARY KEY, which
// SQLite numbers itself when an insert leaves it out, as the seeding below does. Types without a
// case of their own are stored as TEXT.
std::string SqlType(const korvex::shell::TColumnSpec& C) {
    using korvex::shell::TColumnType;
    switch (C.Type) {
    case TColumnType::S: return "VARCHAR(" + std::to_string(C.Size) + ")";
    case TColumnType::A: return "INTEGER PRIMARY KEY";
    case TColumnType::I: return "INTEGER";
    case TColumnType::F: return "REAL";
    case TColumnType::B: return "BOOLEAN";
    case TColumnType::M:
    case TColumnType::G: return "BLOB";
    default: return "TEXT";
    }
}

// Serves both the short table and the full one, depending on the columns passed in, so the two
// differ in the last column alone.
std::string CreateSql(const std::string& Name, std::span<const korvex::shell::TColumnSpec> Columns) {
    std::string Sql = "CREATE TABLE " + Name + " (";
    for (std::size_t I = 0; I < Columns.size(); ++I) {
        Sql += (I ? ", " : "") + std::string(Columns[I].Name) + " " + SqlType(Columns[I]);
        // Defaults are written as quoted text whatever the column's type; SQLite converts '0' to a
        // number when it stores it in an INTEGER or REAL column.
        if (Columns[I].Default) Sql += std::string(" DEFAULT '") + Columns[I].Default + "'";
    }
    return Sql + ")";
}

void BM_SQLite_UpgradeDokumentiPozicije(benchmark::State& State) {
    korvex::testing::TempDir Dir;
    const fs::path Template = Dir.path() / "template.db", Run = Dir.path() / "run.db";
    {
        // The template is built in its own block and closed at the end of it, so the copies are
        // taken from a finished file.
        sqlite3* Db = nullptr;
        CheckSqlite(sqlite3_open(Template.c_str(), &Db), Db);
        Exec(Db, "BEGIN");
        for (const TUpgraded& U : Upgraded) {
            const TTableSpec Older = OneShort(SpecOf(U.File));
            Exec(Db, CreateSql(U.Name, Older.Columns).c_str());
            // The same five indexes are built again after the rewrite below. The two lists must
            // agree, or the upgraded table would not have the indexes it started with.
            for (const char* Index : {"Dokument", "Stevilka", "Poslovalnica", "Leto", "Kljuc"})
                Exec(Db, (std::string("CREATE INDEX ") + U.Name + "_" + Index + " ON " + U.Name + "(" + Index + ")")
                             .c_str());
            sqlite3_stmt* Insert = nullptr;
            CheckSqlite(sqlite3_prepare_v2(Db,
                                           (std::string("INSERT INTO ") + U.Name +
                                            " (Dokument, Stevilka, Leto, Kljuc) VALUES (?, ?, ?, ?)")
                                               .c_str(),
                                           -1, &Insert, nullptr),
                        Db);
            for (int I = 1; I <= U.Rows; ++I) {
                const std::string Number = std::to_string(I), Key = "MP-2017-" + std::to_string(I % 1000);
                // Literals last as long as the program, so SQLite may keep the pointer. Number and
                // Key end with the loop turn and have to be copied.
                sqlite3_bind_text(Insert, 1, "MP", -1, SQLITE_STATIC);
                sqlite3_bind_text(Insert, 2, Number.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(Insert, 3, "2017", -1, SQLITE_STATIC);
                sqlite3_bind_text(Insert, 4, Key.c_str(), -1, SQLITE_TRANSIENT);
                CheckSqlite(sqlite3_step(Insert), Db, SQLITE_DONE);
                sqlite3_reset(Insert);
            }
            sqlite3_finalize(Insert);
        }
        Exec(Db, "COMMIT");
        sqlite3_close(Db);
    }
    for (auto _ : State) {
        State.PauseTiming();
        // copy_file fails when its target exists, so the file of an earlier iteration is removed
        // first. Removing a file that is not there is no error.
        fs::remove(Run);
        fs::copy_file(Template, Run);
        sqlite3* Db = nullptr;
        CheckSqlite(sqlite3_open(Run.c_str(), &Db), Db);
        State.ResumeTiming();
        // One transaction covers both tables, and its COMMIT is timed as well.
        Exec(Db, "BEGIN");
        for (const TUpgraded& U : Upgraded) {
            const TTableSpec& Spec = SpecOf(U.File);
            const std::string New = std::string(U.Name) + "_novo";
            Exec(Db, CreateSql(New, Spec.Columns).c_str());
            std::string Old;
            // Joins the names of all columns but the last: for a, b, c it gives "a, b". Named on
            // both sides of the INSERT ... SELECT, they leave the new column to be filled with its
            // default.
            for (std::size_t I = 0; I + 1 < Spec.Columns.size(); ++I) Old += (I ? ", " : "") + std::string(Spec.Columns[I].Name);
            Exec(Db, ("INSERT INTO " + New + " (" + Old + ") SELECT " + Old + " FROM " + U.Name).c_str());
            // Dropping the old table frees its name for the rename and removes its indexes, whose
            // names are used again below.
            Exec(Db, (std::string("DROP TABLE ") + U.Name).c_str());
            Exec(Db, ("ALTER TABLE " + New + " RENAME TO " + U.Name).c_str());
            // Built after the rows are in place and the table has its final name, so the copying
            // does not have to maintain them.
            for (const char* Index : {"Dokument", "Stevilka", "Poslovalnica", "Leto", "Kljuc"})
                Exec(Db, (std::string("CREATE INDEX ") + U.Name + "_" + Index + " ON " + U.Name + "(" + Index + ")")
                             .c_str());
        }
        Exec(Db, "COMMIT");
        State.PauseTiming();
        for (const TUpgraded& U : Upgraded) {
            sqlite3_stmt* Count = nullptr;
            CheckSqlite(sqlite3_prepare_v2(Db, (std::string("SELECT count(*) FROM ") + U.Name).c_str(), -1, &Count,
                                           nullptr),
                        Db);
            CheckSqlite(sqlite3_step(Count), Db, SQLITE_ROW);
            // Counted after the COMMIT with the clock stopped, so a rewrite that lost rows cannot
            // pass as a fast one.
            if (sqlite3_column_int(Count, 0) != U.Rows) Abort(std::string("SQLite lost rows of ") + U.Name);
            sqlite3_finalize(Count);
        }
        // Closed before the next iteration removes the file, and before Dir is destroyed at the
        // end. The statements above are finalized by then, as closing requires.
        sqlite3_close(Db);
        State.ResumeTiming();
    }
}
BENCHMARK(BM_SQLite_UpgradeDokumentiPozicije)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    korvex::bench::TRatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    // Both names must stay those of the benchmark functions; the ratio is made from that pair of
    // results.
    korvex::bench::WriteRatios(Reporter, "schema_upgrade_bench.json",
                               {{"UpgradeDokumentiPozicije", "BM_Rezezo_UpgradeDokumentiPozicije",
                                 "BM_SQLite_UpgradeDokumentiPozicije"}});
    return 0;
}
