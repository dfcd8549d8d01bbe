// The items of a statement's lists: select items, update targets and
// values, column and index definitions, ORDER BY and GROUP BY items, joins.
// Each keeps its owning query first and owns its trees. Names are short
// strings (the parser keeps them within 255 characters); the fields marked
// "verification" are filled after parsing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/exp_tree.h"

namespace rezezo {
class TFilter;
}

namespace rezezo::sql {

class TDataQuery;
class TSourceTable;

namespace AggregateKind {
inline constexpr std::uint8_t None = 0;
inline constexpr std::uint8_t Sum = 1;
inline constexpr std::uint8_t RunSum = 2;
inline constexpr std::uint8_t Min = 3;
inline constexpr std::uint8_t Max = 4;
inline constexpr std::uint8_t Avg = 5;
inline constexpr std::uint8_t StdDev = 6;
inline constexpr std::uint8_t Count = 8;
}  // namespace AggregateKind

class TResultField {
public:
    explicit TResultField(TDataQuery* Query) : Query(Query) {}

    TDataQuery* Query;
    TSourceTable* SourceTable = nullptr;  // verification
    std::string ColumnName;
    std::int16_t FieldNo = 0;  // verification
    std::string TableName;     // the qualifier as written
    std::uint8_t Work[4] = {};  // verification
    std::uint16_t WorkValue = 0;
    std::string ResultName;
    bool NameGenerated = true;
    std::uint16_t WorkValue2 = 0;  // verification
    std::uint8_t Work2[5] = {};
    bool Calculated = false;
    std::uint8_t AggregateKind = AggregateKind::None;
    std::uint8_t Work3[2] = {};
    bool HiddenAggregate = false;
    bool AggregateInside = false;
    std::string Text;
    TExpTreePtr Expression;
    void* WorkArea = nullptr;  // verification; not owned here
    TExpTreePtr Alias;

    // ---- Filled by select-list verification ----
    std::int32_t ResultNumber = 0;  // 1-based place in the final list
    // Of the column's expression, or of an aggregate's argument.
    std::uint8_t SourceType = 0;
    std::uint8_t SourceSubType = 0;
    std::int32_t SourceSize = 0;
    std::uint8_t SourceScale = 0;
    std::uint8_t ResultType = 0;
    std::uint8_t ResultSubType = 0;
    std::int32_t ResultSize = 0;
    std::uint8_t ResultScale = 0;
    bool CountStar = false;
    // An AVG or STDDEV column: the result-table numbers of its count and
    // (STDDEV) sum support columns.
    std::int32_t SupportCountField = 0;
    std::int32_t SupportSumField = 0;

    // Takes Name when it differs; it also names the result column while
    // none is set, unless it is "*".
    void SetColumnName(std::string_view Name);
};

class TUpdateField {
public:
    explicit TUpdateField(TDataQuery* Query) : Query(Query) {}

    TDataQuery* Query;
    TSourceTable* Column = nullptr;  // verification
    std::string ColumnName;          // "*" for an INSERT without a column list
    std::int16_t FieldNo = 0;        // verification
    std::string TableName;
    std::uint8_t Work[4] = {};
    std::uint16_t WorkValue = 0;
    std::string Text;
    TExpTreePtr Token;
};

class TUpdateValue {
public:
    explicit TUpdateValue(TDataQuery* Query) : Query(Query) {}

    TDataQuery* Query;
    std::string Text;
    TExpTreePtr Expression;
};

class TCreateField {
public:
    explicit TCreateField(TDataQuery* Query) : Query(Query) {}

    TDataQuery* Query;
    std::string ColumnName;
    std::string NewColumnName;
    std::uint8_t DataType = 0;
    std::uint8_t SubType = 0;
    std::uint16_t Size = 0;
    std::uint8_t Scale = 0;
    std::string Description;
    bool Required = false;
    bool RequiredGiven = false;
    std::uint8_t CharCase = 0;  // 0 no change, 1 lower, 2 upper
    bool CharCaseGiven = false;
    std::uint8_t CompressionLevel = 0;
    bool CompressionGiven = false;
    std::string MinValue;
    bool MinValueGiven = false;
    std::string MaxValue;
    bool MaxValueGiven = false;
    std::string DefaultValue;
    bool DefaultValueGiven = false;
    bool Add = false;
    bool Redefine = false;
    bool Drop = false;
    std::uint16_t Position = 0;  // AT n; 0 not given
    std::string Text;
    TExpTreePtr NameToken;
    TExpTreePtr NewNameToken;
    bool IfExists = false;
    bool IfNotExists = false;
};

class TCreateIndexField {
public:
    explicit TCreateIndexField(TDataQuery* Query) : Query(Query) {}

    TDataQuery* Query;
    std::string ColumnName;
    bool Descending = false;
    std::string Text;
    TExpTreePtr Token;
};

class TCreateIndex {
public:
    explicit TCreateIndex(TDataQuery* Query) : Query(Query) {}
    ~TCreateIndex() { ClearFields(); }
    TCreateIndex(const TCreateIndex&) = delete;
    TCreateIndex& operator=(const TCreateIndex&) = delete;

    TDataQuery* Query;
    std::string IndexName;  // empty for a primary key
    // A PRIMARY KEY clause, of a column or of the table.
    bool Primary = false;
    std::vector<std::unique_ptr<TCreateIndexField>> Fields;
    bool Unique = false;
    bool NoCase = false;
    std::uint8_t Compression = 0;  // 0 NONE, 1 DUPBYTE, 2 TRAILBYTE, 3 FULL
    bool Add = false;
    bool Redefine = false;
    bool Drop = false;
    std::int32_t Line = 0;
    std::int32_t Column = 0;

    // Frees the fields from the last to the first.
    void ClearFields();
};

class TOrderByField {
public:
    explicit TOrderByField(TDataQuery* Query) : Query(Query) {}

    TDataQuery* Query;
    std::string ColumnName;
    std::string TableName;
    std::uint16_t ColumnNumber = 0;  // a numeric item; 0 for a column
    bool Descending = false;
    std::string Text;
    TExpTreePtr Token;
};

class TGroupByField {
public:
    explicit TGroupByField(TDataQuery* Query) : Query(Query) {}

    TDataQuery* Query;
    std::string ColumnName;
    std::string TableName;
    std::uint16_t ColumnNumber = 0;
    std::string Text;
    TExpTreePtr Token;
};

// One join step between two source tables, made by verification.
class TJoin {
public:
    TJoin(TSourceTable* Source, TSourceTable* Target, TExpTreePtr Condition, std::uint8_t Kind)
        : Source(Source), Kind(Kind), Target(Target), Condition(std::move(Condition)) {}

    TSourceTable* Source;
    std::uint8_t Kind;
    TSourceTable* Target;
    TExpTreePtr Condition;
    TFilter* Filter = nullptr;  // on the target's cursor, which owns it
    std::uint8_t Work[3] = {};
    // The level of the condition's filter, as the last join ordering found.
    std::uint8_t OptimizeLevel = 0;
    // The target's row condition is in the plan since the last filter reset.
    bool ConditionShown = false;
    // The node the filter's linked values are evaluated into to see
    // whether they changed.
    TExpTreePtr LinkedScratch;

    TExpToken* GetExpression() const { return Condition.get(); }
    // Kind becomes the join's; a condition is ANDed in, none changes nothing.
    void AddCondition(std::uint8_t NewKind, TExpTreePtr More);
    // Every comparison's sides exchanged, its meaning kept.
    void MirrorComparisons();
    // The condition compares a column of Table, or a join below the target
    // does.
    bool DependsOn(const TSourceTable* Table) const;
    // Moves what the join does not need out of its condition: parts that
    // span tables to the target's row condition, single-table parts of an
    // inner join to WHERE.
    void SplitExpression();
    // The target on its first combined row for the source's current row
    // (its last when Backward); a LEFT OUTER join counts as positioned
    // without one, its target standing past its edge.
    bool Evaluate(bool Backward = false);
    // The condition as a filter on the target's cursor: built and switched
    // on at the first row of the source, brought up to date for every later
    // one. The plan gets the condition and its level once.
    void ApplyFilter();
    // Expression as a condition on the target alone: every part that reads
    // another table becomes a constant of that table's current row, linked
    // to its source so that the filter can refresh it.
    TExpTreePtr BuildFilterCondition(TExpToken* Expression);
    // The target's row condition written to the plan once per reset.
    void AddTargetConditionPlan();
    // The filter taken off the target's cursor and forgotten.
    void DropFilter();
};

}  // namespace rezezo::sql
