// Plan lines: texts wrapped at their width, collected on the statement.
#include <gtest/gtest.h>

#include <string>

#include "engine/sql/query_statement.h"

namespace {

using rezezo::sql::WrapPlanText;

// Every case wraps at width 10. A line may fill all ten columns, and the space, comma or dash it
// breaks after stays at its end: "abc def " keeps its space as the eighth character.
TEST(PlanLines, WrapBreaksAfterSpacesCommasAndDashes) {
    const struct {
        std::string Text;
        std::string Wrapped;
    } Cases[] = {
        {"", ""},
        {"exactly10!", "exactly10!"},
        {"abc def ghi jkl", "abc def \r\nghi jkl"},
        {"a,b,c,d,e,f,g", "a,b,c,d,e,\r\nf,g"},
        {"one-two-three", "one-two-\r\nthree"},
        // No break character: cut at the width.
        {"abcdefghijklmnopqrstuvwxy", "abcdefghij\r\nklmnopqrst\r\nuvwxy"},
        // A line end of the text starts the count afresh.
        {"line one\r\nline two is long", "line one\r\nline two \r\nis long"},
        {"short\nabcdefghijkl", "short\nabcdefghij\r\nkl"},
    };
    for (const auto& Case : Cases) EXPECT_EQ(WrapPlanText(Case.Text, 10), Case.Wrapped) << Case.Text;
}

TEST(PlanLines, EveryLineFitsEightyColumns) {
    const std::string Long(200, 'x');
    std::string Words;
    // Neither text holds a line end, so each one found below was put in by the wrapping.
    for (int i = 0; i < 40; ++i) Words += "word" + std::to_string(i) + (i % 3 ? " " : ", ") + "semi-long ";
    for (const std::string& Text : {Long, Words}) {
        const std::string Wrapped = WrapPlanText(Text);
        std::string Joined;
        std::size_t Start = 0;
        for (std::size_t End; (End = Wrapped.find("\r\n", Start)) != std::string::npos; Start = End + 2) {
            EXPECT_LE(End - Start, 80u);
            Joined += Wrapped.substr(Start, End - Start);
        }
        // The last line has no line end after it, so the loop leaves it to be measured here.
        EXPECT_LE(Wrapped.size() - Start, 80u);
        Joined += Wrapped.substr(Start);
        // Only line ends went in.
        EXPECT_EQ(Joined, Text);
    }
    // One full line of 80 and its two-character line end make 82.
    EXPECT_EQ(WrapPlanText(Long).substr(0, 82), std::string(80, 'x') + "\r\n");
}

TEST(PlanLines, CollectedOnTheStatement) {
    rezezo::sql::TQueryStatement Statement("shop");
    rezezo::sql::TDataQuery& Query = Statement.Query();
    EXPECT_FALSE(Query.GetGeneratePlan());
    Statement.GeneratePlan = true;
    // The flag is read through to the statement, so setting it after the query was obtained still
    // counts.
    EXPECT_TRUE(Query.GetGeneratePlan());
    rezezo::sql::AddPlanLine(Query, "First");
    rezezo::sql::AddPlanLine(Query, "");
    rezezo::sql::AddPlanLine(Query, std::string(85, 'y'));
    // The empty text takes an entry of its own, and the 85 characters stay one entry though they
    // show as lines of 80 and 5.
    ASSERT_EQ(Statement.PlanLines.size(), 3u);
    EXPECT_EQ(Statement.PlanText(), "First\r\n\r\n" + std::string(80, 'y') + "\r\nyyyyy");
}

}  // namespace
