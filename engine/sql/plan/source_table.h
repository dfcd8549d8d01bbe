// TSourceTable: one table a statement reads or changes: its place in the
// text, its database, bare table name and correlation name, the cursor it
// opens, its record buffer, its row condition and the joins that start at
// it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/query_services.h"
#include "engine/core/tables/data_file.h"
#include "engine/expr/exp_tree.h"

namespace rezezo {
class TDataDirectory;
}

namespace rezezo::sql {

class TDataQuery;
class TJoin;

class TSourceTable final : public rezezo::TSourceTable {
public:
    explicit TSourceTable(TDataQuery* Query);
    // The row condition, the joins (last first), the record buffer, the
    // cursor, then the reference to the directory.
    ~TSourceTable() override;
    TSourceTable(const TSourceTable&) = delete;
    TSourceTable& operator=(const TSourceTable&) = delete;

    TDataQuery* Query;                    // the owner
    TDataDirectory* Directory = nullptr;  // once opened; one reference held
    // 1 for the driving table, its source's level + 1 through a join. As
    // wide as Position, so that no count of tables wraps and reorders a tree.
    std::int32_t JoinLevel = 0;
    // 1-based place among the statement's table references; wider than a
    // word, so that a FROM list of any length numbers its tables apart.
    std::int32_t Position = 0;
    std::string DatabaseName;  // a database name, a folder, or "Memory"
    std::string CorrelationName;
    std::uint8_t Exclusive = 0;
    std::uint16_t RecordSize = 0;
    std::unique_ptr<TRecord> RecordBuffer;  // the current row, zero-filled; null when none
    std::vector<std::unique_ptr<TJoin>> Joins;      // in the order they are positioned
    std::uint8_t AtBeginning = 0;
    std::uint8_t AtEnd = 0;
    TExpTreePtr RowCondition;
    // Records the navigation has read from the cursor since the table was
    // opened, passed over or not.
    std::uint64_t RecordsRead = 0;
    std::int32_t Line = 0;  // of the table reference, for messages
    std::int32_t Column = 0;

    TDataCursor* Cursor() const override { return Cursor_.get(); }
    // The bare table name.
    std::string TableName() const override { return TableName_; }
    // The name as written, "/" made "\".
    const std::string& NameAsWritten() const { return NameAsWritten_; }
    // Only while no cursor is open. The bare name without the engine's data
    // extension becomes the table name and, while none is set, the
    // correlation name; a path in the name, or else the statement's
    // database, gives DatabaseName. Callers keep Name within 255 characters
    // (the parser refuses longer names).
    void SetTableName(std::string_view Name) override;
    // Only while no cursor is open.
    void SetCorrelationName(std::string_view Name);

    // Opens the directory (one reference) and a source cursor on the table:
    // read-only unless RequestLive, exclusive when Exclusive is 1.
    void Open(bool RequestLive);
    void AllocRecordBuffer();
    void FreeRecordBuffer();
    // -1 "RecordID", -2 "RecordHash", 0 when the table has no such column.
    int FindFieldNumber(std::string_view Name) const;
    // The table's stored field 1.
    void GetFirstField(int& Number, std::string& Name) const;

    // The first join to Target whose kind is Kind or 0 takes Condition (an
    // empty one changes nothing): its kind becomes Kind and the condition is
    // ANDed in. Joins of another non-zero kind are passed over; with none
    // taken a new join is appended.
    void AddJoin(std::uint8_t Kind, TExpTreePtr Condition, TSourceTable* Target);
    bool HasJoin(std::uint8_t Kind, const TSourceTable* Target) const;
    // Targets of joins other than kind 0 get this level + 1, down the tree;
    // deeper than the statement has tables raises 11950 "Internal error:
    // join optimization error".
    void RenumberJoinLevels();
    // 1-based place of the last join whose target Join depends on; 0 when
    // none. A reversed join goes just after it.
    std::size_t JoinInsertPosition(const TJoin& Join) const;
    void AddRowCondition(TExpTreePtr Condition);
    // Each join's condition split (TJoin::SplitExpression).
    void OptimizeJoinConditions();
    // Each join condition bound and checked as a boolean.
    void VerifyJoinConditions(bool AllowNull);

    // ---- Navigation: each answers whether it stands on a combined row ----
    // One record of the table (deleted ones and those the row condition
    // refuses passed over) into the record buffer.
    bool FirstMatch();
    bool NextMatch();
    bool PriorMatch();
    bool LastMatch();
    // The table with every join positioned under it.
    bool FirstRow();
    bool NextRow();
    bool PriorRow();
    bool LastRow();
    // The next record of this table, its joins positioned afresh: the rest
    // of the current record's combinations are skipped.
    bool NextDrivingRow();
    // Join Index's target on its next (prior) combined row, else the joins
    // before it moved on and the target positioned afresh.
    bool AdvanceJoins(int Index);
    bool RetreatJoins(int Index);

    // Through the open cursor; nothing to search before it opens.
    bool TextSearch(std::int16_t FieldNo, std::string_view FieldName, std::string_view Words,
                    std::string_view FieldText) override;
    std::int32_t TextOccurs(std::int16_t FieldNo, std::string_view FieldName, std::string_view Words,
                            std::string_view FieldText) override;
    std::int32_t GetLastAutoInc() override;

private:
    void RenumberJoinLevels(std::size_t Depth);
    // The direction-neutral bodies of the navigation above.
    bool StepMatch(bool Backward);
    bool EdgeMatch(bool Backward);
    bool EdgeRow(bool Backward);
    bool StepRow(bool Backward);
    bool StepJoins(int Index, bool Backward);
    // Every join positioned, all of them (Stop false) or up to the first
    // that fails; true when all were positioned.
    bool PositionJoins(bool Backward, bool Stop);
    // Every join below this table has been positioned once since the
    // filters were reset: its filter built and its plan lines written.
    bool JoinsPrepared() const;
    bool IsDrivingTable() const;
    // This table and all below it past their edges, their rows NULL.
    void StandPastEdge(bool Backward);

    std::string TableName_;
    std::string NameAsWritten_;
    std::unique_ptr<TDataCursor> Cursor_;
    // The last read met the table's edge: it stands on no row.
    bool OnNoRow_ = false;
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

// Raised when the join tree is not what its building left.
inline constexpr std::string_view JoinOptimizationError = "Internal error: join optimization error";

namespace JoinKind {
inline constexpr std::uint8_t Cross = 0;
inline constexpr std::uint8_t Inner = 1;
inline constexpr std::uint8_t LeftOuter = 2;
inline constexpr std::uint8_t RightOuter = 3;
}  // namespace JoinKind

}  // namespace rezezo::sql
