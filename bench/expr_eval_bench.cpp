// Filter evaluation over 1,000,000 seeded rows held in memory, beside
// SQLite in the same run: Name LIKE 'Sm%' AND Amount > 10.5 AND Qty * 2 <
// 100, parsed and verified once and evaluated per record buffer, against a
// prepared SELECT count(*) over a :memory: table without indexes (LIKE made
// case-sensitive, as ours is). The two counts must agree or the run aborts.
// Prints both times and the ratio ours/SQLite and writes them as JSON under
// build/artifacts/ (or KORVEX_ARTIFACTS).
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/values/field_types.h"
#include "engine/expr/exp_evaluator.h"
#include "engine/expr/exp_values.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/testing/fake_column_source.h"
#include "engine/expr/testing/parse_text.h"

namespace {

using namespace rezezo;

constexpr int RowCount = 1'000'000;
// Both sides use this same text, so its names must match both the fields given to
// TFakeColumnSource and the columns of SQLite's table.
constexpr const char* Condition = "Name LIKE 'Sm%' AND Amount > 10.5 AND Qty * 2 < 100";

struct TRow {
    std::string Name;
    double Amount;
    std::int32_t Qty;
};

// The fixed seed repeats the same rows from run to run. About a tenth of the names start with
// "Sm", about 89.5 % of the amounts exceed 10.5 and 50 of the 201 quantities (0 to 49) pass, so
// roughly 2 % of the rows match.
std::vector<TRow> SeededRows() {
    std::mt19937_64 Random(1060);
    std::vector<TRow> Rows(RowCount);
    for (TRow& Row : Rows) {
        // Gives 8 to 16 characters, which fits the 16 declared for the Name field and leaves room
        // for the terminator in NameSize.
        const int Length = 8 + static_cast<int>(Random() % 9);
        const bool Sm = Random() % 10 == 0;
        for (int Index = 0; Index < Length; ++Index) {
            // Mixed case yields names such as "sM" or "SM" too, which only a case-sensitive LIKE
            // rejects. The letter is drawn even where 'S' or 'm' replaces it.
            const char Letter = static_cast<char>((Random() % 2 ? 'a' : 'A') + Random() % 26);
            Row.Name += Sm && Index == 0 ? 'S' : Sm && Index == 1 ? 'm' : Letter;
        }
        // Amounts run from 0 to 99.999999 in steps of a millionth.
        Row.Amount = static_cast<double>(Random() % 100'000'000) / 1'000'000.0;
        Row.Qty = static_cast<std::int32_t>(Random() % 201);
    }
    return Rows;
}

// Record buffers laid out as the data file's: a 25-byte prefix, then per
// field its null-flag byte and value.
constexpr std::size_t NameAt = 25, NameSize = 17, AmountAt = NameAt + 1 + NameSize, QtyAt = AmountAt + 1 + 8;
// The offsets add up as follows: the flag of Name is at 25 and its text at 26 to 42, the flag of
// Amount at 43 and its value at 44 to 51, the flag of Qty at 52 and its value at 53 to 56, so a
// record takes 57 bytes. Values are not aligned and must be copied with memcpy.
constexpr std::size_t RecordSize = QtyAt + 1 + 4;

// The filter's column callback: the field's bytes straight from the record.
bool ReadColumn(TExpContext*, const std::uint8_t* Record, TExpToken* Token) {
    // The numbers are those given to MakeField in OurCount; Qty, number 3, falls to the default
    // branch.
    switch (Token->FieldNo) {
    case 1: {
        const char* Text = reinterpret_cast<const char*>(Record + NameAt + 1);
        const std::size_t Length = strnlen(Text, NameSize);
        // The size includes the terminator and is set before Value() is asked for the place to
        // write to.
        Token->SetValueSize(static_cast<std::int32_t>(Length) + 1);
        std::memcpy(Token->Value(), Text, Length);
        Token->Value()[Length] = 0;
        // A flag byte of 0 means null, anything else that a value is present.
        Token->IsNull = Record[NameAt] == 0;
        return true;
    }
    case 2:
        std::memcpy(Token->Value(), Record + AmountAt + 1, 8);
        Token->IsNull = Record[AmountAt] == 0;
        return true;
    default:
        std::memcpy(Token->Value(), Record + QtyAt + 1, 4);
        Token->IsNull = Record[QtyAt] == 0;
        return true;
    }
}

double Seconds(std::chrono::steady_clock::duration Span) { return std::chrono::duration<double>(Span).count(); }

// Unlike assert, this also checks in builds with NDEBUG. The parameter hides the filter text of
// the same name.
void Require(bool Condition, const char* What) {
    if (!Condition) {
        std::fprintf(stderr, "expr_eval_bench: %s\n", What);
        std::abort();
    }
}

// Building the records, parsing and verifying happen before the clock starts, so Time covers only
// evaluating the tree and reading its result.
std::int64_t OurCount(const std::vector<TRow>& Rows, double& Time) {
    // The vector starts zeroed, which supplies the terminator after each name, since only the
    // letters are copied in.
    std::vector<std::uint8_t> Records(Rows.size() * RecordSize);
    for (std::size_t Index = 0; Index < Rows.size(); ++Index) {
        std::uint8_t* Record = Records.data() + Index * RecordSize;
        Record[NameAt] = Record[AmountAt] = Record[QtyAt] = 1;
        std::memcpy(Record + NameAt + 1, Rows[Index].Name.data(), Rows[Index].Name.size());
        std::memcpy(Record + AmountAt + 1, &Rows[Index].Amount, 8);
        std::memcpy(Record + QtyAt + 1, &Rows[Index].Qty, 4);
    }
    korvex::testing::TFakeColumnSource Source({korvex::testing::MakeField(1, "Name", TypeString, 0, 16),
                                               korvex::testing::MakeField(2, "Amount", TypeFloat),
                                               korvex::testing::MakeField(3, "Qty", TypeInteger)});
    TExpressionParser Parser{TExpContext()};
    TExpressionVerifier Verifier{TExpContext()};
    TExpTreePtr Tree = korvex::testing::VerifyFilterText(Parser, Verifier, Source, Condition);

    const auto Start = std::chrono::steady_clock::now();
    std::int64_t Count = 0;
    for (std::size_t Index = 0; Index < Rows.size(); ++Index) {
        // The result is left in the tree's root node, where the next line reads it as a small
        // integer, nonzero for a match. The same tree serves every record, so it must be read
        // before the next evaluation.
        EvaluateExpression(Tree.get(), Records.data() + Index * RecordSize, nullptr, ReadColumn, 0);
        Count += ReadSmallIntValue(*Tree) != 0;
    }
    Time = Seconds(std::chrono::steady_clock::now() - Start);
    return Count;
}

std::int64_t SQLiteCount(const std::vector<TRow>& Rows, double& Time) {
    sqlite3* Db = nullptr;
    Require(sqlite3_open(":memory:", &Db) == SQLITE_OK, "sqlite3_open");
    Require(sqlite3_exec(Db, "CREATE TABLE t(Name TEXT, Amount REAL, Qty INTEGER); PRAGMA case_sensitive_like=ON;",
                         nullptr, nullptr, nullptr) == SQLITE_OK,
            "create");
    sqlite3_stmt* Insert = nullptr;
    Require(sqlite3_prepare_v2(Db, "INSERT INTO t VALUES (?, ?, ?)", -1, &Insert, nullptr) == SQLITE_OK, "prepare");
    sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr);
    for (const TRow& Row : Rows) {
        // SQLITE_STATIC means SQLite keeps the pointer without copying, which holds because Rows
        // outlives the statement.
        sqlite3_bind_text(Insert, 1, Row.Name.c_str(), static_cast<int>(Row.Name.size()), SQLITE_STATIC);
        sqlite3_bind_double(Insert, 2, Row.Amount);
        sqlite3_bind_int(Insert, 3, Row.Qty);
        Require(sqlite3_step(Insert) == SQLITE_DONE, "insert");
        // A stepped statement must be reset before new values can be bound to it.
        sqlite3_reset(Insert);
    }
    sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(Insert);

    sqlite3_stmt* Select = nullptr;
    const std::string Query = std::string("SELECT count(*) FROM t WHERE ") + Condition;
    Require(sqlite3_prepare_v2(Db, Query.c_str(), -1, &Select, nullptr) == SQLITE_OK, "prepare select");
    const auto Start = std::chrono::steady_clock::now();
    // count(*) returns a single row, so this one step performs the whole scan; preparing the
    // statement is left out of the time.
    Require(sqlite3_step(Select) == SQLITE_ROW, "select");
    const std::int64_t Count = sqlite3_column_int64(Select, 0);
    Time = Seconds(std::chrono::steady_clock::now() - Start);
    // The statement must be finalized first, as sqlite3_close refuses to close a connection that
    // still has one.
    sqlite3_finalize(Select);
    sqlite3_close(Db);
    return Count;
}

}  // namespace

int main() {
    TDataEngine Engine;
    // The engine must be installed and started with its functions before OurCount parses and
    // evaluates the filter.
    InstallEngine(Engine);
    korvex::testing::StartEngineWithFunctions(Engine, {});
    const std::vector<TRow> Rows = SeededRows();

    double OurTime = 0, SQLiteTime = 0;
    const std::int64_t Ours = OurCount(Rows, OurTime);
    const std::int64_t Theirs = SQLiteCount(Rows, SQLiteTime);
    // Checked before anything is printed or written, so a mismatch leaves no new result behind.
    Require(Ours == Theirs, "the counts differ");
    // A value above 1 means ours took longer: 0.3 s against 0.2 s gives 1.5.
    const double Ratio = OurTime / SQLiteTime;
    std::printf("expr_eval_bench: %d rows, %lld match\n  ours   %.3f s\n  SQLite %.3f s\n  ours/SQLite %.2f\n",
                RowCount, static_cast<long long>(Ours), OurTime, SQLiteTime, Ratio);

    const char* Env = std::getenv("KORVEX_ARTIFACTS");
    const std::filesystem::path Folder = Env ? Env : "build/artifacts";
    // An output stream does not create folders, so they are made first; existing ones are no
    // error.
    std::filesystem::create_directories(Folder);
    std::ofstream Json(Folder / "expr_eval_bench.json");
    Json << "{\"rows\": " << RowCount << ", \"matches\": " << Ours << ", \"ours_seconds\": " << OurTime
         << ", \"sqlite_seconds\": " << SQLiteTime << ", \"ratio\": " << Ratio << "}\n";
    return 0;
}
