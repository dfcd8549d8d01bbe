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
#include "engine/expr/exp_token.h"
#include "engine/expr/exp_values.h"
#include "platform/os/codepage1250.h"

namespace korvex::testing {

namespace {

struct TStatementCloser {
    void operator()(sqlite3_stmt* Statement) const { sqlite3_finalize(Statement); }
};
using TSqliteStatement = std::unique_ptr<sqlite3_stmt, TStatementCloser>;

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

void TSqliteOracle::Execute(const std::string& Sql) {
    char* Message = nullptr;
    if (sqlite3_exec(Db_, Sql.c_str(), nullptr, nullptr, &Message) != SQLITE_OK) {
        const std::string Text = Message ? Message : "?";
        sqlite3_free(Message);
        throw std::runtime_error("SQLite: " + Text + " in: " + Sql);
    }
}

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
        Create += (Fields.empty() ? "" : ", ") + Field->FieldName() + " " + ColumnAffinity(Field->EngineDataType());
        Insert += Fields.empty() ? "?" : ", ?";
        Fields.push_back(Field);
    }
    Execute(Create + ")");
    sqlite3_stmt* Raw = nullptr;
    if (sqlite3_prepare_v2(Db_, (Insert + ")").c_str(), -1, &Raw, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(Db_));
    TSqliteStatement Statement(Raw);
    auto Record = Cursor.Table()->AllocRecord();
    Record->SetSize(Cursor.GetRecordSize());
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(Record->Data.get()) == 0) {
        if (Record->GetStatus() != 0) continue;
        sqlite3_reset(Raw);
        for (std::size_t i = 0; i < Fields.size(); ++i) {
            rezezo::TExpToken Value;
            Value.FieldNo = Fields[i]->FieldNo();
            Cursor.ReadColumnValue(*Fields[i], *Record, Value);
            const int At = static_cast<int>(i + 1);
            if (Value.IsNull) {
                sqlite3_bind_null(Raw, At);
                continue;
            }
            switch (Fields[i]->EngineDataType()) {
            case rezezo::TypeString: {
                const std::string Text = korvex::os::Cp1250ToUtf8(rezezo::ReadTextValue(Value));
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
    if (Bind) Bind(Raw);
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

}  // namespace korvex::testing
