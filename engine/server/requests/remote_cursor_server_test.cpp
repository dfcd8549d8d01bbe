// The engine's own remote cursor against the real server in a forked
// child: records appended and read back through the files, and a seeded
// run of operations compared step by step with a local cursor on a copy of
// the same table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/error_codes.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/remote/remote_trace_record.h"
#include "engine/core/request_codes.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "engine/core/tables/data_table.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filters/filter.h"
#include "engine/cursor/records/record_blocks.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/cursor/remote/cursor_messages.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/expr/exp_stream.h"
#include "engine/expr/exp_tree.h"
#include "engine/server/testing/local_folder.h"
#include "engine/server/testing/server_child.h"
#include "engine/server/testing/session_client.h"
#include "platform/os/os_socket.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

using namespace rezezo;
using rezezo::server::testing::TServerChild;
using rezezo::server::testing::TServerChildSetup;
using rezezo::server::testing::TSessionClient;
using namespace korvex::testing;
using rezezo::server::testing::InLocalFolder;

constexpr int SeededRecords = 300;

std::string ItemName(int i) {
    char Name[24];
    std::snprintf(Name, sizeof Name, "Artikel %05d", i);
    return Name;
}

// Appends record i (Naziv, Zaloga; a memo for every third) through Cursor,
// local or remote.
void AppendItem(TDataCursor& Cursor, int i, bool Memo) {
    auto Record = NewRecordBuffer(Cursor);
    Cursor.InitRecord(*Record);
    SetTextField(Cursor, *Record, "Naziv", ItemName(i));
    SetIntField(Cursor, *Record, "Zaloga", i);
    if (Memo) SetTextField(Cursor, *Record, "Opis", "Opis " + std::to_string(i));
    Cursor.AppendRecord(*Record, false, true, false, false, false);
    Cursor.FreeRecordBlobs(*Record);
}

TServerChildSetup Shop() {
    TServerChildSetup Setup;
    Setup.Configure = [](TConfiguration& Configuration) {
        Configuration.AddUser("ana", "pa", 10, false, "");
        Configuration.AddUser("bor", "pb", 10, false, "");
        bool Failed = false;
        Configuration.AddDatabase("Trgovina", "", "trgovina", Failed);
        Configuration.AddDatabaseUser("Trgovina", "ana", RightBit(drRead));
        Configuration.AddDatabaseUser("Trgovina", "bor",
                                      RightBit(drRead) | RightBit(drInsert) | RightBit(drUpdate) | RightBit(drDelete));
        InLocalFolder("trgovina", [](TDataDirectory& Directory) {
            TDataCursor Cursor(Directory, false);
            Cursor.SetTableName("Artikli");
            Cursor.Exclusive = true;
            TTableDefinition Definition = SampleDefinition();
            Cursor.CreateTable(Definition);
            if (!Cursor.IsOpen()) Cursor.OpenCursor();
            for (int i = 1; i <= SeededRecords; ++i) AppendItem(Cursor, i * 2, i % 3 == 0);
        });
        InLocalFolder("trgovina", [](TDataDirectory& Directory) {
            Directory.Session.AddPassword("Skrivnost");
            TDataCursor Cursor(Directory, false);
            Cursor.SetTableName("Skrito");
            Cursor.Exclusive = true;
            TTableDefinition Definition = SampleDefinition();
            Definition.Encrypted = true;
            Definition.Password = "Skrivnost";
            Cursor.CreateTable(Definition);
            if (!Cursor.IsOpen()) Cursor.OpenCursor();
            AppendItem(Cursor, 1, true);
        });
    };
    return Setup;
}

class RemoteCursorServerTest : public ::testing::Test {
protected:
    RemoteCursorServerTest() : Child(Dir.path().string(), Shop()) {}
    void SetUp() override {
        Child.Aim(Session, "bor", "pb");
        Session.Login();
        TOpenDirectoryOptions Options;
        Options.DatabaseName = "Trgovina";
        Shop_ = Session.OpenDataDirectory(Options);
    }
    std::unique_ptr<TDataCursor> Remote(bool Open = true) {
        auto Cursor = std::make_unique<TDataCursor>(*Shop_, false);
        Cursor->SetTableName("Artikli");
        if (Open) Cursor->OpenCursor();
        return Cursor;
    }
    std::string Folder() { return Dir.file("trgovina"); }
    // A copy of the table's files only (the database's lock file is the
    // server's), for a local cursor to do what the remote one does.
    std::filesystem::path CopyOfArtikli() {
        const std::filesystem::path Copy = Dir.path() / "kopija";
        std::filesystem::create_directory(Copy);
        for (const auto& File : std::filesystem::directory_iterator(Folder()))
            if (File.path().stem() == "Artikli") std::filesystem::copy(File.path(), Copy / File.path().filename());
        return Copy;
    }

    TempDir Dir;
    TServerChild Child;
    // Started, so that local sessions of the test can open tables too.
    StartedEngine Started;
    TDataSession Session;
    TDataDirectory* Shop_ = nullptr;
};

// What a step of the run compares: where the cursor stands and the record
// there.
struct TSeen {
    std::int32_t RecordNumber = 0;
    std::int32_t RecordCount = 0;
    bool Bof = false;
    bool Eof = false;
    std::int16_t Code = 0;
    std::string Name;
    std::optional<std::int64_t> Stock;
    bool operator==(const TSeen&) const = default;
};

std::string Describe(const TSeen& Seen) {
    return "rec " + std::to_string(Seen.RecordNumber) + "/" + std::to_string(Seen.RecordCount) +
           (Seen.Bof ? " BOF" : "") + (Seen.Eof ? " EOF" : "") + " code " + std::to_string(Seen.Code) + " [" +
           Seen.Name + "] " + (Seen.Stock ? std::to_string(*Seen.Stock) : "-");
}

TSeen SeenBy(TDataCursor& Cursor) {
    TSeen Seen;
    auto Record = NewRecordBuffer(Cursor);
    Seen.Code = Cursor.GetCurRecord(*Record, false);
    Seen.RecordNumber = Cursor.GetRecordNumber();
    Seen.RecordCount = Cursor.GetRecordCount();
    Seen.Bof = Cursor.Bof();
    Seen.Eof = Cursor.Eof();
    if (Seen.Code == 0) {
        Seen.Name = TextField(Cursor, *Record, "Naziv");
        Seen.Stock = IntField(Cursor, *Record, "Zaloga");
    }
    return Seen;
}

// One step of the run on Cursor; what it returned, as a number.
std::int64_t Step(TDataCursor& Cursor, int Kind, std::uint32_t Value, int& NextItem) {
    auto Record = NewRecordBuffer(Cursor);
    switch (Kind) {
        case 0:
            return Cursor.GetNextRecord(Record->Data.get());
        case 1:
            return Cursor.GetPriorRecord(Record->Data.get());
        case 2:
            Cursor.SetToBegin();
            return 0;
        case 3:
            Cursor.SetToEnd();
            return 0;
        case 4:
            return Cursor.SetToRecNo(std::int32_t(Value % std::uint32_t(Cursor.GetRecordCount() + 2))) ? 1 : 0;
        case 5: {
            static const char* const Names[] = {"", "PoZalogi", "PoCeni", "PoNazivuInCeni"};
            Cursor.SetIndexName(Names[Value % 4]);
            return Cursor.GetIndexNumber();
        }
        case 6: {  // a new stock for the current record
            const std::int16_t Code = Cursor.GetCurRecord(*Record, true);
            if (Code != 0) return Code;
            SetIntField(Cursor, *Record, "Zaloga", 100000 + NextItem++);
            Cursor.ModifyRecord(*Record, true, Value % 2 == 0, false);
            return 0;
        }
        case 7:
            AppendItem(Cursor, NextItem++ * 2 + 1, false);
            return 0;
        case 8: {
            const std::int16_t Code = Cursor.GetCurRecord(*Record, true);
            if (Code != 0) return Code;
            Cursor.DeleteRecord(*Record, Value % 2 == 0);
            return 0;
        }
        case 9:
            Cursor.Refresh();
            return 0;
        case 10: {  // a table lock around a read
            Cursor.LockTable();
            const TErrorCode Code = Cursor.GetNextRecord(Record->Data.get());
            Cursor.UnlockTable();
            return Code;
        }
        case 11: {
            const std::int32_t Number = std::int32_t(Value % 8);
            const bool Locked = Cursor.LockSemaphore(Number);
            return (Locked ? 2 : 0) + (Cursor.UnlockSemaphore(Number) ? 1 : 0);
        }
        default: {  // back to a record's bookmark found by number
            std::vector<std::uint8_t> Bookmark;
            Cursor.GetBookmark(Bookmark);
            Cursor.SetToEnd();
            return Cursor.SetToBookmark(Bookmark, true) ? 1 : 0;
        }
    }
}

// A new seed each run; REMOTE_CURSOR_SEED replays one.
unsigned RunSeed() {
    if (const char* Given = std::getenv("REMOTE_CURSOR_SEED")) return unsigned(std::stoul(Given));
    return std::random_device{}();
}

TEST_F(RemoteCursorServerTest, ASeededRunAgreesWithALocalCursorOnACopy) {
    // The child wrote its table and closed it before it listened.
    const std::filesystem::path Copy = CopyOfArtikli();
    const unsigned Seed = RunSeed();
    SCOPED_TRACE("REMOTE_CURSOR_SEED=" + std::to_string(Seed));
    std::mt19937 Random(Seed);
    auto R = Remote();
    R->ReadAheadRecordCount = 7;
    InLocalFolder(Copy.string(), [&](TDataDirectory& Directory) {
        TDataCursor L(Directory, false);
        L.SetTableName("Artikli");
        L.OpenCursor();
        ASSERT_EQ(SeenBy(*R), SeenBy(L));
        int RemoteItem = 1000, LocalItem = 1000;
        for (int i = 0; i < 400; ++i) {
            const int Kind = int(Random() % 13);
            const std::uint32_t Value = Random();
            std::int64_t Got = 0, Expected = 0;
            TErrorCode RemoteError = 0, LocalError = 0;
            try {
                Got = Step(*R, Kind, Value, RemoteItem);
            } catch (const EREZEZOEngineError& Error) {
                RemoteError = Error.ErrorCode;
            }
            try {
                Expected = Step(L, Kind, Value, LocalItem);
            } catch (const EREZEZOEngineError& Error) {
                LocalError = Error.ErrorCode;
            }
            const std::string At = "step " + std::to_string(i) + " kind " + std::to_string(Kind);
            ASSERT_EQ(RemoteError, LocalError) << At;
            ASSERT_EQ(Got, Expected) << At;
            const TSeen Remotely = SeenBy(*R), Locally = SeenBy(L);
            ASSERT_EQ(Remotely, Locally) << At << ": " << Describe(Remotely) << " against " << Describe(Locally);
        }
        EXPECT_EQ(R->GetTableRecordCount(), L.GetTableRecordCount());
    });
}

// A callback filter's test, the same at both ends: every third physical
// record passes.
bool EveryThirdRecord(void*, std::uint16_t, const std::uint8_t*, std::int32_t PhysicalRecordNumber) {
    return PhysicalRecordNumber % 3 == 0;
}

// One search, range, filter or BLOB step on Cursor; what it returned, as a
// number. The filters it adds are its own: step 5 drops them all.
std::int64_t SearchStep(TDataCursor& Cursor, int Kind, std::uint32_t Value) {
    auto Record = NewRecordBuffer(Cursor);
    auto Found = NewRecordBuffer(Cursor);
    Cursor.InitRecord(*Record);
    const std::int64_t Stock = std::int64_t(Value % (SeededRecords * 2 + 20));
    switch (Kind) {
        case 0: {  // an exact or nearest find on the stock's index
            Cursor.SetIndexName("PoZalogi");
            SetIntField(Cursor, *Record, "Zaloga", Stock);
            const bool Hit = Cursor.Find(false, Record->Data.get(), 1, Value % 2 == 0, 0, Found->Data.get());
            return Hit ? 1000000 + IntField(Cursor, *Found, "Zaloga").value_or(-1) : 0;
        }
        case 1: {  // a locate by name, partly and in any case
            SetTextField(Cursor, *Record, "Naziv", Value % 2 ? ItemName(int(Stock)) : "artikel 0012");
            const std::int16_t Fields[] = {1};
            return Cursor.Locate(1, Fields, Record.get(), Value % 2 == 0, Value % 4 == 0 ? 10 : 0, Found.get()) ? 1
                                                                                                              : 0;
        }
        case 2: {  // a range of stocks, walked
            Cursor.SetIndexName("PoZalogi");
            auto End = NewRecordBuffer(Cursor);
            Cursor.InitRecord(*End);
            SetIntField(Cursor, *Record, "Zaloga", Stock);
            SetIntField(Cursor, *End, "Zaloga", Stock + std::int64_t(Value % 40));
            Cursor.SetRange(false, Record->Data.get(), 1, End->Data.get(), 1);
            Cursor.SetToBegin();
            std::int64_t Seen = 0;
            while (Cursor.GetNextRecord(Found->Data.get()) == 0) Seen += 1 + IntField(Cursor, *Found, "Zaloga").value_or(0);
            return Seen;
        }
        case 3:
            Cursor.ResetRange();
            return 0;
        case 4: {  // an expression or a callback filter, activated
            TFilter* Filter =
                Value % 2 ? Cursor.AddFilter(nullptr, ("Zaloga > " + std::to_string(Stock)).c_str(), nullptr, true,
                                             nullptr, false, false, false, false)
                          : Cursor.AddFilter(nullptr, nullptr, nullptr, false, &EveryThirdRecord, false, false, false,
                                             false);
            Cursor.ActivateFilter(Filter);
            return std::int64_t(Cursor.GetFilterCount());
        }
        case 5:
            Cursor.DropFilter(nullptr);
            return 0;
        default: {  // the current record's memo, read whole
            if (Cursor.GetCurRecord(*Found, false) != 0) return -1;
            bool IsNull = true;
            Cursor.GetField(4, *Found, nullptr, IsNull);
            if (IsNull) return -2;
            std::int32_t Size = 0;
            Cursor.OpenBlob(4, *Found, BlobModeRead, false, false, Size);
            std::string Text(std::size_t(Size), '\0');
            std::int32_t Copied = 0;
            Cursor.GetBlob(4, *Found, 0, Text.data(), Size, Copied, false);
            Cursor.FreeBlob(4, *Found, false);
            return std::int64_t(std::hash<std::string>{}(Text) % 1000003) + Copied;
        }
    }
}

TEST_F(RemoteCursorServerTest, SearchesRangesFiltersAndMemosAgreeWithALocalCursorOnACopy) {
    const std::filesystem::path Copy = CopyOfArtikli();
    const unsigned Seed = RunSeed();
    SCOPED_TRACE("REMOTE_CURSOR_SEED=" + std::to_string(Seed));
    std::mt19937 Random(Seed);
    auto R = Remote();
    InLocalFolder(Copy.string(), [&](TDataDirectory& Directory) {
        TDataCursor L(Directory, false);
        L.SetTableName("Artikli");
        L.OpenCursor();
        // The text-index parameters travel whole.
        R->TextIndexParams();
        L.TextIndexParams();
        EXPECT_EQ(R->GetStopWords(), L.GetStopWords());
        EXPECT_TRUE(R->GetSpaceChars() == L.GetSpaceChars());
        EXPECT_TRUE(R->GetIncludeChars() == L.GetIncludeChars());
        // A record number the table does not hold is no success at either
        // end.
        for (const std::int32_t Number : {0, 5, L.GetRecordCount(), L.GetRecordCount() + 1}) {
            EXPECT_EQ(R->SetToRecNo(Number), L.SetToRecNo(Number)) << Number;
            EXPECT_EQ(SeenBy(*R), SeenBy(L)) << Number;
        }
        int Navigation = 0;
        std::map<TErrorCode, int> Errors;
        std::set<std::int64_t> Results;
        for (int i = 0; i < 150; ++i) {
            // A search step, or a move of the run above.
            const bool Move = Random() % 3 == 0;
            const int Kind = Move ? int(Random() % 4) : int(Random() % 7);
            const std::uint32_t Value = Random();
            std::int64_t Got = 0, Expected = 0;
            TErrorCode RemoteError = 0, LocalError = 0;
            try {
                Got = Move ? Step(*R, Kind, Value, Navigation) : SearchStep(*R, Kind, Value);
            } catch (const EREZEZOEngineError& Error) {
                RemoteError = Error.ErrorCode;
            }
            try {
                Expected = Move ? Step(L, Kind, Value, Navigation) : SearchStep(L, Kind, Value);
            } catch (const EREZEZOEngineError& Error) {
                LocalError = Error.ErrorCode;
            }
            const std::string At = "step " + std::to_string(i) + (Move ? " move " : " search ") + std::to_string(Kind);
            ASSERT_EQ(RemoteError, LocalError) << At;
            ASSERT_EQ(Got, Expected) << At;
            const TSeen Remotely = SeenBy(*R), Locally = SeenBy(L);
            ASSERT_EQ(Remotely, Locally) << At << ": " << Describe(Remotely) << " against " << Describe(Locally);
            ++Errors[RemoteError];
            Results.insert(Got);
        }
        // The run did work: most steps succeeded, with more than a handful
        // of results (40 seeds gave 15 to 33 distinct ones).
        EXPECT_GT(Errors[0], 120);
        EXPECT_GT(Results.size(), 8u);
    });
}

// The client's tests of its BLOB and locate requests, once run against a
// scripted server, here against the real one: each case runs on the remote
// cursor and on a local cursor over a copy of the files, and what each saw
// must be the same. (Find, ranges, text-index parameters and callback
// filters are the seeded run's above; the filters of older clients follow.)
std::string MemoOf(TDataCursor& Cursor, TRecord& Record) {
    std::int32_t Size = 0;
    Cursor.GetBlobSize(4, Record, Size, false);
    std::string Text(std::size_t(Size), '\0');
    std::int32_t Copied = 0;
    Cursor.GetBlob(4, Record, 0, Text.data(), Size, Copied, false);
    Text.resize(std::size_t(Copied));
    return Text;
}

// Stands on record Number by stock (the third has a memo, "Opis 6") and
// reads it into a new buffer, locked for a change when Lock.
std::unique_ptr<TRecord> ByStock(TDataCursor& Cursor, std::int32_t Number, bool Lock) {
    Cursor.SetIndexName("PoZalogi");
    Cursor.SetToRecNo(Number);
    auto Record = NewRecordBuffer(Cursor);
    if (Cursor.GetCurRecord(*Record, false) != 0 || (Lock && Cursor.GetCurRecord(*Record, true) != 0)) throw std::runtime_error("no record " + std::to_string(Number));
    return Record;
}

struct TPortedCase {
    const char* Name;
    std::function<std::string(TDataCursor&)> Run;  // what the cursor saw
};

const std::vector<TPortedCase>& PortedCases() {
    static const std::vector<TPortedCase> Cases = {
        {"a memo changed in the client's copy travels with the modify",
         [](TDataCursor& C) {
             auto Record = ByStock(C, 3, true);
             std::string Seen;
             std::int32_t Size = 0;
             C.OpenBlob(4, *Record, BlobModeReadWrite, false, false, Size);
             Seen += std::to_string(Size) + " [" + MemoOf(C, *Record) + "]";
             C.PutBlob(4, *Record, 0, "Miza", 4, false);
             C.TruncateBlob(4, *Record, 5, false);
             Seen += " [" + MemoOf(C, *Record) + "]";
             C.ModifyRecord(*Record, true, true, false);
             C.FreeBlob(4, *Record, false, 1);
             Seen += " open " + std::to_string(C.OpenBlobCount());
             Record = ByStock(C, 3, false);
             C.OpenBlob(4, *Record, BlobModeRead, false, false, Size);
             Seen += " reread [" + MemoOf(C, *Record) + "]";
             C.FreeBlob(4, *Record, false);
             // Emptied: the value goes to null.
             Record = ByStock(C, 3, true);
             C.OpenBlob(4, *Record, BlobModeReadWrite, false, false, Size);
             C.TruncateBlob(4, *Record, 0, false);
             C.ModifyRecord(*Record, true, true, false);
             C.FreeBlob(4, *Record, false);
             auto Again = ByStock(C, 3, false);
             return Seen + (IsNullField(C, *Again, "Opis") ? " null" : " not null");
         }},
        {"a 3 MB memo written and read back",
         [](TDataCursor& C) {
             std::string Large(3 << 20, '\0');
             for (std::size_t i = 0; i < Large.size(); ++i) Large[i] = char('a' + (i * 7919) % 26);
             auto Record = ByStock(C, 6, true);
             std::int32_t Size = 0;
             C.OpenBlob(4, *Record, BlobModeReadWrite, false, false, Size);
             C.PutBlob(4, *Record, 0, Large.data(), std::int32_t(Large.size()), false);
             C.ModifyRecord(*Record, true, true, false);
             C.FreeBlob(4, *Record, false);
             Record = ByStock(C, 6, false);
             C.OpenBlob(4, *Record, BlobModeRead, false, false, Size);
             const bool Same = MemoOf(C, *Record) == Large;
             C.FreeBlob(4, *Record, false);
             return std::to_string(Size) + (Same ? " as written" : " changed");
         }},
        {"a field that is no BLOB, and a BLOB not open",
         [](TDataCursor& C) {
             auto Record = ByStock(C, 3, false);
             std::string Seen;
             std::int32_t Size = 0;
             try {
                 C.OpenBlob(2, *Record, BlobModeRead, false, false, Size);
             } catch (const EREZEZOEngineError& Error) {
                 Seen += std::to_string(Error.ErrorCode);
             }
             try {
                 C.GetBlobSize(4, *Record, Size, false);
             } catch (const EREZEZOEngineError& Error) {
                 Seen += " " + std::to_string(Error.ErrorCode);
             }
             return Seen;
         }},
        {"a locate of more fields than a locate takes",
         [](TDataCursor& C) {
             auto Values = NewRecordBuffer(C);
             C.InitRecord(*Values);
             const std::vector<std::int16_t> TooMany(129, 1);
             try {
                 C.Locate(129, TooMany.data(), Values.get(), false, 0, nullptr);
             } catch (const EREZEZOEngineError& Error) {
                 return std::to_string(Error.ErrorCode);
             }
             return std::string("located");
         }},
    };
    return Cases;
}

TEST_F(RemoteCursorServerTest, TheClientsBlobAndLocateCasesAgreeWithALocalCursorOnACopy) {
    const std::filesystem::path Copy = CopyOfArtikli();
    auto R = Remote();
    InLocalFolder(Copy.string(), [&](TDataDirectory& Directory) {
        TDataCursor L(Directory, false);
        L.SetTableName("Artikli");
        L.OpenCursor();
        // What a case saw, or the error it ended with.
        const auto Outcome = [](const TPortedCase& Case, TDataCursor& Cursor) {
            try {
                return Case.Run(Cursor);
            } catch (const EREZEZOEngineError& Error) {
                return "error " + std::to_string(Error.ErrorCode);
            }
        };
        for (const TPortedCase& Case : PortedCases()) {
            SCOPED_TRACE(Case.Name);
            const std::string Remotely = Outcome(Case, *R);
            EXPECT_EQ(Remotely, Outcome(Case, L));
            EXPECT_EQ(Remotely.rfind("error ", 0), std::string::npos) << Remotely;
            EXPECT_EQ(R->OpenBlobCount(), L.OpenBlobCount());
            EXPECT_EQ(SeenBy(*R), SeenBy(L));
        }
    });
    // What the remote cases wrote is in the server's files.
    R.reset();
    InLocalFolder(Folder(), [&](TDataDirectory& Directory) {
        TDataCursor L(Directory, false);
        L.SetTableName("Artikli");
        L.OpenCursor();
        auto Third = ByStock(L, 3, false);
        EXPECT_TRUE(IsNullField(L, *Third, "Opis"));
        auto Sixth = ByStock(L, 6, false);
        EXPECT_EQ(TextField(L, *Sixth, "Opis").size(), std::size_t(3 << 20));
        L.FreeRecordBlobs(*Sixth);
    });
}

std::vector<std::uint8_t> TreeBytes(TExpToken* Tree) {
    std::vector<std::uint8_t> Bytes;
    WriteExpressionTree(Tree, Bytes);
    return Bytes;
}

// An older client, through the engine's own remote cursor: its connection
// is made by a raw client that announces Version, and the session is told
// the server speaks that version too, so that both ends use that version's
// messages (at 40500 and below the old token kinds, with the pad byte).
TEST_F(RemoteCursorServerTest, FiltersOfOlderClientsAgreeWithALocalCursorAndLeaveTheCallersTreeAlone) {
    const std::filesystem::path Copy = CopyOfArtikli();
    InLocalFolder(Copy.string(), [&](TDataDirectory& Directory) {
        TDataCursor L(Directory, false);
        L.SetTableName("Artikli");
        L.OpenCursor();
        TFilter* LocalText = L.AddFilter(nullptr, "Zaloga > 100", nullptr, false, nullptr, false, true, false, false);
        TFilter* LocalGiven = L.AddFilter(nullptr, "Zaloga < 400", nullptr, false, nullptr, true, false, false, false);
        L.ActivateFilter(LocalText);
        const std::int32_t TextCount = L.GetRecordCount();
        L.ActivateFilter(LocalGiven);
        const std::int32_t BothCount = L.GetRecordCount();
        ASSERT_LT(BothCount, TextCount);
        ASSERT_LT(TextCount, SeededRecords);
        for (const std::uint32_t Version : {40500u, 41100u, 42600u}) {
            SCOPED_TRACE(Version);
            TSessionClient Raw("POS40", 40);
            ASSERT_EQ(Raw.Open(Child.MainPort(), Version), 0);
            ASSERT_EQ(Raw.Login("bor", "pb"), 0);
            TDataSession Old;
            Old.SessionType = TSessionType::stRemote;
            Old.RemoteTimeout = 5;
            // The raw client's descriptor closes with it; the copy keeps the
            // connection for the session.
            Old.AttachSocket(std::make_unique<korvex::os::TDataSocket>(::dup(Raw.Socket.Descriptor())), Version);
            Raw.Close();
            TOpenDirectoryOptions Options;
            Options.DatabaseName = "Trgovina";
            TDataCursor R(*Old.OpenDataDirectory(Options), false);
            R.SetTableName("Artikli");
            R.OpenCursor();
            TFilter* Text = R.AddFilter(nullptr, "Zaloga > 100", nullptr, false, nullptr, false, true, false, false);
            R.ActivateFilter(Text);
            EXPECT_EQ(R.GetRecordCount(), TextCount);
            // A tree the caller keeps: the server gets its own numbering of
            // a copy, and the caller's tree is left as it was.
            TExpTreePtr Caller = CopyExpressionTree(LocalGiven->Tree);
            const std::vector<std::uint8_t> Before = TreeBytes(Caller.get());
            TFilter* Given = R.AddFilter(nullptr, nullptr, Caller.get(), false, nullptr, true, false, false, false);
            EXPECT_EQ(TreeBytes(Caller.get()), Before);
            R.ActivateFilter(Given);
            EXPECT_EQ(R.GetRecordCount(), BothCount);
            R.SetToBegin();
            L.SetToBegin();
            auto Record = NewRecordBuffer(R);
            ASSERT_EQ(R.GetNextRecord(Record->Data.get()), 0);
            L.GetNextRecord(Record->Data.get());
            EXPECT_EQ(SeenBy(R), SeenBy(L));
            R.DropFilter(nullptr);
            EXPECT_EQ(R.GetRecordCount(), SeededRecords);
        }
    });
}

TEST_F(RemoteCursorServerTest, TenThousandRecordsGoThroughTheFilesAndBack) {
    constexpr int Added = 10000;
    auto R = Remote();
    // Record 3 has a memo: a new record with one starts as its clone, whose
    // value the server holds open for the append's BLOB update.
    ASSERT_TRUE(R->SetToRecNo(3));
    for (int i = 1; i <= Added; ++i) {
        auto Record = NewRecordBuffer(*R);
        const bool Memo = i % 2 == 0;
        if (Memo) {
            ASSERT_EQ(R->CloneCurRecord(Record.get()), 0);
        } else {
            R->InitRecord(*Record);
        }
        SetTextField(*R, *Record, "Naziv", "Novo " + ItemName(i));
        SetIntField(*R, *Record, "Zaloga", 1000000 + i);
        if (Memo) SetTextField(*R, *Record, "Opis", "Novi opis " + std::to_string(i));
        R->AppendRecord(*Record, false, true, false, false, false);
        R->FreeRecordBlobs(*Record);
        ASSERT_EQ(R->OpenBlobCount(), 0u);
    }
    EXPECT_EQ(R->GetTableRecordCount(), std::uint32_t(SeededRecords + Added));

    // Back in batches of ten, in the order of Zaloga.
    R->SetIndexName("PoZalogi");
    R->ReadAheadRecordCount = 10;
    R->SetToRecNo(SeededRecords);
    auto Record = NewRecordBuffer(*R);
    for (int i = 1; i <= Added; ++i) {
        ASSERT_EQ(R->GetNextRecord(Record->Data.get()), 0) << i;
        ASSERT_EQ(IntField(*R, *Record, "Zaloga"), 1000000 + i);
        if (i % 1000 == 0) {
            ASSERT_EQ(TextField(*R, *Record, "Naziv"), "Novo " + ItemName(i));
        }
    }
    EXPECT_EQ(R->GetNextRecord(Record->Data.get()), REZEZO_EOF);
    EXPECT_TRUE(R->Eof());

    // Asked for as many as 32 bits count, the server stops at the end.
    TSessionClient Raw("POS2", 2);
    ASSERT_EQ(Raw.Open(Child.MainPort()), 0);
    ASSERT_EQ(Raw.Login("bor", "pb"), 0);
    ASSERT_EQ(Raw.Ask(REQUEST_OPENDATADIR, [&](TRemoteItemWriter& W) { WriteOpenDirectory(W, {"Trgovina", false}, Raw.Version); }), 0);
    const std::uint32_t Directory = ReadOpenDirectoryReply(Raw.Items).Handle;
    ASSERT_EQ(Raw.Ask(REQUEST_CREATECURSOR, [&](TRemoteItemWriter& W) { WriteHandle(W, Directory); }), 0);
    const std::uint32_t Cursor = ReadHandle(Raw.Items);
    ASSERT_EQ(Raw.Ask(REQUEST_OPENCURSOR, [&](TRemoteItemWriter& W) { WriteOpenCursor(W, {Cursor, "Artikli", false, false}); }), 0);
    const TOpenCursorReply Open =
        ReadOpenCursorReply(Raw.Items, [](const std::optional<TTableStructure>& S, std::uint8_t N) {
            return N == TDataCursor::NoIndex ? std::uint16_t(4) : S->Indexes.at(N).KeyLength();
        }, Raw.Version);
    ASSERT_EQ(Raw.Ask(REQUEST_GETNEXTRECORD,
                      [&](TRemoteItemWriter& W) {
                          WriteHandleNumber(W, {Cursor, TClientPosition{Open.State.Key, true, false}, 0x80000000u});
                      }),
              0);
    std::uint32_t Entries = 0;
    TRecordReply Last;
    while (Raw.Items.ItemsLeft()) {
        Last = ReadRecordReply(Raw.Items, std::uint16_t(Open.State.Key.size()), R->GetRecordSize());
        ++Entries;
    }
    EXPECT_EQ(Entries, std::uint32_t(SeededRecords + Added + 1));
    EXPECT_EQ(Last.Code, REZEZO_EOF);
    R.reset();
    Session.Logout();

    // The child stops cleanly; its files hold what the client wrote.
    ASSERT_TRUE(Child.Stop());
    InLocalFolder(Folder(), [&](TDataDirectory& Directory) {
        TDataCursor L(Directory, false);
        L.SetTableName("Artikli");
        L.OpenCursor();
        EXPECT_EQ(L.GetTableRecordCount(), std::uint32_t(SeededRecords + Added));
        for (const char* Index : {"", "PoZalogi", "PoCeni", "PoNazivuInCeni"}) {
            L.SetIndexName(Index);
            EXPECT_EQ(L.GetRecordCount(), SeededRecords + Added) << Index;
        }
        // The memos, read here: the server does not serve a remote read of
        // one yet.
        L.SetIndexName("PoZalogi");
        auto Stored = NewRecordBuffer(L);
        for (int i = 2; i <= Added; i += 2) {
            ASSERT_TRUE(L.SetToRecNo(SeededRecords + i));
            ASSERT_EQ(L.GetCurRecord(*Stored, false), 0);
            ASSERT_EQ(IntField(L, *Stored, "Zaloga"), 1000000 + i);
            ASSERT_EQ(TextField(L, *Stored, "Opis"), "Novi opis " + std::to_string(i));
            L.FreeRecordBlobs(*Stored);
        }
        ASSERT_TRUE(L.SetToRecNo(SeededRecords + 1));
        ASSERT_EQ(L.GetCurRecord(*Stored, false), 0);
        EXPECT_TRUE(IsNullField(L, *Stored, "Opis"));
        L.CloseCursor();
        L.Exclusive = true;
        std::vector<std::string> Faults;
        L.SetOnLog(&Faults, [](void* Owner, std::string_view Line) {
            static_cast<std::vector<std::string>*>(Owner)->emplace_back(Line);
        });
        EXPECT_TRUE(L.RepairTable(true, false, false, true, false)) << ::testing::PrintToString(Faults);
    });
}

// The requests of each code that the session sent.
void CountRequest(void* Data, const TRemoteTraceRecord& Record) {
    // A packed record: the code is copied out before it is used as a key.
    const std::uint16_t Code = Record.RequestCode;
    if (Record.EventType == std::uint8_t(TRemoteTraceEvent::Request))
        ++(*static_cast<std::map<std::uint16_t, int>*>(Data))[Code];
}

TEST_F(RemoteCursorServerTest, ReadingAheadAsksOncePerBlockAndAgainAfterARequestThatMoves) {
    std::map<std::uint16_t, int> Sent;
    Session.RemoteTrace = true;
    Session.SetRemoteTraceHook(&Sent, CountRequest);
    auto Cursor = Remote();
    Cursor->ReadAheadRecordCount = 4;
    auto Record = NewRecordBuffer(*Cursor);
    int Expected = 0;
    const auto Next = [&] {
        ASSERT_EQ(Cursor->GetNextRecord(Record->Data.get()), 0);
        ASSERT_EQ(IntField(*Cursor, *Record, "Zaloga"), ++Expected * 2);
        ASSERT_EQ(Cursor->GetRecordNumber(), Expected);
    };
    for (int i = 0; i < 8; ++i) {
        Next();
        if (i == 1) Cursor->FlushBuffers(false, false);
    }
    EXPECT_EQ(Sent[REQUEST_GETNEXTRECORD], 2);
    // A 190 in the middle of a block: the next read asks again.
    for (int i = 0; i < 2; ++i) Next();
    Cursor->SetToBegin();
    Expected = 0;
    Next();
    EXPECT_EQ(Sent[REQUEST_GETNEXTRECORD], 4);
    // Three entries of the block are left; the new read-ahead takes effect
    // with the next block.
    for (int i = 0; i < 3; ++i) Next();
    Cursor->ReadAheadRecordCount = 20;
    for (int i = 0; i < 20; ++i) Next();
    EXPECT_EQ(Sent[REQUEST_GETNEXTRECORD], 5);
    // As many as one reply under the client's limit holds: more than a
    // hundred of this table's entries.
    Cursor->ReadAheadRecordCount = INT_MAX;
    Session.RemoteLimits.MaxMessageSize = 1 << 16;
    for (int i = 0; i < 100; ++i) Next();
    EXPECT_EQ(Sent[REQUEST_GETNEXTRECORD], 6);
    // Backwards the blocks come the other way, from where the client is.
    Cursor->ReadAheadRecordCount = 10;
    for (int i = Expected - 1; i > Expected - 26; --i) {
        ASSERT_EQ(Cursor->GetPriorRecord(Record->Data.get()), 0);
        ASSERT_EQ(IntField(*Cursor, *Record, "Zaloga"), i * 2);
        ASSERT_EQ(Cursor->GetRecordNumber(), i);
    }
    EXPECT_EQ(Sent[REQUEST_GETPRIORRECORD], 3);
}

// After the logout the server holds neither the session nor its cursor:
// freeing the cursor asks nothing, and a request fails at once rather than
// reconnect to the session it left.
TEST_F(RemoteCursorServerTest, AfterTheLogoutNothingReconnectsToTheSession) {
    std::map<std::uint16_t, int> Sent;
    auto Cursor = Remote();
    Session.RemoteTrace = true;
    Session.SetRemoteTraceHook(&Sent, CountRequest);
    Session.Logout();
    Cursor.reset();
    EXPECT_EQ(RaisedCode([&] { Session.RemoveAllPasswords(); }), REZEZO_REMOTECOMMLOST);
    EXPECT_FALSE(Session.Connected());
    EXPECT_EQ(Sent, (std::map<std::uint16_t, int>{{REQUEST_LOGOUT, 1}}));
}

// The client's hook supplies the password inside the server's wait.
bool SupplyPassword(void* Data) {
    auto& Session = *static_cast<TDataSession*>(Data);
    Session.AddPassword("Skrivnost");
    return true;
}

TEST_F(RemoteCursorServerTest, AnEncryptedTableOpensWithThePasswordTheClientsHookSupplies) {
    const auto OpenSecret = [&] {
        auto Cursor = std::make_unique<TDataCursor>(*Shop_, false);
        Cursor->SetTableName("Skrito");
        Cursor->OpenCursor();
        return Cursor;
    };
    TErrorCode Refused = 0;
    try {
        OpenSecret();
    } catch (const EREZEZOEngineError& Error) {
        Refused = Error.ErrorCode;
    }
    EXPECT_EQ(Refused, REZEZO_NOTSUFFTABLERIGHTS);
    Session.SetPasswordHook(&Session, SupplyPassword);
    auto Cursor = OpenSecret();
    EXPECT_EQ(Cursor->GetRecordCount(), 1);
    auto Record = NewRecordBuffer(*Cursor);
    ASSERT_EQ(Cursor->GetNextRecord(Record->Data.get()), 0);
    EXPECT_EQ(TextField(*Cursor, *Record, "Naziv"), ItemName(1));
}

}  // namespace

// Count slots of records and bookmarks sized for Cursor.
struct TSlotBuffers {
    TSlotBuffers(TDataCursor& Cursor, std::int32_t Count)
        : Records(std::size_t(Count) * Cursor.GetRecordSize()), Bookmarks(std::size_t(Count) * Cursor.KeyLength()) {
        Slots = {Records, Bookmarks, Count};
    }
    TSlotBuffers(const TSlotBuffers& Other) : Records(Other.Records), Bookmarks(Other.Bookmarks) {
        Slots = {Records, Bookmarks, Other.Slots.Count};
    }
    std::vector<std::uint8_t> Records, Bookmarks;
    TRecordSlots Slots;
};

// Memo's bytes must outlive the packed record.
TPackedRecord PackArticle(TDataCursor& Cursor, const std::string& Name, std::int32_t Stock, std::string_view Memo) {
    TPackedRecord Packed;
    Packed.Fields.resize(4);
    std::vector<std::uint8_t> Text(Cursor.GetFieldDesc(1)->PhysicalSize(), 0);
    std::ranges::copy(Name, Text.begin());
    Packed.Fields[0] = {true, Text, {}};
    std::vector<std::uint8_t> Number(Cursor.GetFieldDesc(2)->PhysicalSize(), 0);
    std::memcpy(Number.data(), &Stock, sizeof Stock);
    Packed.Fields[1] = {true, Number, {}};
    Packed.Fields[3] = {!Memo.empty(), {}, {reinterpret_cast<const std::uint8_t*>(Memo.data()), Memo.size()}};
    return Packed;
}

// The block operations once ran the local bodies on a remote cursor: the
// add crashed after its append and the delete answered a corrupt index.
// Each one now runs on both cursors from the same slots, and the slots,
// the counts and the positions must come out the same.
TEST_F(RemoteCursorServerTest, BlockOperationsOfARemoteCursorAgreeWithALocalCursorOnACopy) {
    const std::filesystem::path Copy = CopyOfArtikli();
    auto R = Remote();
    InLocalFolder(Copy.string(), [&](TDataDirectory& Directory) {
        TDataCursor L(Directory, false);
        L.SetTableName("Artikli");
        L.OpenCursor();
        // Op on both cursors, each on its own copy of Given; what the local
        // one left is returned.
        const auto Both = [&](const std::string& What, const TSlotBuffers& Given,
                              const std::function<TErrorCode(TDataCursor&, TRecordSlots&)>& Op) {
            SCOPED_TRACE(What);
            TSlotBuffers Remotely(Given), Locally(Given);
            EXPECT_EQ(Op(*R, Remotely.Slots), Op(L, Locally.Slots));
            EXPECT_EQ(Remotely.Slots.Count, Locally.Slots.Count);
            EXPECT_TRUE(Remotely.Records == Locally.Records);
            EXPECT_TRUE(Remotely.Bookmarks == Locally.Bookmarks);
            const TSeen AtRemote = SeenBy(*R), AtLocal = SeenBy(L);
            EXPECT_EQ(AtRemote, AtLocal) << Describe(AtRemote) << " against " << Describe(AtLocal);
            return Locally;
        };
        using TOp = std::function<TErrorCode(TDataCursor&, TRecordSlots&)>;
        const TSlotBuffers Five(L, 5);
        const TSlotBuffers First = Both("first", Five, [](TDataCursor& C, TRecordSlots& S) {
            return C.ReadFirstRecordBlock(S);
        });
        ASSERT_EQ(First.Slots.Count, 5);
        const std::vector<std::uint8_t> Third(First.Bookmarks.begin() + 2 * L.KeyLength(),
                                              First.Bookmarks.begin() + 3 * L.KeyLength());
        const struct {
            const char* What;
            std::int32_t Count;
            TOp Op;
        } Reads[] = {
            {"next", 4, [](TDataCursor& C, TRecordSlots& S) { return C.ReadNextRecordBlock(S); }},
            {"prior past the start", 20, [](TDataCursor& C, TRecordSlots& S) { return C.ReadPriorRecordBlock(S); }},
            {"last", 6, [](TDataCursor& C, TRecordSlots& S) { return C.ReadLastRecordBlock(S); }},
            {"absolute past the end", 10,
             [](TDataCursor& C, TRecordSlots& S) { return C.ReadAbsoluteRecordBlock(SeededRecords - 4, S); }},
            {"from a bookmark, back onto it", 3,
             [&](TDataCursor& C, TRecordSlots& S) { return C.ReadBookmarkRecordBlock(2, Third, true, S); }},
            {"none", 0, [](TDataCursor& C, TRecordSlots& S) { return C.ReadNextRecordBlock(S); }},
        };
        for (const auto& Read : Reads) Both(Read.What, TSlotBuffers(L, Read.Count), Read.Op);

        // An add whose second record repeats a key: that slot fails, the
        // others are added with their memos. (Zaloga is a unique key too,
        // and the seeded records hold the even numbers.)
        const std::string Memo(70000, 'm');
        const auto Added = Both("add", Five, [&](TDataCursor& C, TRecordSlots& S) {
            const std::vector<TPackedRecord> Packed = {
                PackArticle(C, "Novo A", 7, Memo), PackArticle(C, ItemName(2), 9, ""), PackArticle(C, "Novo B", 11, ""),
                PackArticle(C, "Novo C", 13, "kratek"), PackArticle(C, "Novo D", 15, "")};
            C.AddRecordBlock(Packed, S);
            return TErrorCode(0);
        });
        EXPECT_EQ(Added.Slots.Count, 4);
        EXPECT_EQ(R->GetRecordCount(), SeededRecords + 4);

        // The first block's records are the update's tokens; the third
        // token is gone stale by the time of the delete below.
        const TSlotBuffers Updated = Both("update", First, [&](TDataCursor& C, TRecordSlots& S) {
            std::vector<TPackedRecord> Packed;
            for (int i = 0; i < 5; ++i)
                Packed.push_back(PackArticle(C, "Spremenjeno " + std::to_string(i), 701 + 2 * i, i == 2 ? "opis" : ""));
            TRecordSlots Three{S.Records.first(3 * C.GetRecordSize()), S.Bookmarks.first(3 * C.KeyLength()), 3};
            C.UpdateRecordBlock(std::span(Packed).first(3), Three);
            S.Count = Three.Count;
            return TErrorCode(0);
        });
        EXPECT_EQ(Updated.Slots.Count, 3);

        // Slots 0 and 1 carry the records as updated, 2 a stale token, 3 and
        // 4 the records as first read.
        TSlotBuffers ToDelete(First);
        const std::size_t Size = L.GetRecordSize(), Keys = L.KeyLength();
        std::copy_n(Updated.Records.begin(), 2 * Size, ToDelete.Records.begin());
        std::copy_n(Updated.Bookmarks.begin(), 2 * Keys, ToDelete.Bookmarks.begin());
        std::copy_n(Updated.Bookmarks.begin() + 2 * Keys, Keys, ToDelete.Bookmarks.begin() + 2 * Keys);
        const TSlotBuffers Deleted = Both("delete", ToDelete, [](TDataCursor& C, TRecordSlots& S) {
            C.DeleteRecordBlock(S);
            return TErrorCode(0);
        });
        EXPECT_EQ(Deleted.Slots.Count, 4);
        EXPECT_EQ(R->GetRecordCount(), SeededRecords);

        // A refresh of the added block: the slot that failed its add and
        // the records deleted since come back as gone.
        TSlotBuffers ToRefresh(Added);
        ToRefresh.Slots.Count = 5;
        Both("refresh", ToRefresh, [](TDataCursor& C, TRecordSlots& S) {
            C.RefreshRecordBlock(S);
            return TErrorCode(0);
        });
        Both("whole table", TSlotBuffers(L, SeededRecords + 1),
             [](TDataCursor& C, TRecordSlots& S) { return C.ReadFirstRecordBlock(S); });
    });
}

// Closing the database while a cursor lives: the server's cursor and the
// directory are freed at the close, the cursor's own free later asks
// nothing, and the session goes on.
TEST_F(RemoteCursorServerTest, ClosingTheDatabaseUnderALiveCursorFreesTheServersSideFirst) {
    std::map<std::uint16_t, int> Sent;
    auto Cursor = Remote();
    Session.RemoteTrace = true;
    Session.SetRemoteTraceHook(&Sent, CountRequest);
    Session.CloseDataDirectory(Shop_);
    EXPECT_FALSE(Cursor->IsOpen());
    EXPECT_EQ(Sent, (std::map<std::uint16_t, int>{
                        {REQUEST_CLOSECURSOR, 1}, {REQUEST_FREECURSOR, 1}, {REQUEST_CLOSEDATADIR, 1}}));
    Sent.clear();
    Cursor.reset();
    EXPECT_TRUE(Sent.empty());
    TOpenDirectoryOptions Options;
    Options.DatabaseName = "Trgovina";
    Shop_ = Session.OpenDataDirectory(Options);
    EXPECT_EQ(Remote()->GetRecordCount(), SeededRecords);
}

// Bor holds no backup or restore right: the server refuses each request,
// and the refusal reaches the caller as the server's code rather than as a
// false that reads like a backup with nothing to do.
TEST_F(RemoteCursorServerTest, RefusedBackupRequestsRaiseTheServersCode) {
    std::string Description;
    std::vector<std::string> Tables;
    double When = 0;
    const std::string Artikli[] = {"Artikli"};
    EXPECT_EQ(RaisedCode([&] { Shop_->Backup("bor.bkp", "", 0, Artikli, false, false); }), REZEZO_REMOTENOTAUTH);
    EXPECT_EQ(RaisedCode([&] { Shop_->GetBackupInfo("bor.bkp", Description, Tables, When); }),
              REZEZO_REMOTENOTAUTH);
    EXPECT_EQ(RaisedCode([&] { Shop_->Restore("bor.bkp", Artikli, false, false); }), REZEZO_REMOTENOTAUTH);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(Folder()) / "bor.bkp"));
    EXPECT_EQ(Remote()->GetRecordCount(), SeededRecords);
}
