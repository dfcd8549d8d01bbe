// An encrypted table's records are deciphered once and then read from what
// was kept, while the table stays open between statements and after it was
// closed and opened again; whatever changes them (another process's commit,
// before a statement or between two of its batches, this session's own
// update or rollback) is seen at once, never the deciphered image from
// before.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/blowfish.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/files/plain_units.h"
#include "engine/core/lock_peer_testsupport.h"
#include "engine/core/tables/data_table.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/cursor_peer_testsupport.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/testing/sql_tables.h"

// Named: the unity build puts this beside other tests of the same names.
namespace enciphered_reads {

using korvex::testing::CursorDo;
using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using korvex::testing::Done;
using korvex::testing::TCursorCommand;
using korvex::testing::TLockCommand;
using korvex::testing::TLockPeer;
using TRows = std::vector<std::pair<std::int64_t, std::int64_t>>;

constexpr int Rows = 1000;
const std::string Password = "skrivno";

// Counts the blocks deciphered in this process, deciphering them as the
// engine does.
std::int64_t Deciphered = 0;
void CountingDecipher(void*, void* Context, std::uint8_t* Block) {
    ++Deciphered;
    rezezo::BlowfishDecryptCBC(*static_cast<rezezo::TBlowfishContext*>(Context), Block, Block);
}

struct TAtPercent {
    std::map<int, std::function<void()>> Steps;
};

void RunStep(void* Data, std::uint16_t Percent, bool&) {
    auto& At = *static_cast<TAtPercent*>(Data);
    if (const auto Step = At.Steps.find(Percent); Step != At.Steps.end()) Step->second();
}

class EncipheredReads : public korvex::testing::SqlStatementTest {
protected:
    void SetUp() override {
        // Forked before this process opens the lock file, whose open file
        // the peer would otherwise share, and with it every lock.
        Peer = std::make_unique<TLockPeer>(Dir.path().string(), 20, 10, &korvex::testing::MakeCursorExtension);
        SqlStatementTest::SetUp();
        // Records of 96 bytes: the table is three times the data cache.
        korvex::testing::TSqlTableSpec A;
        A.Password = Password;
        A.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "v", rezezo::TypeInteger),
                    CursorField(3, "t", rezezo::TypeString, 0, 60)};
        A.Indexes = {CursorIndex("", {1})};
        for (int i = 1; i <= Rows; ++i)
            A.Rows.push_back("Id=" + std::to_string(i) + ";v=0;t=vrstica " + std::to_string(i));
        korvex::testing::MakeSqlTable(*Own, "a", A);
        // Held open, so that the table object and what it keeps outlive
        // each statement.
        Holder = std::make_unique<rezezo::TDataCursor>(*Own, false);
        Holder->SetTableName("a");
        Holder->OpenCursor();
        ASSERT_EQ(CursorDo(*Peer, TCursorCommand::Password, 0, 0, Password), Done());
        ASSERT_EQ(CursorDo(*Peer, TCursorCommand::Open, 0, 0, "a"), Done(0));
        rezezo::Engine().SetDecryptBlockHook(nullptr, &CountingDecipher);
    }
    void TearDown() override {
        rezezo::Engine().SetDecryptBlockHook(nullptr, nullptr);
        Holder.reset();
        EXPECT_EQ(Peer->Quit(), 0);
    }

    // The rows of Text, a SELECT of every row. Reading them deciphers no
    // record that was deciphered or written before and did not change since:
    // fewer blocks than half the records' (12 blocks each). The headers,
    // read at each batch's lock, and the descriptors, read as the table
    // opens, take a few thousand.
    TRows Select(const std::string& Text, TAtPercent* At = nullptr) {
        Deciphered = 0;
        const TRows Got = ReadRows(Text, At);
        EXPECT_LT(Deciphered, 6 * Rows) << Text;
        return Got;
    }
    TRows ReadRows(const std::string& Text, TAtPercent* At) {
        rezezo::sql::TDataQuery& Q = Verified(Text);
        if (At != nullptr) Statement->SetQueryProgressCallback(At, &RunStep);
        rezezo::TDataCursor* Result = nullptr;
        EXPECT_TRUE(Q.ExecuteStatement(Result));
        TRows Got;
        if (Result == nullptr) return Got;
        auto Record = korvex::testing::NewRecordBuffer(*Result);
        Result->SetToBegin();
        while (Result->GetNextRecord(Record->Data.get()) == 0)
            Got.emplace_back(korvex::testing::IntField(*Result, *Record, "Id").value_or(-1),
                             korvex::testing::IntField(*Result, *Record, "v").value_or(-1));
        return Got;
    }
    std::int32_t Change(const std::string& Text) {
        rezezo::sql::TDataQuery& Q = Verified(Text);
        rezezo::TDataCursor* Result = nullptr;
        EXPECT_TRUE(Q.ExecuteStatement(Result)) << Text;
        return Q.RowsAffected;
    }
    // Every row's Id and v, v 0 but where Changed says otherwise.
    static TRows Expected(const std::map<int, int>& Changed) {
        TRows Want;
        for (int i = 1; i <= Rows; ++i) {
            const auto It = Changed.find(i);
            Want.emplace_back(i, It == Changed.end() ? 0 : It->second);
        }
        return Want;
    }
    // The peer sets v of the rows given in one transaction.
    void PeerCommits(const std::map<int, int>& Values) {
        ASSERT_EQ(Peer->Do(TLockCommand::DataStartTransaction, 0, 0), Done());
        for (const auto& [Id, Value] : Values) {
            ASSERT_EQ(CursorDo(*Peer, TCursorCommand::GotoRecNo, 0, std::uint32_t(Id)).Kind, '1');
            ASSERT_EQ(CursorDo(*Peer, TCursorCommand::GetRecord, 0, 1), Done(0));
            ASSERT_EQ(CursorDo(*Peer, TCursorCommand::SetFields, 0, 0, "v=" + std::to_string(Value)), Done(0));
            ASSERT_EQ(CursorDo(*Peer, TCursorCommand::Modify, 0), Done(0));
        }
        ASSERT_EQ(Peer->Do(TLockCommand::DataCommit, 0, 1), Done());
    }
    std::size_t KeptRecords() {
        const rezezo::TPlainUnits* Kept = Holder->Table()->DataFile.GetPlainUnits();
        return Kept != nullptr ? Kept->Count() : 0;
    }

    std::unique_ptr<TLockPeer> Peer;
    std::unique_ptr<rezezo::TDataCursor> Holder;
};

TEST_F(EncipheredReads, ChangesAreSeenAndTheRestIsNotDecipheredAgain) {
    for (const bool Strict : {false, true}) {
        SCOPED_TRACE(Strict ? "strict" : "not strict");
        Sessions.session().SetStrictChangeDetection(Strict);
        Sessions.session().SetProgressSteps(10);
        const int Round = Strict ? 20 : 10;
        std::map<int, int> Now;
        if (Strict) Now = {{5, 11}, {700, 12}, {900, 13}, {7, 14}};

        EXPECT_EQ(Select("SELECT Id, v FROM a"), Expected(Now));
        EXPECT_GE(KeptRecords(), std::size_t(Rows));

        // The peer commits between two statements: a row read long before
        // the statement ended, kept only deciphered, and one read late.
        Now[5] = Round + 1;
        Now[700] = Round + 2;
        PeerCommits({{5, Round + 1}, {700, Round + 2}});
        EXPECT_EQ(Select("SELECT Id, v FROM a"), Expected(Now));

        // ... and between two batches of one statement, on a row read and
        // kept by the statement before and not yet by this one.
        Now[900] = Round + 3;
        TAtPercent At;
        At.Steps[50] = [&] { PeerCommits({{900, Round + 3}}); };
        EXPECT_EQ(Select("SELECT Id, v FROM a", &At), Expected(Now));

        // This session's own update, and a rollback of another.
        Now[7] = Round + 4;
        EXPECT_EQ(Change("UPDATE a SET v = " + std::to_string(Round + 4) + " WHERE Id = 7"), 1);
        EXPECT_EQ(Select("SELECT Id, v FROM a"), Expected(Now));
        Own->StartTransaction(false);
        EXPECT_EQ(Change("UPDATE a SET v = 99 WHERE Id < 500"), 499);
        Own->Rollback(false);
        EXPECT_EQ(Select("SELECT Id, v FROM a"), Expected(Now));
    }
}

TEST_F(EncipheredReads, ATableOpenedAgainTakesOnlyTheRecordsThatStayedTheSame) {
    // Each statement opens and closes the table now; what it deciphered is
    // kept for the next opening, and checked against the file's bytes.
    // The statement goes after its rows are read: it holds the table open.
    Holder.reset();
    Sessions.session().SetStrictChangeDetection(true);
    const auto Closed = [&] {
        Statement.reset();
        std::size_t At = 0;
        return !Own->FindTable("a", At);
    };
    EXPECT_EQ(Select("SELECT Id, v FROM a"), Expected({}));
    ASSERT_TRUE(Closed());
    EXPECT_EQ(Select("SELECT Id, v FROM a"), Expected({}));
    ASSERT_TRUE(Closed());
    // Changed while the table is closed here.
    PeerCommits({{5, 1}, {700, 2}});
    EXPECT_EQ(Select("SELECT Id, v FROM a"), Expected({{5, 1}, {700, 2}}));
}

}  // namespace enciphered_reads
