// Navigation of join trees built by hand, against a nested loop written
// here: forward, backward and by driving record, with deleted records, NULL
// keys, duplicates and LEFT OUTER targets without a match; then the column
// values read on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_directory_testsupport.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_tree.h"
#include "engine/sql/verify/column_binding.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/plan/source_table.h"
#include "engine/sql/testing/sql_tables.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

using korvex::testing::CursorField;
using rezezo::TExpToken;
using rezezo::TExpTreePtr;
using rezezo::sql::TDataQuery;
using rezezo::sql::TJoin;
using rezezo::sql::TQueryStatement;

constexpr int NoKey = -1000;  // a NULL key

struct TNavRow {
    int Id = 0;
    int Key = NoKey;
    bool Deleted = false;
};

struct TNavJoin {
    int Source = 0;  // tables by their place in the FROM list
    int Target = 0;
    std::uint8_t Kind = 0;
};

// One id per table a row, -1 for NULL.
using TCombined = std::vector<int>;

// The nested loop: Target's rows for the current ids of the tables before
// it, each with the rows its joins give, the later joins turning fastest.
class TNestedLoop {
public:
    TNestedLoop(const std::vector<std::vector<TNavRow>>& Tables, const std::vector<TNavJoin>& Joins)
        : Tables_(Tables), Joins_(Joins) {}

    std::vector<TCombined> Rows() const {
        TCombined Start(Tables_.size(), -1);
        return RowsOf(0, Start);
    }

private:
    int KeyOf(int Table, int Id) const {
        for (const TNavRow& Row : Tables_[static_cast<std::size_t>(Table)])
            if (Row.Id == Id) return Row.Key;
        return NoKey;
    }

    const TNavJoin* JoinInto(int Table) const {
        for (const TNavJoin& Join : Joins_)
            if (Join.Target == Table) return &Join;
        return nullptr;
    }

    void Clear(int Table, TCombined& Row) const {
        Row[static_cast<std::size_t>(Table)] = -1;
        for (const TNavJoin& Join : Joins_)
            if (Join.Source == Table) Clear(Join.Target, Row);
    }

    std::vector<TCombined> RowsOf(int Table, const TCombined& Outer) const {
        std::vector<TCombined> Out;
        const TNavJoin* Into = JoinInto(Table);
        for (const TNavRow& Row : Tables_[static_cast<std::size_t>(Table)]) {
            if (Row.Deleted) continue;
            if (Into && Into->Kind != 0) {
                const int SourceId = Outer[static_cast<std::size_t>(Into->Source)];
                const int SourceKey = SourceId < 0 ? NoKey : KeyOf(Into->Source, SourceId);
                // The engine's comparison: NULL equals NULL and differs
                // from every value.
                if (Row.Key != SourceKey) continue;
            }
            std::vector<TCombined> Combos{Outer};
            Combos.front()[static_cast<std::size_t>(Table)] = Row.Id;
            for (const TNavJoin& Join : Joins_) {
                if (Join.Source != Table) continue;
                std::vector<TCombined> Next;
                for (const TCombined& Combo : Combos) {
                    std::vector<TCombined> Below = RowsOf(Join.Target, Combo);
                    if (Below.empty() && Join.Kind == 2) {
                        Below.push_back(Combo);
                        Clear(Join.Target, Below.back());
                    }
                    Next.insert(Next.end(), Below.begin(), Below.end());
                }
                Combos = std::move(Next);
            }
            Out.insert(Out.end(), Combos.begin(), Combos.end());
        }
        return Out;
    }

    const std::vector<std::vector<TNavRow>>& Tables_;
    const std::vector<TNavJoin>& Joins_;
};

std::string Text(const std::vector<TCombined>& Rows) {
    std::string Out;
    for (const TCombined& Row : Rows) {
        if (!Out.empty()) Out += " ";
        for (std::size_t i = 0; i < Row.size(); ++i) Out += (i ? "," : "") + std::to_string(Row[i]);
    }
    return Out;
}

class Navigation : public ::testing::Test {
protected:
    void SetUp() override { Own = &Sessions.Open(Dir.path().string() + "/"); }

    // Tables n0, n1, ... made afresh with the rows given (deleted ones as
    // deleted records), a statement over them and the joins built by hand,
    // each target of a join of kind 1 or 2 with the row condition
    // "target.k = source.k".
    TDataQuery& Build(const std::vector<std::vector<TNavRow>>& Tables, const std::vector<TNavJoin>& Joins) {
        Statement.reset();
        ++Round;
        std::string From;
        for (std::size_t i = 0; i < Tables.size(); ++i) {
            korvex::testing::TSqlTableSpec Spec;
            Spec.Fields = {CursorField(1, "id", rezezo::TypeInteger), CursorField(2, "k", rezezo::TypeInteger)};
            // Deleted records go last, so that no later append takes their
            // place and the natural order stays the list's.
            for (const bool Deleted : {false, true})
                for (const TNavRow& Row : Tables[i]) {
                    if (Row.Deleted != Deleted) continue;
                    Spec.Rows.push_back(std::string(Deleted ? "-" : "") + "id=" + std::to_string(Row.Id) +
                                        (Row.Key == NoKey ? ";k" : ";k=" + std::to_string(Row.Key)));
                }
            const std::string Name = "n" + std::to_string(Round) + "_" + std::to_string(i);
            korvex::testing::MakeSqlTable(*Own, Name, Spec);
            From += (i ? ", " : "") + Name + " t" + std::to_string(i);
        }
        std::string Where;
        for (const TNavJoin& Join : Joins)
            if (Join.Kind != 0)
                Where += std::string(Where.empty() ? " WHERE " : " AND ") + "(t" + std::to_string(Join.Target) +
                         ".k = t" + std::to_string(Join.Source) + ".k)";
        Statement = std::make_unique<TQueryStatement>(*Own);
        Statement->Parse("SELECT * FROM " + From + Where, 1, 1);
        TDataQuery& Q = Statement->Query();
        Q.OpenSourceTables();
        Q.AllocRecordBuffers();
        if (Q.WhereTree) Q.VerifyWhere(true);
        std::vector<TExpTreePtr> Conditions;
        Detach(Q.WhereTree.release(), Conditions);
        std::size_t Next = 0;
        for (const TNavJoin& Join : Joins) {
            auto* Source = Q.SourceTables[static_cast<std::size_t>(Join.Source)].get();
            auto* Target = Q.SourceTables[static_cast<std::size_t>(Join.Target)].get();
            Source->Joins.push_back(std::make_unique<TJoin>(Source, Target, nullptr, Join.Kind));
            if (Join.Kind != 0) Target->RowCondition = std::move(Conditions.at(Next++));
        }
        return Q;
    }

    // The conditions ANDed in Tree, in text order; the AND nodes freed.
    static void Detach(TExpToken* Tree, std::vector<TExpTreePtr>& Out) {
        if (!Tree) return;
        if (Tree->Kind == rezezo::TokenKind::BinaryOperator && Tree->Code == rezezo::ExpOperatorCode::And) {
            Detach(Tree->Left, Out);
            Detach(Tree->Right, Out);
            Tree->Left = Tree->Right = nullptr;
            rezezo::FreeExpressionTree(Tree);
            return;
        }
        Out.emplace_back(Tree);
    }

    // Each table's id in its current row, -1 when it reads NULL.
    static TCombined Current(const TDataQuery& Q) {
        TCombined Row;
        for (const auto& Table : Q.SourceTables) {
            std::int32_t Id = 0;
            bool IsNull = true;
            Table->Cursor()->GetPhysicalField(1, *Table->RecordBuffer, &Id, IsNull);
            Row.push_back(IsNull ? -1 : Id);
        }
        return Row;
    }

    static std::vector<TCombined> Forward(TDataQuery& Q) {
        std::vector<TCombined> Out;
        auto& Driver = *Q.GetFirstSourceTable();
        for (bool On = Driver.FirstRow(); On; On = Driver.NextRow()) Out.push_back(Current(Q));
        return Out;
    }

    // Read from the end, given in forward order.
    static std::vector<TCombined> Backward(TDataQuery& Q) {
        std::vector<TCombined> Out;
        auto& Driver = *Q.GetFirstSourceTable();
        for (bool On = Driver.LastRow(); On; On = Driver.PriorRow()) Out.push_back(Current(Q));
        std::reverse(Out.begin(), Out.end());
        return Out;
    }

    korvex::testing::TSessionFixture Sessions;
    korvex::testing::TempDir Dir;
    rezezo::TDataDirectory* Own = nullptr;
    std::unique_ptr<TQueryStatement> Statement;
    int Round = 0;
};

// a: five rows, one with a NULL key; b: three rows, one key that no a row
// has, and a deleted record whose key a row of a would match; c: three.
const std::vector<std::vector<TNavRow>> SmallTables = {
    {{1, 1}, {2, 2}, {3, 2}, {4, 3}, {5, NoKey}},
    {{11, 2}, {12, 1}, {13, 9}, {14, 3, true}},
    {{21, 1}, {22, 2}, {23, 9}},
};

TEST_F(Navigation, HandBuiltTreesGiveTheNestedLoopsRows) {
    const struct {
        const char* Name;
        std::vector<TNavJoin> Joins;
        const char* Expected;  // written out for the outer join's tree
    } Trees[] = {
        {"inner and cross", {{0, 1, 1}, {0, 2, 0}}, nullptr},
        // The unmatched rows of a come once each, b and c NULL; the deleted
        // record 14 never matches a's row 4.
        {"left outer over inner", {{0, 1, 2}, {1, 2, 1}}, "1,12,21 2,11,22 3,11,22 4,-1,-1 5,-1,-1"},
        {"inner over left outer", {{0, 1, 1}, {1, 2, 2}}, "1,12,21 2,11,22 3,11,22"},
        {"cross over inner", {{0, 1, 0}, {1, 2, 1}}, nullptr},
        {"two outer joins", {{0, 1, 2}, {0, 2, 2}}, nullptr},
    };
    for (const auto& Tree : Trees) {
        SCOPED_TRACE(Tree.Name);
        TDataQuery& Q = Build(SmallTables, Tree.Joins);
        const std::string Expected = Text(TNestedLoop(SmallTables, Tree.Joins).Rows());
        if (Tree.Expected) {
            EXPECT_EQ(Expected, Tree.Expected);
        }
        EXPECT_EQ(Text(Forward(Q)), Expected);
        EXPECT_EQ(Text(Backward(Q)), Expected);
    }
}

TEST_F(Navigation, NextDrivingRowSkipsTheRestOfADrivingRecord) {
    TDataQuery& Q = Build(SmallTables, {{0, 1, 1}, {0, 2, 0}});
    auto& Driver = *Q.GetFirstSourceTable();
    std::vector<TCombined> Rows;
    for (bool On = Driver.FirstRow(); On; On = Driver.NextDrivingRow()) Rows.push_back(Current(Q));
    EXPECT_EQ(Text(Rows), "1,12,21 2,11,21 3,11,21");
    EXPECT_EQ(Driver.AtEnd, 1);
}

TEST_F(Navigation, SeededTreesForwardAndBackward) {
    const unsigned Seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(Seed));
    std::mt19937 Random(Seed);
    auto Pick = [&](int Low, int High) { return std::uniform_int_distribution<int>(Low, High)(Random); };
    for (int Round = 0; Round < 12; ++Round) {
        const int Count = Pick(2, 4);
        // Each table hangs under an earlier one. Below an outer join's
        // target, whose NULL row positions its own joins too, no cross join
        // and no NULL key is drawn: there a NULL row would meet rows of its
        // own, which no plain nested loop gives.
        std::vector<TNavJoin> Joins;
        std::vector<bool> UnderOuter(static_cast<std::size_t>(Count), false);
        std::vector<bool> NoNulls(static_cast<std::size_t>(Count), false);
        for (int Target = 1; Target < Count; ++Target) {
            const int Source = Pick(0, Target - 1);
            const bool Below = UnderOuter[static_cast<std::size_t>(Source)];
            const auto Kind = static_cast<std::uint8_t>(Pick(Below ? 1 : 0, 2));
            UnderOuter[static_cast<std::size_t>(Target)] = Below || Kind == 2;
            NoNulls[static_cast<std::size_t>(Target)] = Below;
            Joins.push_back({Source, Target, Kind});
        }
        std::vector<std::vector<TNavRow>> Tables(static_cast<std::size_t>(Count));
        int Id = 1;
        for (std::size_t t = 0; t < Tables.size(); ++t) {
            // Up to 30 rows, fewer the more tables, so that cross joins stay
            // cheap.
            const int Size = Pick(0, Count == 2 ? 30 : Count == 3 ? 15 : 8);
            for (int i = 0; i < Size; ++i)
                Tables[t].push_back({Id++, !NoNulls[t] && Pick(0, 4) == 0 ? NoKey : Pick(0, 4), Pick(0, 9) == 0});
        }
        std::string Shape;
        for (const TNavJoin& Join : Joins)
            Shape += std::to_string(Join.Source) + "-" + std::to_string(Join.Kind) + "-" + std::to_string(Join.Target) + " ";
        SCOPED_TRACE("round " + std::to_string(Round) + " joins " + Shape);
        TDataQuery& Q = Build(Tables, Joins);
        const std::vector<TCombined> Rows = TNestedLoop(Tables, Joins).Rows();
        const std::string Expected = Text(Rows);
        ASSERT_EQ(Text(Forward(Q)), Expected);
        ASSERT_EQ(Text(Backward(Q)), Expected);
    }
}

// Column values read row by row: a large memo whole, a NULL memo as one
// zero, a NULL text empty after a row with text, no BLOB left open.
TEST_F(Navigation, ColumnValuesOfEachRow) {
    korvex::testing::TSqlTableSpec Spec;
    Spec.Fields = {CursorField(1, "Naziv", rezezo::TypeString, 0, 20),
                   CursorField(2, "Opomba", rezezo::TypeBLOB, rezezo::SubTypeMemo, 0),
                   CursorField(3, "Kolicina", rezezo::TypeInteger)};
    const std::string Large(100 * 1024, 'm');
    Spec.Rows = {"Naziv=Kava;Opomba=" + Large + ";Kolicina=7", "Naziv;Opomba;Kolicina"};
    korvex::testing::MakeSqlTable(*Own, "Opombe", Spec);
    Statement = std::make_unique<TQueryStatement>(*Own);
    Statement->Parse("SELECT * FROM Opombe WHERE Naziv = '' AND Opomba = '' AND Kolicina = 0", 1, 1);
    TDataQuery& Q = Statement->Query();
    Q.OpenSourceTables();
    Q.AllocRecordBuffers();
    Q.VerifyWhere(true);
    TExpToken* Where = Q.WhereTree.get();
    TExpToken* Naziv = Where->Left->Left->Left;
    TExpToken* Opomba = Where->Left->Right->Left;
    TExpToken* Kolicina = Where->Right->Left;
    auto& Table = *Q.GetFirstSourceTable();
    auto Read = [&] {
        for (TExpToken* Column : {Naziv, Opomba, Kolicina})
            EXPECT_TRUE(rezezo::sql::SourceColumnValue(&Q.SelfContext(), nullptr, Column));
        EXPECT_EQ(Table.Cursor()->OpenBlobCount(), 0u);
    };
    ASSERT_TRUE(Table.FirstRow());
    Read();
    EXPECT_STREQ(reinterpret_cast<const char*>(Naziv->Value()), "Kava");
    ASSERT_EQ(Opomba->ValueSize(), static_cast<std::int32_t>(Large.size() + 1));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Opomba->Value())), Large);
    ASSERT_TRUE(Table.NextRow());
    Read();
    EXPECT_TRUE(Naziv->IsNull);
    EXPECT_EQ(Naziv->ValueSize(), 1);
    EXPECT_EQ(Naziv->Value()[0], 0);
    EXPECT_TRUE(Opomba->IsNull);
    ASSERT_EQ(Opomba->ValueSize(), 1);
    EXPECT_EQ(Opomba->Value()[0], 0);
    EXPECT_TRUE(Kolicina->IsNull);
    std::int32_t Zero = -1;
    std::memcpy(&Zero, Kolicina->Value(), sizeof Zero);
    EXPECT_EQ(Zero, 0);
    EXPECT_FALSE(Table.NextRow());
}

}  // namespace
