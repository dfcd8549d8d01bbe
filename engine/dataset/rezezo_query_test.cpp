// The query component over the database "BAZA" in a temporary folder:
// scripts, parameters, the result it opens on, and the errors of a
// statement.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/cursor/data_cursor.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/component_layer_testsupport.h"
#include "engine/dataset/rezezo_query.h"
#include "engine/dataset/rezezo_table.h"
#include "platform/os/os_errors.h"

namespace rezezo::dataset {
namespace {

using korvex::testing::DatabaseErrorMessage;

// Gives each test a fresh table t and the query Q under test. Run and Scalar work through queries
// of their own, so a test can change or read the tables without touching the text, parameters,
// events or open result of Q.
class QueryComponent : public korvex::testing::ComponentLayerTest {
protected:
    QueryComponent() {
        Q = NewQuery();
        // The primary key matters to the tests: inserting an id twice is the error some of them
        // provoke and others have to avoid.
        Run("CREATE TABLE t (id INTEGER, a VARCHAR(20), n INTEGER, PRIMARY KEY (id))");
    }

    std::unique_ptr<TREZEZOQuery> NewQuery() {
        auto Made = std::make_unique<TREZEZOQuery>(nullptr);
        Made->SetDatabaseName("BAZA");
        return Made;
    }

    // Runs Text as a command in a query of its own.
    std::int32_t Run(const std::string& Text) {
        // The query lives only for this call, so nothing it prepared or opened is left behind; the
        // row count is read before it goes.
        std::unique_ptr<TREZEZOQuery> Command = NewQuery();
        Command->SQL().SetText(Text);
        Command->ExecuteStatement();
        return Command->RowsAffected();
    }

    // The single value of a one-row SELECT, as text.
    std::string Scalar(const std::string& Text) {
        std::unique_ptr<TREZEZOQuery> Reader = NewQuery();
        Reader->SQL().SetText(Text);
        Reader->Open();
        // Reads the first column of the row the query opens on; a further column or row would go
        // unnoticed.
        return Reader->Fields().at(0)->AsString();
    }

    std::unique_ptr<TREZEZOQuery> Q;
};

TEST_F(QueryComponent, AScriptRunsEveryStatementAndOpensOnTheLastSelect) {
    // The semicolon inside the literal must not end the statement; the same is tried below in a
    // quoted alias and in a bracketed one.
    Q->SQL().Add("insert into t (id, a) values (1, 'x; y');");
    Q->SQL().Add("insert into t (id, \"a\") values (2, 'z');");
    // The literal ':[;]' holds a colon, a bracket and a semicolon, none of which may be taken as a
    // marker, a quoted name or the end of the statement. ParamCount below is therefore 0.
    Q->SQL().Add("select id, a, a as \"p;q\", n as [r;s] from t where a <> ':[;]'");
    EXPECT_FALSE(Q->Prepared());
    Q->ExecuteStatement();
    ASSERT_TRUE(Q->Active());
    EXPECT_EQ(Q->RecordCount(), 2);
    // The sum over the script: one row from each insert and two from the select.
    EXPECT_EQ(Q->RowsAffected(), 4);
    EXPECT_EQ(Q->FieldByName("a")->AsString(), "x; y");
    EXPECT_EQ(Q->FieldByName("p;q")->AsString(), "x; y");
    EXPECT_NE(Q->FindField("r;s"), nullptr);
    EXPECT_EQ(Q->ParamCount(), 0);
    // The text shown is that of the first statement, cut at its own semicolon and not at the one
    // inside the literal.
    EXPECT_EQ(Q->StatementText(), "insert into t (id, a) values (1, 'x; y')\r\n");
    // The statement stays prepared while the dataset is open on its result.
    EXPECT_TRUE(Q->Prepared());
    // ExecuteStatement prepared the query itself, so closing also unprepares it and lets go of the
    // database. After a call of Prepare it would stay prepared, as a later test shows.
    Q->Close();
    EXPECT_FALSE(Q->Prepared());
    EXPECT_EQ(Q->Database(), nullptr);
}

TEST_F(QueryComponent, AScriptEndingInACommandLeavesTheQueryClosed) {
    Q->SQL().SetText("insert into t (id) values (1);\ninsert into t (id) values (2)");
    Q->ExecuteStatement();
    EXPECT_FALSE(Q->Active());
    EXPECT_FALSE(Q->Prepared());
    // One row from each of the two inserts.
    EXPECT_EQ(Q->RowsAffected(), 2);
    EXPECT_EQ(Q->Database(), nullptr);
    // Open runs the script before it finds that no result came of it.
    Q->SQL().SetText("insert into t (id) values (3)");
    EXPECT_EQ(DatabaseErrorMessage([&] { Q->Open(); }), "Error creating table handle");
    // Two rows from the script above and the third from the failed Open, whose insert was not
    // undone.
    EXPECT_EQ(Scalar("select count(*) from t"), "3");
    EXPECT_EQ(Q->Database(), nullptr);

    // Without a statement both calls are refused, and neither may leave the query attached to the
    // database.
    Q->SQL().Clear();
    EXPECT_EQ(DatabaseErrorMessage([&] { Q->ExecuteStatement(); }), "No SQL statement available");
    EXPECT_EQ(DatabaseErrorMessage([&] { Q->Prepare(); }), "No SQL statement available");
    EXPECT_EQ(Q->Database(), nullptr);
}

TEST_F(QueryComponent, ParametersSetByNameAndPositionReachTheTable) {
    Q->SQL().SetText("insert into t (id, a, n) values (:id, :a, :n)");
    ASSERT_EQ(Q->ParamCount(), 3);
    // The engine's text has a "?" for each marker; the names live on only in the parameter list.
    EXPECT_EQ(Q->StatementText(), "insert into t (id, a, n) values (?, ?, ?)\r\n");
    Q->ParamAt(0)->SetParamInteger(1);
    Q->ParamByName("a")->SetParamText("Pijača");
    Q->ParamAt(2)->SetParamInteger(7);
    Q->ExecuteStatement();
    EXPECT_EQ(Q->RowsAffected(), 1);
    // The id has to change, being the primary key; n is not set again.
    Q->ParamAt(0)->SetParamInteger(2);
    Q->ParamAt(1)->SetParamText("   ");  // blanks reach the engine as NULL
    Q->ExecSQL();

    auto Reader = NewQuery();
    Reader->SQL().SetText("select a, n from t where id = :id");
    Reader->ParamByName("id")->SetParamInteger(1);
    Reader->Open();
    EXPECT_EQ(Reader->FieldByName("a")->AsString(), "Pijača");
    EXPECT_EQ(Reader->FieldByName("n")->AsInteger(), 7);
    Reader->Close();
    Reader->SQL().SetText("select count(*) from t where a is null");
    Reader->Open();
    // Only the second row counts here: its blanks became NULL, while the first row holds a text.
    EXPECT_EQ(Reader->Fields().at(0)->AsInteger(), 1);

    // A parameter without a type stops the statement before it runs.
    Q->SQL().SetText("insert into t (id) values (:nova)");
    EXPECT_EQ(DatabaseErrorMessage([&] { Q->ExecuteStatement(); }), "No parameter type for parameter 'nova'");
    // Still the two rows from before, so the refused insert added nothing.
    EXPECT_EQ(Scalar("select count(*) from t"), "2");
}

TEST_F(QueryComponent, ACannedResultIsEditedInMemory) {
    // The table's one row does not match the condition below, so the result starts out empty
    // although the table is not.
    Run("insert into t (id, a) values (1, 'YY')");
    Q->SQL().SetText("select * from t where a = 'XX'");
    Q->Open();
    EXPECT_TRUE(Q->IsEmpty());
    EXPECT_TRUE(Q->CanModify());
    EXPECT_FALSE(Q->Cursor()->Refill);
    // Adds two rows to the result alone; the table is counted afterwards to show that they did not
    // reach it.
    for (int Id : {10, 11}) {
        Q->Append();
        Q->FieldByName("id")->SetAsInteger(Id);
        Q->FieldByName("a")->SetAsString("Vrstica " + std::to_string(Id));
        Q->Post();
    }
    // The walk starts over from the first row, since the last Post leaves the query on the row
    // just added.
    Q->First();
    std::vector<std::string> Walked;
    for (; !Q->Eof(); Q->Next()) Walked.push_back(Q->FieldByName("a")->AsString());
    EXPECT_EQ(Walked, (std::vector<std::string>{"Vrstica 10", "Vrstica 11"}));
    EXPECT_FALSE(Q->Cursor()->Refill);
    // Still just the row 'YY' in the table.
    EXPECT_EQ(Scalar("select count(*) from t"), "1");
    // Another statement's commit leaves the open result alone.
    Run("delete from t where id = 1");
    // The last row is 'Vrstica 11'. Editing it works even though the table itself is now empty.
    Q->Last();
    Q->Edit();
    Q->FieldByName("a")->SetAsString("Spremenjena");
    Q->Post();
    EXPECT_EQ(Q->FieldByName("a")->AsString(), "Spremenjena");
    EXPECT_EQ(Q->RecordCount(), 2);
    // ReadOnly takes the dataset's answer away.
    Q->Close();
    // Can be set only while the query is closed, hence the Close before it and the refusal at the
    // end.
    Q->SetReadOnly(true);
    Q->Open();
    EXPECT_FALSE(Q->CanModify());
    EXPECT_EQ(DatabaseErrorMessage([&] { Q->SetReadOnly(false); }), "Cannot perform this operation on an open dataset");
}

TEST_F(QueryComponent, LocateFindsRowsOfAnOrderedCannedResult) {
    Run("insert into t (id, a, n) values (1, 'Pijače', 30)");
    Run("insert into t (id, a, n) values (2, 'Hrana', 10)");
    Run("insert into t (id, a, n) values (3, 'Sladice', 20)");
    // Ordered by n the rows are Hrana (10), Sladice (20) and Pijače (30), so their ids run 2, 3, 1
    // and neither the key nor the order of insertion would place them correctly.
    Q->SQL().SetText("select id, a, n from t order by n");
    Q->Open();
    ASSERT_EQ(Q->FieldByName("a")->AsString(), "Hrana");
    EXPECT_TRUE(Q->Locate("id", TVariant::Integer(3), TLocateOptions{}));
    EXPECT_EQ(Q->FieldByName("a")->AsString(), "Sladice");
    EXPECT_TRUE(Q->Locate("a", TVariant("Pijače"), TLocateOptions{}));
    EXPECT_EQ(Q->FieldByName("id")->AsInteger(), 1);
    // A search that finds nothing leaves the query on its row, here still id 1.
    EXPECT_FALSE(Q->Locate("a", TVariant("Ni"), TLocateOptions{}));
    EXPECT_EQ(Q->FieldByName("id")->AsInteger(), 1);
    // A WHERE beside the ORDER BY, and a key that is text.
    Run("create table g (sifra char(13), opis1 char(40), tip char(15), mesto integer)");
    Run("create index gs on g (sifra)");
    Run("insert into g (sifra, opis1, tip, mesto) values ('1', 'Pijače', 'Glavna', 3)");
    Run("insert into g (sifra, opis1, tip, mesto) values ('2', 'Hrana', 'Glavna', 1)");
    // The one row the condition below leaves out; it serves the last search on this table.
    Run("insert into g (sifra, opis1, tip, mesto) values ('21', 'Juhe', 'Podskupina', 1)");
    Run("insert into g (sifra, opis1, tip, mesto) values ('3', 'Sladice', 'Glavna', 2)");
    Q->Close();
    Q->SQL().SetText("select sifra, opis1, tip, mesto from g where tip = 'Glavna' order by mesto");
    Q->Open();
    ASSERT_EQ(Q->FieldByName("opis1")->AsString(), "Hrana");
    // The field is named with a capital here and without one in the table: the case of the name
    // must not matter.
    EXPECT_TRUE(Q->Locate("Sifra", TVariant("3"), TLocateOptions{}));
    EXPECT_EQ(Q->FieldByName("opis1")->AsString(), "Sladice");
    EXPECT_TRUE(Q->Locate("mesto", TVariant::Integer(3), TLocateOptions{}));
    EXPECT_EQ(Q->FieldByName("sifra")->AsString(), "1");
    // The table has a row '21', but its tip keeps it out of the result. Finding it would mean that
    // the table had been searched and not the result.
    EXPECT_FALSE(Q->Locate("sifra", TVariant("21"), TLocateOptions{}));
    // The table's columns before and between the selected ones, as the
    // application's tables have them (a leading counter): the result's own
    // columns are compared, not the table's of the same number.
    Run("create table h (zapst autoinc, sifra char(13), skrit char(10), opis1 char(40), mesto integer)");
    Run("insert into h (sifra, skrit, opis1, mesto) values ('G1', 'x', 'Pijače', 2)");
    Run("insert into h (sifra, skrit, opis1, mesto) values ('G2', 'y', 'Hrana', 1)");
    Q->Close();
    // The result's columns are the fourth, second and fifth of h. Its third is mesto where the
    // table's third is skrit, so going by the number alone would compare the wrong values.
    Q->SQL().SetText("select opis1, sifra, mesto from h order by mesto");
    Q->Open();
    ASSERT_EQ(Q->FieldByName("sifra")->AsString(), "G2");
    EXPECT_TRUE(Q->Locate("sifra", TVariant("G1"), TLocateOptions{}));
    EXPECT_EQ(Q->FieldByName("opis1")->AsString(), "Pijače");
    EXPECT_TRUE(Q->Locate("opis1", TVariant("Hrana"), TLocateOptions{}));
    EXPECT_EQ(Q->FieldByName("sifra")->AsString(), "G2");
    EXPECT_TRUE(Q->Locate("mesto", TVariant::Integer(2), TLocateOptions{}));
    EXPECT_EQ(Q->FieldByName("sifra")->AsString(), "G1");
    // 'x' is in the table, but in skrit, which is not selected; a match here would come from the
    // wrong column.
    EXPECT_FALSE(Q->Locate("sifra", TVariant("x"), TLocateOptions{}));
}

TEST_F(QueryComponent, TheErrorEventDecidesWhatAFailedStatementDoes) {
    std::vector<TErrorCode> Codes;
    // The handler holds this by reference, so a new value changes the answer without assigning the
    // handler again.
    TAbortAction Answer = aaContinue;
    Q->OnQueryError = [&](TDataSet* Sender, const std::exception& E, TAbortAction& Action) {
        EXPECT_EQ(Sender, Q.get());
        const auto* Engine = dynamic_cast<const EREZEZOEngineError*>(&E);
        // An exception that is not the engine's own is recorded as 0, so it would show up in the
        // comparison of the codes.
        Codes.push_back(Engine != nullptr ? Engine->ErrorCode : 0);
        Action = Answer;
    };
    int Before = 0, After = 0;
    Q->BeforeExecute = [&](TDataSet*) { ++Before; };
    Q->AfterExecute = [&](TDataSet*) { ++After; };
    // Skipped: the script goes on, and the sums leave out the failure.
    Q->SQL().SetText("insert into t (id) values (1);\ninsert into nima (id) values (2);\ninsert into t (id) values (3)");
    Q->ExecuteStatement();
    EXPECT_EQ(Codes, std::vector<TErrorCode>{11010});
    EXPECT_EQ(Q->RowsAffected(), 2);
    // The failed statement never got past its prepare, so only its
    // AfterExecute comes.
    EXPECT_EQ(Before, 2);
    EXPECT_EQ(After, 3);
    EXPECT_EQ(Scalar("select count(*) from t"), "2");

    // Aborted after START TRANSACTION: rolled back, and a silent abort.
    Answer = aaAbort;
    // The third statement fails while the transaction is open, so the commit is never reached and
    // the row 5 must disappear with the rollback.
    Q->SQL().SetText("start transaction;\ninsert into t (id) values (5);\ninsert into nima (id) values (6);\ncommit");
    // The caller gets EAbort and not the engine's error, which the handler has already seen.
    EXPECT_THROW(Q->ExecuteStatement(), korvex::os::EAbort);
    EXPECT_EQ(Scalar("select count(*) from t where id = 5"), "0");
    EXPECT_FALSE(Baza->InTransaction());

    // Run again: the handler makes the missing table, and the statement
    // then succeeds.
    Answer = aaRetry;
    int Calls = 0;
    // The table is made by Run in a query of its own, since Q is in the middle of its script. A
    // second call would fail on the CREATE TABLE, so the handler must be needed just once.
    Q->OnQueryError = [&](TDataSet*, const std::exception&, TAbortAction& Action) {
        ++Calls;
        Run("CREATE TABLE nima (id INTEGER)");
        Action = aaRetry;
    };
    Q->SQL().SetText("insert into t (id) values (7);\ninsert into nima (id) values (8)");
    Q->ExecuteStatement();
    EXPECT_EQ(Calls, 1);
    EXPECT_EQ(Scalar("select count(*) from nima"), "1");
    // The repeated insert counts once, for the run that succeeded.
    EXPECT_EQ(Q->RowsAffected(), 2);
}

TEST_F(QueryComponent, WithoutAHandlerAnErrorRollsBackOnlyAnOpenScriptTransaction) {
    // Gives the engine's code of the failure, or 0 when the script runs through. An exception of
    // another type is not caught here and fails the test.
    const auto CodeOf = [&](const std::string& Text) -> TErrorCode {
        Q->SQL().SetText(Text);
        try {
            Q->ExecuteStatement();
        } catch (const EREZEZOEngineError& E) {
            return E.ErrorCode;
        }
        return 0;
    };
    // The last statement lacks its closing bracket. The transaction is still open at that point,
    // so the first insert is undone and the table stays empty.
    EXPECT_EQ(CodeOf("start transaction;\ninsert into t (id) values (1);\ninsert into t (id) values (2"), 11949);
    EXPECT_FALSE(Baza->InTransaction());
    EXPECT_EQ(Scalar("select count(*) from t"), "0");
    // Here the commit comes before the failure, a second row with id 1. The transaction is already
    // closed, so the first row stays.
    EXPECT_EQ(CodeOf("start transaction;\ninsert into t (id) values (1);\ncommit;\ninsert into t (id) values (1)"),
              9729);
    EXPECT_EQ(Scalar("select count(*) from t"), "1");
    // A failure leaves the sums of the statements before it.
    EXPECT_EQ(Q->RowsAffected(), 1);
}

TEST_F(QueryComponent, ChangingTheTextClosesUnpreparesAndKeepsSurvivingValues) {
    Run("insert into t (id, a, n) values (1, 'm', 4)");
    Q->SQL().SetText("select * from t where id = :id and a = :a");
    Q->ParamByName("id")->SetParamInteger(1);
    Q->ParamByName("a")->SetParamText("m");
    Q->Open();
    EXPECT_EQ(Q->RecordCount(), 1);
    // Values follow the names and not the positions: a moves from the second place to the first
    // and keeps 'm', id is dropped, and n is new and so has no type yet.
    Q->SQL().Put(0, "select * from t where a = :a and n = :n");
    EXPECT_FALSE(Q->Active());
    EXPECT_FALSE(Q->Prepared());
    ASSERT_EQ(Q->ParamCount(), 2);
    EXPECT_EQ(Q->ParamAt(0)->GetParamText(), "m");
    EXPECT_EQ(Q->ParamAt(1)->Name(), "n");
    EXPECT_EQ(Q->ParamAt(1)->DataType(), ftUnknown);

    // After a run of several statements the first one is shown again.
    Q->SQL().SetText("insert into t (id, a) values (:id, :a);\nselect * from t where id = :id");
    Q->ParamByName("id")->SetParamInteger(2);
    Q->ParamByName("a")->SetParamText("d");
    Q->ExecuteStatement();
    EXPECT_EQ(Q->RecordCount(), 1);
    // The select has one marker; two show that the list is again that of the insert.
    ASSERT_EQ(Q->ParamCount(), 2);
    EXPECT_EQ(Q->ParamAt(1)->Name(), "a");
    EXPECT_EQ(Q->StatementText(), "insert into t (id, a) values (?, ?)\r\n");
    Q->Close();

    // A row limit set while prepared reaches the next execution.
    Q->SQL().SetText("select * from t");
    // The table now holds two rows, so a count of 1 can only come from the limit, which was set
    // after the statement had been prepared.
    Q->Prepare();
    Q->SetMaxRowCount(1);
    Q->Open();
    EXPECT_EQ(Q->RecordCount(), 1);
    Q->Close();
    // Prepared by an explicit call, the statement outlasts the Close, and only UnPrepare lets go
    // of the database.
    EXPECT_TRUE(Q->Prepared());
    Q->UnPrepare();
    EXPECT_EQ(Q->Database(), nullptr);
}

TEST_F(QueryComponent, TextsTravelInTheirEngineFormAndAnUnconvertibleStatementFailsAlone) {
    Run("CREATE TABLE m (id INTEGER, txt MEMO, s VARCHAR(512))");
    // Long is one character more than the column s can hold and goes into the memo; Short fills s
    // exactly. Both must come back whole.
    const std::string Long(513, 'c');
    const std::string Short(512, 's');
    Q->SQL().SetText("insert into m (id, txt, s) values (1, :txt, :s)");
    Q->ParamByName("txt")->SetParamText(Long);
    Q->ParamByName("s")->SetParamText(Short);
    Q->ExecuteStatement();
    auto Reader = NewQuery();
    // The long text also serves as a search value, so it has to match the memo in its full length.
    Reader->SQL().SetText("select txt, s from m where txt = :t");
    Reader->ParamByName("t")->SetParamText(Long);
    Reader->Open();
    ASSERT_EQ(Reader->RecordCount(), 1);
    EXPECT_EQ(Reader->FieldByName("txt")->AsString(), Long);
    EXPECT_EQ(Reader->FieldByName("s")->AsString(), Short);

    // The literal is stored in Windows-1250: the exported file holds its bytes.
    Run("insert into t (id, a) values (1, 'Pijača')");
    Q->SQL().SetText("select a from t");
    Q->Open();
    const std::string File = (Dir.path() / "a.txt").string();
    Q->ExportTable(File, ',');
    // Binary mode, so that the bytes are compared as they were written.
    std::ifstream In(File, std::ios::binary);
    const std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    // In Windows-1250 the letter č is the single byte E8, where UTF-8 would have two. The literal
    // is split because the "a" is a hexadecimal digit too and would be read as part of the escape.
    EXPECT_NE(Bytes.find("Pija\xE8" "a"), std::string::npos);
    Q->Close();

    const std::string Second = "insert into t (id, a) values (2, 'Smørrebrød');";
    Q->SQL().SetText("insert into t (id) values (3);\n" + Second + "\ninsert into t (id) values (4)");
    const std::string Expected = "Character 'ø' (U+00F8) of the SQL text at line 2, column " +
                                 std::to_string(Second.find("ø") + 1) + " has no Windows-1250 form";
    EXPECT_EQ(DatabaseErrorMessage([&] { Q->ExecuteStatement(); }), Expected);
    // The row 'Pijača' and the row 3. The statement before the bad one ran, and the one after it
    // did not.
    EXPECT_EQ(Scalar("select count(*) from t"), "2");
    // The script is run again below, and a row 3 left in place would break the primary key.
    Run("delete from t where id = 3");
    std::vector<std::string> Seen;
    // The handler leaves the action as it was handed over, and the script then goes on past the
    // failure: the rows are 1, 3 and 4.
    Q->OnQueryError = [&](TDataSet*, const std::exception& E, TAbortAction&) { Seen.push_back(E.what()); };
    Q->ExecuteStatement();
    EXPECT_EQ(Seen, std::vector<std::string>{Expected});
    EXPECT_EQ(Scalar("select count(*) from t"), "3");
}

TEST_F(QueryComponent, MoreMarkersThanTheEngineTakesAreRefusedBeforeAnythingRuns) {
    // The row starts with n = 0, so a statement that ran in spite of the refusal would show as 9.
    Run("insert into t (id, n) values (1, 0)");
    const auto Markers = [](int Count) {
        std::string Text = "update t set n = 9 where id in (";
        // A count of 3 gives "in (:p0, :p1, :p2)": different names, so each marker is a parameter
        // of its own.
        for (int I = 0; I < Count; ++I) Text += (I > 0 ? ", :p" : ":p") + std::to_string(I);
        return Text + ")";
    };
    std::vector<std::string> Seen;
    Q->OnQueryError = [&](TDataSet*, const std::exception& E, TAbortAction&) { Seen.push_back(E.what()); };
    Q->SQL().SetText(Markers(1024));
    // With each parameter set, a missing type cannot be the error that stops the statement.
    for (int I = 0; I < Q->ParamCount(); ++I) Q->ParamAt(I)->SetParamInteger(1);
    Q->ExecuteStatement();
    EXPECT_EQ(Seen, std::vector<std::string>{"Too many parameters in the SQL statement (1024); at most 1023 are "
                                             "allowed"});
    EXPECT_EQ(Scalar("select n from t"), "0");
    // 1023 is the largest count accepted. Each value is 1, so the list matches the one row of the
    // table.
    Q->SQL().SetText(Markers(1023));
    for (int I = 0; I < Q->ParamCount(); ++I) Q->ParamAt(I)->SetParamInteger(1);
    Q->ExecuteStatement();
    // Still only the error of the first run.
    EXPECT_EQ(Seen.size(), 1u);
    EXPECT_EQ(Q->RowsAffected(), 1);
    EXPECT_EQ(Scalar("select n from t"), "9");
}

TEST_F(QueryComponent, AMasterDataSourceGivesTheParametersAndReopensTheQuery) {
    Run("CREATE TABLE d (dokument INTEGER, opis VARCHAR(10))");
    // Document 1 has one row in d and document 2 has two, so the counts below tell which master
    // row the query was opened for.
    Run("insert into t (id) values (1);\ninsert into t (id) values (2);\n"
        "insert into d (dokument, opis) values (1, 'a');\ninsert into d (dokument, opis) values (2, 'b');\n"
        "insert into d (dokument, opis) values (2, 'c')");
    TREZEZOTable Master;
    Master.SetDatabaseName("BAZA");
    Master.SetTableName("t");
    Master.Open();
    TDataSource Source(nullptr);
    Source.SetDataSet(&Master);
    // The marker is never set here; it takes its value from the master's field of the same name.
    Q->SQL().SetText("select * from d where dokument = :id");
    Q->SetDataSource(&Source);
    Q->Open();
    EXPECT_EQ(Q->RecordCount(), 1);
    std::vector<TField*> MasterFields, DetailFields;
    Q->GetDetailLinkFields(MasterFields, DetailFields);
    // The master fields are those that the markers name. The detail side stays empty, as the link
    // is in the text and not in a field of the query.
    EXPECT_EQ(MasterFields, std::vector<TField*>{Master.FieldByName("id")});
    EXPECT_TRUE(DetailFields.empty());
    // Moving the master is enough: the query opens again for id 2 without a call on Q.
    Master.Next();
    EXPECT_EQ(Q->RecordCount(), 2);
    EXPECT_EQ(Q->FieldByName("opis")->AsString(), "b");
    // The value came from the master, which does not count as the parameter having been bound.
    EXPECT_FALSE(Q->ParamAt(0)->Bound());
    Master.First();
    EXPECT_EQ(Q->FieldByName("opis")->AsString(), "a");

    // This source points at Q, so Q would become its own master. The call is refused and the
    // earlier source stays in place.
    TDataSource Own(nullptr);
    Own.SetDataSet(Q.get());
    EXPECT_EQ(DatabaseErrorMessage([&] { Q->SetDataSource(&Own); }), "Circular data links are not allowed");
    EXPECT_EQ(Q->DataSource(), &Source);
    Q->Close();
    // Source is local and ends before Q, a member of the fixture, so the link has to be undone
    // here.
    Q->SetDataSource(nullptr);
}

TEST_F(QueryComponent, StatementCallbacksReachTheEventsOfTheirKind) {
    Run("insert into t (id, a) values (1, 'a');\ninsert into t (id, a) values (2, 'b')");
    std::vector<std::string> Heard;
    Q->OnQueryProgress = [&](TDataSet* Sender, std::uint16_t Percent, bool&) {
        EXPECT_EQ(Sender, Q.get());
        Heard.push_back("query " + std::to_string(Percent));
    };
    Q->OnAlterProgress = [&](TDataSet*, std::uint16_t Percent) { Heard.push_back("alter " + std::to_string(Percent)); };
    Q->OnVerifyLog = [&](TDataSet*, const std::string& Line) { Heard.push_back("log " + Line.substr(0, 6)); };
    // One statement for each kind of event. The script runs in order, which is why a query event
    // must come first and a log line last.
    Q->SQL().SetText("select * from t where a <> 'x';\nalter table t add b integer;\nverify table t");
    Q->ExecuteStatement();
    ASSERT_FALSE(Heard.empty());
    EXPECT_EQ(Heard.front().rfind("query ", 0), 0u);
    // Looked for anywhere in the list, since other progress may be reported around it.
    EXPECT_NE(std::find(Heard.begin(), Heard.end(), "alter 100"), Heard.end());
    EXPECT_EQ(Heard.back().rfind("log ", 0), 0u);
    // Unassigned events leave the statements to run as before.
    Q->OnQueryProgress = nullptr;
    Q->OnAlterProgress = nullptr;
    Q->OnVerifyLog = nullptr;
    // Takes the added column away again, this time with no event assigned.
    Q->SQL().SetText("alter table t drop b");
    Q->ExecuteStatement();
    EXPECT_EQ(Scalar("select count(*) from t"), "2");
}

// An update object reduced to its text: it gives the same statement for each kind of update, and
// its Apply does nothing, so the provider has to run the text itself.
class QueryUpdateObject : public TREZEZOSQLUpdateObject {
public:
    using TREZEZOSQLUpdateObject::TREZEZOSQLUpdateObject;
    TREZEZODBDataSet* GetDataSet() const override { return Served; }
    void SetDataSet(TREZEZODBDataSet* Value) override { Served = Value; }
    void Apply(TUpdateKind) override {}
    std::string GetSQL(TUpdateKind) const override { return Text; }
    // Only remembered, not owned.
    TREZEZODBDataSet* Served = nullptr;
    std::string Text;
};

TEST_F(QueryComponent, TheDatabaseAndTheProviderRunStatementsThroughAQuery) {
    Run("insert into t (id, a) values (1, 'a');\ninsert into t (id, a) values (2, 'b');\n"
        "insert into t (id, a) values (3, 'c')");
    TREZEZOParams Values;
    Values.Add()->SetName("id");
    Values.ParamAt(0)->SetParamInteger(1);
    // The list is built outside any query and matched by the name id. The result is the number of
    // rows deleted, which leaves the rows 2 and 3.
    EXPECT_EQ(Baza->Execute("delete from t where id = :id", &Values), 1);

    QueryUpdateObject Statements(nullptr);
    TREZEZOTable Provider;
    Provider.SetDatabaseName("BAZA");
    Provider.SetTableName("t");
    // The same steps outside a transaction of the provider and inside one.
    for (bool Held : {false, true}) {
        SCOPED_TRACE(Held);
        if (Held)
            Provider.PSStartTransaction();
        TDataSet* Result = nullptr;
        EXPECT_EQ(Provider.PSExecuteStatement("select id, a from t order by a", nullptr, &Result), 2);
        // The dataset handed back belongs to the caller, so it is put under an owner before the
        // checks that could leave the test.
        std::unique_ptr<TDataSet> Owned(Result);
        ASSERT_NE(Result, nullptr);
        EXPECT_TRUE(Result->Active());
        EXPECT_EQ(Result->RecordCount(), 2);
        // The flag goes with the provider's transaction: neither a statement that ran nor the
        // failed one below may change it.
        EXPECT_EQ(Provider.DBFlag(6), Held);
        EXPECT_THROW(Provider.PSExecuteStatement("select * from nima", nullptr), EREZEZOEngineError);
        EXPECT_EQ(Provider.DBFlag(6), Held);
        if (Held)
            Provider.PSEndTransaction(true);
    }

    // The prefix OLD_ asks for a field's value from before the edit.
    Statements.Text = "delete from t where id = :OLD_id";
    Provider.SetUpdateObject(&Statements);
    // The delta: a record being edited, whose old values name the record.
    auto Delta = NewQuery();
    Delta->SQL().SetText("select id from t where id = 2");
    Delta->Open();
    Delta->Edit();
    // The new id is 20 and the old one stays 2. The delete must go by the old one, so it is the
    // row 2 that disappears.
    Delta->FieldByName("id")->SetAsInteger(20);
    EXPECT_TRUE(Provider.PSUpdateRecord(ukDelete, Delta.get()));
    EXPECT_EQ(Scalar("select count(*) from t where id = 2"), "0");
    EXPECT_EQ(Scalar("select count(*) from t"), "1");
    // The row is already gone, and an update that touches no row is reported as an error.
    EXPECT_EQ(DatabaseErrorMessage([&] { Provider.PSUpdateRecord(ukDelete, Delta.get()); }),
              "Record not found or changed by another user");
    Delta->Cancel();
    Provider.SetUpdateObject(nullptr);

    // The query's own provider answers come from its text and parameters.
    Q->PSSetCommandText("select id, a from [t] where id > :od order by t.a, id");
    Q->PSSetCommandText("");
    // The table's name comes without its brackets, and the order below without the qualifier "t."
    // and with its fields separated by semicolons.
    EXPECT_EQ(Q->PSGetTableName(), "t");
    ASSERT_NE(Q->PSGetDefaultOrder(), nullptr);
    EXPECT_EQ(Q->PSGetDefaultOrder()->Fields(), "a;id");
    Q->ParamByName("od")->SetParamInteger(0);
    TParams* Given = Q->PSGetParams();
    ASSERT_EQ(Given->Count(), 1);
    EXPECT_EQ(Given->Items(0)->Name(), "od");
    // Changes only the list handed out: the Open below still runs with 0 and finds the row 3.
    Given->Items(0)->SetValue(TVariant::Integer(3));
    Q->Open();
    EXPECT_EQ(Q->RecordCount(), 1) << "only 3 is left";
    // Now the 3 reaches the query, which closes for it; no row has an id above 3.
    Q->PSSetParams(Given);
    EXPECT_FALSE(Q->Active());
    Q->Open();
    EXPECT_EQ(Q->RecordCount(), 0);
}

// Stands in for the streaming of properties: it keeps the reader and the writer it is given, so
// the test can call them itself. A second definition adds its name to the list but replaces the
// reader, the writer and the flag.
class RecordingFiler : public TPropertyFiler {
public:
    explicit RecordingFiler(const TPersistent* From) : From(From) {}
    const TPersistent* Ancestor() const override { return From; }
    void DefineBinaryProperty(const std::string& Name, const TReader& Read, const TWriter& Write,
                              bool HasData) override {
        Names.push_back(Name);
        Reader = Read;
        Writer = Write;
        Stored = HasData;
    }
    const TPersistent* From;
    std::vector<std::string> Names;
    TReader Reader;
    TWriter Writer;
    bool Stored = false;
};

TEST_F(QueryComponent, ParameterDataIsStoredWhenThereIsSomethingToStore) {
    RecordingFiler Empty(nullptr);
    Q->DefineProperties(Empty);
    // The property is announced even when there is nothing to store; only the flag tells the
    // difference.
    EXPECT_EQ(Empty.Names, std::vector<std::string>{"ParamData"});
    EXPECT_FALSE(Empty.Stored);
    Q->SQL().SetText("select * from t where id = :id and a = :a");
    Q->ParamByName("a")->SetParamText("Čaj");
    RecordingFiler Writing(nullptr);
    Q->DefineProperties(Writing);
    EXPECT_TRUE(Writing.Stored);
    auto Copy = NewQuery();
    // With an ancestor the question is whether the value differs from the ancestor's. The copy has
    // the same text but no value for a, so it must be stored.
    RecordingFiler SameAsAncestor(Q.get());
    Copy->SQL().SetText(Q->SQL().Text());
    Copy->DefineProperties(SameAsAncestor);
    EXPECT_TRUE(SameAsAncestor.Stored) << "the ancestor's value differs";
    // The writer gives the data of Q and the reader puts it into Copy. Both now hold the same, so
    // the second definition finds nothing to store.
    SameAsAncestor.Reader(Writing.Writer());
    EXPECT_EQ(Copy->ParamByName("a")->GetParamText(), "Čaj");
    Copy->DefineProperties(SameAsAncestor);
    EXPECT_FALSE(SameAsAncestor.Stored);
}

}  // namespace
}  // namespace rezezo::dataset
