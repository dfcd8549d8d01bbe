// Record-block reads over a live SELECT result: the cursor the statement
// borrows from its table, flagged as both result and source, with the WHERE
// condition as its filter. Every block must hold what the same view gives
// one record at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/records/record_blocks.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/testing/sql_tables.h"

namespace {

using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using rezezo::sql::TDataQuery;
using Bytes = std::vector<std::uint8_t>;

constexpr int ResultTableRows = 90;

class ResultRecordBlocks : public korvex::testing::SqlStatementTest {
protected:
    void SetUp() override {
        SqlStatementTest::SetUp();
        // x indexed (an optimised filter), y a word no index helps (a filter
        // tested record by record).
        korvex::testing::TSqlTableSpec T;
        T.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "x", rezezo::TypeInteger),
                    CursorField(3, "y", rezezo::TypeString, 0, 20)};
        T.Indexes = {CursorIndex("", {1}), CursorIndex("ByX", {2}, false)};
        for (int i = 1; i <= ResultTableRows; ++i)
            T.Rows.push_back("Id=" + std::to_string(i) + ";x=" + std::to_string(i % 4) +
                             ";y=" + (i % 3 == 0 ? "zaz" : "ab"));
        korvex::testing::MakeSqlTable(*Own, "t", T);
    }

    // The live result of Text with its WHERE condition applied, as the
    // statement does before it hands the cursor out.
    rezezo::TDataCursor& LiveResult(const std::string& Text) {
        RequestLive = true;
        TDataQuery& Q = Verified(Text);
        EXPECT_TRUE(Q.LiveResult);
        Q.ResetFilters();
        Q.ApplyWhereClause(1);
        Q.ApplyWhereClause(0);
        rezezo::TDataCursor& Cursor = *Q.ResultCursor;
        EXPECT_TRUE(Cursor.Options.ResultCursor && Cursor.Options.SourceCursor);
        EXPECT_GT(Cursor.GetFilterCount(), 0u);
        return Cursor;
    }

    struct View {
        std::vector<Bytes> Records;
        std::vector<Bytes> Bookmarks;
    };
    // The view read one record at a time.
    static View OneAtATime(rezezo::TDataCursor& Cursor) {
        View Out;
        Cursor.SetToBegin();
        Bytes Record(Cursor.GetRecordSize());
        while (Cursor.GetNextRecord(Record.data()) == rezezo::REZEZO_NONE) {
            Out.Records.push_back(Record);
            Cursor.GetBookmark(Out.Bookmarks.emplace_back());
        }
        return Out;
    }

    struct Block {
        Block(rezezo::TDataCursor& Cursor, std::int32_t Count)
            : RecordSize(Cursor.GetRecordSize()),
              KeyLength(Cursor.KeyLength()),
              Records(std::size_t(Count) * RecordSize),
              Bookmarks(std::size_t(Count) * KeyLength),
              Slots{Records, Bookmarks, Count} {}
        std::size_t RecordSize, KeyLength;
        Bytes Records, Bookmarks;
        rezezo::TRecordSlots Slots;
    };
    // Slots 0..Count-1 hold the view's records from First on.
    static void ExpectRun(const Block& B, const View& V, std::size_t First, std::int32_t Count) {
        ASSERT_EQ(B.Slots.Count, Count);
        ASSERT_LE(First + std::size_t(Count), V.Records.size());
        for (std::int32_t i = 0; i < Count; ++i) {
            const auto Record = B.Records.begin() + std::ptrdiff_t(std::size_t(i) * B.RecordSize);
            const auto Bookmark = B.Bookmarks.begin() + std::ptrdiff_t(std::size_t(i) * B.KeyLength);
            EXPECT_EQ(Bytes(Record, Record + std::ptrdiff_t(B.RecordSize)), V.Records[First + std::size_t(i)]) << i;
            EXPECT_EQ(Bytes(Bookmark, Bookmark + std::ptrdiff_t(B.KeyLength)), V.Bookmarks[First + std::size_t(i)])
                << i;
        }
    }
};

TEST_F(ResultRecordBlocks, BlocksOfAFilteredLiveResultHoldTheViewsRecords) {
    for (const std::string Text : {"SELECT Id FROM t WHERE y LIKE '%z%'", "SELECT Id FROM t WHERE x = 1"}) {
        SCOPED_TRACE(Text);
        rezezo::TDataCursor& Cursor = LiveResult(Text);
        const View V = OneAtATime(Cursor);
        const std::int32_t Size = std::int32_t(V.Records.size());
        ASSERT_GT(Size, 10);
        ASSERT_LT(Size, ResultTableRows);

        Block All(Cursor, Size + 5);
        EXPECT_EQ(Cursor.ReadFirstRecordBlock(All.Slots), rezezo::REZEZO_EOF);
        ExpectRun(All, V, 0, Size);

        Block Last(Cursor, 7);
        EXPECT_EQ(Cursor.ReadLastRecordBlock(Last.Slots), rezezo::REZEZO_NONE);
        ExpectRun(Last, V, std::size_t(Size - 7), 7);
        Block Before(Cursor, Size);
        EXPECT_EQ(Cursor.ReadPriorRecordBlock(Before.Slots), rezezo::REZEZO_BOF);
        ExpectRun(Before, V, 0, Size - 7);

        // From either half of the view the walk from the nearer end reads
        // the records after the number.
        for (const std::int32_t RecNo : {1, 4, Size / 2, Size / 2 + 1, Size - 4, Size - 1}) {
            SCOPED_TRACE(RecNo);
            Block Three(Cursor, 3);
            const std::int32_t Left = std::min(3, Size - RecNo);
            EXPECT_EQ(Cursor.ReadAbsoluteRecordBlock(RecNo, Three.Slots),
                      Left < 3 ? rezezo::REZEZO_EOF : rezezo::REZEZO_NONE);
            ExpectRun(Three, V, std::size_t(RecNo), Left);
        }
    }
}

}  // namespace
