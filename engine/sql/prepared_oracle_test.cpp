// Statements with "?" markers prepared once and executed with several value
// sets, each set bound alike on our side and in SQLite, the rows compared.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/values/date_time.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/expr/exp_token.h"
#include "engine/sql/sql_oracle_testsupport.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/testing/run_statement.h"
#include "platform/os/codepage1250.h"

namespace {

using korvex::testing::TSqlParam;

// One value as both sides take it.
struct TBoth {
    // Picks the field that counts: Int for 'i', Float for 'f', Text for the rest. The other fields
    // keep their zero or empty defaults.
    char Kind;         // 'i' integer, 'f' float, 'd' date, 't' text, 'm' memo
    std::int64_t Int = 0;
    double Float = 0;
    std::string Text;  // UTF-8; a date as ISO text

    // Text goes to the engine in code page 1250 and a date as a day number. Both conversions end
    // in value(), so a character outside the code page or an impossible date throws here instead
    // of binding something else.
    TSqlParam Ours() const {
        switch (Kind) {
            case 'i': return TSqlParam::Integer(static_cast<std::int32_t>(Int));
            case 'f': return TSqlParam::Float(Float);
            case 'd': {
                // Fixed positions need zero-padded ISO text: "2026-12-05" gives 2026 from offset
                // 0, 12 from offset 5 and 5 from offset 8.
                const int Year = std::stoi(Text.substr(0, 4));
                const int Month = std::stoi(Text.substr(5, 2));
                const int Day = std::stoi(Text.substr(8, 2));
                return TSqlParam::Date(rezezo::TryEncodeDayNumber(Year, Month, Day).value());
            }
            case 't': return TSqlParam::Text(korvex::os::Utf8ToCp1250(Text).value());
            // A memo carries the same converted bytes as a text, but as a blob with the memo
            // subtype, so a string column gets compared with a blob parameter.
            default: return TSqlParam::Blob(korvex::os::Utf8ToCp1250(Text).value(), rezezo::SubTypeMemo);
        }
    }
    // At counts from 1, as SQLite numbers its parameters. Dates, texts and memos all go in as
    // UTF-8 text; for a date the SQL itself must turn the text into a day number through
    // SqliteDay.
    void Bind(sqlite3_stmt* Statement, int At) const {
        if (Kind == 'i') {
            sqlite3_bind_int64(Statement, At, Int);
        } else if (Kind == 'f') {
            sqlite3_bind_double(Statement, At, Float);
        } else {
            // SQLITE_TRANSIENT makes SQLite take its own copy, so the statement does not depend on
            // how long Text lives.
            sqlite3_bind_text(Statement, At, Text.c_str(), static_cast<int>(Text.size()), SQLITE_TRANSIENT);
        }
    }
};

TBoth I(std::int64_t V) { return {'i', V, 0, {}}; }
TBoth F(double V) { return {'f', 0, V, {}}; }
TBoth D(const char* Iso) { return {'d', 0, 0, Iso}; }
TBoth T(const char* Utf8) { return {'t', 0, 0, Utf8}; }
TBoth M(const char* Utf8) { return {'m', 0, 0, Utf8}; }

// SQLite keeps our dates as day numbers (day 1 = 0001-01-01): an ISO text
// becomes one there.
constexpr const char* SqliteDay = "(CAST(julianday(?) - julianday('0001-01-01') AS INTEGER) + 1)";

class PreparedOracle : public korvex::testing::SqlStatementTest {
protected:
    void SetUp() override {
        SqlStatementTest::SetUp();
        using korvex::testing::CursorField;
        korvex::testing::TSqlTableSpec S;
        S.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "qty", rezezo::TypeInteger),
                    CursorField(3, "price", rezezo::TypeFloat), CursorField(4, "day", rezezo::TypeDate),
                    CursorField(5, "name", rezezo::TypeString, 0, 30)};
        S.Indexes = {korvex::testing::CursorIndex("", {1}), korvex::testing::CursorIndex("ByName", {5}, false)};
        // The bytes are code page 1250, as the engine stores them. The literals are split because
        // a hex escape swallows each hex digit that follows: "\xe8" joined to "evapi" would read
        // the e as part of the escape.
        const char* Names[] = {"\xe8" "evapi" "\xe8" "i", "\x9a" "truklji", "\x9e" "ganci", "kava", "Kava",
                               "pivo", "\xe8" "aj", "burek", "sok", "\x9e" "ganci"};
        const std::int32_t FirstDay = rezezo::TryEncodeDayNumber(2026, 12, 1).value();
        // Row 1 gets qty 2, price 3.25 and 3 December; row 10 gets qty 0, price 2.25 and 21
        // December. Days lie two apart, so a range bound can fall on a row or between two. Rows 3
        // and 10 share a name, and rows 4 and 5 differ only in case.
        for (int i = 1; i <= 10; ++i)
            S.Rows.push_back("Id=" + std::to_string(i) + ";qty=" + std::to_string(i * 7 % 5) +
                             ";price=" + std::to_string(i * 3 % 7) + ".25;day=" + std::to_string(FirstDay + i * 2) +
                             ";name=" + Names[i - 1]);
        Oracle.AddTable(*Own, "s", S);
    }

    korvex::testing::TSqliteOracle Oracle;
};

// Expected rows are not written down: SQLite's answer over the same table is the expectation.
TEST_F(PreparedOracle, ValueSetsBoundAlikeSelectTheSameRows) {
    struct TCase {
        const char* Ours;
        std::string Theirs;
        std::vector<std::vector<TBoth>> Sets;
    };
    // With qty > 1 and price < 5.5 rows 1, 4, 6 and 7 match. With qty > 3 and price < 0.25 none
    // does, as row 7 sits exactly on the price bound. The date range from 5 to 12 December gives
    // rows 2 to 5. In the last case 0.5, 1 and "sok" select row 7 by the sum and row 9 by the
    // name.
    const TCase Cases[] = {
        {"SELECT Id FROM s WHERE qty > ? AND price < ?", "SELECT Id FROM s WHERE qty > ? AND price < ?",
         {{I(1), F(5.5)}, {I(0), F(100)}, {I(3), F(0.25)}, {I(-1), F(3.25)}}},
        {"SELECT Id FROM s WHERE day >= ? AND day < ?",
         std::string("SELECT Id FROM s WHERE day >= ") + SqliteDay + " AND day < " + SqliteDay,
         {{D("2026-12-05"), D("2026-12-12")}, {D("2026-01-01"), D("2027-01-01")}, {D("2026-12-21"), D("2026-12-22")}}},
        {"SELECT Id FROM s WHERE name = ?", "SELECT Id FROM s WHERE name = ?",
         {{T("čevapčiči")}, {T("žganci")}, {T("kava")}, {T("Štruklji")}, {M("štruklji")}, {M("čaj")}}},
        {"SELECT Id FROM s WHERE qty * ? + ? > price OR name = ?", "SELECT Id FROM s WHERE qty * ? + ? > price OR name = ?",
         {{F(0.5), I(1), T("sok")}, {I(2), F(-1.5), T("pivo")}}},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Ours);
        // Prepared outside the loop over the value sets, so that a value or result left over from
        // one execution would show up in the next.
        rezezo::sql::TQueryStatement Statement(*Own);
        Statement.Prepare(Case.Ours);
        for (const std::vector<TBoth>& Set : Case.Sets) {
            std::vector<TSqlParam> Params;
            for (const TBoth& Value : Set) Params.push_back(Value.Ours());
            const korvex::testing::TBuiltParams Built = korvex::testing::BuildStatementParams(Params);
            rezezo::TDataCursor* Result = nullptr;
            std::string Plan;
            ASSERT_TRUE(Statement.Execute(Result, Built.View(), false, Plan));
            ASSERT_NE(Result, nullptr);
            std::vector<std::optional<std::int64_t>> Ours = korvex::testing::IntegerColumn(*Result, "Id");
            std::vector<std::optional<std::int64_t>> Theirs;
            // Parameter numbers start at 1 while the set is indexed from 0, hence the i + 1.
            for (const auto& Row : Oracle.Select(Case.Theirs, [&Set](sqlite3_stmt* Raw) {
                     for (std::size_t i = 0; i < Set.size(); ++i) Set[i].Bind(Raw, static_cast<int>(i + 1));
                 }))
                Theirs.push_back(Row.at(0));
            // Neither statement has an ORDER BY, so row order may differ between the engines; only
            // the sets of ids are compared.
            std::sort(Ours.begin(), Ours.end());
            std::sort(Theirs.begin(), Theirs.end());
            // The pointer difference gives the index of the set. It works only because Set is a
            // reference into Case.Sets and not a copy.
            EXPECT_EQ(Ours, Theirs) << "value set " << (&Set - Case.Sets.data());
        }
    }

    // An all-blank text reaches the engine as NULL, which matches nothing.
    rezezo::sql::TQueryStatement Statement(*Own);
    Statement.Prepare("SELECT Id FROM s WHERE name = ? OR Id = ?");
    const korvex::testing::TBuiltParams Built =
        korvex::testing::BuildStatementParams({TSqlParam::Text("   "), TSqlParam::Integer(4)});
    EXPECT_EQ(Built.Buffer[0], 0);
    rezezo::TDataCursor* Result = nullptr;
    std::string Plan;
    Statement.Execute(Result, Built.View(), false, Plan);
    ASSERT_NE(Result, nullptr);
    // For row 4 the name test is unknown but Id = 4 is true, so the OR holds. For the other rows
    // unknown OR false stays unknown, and they drop out.
    EXPECT_EQ(korvex::testing::IntegerColumn(*Result, "Id"), (std::vector<std::optional<std::int64_t>>{4}));
    EXPECT_TRUE(Statement.Parameters[0]->IsNull);
}

}  // namespace
