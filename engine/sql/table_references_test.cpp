// Sets of table names as conditions combine them.
#include <gtest/gtest.h>

#include "engine/sql/table_references.h"

namespace {

// A returned name keeps the spelling of the side it came from: "b" with "a;B" gives "a;B". Sets
// that only overlap, as in the last row, give an empty name and span.
TEST(TableReferences, CombineTableNamesAsSets) {
    const struct {
        const char* A;
        const char* B;
        const char* Result;
        bool Spans;
    } Cases[] = {
        {"", "", "", false},
        {"a", "", "a", false},
        {"", "B", "B", false},
        {"a", "A", "a", false},
        {"a", "b", "a;b", true},
        {"a;b", "B;A", "a;b", false},
        {"a;b;c", "C;a", "a;b;c", false},
        {"b", "a;B", "a;B", false},
        {"a;b", "c", "", true},
        {"a;b", "b;c", "", true},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(std::string(Case.A) + " + " + Case.B);
        // Fresh for each case, since CombineTableNames sets it to true but never clears it.
        bool Spans = false;
        EXPECT_EQ(rezezo::sql::CombineTableNames(Case.A, Case.B, Spans), Case.Result);
        EXPECT_EQ(Spans, Case.Spans);
    }
}

}  // namespace
