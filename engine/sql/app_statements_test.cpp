// The SELECT statements the application sends, as its query component
// hands them to the engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/sql/testing/parse_sql.h"
#include "engine/sql/testing/sql_dump.h"

namespace rezezo::sql {
namespace {

using korvex::testing::CheckParameterList;
using korvex::testing::DumpDataQuery;
using korvex::testing::ParseSql;

struct TAppStatement {
    std::string Name;
    std::vector<std::string> Markers;
    std::string Text;  // lines joined with CR LF
};

// Entries of testdata/app_statements.sql: "-- Name: markers", then the
// lines of the text up to a blank line.
std::vector<TAppStatement> LoadAppStatements() {
    const auto Path = std::filesystem::path(__FILE__).parent_path() / "testdata" / "app_statements.sql";
    std::ifstream File(Path);
    EXPECT_TRUE(File) << Path;
    std::vector<TAppStatement> Entries;
    bool InEntry = false;
    std::string Line;
    while (std::getline(File, Line)) {
        if (Line.rfind("#", 0) == 0) continue;
        if (Line.empty()) {
            InEntry = false;
            continue;
        }
        if (Line.rfind("-- ", 0) == 0) {
            TAppStatement Entry;
            const std::size_t Colon = Line.find(':');
            Entry.Name = Line.substr(3, Colon - 3);
            std::istringstream Names(Line.substr(Colon + 1));
            for (std::string Marker; Names >> Marker;) Entry.Markers.push_back(Marker);
            Entries.push_back(Entry);
            InEntry = true;
            continue;
        }
        EXPECT_TRUE(InEntry) << Line;
        std::string& Text = Entries.back().Text;
        if (!Text.empty()) Text += "\r\n";
        Text += Line;
    }
    return Entries;
}

const TAppStatement* FindEntry(const std::vector<TAppStatement>& Entries, const std::string& Name) {
    for (const TAppStatement& Entry : Entries)
        if (Entry.Name == Name) return &Entry;
    ADD_FAILURE() << "no entry " << Name;
    return nullptr;
}

class AppStatements : public ::testing::Test {
protected:
    korvex::testing::InstalledEngine Engine_;
    std::vector<TAppStatement> Entries_ = LoadAppStatements();
};

TEST_F(AppStatements, EveryOneParsesWithItsMarkers) {
    ASSERT_GE(Entries_.size(), 20u);
    for (const TAppStatement& Entry : Entries_) {
        auto Parsed = ParseSql(Entry.Text);
        ASSERT_FALSE(Parsed.Error.has_value()) << Entry.Name << ": " << Parsed.Error->what();
        EXPECT_EQ(Parsed.Statement->StatementKind, StatementKind::Select) << Entry.Name;
        EXPECT_EQ(Parsed.Statement->ParamCount, static_cast<std::int32_t>(Entry.Markers.size())) << Entry.Name;
        EXPECT_EQ(CheckParameterList(*Parsed.Statement), "") << Entry.Name;
        EXPECT_EQ(Parsed.Statement->Query().StatementText(), Entry.Text) << Entry.Name;
    }
}

TEST_F(AppStatements, EveryPrefixEndsInAStatementOrAParseError) {
    for (const TAppStatement& Entry : Entries_) EXPECT_EQ(korvex::testing::CheckPrefixes(Entry.Text), "") << Entry.Name;
}

TEST_F(AppStatements, ReportQueriesMatchTheirDumps) {
    const std::pair<std::string, std::string> Cases[] = {
        {"Promet", ""},
        {"SeznamKuponov", ""},
        {"SKUPINE", ""},
    };
    for (const auto& [Name, Dump] : Cases) {
        const TAppStatement* Entry = FindEntry(Entries_, Name);
        ASSERT_NE(Entry, nullptr);
        auto Parsed = ParseSql(Entry->Text);
        ASSERT_FALSE(Parsed.Error.has_value()) << Name;
        EXPECT_EQ(DumpDataQuery(Parsed.Statement->Query()), Dump) << Name;
    }
}

}  // namespace
}  // namespace rezezo::sql
