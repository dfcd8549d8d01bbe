// Source tables left idle between a session's statements: to other
// processes and sessions they are closed (exclusive opens, deletes, renames
// and changes go ahead), and the next statement meets whatever changed as
// an open afresh would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/tables/data_table.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/testing/run_statement.h"
#include "engine/sql/testing/sql_tables.h"
#include "platform/os/child_process_testsupport.h"

namespace {

namespace fs = std::filesystem;
using korvex::testing::CursorField;

// What a peer does to the folder between two statements.
using TPeerStep = std::function<void(rezezo::TDataDirectory&)>;

class IdleSourceTables : public korvex::testing::SqlStatementTest {
protected:
    void SetUp() override {
        SqlStatementTest::SetUp();
        Folder = Dir.path().string() + "/";
        MakeT();
    }

    // t of three rows, anew; u gone.
    void MakeT() {
        for (const char* Name : {"t", "u"})
            if (Own->TableExists(Name, false, false)) Own->DeleteTable(Name);
        korvex::testing::TSqlTableSpec Spec;
        Spec.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "v", rezezo::TypeInteger)};
        Spec.Indexes = {korvex::testing::CursorIndex("", {1})};
        Spec.Rows = {"Id=1;v=10", "Id=2;v=20", "Id=3;v=30"};
        korvex::testing::MakeSqlTable(*Own, "t", Spec);
    }

    // "Id:v" of each row of Sql's result, in Id order.
    std::vector<std::string> Rows(const std::string& Sql) {
        korvex::testing::TStatementRun Run = korvex::testing::RunStatement(*Own, Sql + " ORDER BY Id");
        std::vector<std::string> Ids = korvex::testing::ColumnTexts(*Run.Result, "Id");
        std::vector<std::string> Vs = korvex::testing::ColumnTexts(*Run.Result, "v");
        for (std::size_t i = 0; i < Ids.size(); ++i) Ids[i] += ":" + Vs[i];
        return Ids;
    }

    // The engine error code of Sql, 0 when it runs.
    rezezo::TErrorCode ErrorOf(const std::string& Sql) {
        try {
            korvex::testing::RunStatement(*Own, Sql);
        } catch (const rezezo::EREZEZOEngineError& Error) {
            return Error.ErrorCode;
        }
        return 0;
    }

    const rezezo::TDataTable* Listed(const std::string& Name) const {
        std::size_t Index = 0;
        return Own->FindTable(Name, Index) ? Own->Tables[Index].get() : nullptr;
    }

    // Descriptors of this process open on the table files of t.
    int OpenTableFiles() const {
        int Count = 0;
        for (const auto& Entry : fs::directory_iterator("/proc/self/fd")) {
            std::error_code Error;
            const fs::path Target = fs::read_symlink(Entry.path(), Error);
            if (!Error && Target.parent_path() == fs::canonical(Dir.path()) && Target.stem() == "t") ++Count;
        }
        return Count;
    }

    // Step run by a forked process with a session of its own: true when
    // nothing it did was refused.
    bool Peer(const TPeerStep& Step) {
        korvex::testing::ChildProcess Child([&](korvex::testing::ChildProcess& Self) {
            Self.Listen();
            bool Done = false;
            try {
                rezezo::TDataSession* Session = nullptr;
                rezezo::Engine().CreateSession(Session);
                Step(*Session->OpenDataDirectory({"Peer", Folder}));
                rezezo::Engine().FreeSession(Session);
                Done = true;
            } catch (...) {
            }
            Self.Say(Done);
            _exit(0);
        });
        Child.Tell('g');
        const char Answer = Child.Hear();
        Child.Join();
        return Answer == '1';
    }

    std::string Folder;
};

// A cursor of the peer's own that holds t alone while Step runs on it.
TPeerStep Exclusively(const std::function<void(rezezo::TDataCursor&)>& Step) {
    return [Step](rezezo::TDataDirectory& Directory) {
        rezezo::TDataCursor Cursor(Directory, false);
        Cursor.SetTableName("t");
        Cursor.Exclusive = true;
        Cursor.OpenCursor();
        Step(Cursor);
        Cursor.CloseCursor(true);
    };
}

TPeerStep Statements(const std::vector<std::string>& Sql) {
    return [Sql](rezezo::TDataDirectory& Directory) {
        for (const std::string& Text : Sql) korvex::testing::RunStatement(Directory, Text);
    };
}

TEST_F(IdleSourceTables, APeerBetweenTwoStatementsIsNotRefusedAndItsWorkIsSeen) {
    const std::vector<std::string> Before = {"1:10", "2:20", "3:30"};
    struct TCase {
        const char* Name;
        TPeerStep Step;
        std::vector<std::string> After;  // the rows of t next; none: t is missing
        rezezo::TErrorCode Error;        // of the next statement over t
    };
    const TCase Cases[] = {
        {"an exclusive open", Exclusively([](rezezo::TDataCursor&) {}), Before, 0},
        // An exclusive opener takes no slot lock: only the re-check sees it.
        {"an exclusive append and delete",
         Exclusively([](rezezo::TDataCursor& Cursor) {
             korvex::testing::AppendSqlRows(Cursor, {"Id=4;v=40"});
             // Row 1 goes in place, where a kept cache still holds it.
             auto Record = korvex::testing::NewRecordBuffer(Cursor);
             Cursor.SetToBegin();
             Cursor.GetNextRecord(Record->Data.get());
             Cursor.GetCurRecord(*Record, true);
             Cursor.DeleteRecord(*Record, true);
         }),
         {"2:20", "3:30", "4:40"},
         0},
        {"shared changes",
         Statements({"INSERT INTO t (Id, v) VALUES (5, 50)", "UPDATE t SET v = 11 WHERE Id = 1",
                     "DELETE FROM t WHERE Id = 2"}),
         {"1:11", "3:30", "5:50"},
         0},
        {"a drop", Statements({"DROP TABLE t"}), {}, rezezo::REZEZO_OSENOENT},
        {"a rename", [](rezezo::TDataDirectory& D) { D.RenameTable("t", nullptr, false, "u"); }, {},
         rezezo::REZEZO_OSENOENT},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        MakeT();
        ASSERT_EQ(Rows("SELECT Id, v FROM t"), Before);
        const rezezo::TDataTable* Table = Listed("t");
        ASSERT_TRUE(Table != nullptr && Table->Idle) << "t is left idle between statements";
        EXPECT_TRUE(Peer(Case.Step));
        EXPECT_EQ(ErrorOf("SELECT Id, v FROM t"), Case.Error);
        if (Case.Error == 0) {
            EXPECT_EQ(Rows("SELECT Id, v FROM t"), Case.After);
        } else {
            // Refused as a table that was never there, and again.
            EXPECT_EQ(ErrorOf("SELECT Id, v FROM nothing"), Case.Error);
            EXPECT_EQ(ErrorOf("SELECT Id, v FROM t"), Case.Error);
        }
        if (std::string(Case.Name) == "a rename") EXPECT_EQ(Rows("SELECT Id, v FROM u"), Before);
    }
}

TEST_F(IdleSourceTables, AnotherSessionOfTheProcessTakesAnIdleTableAway) {
    ASSERT_EQ(Rows("SELECT Id, v FROM t").size(), 3u);
    rezezo::TDataSession* Other = nullptr;
    rezezo::Engine().CreateSession(Other);
    rezezo::TDataDirectory* There = Other->OpenDataDirectory({"Other", Folder});
    {
        rezezo::TDataCursor Cursor(*There, false);
        Cursor.SetTableName("t");
        Cursor.Exclusive = true;
        ASSERT_NO_THROW(Cursor.OpenCursor()) << "an exclusive open beside an idle table";
        korvex::testing::AppendSqlRows(Cursor, {"Id=4;v=40"});
        Cursor.CloseCursor(true);
    }
    EXPECT_EQ(Rows("SELECT Id, v FROM t"), (std::vector<std::string>{"1:10", "2:20", "3:30", "4:40"}));
    ASSERT_NO_THROW(korvex::testing::RunStatement(*There, "DROP TABLE t"));
    EXPECT_EQ(ErrorOf("SELECT Id, v FROM t"), rezezo::REZEZO_OSENOENT);
    rezezo::Engine().FreeSession(Other);
}

TEST_F(IdleSourceTables, ASessionsCloseLeavesNoHandleOpen) {
    ASSERT_EQ(Rows("SELECT Id, v FROM t").size(), 3u);
    EXPECT_GT(OpenTableFiles(), 0) << "idle, t keeps its handles";
    // A transaction joins open tables only: the idle one is closed first.
    Own->StartTransaction(false);
    EXPECT_EQ(Listed("t"), nullptr);
    Own->Rollback(false);
    ASSERT_EQ(Rows("SELECT Id, v FROM t").size(), 3u);
    Statement.reset();
    Sessions.NewSession();
    EXPECT_EQ(OpenTableFiles(), 0);
    EXPECT_TRUE(Peer(Statements({"DROP TABLE t"})));
    EXPECT_FALSE(fs::exists(Dir.path() / ("t" + rezezo::Engine().TableDataExtension)));
}

}  // namespace
