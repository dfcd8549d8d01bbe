// Backup and restore of whole tables, through real files. The tables get
// their records as raw slots written here; every check compares files byte
// for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/files/engine_file.h"
#include "engine/core/lock_peer_testsupport.h"
#include "engine/core/files/file_images.h"
#include "engine/core/md5.h"
#include "engine/core/tables/data_table.h"
#include "engine/core/text/format_settings.h"
#include "engine/core/values/date_format.h"
#include "engine/core/values/date_time.h"
#include "engine/cursor/cursor_testsupport.h"

namespace database_backup_test {

namespace fs = std::filesystem;
using rezezo::TDataCursor;
using BackupBytes = std::vector<std::uint8_t>;
using FileSet = std::map<std::string, BackupBytes>;
using BackupList = std::vector<std::string>;

// A path that cannot be opened yields an empty vector rather than an error, so a missing file
// shows up as a difference in the comparison that uses the bytes.
BackupBytes BackupReadAll(const fs::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    return BackupBytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// Replaces whatever the path held before. The stream is closed when the function returns, so the
// engine can open the file straight afterwards.
void BackupWriteAll(const fs::path& Path, const BackupBytes& Bytes) {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

// Reads Count bytes, at most 8, as a little-endian number: the bytes 68 A6 followed by zeros give
// 0x68 + (0xA6 << 8) = 104 + 42496 = 42600. The access through at() throws when a field would lie
// past the end of the file, which fails the test instead of reading stray memory.
std::uint64_t BackupLE(const BackupBytes& B, std::size_t At, std::size_t Count) {
    std::uint64_t V = 0;
    for (std::size_t i = 0; i < Count; ++i) V |= std::uint64_t{B.at(At + i)} << (8 * i);
    return V;
}

// What the hooks saw.
struct BackupEvents {
    std::vector<std::string> Lines;
    std::vector<std::pair<std::string, int>> Progress;
    // The directory's hooks are plain function pointers with an owner pointer, hence a static
    // function that casts Owner back. The text arrives as a view, so it is copied into Lines
    // before the call returns.
    static void Log(void* Owner, std::string_view Text) {
        static_cast<BackupEvents*>(Owner)->Lines.emplace_back(Text);
    }
    static void Step(void* Owner, std::string_view Text, std::int32_t Percent) {
        static_cast<BackupEvents*>(Owner)->Progress.emplace_back(std::string(Text), Percent);
    }
    // Finds Part anywhere within a line, so a test can look for just an error number. Lines gather
    // over a whole test unless it resets Events, and an earlier line would match as well.
    bool Logged(const std::string& Part) const {
        for (const std::string& L : Lines)
            if (L.find(Part) != std::string::npos) return true;
        return false;
    }
};

class DatabaseBackup : public ::testing::Test, public korvex::testing::TCursorFixture {
protected:
    korvex::testing::TempDir Copies;  // backups lie outside the database folder
    // The hooks hold the address of this member. Tests clear it by assigning an empty value, which
    // keeps the address, so the hooks stay connected and need no second registration.
    BackupEvents Events;

    // Only the directory that the fixture provides at this point reports to Events. A directory a
    // test opens for itself has to be given hooks of its own.
    DatabaseBackup() {
        directory().SetOnLog(&Events, &BackupEvents::Log);
        directory().SetOnProgress(&Events, &BackupEvents::Step);
    }

    std::string Copy(const std::string& Name) const { return Copies.path().string() + "/" + Name; }
    // path() already ends in a separator, unlike the folder behind Copy, so none is added here;
    // the tests that need the bare folder name cut that last character off.
    std::string InFolder(const std::string& Name) const { return path() + Name; }

    // Count records as raw slots: a pattern of Seed in the field area.
    void Fill(const std::string& Name, std::uint32_t Count, unsigned Seed) { FillIn(directory(), Name, Count, Seed); }
    // Takes the directory as an argument so that the in-memory database can be filled the same
    // way. The table must exist and be open nowhere else, because the cursor asks for exclusive
    // use. Rows are added to those already there: 10 and then 3 leave 13, which a later test
    // counts. No column is set through the field functions, so the values mean nothing as data and
    // matter only as bytes to compare.
    static void FillIn(rezezo::TDataDirectory& Directory, const std::string& Name, std::uint32_t Count, unsigned Seed) {
        auto& Cursor = *new TDataCursor(Directory, false);
        Cursor.SetTableName(Name);
        Cursor.Exclusive = true;
        Cursor.OpenCursor();
        // The size comes from the opened table, so one loop fits every definition. For n = 2 and
        // Seed = 1 the byte at offset i becomes (63 + 7 * i) & 0xFF; another row number or Seed
        // shifts the pattern, which is what makes refilled tables differ from backed-up ones.
        const std::uint16_t Size = Cursor.Table()->DataFile.GetRecordSize();
        for (std::uint32_t n = 1; n <= Count; ++n) {
            rezezo::TRecord* R = nullptr;
            ASSERT_TRUE(Cursor.NewRecordSlot(R));
            for (std::size_t i = rezezo::record_layout::Fields; i < Size; ++i)
                R->Data[i] = static_cast<std::uint8_t>((n * 31 + i * 7 + Seed) & 0xFF);
            // The slot is filled in by hand, so the bookkeeping is done here too: the row is
            // marked live, takes the next record ID and is added to the record count before its
            // buffer goes back to the cursor.
            R->SetStatus(rezezo::record_layout::StatusLive);
            R->SetRecordID(Cursor.NextRecordID());
            R->SetRecordNo(0);
            Cursor.IncRecordCount();
            Cursor.ReleaseRecordBuffer(R);
        }
        Cursor.CloseCursor();
        delete &Cursor;
    }

    // The four tables of a shop: with a memo BLOB, encrypted, and two
    // without BLOB fields.
    void MakeShop(std::uint32_t Count = 300) {
        // Artikli gets three files, Tajno and Zaloga two each, seven in all. Each table has its
        // own Seed, so images swapped between two tables would be noticed.
        Create("Artikli");
        Fill("Artikli", Count, 1);
        rezezo::TTableDefinition Secret = korvex::testing::QuantityDefinition();
        Secret.Encrypted = true;
        Secret.Password = "skrivnost";
        // The session must know the password before Fill opens Tajno, since the cursor there is
        // given none itself.
        session().AddPassword("skrivnost");
        Create("Tajno", Secret);
        Fill("Tajno", Count, 2);
        Create("Zaloga", korvex::testing::QuantityDefinition());
        Fill("Zaloga", Count, 3);
    }

    // Every file of the database folder but the lock file.
    FileSet Files() const {
        // The map is sorted by file name, so two sets compare equal whatever order the folder is
        // listed in.
        FileSet Out;
        for (const auto& Entry : fs::directory_iterator(folder().path())) {
            const std::string Name = Entry.path().filename().string();
            // Counting the lock file would spoil the checks on the number of files and the checks
            // that the folder is empty once its tables are deleted.
            if (Entry.path().extension() == ".lck") continue;
            Out[Name] = BackupReadAll(Entry.path());
        }
        return Out;
    }

    void DeleteTables(const std::vector<std::string>& Names) {
        for (const std::string& Name : Names) directory().DeleteTable(Name);
    }

    // Opens Name as an ordinary cursor does, with the open-time checks.
    void ExpectOpens(const std::string& Name) {
        SCOPED_TRACE(Name);
        // Stays null when the open throws, and then there is nothing to close. A successful open
        // is paired with a close, so the table does not stay in use and block a later restore.
        rezezo::TDataTable* T = nullptr;
        EXPECT_NO_THROW(T = korvex::testing::OpenCounted(directory(), Name, false, true));
        if (T != nullptr) korvex::testing::CloseCounted(directory(), T);
    }
};

// These must be names MakeShop creates: a name with no table behind it makes the whole backup
// fail, as the test with "Manjka" shows.
const std::vector<std::string> ShopTables = {"Artikli", "Tajno", "Zaloga"};

TEST_F(DatabaseBackup, TablesComeBackByteForByteAtLevelsZeroAndSix) {
    MakeShop();
    const FileSet Before = Files();
    ASSERT_EQ(Before.size(), 7u);  // no .blb for the tables without BLOB fields
    // The second round backs up the files the first one restored, so comparing with the same
    // Before also shows that a restored table is a sound source for a further backup.
    for (std::uint8_t Level : {0, 6}) {
        SCOPED_TRACE(int(Level));
        const std::string File = Copy("shop" + std::to_string(Level) + ".bak");
        // The streamed text is evaluated only when the assertion fails, and then the last log line
        // carries the engine's error.
        ASSERT_TRUE(directory().Backup(File, "Dnevna kopija", Level, ShopTables, false, false)) << Events.Lines.back();
        // With the old files gone, equal files afterwards can only have come from the backup.
        DeleteTables(ShopTables);
        EXPECT_TRUE(Files().empty());
        ASSERT_TRUE(directory().Restore(File, ShopTables, false, false)) << Events.Lines.back();
        EXPECT_EQ(Files(), Before);
        for (const std::string& Name : ShopTables) ExpectOpens(Name);
    }
    // The compressed backup is the smaller one: the images really are
    // compressed, not copied.
    EXPECT_LT(fs::file_size(Copy("shop6.bak")), fs::file_size(Copy("shop0.bak")));
}

TEST_F(DatabaseBackup, TheFileIsLaidOutAsDecodedHere) {
    Create("Artikli");
    Fill("Artikli", 40, 5);
    const double When = 46371.75;  // 15 December 2026, 18:00
    // The clock is fixed so that the date stored in the file is known exactly. SetLocalClock
    // returns the clock it replaces, which is put back at the end of the test.
    const auto Kept = rezezo::SetLocalClock([When] { return When; });
    for (std::uint8_t Level : {0, 6}) {
        SCOPED_TRACE(int(Level));
        const std::string File = Copy("a" + std::to_string(Level) + ".bak");
        ASSERT_TRUE(directory().Backup(File, "Opis", Level, BackupList{"Artikli"}, false, false));
        const BackupBytes B = BackupReadAll(File);
        // The header takes 32 bytes: a 16-byte MD5 digest, an 8-byte number and the 8-byte date.
        // The description follows at offset 32.
        rezezo::TMD5Digest Signature{};
        rezezo::MD5DigestString("QZSOPB_ACO", Signature);
        ASSERT_GT(B.size(), 64u);
        EXPECT_EQ(0, std::memcmp(B.data(), Signature.data(), 16));
        EXPECT_EQ(BackupLE(B, 16, 8), 42600u);
        // The date is a double stored by its bits. Copying them back with memcpy involves no
        // rounding, so it may be compared for exact equality.
        const std::uint64_t Bits = BackupLE(B, 24, 8);
        double Stored = 0;
        std::memcpy(&Stored, &Bits, 8);
        EXPECT_EQ(Stored, When);
        std::size_t At = 32;
        // Strings are stored as a length byte and then their characters, so "Opis" takes 5 bytes
        // and the table count starts at 37. The names of the tables follow from 41, and the first
        // file entry starts at 49.
        EXPECT_EQ(std::string(B.begin() + 32, B.begin() + 37), "\x04Opis");
        At += 5;
        EXPECT_EQ(BackupLE(B, At, 4), 1u);
        At += 4;
        // The literal is split in two because A is a hex digit: written together, the escape would
        // swallow it and become \x07A.
        EXPECT_EQ(std::string(B.begin() + long(At), B.begin() + long(At) + 8), "\x07" "Artikli");
        At += 8;
        // Each file: name, (the BLOB field count,) size, image.
        for (const char* Extension : {".dat", ".idx", ".blb"}) {
            SCOPED_TRACE(Extension);
            const std::string Name = std::string("Artikli") + Extension;
            const BackupBytes Disk = BackupReadAll(InFolder(Name));
            // Artikli plus an extension is 11 characters, so with the length byte each name moves
            // At on by 12.
            ASSERT_EQ(B.at(At), Name.size());
            EXPECT_EQ(std::string(B.begin() + long(At) + 1, B.begin() + long(At + 1 + Name.size())), Name);
            At += 1 + Name.size();
            // Only the entry of the data file has this count, between its name and its size. The
            // entries of the index and BLOB files go straight from name to size.
            if (std::string(Extension) == ".dat") {
                EXPECT_EQ(BackupLE(B, At, 4), 1u);  // one BLOB field
                At += 4;
            }
            // The size is that of the file on disk at both levels, not the number of bytes its
            // image takes up in the backup.
            EXPECT_EQ(BackupLE(B, At, 8), Disk.size());
            At += 8;
            if (Level == 0) {
                // Checked first because std::equal does not look at the end of B; a short backup
                // must stop the test here.
                ASSERT_LE(At + Disk.size(), B.size());
                EXPECT_TRUE(std::equal(Disk.begin(), Disk.end(), B.begin() + long(At)));
                At += Disk.size();
            } else {
                // A compressed image starts with a 16-byte digest and one byte for the level, 17
                // in all. After that comes a chunk, its length in 4 bytes ahead of its data.
                EXPECT_EQ(0, std::memcmp(&B.at(At), rezezo::ImageDigest.data(), 16));
                EXPECT_EQ(B.at(At + 16), 6);
                At += 17;
                // One chunk per 65,536 bytes, and these files are smaller.
                const auto Length = static_cast<std::size_t>(BackupLE(B, At, 4));
                At += 4 + Length;
            }
        }
        // The walk has to end exactly at the end of the file: nothing follows the last image, and
        // no field was missed on the way.
        EXPECT_EQ(At, B.size());

        // The fuzz target's seeds are these files, written where asked.
        if (const char* Seeds = std::getenv("KORVEX_BACKUP_SEEDS"))
            fs::copy_file(File, fs::path(Seeds) / ("level" + std::to_string(Level) + ".bak"),
                          fs::copy_options::overwrite_existing);

        std::string Description;
        // Starts with a leftover entry to show that GetBackupInfo replaces the list instead of
        // adding to it.
        std::vector<std::string> Names{"stale"};
        double Date = 0;
        ASSERT_TRUE(directory().GetBackupInfo(File, Description, Names, Date));
        EXPECT_EQ(Description, "Opis");
        EXPECT_EQ(Names, std::vector<std::string>{"Artikli"});
        EXPECT_EQ(Date, When);
    }
    rezezo::SetLocalClock(Kept);
}

TEST_F(DatabaseBackup, TheLogAndTheProgressFollowEachFile) {
    Create("Artikli");
    Fill("Artikli", 2000, 6);
    const auto Kept = rezezo::SetLocalClock([] { return 46371.75; });
    // The expected lines contain a formatted date, so the settings of the machine are exchanged
    // for neutral ones while the test runs and restored at its end. The stamp is built from the
    // same neutral formats.
    rezezo::TFormatSettings Saved, Neutral;
    rezezo::SaveFormatSettings(Saved);
    rezezo::GetLocaleFormatSettings(0, Neutral);
    rezezo::RestoreFormatSettings(Neutral);
    // With 20 steps for 100 percent, reports lie at least 100 / 20 = 5 apart, the gap
    // CheckProgress asks for.
    session().SetProgressSteps(20);
    const std::string Stamp = rezezo::FormatDateTime(Neutral.ShortDateFormat + " " + Neutral.LongTimeFormat, 46371.75);
    // The log names the database by its folder without the trailing separator that path() has.
    const std::string Database = path().substr(0, path().size() - 1);
    const std::string File = Copy("log.bak");
    // Reads the size when called. The restore lines are built after the restore, so they use the
    // sizes of the restored files.
    auto Size = [&](const char* Extension) { return std::to_string(fs::file_size(InFolder(std::string("Artikli") + Extension))); };

    ASSERT_TRUE(directory().Backup(File, "", 0, BackupList{"Artikli"}, true, true));
    // The whole list is compared, so an extra, missing or reordered line fails too. The wording
    // differs on purpose of the check: the backup logs "(index)", while the restore and the
    // progress of both say "(indexes)".
    const std::vector<std::string> BackupLines = {
        "Backup of database " + Database + " started at " + Stamp,
        "Backup file " + File + " created",
        "Starting backup of table Artikli",
        "Backing up table Artikli (data) " + Size(".dat") + " bytes",
        "Backing up table Artikli (index) " + Size(".idx") + " bytes",
        "Backing up table Artikli (BLOBs) " + Size(".blb") + " bytes",
        "Backup of table Artikli completed",
        "Backup of database " + Database + " completed at " + Stamp};
    EXPECT_EQ(Events.Lines, BackupLines);

    // Groups the reports by their text, since each file runs from 0 to 100 on its own. Exactly
    // three texts may occur, so a report under a temporary file name would make a fourth and fail.
    auto CheckProgress = [&] {
        std::map<std::string, std::vector<int>> Seen;
        for (const auto& [Text, Percent] : Events.Progress) Seen[Text].push_back(Percent);
        ASSERT_EQ(Seen.size(), 3u);
        for (const char* Kind : {"Artikli (data)", "Artikli (indexes)", "Artikli (BLOBs)"}) {
            SCOPED_TRACE(Kind);
            const std::vector<int>& P = Seen[Kind];
            ASSERT_GE(P.size(), 2u);
            EXPECT_EQ(P.front(), 0);
            EXPECT_EQ(P.back(), 100);
            // The rule holds for the last step as well: 100 must follow the report before it by at
            // least 5, not just by the remainder.
            for (std::size_t i = 1; i < P.size(); ++i) EXPECT_GE(P[i] - P[i - 1], 5);
        }
        EXPECT_GT(Seen["Artikli (data)"].size(), 3u);  // the data file is large enough to report between
    };
    CheckProgress();

    // Without clearing, the lines and percentages of the backup would be mixed with those of the
    // restore, and the percentages would appear to fall from 100 back to 0.
    Events = {};
    ASSERT_TRUE(directory().Restore(File, BackupList{"Artikli"}, true, true));
    const std::vector<std::string> RestoreLines = {
        "Restore of database " + Database + " started at " + Stamp,
        "Backup file " + File + " read",
        "Starting restore of table Artikli",
        "Restoring table Artikli (data) " + Size(".dat") + " bytes",
        "Restoring table Artikli (indexes) " + Size(".idx") + " bytes",
        "Restoring table Artikli (BLOBs) " + Size(".blb") + " bytes",
        "Restore of table Artikli completed",
        "Restore of database " + Database + " completed at " + Stamp};
    EXPECT_EQ(Events.Lines, RestoreLines);
    CheckProgress();  // under the table's own names, not the temporary ones

    rezezo::RestoreFormatSettings(Saved);
    rezezo::SetLocalClock(Kept);
}

// Lines are cut to short strings; a server thread becomes the owner of
// both hooks; progress names only the table files.
TEST_F(DatabaseBackup, TheHooksCutLinesTakeTheServerThreadAndNameTableFiles) {
    Create("Artikli");
    // A path of 250 bytes: the engine's file names are short strings too.
    const std::string Long = Copy(std::string(250 - Copy("").size() - 4, 'k') + ".bak");
    ASSERT_TRUE(directory().Backup(Long, "", 0, BackupList{"Artikli"}, false, false));
    ASSERT_GE(Events.Lines.size(), 2u);
    const std::string Full = "Backup file " + Long + " created";
    // The 12 characters before the 250-byte path and the 8 after it make 270, so 15 must be cut: "
    // created" and the last 7 of the path. The line is the second one because the start of the
    // backup is logged first.
    ASSERT_GT(Full.size(), 255u);
    EXPECT_EQ(Events.Lines[1], Full.substr(0, 255));

    Events = {};
    // DoProgress is called directly with file names. The upper-case extension and the path with
    // backslashes must be recognised too, and the table name is reported without its folder. The
    // last two names belong to no table file and must produce no event, so three of the five calls
    // show up.
    directory().DoProgress(InFolder("Artikli.DAT"), 40);
    directory().DoProgress("C:\\x\\Artikli.idx", 50);
    directory().DoProgress("Artikli.blb", 60);
    directory().DoProgress(InFolder("Artikli.rsw"), 70);
    directory().DoProgress(InFolder("rezezo.lck"), 80);
    const std::vector<std::pair<std::string, int>> Expected = {
        {"Artikli (data)", 40}, {"Artikli (indexes)", 50}, {"Artikli (BLOBs)", 60}};
    EXPECT_EQ(Events.Progress, Expected);

    // A lambda can become a plain function pointer only if it captures nothing, so it has to leave
    // what it saw in a static variable.
    static void* SeenOwner = nullptr;
    // Only the address of this variable matters. It stands in for a thread object and is compared
    // with the owner the hook receives, which must be the server thread and no longer &Events.
    int Thread = 0;
    directory().SetOnLog(&Events, [](void* Owner, std::string_view) { SeenOwner = Owner; });
    directory().SetServerThread(reinterpret_cast<rezezo::TBaseThread*>(&Thread));
    directory().DoLog("line");
    EXPECT_EQ(SeenOwner, &Thread);
    // Taken back before Thread goes out of scope, so the directory does not keep the address of a
    // dead local.
    directory().SetServerThread(nullptr);
    directory().SetOnLog(nullptr, nullptr);
    directory().SetOnProgress(nullptr, nullptr);
}

TEST_F(DatabaseBackup, ListsChooseTablesByTheirBareNames) {
    MakeShop(50);
    const FileSet Before = Files();
    const std::string File = Copy("shop.bak");
    ASSERT_TRUE(directory().Backup(File, "", 6, ShopTables, false, false));
    DeleteTables(ShopTables);

    // Only the table named, with its three files.
    ASSERT_TRUE(directory().Restore(File, BackupList{"C:\\x\\artikli"}, false, false));
    // Not const, because the loop below looks names up with operator[]: a missing file then gives
    // an empty entry and a failed comparison with its name, not an exception.
    FileSet Only = Files();
    EXPECT_EQ(Only.size(), 3u);
    for (const char* Extension : {".dat", ".idx", ".blb"}) {
        const std::string Name = std::string("Artikli") + Extension;
        EXPECT_EQ(Only[Name], Before.at(Name)) << Name;
    }
    DeleteTables({"Artikli"});
    // The folder and the extension are ignored here, as the folder and the letter case were above;
    // the list entry comes down to Artikli both times.
    ASSERT_TRUE(directory().Restore(File, BackupList{"sub/Artikli.DAT"}, false, false));
    EXPECT_EQ(Files().size(), 3u);
    DeleteTables({"Artikli"});

    // A list naming none reads through the whole file and creates nothing;
    // the same file cut short at its end fails.
    ASSERT_TRUE(directory().Restore(File, BackupList{"Racuni"}, false, false));
    EXPECT_TRUE(Files().empty());
    BackupBytes Cut = BackupReadAll(File);
    // One byte less damages only the last image, which belongs to a table the list does not ask
    // for. The failure shows that images passed over are still read to their end.
    Cut.pop_back();
    BackupWriteAll(Copy("cut.bak"), Cut);
    EXPECT_FALSE(directory().Restore(Copy("cut.bak"), BackupList{"Racuni"}, false, false));
    EXPECT_TRUE(Events.Logged("# 9217"));
    EXPECT_TRUE(Files().empty());

    // The table without BLOB fields gets no .blb.
    ASSERT_TRUE(directory().Restore(File, BackupList{"Zaloga"}, false, false));
    // The two are the data file and the index file.
    EXPECT_EQ(Files().size(), 2u);
    EXPECT_EQ(Files().count("Zaloga.blb"), 0u);
}

TEST_F(DatabaseBackup, SignaturesOfOtherEnginesAreRefusedButTheDefaultOne) {
    Create("Artikli");
    // Three signatures are involved: the one in force at the start, "Tretji", under which the
    // second backup is written, and "Drugo", under which both are read. The first is kept so that
    // it can be set again at the end.
    const std::string Kept = engine().EngineSignature();
    ASSERT_TRUE(directory().Backup(Copy("default.bak"), "", 0, BackupList{"Artikli"}, false, false));
    engine().SetEngineSignature("Tretji");
    ASSERT_TRUE(directory().Backup(Copy("tretji.bak"), "", 0, BackupList{"Artikli"}, false, false));
    engine().SetEngineSignature("Drugo");
    DeleteTables({"Artikli"});

    Events = {};
    // The file written under "Tretji" is refused although its contents are in order. The table was
    // deleted before, so an empty folder shows that nothing was created from it.
    EXPECT_FALSE(directory().Restore(Copy("tretji.bak"), BackupList{"Artikli"}, false, false));
    EXPECT_TRUE(Events.Logged("REZEZO Engine Error # 12036"));
    EXPECT_TRUE(Files().empty());
    std::string Description;
    std::vector<std::string> Names;
    double When = 0;
    // Reading only the header information is subject to the same check, and a refusal leaves the
    // list of names empty.
    EXPECT_FALSE(directory().GetBackupInfo(Copy("tretji.bak"), Description, Names, When));
    EXPECT_TRUE(Names.empty());

    // The backup with the starting signature is accepted even though "Drugo" is now set and
    // matches it no more than it matched the other file.
    EXPECT_TRUE(directory().GetBackupInfo(Copy("default.bak"), Description, Names, When));
    EXPECT_TRUE(directory().Restore(Copy("default.bak"), BackupList{"Artikli"}, false, false));
    EXPECT_EQ(Files().size(), 3u);
    engine().SetEngineSignature(Kept);
}

TEST_F(DatabaseBackup, AFailedBackupLeavesNoFileAndNoLock) {
    Create("Artikli");
    const std::string File = Copy("failed.bak");
    // Artikli exists and Manjka does not. One missing table fails the backup as a whole, and the
    // file is removed even though another table in the list could be saved.
    EXPECT_FALSE(directory().Backup(File, "", 6, BackupList{"Artikli", "Manjka"}, false, false));
    const std::string Database = path().substr(0, path().size() - 1);
    ASSERT_FALSE(Events.Lines.empty());
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(Events.Lines.back().rfind("Error during backup of database " + Database +
                                            " - REZEZO Engine Error # 11010 ",
                                        0),
              0u)
        << Events.Lines.back();
    EXPECT_FALSE(fs::exists(File));

    // Another session takes every lock at once: nothing was left held.
    rezezo::TDataSession* Other = nullptr;
    // A second session on the same folder has locks of its own, so a lock still held by the failed
    // backup would make these calls throw. They are released in the reverse order of taking.
    engine().CreateSession(Other);
    rezezo::TOpenDirectoryOptions Options;
    Options.DatabaseName = "Druga";
    Options.Directory = folder().path().string();
    rezezo::TDataDirectory* There = Other->OpenDataDirectory(Options);
    EXPECT_NO_THROW(There->Locks->TransLockAll());
    EXPECT_NO_THROW(There->Locks->WriteLockAll());
    There->Locks->WriteUnlockAll();
    There->Locks->TransUnlockAll();
    engine().FreeSession(Other);

    // A backup file open elsewhere is refused and left as it was.
    BackupWriteAll(File, {1, 2, 3});
    {
        rezezo::TEngineFile Held;
        Held.FileName = File;
        Held.OpenFile();
        Events = {};
        // The number is the one a restore gives for a table that is in use. The file is read back
        // only after the block has ended and Held is gone.
        EXPECT_FALSE(directory().Backup(File, "", 0, BackupList{"Artikli"}, false, false));
        EXPECT_TRUE(Events.Logged("REZEZO Engine Error # 11013"));
    }
    EXPECT_EQ(BackupReadAll(File), (BackupBytes{1, 2, 3}));
}

// ---- Names and sizes taken from the file ----

TEST_F(DatabaseBackup, NamesFromTheFileNeverLeaveTheirTable) {
    Create("Artikli");
    Fill("Artikli", 20, 7);
    Create("Zaloga", korvex::testing::QuantityDefinition());
    Fill("Zaloga", 20, 8);
    // Not part of the backup; it is there so that one case can aim an index name at a table that
    // really exists.
    Create("Drugo", korvex::testing::QuantityDefinition());
    const std::string File = Copy("valid.bak");
    ASSERT_TRUE(directory().Backup(File, "", 0, BackupList{"Artikli", "Zaloga"}, false, false));
    const BackupBytes Valid = BackupReadAll(File);
    const FileSet Before = Files();
    // The parent folder is shared with other tests: only the names a
    // crafted file could write there are checked.
    const auto Escaped = [&] {
        // Looks where the crafted names point if they were followed: one folder up, and /tmp for
        // the absolute name.
        const fs::path Parent = folder().path().parent_path();
        for (const char* Name : {"evil.dat", "evil.idx", "evil.blb"})
            if (fs::exists(Parent / Name)) return true;
        return fs::exists("/tmp/evil.idx");
    };
    // A file left there from elsewhere would make every case below fail for the wrong reason, so
    // the test stops before it starts.
    ASSERT_FALSE(Escaped());
    // The first data name follows the header; the index name follows the
    // data image (level 0: the file itself).
    const std::size_t DataAt = 32 + 1 + 4 + 8 + 7;
    // DataAt is 52: the 32-byte header, 1 for the empty description, 4 for the table count, and 8
    // and 7 for the two names with their length bytes. From there the entry takes 12 for its name,
    // 4 for the BLOB field count and 8 for the size, and then the image, which at level 0 is as
    // long as the file.
    const std::size_t IndexAt = DataAt + 12 + 4 + 8 + fs::file_size(InFolder("Artikli.dat"));
    // Confirms the computed offsets against the names actually stored there. Should the layout
    // change, the test stops here instead of patching bytes at random places.
    ASSERT_EQ(std::string(Valid.begin() + long(DataAt) + 1, Valid.begin() + long(DataAt) + 12), "Artikli.dat");
    ASSERT_EQ(std::string(Valid.begin() + long(IndexAt) + 1, Valid.begin() + long(IndexAt) + 12), "Artikli.idx");

    // Only 12 and 8 are added before the image this time, since an index entry has no BLOB field
    // count.
    const std::size_t BlobAt = IndexAt + 12 + 8 + fs::file_size(InFolder("Artikli.idx"));
    ASSERT_EQ(std::string(Valid.begin() + long(BlobAt) + 1, Valid.begin() + long(BlobAt) + 12), "Artikli.blb");

    // Each stored name at its offset replaced, with its length byte; the
    // rest of the file stays as it was.
    struct Case {
        const char* What;
        std::vector<std::pair<std::size_t, std::string>> Names;  // by rising offset
    };
    // The name with a zero byte is built with its length of 11, as the constructor would otherwise
    // stop after "Artik". The last two cases rename all three files alike, so they agree with each
    // other and only the folder or drive part can give them away.
    const Case Cases[] = {
        {"a data name up a folder", {{DataAt, "../evil.dat"}}},
        {"an index name up a folder", {{IndexAt, "../evil.idx"}}},
        {"an absolute index name", {{IndexAt, "/tmp/evil.idx"}}},
        {"another table's index", {{IndexAt, "Drugo.idx"}}},
        {"a name holding byte 0", {{DataAt, std::string("Artik\0i.dat", 11)}}},
        {"a data name of another extension", {{DataAt, "Artikli.idx"}}},
        {"a whole table up a folder", {{DataAt, "../evil.dat"}, {IndexAt, "../evil.idx"}, {BlobAt, "../evil.blb"}}},
        {"a whole table by a drive", {{DataAt, "C:evil.dat"}, {IndexAt, "C:evil.idx"}, {BlobAt, "C:evil.blb"}}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        BackupBytes Bad = Valid;
        // Works from the highest offset down, because a name of another length moves everything
        // behind it. "C:evil.dat" takes 11 bytes with its length byte instead of 12; put in first,
        // it would shift the index and BLOB names by one.
        for (auto It = C.Names.rbegin(); It != C.Names.rend(); ++It) {
            const auto& [At, Name] = *It;
            // The 12 bytes are the old length byte and the 11 characters of the old name.
            Bad.erase(Bad.begin() + long(At), Bad.begin() + long(At) + 12);
            // The braces make a vector holding one byte, the length of the name. With parentheses
            // it would be a vector of that many zeros.
            BackupBytes Entry{static_cast<std::uint8_t>(Name.size())};
            Entry.insert(Entry.end(), Name.begin(), Name.end());
            Bad.insert(Bad.begin() + long(At), Entry.begin(), Entry.end());
        }
        BackupWriteAll(Copy("bad.bak"), Bad);
        Events = {};
        // The list asks for the crafted names as well, so a table cannot go unrestored merely
        // because it was not chosen: the refusal has to come from the name itself.
        EXPECT_FALSE(directory().Restore(Copy("bad.bak"), BackupList{"Artikli", "Zaloga", "evil", "C:evil"}, false, false));
        EXPECT_TRUE(Events.Logged("REZEZO Engine Error # 12036")) << (Events.Lines.empty() ? "" : Events.Lines.back());
        // Covers temporary files too, since any extra name in the folder makes the sets differ.
        EXPECT_EQ(Files(), Before);
        EXPECT_FALSE(Escaped());
    }
}

// Files longer than their headers' counts pass the open; their images hold
// the bytes on disk, so the table after them is read from the right place.
TEST_F(DatabaseBackup, FilesLongerThanTheirCountsComeBackWhole) {
    Create("Artikli");
    Fill("Artikli", 30, 9);
    Create("Zaloga", korvex::testing::QuantityDefinition());
    Fill("Zaloga", 30, 10);
    {
        BackupBytes Index = BackupReadAll(InFolder("Artikli.idx"));
        Index.insert(Index.end(), 1000, 0x5A);
        BackupWriteAll(InFolder("Artikli.idx"), Index);
        BackupBytes Blob = BackupReadAll(InFolder("Artikli.blb"));
        Blob.insert(Blob.end(), 512, 0xA5);  // one block beyond the count
        BackupWriteAll(InFolder("Artikli.blb"), Blob);
    }
    // Checks the premise: the open-time checks accept the lengthened files, so the backup can meet
    // such a table.
    ExpectOpens("Artikli");
    const FileSet Before = Files();
    for (std::uint8_t Level : {0, 6}) {
        SCOPED_TRACE(int(Level));
        Events = {};
        const std::string File = Copy("long" + std::to_string(Level) + ".bak");
        ASSERT_TRUE(directory().Backup(File, "", Level, BackupList{"Artikli", "Zaloga"}, false, false));
        for (const char* Extension : {".idx", ".blb"}) {
            const std::string Size = std::to_string(Before.at(std::string("Artikli") + Extension).size());
            // The logged size must include the added bytes, which the counts in the headers do not
            // cover.
            EXPECT_TRUE(Events.Logged(" " + Size + " bytes")) << Extension;
        }
        DeleteTables({"Artikli", "Zaloga"});
        ASSERT_TRUE(directory().Restore(File, BackupList{"Artikli", "Zaloga"}, false, false)) << Events.Lines.back();
        EXPECT_EQ(Files(), Before);
    }
}

// A failure inside a table leaves that table as it was, and the tables
// restored before it restored; no temporary file stays behind.
TEST_F(DatabaseBackup, ACutBackupLeavesTheInterruptedTableAsItWas) {
    Create("Artikli");
    Fill("Artikli", 30, 11);
    Create("Zaloga", korvex::testing::QuantityDefinition());
    Fill("Zaloga", 30, 12);
    const std::string File = Copy("whole.bak");
    ASSERT_TRUE(directory().Backup(File, "", 0, BackupList{"Artikli", "Zaloga"}, false, false));
    const FileSet Saved = Files();
    // New contents for both tables, so that a restore shows.
    Fill("Artikli", 5, 13);
    Fill("Zaloga", 5, 14);
    const FileSet Changed = Files();
    // Without a real difference between old and new contents, the checks below could not tell a
    // restored table from an untouched one.
    ASSERT_NE(Changed.at("Zaloga.dat"), Saved.at("Zaloga.dat"));

    BackupBytes Cut = BackupReadAll(File);
    // Zaloga is last and has no BLOB file, so its index image ends the backup. Taking away half of
    // that image leaves the data image whole. The restore therefore fails with Zaloga's data
    // already read, and the check that Zaloga.dat is unchanged shows that a table's files are not
    // replaced one by one as they arrive.
    Cut.resize(Cut.size() - Saved.at("Zaloga.idx").size() / 2);  // inside Zaloga's index image
    BackupWriteAll(Copy("cut.bak"), Cut);
    EXPECT_FALSE(directory().Restore(Copy("cut.bak"), BackupList{"Artikli", "Zaloga"}, false, false));
    EXPECT_TRUE(Events.Logged("REZEZO Engine Error # 9217"));
    const FileSet After = Files();
    // Three files of Artikli and two of Zaloga.
    EXPECT_EQ(After.size(), 5u);  // no temporary file
    for (const char* Name : {"Artikli.dat", "Artikli.idx", "Artikli.blb"}) EXPECT_EQ(After.at(Name), Saved.at(Name)) << Name;
    for (const char* Name : {"Zaloga.dat", "Zaloga.idx"}) EXPECT_EQ(After.at(Name), Changed.at(Name)) << Name;
    ExpectOpens("Zaloga");
}

// The in-memory database restores into memory files, by the same
// temporary names.
TEST_F(DatabaseBackup, TheInMemoryDatabaseRestoresIntoMemoryFiles) {
    rezezo::TDataDirectory& Memory = Open("", "Memory");
    ASSERT_TRUE(Memory.IsMemory());
    // The fixture's Create works on the folder, so the tables are made here through cursors on the
    // memory directory.
    for (const auto& [Name, Definition] : {std::pair{"Artikli", korvex::testing::SampleDefinition()},
                                           std::pair{"Zaloga", korvex::testing::QuantityDefinition()}}) {
        std::unique_ptr<TDataCursor> Cursor(new TDataCursor(Memory, false));
        Cursor->SetTableName(Name);
        Cursor->Exclusive = true;
        // Definition is const through the loop's reference, so CreateTable is given a copy that
        // may be modified.
        rezezo::TTableDefinition Made = Definition;
        Cursor->CreateTable(Made);
        // The creating cursor has the table exclusively and must be gone before FillIn opens it
        // exclusively again.
        Cursor.reset();
        FillIn(Memory, Name, 200, 17);
    }
    const auto MemoryFiles = [&] { return korvex::testing::MemoryDirectoryFiles(Memory); };
    const FileSet Before = MemoryFiles();
    ASSERT_EQ(Before.size(), 5u);
    for (std::uint8_t Level : {0, 6}) {
        SCOPED_TRACE(int(Level));
        // Only the tables live in memory; the backup itself is an ordinary file among the copies.
        const std::string File = Copy("memory" + std::to_string(Level) + ".bak");
        ASSERT_TRUE(Memory.Backup(File, "", Level, BackupList{"Artikli", "Zaloga"}, false, false));
        Memory.DeleteTable("Artikli");
        Memory.DeleteTable("Zaloga");
        EXPECT_TRUE(MemoryFiles().empty());
        ASSERT_TRUE(Memory.Restore(File, BackupList{"Artikli", "Zaloga"}, false, false));
        EXPECT_EQ(MemoryFiles(), Before);
    }
    EXPECT_TRUE(Files().empty());  // nothing landed on disk
}

// A table open anywhere, this session included, cannot be replaced.
TEST_F(DatabaseBackup, ATableHeldOpenIsNotReplaced) {
    Create("Artikli");
    Fill("Artikli", 10, 15);
    const std::string File = Copy("open.bak");
    ASSERT_TRUE(directory().Backup(File, "", 0, BackupList{"Artikli"}, false, false));
    // Three more rows make the table differ from its backup, so a restore that went through would
    // show in the files. This has to come before the cursor below is opened, because Fill needs
    // the table to itself.
    Fill("Artikli", 3, 16);
    const FileSet Before = Files();
    TDataCursor& Cursor = NewCursor("Artikli");
    Cursor.OpenCursor();
    EXPECT_FALSE(directory().Restore(File, BackupList{"Artikli"}, false, false));
    EXPECT_TRUE(Events.Logged("REZEZO Engine Error # 11013"));
    Cursor.CloseCursor();
    delete &Cursor;
    EXPECT_EQ(Files(), Before);
}

// A directory that keeps its idle tables open lets go of their files before
// the restore locks the tables: closed under its locks, the idle table
// released them and the restore failed; kept open, its files could not be
// replaced.
TEST_F(DatabaseBackup, AnIdleTableKeptOpenReadsTheRestoredFiles) {
    // Counts through a fresh cursor, which is closed again, so the answer is what anyone opening
    // the table now would get.
    const auto Count = [](rezezo::TDataDirectory& Directory) {
        std::unique_ptr<TDataCursor> Cursor(new TDataCursor(Directory, false));
        Cursor->SetTableName("Artikli");
        Cursor->OpenCursor();
        const std::uint32_t Records = Cursor->GetPhysicalRecordCount();
        Cursor->CloseCursor();
        return Records;
    };
    const std::string File = Copy("kept.bak");
    korvex::testing::CreateArtikli(directory(), "Artikli");
    Fill("Artikli", 10, 15);
    ASSERT_TRUE(directory().Backup(File, "", 0, BackupList{"Artikli"}, false, false));
    Fill("Artikli", 3, 16);
    rezezo::TDataDirectory& Kept = directory();
    Kept.KeepTablesOpen = true;
    rezezo::TDataTable* Idle = korvex::testing::OpenCounted(Kept, "Artikli");
    // 10 rows and 3 more. The backup holds only the first 10, so 13 after the restore would mean
    // the old contents are still being read.
    ASSERT_EQ(Idle->DataFile.GetUnitCount(), 13u);
    korvex::testing::CloseCounted(Kept, Idle);
    // Checks the premise: the last user has closed the table, yet the directory still lists it
    // with its files open.
    ASSERT_EQ(Kept.Tables.size(), 1u);
    ASSERT_TRUE(Kept.Tables[0]->Opened) << "the idle table keeps its files";
    ASSERT_TRUE(Kept.Restore(File, BackupList{"Artikli"}, false, false)) << ::testing::PrintToString(Events.Lines);
    EXPECT_EQ(Count(Kept), 10u);
}

}  // namespace database_backup_test

// ---- Other processes meanwhile ----

namespace database_backup_test {

using korvex::testing::Done;
using korvex::testing::Failed;
using korvex::testing::TLockCommand;
using korvex::testing::TLockPeer;

// A backup or restore on a second thread, held inside its progress hook at
// the first event of the second table until the test lets it go on.
class BackupHold {
public:
    // Table is compared with the start of the progress text, so "Zaloga" stops at the first report
    // of that table, whichever of its files it is for.
    explicit BackupHold(std::string Table) : Table(std::move(Table)) {}
    static void Step(void* Owner, std::string_view Text, std::int32_t) {
        auto* Self = static_cast<BackupHold*>(Owner);
        // Reports for other tables pass straight through, which lets the worker finish the first
        // table before it is held.
        if (Text.rfind(Self->Table, 0) != 0) return;
        std::unique_lock Lock(Self->Mutex);
        Self->Reached = true;
        Self->Changed.notify_all();
        // Waiting gives up the mutex, so the test can get it in Release. Later reports for the
        // same table find Released set and go on at once.
        Self->Changed.wait(Lock, [Self] { return Self->Released; });
    }
    // Gives up after 30 seconds and returns false, so an operation that fails before it reaches
    // the table does not hang the test.
    bool WaitReached() {
        std::unique_lock Lock(Mutex);
        return Changed.wait_for(Lock, std::chrono::seconds(30), [this] { return Reached; });
    }
    // The flag stays set, so a call made before the worker arrives is not lost: Step then finds it
    // and does not wait.
    void Release() {
        std::lock_guard Lock(Mutex);
        Released = true;
        Changed.notify_all();
    }

private:
    std::string Table;
    // Guards Reached and Released, which the test and the worker both use.
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Reached = false;
    bool Released = false;
};

TEST_F(DatabaseBackup, OthersReadDuringABackupAndNeitherReadNorWriteDuringARestore) {
    Create("Artikli");
    Fill("Artikli", 20, 18);
    Create("Zaloga", korvex::testing::QuantityDefinition());
    Fill("Zaloga", 20, 19);
    // Short waits for the directory-wide locks, set before the peer is
    // forked so that it has them too.
    rezezo::TDataEngine& E = engine();
    E.TableReadLockRetryCount = E.TableWriteLockRetryCount = E.TableTransLockRetryCount = 20;
    // The peer is forked while this process holds no file of the folder.
    NewSession();
    TLockPeer Peer(folder().path().string(), 2, 5);
    ASSERT_EQ(Peer.Do(TLockCommand::DataSession), Done());
    // The peer keeps Artikli open from here to the end. The lock commands below refer to it as
    // table 0.
    ASSERT_EQ(Peer.Do(TLockCommand::DataTable, "Artikli"), Done(0));
    rezezo::TDataDirectory& D = Open(folder().path().string());
    const std::string File = Copy("held.bak");
    const BackupList Tables{"Artikli", "Zaloga"};
    // The restore replaces only the table the peer does not hold open.
    const BackupList Restored{"Zaloga"};

    // The backup runs first because it writes the file that the restore then reads.
    for (const bool Restore : {false, true}) {
        SCOPED_TRACE(Restore ? "restore" : "backup");
        BackupHold Hold("Zaloga");
        D.SetOnProgress(&Hold, &BackupHold::Step);
        // Written by the worker and read only after join, which orders the two accesses; it needs
        // no lock of its own.
        bool Result = false;
        std::thread Worker([&] { Result = Restore ? D.Restore(File, Restored, false, false)
                                                  : D.Backup(File, "", 6, Tables, false, false); });
        const bool Reached = Hold.WaitReached();
        EXPECT_TRUE(Reached);
        if (Reached) {
            if (Restore) {
                // During the restore even a read lock is refused, on a table that is not itself
                // being replaced: the restore's locks cover the whole directory.
                EXPECT_EQ(Peer.Do(TLockCommand::DataReadLock, 0), Failed(10225));
            } else {
                // A backup lets others read and refuses only writers. The read lock is given back
                // at once, so it cannot be the reason why the write lock fails.
                EXPECT_NE(Peer.Do(TLockCommand::DataReadLock, 0).Kind, 'E');
                EXPECT_EQ(Peer.Do(TLockCommand::DataReadUnlock, 0), Done());
                EXPECT_EQ(Peer.Do(TLockCommand::DataWriteLock, 0), Failed(10227));
            }
        }
        // Called even when the wait ran out. A worker arriving late would otherwise stop in the
        // hook for good, and join would never return.
        Hold.Release();
        Worker.join();
        EXPECT_TRUE(Result);
        // Hold ends with this round of the loop, so the directory must not keep a pointer to it.
        D.SetOnProgress(nullptr, nullptr);
    }
    // Afterwards the peer reads and writes as before.
    EXPECT_NE(Peer.Do(TLockCommand::DataReadLock, 0).Kind, 'E');
    EXPECT_EQ(Peer.Do(TLockCommand::DataReadUnlock, 0), Done());
    EXPECT_NE(Peer.Do(TLockCommand::DataWriteLock, 0).Kind, 'E');
    EXPECT_EQ(Peer.Do(TLockCommand::DataWriteUnlock, 0), Done());
    EXPECT_EQ(Peer.Quit(), 0);
}

// A table another process holds open keeps its files.
TEST_F(DatabaseBackup, ATableAnotherProcessHoldsOpenIsNotReplaced) {
    Create("Artikli");
    Fill("Artikli", 10, 20);
    ASSERT_TRUE(directory().Backup(Copy("peer.bak"), "", 0, BackupList{"Artikli"}, false, false));
    // Makes the table differ from its backup, so an unwanted replacement would change the files
    // compared at the end.
    Fill("Artikli", 3, 21);
    const FileSet Before = Files();
    NewSession();
    TLockPeer Peer(folder().path().string(), 2, 5);
    ASSERT_EQ(Peer.Do(TLockCommand::DataSession), Done());
    // From here on the other process has the table open. This process has closed its own use of
    // it, so the refusal can only be due to the peer.
    ASSERT_EQ(Peer.Do(TLockCommand::DataTable, "Artikli"), Done(0));
    rezezo::TDataDirectory& D = Open(folder().path().string());
    BackupEvents Seen;
    // D is opened in this test and reports nothing to the fixture's Events, so it gets a log of
    // its own.
    D.SetOnLog(&Seen, &BackupEvents::Log);
    EXPECT_FALSE(D.Restore(Copy("peer.bak"), BackupList{"Artikli"}, false, false));
    EXPECT_TRUE(Seen.Logged("REZEZO Engine Error # 11013")) << (Seen.Lines.empty() ? "" : Seen.Lines.back());
    EXPECT_EQ(Files(), Before);
    EXPECT_EQ(Peer.Quit(), 0);
}

}  // namespace database_backup_test
