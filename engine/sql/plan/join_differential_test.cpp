// Generated joins of two to eight tables, and comma joins of up to sixteen
// linked ones, run through the statement handle and through SQLite over the
// same rows, the results compared as multisets.
// Each seed makes ten small tables (NULLs, duplicates, primary keys and
// secondary indexes on some) and a run of statements over them: comma
// joins whose FROM order is shuffled (some in every order), chains of
// INNER, LEFT and RIGHT OUTER joins, and groups with HAVING over aggregates
// of expressions. Only what both systems define alike is generated: no
// comparison meets a NULL where the two-valued NULL rules of this engine
// would tell, no division, no CASE, no ROUND.
//
// JOIN_DIFF_SEED replays one seed; JOIN_DIFF_SEEDS, JOIN_DIFF_QUERIES and
// JOIN_DIFF_BOUND widen the run (tools/join-differential does).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/testing/cursor_fields.h"
#include "engine/sql/results/canned_rows_testsupport.h"
#include "engine/sql/sql_oracle_testsupport.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/testing/run_statement.h"
#include "platform/os/codepage1250.h"

namespace {

using korvex::testing::CursorIndex;

struct TGenTable {
    std::string Name;
    int Rows = 0;
};

std::int64_t EnvNumber(const char* Name, std::int64_t Default) {
    const char* Given = std::getenv(Name);
    return Given ? std::stoll(Given) : Default;
}

// One seed's statements. Aliases t0, t1 ... stand for the chosen tables in
// the order they were chosen; the FROM list or join chain may differ.
class TJoinGenerator {
public:
    TJoinGenerator(std::mt19937& Random, const std::vector<TGenTable>& Tables, std::int64_t Bound)
        : Random_(Random), Tables_(Tables), Bound_(Bound) {}

    // The statement and, for a comma join, more orders of its FROM list.
    std::vector<std::string> Next() {
        switch (Pick(6)) {
        case 0:
        case 1: return CommaJoin();
        case 2:
        case 3: return JoinChain();
        case 4: return LinkedJoin();
        default: return Grouped();
        }
    }

private:
    int Pick(int Count) { return static_cast<int>(Random_() % static_cast<unsigned>(Count)); }
    bool Chance(int OneIn) { return Pick(OneIn) == 0; }
    template <class T>
    const T& Any(const std::vector<T>& Items) {
        return Items[static_cast<std::size_t>(Pick(static_cast<int>(Items.size())))];
    }
    static std::string T(int i) { return "t" + std::to_string(i); }

    // Count tables (fewer when the bound allows no more) whose rows
    // multiply to at most the bound.
    std::vector<const TGenTable*> Choose(int Count) {
        std::vector<const TGenTable*> All;
        for (const TGenTable& Table : Tables_) All.push_back(&Table);
        std::shuffle(All.begin(), All.end(), Random_);
        std::vector<const TGenTable*> Chosen;
        std::int64_t Product = 1;
        for (const TGenTable* Table : All) {
            if (static_cast<int>(Chosen.size()) == Count) break;
            if (Product * Table->Rows > Bound_) continue;
            Product *= Table->Rows;
            Chosen.push_back(Table);
        }
        return Chosen;
    }

    std::string Key() { return Any<std::string>({"n", "m", "n", "m", "g"}); }
    std::string Op() { return Any<std::string>({"=", "<", ">", "<=", ">=", "<>"}); }
    std::string Number() { return std::to_string(Pick(5)); }

    // A condition on columns that are never NULL: safe under NOT and OR.
    std::string Plain(const std::string& A) {
        switch (Pick(4)) {
        case 0: return A + ".n " + Op() + " " + Number();
        case 1: return A + ".m IN (" + Number() + ", " + Number() + ")";
        case 2: return A + ".g " + Op() + " " + std::to_string(Pick(9) * 0.25 - 1);
        default: return A + ".w LIKE '" + Any<std::string>({"a%", "%b", "_a%"}) + "'";
        }
    }

    std::string Compare(const std::string& A, const std::string& B) {
        return A + "." + Key() + " " + Op() + " " + B + "." + Key();
    }

    // A condition between tables A and B (and maybe C) of never-NULL
    // columns, in one of the shapes a WHERE may hold.
    std::string Between(const std::string& A, const std::string& B, const std::string& C) {
        switch (Pick(8)) {
        case 0: return "NOT (" + Compare(A, B) + ")";
        case 1: return "(" + Compare(A, B) + " OR " + Plain(Chance(2) ? A : B) + ")";
        case 2: return "NOT (" + Compare(A, B) + " OR " + Compare(B, C) + ")";
        case 3: return A + ".n IN (" + B + ".m, " + Number() + ")";
        case 4: return A + "." + Key() + " NOT IN (" + B + ".n, " + C + ".m)";
        case 5: return "(" + Compare(A, B) + " OR 1 = 0)";
        case 6: return A + ".n BETWEEN " + B + ".m AND " + C + ".n + 1";
        default: return Compare(A, B);
        }
    }

    // Links that make a tree over Count aliases: each one after the first
    // compared with an earlier one, most by equality.
    std::vector<std::string> Links(int Count) {
        std::vector<std::string> Parts;
        std::vector<int> Order(static_cast<std::size_t>(Count));
        std::iota(Order.begin(), Order.end(), 0);
        std::shuffle(Order.begin(), Order.end(), Random_);
        for (int i = 1; i < Count; ++i) {
            const std::string A = T(Order[static_cast<std::size_t>(Pick(i))]), B = T(Order[static_cast<std::size_t>(i)]);
            if (Chance(6)) continue;  // left a cross product
            const std::string Left = A + "." + Key(), Right = B + "." + Key();
            Parts.push_back(Chance(5) ? Left + " " + Op() + " " + Right
                                      : (Chance(2) ? Left + " = " + Right : Right + " = " + Left));
        }
        return Parts;
    }

    std::string Ids(int Count) {
        std::string Text;
        for (int i = 0; i < Count; ++i) Text += (i ? ", " : "") + T(i) + ".Id";
        return Text;
    }

    std::string From(const std::vector<const TGenTable*>& Chosen, const std::vector<int>& Order) {
        std::string Text;
        for (int i : Order) Text += (Text.empty() ? "" : ", ") + Chosen[static_cast<std::size_t>(i)]->Name + " " + T(i);
        return Text;
    }

    static std::string Joined(const std::vector<std::string>& Parts) {
        std::string Text;
        for (const std::string& Part : Parts) Text += (Text.empty() ? "" : " AND ") + Part;
        return Text;
    }

    std::vector<std::string> CommaJoin() {
        const std::vector<const TGenTable*> Chosen = Choose(2 + Pick(7));
        const int Count = static_cast<int>(Chosen.size());
        std::vector<std::string> Where = Links(Count);
        for (int i = Pick(3); i > 0; --i) {
            const std::string A = T(Pick(Count));
            Where.push_back(Chance(2) ? korvex::testing::OracleCondition(Random_, A, false)
                                      : Between(A, T(Pick(Count)), T(Pick(Count))));
        }
        std::vector<int> Order(static_cast<std::size_t>(Count));
        std::iota(Order.begin(), Order.end(), 0);
        const std::string Head = "SELECT " + Ids(Count) + " FROM ";
        const std::string Tail = Where.empty() ? "" : " WHERE " + Joined(Where);
        std::vector<std::string> Statements;
        if (Count <= 4 && Chance(4)) {
            // Every order of the FROM list.
            do Statements.push_back(Head + From(Chosen, Order) + Tail);
            while (std::next_permutation(Order.begin(), Order.end()));
            return Statements;
        }
        for (int i = Chance(3) ? 4 : 1; i > 0; --i) {
            std::shuffle(Order.begin(), Order.end(), Random_);
            Statements.push_back(Head + From(Chosen, Order) + Tail);
        }
        return Statements;
    }

    // Nine to sixteen aliases of the tables (a table may stand for several)
    // in a comma join, each after the first linked to an earlier one by
    // equalities that few pairs of rows meet: the same Id of one table, or
    // n and m crosswise. No product of row counts bounds these: a plan
    // through the links reads a few rows per result row.
    std::vector<std::string> LinkedJoin() {
        const int Count = 9 + Pick(8);
        std::vector<const TGenTable*> Chosen;
        for (int i = 0; i < Count; ++i) Chosen.push_back(&Any(Tables_));
        std::vector<std::string> Where;
        for (int i = 1; i < Count; ++i) {
            const int j = Pick(i);
            const std::string A = T(j), B = T(i);
            if (Chosen[static_cast<std::size_t>(i)] == Chosen[static_cast<std::size_t>(j)] && Chance(2))
                Where.push_back(Chance(2) ? A + ".Id = " + B + ".Id" : B + ".Id = " + A + ".Id");
            else
                Where.push_back(A + ".n = " + B + ".m AND " + B + ".n = " + A + ".m");
        }
        if (Chance(2)) Where.push_back(korvex::testing::OracleCondition(Random_, T(Pick(Count)), false));
        std::shuffle(Where.begin(), Where.end(), Random_);
        std::vector<int> Order(static_cast<std::size_t>(Count));
        std::iota(Order.begin(), Order.end(), 0);
        std::shuffle(Order.begin(), Order.end(), Random_);
        return {"SELECT " + Ids(Count) + " FROM " + From(Chosen, Order) + " WHERE " + Joined(Where)};
    }

    // t0 then each later alias joined to an earlier one. An INNER join
    // reads only tables outside every outer join, where both systems nest
    // the same; a RIGHT OUTER join may end a chain of INNER ones.
    std::vector<std::string> JoinChain() {
        const std::vector<const TGenTable*> Chosen = Choose(2 + Pick(5));
        const int Count = static_cast<int>(Chosen.size());
        std::vector<bool> Outer(static_cast<std::size_t>(Count), false);
        std::string Text = Chosen[0]->Name + " " + T(0);
        bool AllInner = true;
        for (int i = 1; i < Count; ++i) {
            std::vector<int> Inside;
            for (int j = 0; j < i; ++j)
                if (!Outer[static_cast<std::size_t>(j)]) Inside.push_back(j);
            const bool Last = i == Count - 1;
            int Kind = Pick(5);  // 0-2 INNER, 3 LEFT, 4 RIGHT
            if (Kind == 4 && !(Last && AllInner)) Kind = 3;
            if (Kind < 3 && Inside.empty()) Kind = 3;
            const int Source = Kind < 3 ? Any(Inside) : Pick(i);
            const std::string S = T(Source), Target = T(i);
            std::string On = S + "." + Key() + (Kind == 4 || Chance(3) ? " = " : " " + Op() + " ") + Target + "." + Key();
            if (Kind != 4 && Chance(3)) On += " AND " + korvex::testing::OracleCondition(Random_, Kind < 3 ? S : Target, false);
            const char* Words[] = {" INNER JOIN ", " JOIN ", " INNER JOIN ", " LEFT OUTER JOIN ", " RIGHT OUTER JOIN "};
            Text += Words[Kind] + Chosen[static_cast<std::size_t>(i)]->Name + " " + Target + " ON " + On;
            if (Kind == 3) Outer[static_cast<std::size_t>(i)] = true;
            if (Kind == 4) std::fill(Outer.begin(), Outer.begin() + i, true);
            AllInner = AllInner && Kind < 3;
        }
        std::vector<std::string> Where;
        for (int n = Pick(4); n > 0; --n) {
            const int A = Pick(Count), B = Pick(Count);
            const bool AOuter = Outer[static_cast<std::size_t>(A)], BOuter = Outer[static_cast<std::size_t>(B)];
            if (Chance(2) || A == B) {
                Where.push_back(korvex::testing::OracleCondition(Random_, T(A), AOuter));
                continue;
            }
            // A row made up of NULLs is tested only where both systems
            // agree on it: the comparison stands behind IS NOT NULL.
            std::string Guard;
            if (AOuter) Guard += T(A) + ".Id IS NOT NULL AND ";
            if (BOuter) Guard += T(B) + ".Id IS NOT NULL AND ";
            const std::string Part = Guard.empty() ? Between(T(A), T(B), T(A)) : Compare(T(A), T(B));
            Where.push_back(Guard.empty() ? Part : "(" + Guard + Part + ")");
        }
        return {"SELECT " + Ids(Count) + " FROM " + Text + (Where.empty() ? "" : " WHERE " + Joined(Where))};
    }

    std::vector<std::string> Grouped() {
        const std::vector<const TGenTable*> Chosen = Choose(1 + Pick(4));
        const int Count = static_cast<int>(Chosen.size());
        std::vector<int> Order(static_cast<std::size_t>(Count));
        std::iota(Order.begin(), Order.end(), 0);
        std::shuffle(Order.begin(), Order.end(), Random_);
        const auto Alias = [&] { return T(Pick(Count)); };
        const std::vector<std::string> Aggregates = {
            "SUM(" + Alias() + ".m + 1)", "MAX(" + Alias() + ".g * 2)", "SUM(abs(" + Alias() + ".g))",
            "MIN(" + Alias() + ".n - " + Alias() + ".m)", "COUNT(*)", "SUM(" + Alias() + ".n)"};
        std::vector<std::string> Picked = {Any(Aggregates)};
        if (Chance(2)) Picked.push_back(Any(Aggregates));
        const std::string Group = Alias() + "." + Any<std::string>({"n", "m"});
        std::string Select = "SELECT " + Group;
        for (const std::string& Aggregate : Picked) Select += ", " + Aggregate;
        std::string Having = Any(Picked) + " " + Op() + " " + std::to_string(Pick(9) - 2);
        if (Chance(3)) Having += (Chance(2) ? " AND " : " OR ") + Any(Picked) + " > " + Number();
        const std::vector<std::string> Where = Links(Count);
        return {Select + " FROM " + From(Chosen, Order) + (Where.empty() ? "" : " WHERE " + Joined(Where)) +
                " GROUP BY " + Group + " HAVING " + Having};
    }

    std::mt19937& Random_;
    const std::vector<TGenTable>& Tables_;
    std::int64_t Bound_;
};

class JoinDifferential : public korvex::testing::SqlStatementTest {
protected:
    // Ten tables of 1 to 30 rows for Seed, named after it; some with a
    // primary key on Id, some with secondary indexes.
    std::vector<TGenTable> MakeTables(std::mt19937& Random, unsigned Seed) {
        std::vector<int> Sizes = {1, 1, 2, 3, 4, 5, 7, 10, 16, 30};
        std::shuffle(Sizes.begin(), Sizes.end(), Random);
        std::vector<TGenTable> Tables;
        for (std::size_t i = 0; i < Sizes.size(); ++i) {
            korvex::testing::TSqlTableSpec Spec = korvex::testing::OracleTableSpec();
            if (Random() % 2) {
                Spec.Indexes = {CursorIndex("", {1})};
                const std::vector<std::int16_t> Secondary = {2, 3, 4};
                for (std::int16_t Field : Secondary)
                    if (Random() % 2) Spec.Indexes.push_back(CursorIndex("By" + std::to_string(Field), {Field}, false));
            }
            for (int Row = 0; Row < Sizes[i]; ++Row) Spec.Rows.push_back(korvex::testing::OracleRow(Random, ++Id_));
            const std::string Name = "g" + std::to_string(Seed) + "_" + std::to_string(i);
            Oracle.AddTable(*Own, Name, Spec);
            Tables.push_back({Name, Sizes[i]});
        }
        return Tables;
    }

    std::string Ours(const std::string& Sql) {
        try {
            korvex::testing::TStatementRun Run = korvex::testing::RunStatement(*Own, Sql);
            if (!Run.Result) return "no result";
            return korvex::testing::CannedRowsText(korvex::testing::Sorted(korvex::testing::CannedRows(*Run.Result)));
        } catch (const std::exception& Error) {
            return std::string("error: ") + Error.what();
        }
    }

    // Queries statements of Seed: the counts of the run go to Figures.
    struct TFigures {
        int Queries = 0, Equal = 0, Different = 0, Errors = 0;
    };
    void RunSeed(unsigned Seed, int Queries, std::int64_t Bound, TFigures& Figures) {
        std::mt19937 Random(Seed);
        const std::vector<TGenTable> Tables = MakeTables(Random, Seed);
        TJoinGenerator Generator(Random, Tables, Bound);
        for (int Query = 0; Query < Queries; ++Query)
            for (const std::string& Sql : Generator.Next()) {
                ++Figures.Queries;
                const std::string Theirs = korvex::testing::CannedRowsText(
                    korvex::testing::Sorted(Oracle.SelectText(korvex::os::Cp1250ToUtf8(Sql))));
                const std::string Got = Ours(Sql);
                if (Got == Theirs) {
                    ++Figures.Equal;
                    continue;
                }
                ++(Got.rfind("error: ", 0) == 0 ? Figures.Errors : Figures.Different);
                if (Figures.Errors + Figures.Different <= 5)
                    ADD_FAILURE() << "seed " << Seed << " (JOIN_DIFF_SEED=" << Seed << "), query " << Query << ":\n"
                                  << Sql << "\nours:\n" << Got << "\nSQLite:\n" << Theirs;
            }
    }

    korvex::testing::TSqliteOracle Oracle;
    int Id_ = 0;
};

TEST_F(JoinDifferential, GeneratedJoinsSelectWhatSqliteSelects) {
    std::vector<unsigned> Seeds = {11, 23, 47, 101, 233, 389, 521, 787, 1009, 2027};
    if (std::getenv("JOIN_DIFF_SEED")) Seeds = {korvex::testing::OracleSeed("JOIN_DIFF_SEED")};
    for (std::int64_t i = EnvNumber("JOIN_DIFF_SEEDS", 0); i > 0; --i) Seeds.push_back(Seeds.back() * 7919u + 17u);
    const int Queries = static_cast<int>(EnvNumber("JOIN_DIFF_QUERIES", 20));
    const std::int64_t Bound = EnvNumber("JOIN_DIFF_BOUND", 100000);
    TFigures Figures;
    for (unsigned Seed : Seeds) {
        RunSeed(Seed, Queries, Bound, Figures);
        if (Figures.Different + Figures.Errors > 20) break;
    }
    std::cout << "join differential: " << Figures.Queries << " queries, " << Figures.Equal << " equal, "
              << Figures.Different << " different, " << Figures.Errors << " errors\n";
    EXPECT_EQ(Figures.Equal, Figures.Queries);
}

}  // namespace
