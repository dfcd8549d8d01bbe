// TSourceTable: one table a statement reads or changes, as far as parsing
// fills it: its number and position in the text, the name as written, the
// bare table name and the correlation name. Opening, the directory and the
// joins come with verification and execution.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/query_services.h"
#include "engine/expr/exp_tree.h"

namespace rezezo {
class TDataDirectory;
}

namespace rezezo::sql {

class TDataQuery;

class TSourceTable final : public rezezo::TSourceTable {
public:
    explicit TSourceTable(TDataQuery* Query) : Query(Query) {}
    TSourceTable(const TSourceTable&) = delete;
    TSourceTable& operator=(const TSourceTable&) = delete;

    TDataQuery* Query;                    // the owner
    TDataDirectory* Directory = nullptr;  // once opened
    std::uint16_t JoinLevel = 0;
    // 1-based place among the statement's table references; wider than a
    // word, so that a FROM list of any length numbers its tables apart.
    std::int32_t Position = 0;
    std::string DatabaseName;
    std::string CorrelationName;
    std::uint8_t Exclusive = 0;
    std::int32_t Line = 0;    // of the table reference, for messages
    std::int32_t Column = 0;

    TDataCursor* Cursor() const override { return nullptr; }
    // The bare table name.
    std::string TableName() const override { return TableName_; }
    // The name as written, "/" made "\"; a database qualifier or path in it
    // is resolved against the statement's directory once one exists.
    const std::string& NameAsWritten() const { return NameAsWritten_; }
    // The bare name without the engine's data extension becomes the table
    // name and, while none is set, the correlation name. Callers keep Name
    // within 255 characters (the parser refuses longer names).
    void SetTableName(std::string_view Name) override;
    // Only while no cursor is open.
    void SetCorrelationName(std::string_view Name);

    // Until the table opens a cursor there is nothing to search: no match,
    // no occurrence, no auto-increment value.
    bool TextSearch(std::int16_t, std::string_view, std::string_view, std::string_view) override { return false; }
    std::int32_t TextOccurs(std::int16_t, std::string_view, std::string_view, std::string_view) override {
        return 0;
    }
    std::int32_t GetLastAutoInc() override { return 0; }

private:
    std::string TableName_;
    std::string NameAsWritten_;
};

// One JOIN ... ON clause as written; verification turns it into a join and
// takes the condition along. Until then the condition is its own.
class TJoinExpression {
public:
    TJoinExpression(TDataQuery* Query, TSourceTable* Table, TExpTreePtr Condition, std::uint8_t Kind)
        : Query(Query), Kind(Kind), Table(Table), Condition(std::move(Condition)) {}

    TDataQuery* Query;
    std::uint8_t Kind;    // JoinKind
    TSourceTable* Table;  // the table the clause names; owned by the query
    TExpTreePtr Condition;
};

namespace JoinKind {
inline constexpr std::uint8_t Cross = 0;
inline constexpr std::uint8_t Inner = 1;
inline constexpr std::uint8_t LeftOuter = 2;
inline constexpr std::uint8_t RightOuter = 3;
}  // namespace JoinKind

}  // namespace rezezo::sql
