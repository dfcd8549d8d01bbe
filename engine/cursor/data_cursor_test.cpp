/*
 * Runs the table cursor against real files on disk, from creating a table through opening, reading
 * its header, handing out record slots and closing again. The tests share one fixture that
 * supplies a session, a directory object and the folder path. Most build a table with Create, take
 * a cursor from NewCursor, and compare either what the cursor reports or the bytes and sizes of
 * the .dat, .idx and .blb files. Refused calls are run through CatchEngineError, which gives back
 * the error so that its code can be compared, and the state left behind is then checked as well.
 * Tests that need a fresh view of the disk call NewSession or Reopen first, since open tables and
 * cursors belong to the running session.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/lock_peer_testsupport.h"
#include "engine/core/tables/index_file_format.h"
#include "engine/core/tables/index_page.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "engine/core/tables/text_index_defaults.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/records/raw_record_loader_testsupport.h"
#include "engine/cursor/maintenance/table_damage_testsupport.h"

namespace data_cursor_test {
namespace {

using korvex::testing::CatchEngineError;
using korvex::testing::Done;
using korvex::testing::SampleDefinition;
using korvex::testing::TCursorFixture;
using korvex::testing::TLockCommand;
using korvex::testing::TLockPeer;
using korvex::testing::PatchFile;
using korvex::testing::ReadFileBytes;
using rezezo::TDataCursor;
using rezezo::TTableDefinition;

// Thirty short stop words, given out of order, with "Č" words that sort
// after every "C" word under locale 1060.
std::vector<std::string> ThirtyWords() {
    // The literal is split after \xC8 because a hex escape takes in every hex digit that follows:
    // "\xC8AS" would read the A as part of the escape. The S in "AS" would be fine, but A, C, E
    // and the like are not.
    std::vector<std::string> Words = {"\xC8" "AS", "CENA", "\xC8" "E", "CVET", "IN", "ALI", "PA", "TUDI",
                                      "KER", "DA", "NE", "JE", "SO", "BO", "BI", "ZA", "PO", "OB",
                                      "PRI", "OD", "DO", "NA", "V", "S", "Z", "K", "\xC8" "EZ", "CE",
                                      "KO", "TA"};
    return Words;
}

// Builds a byte set from a string. The cast to std::uint8_t matters for characters above 0x7F,
// which are negative where char is signed and would otherwise not name the right member.
rezezo::TCharSet SetOf(std::string_view Characters) {
    rezezo::TCharSet Set{};
    for (char C : Characters) rezezo::CharSetInclude(Set, std::uint8_t(C));
    return Set;
}

class CursorLifecycle : public TCursorFixture, public ::testing::Test {
protected:
    // Appends the name directly, so path() has to end in a separator.
    std::string File(const std::string& Name) const { return path() + Name; }
};

// ---- Create and reopen ----

TEST_F(CursorLifecycle, CreatedTableReopensWithItsFilesIndexesAndWordParameters) {
    TTableDefinition D = SampleDefinition();
    D.Encrypted = true;
    D.Password = "Skrivnost";
    D.HasStopWords = true;
    D.StopWords = ThirtyWords();
    D.SpaceChars = SetOf(" ,;");
    D.IncludeChars = SetOf("abcABC019");
    Create("Zaloga", D);

    // One 512-byte header and 768 bytes for each of the four fields, with no records yet: 512 +
    // 3072 = 3584.
    EXPECT_EQ(std::filesystem::file_size(File("Zaloga.dat")), 512u + 768u * 4);
    EXPECT_EQ(std::filesystem::file_size(File("Zaloga.blb")), 512u);
    // The index file's fixed part is 0x6200 = 25088 bytes. One 4096-byte page follows it, making
    // 29184; that page is the word parameter page looked up further down as page 1.
    EXPECT_EQ(std::filesystem::file_size(File("Zaloga.idx")), 0x6200u + 4096u);

    Reopen();
    // Has to come before OpenCursor: the table is encrypted, and opening it without the password
    // raises REZEZO_NOTSUFFTABLERIGHTS.
    session().AddPassword("Skrivnost");
    TDataCursor& Cursor = NewCursor("Zaloga");
    Cursor.OpenCursor();
    ASSERT_TRUE(Cursor.IsOpen());
    ASSERT_EQ(Cursor.GetFieldCount(), 4);
    // The first field's null flag is at byte 25 of the record. A flag takes one byte and the value
    // follows it, so a first field of 20 bytes would put the second flag at 25 + 20 + 1 = 46.
    std::uint32_t Offset = 25;
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(Cursor.GetFieldDesc(i)->NullOffset(), Offset) << i;
        Offset += Cursor.GetFieldDesc(i)->PhysicalSize() + 1u;
    }
    rezezo::TDataTable& T = *Cursor.Table();
    const auto KeyOf = [&](int Field) { return rezezo::KeyFieldSize(std::int16_t(Field), T.GetFieldDesc(Field)); };
    // The count is 3 although descriptors 0 to 3 and 31 are all read below, so it can't serve as
    // the number of descriptors in a loop that starts at 0.
    EXPECT_EQ(T.GetIndexCount(), 3);
    EXPECT_EQ(T.GetIndexDesc(0).KeyLength(), KeyOf(1));
    EXPECT_EQ(T.GetIndexDesc(1).KeyLength(), KeyOf(2));
    EXPECT_EQ(T.GetIndexDesc(2).KeyLength(), KeyOf(3) + 4) << "a non-unique key carries the RecordID";
    // A key over two fields is the plain sum of both field sizes, without the four RecordID bytes
    // that index 2 carries.
    EXPECT_EQ(T.GetIndexDesc(3).KeyLength(), KeyOf(1) + KeyOf(3));
    EXPECT_EQ(T.GetIndexDesc(31).FieldNumber(0), 4);

    // The chain is one page of type 4 at the data root of index 31.
    ASSERT_EQ(Cursor.GetTextDataRootPage(), 1u);
    rezezo::TPage* Page = nullptr;
    ASSERT_TRUE(Cursor.GetTextIndexPage(1, Page));
    EXPECT_EQ(Page->GetPageType(), rezezo::PageTextParams);
    // A page obtained from GetTextIndexPage is handed back once its type has been read.
    Cursor.ReleaseIndexPage(Page);

    rezezo::TTextIndexParams Params;
    ASSERT_EQ(T.IndexFile.ReadTextIndexParams(&Cursor, Params), rezezo::TParamsRead::Read);
    // The file keeps the words sorted by locale, so the expected list is sorted with the same
    // comparison. A plain byte sort would put the 0xC8 words after "ZA" instead of directly after
    // the "C" words.
    auto Sorted = ThirtyWords();
    std::sort(Sorted.begin(), Sorted.end(),
              [](const std::string& A, const std::string& B) { return rezezo::LocaleCompareText(1060, A.c_str(), B.c_str(), true, 0) < 0; });
    EXPECT_EQ(Params.StopWords, Sorted);
    // Gives a word's position in the stored list. A word that is not found yields the list's size,
    // so the equality check above is needed to rule out missing words.
    const auto At = [&](const std::string& W) {
        return std::find(Params.StopWords.begin(), Params.StopWords.end(), W) - Params.StopWords.begin();
    };
    // Nine pairs are compared, which pins the locale order itself; the equality check alone would
    // still pass if the comparison function were wrong in the same way on both sides.
    for (const char* C : {"CE", "CENA", "CVET"})
        for (const char* Ch : {"\xC8" "AS", "\xC8" "E", "\xC8" "EZ"}) EXPECT_LT(At(C), At(Ch)) << C << " " << Ch;
    EXPECT_EQ(Params.SpaceChars, SetOf(" ,;"));
    EXPECT_EQ(Params.IncludeChars, SetOf("abcABC019"));
}

TEST_F(CursorLifecycle, TableWithoutWordParametersGetsTheDefaults) {
    Create("Zaloga");
    TDataCursor& Cursor = NewCursor("Zaloga");
    Cursor.OpenCursor();
    rezezo::TTextIndexParams Params;
    ASSERT_EQ(Cursor.Table()->IndexFile.ReadTextIndexParams(&Cursor, Params), rezezo::TParamsRead::Read);
    EXPECT_EQ(Params.StopWords.size(), 22u);
    // Sorted before comparing, since the stored list comes back in locale order whatever order the
    // defaults are declared in.
    auto Expected = rezezo::DefaultStopWords();
    std::sort(Expected.begin(), Expected.end(),
              [](const std::string& A, const std::string& B) { return rezezo::LocaleCompareText(1060, A.c_str(), B.c_str(), true, 0) < 0; });
    EXPECT_EQ(Params.StopWords, Expected);
    EXPECT_EQ(Params.SpaceChars, rezezo::DefaultSpaceChars());
    EXPECT_EQ(Params.IncludeChars, rezezo::DefaultIncludeChars());
    // Spot checks of the sets themselves.
    EXPECT_TRUE(rezezo::InCharSet(Params.SpaceChars, ' '));
    // Control characters count as spaces too, but the zero byte checked below does not.
    EXPECT_TRUE(rezezo::InCharSet(Params.SpaceChars, '\x01'));
    EXPECT_TRUE(rezezo::InCharSet(Params.SpaceChars, '`'));
    EXPECT_FALSE(rezezo::InCharSet(Params.SpaceChars, '!'));
    EXPECT_FALSE(rezezo::InCharSet(Params.SpaceChars, '\0'));
    EXPECT_TRUE(rezezo::InCharSet(Params.IncludeChars, '7'));
    // The upper half of the byte range is only partly included: 0xC8 is in the set, 0xFF is not.
    EXPECT_TRUE(rezezo::InCharSet(Params.IncludeChars, '\xC8'));
    EXPECT_FALSE(rezezo::InCharSet(Params.IncludeChars, '\xFF'));
    EXPECT_FALSE(rezezo::InCharSet(Params.IncludeChars, ' '));
}

// ---- Passwords ----

bool AgreeWithoutPassword(void* Data) {
    // Counts its calls through Data, then returns true without having added any password. This
    // lets the test tell the hook's answer apart from actually having the password.
    ++*static_cast<int*>(Data);
    return true;
}

TEST_F(CursorLifecycle, EncryptedTableWithoutItsPasswordRaises10498) {
    TTableDefinition D = SampleDefinition();
    D.Encrypted = true;
    D.Password = "Skrivnost";
    Create("Zaloga", D);
    Reopen();
    TDataCursor& Cursor = NewCursor("Zaloga");
    // Even the question whether the table is encrypted needs the password, although the cursor is
    // closed and only asks for information.
    EXPECT_EQ(CatchEngineError([&] { Cursor.GetEncrypted(); }).ErrorCode, rezezo::REZEZO_NOTSUFFTABLERIGHTS);
    EXPECT_EQ(CatchEngineError([&] { Cursor.OpenCursor(); }).ErrorCode, rezezo::REZEZO_NOTSUFFTABLERIGHTS);
    EXPECT_FALSE(Cursor.IsOpen());
    // A refused open must not leave the cursor attached to a table.
    EXPECT_EQ(Cursor.Table(), nullptr);

    int Asked = 0;
    session().SetPasswordHook(&Asked, AgreeWithoutPassword);
    EXPECT_EQ(CatchEngineError([&] { Cursor.GetTablePassword(); }).ErrorCode, rezezo::REZEZO_NOTSUFFTABLERIGHTS);
    // The hook is asked exactly once. Its true answer brings no password, so the call still fails
    // instead of asking again and again.
    EXPECT_EQ(Asked, 1);
    EXPECT_EQ(CatchEngineError([&] { Cursor.OpenCursor(); }).ErrorCode, rezezo::REZEZO_NOTSUFFTABLERIGHTS);

    session().AddPassword("Skrivnost");
    // The same cursor recovers as soon as the session knows the password, first while closed and
    // then after opening.
    EXPECT_EQ(Cursor.GetTablePassword(), "Skrivnost");
    EXPECT_TRUE(Cursor.GetEncrypted());
    Cursor.OpenCursor();
    EXPECT_EQ(Cursor.GetTablePassword(), "Skrivnost");
}

// ---- Guards ----

TEST_F(CursorLifecycle, CreateRefusesWithoutExclusiveAccessOrOverAnExistingTable) {
    TDataCursor& Shared = NewCursor("Zaloga");
    TTableDefinition D = SampleDefinition();
    // The cursor was made without exclusive access, so creation is refused. The next one is
    // exclusive but read-only and fails with a different code; the file check after both shows
    // that neither left a .dat behind.
    EXPECT_EQ(CatchEngineError([&] { Shared.CreateTable(D); }).ErrorCode, rezezo::REZEZO_NEEDEXCLACCESS);
    TDataCursor& Locked = NewCursor("Zaloga", true);
    Locked.ReadOnly = true;
    EXPECT_EQ(CatchEngineError([&] { Locked.CreateTable(D); }).ErrorCode, rezezo::REZEZO_OSEACCES);
    EXPECT_FALSE(std::filesystem::exists(File("Zaloga.dat")));

    Create("Zaloga");
    TDataCursor& Again = NewCursor("Zaloga", true);
    D = SampleDefinition();
    EXPECT_EQ(CatchEngineError([&] { Again.CreateTable(D); }).ErrorCode, rezezo::REZEZO_TABLEEXISTS);

    // An open cursor refuses before anything else and stays as it was.
    Again.OpenCursor();
    D = SampleDefinition();
    // Replacing is allowed here, yet the error is REZEZO_TABLEOPEN, which proves that the check
    // for an open cursor comes before the handling of an existing table.
    D.ReplaceExisting = true;
    EXPECT_EQ(CatchEngineError([&] { Again.CreateTable(D); }).ErrorCode, rezezo::REZEZO_TABLEOPEN);
    ASSERT_TRUE(Again.IsOpen());
    EXPECT_EQ(Again.GetFieldCount(), 4);
    rezezo::TRecord* Record = nullptr;
    // Taking a slot shows that the refused call left the cursor usable, not merely flagged as
    // open. The buffer is released before the cursor is closed.
    ASSERT_TRUE(Again.NewRecordSlot(Record));
    Again.ReleaseRecordBuffer(Record);
    Again.CloseCursor();

    // Replacing works on a closed cursor.
    D = SampleDefinition();
    D.ReplaceExisting = true;
    D.Description = "Nova";
    Again.CreateTable(D);
    EXPECT_EQ(Again.GetDescription(), "Nova");
}

TEST_F(CursorLifecycle, PeerThatHoldsTheTableKeepsItsFiles) {
    Create("Zaloga");
    // The session is replaced before the peer starts, so that the peer's lock is the one in force
    // when this side opens the folder again.
    NewSession();
    TLockPeer Peer(folder().path().string(), 2, 5);
    ASSERT_EQ(Peer.Do(TLockCommand::DataSession), Done());
    ASSERT_EQ(Peer.Do(TLockCommand::DataTable, "Zaloga"), Done(0));
    Reopen();

    TDataCursor& Exclusive = NewCursor("Zaloga", true);
    EXPECT_EQ(CatchEngineError([&] { Exclusive.OpenCursor(); }).ErrorCode, rezezo::REZEZO_OSEACCES);
    EXPECT_FALSE(Exclusive.IsOpen());
    // The bytes are read after the refused open and before the refused create. Equal bytes
    // afterwards show that access is checked before a replacing create touches any of the three
    // files.
    const auto Data = ReadFileBytes(File("Zaloga.dat")), Index = ReadFileBytes(File("Zaloga.idx")),
               Blob = ReadFileBytes(File("Zaloga.blb"));
    TTableDefinition D = SampleDefinition();
    D.ReplaceExisting = true;
    EXPECT_EQ(CatchEngineError([&] { Exclusive.CreateTable(D); }).ErrorCode, rezezo::REZEZO_OSEACCES);
    EXPECT_FALSE(Exclusive.IsOpen());
    EXPECT_EQ(ReadFileBytes(File("Zaloga.dat")), Data);
    EXPECT_EQ(ReadFileBytes(File("Zaloga.idx")), Index);
    EXPECT_EQ(ReadFileBytes(File("Zaloga.blb")), Blob);
    EXPECT_EQ(Peer.Quit(), 0);
}

// ---- Names and descriptors ----

TEST_F(CursorLifecycle, TableNamesAreBareAndFixedWhileOpen) {
    TDataCursor& Cursor = NewCursor("x");
    // Folder and extension are stripped for both kinds of slash, and 70 characters are cut to 60.
    // The display name follows the table name until it is set, and is then stripped in the same
    // way.
    Cursor.SetTableName("sub/Artikli.dat");
    EXPECT_EQ(Cursor.GetTableName(), "Artikli");
    Cursor.SetTableName("sub\\Artikli.dat");
    EXPECT_EQ(Cursor.GetTableName(), "Artikli");
    Cursor.SetTableName(std::string(70, 'a'));
    EXPECT_EQ(Cursor.GetTableName(), std::string(60, 'a'));
    EXPECT_EQ(Cursor.GetDisplayTableName(), std::string(60, 'a'));
    Cursor.SetDisplayTableName("c:\\tmp\\Prikaz.dat");
    EXPECT_EQ(Cursor.GetDisplayTableName(), "Prikaz");

    Create("Artikli");
    Cursor.SetTableName("Artikli");
    Cursor.OpenCursor();
    // Renaming under an open table raises an error and leaves the old name in place.
    const auto E = CatchEngineError([&] { Cursor.SetTableName("Drugo"); });
    EXPECT_EQ(E.ErrorCode, rezezo::REZEZO_TABLEOPEN);
    EXPECT_EQ(Cursor.GetTableName(), "Artikli");
}

TEST_F(CursorLifecycle, DescriptorsInBothNumberings) {
    Create("Artikli");
    TDataCursor& Cursor = NewCursor("Artikli");
    Cursor.OpenCursor();
    // Fields are numbered from 1 to 4, so 0 and 5 are the nearest numbers outside on either side.
    // The error carries the number as text in its field name.
    for (int Number : {0, 5}) {
        const auto E = CatchEngineError([&] { Cursor.GetFieldDesc(Number); });
        EXPECT_EQ(E.ErrorCode, rezezo::REZEZO_OUTOFRANGE);
        EXPECT_EQ(E.ErrorFieldName, std::to_string(Number));
        EXPECT_EQ(E.ErrorTableName, "Artikli");
    }
    EXPECT_EQ(CatchEngineError([&] { Cursor.GetFieldDescAt(-1); }).ErrorCode, rezezo::REZEZO_OUTOFRANGE);
    EXPECT_EQ(CatchEngineError([&] { Cursor.GetFieldDescByName("Ni"); }).ErrorCode, rezezo::REZEZO_OUTOFRANGE);
    // Negative numbers reach the record's system fields, -1 for RecordID and -2 for RecordHash.
    // Unlike GetFieldDesc, which raises an error, the physical lookups return null for a number
    // without a field.
    EXPECT_EQ(Cursor.GetPhysicalFieldDesc(-1)->FieldName(), "RecordID");
    EXPECT_EQ(Cursor.GetPhysicalFieldDesc(-2)->FieldName(), "RecordHash");
    EXPECT_EQ(Cursor.GetPhysicalFieldDesc(9), nullptr);
    EXPECT_EQ(Cursor.GetPhysicalFieldDescAt(0), nullptr);

    // The lookup ignores the leading blank and the letter case, and still finds "Naziv".
    const rezezo::TFieldDescriptor* Naziv = Cursor.GetFieldDescByName(" naziv");
    EXPECT_EQ(Naziv->SourceName(), "Artikli.Naziv");
    EXPECT_EQ(Naziv->SourceFieldNo(), 1);
    EXPECT_EQ(Naziv->SourceDatabase(), path());
    EXPECT_EQ(Cursor.GetSourceFieldDesc("Naziv"), Cursor.GetPhysicalFieldDesc(1));
    // The cursor's copy is its own.
    EXPECT_NE(static_cast<const void*>(Naziv), Cursor.GetPhysicalFieldDesc(1));
    EXPECT_EQ(Cursor.GetBlobFieldCount(), 1);
    EXPECT_TRUE(Cursor.HasConstraints() == false && Cursor.HasDefaults() == false);

    // Alter mode finds the cursor's descriptor by its stored number.
    Cursor.CloseCursor();
    // Both flags are set while the cursor is closed, so they take effect in the next open.
    Cursor.AlterMode = true;
    Cursor.Exclusive = true;
    Cursor.OpenCursor();
    EXPECT_EQ(Cursor.GetFieldDesc(3)->FieldName(), "Cena");
    EXPECT_EQ(CatchEngineError([&] { Cursor.GetFieldDesc(7); }).ErrorCode, rezezo::REZEZO_OUTOFRANGE);
}

// ---- Information from a closed table ----

TEST_F(CursorLifecycle, ClosedTableAnswersFromItsHeader) {
    Create("Artikli");
    TDataCursor& Cursor = NewCursor("Artikli");
    const auto Bytes = ReadFileBytes(File("Artikli.dat"));
    double Stored = 0;
    // The double starts at byte 63, which is not aligned, so it is copied out instead of being
    // read through a pointer. A result above 40000 means that the stored value is above 40000 -
    // 693594 = -653594.
    std::memcpy(&Stored, Bytes.data() + 63, 8);
    EXPECT_DOUBLE_EQ(Cursor.GetLastUpdated(), Stored + 693594.0);
    EXPECT_GT(Stored + 693594.0, 40000.0) << "a date of this century";
    EXPECT_EQ(Cursor.GetLocaleID(), 1060u);
    EXPECT_FALSE(Cursor.GetEncrypted());
    EXPECT_EQ(Cursor.GetDescription(), "Zaloga trgovine");
    EXPECT_EQ(Cursor.GetIndexPageSize(), 4096u);
    EXPECT_EQ(Cursor.GetTablePassword(), "");
    rezezo::TTableFileHeader Index;
    // A filler that a real header would overwrite, so a changed first byte would reveal that the
    // closed cursor had written to it.
    Index.Bytes.fill(0xAB);
    Cursor.GetIndexHeader(Index);
    EXPECT_EQ(Index.Bytes[0], 0xAB) << "left as it was while closed";

    TDataCursor& Missing = NewCursor("Ni");
    EXPECT_EQ(CatchEngineError([&] { Missing.GetLocaleID(); }).ErrorCode, rezezo::REZEZO_OSENOENT);

    const struct {
        std::size_t At;
        std::uint8_t Value;
        rezezo::TErrorCode Code;
    } Damage[] = {{8, 9, rezezo::REZEZO_BADSIGNATURE}, {12, 0x5A, rezezo::REZEZO_BADSIGNATURE},
                  // Version 4 is read in the old layout, which this header is not.
                  {8, 4, rezezo::REZEZO_HEADERCORRUPT}};
    for (const auto& Case : Damage) {
        SCOPED_TRACE(Case.At);
        PatchFile(File("Artikli.dat"), Case.At, {Case.Value});
        // The cursor answered the same question correctly before the damage, so the error shows
        // that a closed cursor reads the header from the file again on every call instead of
        // keeping the earlier answer.
        EXPECT_EQ(CatchEngineError([&] { Cursor.GetLocaleID(); }).ErrorCode, Case.Code);
        // Puts the original byte back so that the next case meets one damaged byte only; the final
        // check after the loop relies on this too.
        PatchFile(File("Artikli.dat"), Case.At, {Bytes[Case.At]});
    }
    EXPECT_EQ(Cursor.GetLocaleID(), 1060u);
}

// ---- Open rules ----

TEST_F(CursorLifecycle, OpenRulesForExclusiveReadOnlyAndSourceCursors) {
    Create("Artikli");
    TDataCursor& First = NewCursor("Artikli");
    First.OpenCursor();
    EXPECT_EQ(First.GetIndexNumber(), 0);
    // An empty table: an empty view.
    EXPECT_TRUE(First.Bof());
    EXPECT_TRUE(First.Eof());
    EXPECT_EQ(First.RangeFirst(), 0);
    EXPECT_EQ(First.RangeLast(), 0);
    EXPECT_FALSE(First.FiltersActive());
    EXPECT_EQ(First.IndexInfo().FieldNumbers[0], 1);
    EXPECT_TRUE(First.IndexInfo().Unique);

    TDataCursor& Second = NewCursor("Artikli", true);
    // A shared cursor on the table is enough to refuse an exclusive one, even within the same
    // session.
    EXPECT_EQ(CatchEngineError([&] { Second.OpenCursor(); }).ErrorCode, rezezo::REZEZO_OSEACCES);
    EXPECT_FALSE(Second.IsOpen());
    EXPECT_EQ(Second.Table(), nullptr);

    TDataCursor& Source = NewCursor("Artikli");
    Source.Options.SourceCursor = true;
    Source.OpenCursor();
    // A source cursor opens without any index, where an ordinary one starts on index 0. Its index
    // information is therefore empty, and it reports its filters as active though none were set.
    EXPECT_EQ(Source.GetIndexNumber(), TDataCursor::NoIndex);
    EXPECT_TRUE(Source.FiltersActive());
    EXPECT_TRUE(Source.IndexInfo().Name.empty() && Source.IndexInfo().KeyLength == 0);
    delete &Source;
    First.CloseCursor();
    EXPECT_EQ(First.Table(), nullptr);
    EXPECT_EQ(First.GetFieldCount(), 0);
}

TEST_F(CursorLifecycle, AnOpenThatMeetsADamagedRootLeavesNoTableOpen) {
    Create("Artikli");
    {
        TDataCursor& Loader = NewCursor("Artikli", true);
        Loader.OpenCursor();
        korvex::testing::RawRecordLoader Records(Loader);
        // The rows give index 0 a root page to damage; a newly created index file holds nothing
        // but the word parameter page.
        for (const char* Name : {"Kruh", "Mleko", "Sir"}) {
            auto Image = Records.NewImage();
            Records.SetString(Image, 1, Name);
            Records.Append(Image, true);
        }
        delete &Loader;
    }
    // Lets go of the loaded table so that the next open reads the damaged page from disk.
    directory().CloseUnusedTables();
    ASSERT_FALSE(directory().TableExists("Artikli", true, false));
    std::uint32_t Root = 0;
    {
        korvex::testing::TableDamage Damage(folder().path(), "Artikli");
        Root = Damage.Root(0);
        ASSERT_NE(Root, 0u);
        // A root of the parameter chain's type.
        Damage.SetPageBytes(Root, rezezo::index_page_layout::PageType, {rezezo::PageTextParams});
    }
    // Tried shared first, then exclusive. A table left open by the first failed attempt would show
    // up in TableExists, and could also turn the second error into an access error.
    for (const bool Exclusive : {false, true}) {
        SCOPED_TRACE(Exclusive);
        TDataCursor& Cursor = NewCursor("Artikli", Exclusive);
        EXPECT_EQ(CatchEngineError([&] { Cursor.OpenCursor(); }).ErrorCode, rezezo::REZEZO_INDEXCORRUPT);
        EXPECT_FALSE(Cursor.IsOpen());
        // Closing after a failed open must be harmless, and so must deleting the cursor
        // afterwards; the table has to stay unlisted through both.
        Cursor.CloseCursor();
        EXPECT_FALSE(directory().TableExists("Artikli", true, false));
        delete &Cursor;
        EXPECT_FALSE(directory().TableExists("Artikli", true, false));
    }
}

TEST_F(CursorLifecycle, ReadOnlyLockFileOrTableFilesMakeTheCursorReadOnly) {
    Create("Artikli");
    NewSession();
    // The mode is changed between NewSession and Reopen, so the folder is opened with the new
    // permissions already in place.
    chmod(File("rezezo.lck").c_str(), 0444);
    Reopen();
    TDataCursor& Cursor = NewCursor("Artikli");
    Cursor.OpenCursor();
    EXPECT_TRUE(Cursor.ReadOnly);
    // A lock file that can't be written makes the cursor read-only but says nothing about the
    // table's own files, hence the two separate flags.
    EXPECT_FALSE(Cursor.FilesReadOnly);
    Cursor.CloseCursor();

    NewSession();
    // Made writable again, so that the second half shows the effect of the table files alone.
    chmod(File("rezezo.lck").c_str(), 0644);
    for (const char* Ext : {".dat", ".idx", ".blb"}) chmod(File(std::string("Artikli") + Ext).c_str(), 0444);
    Reopen();
    TDataCursor& Files = NewCursor("Artikli");
    Files.OpenCursor();
    EXPECT_TRUE(Files.FilesReadOnly);
    EXPECT_TRUE(Files.ReadOnly);
}

// ---- Accessors ----

TEST_F(CursorLifecycle, RecordSlotsAndBuffersOnARealTable) {
    Create("Artikli");
    TDataCursor& Cursor = NewCursor("Artikli", true);
    Cursor.OpenCursor();
    for (std::uint32_t n = 1; n <= 3; ++n) {
        rezezo::TRecord* R = nullptr;
        ASSERT_TRUE(Cursor.NewRecordSlot(R));
        std::uint32_t Number = 0;
        // Bytes 1 to 4 of a record hold its number while it is in use, and the link to the next
        // free record once it is freed. The offset is unaligned, hence the memcpy.
        std::memcpy(&Number, R->Data.get() + 1, 4);
        EXPECT_EQ(Number, n);
        R->SetStatus(rezezo::record_layout::StatusLive);
        R->SetRecordID(Cursor.NextRecordID());
        R->SetRecordNo(0);
        Cursor.IncRecordCount();
        Cursor.ReleaseRecordBuffer(R);
    }
    rezezo::TDataTable& T = *Cursor.Table();
    // Three slots have been handed out and none freed, so the next free record is the one just
    // past the end, 4.
    EXPECT_EQ(T.GetFreeRecord(), 4u);

    // A live record's buffer carries its number.
    rezezo::TRecord* R = nullptr;
    ASSERT_TRUE(Cursor.GetRecordBuffer(2, R));
    std::uint32_t Link = 0;
    std::memcpy(&Link, R->Data.get() + 1, 4);
    EXPECT_EQ(Link, 2u);

    // With the refill flag a freed record is only marked.
    Cursor.Refill = true;
    // Record 2 becomes deleted without joining the free chain: the head stays at 4, and the chain
    // built below runs past it.
    Cursor.FreeRecordSlot(*R);
    EXPECT_EQ(R->GetStatus(), rezezo::record_layout::StatusDeleted);
    EXPECT_EQ(T.GetFreeRecord(), 4u);
    Cursor.ReleaseRecordBuffer(R);
    Cursor.Refill = false;

    // Freed records form the chain; a deleted record's buffer keeps its
    // link, and the next slot is the chain's head.
    for (std::uint32_t n : {1u, 3u}) {
        ASSERT_TRUE(Cursor.GetRecordBuffer(n, R));
        Cursor.FreeRecordSlot(*R);
        Cursor.ReleaseRecordBuffer(R);
    }
    // Freed records go in at the head: freeing 1 moves the head from 4 to 1, and freeing 3 moves
    // it to 3 with a link to 1. The last record freed is the first one reused.
    EXPECT_EQ(T.GetFreeRecord(), 3u);
    ASSERT_TRUE(Cursor.GetRecordBuffer(3, R));
    EXPECT_EQ(R->GetNextFree(), 1u);
    Cursor.ReleaseRecordBuffer(R);
    ASSERT_TRUE(Cursor.NewRecordSlot(R));
    // On reuse the link in these bytes is replaced by the record's own number, 3, and the head
    // moves on to 1.
    std::memcpy(&Link, R->Data.get() + 1, 4);
    EXPECT_EQ(Link, 3u);
    Cursor.ReleaseRecordBuffer(R);
    EXPECT_EQ(T.GetFreeRecord(), 1u);
}

TEST_F(CursorLifecycle, CallbacksAndReadResults) {
    TDataCursor& Cursor = NewCursor("Artikli");
    std::vector<std::string> Lines;
    Cursor.SetOnLog(&Lines, [](void* Owner, std::string_view Text) {
        static_cast<std::vector<std::string>*>(Owner)->emplace_back(Text);
    });
    // These calls go through the base class, as the cache layer sees the cursor. No table is open,
    // and a wish for 50 records ahead still comes back as 1.
    rezezo::TCacheCursor& AsCache = Cursor;
    AsCache.DoLog("vrstica");
    EXPECT_EQ(Lines, std::vector<std::string>{"vrstica"});
    EXPECT_EQ(AsCache.GetReadAheadCount(50, rezezo::TReadDirection::Forward), 1u);
    EXPECT_FALSE(AsCache.LockAndCheckChanged());
    std::array<std::uint8_t, 8> Buffer;
    Buffer.fill(7);
    // A zero code leaves the buffer alone. Any error code shown here is passed through and the
    // buffer cleared, so the caller can't mistake old bytes for a record.
    EXPECT_EQ(TDataCursor::ReadResult(0, Buffer.data(), Buffer.size()), 0);
    EXPECT_EQ(Buffer[0], 7);
    EXPECT_EQ(TDataCursor::ReadResult(rezezo::REZEZO_EOF, Buffer.data(), Buffer.size()), rezezo::REZEZO_EOF);
    EXPECT_EQ(Buffer, (std::array<std::uint8_t, 8>{}));
    EXPECT_EQ(CatchEngineError([&] { Cursor.CheckError(rezezo::REZEZO_BOF, "tekst"); }).ErrorMessage, "tekst");
    // Zero is not an error; an exception here would fail the test.
    Cursor.CheckError(0);
    EXPECT_EQ(Cursor.GetProgressStep(), 5);
}

// ---- Lifecycle ----

TEST_F(CursorLifecycle, ThousandCursorsComeAndGoAndAFreedDirectoryFreesItsCursors) {
    Create("Artikli");
    Create("Blagajna");
    for (int i = 0; i < 1000; ++i) {
        auto* Cursor = new TDataCursor(directory(), false);
        Cursor->SetTableName(i % 2 == 0 ? "Artikli" : "Blagajna");
        Cursor->OpenCursor();
        Cursor->CloseCursor();
        delete Cursor;
    }
    // Both lists have to be empty after a thousand rounds over two tables, so closing and deleting
    // leave no cursor or table registered.
    EXPECT_TRUE(directory().Cursors.empty());
    EXPECT_TRUE(directory().Tables.empty());

    TDataCursor& Open = NewCursor("Artikli");
    Open.OpenCursor();
    TDataCursor& Closed = NewCursor("Blagajna");
    // The handles are copied out first, because after NewSession the two references must not be
    // touched. A handle can still be checked when its object is gone.
    const std::uint32_t Handles[] = {Open.Handle(), Closed.Handle()};
    EXPECT_EQ(rezezo::TSafeObject::Find<TDataCursor>(Handles[0]), &Open);
    NewSession();
    for (std::uint32_t Handle : Handles) EXPECT_FALSE(rezezo::TSafeObject::IsValid(Handle));
}

// The directory used to free a cursor its owner still held, whose own free
// then freed it twice. The cursor is closed instead and freed by its owner;
// the table is let go at the close, and the directory goes after the
// cursor.
TEST_F(CursorLifecycle, ClosingTheDirectoryUnderALiveCursorClosesItAndLeavesItsFreeToItsOwner) {
    Create("Artikli");
    rezezo::TDataDirectory& Closing = Open(path(), "Druga");
    // Opening the same folder again returns the same directory object, which then needs two
    // closes. The first one below therefore leaves the cursor open.
    ASSERT_EQ(&Closing, &directory());
    auto Cursor = std::make_unique<TDataCursor>(Closing, false);
    Cursor->SetTableName("Artikli");
    Cursor->Exclusive = true;
    Cursor->OpenCursor();
    session().CloseDataDirectory(&Closing);
    EXPECT_TRUE(Cursor->IsOpen()) << "not the last close";
    session().CloseDataDirectory(&Closing);
    EXPECT_FALSE(Cursor->IsOpen());
    // The directory has left the session's list but is still reached through the cursor, so it
    // must outlive its last close for as long as the cursor exists.
    EXPECT_TRUE(Cursor->Directory.Tables.empty());
    EXPECT_TRUE(session().Directories().empty());
    // The cursor can't be opened again on a closed directory, even though both objects are still
    // there.
    EXPECT_EQ(CatchEngineError([&] { Cursor->OpenCursor(); }).ErrorCode, rezezo::REZEZO_OSEBADF);
    // Nothing holds the table any more: an exclusive cursor of the folder
    // opened anew gets it.
    rezezo::TDataDirectory& Reopened = Open(path());
    auto Other = std::make_unique<TDataCursor>(Reopened, false);
    Other->SetTableName("Artikli");
    Other->Exclusive = true;
    EXPECT_NO_THROW(Other->OpenCursor());
    Other.reset();
    // Freed only now, after its directory was closed and while another one is open on the same
    // folder.
    Cursor.reset();
    // Freeing the cursor after its directory is what used to crash.
    session().CloseDataDirectory(&Reopened);
    EXPECT_TRUE(session().Directories().empty());
}

}  // namespace
}  // namespace data_cursor_test
