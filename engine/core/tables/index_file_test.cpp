// The index file on real files: a new file against a hand-written fixture,
// the descriptor operations and their errors, page allocation and the free
// chain, the text-index parameter chain, emptying and encryption.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/blowfish_oracle_testsupport.h"
#include "engine/core/tables/index_file.h"
#include "engine/core/tables/index_file_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace rezezo {
namespace {

using namespace korvex::testing;

using TBytes = std::vector<std::uint8_t>;

// The smallest page size the format allows, so a few hundred short words are enough to fill
// several pages.
constexpr std::uint32_t Page = 1024;
// The data area behind the 13-byte page header: 1011 bytes.
constexpr std::size_t PageRoom = Page - 13;

// The range must lie inside Bytes; nothing here checks it.
TBytes Slice(const TBytes& Bytes, std::size_t From, std::size_t Count) {
    return TBytes(Bytes.begin() + static_cast<std::ptrdiff_t>(From),
                  Bytes.begin() + static_cast<std::ptrdiff_t>(From + Count));
}

// "<code> <message>" of the engine error Action raises.
std::string MessageOf(const std::function<void()>& Action) {
    // Cuts the fixed prefix off, so that "REZEZO Engine Error # 9993 A primary..." becomes "9993 A
    // primary...". A text without the prefix is returned whole, and an exception of another type
    // passes through to the test.
    try {
        Action();
    } catch (const EREZEZOEngineError& E) {
        const std::string What = E.what();
        const std::string Prefix = "REZEZO Engine Error # ";
        return What.rfind(Prefix, 0) == 0 ? What.substr(Prefix.size()) : What;
    }
    return "no error";
}

TEST(IndexFile, NewFileEqualsTheHandWrittenLayout) {
    StartedEngine Started;
    TempDir Dir;
    TIndexTable T(Dir.path().string());
    CreateIndexFile(T.Index, ZapstPrimary(), {PoNazivu()}, NazivTextIndex());
    T.Index.CloseFile();
    const TBytes Bytes = ReadFileBytes(T.IndexPath);
    // 0x6200 is the 512-byte header plus the 0x6000 bytes of descriptors: a new file has no page
    // yet.
    ASSERT_EQ(Bytes.size(), 0x6200u);
    EXPECT_EQ(Bytes, ReadHexFixture("artikli_new_idx.hex"));

    T.Index.OpenFile();
    T.Index.VerifyFile();
    EXPECT_EQ(T.Index.GetIndexCount(), 1);
    EXPECT_EQ(T.Index.GetIndexDesc(1).Name(), "PoNazivu");
    EXPECT_EQ(T.Index.GetIndexDesc(1).KeyLength(), 36);
    EXPECT_EQ(T.Index.GetFreePage(), 1u);  // no free page: the next page number
    EXPECT_FALSE(T.Index.IsDefaultPrimaryIndex());
}

TEST(IndexFile, WithoutAPrimaryDefinitionBlockZeroIsTheDefaultPrimary) {
    StartedEngine Started;
    TempDir Dir;
    TIndexTable T(Dir.path().string());
    // A blank descriptor stands for "no primary defined", and the file then gets the default one.
    CreateIndexFile(T.Index, TIndexDescriptor{}, {}, NazivTextIndex());
    T.Index.CloseFile();
    const TBytes Block = FileBytes(T.IndexPath, 512, 768);
    TBytes Expected(768, 0);
    // The offsets are those of index_descriptor_layout: 61 key length, 128 unique, 130 field
    // count, 259 the first field number. Everything else in the block must be zero, the name
    // included.
    Expected[61] = 0x05;                // K 5
    Expected[128] = 0x01;               // unique
    Expected[130] = 0x01;               // one key field
    // Read as an i16 the two bytes are -1, the stored number that means RecordID and not a field
    // of the table.
    Expected[259] = Expected[260] = 0xFF;  // RecordID
    EXPECT_EQ(Block, Expected);

    // The default primary may be replaced by a defined one, once.
    T.Index.OpenFile();
    EXPECT_TRUE(T.Index.IsDefaultPrimaryIndex());
    T.Index.SetPrimaryIndexDesc(ZapstPrimary());
    EXPECT_EQ(T.Index.GetIndexDesc(0).FieldNumber(0), 1);
    // The first call replaced the default, so block 0 now holds a defined primary and the same
    // call is refused.
    EXPECT_EQ(MessageOf([&] { T.Index.SetPrimaryIndexDesc(ZapstPrimary()); }),
              "9993 A primary index is already defined for the table 'Artikli' and cannot be added again");
}

TEST(IndexFile, DefinitionsThatCannotBeStoredAreRefusedWithTheirMessage) {
    StartedEngine Started;
    TempDir Dir;
    TIndexTable T(Dir.path().string());
    CreateIndexFile(T.Index, ZapstPrimary(), {PoNazivu()}, NazivTextIndex());

    // The list still names one field; only the count byte is raised to 129, one above the limit of
    // 128.
    TIndexDescriptor Wide = IndexDef("Siroki", {2}, true, icNone);
    Wide.SetFieldCount(129);
    TIndexDescriptor Long = IndexDef("Dolgi", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, true, icNone);  // 11 x 32
    const std::string Limits = "9487 Maximum or minimum limits on the index page size, the number of indexes, or "
                               "the number of fields in an index exceeded in the table 'Artikli'";
    // Every definition breaks one rule. A name of blanks counts as missing, and "ponazivu" clashes
    // with PoNazivu because case is ignored. Field 4 exists but cannot be a key, so the message
    // gives its name; field 9 does not exist, so only its number can be given.
    struct Case {
        TIndexDescriptor Definition;
        std::string Message;
    } Cases[] = {
        {Wide, Limits},
        {IndexDef("  ", {2}, true, icNone),
         "10010 The secondary index name is missing or not specified for the table 'Artikli'"},
        {IndexDef("1abc", {2}, true, icNone),
         "10022 Invalid secondary index name '1abc' specified for the table 'Artikli'"},
        {IndexDef("ponazivu", {3}, true, icNone),
         "10027 The secondary index 'ponazivu' already exists for the table 'Artikli'"},
        {IndexDef("PoOpisu", {4}, false, icNone),
         "12292 Invalid field 'Opis' specified for the index 'PoOpisu' in the table 'Artikli'"},
        {IndexDef("PoNicemer", {9}, false, icNone),
         "10023 Invalid field number '9' specified in the index 'PoNicemer' for the table 'Artikli'"},
        {Long, "10026 Invalid key size specified in the index 'Dolgi' for the table 'Artikli'"},
        {IndexDef("Prazen", {}, true, icNone),
         "10026 Invalid key size specified in the index 'Prazen' for the table 'Artikli'"},
    };
    // The count is checked after every refusal: a refused definition must leave no descriptor
    // behind, otherwise the next case would start from a different file.
    for (const Case& C : Cases) {
        EXPECT_EQ(MessageOf([&] { T.Index.AddSecondaryIndexDesc(C.Definition); }), C.Message) << C.Message;
        EXPECT_EQ(T.Index.GetIndexCount(), 1) << C.Message;
    }
    // The text index has its own way in but obeys the same limit on the field count.
    EXPECT_EQ(MessageOf([&] { T.Index.SetTextIndexDesc(Wide); }), Limits);

    // PoNazivu is number 1, so 29 more definitions reach the limit of 30 and the next one is
    // refused without changing the count.
    for (int n = 2; n <= 30; ++n) T.Index.AddSecondaryIndexDesc(IndexDef("I" + std::to_string(n), {1}, true, icNone));
    EXPECT_EQ(MessageOf([&] { T.Index.AddSecondaryIndexDesc(IndexDef("I31", {1}, true, icNone)); }), Limits);
    EXPECT_EQ(T.Index.GetIndexCount(), 30);
}

TEST(IndexFile, DeletingASecondaryMovesTheLaterOnesDown) {
    StartedEngine Started;
    TempDir Dir;
    TIndexTable T(Dir.path().string());
    CreateIndexFile(T.Index, ZapstPrimary(), {}, NazivTextIndex());
    for (int n = 1; n <= 5; ++n) {
        // Key field and uniqueness vary with n, so neighbouring blocks differ in more than their
        // names and a block moved to the wrong place shows up in the comparison.
        T.Index.AddSecondaryIndexDesc(IndexDef("Indeks" + std::to_string(n), {std::int16_t(n % 3 + 1)}, n % 2 == 0,
                                               icDuplicateByte));
        // No pages stand behind these numbers. They only mark which index a pointer came from: 101
        // to 105 for the roots, 201 to 205 for the data roots.
        T.Index.SetRootPage(n, 100 + n);
        T.Index.SetDataRootPage(n, 200 + n);
    }
    T.Index.WriteHeader(false);
    T.Index.WriteIndexDescs(false);
    // The image is taken after both writes, so it holds the blocks in their old order for the
    // comparison below.
    const TBytes Before = ReadFileBytes(T.IndexPath);

    T.Index.DeleteIndex(2, true);
    EXPECT_TRUE(T.Index.WriteHeader(false));
    EXPECT_TRUE(T.Index.WriteIndexDescs(false));
    T.ReopenIndex();
    const TBytes After = ReadFileBytes(T.IndexPath);
    EXPECT_EQ(T.Index.GetIndexCount(), 4);
    // Block, root and data root have to move together. Index 2 now holds the old block 3 with root
    // 103 and data root 203; a pointer left behind would tie a definition to the pages of another
    // index.
    for (int n = 2; n <= 4; ++n) {
        EXPECT_EQ(Slice(After, IndexDescAt(n, 0), 768), Slice(Before, IndexDescAt(n + 1, 0), 768)) << n;
        EXPECT_EQ(T.Index.GetRootPage(n), 100u + n + 1);
        EXPECT_EQ(T.Index.GetDataRootPage(n), 200u + n + 1);
    }
    // The index before the deleted one is untouched, and the vacated last place is zeroed in the
    // descriptors and in both pointer lists.
    EXPECT_EQ(Slice(After, IndexDescAt(1, 0), 768), Slice(Before, IndexDescAt(1, 0), 768));
    EXPECT_EQ(Slice(After, IndexDescAt(5, 0), 768), TBytes(768, 0));
    EXPECT_EQ(T.Index.GetRootPage(5), 0u);
    EXPECT_EQ(T.Index.GetDataRootPage(5), 0u);

    // Names are compared without regard to case or to blanks around them. Indeks5 is still found,
    // although it is now number 4.
    EXPECT_TRUE(T.Index.IndexExists("INDEKS5"));
    EXPECT_TRUE(T.Index.IndexExists(" indeks1 "));
    EXPECT_FALSE(T.Index.IndexExists("Indeks2"));

    // Deleting the primary index leaves the default one.
    T.Index.SetRootPage(0, 7);
    // Unlike a secondary, the primary leaves no gap to close: block 0 falls back to the default
    // definition. Its root, set to 7 above, goes to 0, so the new definition does not point at
    // pages of the old one.
    T.Index.DeleteIndex(0, true);
    EXPECT_EQ(T.Index.GetRootPage(0), 0u);
    EXPECT_TRUE(T.Index.IsDefaultPrimaryIndex());
    EXPECT_EQ(T.Index.GetIndexDesc(0).Bytes, TIndexDescriptor::DefaultPrimary().Bytes);
}

TEST(IndexFile, PagesComeFromTheFreeChainBeforeTheFileGrows) {
    StartedEngine Started;
    TempDir Dir;
    TIndexTable T(Dir.path().string());
    CreateIndexFile(T.Index, ZapstPrimary(), {PoNazivu()}, NazivTextIndex());
    T.ReopenIndex();
    ASSERT_TRUE(T.Index.GetBuffers().has_value());
    EXPECT_EQ(T.Index.GetBuffers()->Capacity, 61u);  // 65,536 div (1,011 + 56)

    // Element 0 stays unused, so that an element's place equals its page number.
    std::vector<TPage*> Pages(4);
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(T.Index.NewPage(nullptr, 0, Pages[i]));
        EXPECT_EQ(Pages[i]->Number, std::uint32_t(i));
        EXPECT_TRUE(Pages[i]->Dirty);
        Pages[i]->SetPageType(PageLeaf);
    }
    // A freed page becomes the head of the chain and links to the former head. After 2 and then 3
    // the chain reads 3, 2, 0. The pages are still held here and are released afterwards.
    T.Index.FreePage(*Pages[2]);
    T.Index.FreePage(*Pages[3]);
    EXPECT_EQ(T.Index.GetFreePage(), 3u);
    EXPECT_EQ(Pages[3]->GetNextPage(), 2u);
    EXPECT_EQ(Pages[2]->GetNextPage(), 0u);
    EXPECT_EQ(Pages[3]->GetPageType(), PageLeaf);  // a freed page keeps its type
    for (int i = 1; i <= 3; ++i) T.Index.ReleaseBuffer(Pages[i]);
    T.Index.FlushBuffers(false);
    T.Index.WriteHeader(false);
    EXPECT_EQ(ReadFileBytes(T.IndexPath).size(), 0x6200u + 3 * Page);  // page 1 at 0x6200
    // The header bytes in order: type 2, entry count 0, previous page 0, next page 2, packed size
    // 0. The link of the free chain lies in the next-page field.
    EXPECT_EQ(FileBytes(T.IndexPath, PageAt(3, Page), 13),
              (TBytes{2, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0}));

    T.ReopenIndex();
    // The page freed last comes back first: 3, then 2. With the chain empty the file grows by page
    // 4, and the next number is then 5.
    for (std::uint32_t Expected : {3u, 2u, 4u}) {
        TPage* Taken = nullptr;
        ASSERT_TRUE(T.Index.NewPage(nullptr, 1, Taken));
        EXPECT_EQ(Taken->Number, Expected);
        // The freed pages were leaves of index 0. Type 0 and K 36 show that a reused page is set
        // up again for the index that asks for it.
        EXPECT_EQ(Taken->GetPageType(), PageRootInner);  // cleared
        EXPECT_EQ(Taken->GetKeyLength(), 36);            // for index 1
        T.Index.ReleaseBuffer(Taken);
    }
    EXPECT_EQ(T.Index.GetFreePage(), 5u);

    // A free head that still holds entries, or that names no page, is not
    // handed out.
    TPage* Used = nullptr;
    // Page 1 was never freed. One entry makes it a page in use, which a damaged free pointer then
    // names as the head of the chain.
    ASSERT_TRUE(T.Index.GetPage(nullptr, 0, 1, Used));
    std::uint32_t Position = 0;
    const std::uint8_t Key[5] = {1, 0, 0, 0, 1};
    Used->InsertEntry(Key, Position);
    T.Index.ReleaseBuffer(Used);
    T.Index.SetFreePage(1);
    TPage* Taken = nullptr;
    EXPECT_EQ(ErrorCodeOf([&] { T.Index.NewPage(nullptr, 0, Taken); }), REZEZO_INDEXCORRUPT);
    // Page 9 lies beyond the four pages of the file. Neither refusal may fall back to growing it,
    // so the page count stays 4.
    T.Index.SetFreePage(9);
    EXPECT_EQ(ErrorCodeOf([&] { T.Index.NewPage(nullptr, 0, Taken); }), REZEZO_INDEXCORRUPT);
    EXPECT_EQ(T.Index.GetPageCount(), 4u);
}

// A page sizes its data to its entries, so its size says nothing of the
// page size it was made for: a drop keeps the page buffers all the same,
// and the reads after it take them back.
TEST(IndexFile, ADropKeepsPageBuffersOfEveryEntryCountForTheRereads) {
    StartedEngine Started;
    TempDir Dir;
    TIndexTable T(Dir.path().string());
    CreateIndexFile(T.Index, ZapstPrimary(), {PoNazivu()}, NazivTextIndex());
    T.ReopenIndex();
    // Pages 1, 2 and 3 get one, two and three entries, so that their buffers hold different
    // amounts of data.
    for (std::uint8_t n = 1; n <= 3; ++n) {
        TPage* Made = nullptr;
        ASSERT_TRUE(T.Index.NewPage(nullptr, 0, Made));
        Made->SetPageType(PageLeaf);
        for (std::uint8_t e = 1; e <= n; ++e) {
            // The position is the number of entries already there, so each key goes to the end and
            // the keys stay in ascending order. The getters further down count entries from 1.
            std::uint32_t Position = Made->GetEntryCount();
            // Page and entry number are part of both key and pointer, so a reread shows whose data
            // it got: entry 2 of page 3 has the pointer 32.
            const std::uint8_t Key[5] = {1, 0, 0, n, e};
            Made->InsertEntry(Key, Position);
            Made->SetEntryPointer(Position, 10u * n + e);
        }
        T.Index.ReleaseBuffer(Made);
    }
    // The pages and the header must be in the file before the buffers are dropped, because the
    // reads below fetch them from there.
    T.Index.FlushBuffers(false);
    T.Index.WriteHeader(false);
    // The addresses are kept only to be compared, to tell a reused buffer from a new one.
    std::vector<const TBuffer*> Before;
    for (std::uint32_t n = 1; n <= 3; ++n) Before.push_back(T.Index.FindCached(n));

    T.Index.FreeBuffers();
    EXPECT_EQ(T.Index.CountIdle(), 3u);
    // Each read takes one buffer from the idle ones, so 2, 1 and 0 are left after pages 3, 2 and
    // 1. The buffer may be any of the old three, not necessarily the one that held the same page
    // before.
    for (std::uint32_t n = 3; n >= 1; --n) {
        TPage* Read = nullptr;
        ASSERT_TRUE(T.Index.GetPage(nullptr, 0, n, Read));
        EXPECT_EQ(T.Index.CountIdle(), n - 1) << n;
        EXPECT_NE(std::find(Before.begin(), Before.end(), Read), Before.end()) << n;
        ASSERT_EQ(Read->GetEntryCount(), n);
        for (std::uint32_t e = 1; e <= n; ++e) {
            EXPECT_EQ(Read->GetEntryKey(e)[3], n) << n << "." << e;
            EXPECT_EQ(Read->GetEntryKey(e)[4], e) << n << "." << e;
            EXPECT_EQ(Read->GetEntryPointer(e), 10u * n + e) << n << "." << e;
        }
        T.Index.ReleaseBuffer(Read);
    }
}

// ---- The text-index parameter chain ----

TTextIndexParams SmallParams() {
    TTextIndexParams Params;
    Params.StopWords = {"in", "ter"};
    // Each set is a map of 256 bits: character c is bit c mod 8 of byte c div 8. The comma, 44, is
    // bit 4 of byte 5 and the full stop, 46, is bit 6, together 0x10 + 0x40 = 0x50.
    Params.SpaceChars[4] = 0x01;    // ' '
    Params.SpaceChars[5] = 0x50;    // ',' '.'
    Params.IncludeChars[5] = 0x20;  // '-'
    Params.IncludeChars[6] = 0xFF;  // '0'-'7'
    Params.IncludeChars[7] = 0x03;  // '8' '9'
    return Params;
}

TTextIndexParams ManyWords() {
    TTextIndexParams Params = SmallParams();
    Params.StopWords.clear();
    // Counting from 1000 gives every word 10 characters, so with its length it takes 14 bytes. 300
    // words make 4200 bytes, which need five pages of 1011.
    for (int i = 0; i < 300; ++i) {
        std::string Word = "beseda";
        Word += std::to_string(1000 + i);
        Params.StopWords.push_back(Word);
    }
    return Params;
}

// The data areas the stream must fill: every u32 and every run of bytes
// whole in one page, starting the next page when the rest is too short.
std::vector<TBytes> ExpectedChain(const TTextIndexParams& Params) {
    // Fresh pages are all zeros, so the unused tail of each page is expected to be zero too.
    std::vector<TBytes> Pages(1, TBytes(PageRoom, 0));
    std::size_t At = 0;
    auto Put = [&](const TBytes& Item) {
        // An item that fits exactly stays. A length and its characters are separate items and may
        // be parted: after 71 words of ManyWords page 1 is filled to 998, the next length still
        // fits up to 1002, but 10 more bytes would reach 1012, so those characters open page 2.
        if (At + Item.size() > PageRoom) {
            Pages.emplace_back(PageRoom, 0);
            At = 0;
        }
        std::copy(Item.begin(), Item.end(), Pages.back().begin() + static_cast<std::ptrdiff_t>(At));
        At += Item.size();
    };
    // The order of the stream: the word count, each word as length and characters, then the space
    // set and the include set, each behind its length of 32.
    Put(Le32(static_cast<std::uint32_t>(Params.StopWords.size())));
    for (const std::string& Word : Params.StopWords) {
        Put(Le32(static_cast<std::uint32_t>(Word.size())));
        Put(TBytes(Word.begin(), Word.end()));
    }
    for (const auto* Set : {&Params.SpaceChars, &Params.IncludeChars}) {
        Put(Le32(32));
        Put(TBytes(Set->begin(), Set->end()));
    }
    return Pages;
}

bool SameParams(const TTextIndexParams& A, const TTextIndexParams& B) {
    return A.StopWords == B.StopWords && A.SpaceChars == B.SpaceChars && A.IncludeChars == B.IncludeChars;
}

class ParameterChain : public ::testing::Test {
protected:
    // The order of these members matters: the table is built after the engine and the directory
    // and destroyed before them, so its files lie in a directory that still exists.
    StartedEngine Started;
    TempDir Dir;
    TIndexTable T{Dir.path().string()};

    void SetUp() override { CreateIndexFile(T.Index, ZapstPrimary(), {PoNazivu()}, NazivTextIndex()); }

    void Store(const TTextIndexParams& Params) {
        // A failed assertion here leaves only Store, not the test that called it.
        ASSERT_TRUE(T.Index.WriteTextIndexParams(nullptr, Params));
        T.Index.FlushBuffers(false);
        // The header holds the number of the first chain page, so without this write a reopened
        // file would not lead to the pages just flushed.
        T.Index.WriteHeader(false);
    }
    TErrorCode ReadAgain() {
        // The reopen stands outside ErrorCodeOf, so the code returned comes from reading the chain
        // alone; 0 means that it was read.
        T.ReopenIndex();
        TTextIndexParams Read;
        return ErrorCodeOf([&] { T.Index.ReadTextIndexParams(nullptr, Read); });
    }
};

TEST_F(ParameterChain, ASmallStreamEqualsTheHandWrittenPage) {
    TTextIndexParams Read;
    // An index without a chain is an ordinary result and not an error.
    EXPECT_EQ(T.Index.ReadTextIndexParams(nullptr, Read), TParamsRead::NoChain);
    Store(SmallParams());
    EXPECT_EQ(T.Index.GetDataRootPage(TextIndexNumber), 1u);
    const TBytes Bytes = ReadFileBytes(T.IndexPath);
    // The stream takes 4 + 6 + 7 + 2 x 36 = 89 bytes, so one page is enough.
    ASSERT_EQ(Bytes.size(), 0x6200u + Page);
    EXPECT_EQ(Slice(Bytes, 0x6200, Page), ReadHexFixture("text_params_page.hex"));

    T.ReopenIndex();
    ASSERT_EQ(T.Index.ReadTextIndexParams(nullptr, Read), TParamsRead::Read);
    EXPECT_TRUE(SameParams(Read, SmallParams()));
}

TEST_F(ParameterChain, ThreeHundredWordsSpanPagesWithNoItemSplit) {
    const TTextIndexParams Params = ManyWords();
    Store(Params);
    const std::vector<TBytes> Expected = ExpectedChain(Params);
    ASSERT_GT(Expected.size(), 3u);
    // Comparing the counts first also keeps the loop below from reading past the end of the file.
    ASSERT_EQ(T.Index.GetPageCount(), Expected.size());
    for (std::uint32_t n = 1; n <= Expected.size(); ++n) {
        const TBytes Image = FileBytes(T.IndexPath, PageAt(n, Page), Page);
        EXPECT_EQ(Image[0], PageTextParams) << n;
        // The file had no pages before, so the chain takes consecutive numbers: each page links to
        // the next, and the last one to 0.
        EXPECT_EQ(Slice(Image, 7, 4), Le32(n < Expected.size() ? n + 1 : 0)) << n;
        EXPECT_EQ(Slice(Image, 13, PageRoom), Expected[n - 1]) << n;
    }
    T.ReopenIndex();
    TTextIndexParams Read;
    ASSERT_EQ(T.Index.ReadTextIndexParams(nullptr, Read), TParamsRead::Read);
    EXPECT_TRUE(SameParams(Read, Params));

    // Written again, shorter: the chain is reused from its first page.
    Store(SmallParams());
    // The shorter stream fits in the first page of the old chain, so the file does not grow.
    EXPECT_EQ(T.Index.GetPageCount(), Expected.size());
    T.ReopenIndex();
    ASSERT_EQ(T.Index.ReadTextIndexParams(nullptr, Read), TParamsRead::Read);
    EXPECT_TRUE(SameParams(Read, SmallParams()));
}

TEST_F(ParameterChain, DamagedChainsAreRefusedAndNeverHang) {
    Store(ManyWords());
    const std::uint32_t Pages = T.Index.GetPageCount();
    const TBytes Sound = ReadFileBytes(T.IndexPath);
    // Each patch hits one spot: offset 0 of a page is its type, 7 its link, 13 the first data
    // bytes. On page 1 those are the word count, and 13 + 4 is the length of the first word.
    struct Case {
        const char* Name;
        std::size_t At;
        TBytes Bytes;
    } Cases[] = {
        {"a chain page of type 2", PageAt(2, Page), {PageLeaf}},
        {"a cycle of two pages", PageAt(2, Page, 7), Le32(1)},
        {"a link beyond the page count", PageAt(1, Page, 7), Le32(Pages + 1)},
        {"a link to page 0 while words remain", PageAt(2, Page, 7), Le32(0)},
        {"a stop word of 256 characters", PageAt(1, Page, 13 + 4), Le32(256)},
        {"more words than the stream holds", PageAt(1, Page, 13), Le32(400)},
        {"a negative word count", PageAt(1, Page, 13), Le32(0x80000000u)},
        {"the largest word count", PageAt(1, Page, 13), Le32(0x7FFFFFFFu)},
    };
    for (const Case& C : Cases) {
        // Each case starts from the sound bytes, which are written back after it.
        PatchFile(T.IndexPath, C.At, C.Bytes);
        EXPECT_EQ(ReadAgain(), REZEZO_INDEXCORRUPT) << C.Name;
        WriteFileBytes(T.IndexPath, Sound);
    }
    // With the bytes restored the chain reads again, so the refusals above came from the patches
    // and not from something left behind.
    EXPECT_EQ(ReadAgain(), 0);

    // A write that the damaged chain could not take changes no page.
    for (const Case& C : {Cases[0], Cases[1], Cases[2]}) {
        PatchFile(T.IndexPath, C.At, C.Bytes);
        const TMD5Digest Before = FileDigest(T.IndexPath);
        T.ReopenIndex();
        // 300 words need the whole chain, so the writer has to follow it through pages 1 and 2,
        // where the damage lies.
        EXPECT_EQ(ErrorCodeOf([&] { T.Index.WriteTextIndexParams(nullptr, ManyWords()); }), REZEZO_INDEXCORRUPT)
            << C.Name;
        // Nothing waits to be flushed and the header is unmarked: the chain was found bad before
        // any page was changed. A refusal halfway through would leave a mix of old and new words.
        EXPECT_FALSE(T.Index.FlushBuffers(false)) << C.Name;
        EXPECT_FALSE(T.Index.GetHeaderMarked()) << C.Name;
        EXPECT_EQ(FileDigest(T.IndexPath), Before) << C.Name;
        WriteFileBytes(T.IndexPath, Sound);
    }

    // The sets must be 32 bytes: the small stream's first set length is at
    // 4 + 6 + 7 = 17.
    Store(SmallParams());
    // One less than the 32 bytes a set must have. Type, links and words are all sound here, so
    // only the check of the set length can refuse it.
    PatchFile(T.IndexPath, PageAt(1, Page, 13 + 17), Le32(31));
    EXPECT_EQ(ReadAgain(), REZEZO_INDEXCORRUPT);
}

TEST_F(ParameterChain, EmptyingDropsTheChainAndKeepsTheDefinitions) {
    Store(ManyWords());
    // A root other than 0 is put in place so that its reset by Truncate can be seen.
    T.Index.SetRootPage(1, 2);
    T.Index.WriteHeader(false);
    const TBytes Descriptors = FileBytes(T.IndexPath, 512, 0x6000);
    // Read after the last header write, so that the comparison below counts only the one write
    // that follows the emptying.
    const std::uint32_t Counter = T.Index.GetIndexHeader().ChangeCounter();

    T.Index.Truncate();
    // The cached pages belong to the content just removed and are dropped before the header is
    // written.
    T.Index.FreeBuffers();
    EXPECT_TRUE(T.Index.WriteHeader(false));
    EXPECT_EQ(ReadFileBytes(T.IndexPath).size(), 0x6200u);
    T.ReopenIndex();
    T.Index.VerifyFile();
    TTextIndexParams Read;
    EXPECT_EQ(T.Index.ReadTextIndexParams(nullptr, Read), TParamsRead::NoChain);
    EXPECT_EQ(T.Index.GetPageCount(), 0u);
    EXPECT_EQ(T.Index.GetRootPage(1), 0u);
    EXPECT_EQ(T.Index.GetIndexHeader().ChangeCounter(), Counter + 1);  // kept, then the write
    EXPECT_EQ(FileBytes(T.IndexPath, 512, 0x6000), Descriptors);
}

// ---- Encryption ----

// A table with a leaf page and the small parameter chain, in Dir.
void FillTable(TIndexTable& T) {
    CreateIndexFile(T.Index, ZapstPrimary(), {PoNazivu()}, NazivTextIndex());
    TPage* Leaf = nullptr;
    // In a file without pages this becomes page 1, so the parameter chain written further down
    // gets page 2.
    ASSERT_TRUE(T.Index.NewPage(nullptr, 1, Leaf));
    Leaf->SetPageType(PageRootLeaf);
    for (std::uint32_t i = 1; i <= 3; ++i) {
        // The key is 36 bytes long: the has-value byte, the text, whose first letter runs B, C, D
        // so that the entries ascend, and in the last four bytes the RecordID.
        TBytes Key(36, 0);
        Key[0] = 1;
        Key[1] = std::uint8_t('A' + i);
        Key[35] = std::uint8_t(i);
        std::uint32_t Position = i - 1;
        Leaf->InsertEntry(Key.data(), Position);
        Leaf->SetEntryPointer(Position, i);
        Leaf->UpdateEntryCompression(Position, true);
    }
    // The page was filled directly, so nothing else has made it the root of index 1.
    T.Index.SetRootPage(1, Leaf->Number);
    T.Index.ReleaseBuffer(Leaf);
    ASSERT_TRUE(T.Index.WriteTextIndexParams(nullptr, SmallParams()));
    T.Index.FlushBuffers(false);
    T.Index.WriteHeader(false);
}

TEST(IndexFile, EncryptedFileIsOneBlowfishChainPerArea) {
    StartedEngine Started;
    TempDir PlainDir;
    TempDir SecretDir;
    TIndexTable Plain(PlainDir.path().string());
    TIndexTable Secret(SecretDir.path().string(), ArtikliInfo(), ArtikliFields(), "geslo");
    // Both tables are filled by the same calls, so their plain bytes agree and any difference
    // between the files comes from the encryption.
    FillTable(Plain);
    FillTable(Secret);
    const TBytes P = ReadFileBytes(Plain.IndexPath);
    const TBytes S = ReadFileBytes(Secret.IndexPath);
    ASSERT_EQ(P.size(), 0x6200u + 2 * Page);
    ASSERT_EQ(S.size(), P.size());

    // The cipher key is the 16-byte MD5 digest of the password, not the password itself.
    TMD5Digest Key{};
    MD5DigestString("geslo", Key);
    struct Area {
        std::size_t From;
        std::size_t Count;
    } Areas[] = {{0, 512}, {512, 0x6000}, {0x6200, Page}, {0x6200 + Page, Page}};
    // Header, descriptor area and each page are compared separately because each chain starts anew
    // from a zero IV. A chain that ran on from one area into the next would differ from the second
    // area onwards.
    for (const Area& A : Areas)
        EXPECT_EQ(Slice(S, A.From, A.Count), OracleBlowfishCBC(Key.data(), 16, Slice(P, A.From, A.Count))) << A.From;

    // The data header, never enciphered, says so.
    EXPECT_EQ(FileBytes(Secret.DataPath, 172, 1), TBytes{1});
    // The index is closed first and opened last, because its open depends on the header of the
    // data file.
    Secret.Index.CloseFile();
    Secret.Data.CloseFile();
    Secret.Data.OpenFile();
    EXPECT_TRUE(Secret.Data.IsEncrypted());
    Secret.Index.OpenFile();
    Secret.Index.VerifyFile();
    Plain.ReopenIndex();
    for (std::uint32_t n : {0u, 1u, 31u}) EXPECT_EQ(Secret.Index.GetIndexDesc(n).Bytes, Plain.Index.GetIndexDesc(n).Bytes);
    // Page 1 is the leaf and page 2 the parameter chain. Header and content must both match the
    // plain table after deciphering.
    for (std::uint32_t n : {1u, 2u}) {
        TPage* Read = nullptr;
        TPage* Expected = nullptr;
        ASSERT_TRUE(Secret.Index.GetPage(nullptr, 1, n, Read));
        ASSERT_TRUE(Plain.Index.GetPage(nullptr, 1, n, Expected));
        EXPECT_EQ(Read->GetPageHeader().Bytes, Expected->GetPageHeader().Bytes);
        EXPECT_TRUE(Read->SameAs(*Expected));
        Secret.Index.ReleaseBuffer(Read);
        Plain.Index.ReleaseBuffer(Expected);
    }
    TTextIndexParams Params;
    ASSERT_EQ(Secret.Index.ReadTextIndexParams(nullptr, Params), TParamsRead::Read);
    EXPECT_TRUE(SameParams(Params, SmallParams()));
}

}  // namespace
}  // namespace rezezo
