// The application's statements through the query component, in the form
// the application writes them (named markers), on a database shaped like
// the application's: each set by position with the typed setter the
// application uses, and each giving or leaving the rows written by hand
// for the statement handle's checks.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/values/date_time.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"
#include "engine/dataset/base/text_boundary.h"
#include "engine/dataset/component_layer.h"
#include "engine/dataset/component_layer_testsupport.h"
#include "engine/dataset/rezezo_query.h"
#include "engine/dataset/rezezo_session.h"
#include "engine/sql/app_statements/app_cases_testsupport.h"
#include "engine/sql/results/canned_rows_testsupport.h"
#include "engine/sql/testing/app_statements.h"

namespace rezezo::dataset {
namespace {

using korvex::testing::TAppMarkerValue;
using korvex::testing::TAppStatement;

// The entry's text with each "?" outside quotes and brackets replaced by
// ":" and its marker's name, as the application writes it.
std::string ApplicationForm(const TAppStatement& Entry) {
    // One pass over the text, copying character by character; only a "?" met outside a quoted run
    // is swapped for a name.
    std::string Text;
    std::size_t Marker = 0;
    // The character that ends the run being copied, 0 outside one. A doubled quote such as 'a''?'
    // closes the run and opens it again at once, so the "?" after it is still copied as it stands.
    char Quote = 0;
    for (const char C : Entry.Text) {
        if (Quote != 0) {
            if (C == Quote)
                Quote = 0;
        } else if (C == '\'' || C == '"') {
            Quote = C;
        } else if (C == '[') {
            // A bracket closes with another character than it opens with, so the closer is kept,
            // not C itself.
            Quote = ']';
        } else if (C == '?' && Marker < Entry.Markers.size()) {
            // Names are taken in order, one for each "?". Once they run out, the guard in the
            // condition lets a further "?" through unchanged.
            Text += ":" + Entry.Markers[Marker++];
            continue;
        }
        Text += C;
    }
    return Text;
}

// Takes "yyyy-mm-dd" by position and ignores what follows, so a date with a time can be passed
// whole. DateDelta moves the day number to the day zero of TDateTime.
TDateTime DateOf(const std::string& Text) {
    return TDateTime(*TryEncodeDayNumber(std::stoi(Text.substr(0, 4)), std::stoi(Text.substr(5, 2)),
                                         std::stoi(Text.substr(8, 2))) -
                     DateDelta);
}

// "hh:mm", or "hh:mm:ss.zzz".
TDateTime TimeOf(const std::string& Text) {
    // "07:30" gives (7 * 60 + 30) * 60'000 = 27'000'000 milliseconds.
    std::int64_t MSecs = (std::stoi(Text.substr(0, 2)) * 60 + std::stoi(Text.substr(3, 2))) * 60'000;
    // Twelve characters is the long form; with any other length the seconds count as zero.
    if (Text.size() == 12) MSecs += std::stoi(Text.substr(6, 2)) * 1000 + std::stoi(Text.substr(9, 3));
    // A time is the fraction of a day: 27'000'000 of 86'400'000 is 0.3125. The cast keeps the
    // division from being done in integers.
    return MSecs / double(MSecsPerDay);
}

// The typed setter of Value on Param.
void SetMarker(TREZEZOParam& Param, const TAppMarkerValue& Value) {
    // The setter's name picks the branch and the value's text is converted for it. For DateTime
    // the date is read from the front and the time from offset 11, past the ten characters of the
    // date and one separator.
    const std::string& S = Value.Setter;
    const std::string& V = Value.Value;
    if (S == "Text")
        Param.SetParamText(V);
    else if (S == "Integer")
        Param.SetParamInteger(std::stoi(V));
    else if (S == "Float")
        Param.SetParamFloat(std::stod(V));
    else if (S == "Boolean")
        Param.SetParamBoolean(V == "True");
    else if (S == "Date")
        Param.SetParamDate(DateOf(V));
    else if (S == "Time")
        Param.SetParamTime(TimeOf(V));
    else if (S == "DateTime")
        Param.SetParamDateTime(DateOf(V) + TimeOf(V.substr(11)));
    else if (S == "Null") {
        // For a null the value text names the field type instead of holding a value; a name
        // outside this map makes at() throw.
        const std::map<std::string, TFieldType> Types = {
            {"String", ftString}, {"Float", ftFloat}, {"DateTime", ftDateTime}, {"Date", ftDate}, {"Integer", ftInteger}};
        // The null still needs a type, since a parameter without one stops its statement before it
        // runs.
        Param.SetDataType(Types.at(V));
        Param.Clear();
    } else
        FAIL() << "no setter " << S;
}

// Runs the cases of the statement handle through a TREZEZOQuery: AddRows fills the tables, Load
// prepares one execution in Q, and the tests compare the rows. Q is shared by the cases of a test,
// so each case has to leave it closed for the next.
class ApplicationQueries : public korvex::testing::ComponentLayerTest {
protected:
    ApplicationQueries() {
        Baza->Open();
        // The password is given to the session before the tables are made and used.
        GlobalSession().AddTablePassword(korvex::testing::AppTablePassword);
        korvex::testing::MakeAppDatabase(*Baza->DataDirectory());
        Q = std::make_unique<TREZEZOQuery>(nullptr);
        Q->SetDatabaseName("BAZA");
    }

    void AddRows(const std::vector<korvex::testing::TAppTableRows>& Rows) {
        for (const auto& Table : Rows) korvex::testing::AddAppRows(*Baza->DataDirectory(), Table.Table, Table.Rows);
    }

    // The entry in the application's form in Q, its markers set with the
    // values of its Turn-th execution.
    void Load(const std::string& Name, std::size_t Turn) {
        const TAppStatement* Entry = korvex::testing::FindAppStatement(Entries, Name);
        ASSERT_NE(Entry, nullptr);
        // Setting the text also builds the parameter list, which is why the count can be checked
        // and the values set before anything is prepared.
        Q->SQL().SetText(ApplicationForm(*Entry));
        const std::vector<TAppMarkerValue>& Values = korvex::testing::AppMarkerValues(Name, Turn);
        ASSERT_EQ(Q->ParamCount(), int(Values.size()));
        // By position, so the values must be listed in the order in which the markers stand in the
        // text.
        for (std::size_t I = 0; I < Values.size(); ++I) SetMarker(*Q->ParamAt(int(I)), Values[I]);
    }

    void ExpectSelects(const std::vector<korvex::testing::TAppSelectCase>& Cases) {
        // Counts the executions of each entry. An entry's first case loads turn 0 and its second
        // turn 1, so the order of the cases decides which values go with which rows.
        std::map<std::string, std::size_t> Turns;
        for (const auto& Case : Cases) {
            SCOPED_TRACE(Case.Entry);
            Load(Case.Entry, Turns[Case.Entry]++);
            Q->Open();
            EXPECT_EQ(korvex::testing::AppResultText(*Q->Cursor(), Case), Case.Rows);
            Q->Close();
        }
    }

    // No table of the database is left unsound.
    void ExpectSoundTables() {
        // Drops the last statement first, so that Q holds nothing of it while the tables are
        // checked.
        Q->SQL().Clear();
        for (const auto& Table : korvex::testing::AppSchemaTables())
            EXPECT_EQ(korvex::testing::TableAudit::Check(*Baza->DataDirectory(), Table.Name),
                      std::vector<std::string>{})
                << Table.Name;
    }

    std::vector<TAppStatement> Entries = korvex::testing::LoadAppStatements();
    // Destroyed before the base fixture, whose database it works on.
    std::unique_ptr<TREZEZOQuery> Q;
};

TEST(ApplicationStatements, EachEntryInTheApplicationsFormCutsBackToItsText) {
    for (const TAppStatement& Entry : korvex::testing::LoadAppStatements()) {
        SCOPED_TRACE(Entry.Name);
        // The parser works on the engine's form of the text, so the expected text below is
        // converted the same way before they are compared.
        const std::string Form = ToEngineText(ApplicationForm(Entry), "the entry");
        TREZEZOParams Params;
        std::int32_t Position = 1;
        std::string Cut;
        TSQLLineCounters Counters;
        Params.ParseSQL(Form, Position, Cut, true, Counters);
        EXPECT_EQ(Cut, ToEngineText(Entry.Text, "the entry"));
        // The names must come out in the order of the markers, since Load sets the values by
        // position.
        std::vector<std::string> Names;
        for (int I = 0; I < Params.Count(); ++I) Names.push_back(Params.ParamAt(I)->Name());
        EXPECT_EQ(Names, Entry.Markers);
    }
}

TEST_F(ApplicationQueries, TheDailyClosingGivesItsRows) {
    AddRows(korvex::testing::AppClosingRows());
    ExpectSelects(korvex::testing::AppClosingCases());
    ExpectSoundTables();
}

TEST_F(ApplicationQueries, EverySelectGivesItsRows) {
    AddRows(korvex::testing::AppSelectRows());
    ExpectSelects(korvex::testing::AppSelectCases());
    ExpectSoundTables();
}

TEST_F(ApplicationQueries, EveryDataChangeLeavesItsRows) {
    // The rows are added once and the cases run on the same tables, so each case sees what the
    // ones before it left; their order matters.
    AddRows(korvex::testing::AppChangeRows());
    std::map<std::string, std::size_t> Turns;
    // A second query reads the tables, so that checking a case leaves the text and the row count
    // of Q alone.
    auto Check = std::make_unique<TREZEZOQuery>(nullptr);
    Check->SetDatabaseName("BAZA");
    for (const auto& Case : korvex::testing::AppChangeCases()) {
        SCOPED_TRACE(Case.Entry);
        Load(Case.Entry, Turns[Case.Entry]++);
        Q->ExecuteStatement();
        // A data change has no result to open on, so the query must stay closed.
        EXPECT_FALSE(Q->Active());
        EXPECT_EQ(Q->RowsAffected(), Case.RowsAffected);
        Check->SQL().SetText(Case.Check);
        Check->Open();
        EXPECT_EQ(korvex::testing::CannedRowsText(korvex::testing::CannedRows(*Check->Cursor())), Case.Rows);
        Check->Close();
    }
    ExpectSoundTables();
}

}  // namespace
}  // namespace rezezo::dataset
