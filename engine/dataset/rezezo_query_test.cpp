// The query component over the database "BAZA" in a temporary folder:
// scripts, parameters, the result it opens on, and the errors of a
// statement.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/cursor/data_cursor.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/component_layer_testsupport.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/os_errors.h"

namespace rezezo::dataset {
namespace {

using korvex::testing::DatabaseErrorMessage;

class QueryComponent : public korvex::testing::ComponentLayerTest {
protected:
    QueryComponent() {
        Q = NewQuery();
        Run("CREATE TABLE t (id INTEGER, a VARCHAR(20), n INTEGER, PRIMARY KEY (id))");
    }

    std::unique_ptr<TREZEZOQuery> NewQuery() {
        auto Made = std::make_unique<TREZEZOQuery>(nullptr);
        Made->SetDatabaseName("BAZA");
        return Made;
    }

    // Runs Text as a command in a query of its own.
    std::int32_t Run(const std::string& Text) {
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
        return Reader->Fields().at(0)->AsString();
    }

    std::unique_ptr<TREZEZOQuery> Q;
};

TEST_F(QueryComponent, AScriptRunsEveryStatementAndOpensOnTheLastSelect) {
    Q->SQL().Add("insert into t (id, a) values (1, 'x; y');");
    Q->SQL().Add("insert into t (id, \"a\") values (2, 'z');");
    Q->SQL().Add("select id, a, a as \"p;q\", n as [r;s] from t where a <> ':[;]'");
    EXPECT_FALSE(Q->Prepared());
    Q->ExecuteStatement();
    ASSERT_TRUE(Q->Active());
    EXPECT_EQ(Q->RecordCount(), 2);
    EXPECT_EQ(Q->RowsAffected(), 4);
    EXPECT_EQ(Q->FieldByName("a")->AsString(), "x; y");
    EXPECT_EQ(Q->FieldByName("p;q")->AsString(), "x; y");
    EXPECT_NE(Q->FindField("r;s"), nullptr);
    EXPECT_EQ(Q->ParamCount(), 0);
    EXPECT_EQ(Q->StatementText(), "insert into t (id, a) values (1, 'x; y')\r\n");
    // The statement stays prepared while the dataset is open on its result.
    EXPECT_TRUE(Q->Prepared());
    Q->Close();
    EXPECT_FALSE(Q->Prepared());
    EXPECT_EQ(Q->Database(), nullptr);
}

TEST_F(QueryComponent, AScriptEndingInACommandLeavesTheQueryClosed) {
    Q->SQL().SetText("insert into t (id) values (1);\ninsert into t (id) values (2)");
    Q->ExecuteStatement();
    EXPECT_FALSE(Q->Active());
    EXPECT_FALSE(Q->Prepared());
    EXPECT_EQ(Q->RowsAffected(), 2);
    EXPECT_EQ(Q->Database(), nullptr);
    // Open runs the script before it finds that no result came of it.
    Q->SQL().SetText("insert into t (id) values (3)");
    EXPECT_EQ(DatabaseErrorMessage([&] { Q->Open(); }), "Error creating table handle");
    EXPECT_EQ(Scalar("select count(*) from t"), "3");
    EXPECT_EQ(Q->Database(), nullptr);

    Q->SQL().Clear();
    EXPECT_EQ(DatabaseErrorMessage([&] { Q->ExecuteStatement(); }), "No SQL statement available");
    EXPECT_EQ(DatabaseErrorMessage([&] { Q->Prepare(); }), "No SQL statement available");
    EXPECT_EQ(Q->Database(), nullptr);
}

TEST_F(QueryComponent, ParametersSetByNameAndPositionReachTheTable) {
    Q->SQL().SetText("insert into t (id, a, n) values (:id, :a, :n)");
    ASSERT_EQ(Q->ParamCount(), 3);
    EXPECT_EQ(Q->StatementText(), "insert into t (id, a, n) values (?, ?, ?)\r\n");
    Q->ParamAt(0)->SetParamInteger(1);
    Q->ParamByName("a")->SetParamText("Pijača");
    Q->ParamAt(2)->SetParamInteger(7);
    Q->ExecuteStatement();
    EXPECT_EQ(Q->RowsAffected(), 1);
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
    EXPECT_EQ(Reader->Fields().at(0)->AsInteger(), 1);

    // A parameter without a type stops the statement before it runs.
    Q->SQL().SetText("insert into t (id) values (:nova)");
    EXPECT_EQ(DatabaseErrorMessage([&] { Q->ExecuteStatement(); }), "No parameter type for parameter 'nova'");
    EXPECT_EQ(Scalar("select count(*) from t"), "2");
}

TEST_F(QueryComponent, ACannedResultIsEditedInMemory) {
    Run("insert into t (id, a) values (1, 'YY')");
    Q->SQL().SetText("select * from t where a = 'XX'");
    Q->Open();
    EXPECT_TRUE(Q->IsEmpty());
    EXPECT_TRUE(Q->CanModify());
    EXPECT_FALSE(Q->Cursor()->Refill);
    for (int Id : {10, 11}) {
        Q->Append();
        Q->FieldByName("id")->SetAsInteger(Id);
        Q->FieldByName("a")->SetAsString("Vrstica " + std::to_string(Id));
        Q->Post();
    }
    Q->First();
    std::vector<std::string> Walked;
    for (; !Q->Eof(); Q->Next()) Walked.push_back(Q->FieldByName("a")->AsString());
    EXPECT_EQ(Walked, (std::vector<std::string>{"Vrstica 10", "Vrstica 11"}));
    EXPECT_FALSE(Q->Cursor()->Refill);
    EXPECT_EQ(Scalar("select count(*) from t"), "1");
    // ReadOnly takes the dataset's answer away.
    Q->Close();
    Q->SetReadOnly(true);
    Q->Open();
    EXPECT_FALSE(Q->CanModify());
    EXPECT_EQ(DatabaseErrorMessage([&] { Q->SetReadOnly(false); }), "Cannot perform this operation on an open dataset");
}

}  // namespace
}  // namespace rezezo::dataset
