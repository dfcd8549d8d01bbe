// Two processes insert, modify and delete in one table while a third walks
// it with strict change detection off: the reader never sees a spurious
// error, and the table stays sound.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_random.h"
#include "engine/core/lock_peer_testsupport.h"
#include "engine/cursor/btree/btree_checker_testsupport.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"
#include "platform/os/child_process_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace korvex::testing {
namespace record_editing_writers_test {

constexpr char WritersTable[] = "Zaloga";
constexpr int WriterRounds = 600;
constexpr int ReaderWalks = 150;

// A session of the child's own on Path, the table open in a cursor.
struct WritersSession {
    explicit WritersSession(const std::string& Path) {
        rezezo::Engine().Random().Seed();
        rezezo::Engine().CreateSession(Session);
        Session->SetLockRetryCount(255);
        Session->SetLockWaitTime(2);
        rezezo::TDataDirectory* Directory = Session->OpenDataDirectory({"Baza", Path});
        Cursor = std::make_unique<rezezo::TDataCursor>(*Directory, false);
        Cursor->SetTableName(WritersTable);
        Cursor->OpenCursor();
    }
    ~WritersSession() {
        Cursor.reset();
        rezezo::Engine().FreeSession(Session);
    }
    rezezo::TDataSession* Session = nullptr;
    std::unique_ptr<rezezo::TDataCursor> Cursor;
};

std::string WritersCode(char Writer, int Round) { return std::string(1, Writer) + "-" + std::to_string(Round); }

// Stands on the record of Koda through PoKodi, read into Buffer.
bool WritersSeek(rezezo::TDataCursor& C, rezezo::TRecord& Buffer, const std::string& Koda) {
    C.SetIndexName("PoKodi");
    C.InitRecord(Buffer);
    SetTextField(C, Buffer, "Koda", Koda);
    std::vector<std::uint8_t> Key(rezezo::TDataCursor::KeyImageSize);
    C.BuildKey(Buffer, Key.data());
    return C.SetToBookmark({Key.data(), C.KeyLength()}, false) && C.GetCurRecord(Buffer, false) == 0;
}

// Round i appends Writer-i (every 7th with a memo), modifies Writer-(i-1)
// when i is a multiple of 4 and deletes Writer-(i-2) when a multiple of 5.
void WritersWrite(const std::string& Path, char Writer, ChildProcess& Self) {
    WritersSession S(Path);
    rezezo::TDataCursor& C = *S.Cursor;
    auto R = NewRecordBuffer(C);
    if (Self.Listen() != 'g') return;
    for (int i = 1; i <= WriterRounds; ++i) {
        C.InitRecord(*R);
        SetTextField(C, *R, "Koda", WritersCode(Writer, i));
        SetIntField(C, *R, "Kolicina", i);
        if (i % 7 == 0) SetTextField(C, *R, "Opis", std::string(std::size_t(100 + i * 3), Writer));
        C.AppendRecord(*R, true, true, false, false, false);
        C.FreeRecordBlobs(*R);
        if (i % 4 == 0) {
            if (!WritersSeek(C, *R, WritersCode(Writer, i - 1))) throw std::runtime_error("modify: record missing");
            if (C.GetCurRecord(*R, true) != 0) throw std::runtime_error("modify: no current record");
            SetIntField(C, *R, "Kolicina", i * 1000);
            SetTextField(C, *R, "Opis", std::string(std::size_t(i), 'm'));
            C.ModifyRecord(*R, true, true, false);
            C.FreeRecordBlobs(*R);
        }
        if (i % 5 == 0) {
            if (!WritersSeek(C, *R, WritersCode(Writer, i - 2))) throw std::runtime_error("delete: record missing");
            C.DeleteRecord(*R, true);
        }
    }
    Self.Say('1');
}

// Walks the table in both orders until the writers are through.
void WritersRead(const std::string& Path, ChildProcess& Self) {
    WritersSession S(Path);
    rezezo::TDataCursor& C = *S.Cursor;
    auto R = NewRecordBuffer(C);
    if (Self.Listen() != 'g') return;
    // The walks start once the writers are under way.
    for (C.Refresh(); C.GetRecordCount() < 50; C.Refresh()) {
    }
    std::int64_t Walked = 0;
    for (int Walk = 0; Walk < ReaderWalks; ++Walk) {
        // The refresh brings the view up to date; the walk then meets the
        // writers' changes through cache misses only.
        C.Refresh();
        C.SetIndexName(Walk % 2 == 0 ? "" : "PoKodi");
        C.SetToBegin();
        rezezo::TErrorCode Code = 0;
        while ((Code = C.GetNextRecord(R->Data.get())) == 0) ++Walked;
        if (Code != rezezo::REZEZO_EOF) throw std::runtime_error("walk ended with " + std::to_string(Code));
    }
    // A reader that never saw a record proves nothing.
    Self.Say(Walked > 0);
}

TEST(RecordEditingWriters, ConcurrentWritersLeaveReadersUndisturbedAndTheTableSound) {
    TLockTestEngine Started{2000, 2};
    TempDir Folder;
    const std::string Path = Folder.path().string() + "/";
    CreateTableInFolder(Path, WritersTable, StockDefinition());
    ChildProcess First([&](ChildProcess& Self) { WritersWrite(Path, 'A', Self); });
    ChildProcess Second([&](ChildProcess& Self) { WritersWrite(Path, 'B', Self); });
    ChildProcess Reader([&](ChildProcess& Self) { WritersRead(Path, Self); });
    for (ChildProcess* Child : {&First, &Second, &Reader}) Child->Tell('g');
    for (ChildProcess* Child : {&First, &Second, &Reader}) {
        EXPECT_EQ(Child->Hear(), '1');
        EXPECT_EQ(Child->Join(), 0);
    }

    rezezo::TDataSession* Session = nullptr;
    rezezo::Engine().CreateSession(Session);
    rezezo::TDataDirectory* Directory = Session->OpenDataDirectory({"Baza", Path});
    {
        rezezo::TDataCursor C(*Directory, false);
        C.SetTableName(WritersTable);
        C.OpenCursor();
        EXPECT_EQ(C.GetRecordCount(), 2 * (WriterRounds - WriterRounds / 5));
        auto R = NewRecordBuffer(C);
        ASSERT_TRUE(WritersSeek(C, *R, "B-7"));
        EXPECT_EQ(IntField(C, *R, "Kolicina"), 8000);
        EXPECT_EQ(TextField(C, *R, "Opis"), std::string(8, 'm'));
    }
    EXPECT_EQ(JoinProblems(TableAudit::Check(*Directory, WritersTable)), "");
    rezezo::Engine().FreeSession(Session);
}

}  // namespace record_editing_writers_test
}  // namespace korvex::testing
