/*
 * Checks deleting, renaming and emptying whole tables through a cursor, against real files in a
 * test folder. The delete and rename tests photograph the folder or the files' digests, run an
 * operation on a cursor that has not been opened, and compare, so that a refused call must leave
 * the bytes as they were. The empty tests fill a table with BLOB values, empty it through an open
 * exclusive cursor, close it and then judge the file sizes and what a fresh session reads back.
 * Refusals are matched by error code, which also pins the order in which the checks run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "engine/core/tables/text_index_defaults.h"
#include "engine/cursor/records/blob_chain_checker_testsupport.h"
#include "engine/cursor/records/raw_record_loader_testsupport.h"

namespace table_maintenance_test {
namespace {

using korvex::testing::ErrorCodeOf;
using korvex::testing::FileDigest;
using rezezo::TDataCursor;

// Every file of a folder: its size and modification time.
using TmListing = std::map<std::string, std::tuple<std::uintmax_t, std::filesystem::file_time_type>>;

// Two listings are equal only when names, sizes and times all agree, so an added or removed file
// shows, and so does a rewrite with the same bytes if it moved the modification time.
TmListing TmList(const std::filesystem::path& Folder) {
    TmListing Out;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder))
        Out[Entry.path().filename().string()] = {Entry.file_size(), Entry.last_write_time()};
    return Out;
}

class TableDeleteRename : public korvex::testing::TCursorFixture, public ::testing::Test {
protected:
    std::string File(const std::string& Name) const { return path() + Name; }
    bool Exists(const std::string& Name) const { return std::filesystem::exists(File(Name)); }
    // Pass WithBlob as false for a table that has no BLOB file, since there is then no third file
    // to digest.
    std::vector<rezezo::TMD5Digest> Digests(const std::string& Table, bool WithBlob = true) const {
        std::vector<rezezo::TMD5Digest> Out{FileDigest(File(Table + ".dat")), FileDigest(File(Table + ".idx"))};
        if (WithBlob) Out.push_back(FileDigest(File(Table + ".blb")));
        return Out;
    }
};

TEST_F(TableDeleteRename, DeleteRemovesTheThreeFilesAndRenameMovesThem) {
    Create("Zaloga");
    Create("Drugo");
    // Taken before the rename and compared under the new name: a rename has to move the files
    // without changing a byte.
    const auto Before = Digests("Zaloga");
    TDataCursor& Renamer = NewCursor("Zaloga");
    Renamer.RenameTable("Skladisce");
    for (const char* Ext : {".dat", ".idx", ".blb"}) {
        EXPECT_FALSE(Exists(std::string("Zaloga") + Ext)) << Ext;
        EXPECT_TRUE(Exists(std::string("Skladisce") + Ext)) << Ext;
    }
    EXPECT_EQ(Digests("Skladisce"), Before);
    TDataCursor& Opened = NewCursor("Skladisce");
    Opened.OpenCursor();
    EXPECT_EQ(Opened.GetFieldCount(), 4);
    Opened.CloseCursor();

    NewCursor("Skladisce").DeleteTable();
    for (const char* Ext : {".dat", ".idx", ".blb"}) EXPECT_FALSE(Exists(std::string("Skladisce") + Ext)) << Ext;
    // The neighbour in the same folder must outlive the delete.
    EXPECT_TRUE(Exists("Drugo.dat"));
}

TEST_F(TableDeleteRename, MissingTableTouchesNothing) {
    Create("Zaloga");
    const TmListing Before = TmList(folder().path());
    EXPECT_EQ(ErrorCodeOf([&] { NewCursor("Ni").DeleteTable(); }), rezezo::REZEZO_OSENOENT);
    EXPECT_EQ(ErrorCodeOf([&] { NewCursor("Ni").RenameTable("Zaloga2"); }), rezezo::REZEZO_OSENOENT);
    // An index file without its data file is no table either.
    std::filesystem::copy_file(File("Zaloga.idx"), File("Sirota.idx"));
    const TmListing WithOrphan = TmList(folder().path());
    // Delete and rename both read the data file's header before the directory is asked to act, so
    // a lone index file gives the same error as no file at all.
    EXPECT_EQ(ErrorCodeOf([&] { NewCursor("Sirota").DeleteTable(); }), rezezo::REZEZO_OSENOENT);
    EXPECT_EQ(ErrorCodeOf([&] { NewCursor("Sirota").RenameTable("Druga"); }), rezezo::REZEZO_OSENOENT);
    EXPECT_EQ(TmList(folder().path()), WithOrphan);
    std::filesystem::remove(File("Sirota.idx"));
    EXPECT_EQ(TmList(folder().path()), Before);
}

// Both operations go through GetDataHeader first. That is where a missing password or a foreign
// file stops them, before any file is removed or renamed.
TEST_F(TableDeleteRename, NoTableFileAndNoPasswordAreRefusedIntact) {
    rezezo::TTableDefinition D = korvex::testing::SampleDefinition();
    D.Encrypted = true;
    D.Password = "geslo";
    Create("Tajno", D);
    korvex::testing::WriteFileBytes(File("Smet.dat"), std::vector<std::uint8_t>(512, 0x5A));
    Reopen();  // a session that knows no password
    const auto Before = Digests("Tajno");
    EXPECT_EQ(ErrorCodeOf([&] { NewCursor("Tajno").DeleteTable(); }), rezezo::REZEZO_NOTSUFFTABLERIGHTS);
    EXPECT_EQ(ErrorCodeOf([&] { NewCursor("Tajno").RenameTable("Javno"); }), rezezo::REZEZO_NOTSUFFTABLERIGHTS);
    EXPECT_EQ(Digests("Tajno"), Before);
    EXPECT_FALSE(Exists("Javno.dat"));
    // A file that merely carries the table extension must not be deleted as a table.
    EXPECT_EQ(ErrorCodeOf([&] { NewCursor("Smet").DeleteTable(); }), rezezo::REZEZO_BADSIGNATURE);
    EXPECT_TRUE(Exists("Smet.dat"));

    // The same calls now pass with nothing changed but the password, which ties the refusals above
    // to it.
    session().AddPassword("geslo");
    NewCursor("Tajno").RenameTable("Javno");
    EXPECT_TRUE(Exists("Javno.dat"));
    NewCursor("Javno").DeleteTable();
    EXPECT_FALSE(Exists("Javno.dat"));
}

TEST_F(TableDeleteRename, RenameNeverReplacesAndNeedsAName) {
    Create("Zaloga");
    Create("Drugo");
    const auto Zaloga = Digests("Zaloga");
    const auto Drugo = Digests("Drugo");
    EXPECT_EQ(ErrorCodeOf([&] { NewCursor("Zaloga").RenameTable("Drugo"); }), rezezo::REZEZO_OSEACCES);
    // Two blanks trim to an empty name, which is refused before the header is read.
    EXPECT_EQ(ErrorCodeOf([&] { NewCursor("Zaloga").RenameTable("  "); }), rezezo::REZEZO_OSEACCES);
    EXPECT_EQ(Digests("Zaloga"), Zaloga);
    EXPECT_EQ(Digests("Drugo"), Drugo);
    EXPECT_FALSE(Exists(".dat"));
}

TEST_F(TableDeleteRename, TableWithoutBlobFileRenames) {
    Create("Kolicine", korvex::testing::QuantityDefinition());
    // Guards the premise: with a BLOB file present, this test would no longer cover a table of two
    // files.
    ASSERT_FALSE(Exists("Kolicine.blb"));
    const auto Before = Digests("Kolicine", false);
    NewCursor("Kolicine").RenameTable("Stanje");
    EXPECT_EQ(Digests("Stanje", false), Before);
    EXPECT_FALSE(Exists("Stanje.blb"));
    EXPECT_FALSE(Exists("Kolicine.dat"));
}

TEST_F(TableDeleteRename, OpenCursorsRefuse) {
    Create("Zaloga");
    const auto Before = Digests("Zaloga");
    TDataCursor& Own = NewCursor("Zaloga");
    Own.OpenCursor();
    // The cursor's own open state is checked first and has its own code; a table held by another
    // cursor gives the access error below instead.
    EXPECT_EQ(ErrorCodeOf([&] { Own.DeleteTable(); }), rezezo::REZEZO_TABLEOPEN);
    EXPECT_EQ(ErrorCodeOf([&] { Own.RenameTable("Drugo"); }), rezezo::REZEZO_TABLEOPEN);
    // Another cursor of the directory holds it open.
    EXPECT_EQ(ErrorCodeOf([&] { NewCursor("Zaloga").DeleteTable(); }), rezezo::REZEZO_OSEACCES);
    EXPECT_EQ(ErrorCodeOf([&] { NewCursor("Zaloga").RenameTable("Drugo"); }), rezezo::REZEZO_OSEACCES);
    Own.CloseCursor();
    EXPECT_EQ(Digests("Zaloga"), Before);
    EXPECT_FALSE(Exists("Drugo.dat"));
}

// ---- Empty ----

class TableEmpty : public korvex::testing::TBlobCursorFixture, public ::testing::Test {
protected:
    // Deliberately not in alphabetical order: the test below reads them back sorted, as DRUGA,
    // PRVA, TRETJA.
    std::vector<std::string> Words{"PRVA", "DRUGA", "TRETJA"};
    rezezo::TCharSet Spaces = rezezo::StringToCharSet(" ;");
    rezezo::TCharSet Includes = rezezo::StringToCharSet("abcXYZ09");

    void SetUp() override {
        rezezo::TTableDefinition D = korvex::testing::BlobDefinition();
        D.HasStopWords = true;
        D.StopWords = Words;
        D.SpaceChars = Spaces;
        D.IncludeChars = Includes;
        CreateBlobTable(D);
    }
    // Records with values in every BLOB field and their primary keys.
    void Fill(int Count) {
        korvex::testing::RawRecordLoader Loader(*Cursor);
        for (int i = 0; i < Count; ++i) {
            const std::uint32_t Number = NewRecord();
            // Length and content vary by record: number 0 gets 700 bytes of 'a', number 39 gets
            // 739 bytes of 't', as 39 % 20 is 19.
            WriteValue(Opis, std::vector<std::uint8_t>(700 + i, std::uint8_t('a' + i % 20)));
            WriteValue(Slika, std::vector<std::uint8_t>(1300, std::uint8_t(i)));
            Loader.InsertKeys(Number);
        }
    }
    std::uintmax_t Size(const std::string& Ext) const { return std::filesystem::file_size(path() + "Blobi" + Ext); }
    std::vector<rezezo::TMD5Digest> Digests() const {
        return {FileDigest(path() + "Blobi.dat"), FileDigest(path() + "Blobi.idx"), FileDigest(path() + "Blobi.blb")};
    }
};

TEST_F(TableEmpty, FilesBackAtTheirHeadersWordParametersAndBlobCounterKept) {
    OpenBlobTable();
    Fill(40);
    Cursor->SetToBegin();
    const std::uint32_t BlobCounter = Cursor->Table()->DataFile.GetBlobCounter();
    // A counter of zero would make the comparison after emptying pass without proving anything.
    ASSERT_GT(BlobCounter, 0u);
    // A value still open names a chain of the old file: it goes too.
    std::int32_t Open = 0;
    Cursor->OpenBlob(Opis, *Record, rezezo::BlobModeRead, false, false, Open);
    ASSERT_EQ(Cursor->OpenBlobCount(), 1u);
    // Loads the word parameters before the index file is cut and marks them changed, so they reach
    // the new file only at close. The sizes are therefore measured after CloseBlobTable.
    Cursor->EmptyTable();
    EXPECT_EQ(Cursor->OpenBlobCount(), 0u);
    EXPECT_TRUE(Cursor->Bof());
    EXPECT_TRUE(Cursor->Eof());
    EXPECT_EQ(Cursor->GetRecordCount(), 0);
    EXPECT_EQ(Cursor->GetNextRecord(nullptr), rezezo::REZEZO_EOF);
    CloseBlobTable();

    // 512 + 3072 = 3584 bytes, with nothing left of the 40 records.
    EXPECT_EQ(Size(".dat"), 512u + 768u * 4);
    EXPECT_EQ(Size(".blb"), 512u);
    // The header, then the one page of the word parameters' chain.
    EXPECT_EQ(Size(".idx"), 0x6200u + 4096u);

    // A new session, so that the counter and the parameters come from the files and not from the
    // old cursor's memory.
    Reopen();
    OpenBlobTable(false);
    EXPECT_EQ(Cursor->GetTableRecordCount(), 0u);
    EXPECT_EQ(Cursor->Table()->DataFile.GetBlobCounter(), BlobCounter);
    rezezo::TTextIndexParams Params;
    // Fatal on failure, since the comparisons below mean nothing unless Params was filled.
    ASSERT_EQ(Cursor->Table()->IndexFile.ReadTextIndexParams(Cursor, Params), rezezo::TParamsRead::Read);
    EXPECT_EQ(Params.StopWords, (std::vector<std::string>{"DRUGA", "PRVA", "TRETJA"}));
    EXPECT_EQ(Params.SpaceChars, Spaces);
    EXPECT_EQ(Params.IncludeChars, Includes);
    EXPECT_TRUE(korvex::testing::BlobChainChecker::Check(*Cursor).empty());
}

TEST_F(TableEmpty, SharedAndReadOnlyCursorsRefuse) {
    OpenBlobTable();
    Fill(3);
    CloseBlobTable();
    const auto Before = Digests();
    OpenBlobTable(false);
    // The table is open but shared, and the check for exclusive use comes before the read-only
    // one.
    EXPECT_EQ(ErrorCodeOf([&] { Cursor->EmptyTable(); }), rezezo::REZEZO_NEEDEXCLACCESS);
    CloseBlobTable();
    // Opened exclusively, so that the first check passes and the refusal comes from ReadOnly,
    // which is set before the open.
    Cursor = &NewCursor("Blobi", true);
    Cursor->ReadOnly = true;
    Cursor->OpenCursor();
    Record = Cursor->Table()->AllocRecord();
    EXPECT_EQ(ErrorCodeOf([&] { Cursor->EmptyTable(); }), rezezo::REZEZO_OSEACCES);
    CloseBlobTable();
    EXPECT_EQ(Digests(), Before);
}

TEST_F(TableEmpty, CommitsTheActiveTransactionFirst) {
    OpenBlobTable();
    Fill(2);
    directory().StartTransaction(false);
    // Without a transaction really active, the check after EmptyTable would hold trivially.
    ASSERT_TRUE(directory().InTransaction);
    Cursor->EmptyTable();
    EXPECT_FALSE(directory().InTransaction);
    EXPECT_EQ(Cursor->GetRecordCount(), 0);
    CloseBlobTable();
    // The same 3584 bytes as after 40 records: the size of an emptied data file does not depend on
    // what it held.
    EXPECT_EQ(Size(".dat"), 512u + 768u * 4);
}

}  // namespace
}  // namespace table_maintenance_test
