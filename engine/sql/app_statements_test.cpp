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

// Checks the parser against a stored collection of SELECT statements. LoadAppStatements turns the
// test data file into entries of name, markers and text, and the fixture holds them next to an
// installed engine. One test parses the entries whole, another runs the prefix check on them, and
// the third compares the complete dumps of three statements looked up by name with FindEntry. The
// texts keep their line breaks and spacing exactly, since the dumps contain both the text and the
// line and column numbers derived from it.
struct TAppStatement {
    // What stands between "-- " and the colon of the header; FindEntry compares it exactly,
    // including case.
    std::string Name;
    // The words after the colon, one for each parameter of the statement. Only their number is
    // compared with the parsed statement, not their spelling.
    std::vector<std::string> Markers;
    std::string Text;  // lines joined with CR LF
};

// Entries of testdata/app_statements.sql: "-- Name: markers", then the
// lines of the text up to a blank line.
std::vector<TAppStatement> LoadAppStatements() {
    // The path is built from the location of this source file, so the working directory of the
    // test run does not matter, but the source tree must still be where it was compiled.
    const auto Path = std::filesystem::path(__FILE__).parent_path() / "testdata" / "app_statements.sql";
    std::ifstream File(Path);
    // A non-fatal check, because the ASSERT macros need a function returning void. When the file
    // cannot be opened the loop reads nothing and the caller gets an empty list.
    EXPECT_TRUE(File) << Path;
    std::vector<TAppStatement> Entries;
    bool InEntry = false;
    std::string Line;
    while (std::getline(File, Line)) {
        // A line starting with # is dropped before the blank-line test, so a note inside an entry
        // neither ends the entry nor becomes part of its text.
        if (Line.rfind("#", 0) == 0) continue;
        if (Line.empty()) {
            // A blank line closes the entry, so a statement cannot contain one. Several blank
            // lines in a row do no harm.
            InEntry = false;
            continue;
        }
        if (Line.rfind("-- ", 0) == 0) {
            TAppStatement Entry;
            // The header needs its colon. For "-- Promet: a b" the colon is at index 9, so the
            // name is the 6 characters from index 3, "Promet", and the markers are "a" and "b".
            const std::size_t Colon = Line.find(':');
            Entry.Name = Line.substr(3, Colon - 3);
            std::istringstream Names(Line.substr(Colon + 1));
            // Extraction with >> splits on whitespace, so extra spaces between markers add no
            // empty ones, and a header with nothing after the colon gives an entry without
            // parameters.
            for (std::string Marker; Names >> Marker;) Entry.Markers.push_back(Marker);
            // The entry is stored with an empty text; the lines that follow are added to it
            // through Entries.back().
            Entries.push_back(Entry);
            InEntry = true;
            continue;
        }
        // Text is only valid under a header. A line that follows a blank line without a new header
        // is reported with its content.
        EXPECT_TRUE(InEntry) << Line;
        std::string& Text = Entries.back().Text;
        // The break goes between lines and never after the last one: "select a" and "from b"
        // become "select a\r\nfrom b". A closing break would differ from the text the dumps
        // expect.
        if (!Text.empty()) Text += "\r\n";
        Text += Line;
    }
    return Entries;
}

// Returns a pointer into Entries, valid as long as the vector is not changed. With duplicate names
// the first entry wins. A missing name is recorded as a failure here, but the test goes on, so the
// caller must still stop on null.
const TAppStatement* FindEntry(const std::vector<TAppStatement>& Entries, const std::string& Name) {
    for (const TAppStatement& Entry : Entries)
        if (Entry.Name == Name) return &Entry;
    ADD_FAILURE() << "no entry " << Name;
    return nullptr;
}

// A fixture object is created for each test, so each one reads the file afresh and no test sees
// changes made by another.
class SqlAppStatements : public ::testing::Test {
protected:
    // Declared ahead of the entries, so the engine is set up before anything else in the fixture
    // and torn down after it.
    korvex::testing::InstalledEngine Engine_;
    std::vector<TAppStatement> Entries_ = LoadAppStatements();
};

TEST_F(SqlAppStatements, EveryOneParsesWithItsMarkers) {
    // Without this floor an empty or badly split data file would let the loop pass with nothing
    // tested.
    ASSERT_GE(Entries_.size(), 20u);
    for (const TAppStatement& Entry : Entries_) {
        auto Parsed = ParseSql(Entry.Text);
        // Fatal, because the lines below dereference the statement. The message is only built when
        // the check fails, so the error is read only when there is one.
        ASSERT_FALSE(Parsed.Error.has_value()) << Entry.Name << ": " << Parsed.Error->what();
        EXPECT_EQ(Parsed.Statement->StatementKind, StatementKind::Select) << Entry.Name;
        // Ties the data file to the parser: the text of Promet has two question marks, so its
        // header has to list two markers.
        EXPECT_EQ(Parsed.Statement->ParamCount, static_cast<std::int32_t>(Entry.Markers.size())) << Entry.Name;
        EXPECT_EQ(CheckParameterList(*Parsed.Statement), "") << Entry.Name;
        // The text ends with the last token.
        const std::size_t End = Entry.Text.find_last_not_of(' ');
        // Only trailing spaces are cut off, not line breaks. For "select a" followed by two spaces
        // End is 7, and the first 8 characters are expected. Spaces inside the text must survive
        // unchanged.
        EXPECT_EQ(Parsed.Statement->Query().StatementText(), Entry.Text.substr(0, End + 1)) << Entry.Name;
    }
}

TEST_F(SqlAppStatements, EveryPrefixEndsInAStatementOrAParseError) {
    // The check is non-fatal, so one run names every entry whose prefixes fail.
    for (const TAppStatement& Entry : Entries_) EXPECT_EQ(korvex::testing::CheckPrefixes(Entry.Text), "") << Entry.Name;
}

TEST_F(SqlAppStatements, ReportQueriesMatchTheirDumps) {
    // Each pair holds an entry name and its full dump. Positions count from 1: in Promet "from
    // pozicije p, dokumenti d" is the seventh line, with pozicije at column 6 and dokumenti at
    // column 18. Chained conditions nest to the left, so the first two comparisons form the
    // innermost pair. A question mark is dumped as "K6 null", just like the written null at the
    // end of SeznamKuponov. A change to a statement in the data file must be repeated here.
    const std::pair<std::string, std::string> Cases[] = {
        {"Promet",
         "Kind: 1 SELECT\n"
         "Calculated: true\n"
         "MultiTable: true\n"
         "WherePresent: true\n"
         "GroupByPresent: true\n"
         "WhereTree: K2#10 t4 [K2#10 t4 [K2#3 t4 [K5 c:p.kljuc, K5 c:d.kljuc], K2#3 t4 [K5 c:dokument, K6 null]], K2#3 t4 [K5 c:d.datum, K6 null]]\n"
         "GroupByFields:\n"
         "  1. ColumnName=\"datum\" TableName=\"d\" Text=\"d.datum\" Token=K5 c:d.datum\n"
         "SourceTables:\n"
         "  1. TableName=\"pozicije\" CorrelationName=\"p\" Position=1 Line=7 Column=6\n"
         "  2. TableName=\"dokumenti\" CorrelationName=\"d\" Position=2 Line=7 Column=18\n"
         "ResultFields:\n"
         "  1. ColumnName=\"datum\" TableName=\"d\" ResultName=\"datum\" Text=\"d.datum\" Expression=K5 c:d.datum\n"
         "  2. ResultName=\"skupaj20\" NameGenerated=false Calculated=true AggregateKind=1 Text=\"sum(round(if(p.ddv = 20 or p.ddv = 22 or p.ddv = 23 or p.ddv = 18 then p.kolicina*(p.pc-p.povracilo)*(1-p.rabat/100)*(1-p.superrabat/100) else cast(0 as Float)),2)) as skupaj20\" Expression=K8#21 [K8#71 [K8#67 [K2#11 t4 [K2#11 t4 [K2#11 t4 [K2#3 t4 [K5 c:p.ddv, K6 t6 s4 v:20], K2#3 t4 [K5 c:p.ddv, K6 t6 s4 v:22]], K2#3 t4 [K5 c:p.ddv, K6 t6 s4 v:23]], K2#3 t4 [K5 c:p.ddv, K6 t6 s4 v:18]], K2#19 [K2#19 [K2#19 [K5 c:p.kolicina, K2#18 [K5 c:p.pc, K5 c:p.povracilo]], K2#18 t6 [K6 t6 s4 v:1, K2#20 [K5 c:p.rabat, K6 t6 s4 v:100]]], K2#18 t6 [K6 t6 s4 v:1, K2#20 [K5 c:p.superrabat, K6 t6 s4 v:100]]], K8#50 t7 [K6 t6 s4 v:0]], K6 t6 s4 v:2]] Alias=K5 c:skupaj20\n"
         "  3. ResultName=\"skupaj85\" NameGenerated=false Calculated=true AggregateKind=1 Text=\"sum(round(if(p.ddv = 8.5 or p.ddv = 10 or p.ddv = 8 or p.ddv = 9.5 then p.kolicina*(p.pc-p.povracilo)*(1-p.rabat/100)*(1-p.superrabat/100) else cast(0 as Float)),2)) as skupaj85\" Expression=K8#21 [K8#71 [K8#67 [K2#11 t4 [K2#11 t4 [K2#11 t4 [K2#3 t4 [K5 c:p.ddv, K6 t7 s8 v:8.5], K2#3 t4 [K5 c:p.ddv, K6 t6 s4 v:10]], K2#3 t4 [K5 c:p.ddv, K6 t6 s4 v:8]], K2#3 t4 [K5 c:p.ddv, K6 t7 s8 v:9.5]], K2#19 [K2#19 [K2#19 [K5 c:p.kolicina, K2#18 [K5 c:p.pc, K5 c:p.povracilo]], K2#18 t6 [K6 t6 s4 v:1, K2#20 [K5 c:p.rabat, K6 t6 s4 v:100]]], K2#18 t6 [K6 t6 s4 v:1, K2#20 [K5 c:p.superrabat, K6 t6 s4 v:100]]], K8#50 t7 [K6 t6 s4 v:0]], K6 t6 s4 v:2]] Alias=K5 c:skupaj85\n"
         "  4. ResultName=\"skupaj0\" NameGenerated=false Calculated=true AggregateKind=1 Text=\"sum(round(if(p.ddv = 0 then p.kolicina*(p.pc-p.povracilo)*(1-p.rabat/100)*(1-p.superrabat/100) else cast(0 as Float)),2)) as skupaj0\" Expression=K8#21 [K8#71 [K8#67 [K2#3 t4 [K5 c:p.ddv, K6 t6 s4 v:0], K2#19 [K2#19 [K2#19 [K5 c:p.kolicina, K2#18 [K5 c:p.pc, K5 c:p.povracilo]], K2#18 t6 [K6 t6 s4 v:1, K2#20 [K5 c:p.rabat, K6 t6 s4 v:100]]], K2#18 t6 [K6 t6 s4 v:1, K2#20 [K5 c:p.superrabat, K6 t6 s4 v:100]]], K8#50 t7 [K6 t6 s4 v:0]], K6 t6 s4 v:2]] Alias=K5 c:skupaj0\n"
         "  5. ResultName=\"skupaj\" NameGenerated=false Calculated=true AggregateKind=1 Text=\"sum(round(p.kolicina*p.pc*(1-p.rabat/100)*(1-p.superrabat/100),2)) as skupaj\" Expression=K8#21 [K8#71 [K2#19 [K2#19 [K2#19 [K5 c:p.kolicina, K5 c:p.pc], K2#18 t6 [K6 t6 s4 v:1, K2#20 [K5 c:p.rabat, K6 t6 s4 v:100]]], K2#18 t6 [K6 t6 s4 v:1, K2#20 [K5 c:p.superrabat, K6 t6 s4 v:100]]], K6 t6 s4 v:2]] Alias=K5 c:skupaj\n"
         "  6. ResultName=\"popusti\" NameGenerated=false Calculated=true AggregateKind=1 Text=\"sum(round(p.kolicina*p.pc*(1-(1-p.rabat/100)*(1 - p.superrabat/100)),2)) as popusti\" Expression=K8#21 [K8#71 [K2#19 [K2#19 [K5 c:p.kolicina, K5 c:p.pc], K2#18 t6 [K6 t6 s4 v:1, K2#19 t6 [K2#18 t6 [K6 t6 s4 v:1, K2#20 [K5 c:p.rabat, K6 t6 s4 v:100]], K2#18 t6 [K6 t6 s4 v:1, K2#20 [K5 c:p.superrabat, K6 t6 s4 v:100]]]]], K6 t6 s4 v:2]] Alias=K5 c:popusti\n"
         "Text: \"select d.datum,\r\n"
         "sum(round(if(p.ddv = 20 or p.ddv = 22 or p.ddv = 23 or p.ddv = 18 then p.kolicina*(p.pc-p.povracilo)*(1-p.rabat/100)*(1-p.superrabat/100) else cast(0 as Float)),2)) as skupaj20,\r\n"
         "sum(round(if(p.ddv = 8.5 or p.ddv = 10 or p.ddv = 8 or p.ddv = 9.5 then p.kolicina*(p.pc-p.povracilo)*(1-p.rabat/100)*(1-p.superrabat/100) else cast(0 as Float)),2)) as skupaj85,\r\n"
         "sum(round(if(p.ddv = 0 then p.kolicina*(p.pc-p.povracilo)*(1-p.rabat/100)*(1-p.superrabat/100) else cast(0 as Float)),2)) as skupaj0,\r\n"
         "sum(round(p.kolicina*p.pc*(1-p.rabat/100)*(1-p.superrabat/100),2)) as skupaj,\r\n"
         "sum(round(p.kolicina*p.pc*(1-(1-p.rabat/100)*(1 - p.superrabat/100)),2)) as popusti\r\n"
         "from pozicije p, dokumenti d\r\n"
         "where p.kljuc = d.kljuc\r\n"
         "and dokument = ? and d.datum = ?\r\n"
         "group by d.datum\"\n"},
        {"SeznamKuponov",
         "Kind: 1 SELECT\n"
         "MultiTable: true\n"
         "WherePresent: true\n"
         "WhereTree: K2#10 t4 [K2#10 t4 [K2#10 t4 [K2#3 t4 [K5 c:dokument, K6 null], K2#3 t4 [K5 c:d.datum, K6 null]], K2#4 t4 [K5 c:d.ostalo, K6 t6 s4 v:0]], K2#4 t4 [K5 c:d.vrstakupona, K6 null]]\n"
         "SourceTables:\n"
         "  1. TableName=\"dokumenti\" CorrelationName=\"d\" Position=1 Line=2 Column=6\n"
         "  2. TableName=\"kuponi\" CorrelationName=\"k\" Position=2 Line=2 Column=28\n"
         "JoinExpressions:\n"
         "  1. Kind=2 Table=2 Condition=K2#3 t4 [K5 c:d.vrstakupona, K5 c:k.sifrakupona]\n"
         "ResultFields:\n"
         "  1. ColumnName=\"ostalo\" TableName=\"d\" ResultName=\"ostalo\" Text=\"d.ostalo\" Expression=K5 c:d.ostalo\n"
         "  2. ColumnName=\"vrstakupona\" TableName=\"d\" ResultName=\"vrstakupona\" Text=\"d.vrstakupona\" Expression=K5 c:d.vrstakupona\n"
         "  3. ColumnName=\"stevilkakupona\" TableName=\"d\" ResultName=\"stevilkakupona\" Text=\"d.stevilkakupona\" Expression=K5 c:d.stevilkakupona\n"
         "  4. ColumnName=\"opiskupona\" TableName=\"k\" ResultName=\"opiskupona\" Text=\"k.opiskupona\" Expression=K5 c:k.opiskupona\n"
         "Text: \"select d.ostalo, d.vrstakupona, d.stevilkakupona, k.opiskupona\r\n"
         "from dokumenti d left join kuponi k on d.vrstakupona = k.sifrakupona\r\n"
         "where dokument = ? and d.datum = ?  and d.ostalo <> 0 and d.vrstakupona <> null\"\n"},
        {"SKUPINE",
         "Kind: 1 SELECT\n"
         "Calculated: true\n"
         "MultiTable: true\n"
         "WherePresent: true\n"
         "OrderByPresent: true\n"
         "GroupByPresent: true\n"
         "WhereTree: K2#10 t4 [K2#10 t4 [K2#10 t4 [K2#7 t4 [K5 c:d.datum, K6 null], K2#8 t4 [K5 c:d.datum, K6 null]], K2#3 t4 [K5 c:p.dokument, K6 null]], K2#3 t4 [K5 c:b.tip, K6 t1 s7 v:'Glavna']]\n"
         "OrderByFields:\n"
         "  1. ColumnName=\"opis1\" TableName=\"b\" Text=\"b.opis1\" Token=K5 c:b.opis1\n"
         "GroupByFields:\n"
         "  1. ColumnName=\"sifra\" TableName=\"b\" Text=\"b.sifra\" Token=K5 c:b.sifra\n"
         "SourceTables:\n"
         "  1. TableName=\"pozicije\" CorrelationName=\"p\" Position=1 Line=2 Column=6\n"
         "  2. TableName=\"dokumenti\" CorrelationName=\"d\" Position=2 Line=3 Column=11\n"
         "  3. TableName=\"artikli\" CorrelationName=\"a\" Position=3 Line=4 Column=11\n"
         "  4. TableName=\"blagovneskupine\" CorrelationName=\"b\" Position=4 Line=5 Column=11\n"
         "JoinExpressions:\n"
         "  1. Kind=2 Table=2 Condition=K2#3 t4 [K5 c:p.kljuc, K5 c:d.kljuc]\n"
         "  2. Kind=2 Table=3 Condition=K2#3 t4 [K5 c:p.sifra, K5 c:a.sifra]\n"
         "  3. Kind=2 Table=4 Condition=K2#3 t4 [K5 c:b.sifra, K5 c:a.skupina]\n"
         "ResultFields:\n"
         "  1. ColumnName=\"sifra\" TableName=\"b\" ResultName=\"sifra\" Text=\"b.sifra\" Expression=K5 c:b.sifra\n"
         "  2. ColumnName=\"opis1\" TableName=\"b\" ResultName=\"opis1\" Text=\"b.opis1\" Expression=K5 c:b.opis1\n"
         "  3. ResultName=\"znesek\" NameGenerated=false Calculated=true AggregateKind=1 Text=\"sum(round(p.pc*p.kolicina,2)) as znesek\" Expression=K8#21 [K8#71 [K2#19 [K5 c:p.pc, K5 c:p.kolicina], K6 t6 s4 v:2]] Alias=K5 c:znesek\n"
         "  4. ColumnName=\"kolicina\" TableName=\"p\" ResultName=\"kolicina\" NameGenerated=false AggregateKind=1 Text=\"sum(p.kolicina) as kolicina\" Expression=K8#21 [K5 c:p.kolicina] Alias=K5 c:kolicina\n"
         "  5. ResultName=\"rabat\" NameGenerated=false Calculated=true AggregateKind=1 Text=\"sum(round(p.kolicina*pc*(rabat/100),2)) as rabat\" Expression=K8#21 [K8#71 [K2#19 [K2#19 [K5 c:p.kolicina, K5 c:pc], K2#20 [K5 c:rabat, K6 t6 s4 v:100]], K6 t6 s4 v:2]] Alias=K5 c:rabat\n"
         "Text: \"select b.sifra, b.opis1, sum(round(p.pc*p.kolicina,2)) as znesek, sum(p.kolicina) as kolicina, sum(round(p.kolicina*pc*(rabat/100),2)) as rabat\r\n"
         "from pozicije p \r\n"
         "left join dokumenti d on p.kljuc = d.kljuc\r\n"
         "left join artikli a on p.sifra = a.sifra\r\n"
         "left join blagovneskupine b on b.sifra = a.skupina\r\n"
         "where d.datum >= ? and d.datum <= ? and p.dokument = ? and b.tip = 'Glavna'\r\n"
         "group by b.sifra\r\n"
         "order by b.opis1\"\n"},
    };
    for (const auto& [Name, Dump] : Cases) {
        const TAppStatement* Entry = FindEntry(Entries_, Name);
        // FindEntry has already reported the missing name; this stops the test before the null
        // pointer is used.
        ASSERT_NE(Entry, nullptr);
        auto Parsed = ParseSql(Entry->Text);
        ASSERT_FALSE(Parsed.Error.has_value()) << Name;
        // The dump is compared as one string, so a changed node, position, flag or space fails the
        // case.
        EXPECT_EQ(DumpDataQuery(Parsed.Statement->Query()), Dump) << Name;
    }
}

}  // namespace
}  // namespace rezezo::sql
