/*
 * Exercises key inserts, replaces and deletes on a B-tree index and checks the resulting tree for
 * structure, entry counts, page reuse and error codes. TMaintenanceTable builds a table from a
 * TTableShape, loads records without keys and turns values into keys with KeyOf; the tests then
 * hand those keys straight to the cursor, so the tree changes while the stored records do not. One
 * parameterised test runs random operations beside a std::map model, the directed tests pin single
 * splits, merges and failures, and a last test maintains keys through RawRecordLoader. Build must
 * run before any other helper, and the cursor is null between CloseAll and OpenAgain.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/error_codes.h"
#include "engine/core/little_endian.h"
#include "engine/core/md5.h"
#include "engine/core/tables/data_file.h"
#include "engine/core/tables/table_file_header.h"
#include "engine/core/tables/index_page.h"
#include "engine/core/tables/text_index_key_format.h"
#include "engine/core/text/key_encoding.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/btree/btree_checker_testsupport.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/btree/index_tree_testsupport.h"
#include "engine/cursor/records/raw_record_loader_testsupport.h"

namespace index_maintenance_test {
namespace {

using korvex::testing::BTreeChecker;
using korvex::testing::CatchEngineError;
using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using korvex::testing::JoinProblems;
using korvex::testing::RawRecordLoader;
using rezezo::TDataCursor;
using rezezo::TPage;
using Bytes = std::vector<std::uint8_t>;

// ---- Shared pieces ----

// One string field "Naziv" of Size characters in locale 1060, and the index
// the test works on.
struct TTableShape {
    std::uint32_t PageSize = 1024;
    std::uint16_t Size = 40;
    bool Unique = true;
    std::uint8_t Compression = rezezo::icNone;
    bool Descending = false;
    bool CaseInsensitive = false;
    bool Encrypted = false;
    // Adds the text index and makes it the active one. PoNazivu is still defined beside it, and
    // Compression, Descending and CaseInsensitive go on shaping that index, not the text index.
    bool TextIndex = false;
    bool Primary = false;  // the index is the unnamed primary, not "PoNazivu"
};

// Goes both into the definition of an encrypted table and into the session that opens it, so the
// two uses have to stay the same.
constexpr const char* MaintenancePassword = "Kljuc";

// Turns a shape into a table definition with one string field and the index under test. Slot 0
// holds the primary, slot 1 the named index and TextIndexNumber the text index.
rezezo::TTableDefinition MaintenanceDefinition(const TTableShape& Shape) {
    rezezo::TTableDefinition D;
    D.LocaleID = 1060;
    D.IndexPageSize = Shape.PageSize;
    D.Encrypted = Shape.Encrypted;
    if (Shape.Encrypted) D.Password = MaintenancePassword;
    D.Fields = {CursorField(1, "Naziv", rezezo::TypeString, 0, Shape.Size)};
    rezezo::TIndexDescriptor Index = CursorIndex("PoNazivu", {1}, Shape.Unique);
    Index.SetCompression(Shape.Compression);
    Index.SetDescending(Shape.Descending);
    // The direction is kept for the index as a whole and for its one field; both come from the
    // same flag so that they agree.
    Index.SetFieldDescending(0, Shape.Descending);
    Index.SetCaseInsensitive(Shape.CaseInsensitive);
    if (Shape.Primary) {
        Index.SetName("");
        // IndexCount stays as it is here: it counts the named index in slot 1, which a
        // primary-only shape does not have.
        D.Indexes[0] = Index;
    } else {
        D.Indexes[1] = Index;
        D.IndexCount = 1;
    }
    if (Shape.TextIndex) D.Indexes[TDataCursor::TextIndexNumber] = CursorIndex("", {1}, false);
    return D;
}

// A table of that shape with Records records loaded without keys, opened
// exclusively on the index under test (1, or 31 for the text index).
class TMaintenanceTable : public korvex::testing::TCursorFixture {
public:
    // Can be called again within one test, with another Name, to work on a further table in the
    // same folder; Cursor, Shape and TableName then refer to the new table. The index is still
    // without a root page when it returns, so the first InsertKey also creates the tree.
    void Build(const TTableShape& Shape, std::uint32_t Records, const std::string& Name = "Kljuci") {
        this->Shape = Shape;
        TableName = Name;
        // Whole trees stay cached, so that checking after every operation
        // stays cheap; the encrypted table keeps the small default cache and
        // with it the evictions and deciphered re-reads.
        if (Shape.Encrypted)
            session().AddPassword(MaintenancePassword);
        else
            engine().MaxTableIndexBufferSize = 8 << 20;
        Create(TableName, MaintenanceDefinition(Shape));
        // The loader works through an open cursor, so the table is opened before the records are
        // appended.
        OpenAgain();
        RawRecordLoader Loader(*Cursor);
        for (std::uint32_t i = 0; i < Records; ++i) Loader.Append(Loader.NewImage());
    }
    // Sets Cursor to a fresh exclusive cursor. TextIndex takes precedence over Primary when
    // choosing the active index; KeyOf, ReadPage and the checker then work on that index.
    void OpenAgain() {
        Cursor = &NewCursor(TableName, true);
        Cursor->OpenCursor();
        Cursor->SetIndexNumber(Shape.TextIndex ? TDataCursor::TextIndexNumber : Shape.Primary ? 0 : 1);
    }
    // Closed and every table file written and shut.
    void CloseAll() {
        Cursor->CloseCursor();
        // The cursor goes before CloseUnusedTables, so that it no longer holds the table in use.
        // Clearing the pointer marks that OpenAgain is needed before the next helper call.
        delete Cursor;
        Cursor = nullptr;
        directory().CloseUnusedTables();
    }
    std::filesystem::path IndexFile() const { return Folder() / (TableName + ".idx"); }
    std::uintmax_t IndexFileSize() const { return std::filesystem::file_size(IndexFile()); }
    std::filesystem::path Folder() const { return folder().path(); }

    // The active index's key of Value for record RecordID.
    Bytes KeyOf(const std::string& Value, std::uint32_t RecordID) {
        // A text index key is put together by hand from marker, field number, word and record
        // number, since it is made from a word and not from a whole record. Other indexes take the
        // longer way through a record image below.
        if (Shape.TextIndex) {
            namespace tk = rezezo::text_index_key_layout;
            // Starting from zeros pads a word shorter than MaxWordLength. A longer one is cut
            // there, so two values may share the word part and differ just in the record number at
            // the end.
            Bytes Key(tk::Size, 0);
            Key[tk::Marker] = tk::MarkerValue;
            rezezo::EncodeWordKey(1, &Key[tk::FieldNumber]);
            std::copy_n(Value.begin(), std::min(Value.size(), tk::MaxWordLength), Key.begin() + tk::Word);
            rezezo::EncodeIntegerKey(std::int32_t(RecordID), &Key[tk::RecordID]);
            return Key;
        }
        RawRecordLoader Loader(*Cursor);
        Bytes Image = Loader.NewImage();
        Loader.SetString(Image, 1, Value);
        // The record number is written into the image at byte 5, ahead of the key being derived,
        // so that a key that includes it gets RecordID and not the number of a new image.
        rezezo::PutLittleEndian<std::uint32_t>(Image.data() + 5, RecordID);
        return Loader.KeyOf(Image);
    }
    // Runs a new checker over the active index, expecting Expected keys in it. An empty result
    // means that nothing was found wrong.
    std::vector<std::string> Problems(std::int64_t Expected) { return BTreeChecker(*Cursor).Check(Expected); }

    // A detached copy of page Number of the active index.
    std::unique_ptr<TPage> ReadPage(std::uint32_t Number) {
        // The page is pinned just long enough to be copied. Callers can therefore keep reading the
        // copy while they delete or insert keys, but it does not follow those changes.
        auto Copy = Cursor->AllocIndexPage();
        TPage* Pinned = nullptr;
        EXPECT_TRUE(Cursor->GetIndexPage(Number, Pinned));
        Copy->Assign(*Pinned);
        Cursor->ReleaseIndexPage(Pinned);
        return Copy;
    }
    // Changes page Number in the cache, as a damaged file would hold it.
    void Damage(std::uint32_t Number, const std::function<void(TPage&)>& Change) {
        korvex::testing::EditIndexPage(*Cursor, Number, Change);
    }
    // The entry counts from the root down to the leaf that holds or would
    // hold Key.
    std::vector<std::uint32_t> PathCounts(const Bytes& Key) {
        std::vector<std::uint32_t> Counts;
        // An index without a root gives an empty vector; otherwise the size of the result is the
        // depth of the tree.
        for (std::uint32_t Number = Cursor->GetRootPage(); Number != 0;) {
            auto Page = ReadPage(Number);
            Counts.push_back(Page->GetEntryCount());
            if (Page->IsLeaf()) break;
            std::uint32_t Position = 0;
            // The return value is not used: for a key that is not on the page, Position still
            // names the entry whose subtree would hold it, and that is the way down.
            Cursor->PageFindExact(*Page, Key.data(), Cursor->KeyLength(), Position);
            Number = Page->GetEntryPointer(Position);
        }
        return Counts;
    }

    TTableShape Shape;
    std::string TableName;
    TDataCursor* Cursor = nullptr;
};

// Leaf keys in order through the leaf chain, from the leftmost leaf forward
// or from the rightmost backward.
std::vector<Bytes> WalkLeaves(TDataCursor& Cursor, bool Backward) {
    std::vector<Bytes> Keys;
    std::uint32_t Number = Cursor.GetRootPage();
    if (Number == 0) return Keys;
    // One private copy serves the whole walk. StepNext and StepPrior move it from leaf to leaf, so
    // no page stays pinned between steps.
    auto Page = Cursor.AllocIndexPage();
    for (;;) {
        TPage* Pinned = nullptr;
        EXPECT_TRUE(Cursor.GetIndexPage(Number, Pinned));
        Page->Assign(*Pinned);
        Cursor.ReleaseIndexPage(Pinned);
        if (Page->IsLeaf()) break;
        // Entries are numbered from 1, so the entry count is itself the number of the last entry.
        Number = Page->GetEntryPointer(Backward ? Page->GetEntryCount() : 1);
    }
    std::uint32_t Entry = Backward ? Page->GetEntryCount() : 1;
    std::int32_t Logical = 0;
    bool Moved = false, Restart = false;
    const std::uint16_t K = Cursor.KeyLength();
    do {
        // The key is copied out before the step, because stepping may load another leaf into Page.
        Keys.emplace_back(Page->GetEntryKey(Entry), Page->GetEntryKey(Entry) + K);
    } while (Backward ? Cursor.StepPrior(*Page, Logical, Moved, Restart, Entry)
                      : Cursor.StepNext(*Page, Logical, Moved, Restart, Entry));
    // Turned round so that both directions give ascending index order and can be compared with the
    // same expected list.
    if (Backward) std::reverse(Keys.begin(), Keys.end());
    return Keys;
}

// ---- Random differential runs against a model ----

struct TDifferentialCase {
    const char* Name;
    TTableShape Shape;
    std::uint32_t Operations;
    std::uint32_t Records;  // the most keys live at once
};

// GoogleTest finds this overload through the namespace of the type and prints the name of the case
// in its messages, instead of the bytes of the struct.
void PrintTo(const TDifferentialCase& Case, std::ostream* Out) { *Out << Case.Name; }

// Shared prefixes, trailing zeros (short values), case pairs and the
// Slovene letters (Windows-1250: č š ž, Č Š Ž).
std::vector<std::string> ValuePool(std::mt19937& Random, std::uint16_t Size, std::size_t Count) {
    const std::string Prefixes[] = {"", "Kava ", "KAVA ", "\xE8\x9A\x9E", "\xC8\x8A\x8E", "Zz", std::string(30, 'A')};
    const std::string Letters = "AaCc\xC8\xE8Ss\x8A\x9AZz\x8E\x9E 0";
    std::vector<std::string> Pool;
    for (std::size_t i = 0; i < Count; ++i) {
        std::string Value = Prefixes[Random() % std::size(Prefixes)];
        // Up to half the field size is added to a prefix of at most 30 characters: with Size 80
        // the tail has 0 to 40 characters and the value at most 70. The cut to Size below
        // therefore takes effect only for sizes under 60. An empty prefix with no tail gives the
        // empty value, and values may repeat in the pool.
        const std::size_t Tail = Random() % (Size / 2 + 1);
        for (std::size_t j = 0; j < Tail; ++j) Value += Letters[Random() % Letters.size()];
        Value.resize(std::min<std::size_t>(Value.size(), Size));
        Pool.push_back(Value);
    }
    return Pool;
}

// TMaintenanceTable is not a test class itself, which lets the same helpers serve this
// parameterised fixture and the plain one of the directed cases.
class IndexMaintenanceDifferential : public TMaintenanceTable,
                                     public ::testing::TestWithParam<TDifferentialCase> {};

// Applies each random operation to the tree and to the model and checks the tree after each
// change. Afterwards it compares lookups and leaf walks with the model, the walks after a reopen,
// then deletes every key and puts them all back to see that freed pages are used again.
TEST_P(IndexMaintenanceDifferential, AgreesWithAModelAndEmptiesCleanly) {
    const TDifferentialCase& Case = GetParam();
    // A failing run is repeated with its printed seed in INDEX_MAINTENANCE_SEED.
    const char* Given = std::getenv("INDEX_MAINTENANCE_SEED");
    const std::uint32_t Seed = Given != nullptr ? std::uint32_t(std::stoul(Given)) : std::random_device{}();
    SCOPED_TRACE(testing::Message() << Case.Name << ", seed " << Seed);
    // The pool, the choice of operations and the later shuffle draw from this one generator, so an
    // added or removed draw changes what a given seed replays.
    std::mt19937 Random(Seed);
    Build(Case.Shape, Case.Records);
    const std::vector<std::string> Pool = ValuePool(Random, Case.Shape.Size, 4 * Case.Records);

    // The model: key -> record, in the index's order; and each record's key.
    auto Less = [&](const Bytes& A, const Bytes& B) { return Cursor->CompareKeys(A.data(), B.data(), A.size()) < 0; };
    // The comparator reads the Cursor member at the time of the call, so it goes on working with
    // the cursor that OpenAgain sets. Between CloseAll and OpenAgain that member is null, and the
    // model must not be searched or changed there.
    std::map<Bytes, std::uint32_t, decltype(Less)> Model(Less);
    // Indexed by record number, which starts at 1; slot 0 stays unused. The entry of an idle
    // record is out of date until the next insert sets it.
    std::vector<Bytes> KeyOfRecord(Case.Records + 1);
    std::vector<std::uint32_t> Live, Idle;
    for (std::uint32_t r = 1; r <= Case.Records; ++r) Idle.push_back(r);
    // Removes a random element by moving the last one into its place, which does not keep the
    // order. From must not be empty, since its size is the divisor.
    auto Take = [&](std::vector<std::uint32_t>& From) {
        const std::size_t At = Random() % From.size();
        const std::uint32_t r = From[At];
        From[At] = From.back();
        From.pop_back();
        return r;
    };
    std::uint32_t Deepest = 0;
    // ASSERT_TRUE leaves just this lambda when it fails. That is why the calls are wrapped in
    // ASSERT_NO_FATAL_FAILURE, which ends the test at the first operation that harms the tree. The
    // model has to be updated before the call, as its size is the expected key count.
    auto Check = [&](const char* After) {
        BTreeChecker Checker(*Cursor);
        const auto Found = Checker.Check(std::int64_t(Model.size()));
        ASSERT_TRUE(Found.empty()) << "after " << After << ":\n" << JoinProblems(Found);
        Deepest = std::max(Deepest, Checker.Depth());
    };
    // Pages that exist before the first key. They belong to no tree, so they are left out when the
    // free pages are counted at the end.
    const std::uint32_t ParameterPages = Cursor->Table()->GetIndexPageCount();
    for (std::uint32_t Op = 0; Op < Case.Operations; ++Op) {
        // Climb for the first 60 %, then fall.
        const bool Climbing = Op < Case.Operations * 6 / 10;
        const std::uint32_t Dice = Random() % 100;
        // While climbing, 70 of 100 throws insert, later 25. With no live record the throw does
        // not matter and an insert is made; with no idle record none can be.
        const bool Insert = !Idle.empty() && (Live.empty() || Dice < (Climbing ? 70u : 25u));
        // Takes a third of the remaining throws: of 70 to 99 the ten multiples of three, of 25 to
        // 99 twenty-five out of 75. The others delete.
        const bool Replace = !Insert && !Live.empty() && Dice % 3 == 0;
        const std::string& Value = Pool[Random() % Pool.size()];
        if (Insert) {
            const std::uint32_t r = Take(Idle);
            const Bytes Key = KeyOf(Value, r);
            const bool Known = Model.count(Key) != 0;
            ASSERT_EQ(Cursor->IsDuplicateKey(Key.data()), Known) << "op " << Op;
            if (Known) {
                // The record stays idle, and the round ends without a check because the tree has
                // not changed.
                Idle.push_back(r);
                continue;
            }
            Cursor->InsertKey(Key.data(), r);
            Model.emplace(Key, r);
            KeyOfRecord[r] = Key;
            Live.push_back(r);
            ASSERT_NO_FATAL_FAILURE(Check("an insert"));
        } else if (Replace) {
            const std::uint32_t r = Live[Random() % Live.size()];
            const Bytes Key = KeyOf(Value, r);
            // Skips a key that is already in the tree, which includes the record's own present
            // key.
            if (Model.count(Key) != 0) continue;
            Cursor->ReplaceKey(KeyOfRecord[r].data(), Key.data(), r);
            // The old key is removed from the model while KeyOfRecord still holds it; the entry is
            // overwritten last.
            Model.erase(KeyOfRecord[r]);
            Model.emplace(Key, r);
            KeyOfRecord[r] = Key;
            ASSERT_NO_FATAL_FAILURE(Check("a replace"));
        } else if (!Live.empty()) {
            const std::uint32_t r = Take(Live);
            Cursor->DeleteKey(KeyOfRecord[r].data());
            Model.erase(KeyOfRecord[r]);
            Idle.push_back(r);
            ASSERT_NO_FATAL_FAILURE(Check("a delete"));
        }
    }
    // A run that stays below three levels would not have split or merged inner pages beneath a
    // root, so too few records or operations for a shape count as a failure.
    EXPECT_GE(Deepest, 3u);

    // The read side agrees.
    const std::uint32_t Root = Cursor->GetRootPage();
    // With an empty model there is no root page to verify, so the call is skipped.
    EXPECT_TRUE(Model.empty() || Cursor->VerifySubtree(Root, nullptr, std::uint32_t(Model.size())));
    std::vector<Bytes> Expected;
    for (const auto& [Key, Record] : Model) {
        EXPECT_TRUE(Cursor->KeyPresent(Key.data(), Record));
        Expected.push_back(Key);
    }
    // Reduces a comparison result to -1, 0 or 1, so that the two comparisons need to agree in
    // direction and not in size.
    auto Sign = [](int Value) { return (Value > 0) - (Value < 0); };
    for (std::size_t i = 0; i < Expected.size(); i += 5) {
        rezezo::TKeyEntry Entry;
        // CompareKeyEntries is given no cursor, so the entry itself names the one whose index
        // rules apply.
        Entry.Owner = Cursor;
        std::copy(Expected[i].begin(), Expected[i].end(), Entry.Key.begin());
        // Each sampled key is compared with itself, which must give equality on both sides, and
        // with one random key.
        for (std::size_t j : {i, std::size_t(Random() % Expected.size())})
            EXPECT_EQ(Sign(rezezo::CompareKeyEntries(Entry, Expected[j].data())),
                      Sign(Cursor->CompareKeys(Expected[i].data(), Expected[j].data(), Cursor->KeyLength())));
    }

    // Close and reopen: the same keys both ways.
    CloseAll();
    OpenAgain();
    EXPECT_EQ(WalkLeaves(*Cursor, false), Expected);
    EXPECT_EQ(WalkLeaves(*Cursor, true), Expected);

    // Every key out: no root, every page free; every key back: no growth.
    std::vector<std::pair<Bytes, std::uint32_t>> Order(Model.begin(), Model.end());
    std::shuffle(Order.begin(), Order.end(), Random);
    // Taken while the tree is still filled: after the emptying this many pages, less the parameter
    // pages, must be free, and the file must still have this size after the refill.
    const std::uint32_t Pages = Cursor->Table()->GetIndexPageCount();
    std::int64_t Left = std::int64_t(Order.size());
    for (const auto& [Key, Record] : Order) {
        Cursor->DeleteKey(Key.data());
        // Key refers to the copy in Order, so it stays valid after the model drops its entry. The
        // model shrinks before Check reads its size.
        Model.erase(Key);
        --Left;
        ASSERT_NO_FATAL_FAILURE(Check("emptying")) << "record " << Record;
    }
    EXPECT_EQ(Left, 0);
    EXPECT_EQ(Cursor->GetRootPage(), 0u);
    BTreeChecker Empty(*Cursor);
    EXPECT_TRUE(Empty.Check(0).empty());
    EXPECT_EQ(Empty.FreePages(), Pages - ParameterPages);
    for (const auto& [Key, Record] : Order) Cursor->InsertKey(Key.data(), Record);
    EXPECT_TRUE(Problems(std::int64_t(Order.size())).empty());
    CloseAll();
    // The index file is 0x6200 bytes of header followed by the pages. The same page count as
    // before the emptying shows that the refill was served from freed pages.
    EXPECT_EQ(IndexFileSize(), 0x6200u + std::uintmax_t{Pages} * Case.Shape.PageSize);
}

TTableShape Shaped(std::uint32_t PageSize, std::uint16_t Size, bool Unique, std::uint8_t Compression) {
    TTableShape S;
    S.PageSize = PageSize;
    S.Size = Size;
    S.Unique = Unique;
    S.Compression = Compression;
    return S;
}

// Returns a changed copy, so that a rarer flag can be set inside the table of cases. Change is a
// plain function pointer, so a lambda given here cannot capture.
TTableShape Turned(TTableShape S, void (*Change)(TTableShape&)) {
    Change(S);
    return S;
}

// Each row gives shape, operations and records, and has to reach three levels to pass. Unique335
// manages that with 60 records because two entries fill a page. In the TextIndex row compression
// mode 3 goes to PoNazivu, not to the tree under test.
const TDifferentialCase DifferentialCases[] = {
    {"Unique0", Shaped(1024, 80, true, 0), 2000, 200},
    {"Unique1", Shaped(1024, 80, true, 1), 2000, 350},
    {"Unique2", Shaped(1024, 80, true, 2), 2000, 350},
    {"Unique3", Shaped(1024, 80, true, 3), 2000, 350},
    {"NonUnique0", Shaped(1024, 80, false, 0), 2000, 200},
    {"NonUnique1", Shaped(1024, 80, false, 1), 2000, 350},
    {"NonUnique2", Shaped(1024, 80, false, 2), 2000, 350},
    {"NonUnique3", Shaped(1024, 80, false, 3), 2000, 350},
    {"Long4096Mode0", Shaped(4096, 400, true, 0), 2000, 150},
    {"Long4096Mode3", Shaped(4096, 400, true, 3), 2000, 250},
    {"Unique335", Shaped(1024, 335, true, 0), 800, 60},
    {"DescendingCaseInsensitive",
     Turned(Shaped(1024, 80, true, 0), [](TTableShape& S) { S.Descending = S.CaseInsensitive = true; }), 2000, 200},
    {"TextIndex", Turned(Shaped(1024, 80, false, 3), [](TTableShape& S) { S.TextIndex = true; }), 2000, 450},
    {"Encrypted", Turned(Shaped(1024, 80, false, 3), [](TTableShape& S) { S.Encrypted = true; }), 2000, 350},
};

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Configurations, IndexMaintenanceDifferential, ::testing::ValuesIn(DifferentialCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });


// ---- Directed cases ----

class IndexMaintenanceDirected : public TMaintenanceTable, public ::testing::Test {
public:
    // Keys of Values for records 1, 2, ... in turn, each checked in.
    std::vector<Bytes> InsertAll(const std::vector<std::string>& Values) {
        // Record numbers begin at 1 on each call and no duplicate check is made, so the values
        // must be distinct and a table should be filled this way once.
        std::vector<Bytes> Keys;
        for (std::size_t i = 0; i < Values.size(); ++i) {
            Keys.push_back(KeyOf(Values[i], std::uint32_t(i + 1)));
            Cursor->InsertKey(Keys.back().data(), std::uint32_t(i + 1));
        }
        return Keys;
    }
    void ExpectSound(std::int64_t Count) {
        const auto Found = Problems(Count);
        EXPECT_TRUE(Found.empty()) << JoinProblems(Found);
    }
    // Deletes every key of leaf Number.
    void EmptyLeaf(std::uint32_t Number) {
        // The keys are collected before the first delete and removed by value, so it does not
        // matter how the tree rearranges its pages meanwhile.
        auto Leaf = ReadPage(Number);
        std::vector<Bytes> Keys;
        for (std::uint32_t i = 1; i <= Leaf->GetEntryCount(); ++i)
            Keys.emplace_back(Leaf->GetEntryKey(i), Leaf->GetEntryKey(i) + Cursor->KeyLength());
        for (const Bytes& Key : Keys) Cursor->DeleteKey(Key.data());
    }
    std::vector<std::uint32_t> Children(std::uint32_t Number) {
        auto Page = ReadPage(Number);
        std::vector<std::uint32_t> Result;
        for (std::uint32_t i = 1; i <= Page->GetEntryCount(); ++i) Result.push_back(Page->GetEntryPointer(i));
        return Result;
    }
};

// Starting at 1000 keeps four digits for up to 9000 values, so that text order is also number
// order: "K1000", "K1001" and so on.
std::vector<std::string> Numbered(const std::string& Prefix, int Count) {
    std::vector<std::string> Values;
    for (int i = 0; i < Count; ++i) Values.push_back(Prefix + std::to_string(1000 + i));
    return Values;
}

// A unique string(148) primary at page 1024: K 150, six entries to a leaf
// and to an inner page.
TTableShape GoldenShape() {
    // In numbers, a leaf has 1011 bytes for entries and an uncompressed one takes the key and 4
    // bytes more: 1011 / (150 + 4) gives 6.
    TTableShape S = Shaped(1024, 148, true, rezezo::icNone);
    S.Primary = true;
    return S;
}

TEST_F(IndexMaintenanceDirected, TheSeventhKeySplitsTheRootLeafAsTheFixtureSpellsOut) {
    Build(GoldenShape(), 7, "Zlati");
    InsertAll({"A", "B", "C", "D", "E", "F"});
    // Page 1 holds the word-index parameters every table is made with.
    EXPECT_EQ(Cursor->GetRootPage(), 2u);
    EXPECT_EQ(ReadPage(2)->GetPageType(), rezezo::PageRootLeaf);
    const Bytes Seventh = KeyOf("G", 7);
    Cursor->InsertKey(Seventh.data(), 7);
    // The pages may still be in the cache; closing writes them, so the file can be read as bytes.
    CloseAll();
    const Bytes File = korvex::testing::ReadFileBytes(IndexFile().string());
    // The parameter page and the first leaf are joined by a new leaf and a new root, which makes
    // four pages.
    ASSERT_EQ(File.size(), 0x6200u + 4 * 1024);
    EXPECT_EQ(rezezo::GetLittleEndian<std::uint32_t>(File.data() + 34), 4u) << "root of index 0";
    EXPECT_EQ(rezezo::GetLittleEndian<std::uint32_t>(File.data() + 29), 5u) << "next page number";
    // The comparison starts behind the header and page 1, so it covers pages 2 to 4. The fixture
    // is looked up beside this source file.
    EXPECT_EQ(Bytes(File.begin() + 0x6200 + 1024, File.end()),
              korvex::testing::ReadHexFixture("golden_split_idx_pages.hex",
                                              std::filesystem::path(__FILE__).parent_path() / "testdata"));
}

TEST_F(IndexMaintenanceDirected, DuplicatesNameTheIndexOrPrimary) {
    for (bool Primary : {true, false}) {
        TTableShape S = GoldenShape();
        S.Primary = Primary;
        // Both rounds share one folder, so each needs a table name of its own.
        Build(S, 2, Primary ? "Prvi" : "Drugi");
        const Bytes Key = InsertAll({"Kava"}).front();
        EXPECT_TRUE(Cursor->IsDuplicateKey(Key.data()));
        EXPECT_FALSE(Cursor->IsDuplicateKey(KeyOf("Caj", 2).data()));
        const auto Error = CatchEngineError([&] { Cursor->RaiseDuplicateKey(); });
        EXPECT_EQ(Error.ErrorCode, rezezo::REZEZO_KEYVIOL);
        // The primary index has an empty name; the error reports it as "Primary".
        EXPECT_EQ(Error.ErrorIndexName, Primary ? "Primary" : "PoNazivu");
        EXPECT_EQ(Error.ErrorTableName, TableName);
    }
}

TEST_F(IndexMaintenanceDirected, AMissingKeyGives8965AndChangesNothing) {
    Build(GoldenShape(), 30);
    // Sorts between "K1005" and "K1006" and belongs to record 30, which gets no key below. The
    // search for it thus ends in the middle of the tree and not at its edge.
    const Bytes Missing = KeyOf("K1005x", 30);
    EXPECT_EQ(CatchEngineError([&] { Cursor->DeleteKey(Missing.data()); }).ErrorCode, rezezo::REZEZO_INDEXCORRUPT);
    const std::vector<Bytes> Keys = InsertAll(Numbered("K", 29));
    for (auto Change : {std::function<void()>([&] { Cursor->DeleteKey(Missing.data()); }),
                        std::function<void()>([&] { Cursor->ReplaceKey(Missing.data(), Missing.data(), 30); })}) {
        EXPECT_EQ(CatchEngineError(Change).ErrorCode, rezezo::REZEZO_INDEXCORRUPT);
        ExpectSound(29);
        EXPECT_FALSE(Cursor->KeyExists(Missing.data()));
    }
    // The key that could not be deleted now goes in as the new key of record 6, whose old key is
    // Keys[5]. The count stays at 29.
    Cursor->ReplaceKey(Keys[5].data(), Missing.data(), 6);
    ExpectSound(29);
    EXPECT_TRUE(Cursor->KeyPresent(Missing.data(), 6));
    EXPECT_FALSE(Cursor->KeyExists(Keys[5].data()));
}

TEST_F(IndexMaintenanceDirected, AKeyBelowAllRewritesTheFirstKeyOnEveryLevel) {
    Build(GoldenShape(), 61);
    const std::vector<Bytes> Keys = InsertAll(Numbered("K", 60));
    ASSERT_EQ(PathCounts(Keys.front()).size(), 3u);
    const Bytes Lowest = KeyOf("A", 61);
    Cursor->InsertKey(Lowest.data(), 61);
    ExpectSound(61);
    // Follows the first entry down from the root. An inner entry carries the lowest key of its
    // subtree, so a new lowest key has to appear as entry 1 on all three levels.
    std::uint32_t Number = Cursor->GetRootPage();
    for (int Level = 1; Level <= 3; ++Level) {
        auto Page = ReadPage(Number);
        EXPECT_EQ(Bytes(Page->GetEntryKey(1), Page->GetEntryKey(1) + Lowest.size()), Lowest) << "level " << Level;
        Number = Page->GetEntryPointer(1);
    }
}

TEST_F(IndexMaintenanceDirected, AnInnerPageBelowHalfMergesIntoItsLeftOrForTheFirstChildItsRightNeighbour) {
    Build(GoldenShape(), 60);
    InsertAll(Numbered("K", 60));
    const std::uint32_t Root = Cursor->GetRootPage();
    std::vector<std::uint32_t> Inner = Children(Root);
    ASSERT_GE(Inner.size(), 3u);
    // Ascending inserts leave four entries behind at each split of seven. Sixty keys thus give 15
    // leaves of four, under inner pages of 4, 4, 4 and 3 children. The steps below count on these
    // numbers.
    for (std::size_t i = 0; i < 3; ++i) ASSERT_EQ(Children(Inner[i]).size(), 4u);
    std::int64_t Live = 60;
    auto EmptyLeafOf = [&](std::uint32_t InnerPage, std::size_t Child) {
        // The child list is read anew on each call, because an emptied leaf drops out and the next
        // one takes its position.
        const std::uint32_t Leaf = Children(InnerPage)[Child];
        // The leaf's entries are counted before they are deleted; afterwards the page may already
        // be free.
        Live -= ReadPage(Leaf)->GetEntryCount();
        EmptyLeaf(Leaf);
        ExpectSound(Live);
    };

    // Left: the second inner page falls to 2 entries beside a first one of 3.
    EmptyLeafOf(Inner[0], 3);
    EmptyLeafOf(Inner[1], 0);
    EmptyLeafOf(Inner[1], 0);
    // Half of six is three, so two children are too few: the three of the first page and these two
    // make five, and the second page is given up.
    EXPECT_EQ(Children(Inner[0]).size(), 5u);
    std::vector<std::uint32_t> After = Children(Root);
    EXPECT_EQ(After.size(), Inner.size() - 1);
    EXPECT_EQ(std::count(After.begin(), After.end(), Inner[1]), 0);

    // Right: the first inner page falls to 2 entries beside one of 3.
    Inner = After;
    // Brings the right neighbour from four children to three, so that it has room for the two that
    // will be left over. The first page then goes from five to two in three steps.
    EmptyLeafOf(Inner[1], 0);
    ASSERT_EQ(Children(Inner[0]).size(), 5u);
    EmptyLeafOf(Inner[0], 0);
    EmptyLeafOf(Inner[0], 0);
    EmptyLeafOf(Inner[0], 0);
    After = Children(Cursor->GetRootPage());
    EXPECT_EQ(After.front(), Inner[1]);
    EXPECT_EQ(Children(Inner[1]).size(), 5u);
    EXPECT_EQ(std::count(After.begin(), After.end(), Inner[0]), 0);
}

TEST_F(IndexMaintenanceDirected, OneEntryParentsAndRootsGiveWayAtCapacityTwo) {
    // K 337: two entries to a page, so a non-root inner page of one entry
    // never underflows and one-entry parents arise.
    Build(Shaped(1024, 335, true, rezezo::icNone), 40);
    std::vector<Bytes> Keys = InsertAll(Numbered("V", 40));
    ExpectSound(40);
    // A fixed seed, because the order of deletion decides whether the case recorded in
    // EmptiedAnOnlyChild comes up. With another seed or key count it may not, and the expectation
    // at the end would fail.
    std::mt19937 Random(5);
    std::shuffle(Keys.begin(), Keys.end(), Random);
    bool EmptiedAnOnlyChild = false;
    std::int64_t Live = std::int64_t(Keys.size());
    for (const Bytes& Key : Keys) {
        // Read before the delete, since the pages in question are gone afterwards. The last count
        // is the leaf's, the one before it its parent's.
        const std::vector<std::uint32_t> Counts = PathCounts(Key);
        const std::size_t n = Counts.size();
        // The leaf and its inner parent both empty, and that parent is its
        // own parent's only entry.
        if (n >= 4 && Counts[n - 1] == 1 && Counts[n - 2] == 1 && Counts[n - 3] == 1) EmptiedAnOnlyChild = true;
        Cursor->DeleteKey(Key.data());
        --Live;
        const auto Found = Problems(Live);
        ASSERT_TRUE(Found.empty()) << JoinProblems(Found);
    }
    EXPECT_TRUE(EmptiedAnOnlyChild);
    EXPECT_EQ(Cursor->GetRootPage(), 0u);
}

TEST_F(IndexMaintenanceDirected, ALeafSplitsByCountThenByPackedSize) {
    // Even keys split by count alone. In the back-move rows (K 302) eight
    // keys share 299 leading bytes and pack to 53 bytes after the first;
    // two keys after them share nothing. The tenth key overfills the leaf;
    // by count the new leaf would start with a shared-prefix key stored
    // whole again (307 bytes) and hold 1,024 bytes, so its first entry moves
    // back to the old leaf: 6 and 4 instead of 5 and 5.
    struct SplitRow {
        std::uint8_t Mode;
        bool BackMove;
    };
    const SplitRow Rows[] = {{rezezo::icNone, false}, {rezezo::icDuplicateByte, false}, {rezezo::icTrailingByte, false},
                             {rezezo::icFull, false},  {rezezo::icDuplicateByte, true}, {rezezo::icFull, true}};
    std::mt19937 Random(11);
    // Random letters keep neighbouring values from sharing more than the lead they are given on
    // purpose, so prefix packing gains little from them.
    auto Letters = [&](std::size_t Count) {
        std::string Text;
        for (std::size_t i = 0; i < Count; ++i) Text += char('A' + Random() % 26);
        return Text;
    };
    int Table = 0;
    for (const SplitRow& Row : Rows) {
        SCOPED_TRACE(testing::Message() << "mode " << int(Row.Mode) << (Row.BackMove ? ", back-move" : ""));
        std::vector<std::string> Values;
        if (Row.BackMove) {
            // Eight values that differ in their last character alone, followed by one with Q and
            // one with R. That is ten in all, so the split has to come with the last of them.
            for (char c = 'a'; c < 'a' + 8; ++c) Values.push_back(std::string(299, 'P') + c);
            Values.push_back("Q" + Letters(299));
            Values.push_back("R" + Letters(299));
        } else {
            // The four digits settle the order before the random letters count, so the keys arrive
            // ascending.
            for (int i = 0; i < 80; ++i) Values.push_back("N" + std::to_string(1000 + i) + Letters(60));
        }
        Build(Shaped(1024, Row.BackMove ? 300 : 80, true, Row.Mode), std::uint32_t(Values.size()),
              "Deli" + std::to_string(Table++));
        // Keys in ascending order until the root leaf splits.
        std::uint32_t n = 0;
        // A missing root counts as a leaf, so that the loop below also makes the first insert.
        auto RootIsLeaf = [&] {
            return Cursor->GetRootPage() == 0 || ReadPage(Cursor->GetRootPage())->GetPageType() == rezezo::PageRootLeaf;
        };
        // Stops right after the insert that splits the root, so n includes the key that no longer
        // fitted.
        while (n < Values.size() && RootIsLeaf()) {
            const Bytes Key = KeyOf(Values[n], n + 1);
            Cursor->InsertKey(Key.data(), n + 1);
            ++n;
        }
        ExpectSound(n);
        const std::vector<std::uint32_t> Leaves = Children(Cursor->GetRootPage());
        ASSERT_EQ(Leaves.size(), 2u);
        const std::uint32_t Old = ReadPage(Leaves[0])->GetEntryCount();
        const std::uint32_t New = ReadPage(Leaves[1])->GetEntryCount();
        EXPECT_EQ(Old + New, n);
        if (Row.BackMove) {
            EXPECT_EQ(n, 10u);
            EXPECT_EQ(Old, 6u);
        } else {
            // The old leaf keeps the larger half: 12 keys split 6 and 6, 13 would split 7 and 6.
            EXPECT_EQ(Old, n - n / 2);
        }
        if (Row.Mode == rezezo::icNone) {
            // Key of 82 bytes and 4 more per entry: 1011 / 86 leaves room for 11 keys, so the
            // twelfth splits the leaf.
            EXPECT_EQ(n, 1011u / (82 + 4) + 1);
        }
    }
}

TEST_F(IndexMaintenanceDirected, DamagedTreesGive8965WithoutAHang) {
    // Three levels of 60 keys; keys "K1000".."K1059" for records 1-60.
    struct DamageRow {
        const char* Name;
        // Damages the tree; returns the key to insert and the key to delete.
        std::function<std::pair<Bytes, Bytes>(IndexMaintenanceDirected&, const std::vector<Bytes>&)> Damage;
        bool Insert;
    };
    auto SelfPointing = [](IndexMaintenanceDirected& T, const std::vector<Bytes>& Keys) {
        // The second inner page's first entry names that page itself.
        const std::uint32_t Inner = T.Children(T.Cursor->GetRootPage())[1];
        T.Damage(Inner, [&](TPage& P) { P.SetEntryPointer(1, Inner); });
        const Bytes& Under = Keys[16];  // the first key below that entry
        // "K1016x" sorts just after "K1016", so insert and delete both go down through the damaged
        // entry.
        return std::make_pair(T.KeyOf("K1016x", 61), Under);
    };
    auto RootPointingAtItself = [](IndexMaintenanceDirected& T, const std::vector<Bytes>& Keys) {
        const std::uint32_t Root = T.Cursor->GetRootPage();
        // Entry 2 is the one that leads to Keys[16], so the way down comes back to the root.
        T.Damage(Root, [&](TPage& P) { P.SetEntryPointer(2, Root); });
        return std::make_pair(T.KeyOf("K1016x", 61), Keys[16]);
    };
    auto LeafCycle = [](IndexMaintenanceDirected& T, const std::vector<Bytes>& Keys) {
        // The last leaf links on to the first: a split of the last leaf, or
        // its removal, finds a neighbour that does not link back.
        std::uint32_t First = T.Cursor->GetRootPage(), Last = First;
        while (!T.ReadPage(First)->IsLeaf()) First = T.Children(First).front();
        while (!T.ReadPage(Last)->IsLeaf()) Last = T.Children(Last).back();
        T.Damage(Last, [&](TPage& P) { P.SetNextPage(First); });
        // "Z" lies above all the K keys and Keys.back() is the highest of them, so both operations
        // end in the last leaf.
        return std::make_pair(T.KeyOf("Z", 61), Keys.back());
    };
    auto EmptyRoot = [](IndexMaintenanceDirected& T, const std::vector<Bytes>& Keys) {
        T.Damage(T.Cursor->GetRootPage(), [](TPage& P) { P.SetEntryCount(0); });
        return std::make_pair(T.KeyOf("K1016x", 61), Keys[16]);
    };
    auto PastTheFile = [](IndexMaintenanceDirected& T, const std::vector<Bytes>& Keys) {
        // One more than the number of pages, so no such page can be read.
        const std::uint32_t Beyond = T.Cursor->Table()->GetIndexPageCount() + 1;
        T.Damage(T.Cursor->GetRootPage(), [&](TPage& P) { P.SetEntryPointer(2, Beyond); });
        return std::make_pair(T.KeyOf("K1016x", 61), Keys[16]);
    };
    const DamageRow Rows[] = {{"self-pointing inner page", SelfPointing, true},
                              {"self-pointing inner page", SelfPointing, false},
                              {"root pointing at itself", RootPointingAtItself, true},
                              {"root pointing at itself", RootPointingAtItself, false},
                              {"leaf chain cycle", LeafCycle, true},
                              {"leaf chain cycle", LeafCycle, false},
                              {"root without entries", EmptyRoot, true},
                              {"root without entries", EmptyRoot, false},
                              {"child past the file", PastTheFile, true},
                              {"child past the file", PastTheFile, false}};
    int Table = 0;
    for (const DamageRow& Row : Rows) {
        SCOPED_TRACE(testing::Message() << Row.Name << (Row.Insert ? ", insert" : ", delete"));
        // Each row damages a table of its own. The 70 records cover the 60 keys and the records 61
        // to 68 of the insert rows.
        Build(GoldenShape(), 70, "Okvara" + std::to_string(Table++));
        const std::vector<Bytes> Keys = InsertAll(Numbered("K", 60));
        ASSERT_EQ(PathCounts(Keys.front()).size(), 3u);
        const std::pair<Bytes, Bytes> Damaged = Row.Damage(*this, Keys);
        const Bytes& ToInsert = Damaged.first;
        const Bytes& ToDelete = Damaged.second;
        // A copy taken after the damage and before the operation, for comparing the subtree counts
        // afterwards.
        const auto RootBefore = ReadPage(Cursor->GetRootPage());
        const auto Started = std::chrono::steady_clock::now();
        auto Operation = [&] {
            if (!Row.Insert) {
                Cursor->DeleteKey(ToDelete.data());
                return;
            }
            // Enough keys above the last to split the last leaf.
            for (std::uint32_t i = 0; i < 8; ++i) {
                Bytes Key = ToInsert;
                // Only the last byte changes, 1 to 8, which gives eight distinct ascending keys.
                // The last leaf holds four entries and takes six, so in the leaf chain row the
                // third of them forces the split.
                Key[Key.size() - 1] = std::uint8_t(i + 1);
                Cursor->InsertKey(Key.data(), 61 + i);
            }
        };
        if (std::string(Row.Name) == "leaf chain cycle" && !Row.Insert) {
            // The last leaf empties: every key of it goes.
            std::uint32_t Last = Cursor->GetRootPage();
            while (!ReadPage(Last)->IsLeaf()) Last = Children(Last).back();
            // The loop stops one entry short. The remaining key is the one Operation deletes, so
            // the removal of the leaf, and the error it raises, fall inside CatchEngineError.
            auto Page = ReadPage(Last);
            for (std::uint32_t i = 1; i < Page->GetEntryCount(); ++i)
                Cursor->DeleteKey(Bytes(Page->GetEntryKey(i), Page->GetEntryKey(i) + Cursor->KeyLength()).data());
        }
        EXPECT_EQ(CatchEngineError(Operation).ErrorCode, rezezo::REZEZO_INDEXCORRUPT);
        EXPECT_LT(std::chrono::steady_clock::now() - Started, std::chrono::seconds(5));
        // These two rows are left out: in the leaf chain row keys go in or out before the error
        // and change the counts, and a root without entries has no counts to compare. The rows are
        // told apart by their names, so a renamed row has to be changed here too.
        if (std::string(Row.Name) != "leaf chain cycle" && std::string(Row.Name) != "root without entries") {
            // Found before anything changed: the root's counts stand.
            const auto RootAfter = ReadPage(Cursor->GetRootPage());
            for (std::uint32_t i = 1; i <= RootBefore->GetEntryCount(); ++i)
                EXPECT_EQ(RootAfter->GetSubtreeCount(i), RootBefore->GetSubtreeCount(i)) << i;
        }
        // The damage is still there after the failed operation, and the read-side check has to
        // report it as well.
        EXPECT_FALSE(Cursor->VerifySubtree(Cursor->GetRootPage(), nullptr, 60));
    }
}

// ---- The raw record loader ----

class RawRecordLoading : public korvex::testing::TCursorFixture, public ::testing::Test {};

// Unlike the other tests this one lets the loader keep the keys, by passing true to Append and
// Delete, and then checks both indexes against the records that remain.
TEST_F(RawRecordLoading, RecordsGoInAndOutWithTheKeysOfEveryIndex) {
    Create("Zaloga", korvex::testing::QuantityDefinition());
    TDataCursor& Cursor = NewCursor("Zaloga", true);
    Cursor.OpenCursor();
    RawRecordLoader Loader(Cursor);
    // Distinct values, so that the unique primary takes them all.
    for (int i = 0; i < 300; ++i) {
        Bytes Image = Loader.NewImage();
        // 307 is prime and i stays below it, so no two values are equal: 43 gives 301, 44 gives
        // 308 % 307 = 1.
        Loader.SetInteger(Image, 1, i * 7 % 307);
        EXPECT_EQ(Loader.Append(Image, true), std::uint32_t(i + 1));
    }
    // Deletes records 2, 5, 8 up to 299, a hundred of them, which leaves 200.
    for (std::uint32_t r = 2; r <= 300; r += 3) Loader.Delete(r, true);
    EXPECT_EQ(Cursor.GetTableRecordCount(), 200u);
    for (std::uint8_t Index : {0, 1}) {
        Cursor.SetIndexNumber(Index);
        BTreeChecker Checker(Cursor);
        const auto Found = Checker.Check(200);
        EXPECT_TRUE(Found.empty()) << JoinProblems(Found);
        // A record number that leaves 2 when divided by 3 was deleted, so its key must be gone
        // from this index too.
        for (std::uint32_t Record : Checker.Records()) EXPECT_NE(Record % 3, 2u) << Record;
    }

    // RecordID from the counter, the hash over the field area.
    rezezo::TRecord* Record = nullptr;
    // Record 4 is among those kept. The buffer stays pinned until it is released below, after the
    // last use of its data.
    ASSERT_TRUE(Cursor.GetRecordBuffer(4, Record));
    EXPECT_EQ(Record->GetRecordID(), 4u);
    rezezo::TMD5Digest Hash{};
    // The hash begins at the field area, so the record header in front of it, with the record
    // number, does not enter.
    rezezo::MD5DigestBuffer(Record->Data.get() + rezezo::record_layout::Fields,
                            Record->DataSize - rezezo::record_layout::Fields, Hash);
    EXPECT_TRUE(rezezo::MD5DigestsEqual(Record->GetRecordHash(), Hash));
    Cursor.ReleaseRecordBuffer(Record);
}
}  // namespace
}  // namespace index_maintenance_test
