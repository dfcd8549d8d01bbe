/*
 * Builds an in-memory SQLite database beside the engine's tables and brings both sides into a form
 * that can be compared. AddTable makes the engine table first and fills SQLite from what a cursor
 * reads back, so a later difference comes from the statements run and not from how the rows were
 * stored. Queries go through StepRows, which owns the prepared statement and hands each row to a
 * callback; Select collects integers with it, SelectText collects text. The sorted-row functions
 * give both tables one encoding and one order. The remaining functions draw random rows and
 * conditions from a generator the caller seeds.
 */
#include "engine/sql/sql_oracle_testsupport.h"

#include <cstdio>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "engine/core/data_directory.h"
#include "engine/core/values/bcd.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/expr/exp_token.h"
#include "engine/sql/results/canned_rows_testsupport.h"
#include "engine/expr/exp_values.h"
#include "platform/os/codepage1250.h"

namespace korvex::testing {

namespace {

// Lets a unique_ptr finalize the statement on every way out of a function, a throw included.
// SQLite keeps a connection busy while a statement on it is not finalized.
struct TStatementCloser {
    void operator()(sqlite3_stmt* Statement) const { sqlite3_finalize(Statement); }
};
using TSqliteStatement = std::unique_ptr<sqlite3_stmt, TStatementCloser>;

// Booleans, dates and times fall to the default with the integer types, matching the int64 values
// AddTable binds for them.
std::string ColumnAffinity(std::uint8_t Type) {
    switch (Type) {
    case rezezo::TypeFloat:
    case rezezo::TypeBCD:
        return "REAL";
    case rezezo::TypeString:
        return "TEXT";
    default:
        return "INTEGER";
    }
}

double BcdToDouble(const rezezo::TExpToken& Token) {
    char Text[96] = {};
    // The buffer serves as input and output: the raw BCD goes in at its front and NumberFieldToStr
    // turns it into text in place. The separator is given as '.' because strtod expects that in
    // the C locale.
    std::memcpy(Text, Token.Value(), sizeof(rezezo::TBcd));
    if (!rezezo::NumberFieldToStr(Text, sizeof(Text), rezezo::TypeBCD, '.'))
        throw std::runtime_error("unreadable BCD value");
    return std::strtod(Text, nullptr);
}

}  // namespace

TSqliteOracle::TSqliteOracle() {
    if (sqlite3_open(":memory:", &Db_) != SQLITE_OK) throw std::runtime_error("SQLite cannot open a memory database");
}

TSqliteOracle::~TSqliteOracle() { sqlite3_close(Db_); }

int TSqliteOracle::Execute(const std::string& Sql) {
    char* Message = nullptr;
    if (sqlite3_exec(Db_, Sql.c_str(), nullptr, nullptr, &Message) != SQLITE_OK) {
        // The message belongs to SQLite and is freed on the next line, so the exception needs a
        // copy of its own.
        const std::string Text = Message ? Message : "?";
        sqlite3_free(Message);
        throw std::runtime_error("SQLite: " + Text + " in: " + Sql);
    }
    // SQLite counts the rows of the latest INSERT, UPDATE or DELETE; a CREATE TABLE does not reset
    // the number.
    return sqlite3_changes(Db_);
}

// Works in three steps: make the engine table, build the CREATE and INSERT texts from its physical
// field descriptors, then walk the records and insert each one. SQLite's columns stand in the
// order of Spec.Fields, which SELECT * relies on later.
void TSqliteOracle::AddTable(rezezo::TDataDirectory& Directory, const std::string& Name, const TSqlTableSpec& Spec) {
    MakeSqlTable(Directory, Name, Spec);
    rezezo::TDataCursor Cursor(Directory, false);
    Cursor.SetTableName(Name);
    Cursor.ReadOnly = true;
    Cursor.OpenCursor();
    std::vector<const rezezo::TFieldDescriptor*> Fields;
    std::string Create = "CREATE TABLE " + Name + " (";
    std::string Insert = "INSERT INTO " + Name + " VALUES (";
    for (const auto& Spec_ : Spec.Fields) {
        const rezezo::TFieldDescriptor* Field = Cursor.FindPhysicalFieldDesc(Spec_.FieldName());
        if (!Field) throw std::runtime_error("no field " + Spec_.FieldName());
        // Fields is still empty for the first column only, since the push_back comes last, and
        // that decides the comma. OracleTableSpec's first columns give "(Id INTEGER, n INTEGER, m
        // INTEGER" and as many "?" in the INSERT.
        Create += (Fields.empty() ? "" : ", ") + Field->FieldName() + " " + ColumnAffinity(Field->EngineDataType());
        Insert += Fields.empty() ? "?" : ", ?";
        Fields.push_back(Field);
    }
    Execute(Create + ")");
    sqlite3_stmt* Raw = nullptr;
    if (sqlite3_prepare_v2(Db_, (Insert + ")").c_str(), -1, &Raw, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(Db_));
    // Takes ownership only after the prepare has succeeded; Raw stays in use below as a plain
    // alias.
    TSqliteStatement Statement(Raw);
    auto Record = Cursor.Table()->AllocRecord();
    Record->SetSize(Cursor.GetRecordSize());
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(Record->Data.get()) == 0) {
        // Records with a status other than 0 are not copied, so SQLite never sees them.
        if (Record->GetStatus() != 0) continue;
        // A statement that has been stepped must be reset before it accepts new bindings. The old
        // bindings survive the reset, but the loop below binds each column again, NULLs included.
        sqlite3_reset(Raw);
        for (std::size_t i = 0; i < Fields.size(); ++i) {
            rezezo::TExpToken Value;
            Value.FieldNo = Fields[i]->FieldNo();
            Cursor.ReadColumnValue(*Fields[i], *Record, Value);
            // SQLite numbers its parameters from 1, the Fields vector from 0.
            const int At = static_cast<int>(i + 1);
            if (Value.IsNull) {
                sqlite3_bind_null(Raw, At);
                continue;
            }
            switch (Fields[i]->EngineDataType()) {
            case rezezo::TypeString: {
                const std::string Text = korvex::os::Cp1250ToUtf8(rezezo::ReadTextValue(Value));
                // Text dies at the end of this case, before sqlite3_step runs, so SQLITE_TRANSIENT
                // is needed to make SQLite take its own copy.
                sqlite3_bind_text(Raw, At, Text.c_str(), static_cast<int>(Text.size()), SQLITE_TRANSIENT);
                break;
            }
            case rezezo::TypeFloat:
                sqlite3_bind_double(Raw, At, rezezo::ReadFloatValue(Value));
                break;
            case rezezo::TypeBCD:
                sqlite3_bind_double(Raw, At, BcdToDouble(Value));
                break;
            case rezezo::TypeBoolean:
                // The comparison folds a stored true value to 1, whatever nonzero number it is.
                sqlite3_bind_int64(Raw, At, rezezo::ReadSmallIntValue(Value) != 0);
                break;
            case rezezo::TypeDate:
            case rezezo::TypeTime:
                sqlite3_bind_int64(Raw, At, rezezo::ReadIntegerValue(Value));
                break;
            default:
                sqlite3_bind_int64(Raw, At, rezezo::ReadIntegerFamilyValue(Value));
                break;
            }
        }
        // An INSERT returns no rows, so the one successful outcome is SQLITE_DONE.
        if (sqlite3_step(Raw) != SQLITE_DONE) throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(Db_));
    }
}

namespace {

// Each row of Sql through Take(Raw), after SQLite's own errors.
template <class TTake>
void StepRows(sqlite3* Db, const std::string& Sql, TTake&& Take,
              const std::function<void(sqlite3_stmt*)>& Bind = nullptr) {
    sqlite3_stmt* Raw = nullptr;
    if (sqlite3_prepare_v2(Db, Sql.c_str(), -1, &Raw, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(Db) + " in: " + Sql);
    TSqliteStatement Statement(Raw);
    // Binding must come before the first step; an empty function means the statement has no values
    // to bind.
    if (Bind) Bind(Raw);
    // SQLITE_ROW passes the row to Take, SQLITE_DONE ends the loop and other codes throw. Take may
    // read the row only during its call, because the next step replaces it.
    for (int Step; (Step = sqlite3_step(Raw)) != SQLITE_DONE;) {
        if (Step != SQLITE_ROW) throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(Db) + " in: " + Sql);
        Take(Raw);
    }
}

}  // namespace

std::vector<TIdTuple> TSqliteOracle::Select(const std::string& Sql) { return Select(Sql, nullptr); }

std::vector<TIdTuple> TSqliteOracle::Select(const std::string& Sql, const std::function<void(sqlite3_stmt*)>& Bind) {
    std::vector<TIdTuple> Rows;
    StepRows(Db_, Sql, [&](sqlite3_stmt* Raw) {
        TIdTuple Tuple;
        // NULL has to be tested by type, because sqlite3_column_int64 returns 0 for it. The same
        // call would cut a real such as 2.5 to 2, so queries here should return integers.
        for (int i = 0; i < sqlite3_column_count(Raw); ++i)
            Tuple.push_back(sqlite3_column_type(Raw, i) == SQLITE_NULL ? std::nullopt
                                                                        : std::optional(sqlite3_column_int64(Raw, i)));
        Rows.push_back(std::move(Tuple));
    }, Bind);
    return Rows;
}

std::vector<std::vector<std::string>> TSqliteOracle::SelectText(const std::string& Sql) {
    std::vector<std::vector<std::string>> Rows;
    StepRows(Db_, Sql, [&](sqlite3_stmt* Raw) {
        std::vector<std::string> Row;
        for (int i = 0; i < sqlite3_column_count(Raw); ++i) {
            switch (sqlite3_column_type(Raw, i)) {
            case SQLITE_NULL: Row.emplace_back("NULL"); break;
            case SQLITE_INTEGER: Row.push_back(std::to_string(sqlite3_column_int64(Raw, i))); break;
            case SQLITE_FLOAT: {
                char Text[64];
                // Ten significant digits without trailing zeros: 0.25 gives "0.25" and -2.0 gives
                // "-2", the same text an integer -2 gives.
                std::snprintf(Text, sizeof Text, "%.10g", sqlite3_column_double(Raw, i));
                Row.emplace_back(Text);
                break;
            }
            default: Row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(Raw, i))); break;
            }
        }
        Rows.push_back(std::move(Row));
    });
    return Rows;
}

std::vector<std::vector<std::string>> OurSortedRows(rezezo::TDataDirectory& Directory, const std::string& Name) {
    rezezo::TDataCursor Cursor(Directory, false);
    Cursor.SetTableName(Name);
    Cursor.ReadOnly = true;
    Cursor.OpenCursor();
    std::vector<std::vector<std::string>> Rows = CannedRows(Cursor);
    // Only string columns are converted. Field descriptors count from 1 and the row's texts from
    // 0, hence k - 1.
    for (auto& Row : Rows)
        for (int k = 1; k <= Cursor.GetFieldCount(); ++k)
            if (Cursor.GetFieldDescAt(k)->EngineDataType() == rezezo::TypeString && Row[std::size_t(k - 1)] != "NULL")
                Row[std::size_t(k - 1)] = korvex::os::Cp1250ToUtf8(Row[std::size_t(k - 1)]);
    // Sorting must follow the conversion, because the two encodings order letters differently:
    // byte C8 comes after 8A in Windows-1250, but the same letters in UTF-8 begin with C4 and C5.
    return Sorted(Rows);
}

std::vector<std::vector<std::string>> SqliteSortedRows(TSqliteOracle& Oracle, const std::string& Name) {
    return Sorted(Oracle.SelectText("SELECT * FROM " + Name));
}

// The names here must match those OracleRow fills and OracleCondition refers to.
TSqlTableSpec OracleTableSpec() {
    TSqlTableSpec Spec;
    Spec.LocaleID = 1060;
    Spec.Fields = {CursorField(1, "Id", rezezo::TypeInteger),      CursorField(2, "n", rezezo::TypeInteger),
                   CursorField(3, "m", rezezo::TypeSmallInt),      CursorField(4, "k", rezezo::TypeInteger),
                   CursorField(5, "g", rezezo::TypeFloat),         CursorField(6, "f", rezezo::TypeFloat),
                   CursorField(7, "s", rezezo::TypeString, 0, 12), CursorField(8, "w", rezezo::TypeString, 0, 12)};
    return Spec;
}

namespace {

// Windows-1250 letters: c, s and z with caron, small and capital.
const std::string OracleLowC = "\xE8", OracleUpC = "\xC8", OracleUpZ = "\x8E";

// Gives 0 to Count - 1, so Count must be at least 1. The result follows from the generator's state
// alone, and each call advances it by one number.
int OraclePick(std::mt19937& Random, int Count) { return static_cast<int>(Random() % static_cast<unsigned>(Count)); }

}  // namespace

// Writes the row as "name=value" pairs. k, f and s appear as a bare name in about one row of four,
// which stands for NULL; the other columns always get a value.
std::string OracleRow(std::mt19937& Random, int Id) {
    const std::vector<std::string> Texts = {"a", "B", "ab", OracleLowC, OracleUpC, "\x9A", "\x8A", "\x9E", OracleUpZ,
                                            "c\x9A", "Ana"};
    const std::vector<std::string> Words = {"ana", "bob", "abc", "cab", "ba", "aab", "xyz"};
    const auto Pick = [&](int Count) { return OraclePick(Random, Count); };
    // g lies between -2 and 2 in steps of a quarter: a pick of 3 gives (3 - 8) * 0.25 = -1.25.
    // Quarters are exact in binary, so comparisons meet no rounding.
    std::string Row = "Id=" + std::to_string(Id) + ";n=" + std::to_string(Pick(5)) + ";m=" + std::to_string(Pick(5)) +
                      ";g=" + std::to_string((Pick(17) - 8) * 0.25);
    Row += Pick(4) == 0 ? ";k" : ";k=" + std::to_string(Pick(5));
    Row += Pick(4) == 0 ? ";f" : ";f=" + std::to_string((Pick(17) - 8) * 0.25);
    Row += Pick(4) == 0 ? ";s" : ";s=" + Texts[static_cast<std::size_t>(Pick(static_cast<int>(Texts.size())))];
    // These words are lowercase ASCII, as are the LIKE patterns in OracleCondition, so it makes no
    // difference that SQLite's LIKE ignores ASCII case.
    Row += ";w=" + Words[static_cast<std::size_t>(Pick(static_cast<int>(Words.size())))];
    return Row;
}

std::string OracleCompareOp(std::mt19937& Random) {
    static const std::vector<std::string> Compare = {"=", "<", ">", "<=", ">="};
    return Compare[Random() % Compare.size()];
}

std::string OracleCondition(std::mt19937& Random, const std::string& T, bool Outer) {
    const auto Pick = [&](int Count) { return OraclePick(Random, Count); };
    const auto Op = [&] { return OracleCompareOp(Random); };
    // With Outer the draw stops at case 7. Cases 8 to 11 are negated tests on n, m and w, which
    // hold no NULLs in the rows but may read as NULL in an outer join.
    switch (Pick(Outer ? 8 : 12)) {
    case 0: return T + ".k " + Op() + " " + std::to_string(Pick(5));
    case 1: return T + ".k IN (" + std::to_string(Pick(5)) + ", " + std::to_string(Pick(5)) + ")";
    // The lower bound runs from -1 to 0, always below the upper bound of 1.
    case 2: return T + ".f BETWEEN " + std::to_string(Pick(5) * 0.25 - 1) + " AND 1";
    case 3: return T + ".s " + (Pick(2) ? "IS NULL" : "IS NOT NULL");
    // The literal is in Windows-1250, as in the engine's table. SQLite's copy is UTF-8, so the
    // condition has to be converted before SQLite gets it.
    case 4:
        return T + ".s = '" + std::vector<std::string>{"a", OracleLowC, OracleUpZ, "ab"}[static_cast<std::size_t>(Pick(4))] +
               "'";
    case 5: return T + ".w LIKE '" + std::vector<std::string>{"a%", "%b", "_a%", "%a_"}[static_cast<std::size_t>(Pick(4))] + "'";
    case 6: return T + ".g " + Op() + " " + std::to_string(Pick(9) * 0.25 - 1);
    case 7: return T + ".k IS NULL";
    case 8: return T + ".n <> " + std::to_string(Pick(5));
    case 9: return "NOT (" + T + ".m = " + std::to_string(Pick(5)) + ")";
    case 10: return T + ".m NOT IN (1, 3)";
    default: return T + ".w NOT LIKE '%a'";
    }
}

// A value that does not start with a number makes std::stoul throw. A fresh seed is not printed
// here, so the caller must report it if a run is to be replayed.
unsigned OracleSeed(const char* Variable) {
    const char* Given = std::getenv(Variable);
    return Given ? static_cast<unsigned>(std::stoul(Given)) : std::random_device{}();
}

}  // namespace korvex::testing
