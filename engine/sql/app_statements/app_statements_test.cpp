// The statements the application sends, as its query component hands them
// to the engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/sql/testing/app_statements.h"
#include "engine/sql/testing/parse_sql.h"
#include "engine/sql/testing/sql_dump.h"

namespace rezezo::sql {
namespace {

using korvex::testing::CheckParameterList;
using korvex::testing::DumpDataQuery;
using korvex::testing::ParseSql;

using korvex::testing::LoadAppStatements;
using korvex::testing::TAppStatement;

// The kind its first word names.
std::uint8_t ExpectedKind(const TAppStatement& Entry) {
    // The word ends at a blank or a carriage return, so a keyword that stands alone on its line is
    // cut correctly too. Without either character find_first_of gives npos, and substr then
    // returns the whole text. For "update prijave\r\nset ..." the word is "update".
    const std::string Word = Entry.Text.substr(0, Entry.Text.find_first_of(" \r"));
    // The comparison is exact and in lower case, as the entries are written. An entry beginning
    // with "INSERT" would fall through to Select and then disagree with the kind the parser
    // reports.
    if (Word == "insert") return StatementKind::Insert;
    if (Word == "update") return StatementKind::Update;
    if (Word == "delete") return StatementKind::Delete;
    // Select is the fallback and not a check: a text with an unknown first word lands here as
    // well. It is the comparison with the parsed kind in EveryOneParsesWithItsMarkers that shows
    // such an entry up.
    return StatementKind::Select;
}

// Looks an entry up by name and records a failure that carries the name when there is none. The
// result can still be null, so a caller has to test it before use. ADD_FAILURE is used because
// GoogleTest's fatal assertions return without a value and so cannot stand in a function that
// returns a pointer.
const TAppStatement* FindEntry(const std::vector<TAppStatement>& Entries, const std::string& Name) {
    const TAppStatement* Entry = korvex::testing::FindAppStatement(Entries, Name);
    if (!Entry) ADD_FAILURE() << "no entry " << Name;
    return Entry;
}

// Shared ground of the tests below: an engine object and the list of entries. GoogleTest
// constructs the fixture anew for each test, so the list is loaded again every time and no test
// sees what another did with it.
class SqlAppStatements : public ::testing::Test {
protected:
    // Declared before Entries_, so it is constructed first and destroyed last. The parse results
    // are locals of the test bodies and helpers, so they are gone before the engine object is.
    korvex::testing::InstalledEngine Engine_;
    std::vector<TAppStatement> Entries_ = LoadAppStatements();

    // Parses one named entry and compares the complete dump with the expected text. The function
    // returns void so that it can use fatal assertions. Such an assertion leaves only this
    // function, so when one case fails the caller's loop goes on to the next case.
    void ExpectDump(const std::string& Name, const std::string& Dump) {
        const TAppStatement* Entry = FindEntry(Entries_, Name);
        // FindEntry has already reported the missing name; this second check is what stops the
        // null pointer from being dereferenced below.
        ASSERT_NE(Entry, nullptr);
        auto Parsed = ParseSql(Entry->Text);
        // The statement is read only after the parse is known to have no error, so this check must
        // stay ahead of the dump.
        ASSERT_FALSE(Parsed.Error.has_value()) << Name;
        // The comparison is exact, down to blanks, line ends and the order of the sections. A new
        // or renamed line in what DumpDataQuery writes for these statements therefore means
        // changing the expected texts of the affected cases as well.
        EXPECT_EQ(DumpDataQuery(Parsed.Statement->Query()), Dump) << Name;
    }
};

TEST_F(SqlAppStatements, EveryOneParsesWithItsMarkers) {
    // The loops below would pass without checking anything if the list came back empty or cut
    // short, so a minimum size is demanded first. It is a lower bound, which lets entries be added
    // without touching the test.
    ASSERT_GE(Entries_.size(), 20u);
    int Changes = 0;
    // The comparison yields a bool, which adds 1 for a data change and 0 for a query. Three
    // queries, two updates and one insert would give 3.
    for (const TAppStatement& Entry : Entries_) Changes += ExpectedKind(Entry) != StatementKind::Select;
    // Guards the mixture as the size check guards the length: a list of queries alone would leave
    // the insert, update and delete paths of the parser untried.
    EXPECT_GE(Changes, 15);
    for (const TAppStatement& Entry : Entries_) {
        auto Parsed = ParseSql(Entry.Text);
        // This one is fatal, since the lines below read the parsed statement. The first entry that
        // fails to parse therefore ends the whole test and the later entries stay unchecked in
        // that run. The other checks in the loop only record a failure and go on.
        ASSERT_FALSE(Parsed.Error.has_value()) << Entry.Name << ": " << Parsed.Error->what();
        EXPECT_EQ(Parsed.Statement->StatementKind, ExpectedKind(Entry)) << Entry.Name;
        // The parser counts the markers on its own and has to arrive at the number listed with the
        // entry. Promet has two question marks in its where clause, so its count is 2;
        // ZakljucekBlagajne has eight in its set list and one in its where clause, which makes 9.
        // The cast gives both sides the same signed type.
        EXPECT_EQ(Parsed.Statement->ParamCount, static_cast<std::int32_t>(Entry.Markers.size())) << Entry.Name;
        // The helper answers with a text, and an empty one means it found nothing to object to.
        // Comparing with "" puts its complaint straight into the failure message.
        EXPECT_EQ(CheckParameterList(*Parsed.Statement), "") << Entry.Name;
        // The text ends with the last token.
        const std::size_t End = Entry.Text.find_last_not_of(' ');
        // Only trailing blanks are cut from the expected text; a line end at the close would stay
        // in it. For "select 1" followed by two blanks the last other character is at index 7, so
        // the first 8 characters are expected. A text of blanks alone gives npos, and npos + 1
        // wraps to 0, which leaves an empty text.
        EXPECT_EQ(Parsed.Statement->Query().StatementText(), Entry.Text.substr(0, End + 1)) << Entry.Name;
    }
}

// A shortened text need not be an error. If ZakljucekBlagajne is cut just before its where clause,
// what remains is a complete update of the kind UpdatesWithoutWhereLeaveItEmpty parses, while a
// cut right after "set" leaves no assignment. That is why both outcomes are allowed.
TEST_F(SqlAppStatements, EveryPrefixEndsInAStatementOrAParseError) {
    // CheckPrefixes also reports through a text that is empty on success. The check is not fatal,
    // so one bad entry does not hide the others.
    for (const TAppStatement& Entry : Entries_) EXPECT_EQ(korvex::testing::CheckPrefixes(Entry.Text), "") << Entry.Name;
}

// The three queries differ in shape: Promet lists two tables separated by a comma and sums
// calculated values, SeznamKuponov has one left join, and SKUPINE chains three of them with
// grouping and ordering. Only the parse is compared, and nothing is executed. SKUPINE selects
// b.opis1 while grouping by b.sifra alone, and the parser takes it as written.
TEST_F(SqlAppStatements, ReportQueriesMatchTheirDumps) {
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
    // The cases are independent of each other. The name selects the entry and also labels a
    // failure, so it must match the entry's name as the lookup expects it.
    for (const auto& [Name, Dump] : Cases) ExpectDump(Name, Dump);
}

// Covers an insert with a long column list, an update that assigns markers only, and an update
// that calculates values from columns of the row. Unlike the query dumps above, these three carry
// RequestLive: true, although the test sets nothing before parsing. No delete is dumped here.
TEST_F(SqlAppStatements, DataChangesMatchTheirDumps) {
    // UpdateFields and UpdateValues run in parallel: value n belongs to column n, so the insert
    // needs 51 of both. A marker in a where clause is not among the values but appears in
    // WhereTree. In OdhodPrijave the if node holds condition, then part and else part in that
    // order. As arithmetic, a difference of 2400000 between odhod and prihod divides to 40, and
    // with vrstaure '200' the third column gets 40 - 30 = 10; a quotient of exactly 30 fails the >
    // test and gives 0. The test itself compares only the trees.
    const std::pair<std::string, std::string> Cases[] = {
        {"VpisDokumenta",
         "Kind: 2 INSERT\n"
         "RequestLive: true\n"
         "SourceTables:\n"
         "  1. TableName=\"dokumenti\" CorrelationName=\"dokumenti\" Position=1 Line=1 Column=13\n"
         "UpdateFields:\n"
         "  1. ColumnName=\"dokument\" Text=\"dokument\" Token=K5 c:dokument\n"
         "  2. ColumnName=\"datum\" Text=\"datum\" Token=K5 c:datum\n"
         "  3. ColumnName=\"datumdok\" Text=\"datumdok\" Token=K5 c:datumdok\n"
         "  4. ColumnName=\"znesek\" Text=\"znesek\" Token=K5 c:znesek\n"
         "  5. ColumnName=\"nabznesek\" Text=\"nabznesek\" Token=K5 c:nabznesek\n"
         "  6. ColumnName=\"gotovina\" Text=\"gotovina\" Token=K5 c:gotovina\n"
         "  7. ColumnName=\"kartice\" Text=\"kartice\" Token=K5 c:kartice\n"
         "  8. ColumnName=\"negotovina\" Text=\"negotovina\" Token=K5 c:negotovina\n"
         "  9. ColumnName=\"ostalo\" Text=\"ostalo\" Token=K5 c:ostalo\n"
         "  10. ColumnName=\"boni\" Text=\"boni\" Token=K5 c:boni\n"
         "  11. ColumnName=\"stranka\" Text=\"stranka\" Token=K5 c:stranka\n"
         "  12. ColumnName=\"opis\" Text=\"opis\" Token=K5 c:opis\n"
         "  13. ColumnName=\"status\" Text=\"status\" Token=K5 c:status\n"
         "  14. ColumnName=\"stevilka\" Text=\"stevilka\" Token=K5 c:stevilka\n"
         "  15. ColumnName=\"leto\" Text=\"leto\" Token=K5 c:leto\n"
         "  16. ColumnName=\"zaporednastevilka\" Text=\"zaporednastevilka\" Token=K5 c:zaporednastevilka\n"
         "  17. ColumnName=\"kreirano\" Text=\"kreirano\" Token=K5 c:kreirano\n"
         "  18. ColumnName=\"zakljuceno\" Text=\"zakljuceno\" Token=K5 c:zakljuceno\n"
         "  19. ColumnName=\"sifrauporabnika\" Text=\"sifrauporabnika\" Token=K5 c:sifrauporabnika\n"
         "  20. ColumnName=\"kartica1\" Text=\"kartica1\" Token=K5 c:kartica1\n"
         "  21. ColumnName=\"kartica2\" Text=\"kartica2\" Token=K5 c:kartica2\n"
         "  22. ColumnName=\"vrstakartice1\" Text=\"vrstakartice1\" Token=K5 c:vrstakartice1\n"
         "  23. ColumnName=\"vrstakartice2\" Text=\"vrstakartice2\" Token=K5 c:vrstakartice2\n"
         "  24. ColumnName=\"poslovalnica\" Text=\"poslovalnica\" Token=K5 c:poslovalnica\n"
         "  25. ColumnName=\"kljuc\" Text=\"kljuc\" Token=K5 c:kljuc\n"
         "  26. ColumnName=\"tekst1\" Text=\"tekst1\" Token=K5 c:tekst1\n"
         "  27. ColumnName=\"tekst2\" Text=\"tekst2\" Token=K5 c:tekst2\n"
         "  28. ColumnName=\"strankabon\" Text=\"strankabon\" Token=K5 c:strankabon\n"
         "  29. ColumnName=\"strankaostalo\" Text=\"strankaostalo\" Token=K5 c:strankaostalo\n"
         "  30. ColumnName=\"datumdob\" Text=\"datumdob\" Token=K5 c:datumdob\n"
         "  31. ColumnName=\"tekst3\" Text=\"tekst3\" Token=K5 c:tekst3\n"
         "  32. ColumnName=\"tekst4\" Text=\"tekst4\" Token=K5 c:tekst4\n"
         "  33. ColumnName=\"vrstalastnerabe\" Text=\"vrstalastnerabe\" Token=K5 c:vrstalastnerabe\n"
         "  34. ColumnName=\"naslovnik\" Text=\"naslovnik\" Token=K5 c:naslovnik\n"
         "  35. ColumnName=\"vrstacene\" Text=\"vrstacene\" Token=K5 c:vrstacene\n"
         "  36. ColumnName=\"odprema\" Text=\"odprema\" Token=K5 c:odprema\n"
         "  37. ColumnName=\"placilo\" Text=\"placilo\" Token=K5 c:placilo\n"
         "  38. ColumnName=\"skladisce\" Text=\"skladisce\" Token=K5 c:skladisce\n"
         "  39. ColumnName=\"potnik\" Text=\"potnik\" Token=K5 c:potnik\n"
         "  40. ColumnName=\"lkw\" Text=\"lkw\" Token=K5 c:lkw\n"
         "  41. ColumnName=\"pariteta\" Text=\"pariteta\" Token=K5 c:pariteta\n"
         "  42. ColumnName=\"bruto\" Text=\"bruto\" Token=K5 c:bruto\n"
         "  43. ColumnName=\"neto\" Text=\"neto\" Token=K5 c:neto\n"
         "  44. ColumnName=\"narocilo\" Text=\"narocilo\" Token=K5 c:narocilo\n"
         "  45. ColumnName=\"vrstakupona\" Text=\"vrstakupona\" Token=K5 c:vrstakupona\n"
         "  46. ColumnName=\"stevilkakupona\" Text=\"stevilkakupona\" Token=K5 c:stevilkakupona\n"
         "  47. ColumnName=\"obroki\" Text=\"obroki\" Token=K5 c:obroki\n"
         "  48. ColumnName=\"stornoracun\" Text=\"stornoracun\" Token=K5 c:stornoracun\n"
         "  49. ColumnName=\"stornodatumura\" Text=\"stornodatumura\" Token=K5 c:stornodatumura\n"
         "  50. ColumnName=\"poslovniprostor\" Text=\"poslovniprostor\" Token=K5 c:poslovniprostor\n"
         "  51. ColumnName=\"elektronskanaprava\" Text=\"elektronskanaprava\" Token=K5 c:elektronskanaprava\n"
         "UpdateValues:\n"
         "  1. Text=\"?\" Expression=K6 null\n"
         "  2. Text=\"?\" Expression=K6 null\n"
         "  3. Text=\"?\" Expression=K6 null\n"
         "  4. Text=\"?\" Expression=K6 null\n"
         "  5. Text=\"?\" Expression=K6 null\n"
         "  6. Text=\"?\" Expression=K6 null\n"
         "  7. Text=\"?\" Expression=K6 null\n"
         "  8. Text=\"?\" Expression=K6 null\n"
         "  9. Text=\"?\" Expression=K6 null\n"
         "  10. Text=\"?\" Expression=K6 null\n"
         "  11. Text=\"?\" Expression=K6 null\n"
         "  12. Text=\"?\" Expression=K6 null\n"
         "  13. Text=\"?\" Expression=K6 null\n"
         "  14. Text=\"?\" Expression=K6 null\n"
         "  15. Text=\"?\" Expression=K6 null\n"
         "  16. Text=\"?\" Expression=K6 null\n"
         "  17. Text=\"?\" Expression=K6 null\n"
         "  18. Text=\"?\" Expression=K6 null\n"
         "  19. Text=\"?\" Expression=K6 null\n"
         "  20. Text=\"?\" Expression=K6 null\n"
         "  21. Text=\"?\" Expression=K6 null\n"
         "  22. Text=\"?\" Expression=K6 null\n"
         "  23. Text=\"?\" Expression=K6 null\n"
         "  24. Text=\"?\" Expression=K6 null\n"
         "  25. Text=\"?\" Expression=K6 null\n"
         "  26. Text=\"?\" Expression=K6 null\n"
         "  27. Text=\"?\" Expression=K6 null\n"
         "  28. Text=\"?\" Expression=K6 null\n"
         "  29. Text=\"?\" Expression=K6 null\n"
         "  30. Text=\"?\" Expression=K6 null\n"
         "  31. Text=\"?\" Expression=K6 null\n"
         "  32. Text=\"?\" Expression=K6 null\n"
         "  33. Text=\"?\" Expression=K6 null\n"
         "  34. Text=\"?\" Expression=K6 null\n"
         "  35. Text=\"?\" Expression=K6 null\n"
         "  36. Text=\"?\" Expression=K6 null\n"
         "  37. Text=\"?\" Expression=K6 null\n"
         "  38. Text=\"?\" Expression=K6 null\n"
         "  39. Text=\"?\" Expression=K6 null\n"
         "  40. Text=\"?\" Expression=K6 null\n"
         "  41. Text=\"?\" Expression=K6 null\n"
         "  42. Text=\"?\" Expression=K6 null\n"
         "  43. Text=\"?\" Expression=K6 null\n"
         "  44. Text=\"?\" Expression=K6 null\n"
         "  45. Text=\"?\" Expression=K6 null\n"
         "  46. Text=\"?\" Expression=K6 null\n"
         "  47. Text=\"?\" Expression=K6 null\n"
         "  48. Text=\"?\" Expression=K6 null\n"
         "  49. Text=\"?\" Expression=K6 null\n"
         "  50. Text=\"?\" Expression=K6 null\n"
         "  51. Text=\"?\" Expression=K6 null\n"
         "Text: \"insert into dokumenti\r\n"
         "(dokument, datum, datumdok, znesek, nabznesek, gotovina, kartice, negotovina, ostalo, boni, stranka, opis, status, stevilka, leto, zaporednastevilka, kreirano, zakljuceno, sifrauporabnika, kartica1, kartica2, \r\n"
         "vrstakartice1, vrstakartice2, poslovalnica, kljuc, tekst1, tekst2, strankabon, strankaostalo, datumdob, tekst3, tekst4, vrstalastnerabe, naslovnik, vrstacene, odprema, placilo, skladisce, potnik,\r\n"
         "lkw, pariteta, bruto, neto, narocilo, vrstakupona, stevilkakupona, obroki, stornoracun, stornodatumura, poslovniprostor, elektronskanaprava)  \r\n"
         "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, \r\n"
         "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,\r\n"
         "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)\"\n"},
        {"ZakljucekBlagajne",
         "Kind: 3 UPDATE\n"
         "RequestLive: true\n"
         "WherePresent: true\n"
         "WhereTree: K2#3 t4 [K5 c:datum, K6 null]\n"
         "SourceTables:\n"
         "  1. TableName=\"zakljuckiblagajne\" CorrelationName=\"zakljuckiblagajne\" Position=1 Line=1 Column=8\n"
         "UpdateFields:\n"
         "  1. ColumnName=\"gotovina\" Text=\"gotovina\" Token=K5 c:gotovina\n"
         "  2. ColumnName=\"kartice\" Text=\"kartice\" Token=K5 c:kartice\n"
         "  3. ColumnName=\"boni\" Text=\"boni\" Token=K5 c:boni\n"
         "  4. ColumnName=\"negotovina\" Text=\"negotovina\" Token=K5 c:negotovina\n"
         "  5. ColumnName=\"ostalo\" Text=\"ostalo\" Token=K5 c:ostalo\n"
         "  6. ColumnName=\"obroki\" Text=\"obroki\" Token=K5 c:obroki\n"
         "  7. ColumnName=\"promet\" Text=\"promet\" Token=K5 c:promet\n"
         "  8. ColumnName=\"urazakljucka\" Text=\"urazakljucka\" Token=K5 c:urazakljucka\n"
         "UpdateValues:\n"
         "  1. Text=\"?\" Expression=K6 null\n"
         "  2. Text=\"?\" Expression=K6 null\n"
         "  3. Text=\"?\" Expression=K6 null\n"
         "  4. Text=\"?\" Expression=K6 null\n"
         "  5. Text=\"?\" Expression=K6 null\n"
         "  6. Text=\"?\" Expression=K6 null\n"
         "  7. Text=\"?\" Expression=K6 null\n"
         "  8. Text=\"?\" Expression=K6 null\n"
         "Text: \"update zakljuckiblagajne\r\n"
         "set gotovina = ?,\r\n"
         "    kartice = ?,\r\n"
         "    boni = ?,\r\n"
         "    negotovina = ?,\r\n"
         "    ostalo = ?,\r\n"
         "    obroki = ?,\r\n"
         "    promet = ?,\r\n"
         "    urazakljucka = ?\r\n"
         "where datum = ?\"\n"},
        {"OdhodPrijave",
         "Kind: 3 UPDATE\n"
         "RequestLive: true\n"
         "WherePresent: true\n"
         "WhereTree: K2#3 t4 [K5 c:zapst, K6 null]\n"
         "SourceTables:\n"
         "  1. TableName=\"prijave\" CorrelationName=\"prijave\" Position=1 Line=1 Column=8\n"
         "UpdateFields:\n"
         "  1. ColumnName=\"odhod\" Text=\"odhod\" Token=K5 c:odhod\n"
         "  2. ColumnName=\"dejanskeminute\" Text=\"dejanskeminute\" Token=K5 c:dejanskeminute\n"
         "  3. ColumnName=\"odbitkiminutemalica\" Text=\"odbitkiminutemalica\" Token=K5 c:odbitkiminutemalica\n"
         "UpdateValues:\n"
         "  1. Text=\"?\" Expression=K6 null\n"
         "  2. Text=\"abs((odhod - prihod)/60000)\" Expression=K8#70 [K2#20 [K2#18 [K5 c:odhod, K5 c:prihod], K6 t6 s4 v:60000]]\n"
         "  3. Text=\"if((abs((odhod - prihod)/60000) > 30) and vrstaure = '200' then abs((odhod - prihod)/60000) - 30 else 0)\" Expression=K8#67 [K2#10 t4 [K2#5 t4 [K8#70 [K2#20 [K2#18 [K5 c:odhod, K5 c:prihod], K6 t6 s4 v:60000]], K6 t6 s4 v:30], K2#3 t4 [K5 c:vrstaure, K6 t1 s4 v:'200']], K2#18 [K8#70 [K2#20 [K2#18 [K5 c:odhod, K5 c:prihod], K6 t6 s4 v:60000]], K6 t6 s4 v:30], K6 t6 s4 v:0]\n"
         "Text: \"update prijave\r\n"
         "set odhod = ?,\r\n"
         "dejanskeminute = abs((odhod - prihod)/60000),\r\n"
         "odbitkiminutemalica = if((abs((odhod - prihod)/60000) > 30) and vrstaure = '200' then abs((odhod - prihod)/60000) - 30 else 0)\r\n"
         "where zapst = ?\"\n"},
    };
    // Goes through ExpectDump like the queries do, so a mismatch in the long insert does not keep
    // the two updates from being compared.
    for (const auto& [Name, Dump] : Cases) ExpectDump(Name, Dump);
}

// An update without a where clause addresses all rows of its table, so the parser must report the
// absence plainly and not leave a half-built condition behind. The names listed here have to stay
// updates of that form; giving one of them a where clause means taking it off the list.
TEST_F(SqlAppStatements, UpdatesWithoutWhereLeaveItEmpty) {
    for (const char* Name : {"HitraStevilkaMP", "StevilkaMP", "PrijavaFurs", "VerzijaPodatkov"}) {
        const TAppStatement* Entry = FindEntry(Entries_, Name);
        // Fatal assertions stand directly in the test body here, so a missing or unparsable entry
        // ends the test and the names after it are not tried.
        ASSERT_NE(Entry, nullptr);
        auto Parsed = ParseSql(Entry->Text);
        ASSERT_FALSE(Parsed.Error.has_value()) << Name;
        // The reference is used only inside this pass of the loop, while Parsed, which holds the
        // statement, is still alive.
        const TDataQuery& Query = Parsed.Statement->Query();
        // The kind is read from the query here, whereas EveryOneParsesWithItsMarkers reads it from
        // the statement; between them the two tests cover both places.
        EXPECT_EQ(Query.StatementKind, StatementKind::Update) << Name;
        // The flag and the tree are separate records of the same fact. Both are checked, because
        // code that looks at only one of them must come to the same answer as code that looks at
        // the other.
        EXPECT_FALSE(Query.WherePresent) << Name;
        EXPECT_EQ(Query.WhereTree, nullptr) << Name;
        // Shows that the set list was really read, so that the missing condition is not just the
        // result of a parse that stopped early.
        EXPECT_FALSE(Query.UpdateValues.empty()) << Name;
    }
}

}  // namespace
}  // namespace rezezo::sql
