// Index pages: golden page images written through the cache, the codec in
// all four compression modes over one table of cases, the compression
// counts kept on insert and removal, capacity, and damaged pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/tables/index_file.h"
#include "engine/core/tables/index_file_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace rezezo {
namespace {

using namespace korvex::testing;

using TBytes = std::vector<std::uint8_t>;

TBytes Bytes(const std::string& Text) { return TBytes(Text.begin(), Text.end()); }

TBytes Concat(std::initializer_list<TBytes> Parts) {
    TBytes All;
    for (const TBytes& Part : Parts) All.insert(All.end(), Part.begin(), Part.end());
    return All;
}

// Appends Key with Pointer (and Count on inner pages) and keeps the counts.
void Append(TPage& Page, const TBytes& Key, std::uint32_t Pointer, std::uint32_t Count = 0) {
    std::uint32_t Position = Page.GetEntryCount();
    Page.InsertEntry(Key.data(), Position);
    Page.SetEntryPointer(Position, Pointer);
    Page.SetSubtreeCount(Position, Count);
    Page.UpdateEntryCompression(Position, true);
}

constexpr std::uint32_t GoldenPageSize = 1024;

// Index n of the golden pages' table has shape n - 1; page n is its page.
const std::vector<TPageShape> GoldenShapes = {
    {4, true, icDuplicateByte},
    {4, true, icFull},
    {8, false, icTrailingByte},
    {8, true, icTrailingByte},
    {4, true, icNone},
    {4, true, icNone, true},
    {8, false, icFull},
    {8, false, icDuplicateByte},
    {4, true, icNone},
};

// The golden pages, written through the cache; the table is left open.
void WriteGoldenPages(TIndexTable& T) {
    CreateShapedIndexFile(T, GoldenShapes);
    const TBytes Keys[] = {Bytes("ABCD"), Bytes("ABCE"), Bytes("ABDA")};
    // Two key bytes, two zeros and the RecordID, as a non-unique index
    // keeps them.
    const TBytes NonUniqueKeys[] = {{'A', 'B', 0, 0, 1, 0, 0, 0}, {'A', 'B', 0, 0, 2, 0, 0, 0}, {'A', 'C', 0, 0, 3, 0, 0, 0}};
    for (std::uint8_t n = 1; n <= GoldenShapes.size(); ++n) {
        TPage* Page = nullptr;
        ASSERT_TRUE(T.Index.NewPage(nullptr, n, Page));
        ASSERT_EQ(Page->Number, n);
        if (n <= 2 || n == 9) {
            Page->SetPageType(PageRootLeaf);
            for (std::uint32_t i = 0; i < 3; ++i) Append(*Page, Keys[i], i + 1);
        } else if (n >= 7) {
            Page->SetPageType(PageRootLeaf);
            for (std::uint32_t i = 0; i < 3; ++i) Append(*Page, NonUniqueKeys[i], i + 1);
        } else if (n <= 4) {
            Page->SetPageType(PageRootLeaf);
            Append(*Page, {0x41, 0, 0, 0, 0, 0, 0, 0}, 5);
        } else if (n <= 6) {
            Page->SetPageType(PageRootInner);
            Append(*Page, Keys[0], 7, 100);
            Append(*Page, Keys[1], 8, 200);
        }
        T.Index.ReleaseBuffer(Page);
    }
    T.Index.FlushBuffers(false);
    T.Index.WriteHeader(false);
}

TEST(IndexPage, GoldenPagesOnDisk) {
    StartedEngine Started;
    TempDir Dir;
    TIndexTable T(Dir.path().string());
    WriteGoldenPages(T);
    const TBytes Header = {0x03, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    auto Page = [](std::initializer_list<TBytes> Parts) {
        TBytes Image = Concat(Parts);
        Image.resize(GoldenPageSize, 0);
        return Image;
    };
    const TBytes Expected[] = {
        // icDuplicateByte: d = 0, 3, 2; 9 + 6 + 7 = 0x16 bytes
        Page({Header, {0x16, 0}, {0x00, 'A', 'B', 'C', 'D', 1, 0, 0, 0}, {0x03, 'E', 2, 0, 0, 0},
              {0x02, 'D', 'A', 3, 0, 0, 0}}),
        // icFull: 10 + 7 + 8 = 0x19 bytes
        Page({Header, {0x19, 0}, {0x00, 0x00, 'A', 'B', 'C', 'D', 1, 0, 0, 0}, {0x03, 0x00, 'E', 2, 0, 0, 0},
              {0x02, 0x00, 'D', 'A', 3, 0, 0, 0}}),
        // non-unique icTrailingByte: three zeros before the RecordID dropped,
        // the RecordID's zero bytes kept
        Page({{0x03, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0}, {0x03, 'A', 0, 0, 0, 0, 5, 0, 0, 0}}),
        // unique icTrailingByte: all seven zeros dropped
        Page({{0x03, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x06, 0}, {0x07, 'A', 5, 0, 0, 0}}),
        // inner page: key, child, count: K + 8
        Page({{0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {'A', 'B', 'C', 'D', 7, 0, 0, 0, 100, 0, 0, 0},
              {'A', 'B', 'C', 'E', 8, 0, 0, 0, 200, 0, 0, 0}}),
        // inner page of an index without counts: K + 4
        Page({{0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {'A', 'B', 'C', 'D', 7, 0, 0, 0},
              {'A', 'B', 'C', 'E', 8, 0, 0, 0}}),
        // non-unique icFull: d, t, key bytes d..K-5-t, the RecordID, the
        // record number; 12 + 10 + 11 = 0x21 bytes
        Page({Header, {0x21, 0},
              // d = 0; t = 2 zeros before the RecordID
              {0x00, 0x02, 'A', 'B', 1, 0, 0, 0, 1, 0, 0, 0},
              // d = 4 leaves K - d = 4, under 5: no zeros counted, the
              // RecordID as plain key bytes
              {0x04, 0x00, 2, 0, 0, 0, 2, 0, 0, 0},
              // d = 1; t = 2
              {0x01, 0x02, 'C', 3, 0, 0, 0, 3, 0, 0, 0}}),
        // non-unique icDuplicateByte: d, key bytes d..K-1 with the RecordID,
        // the record number; 13 + 9 + 12 = 0x22 bytes
        Page({Header, {0x22, 0}, {0x00, 'A', 'B', 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, {0x04, 2, 0, 0, 0, 2, 0, 0, 0},
              {0x01, 'C', 0, 0, 3, 0, 0, 0, 3, 0, 0, 0}}),
        // icNone leaf: key, record number, K + 4 each; no packed size
        Page({Header, {0, 0}, {'A', 'B', 'C', 'D', 1, 0, 0, 0}, {'A', 'B', 'C', 'E', 2, 0, 0, 0},
              {'A', 'B', 'D', 'A', 3, 0, 0, 0}}),
    };
    ASSERT_EQ(ReadFileBytes(T.IndexPath).size(), PageAt(10, GoldenPageSize));
    for (std::uint32_t n = 1; n <= 9; ++n)
        EXPECT_EQ(FileBytes(T.IndexPath, PageAt(n, GoldenPageSize), GoldenPageSize), Expected[n - 1]) << "page " << n;

    // Read back, the entries are whole again.
    T.ReopenIndex();
    TPage* Read = nullptr;
    ASSERT_TRUE(T.Index.GetPage(nullptr, 2, 2, Read));
    ASSERT_EQ(Read->GetEntryCount(), 3);
    EXPECT_EQ(TBytes(Read->GetEntryKey(3), Read->GetEntryKey(3) + 4), Bytes("ABDA"));
    EXPECT_EQ(Read->GetEntryPointer(3), 3u);
    EXPECT_EQ(Read->GetPackedSize(), 0x19u);
    T.Index.ReleaseBuffer(Read);
    ASSERT_TRUE(T.Index.GetPage(nullptr, 5, 5, Read));
    EXPECT_EQ(Read->GetSubtreeCount(2), 200u);
    EXPECT_EQ(Read->GetRecordTotal(), 300u);
    EXPECT_EQ(Read->GetRecordsBefore(2), 100u);
    T.Index.ReleaseBuffer(Read);
    ASSERT_TRUE(T.Index.GetPage(nullptr, 7, 7, Read));
    ASSERT_EQ(Read->GetEntryCount(), 3);
    for (std::uint32_t i = 1; i <= 3; ++i) {
        const TBytes RecordID{static_cast<std::uint8_t>(i), 0, 0, 0};
        const TBytes Key(Read->GetEntryKey(i), Read->GetEntryKey(i) + 8);
        EXPECT_EQ(Key, Concat({{'A', static_cast<std::uint8_t>(i == 3 ? 'C' : 'B'), 0, 0}, RecordID})) << i;
        EXPECT_EQ(Read->GetEntryPointer(i), i);
    }
    EXPECT_EQ(Read->GetPackedSize(), 0x21u);
    T.Index.ReleaseBuffer(Read);
}

// ---- The codec over one table of cases ----

// Sorted distinct keys of K bytes with long shared prefixes, long runs of
// trailing zeros (before the RecordID of a non-unique key) and zero
// RecordID bytes.
std::vector<TBytes> MakeKeys(std::uint32_t K, bool Unique, std::mt19937& Rng) {
    const std::uint32_t Body = Unique || K < 4 ? K : K - 4;
    auto Random = [&](TBytes& Key, std::uint32_t From, std::uint32_t To) {
        for (std::uint32_t j = From; j < To; ++j) Key[j] = Rng() % 4 == 0 ? 0 : std::uint8_t(Rng());
    };
    std::vector<TBytes> Keys = {TBytes(K, 0)};
    for (int i = 0; i < 48; ++i) {
        TBytes Key(K, 0);
        switch (i % 4) {
            case 0: Random(Key, 0, K); break;
            case 1: {  // a previous key changed at or after 254 bytes when K allows
                Key = Keys[Rng() % Keys.size()];
                const std::uint32_t At = K > 300 ? 254 + Rng() % 40 : Rng() % K;
                Key[At] = std::uint8_t(Key[At] + 1 + Rng() % 200);
                break;
            }
            case 2: {  // trailing zeros, up to 258 of them
                const std::uint32_t Zeros = std::min<std::uint32_t>(Body, 200 + Rng() % 59);
                Random(Key, 0, Body - Zeros);
                if (Body > Zeros) Key[Body - Zeros - 1] = 1;
                Random(Key, Body, K);
                break;
            }
            default:  // random, RecordID bytes zero
                Random(Key, 0, Body);
        }
        Keys.push_back(Key);
    }
    std::sort(Keys.begin(), Keys.end());
    Keys.erase(std::unique(Keys.begin(), Keys.end()), Keys.end());
    return Keys;
}

struct TSeen {
    std::uint32_t MaxD = 0;
    std::uint32_t MaxT = 0;
};

// The counts kept step by step equal the counts computed afresh.
void ExpectCountsKept(TIndexFile& Index, const TPage& Page, std::uint8_t Tag, TSeen& Seen) {
    auto Fresh = Index.NewDetachedPage(Tag);
    Fresh->Assign(Page);
    Fresh->RecalcPackedSize();
    ASSERT_EQ(Page.GetPackedSize(), Fresh->GetPackedSize());
    for (std::uint32_t i = 1; i <= Page.GetEntryCount(); ++i) {
        ASSERT_EQ(Page.GetEntryDuplicates(i), Fresh->GetEntryDuplicates(i)) << "entry " << i;
        ASSERT_EQ(Page.GetEntryTrailing(i), Fresh->GetEntryTrailing(i)) << "entry " << i;
        Seen.MaxD = std::max<std::uint32_t>(Seen.MaxD, Page.GetEntryDuplicates(i));
        Seen.MaxT = std::max<std::uint32_t>(Seen.MaxT, Page.GetEntryTrailing(i));
    }
}

// Saved, loaded and saved again: the same entries and the same image.
void ExpectRoundTrip(TIndexFile& Index, TPage& Page, std::uint8_t Tag) {
    TBytes Image(Index.PageSize());
    Page.SaveToImage(Image.data());
    auto Loaded = Index.NewDetachedPage(Tag);
    Loaded->LoadFromImage(Image.data());
    ASSERT_EQ(Loaded->GetPageHeader().Bytes, Page.GetPageHeader().Bytes);
    ASSERT_EQ(Loaded->GetPackedSize(), Page.GetPackedSize());
    ASSERT_EQ(Loaded->GetEntryCount(), Page.GetEntryCount());
    const std::uint32_t K = Page.GetKeyLength();
    for (std::uint32_t i = 1; i <= Page.GetEntryCount(); ++i) {
        ASSERT_EQ(TBytes(Loaded->GetEntryKey(i), Loaded->GetEntryKey(i) + K),
                  TBytes(Page.GetEntryKey(i), Page.GetEntryKey(i) + K))
            << "entry " << i;
        ASSERT_EQ(Loaded->GetEntryPointer(i), Page.GetEntryPointer(i));
        ASSERT_EQ(Loaded->GetSubtreeCount(i), Page.GetSubtreeCount(i));
        ASSERT_EQ(Loaded->GetEntryDuplicates(i), Page.GetEntryDuplicates(i));
        ASSERT_EQ(Loaded->GetEntryTrailing(i), Page.GetEntryTrailing(i));
    }
    TBytes Again(Image.size());
    Loaded->SaveToImage(Again.data());
    ASSERT_EQ(Again, Image);
}

void RunCodecCase(TIndexFile& Index, std::uint8_t Tag, std::mt19937& Rng, TSeen& Seen) {
    auto Page = Index.NewDetachedPage(Tag);
    const std::uint32_t K = Page->GetKeyLength();
    const std::vector<TBytes> Keys = MakeKeys(K, Page->GetUnique(), Rng);
    Page->SetPageType(PageLeaf);

    // Inserted in random order, each at its sorted place.
    std::vector<std::size_t> Order(Keys.size());
    for (std::size_t i = 0; i < Order.size(); ++i) Order[i] = i;
    std::shuffle(Order.begin(), Order.end(), Rng);
    std::set<std::size_t> In;
    for (std::size_t k : Order) {
        auto Position = static_cast<std::uint32_t>(std::distance(In.begin(), In.lower_bound(k)));
        Page->InsertEntry(Keys[k].data(), Position);
        Page->SetEntryPointer(Position, static_cast<std::uint32_t>(k + 1));
        Page->UpdateEntryCompression(Position, true);
        In.insert(k);
        ASSERT_NO_FATAL_FAILURE(ExpectCountsKept(Index, *Page, Tag, Seen)) << "insert " << k;
    }
    for (int Removals = 0; Removals < 12; ++Removals) {
        std::uint32_t i = 1 + Rng() % Page->GetEntryCount();
        Page->UpdateEntryCompression(i, false);
        Page->DeleteEntry(i);
        ASSERT_NO_FATAL_FAILURE(ExpectCountsKept(Index, *Page, Tag, Seen)) << "removal " << Removals;
    }
    while (Page->IsOverfull()) {
        std::uint32_t Last = Page->GetEntryCount();
        Page->UpdateEntryCompression(Last, false);
        Page->DeleteEntry(Last);
    }
    ASSERT_GE(Page->GetEntryCount(), 2);
    ASSERT_NO_FATAL_FAILURE(ExpectRoundTrip(Index, *Page, Tag));

    // An inner page of the same index holds whole keys with their counts.
    auto Inner = Index.NewDetachedPage(Tag);
    Inner->SetPageType(PageInner);
    for (std::uint32_t i = 0; i < Inner->GetCapacity() && i < Keys.size(); ++i)
        Append(*Inner, Keys[i], i + 2, 1000 * i);
    ASSERT_FALSE(Inner->IsOverfull());
    EXPECT_EQ(Inner->GetPackedSize(), 0u);
    ASSERT_NO_FATAL_FAILURE(ExpectRoundTrip(Index, *Inner, Tag));
}

TEST(IndexPage, CodecInEveryModeKeepsEntriesAndCounts) {
    StartedEngine Started;
    struct Size {
        std::uint32_t PageSize;
        std::uint16_t K;
    } Sizes[] = {{1024, 1}, {1024, 5}, {1024, 68}, {1024, 337}, {16384, 4106}};
    std::mt19937 Rng(1060);
    for (const Size& S : Sizes) {
        TempDir Dir;
        TDataTableInfo Info = ArtikliInfo();
        Info.IndexPageSize = S.PageSize;
        TIndexTable T(Dir.path().string(), Info);
        std::vector<TPageShape> Shapes;
        for (std::uint8_t Mode = icNone; Mode <= icFull; ++Mode)
            for (bool Unique : {true, false}) Shapes.push_back({S.K, Unique, Mode});
        CreateShapedIndexFile(T, Shapes);
        for (std::uint8_t Tag = 1; Tag <= Shapes.size(); ++Tag) {
            const TPageShape& Shape = Shapes[Tag - 1];
            TSeen Seen;
            RunCodecCase(T.Index, Tag, Rng, Seen);
            const std::string Case = "K " + std::to_string(S.K) + ", mode " + std::to_string(Shape.Compression) +
                                     (Shape.Unique ? ", unique" : ", non-unique");
            ASSERT_FALSE(HasFatalFailure()) << Case;
            if (S.K > 300) {
                const bool Duplicates = Shape.Compression == icDuplicateByte || Shape.Compression == icFull;
                const bool Trailing = Shape.Compression == icTrailingByte || Shape.Compression == icFull;
                EXPECT_EQ(Seen.MaxD, Duplicates ? 254u : 0u) << Case;
                EXPECT_EQ(Seen.MaxT, Trailing ? 254u : 0u) << Case;
            }
        }
    }
}

TEST(IndexPage, CapacityOfInnerPagesAndUncompressedLeaves) {
    StartedEngine Started;
    TempDir Dir;
    TIndexTable T(Dir.path().string());
    CreateShapedIndexFile(T, {{12, true, icNone}, {12, true, icNone, true}});
    struct Case {
        std::uint8_t Tag;
        std::uint8_t Type;
        std::uint32_t Capacity;
    } Cases[] = {{1, PageInner, 50}, {2, PageInner, 63}, {1, PageLeaf, 63}, {2, PageRootLeaf, 63}};
    for (const Case& C : Cases) {
        auto Page = T.Index.NewDetachedPage(C.Tag);
        Page->SetPageType(C.Type);
        EXPECT_EQ(Page->GetCapacity(), C.Capacity);
        TBytes Key(12, 0);
        for (std::uint32_t i = 0; i < C.Capacity; ++i) {
            Key[11] = std::uint8_t(i);
            Append(*Page, Key, i + 1, 1);
        }
        EXPECT_FALSE(Page->IsOverfull());
        Append(*Page, Key, 99, 1);
        EXPECT_TRUE(Page->IsOverfull());
        TBytes Image(GoldenPageSize);
        EXPECT_EQ(ErrorCodeOf([&] { Page->SaveToImage(Image.data()); }), REZEZO_INDEXCORRUPT);
    }
}

// A flush's work image holds whatever memory it was given: the save
// writes every byte of it, zero past the entries, for each kind of page.
TEST(IndexPage, ASavedImageIsWholeWhateverTheImageHeldBefore) {
    StartedEngine Started;
    TempDir Dir;
    TIndexTable T(Dir.path().string());
    CreateShapedIndexFile(T, {{4, true, icNone}, {8, false, icFull}});
    struct Case {
        const char* Name;
        std::uint8_t Tag;
        std::uint8_t Type;
        std::uint32_t Entries;
    } Cases[] = {{"plain leaf", 1, PageLeaf, 5},    {"inner with counts", 1, PageInner, 5},
                 {"compressed leaf", 2, PageLeaf, 5}, {"empty leaf", 1, PageLeaf, 0},
                 {"text parameters", 1, PageTextParams, 0}};
    for (const Case& C : Cases) {
        auto Page = T.Index.NewDetachedPage(C.Tag);
        Page->SetPageType(C.Type);
        for (std::uint32_t i = 0; i < C.Entries; ++i) {
            TBytes Key(Page->GetKeyLength(), 0);
            Key[0] = std::uint8_t('A' + i);
            Append(*Page, Key, i + 1, 7);
        }
        if (C.Type == PageTextParams) {
            // A short data area: the rest of the page is the save's to clear.
            Page->SetSize(10);
            std::fill_n(Page->Data.get(), 10, std::uint8_t(0x5C));
        }
        TBytes Clean(T.Index.PageSize(), 0);
        Page->SaveToImage(Clean.data());
        TBytes Dirty(T.Index.PageSize(), 0xA5);
        Page->SaveToImage(Dirty.data());
        EXPECT_EQ(Dirty, Clean) << C.Name;
        EXPECT_EQ(Clean.back(), 0) << C.Name;
    }
}

// A page's entries and header as they stand, with its changed flag.
struct TPageState {
    TBytes Header;
    TBytes Entries;
    bool Dirty;
    bool operator==(const TPageState&) const = default;
};

TPageState StateOf(const TPage& Page) {
    return {TBytes(Page.GetPageHeader().Bytes.begin(), Page.GetPageHeader().Bytes.end()),
            TBytes(Page.Data.get(), Page.Data.get() + Page.DataSize), bool(Page.Dirty)};
}

TEST(IndexPage, EntriesMovedInOneGoAreThoseInsertedOneByOne) {
    StartedEngine Started;
    TempDir Dir;
    TIndexTable T(Dir.path().string());
    // A compressed leaf whose entries carry d and t, and inner pages with
    // and without sub-tree counts.
    CreateShapedIndexFile(T, {{8, true, icFull}, {8, true, icNone}, {8, true, icNone, true}, {12, true, icNone}});
    struct Shape {
        std::uint8_t Tag;
        std::uint8_t Type;
    } Shapes[] = {{1, PageLeaf}, {2, PageInner}, {3, PageInner}};
    // Entries First..First + Count - 1 of a page of FromCount entries go
    // after the first Position entries of a page of ToCount.
    struct Move {
        const char* Name;
        std::uint32_t FromCount, First, Count, ToCount, Position;
    } Moves[] = {
        {"split of 7: the last 3", 7, 5, 3, 0, 0},
        {"split of 8: the last 4", 8, 5, 4, 0, 0},
        {"split of 2: the last one", 2, 2, 1, 0, 0},
        {"a page of one entry moves whole", 1, 1, 1, 0, 0},
        {"merge into a right neighbour of 3", 4, 1, 4, 3, 0},
        {"the first 2 to the end of 3", 5, 1, 2, 3, 3},
        {"between entries of a neighbour", 6, 2, 3, 3, 1},
        {"a position past the count lands at the end", 3, 1, 3, 2, 9},
    };
    auto KeyOf = [](std::uint32_t Group, std::uint32_t i) {
        // A shared head and zero tail: the counts are neither 0 nor the key.
        return TBytes{'K', std::uint8_t('A' + Group), std::uint8_t('0' + i / 10), std::uint8_t('0' + i % 10), 0, 0, 0, 0};
    };
    for (const Shape& S : Shapes)
        for (const Move& M : Moves) {
            SCOPED_TRACE(testing::Message() << "index " << int(S.Tag) << ": " << M.Name);
            auto Filled = [&](std::uint32_t Group, std::uint32_t Count) {
                auto Page = T.Index.NewDetachedPage(S.Tag);
                Page->SetPageType(S.Type);
                for (std::uint32_t i = 1; i <= Count; ++i) Append(*Page, KeyOf(Group, i), 100 * Group + i, 1000 * i);
                Page->Dirty = false;
                return Page;
            };
            auto From = Filled(1, M.FromCount);
            if (S.Type == PageLeaf && M.FromCount > 1) ASSERT_NE(From->GetEntryDuplicates(M.FromCount), 0u);
            auto Expected = Filled(2, M.ToCount);
            auto Moved = Filled(2, M.ToCount);
            for (std::uint32_t j = 0; j < M.Count; ++j) {
                std::uint32_t Position = std::min(M.Position, M.ToCount) + j;
                Expected->InsertEntry(From->GetEntryKey(M.First + j), Position);
                Expected->SetEntryPointer(Position, From->GetEntryPointer(M.First + j));
                Expected->SetSubtreeCount(Position, From->GetSubtreeCount(M.First + j));
            }
            Moved->InsertEntriesFrom(*From, M.First, M.Count, M.Position);
            EXPECT_EQ(Moved->GetEntryCount(), M.ToCount + M.Count);
            EXPECT_TRUE(StateOf(*Moved) == StateOf(*Expected));

            auto Left = Filled(1, M.FromCount);
            for (std::uint32_t j = 0; j < M.Count; ++j) {
                std::uint32_t First = M.First;
                From->DeleteEntry(First);
            }
            Left->DeleteEntries(M.First, M.Count);
            EXPECT_TRUE(StateOf(*Left) == StateOf(*From));
        }

    // Entries that are not there, a page given to itself and nothing to
    // move change nothing.
    auto From = T.Index.NewDetachedPage(1);
    From->SetPageType(PageLeaf);
    for (std::uint32_t i = 1; i <= 4; ++i) Append(*From, KeyOf(1, i), i);
    From->Dirty = false;
    auto To = T.Index.NewDetachedPage(1);
    To->SetPageType(PageLeaf);
    const TPageState Before = StateOf(*To), FromBefore = StateOf(*From);
    EXPECT_EQ(ErrorCodeOf([&] { To->InsertEntriesFrom(*From, 3, 3, 0); }), REZEZO_INDEXCORRUPT);
    EXPECT_EQ(ErrorCodeOf([&] { To->InsertEntriesFrom(*From, 0, 1, 0); }), REZEZO_INDEXCORRUPT);
    EXPECT_EQ(ErrorCodeOf([&] { From->InsertEntriesFrom(*From, 1, 1, 0); }), REZEZO_INDEXCORRUPT);
    EXPECT_EQ(ErrorCodeOf([&] { From->DeleteEntries(2, 4); }), REZEZO_INDEXCORRUPT);
    EXPECT_EQ(ErrorCodeOf([&] { From->DeleteEntries(0xFFFFFFFFu, 2); }), REZEZO_INDEXCORRUPT);
    To->InsertEntriesFrom(*From, 1, 0, 0);
    From->DeleteEntries(1, 0);
    EXPECT_TRUE(StateOf(*To) == Before);
    EXPECT_TRUE(StateOf(*From) == FromBefore);
    // A page of another key length.
    auto Wider = T.Index.NewDetachedPage(4);
    Wider->SetPageType(PageInner);
    EXPECT_EQ(ErrorCodeOf([&] { Wider->InsertEntriesFrom(*From, 1, 1, 0); }), REZEZO_INDEXCORRUPT);
}

TEST(IndexPage, DamagedPagesRaiseBufferCorruptAndAreNotKept) {
    StartedEngine Started;
    TempDir Dir;
    TIndexTable T(Dir.path().string());
    WriteGoldenPages(T);
    T.Index.CloseFile();
    const TBytes Sound = ReadFileBytes(T.IndexPath);
    struct Case {
        const char* Name;
        std::uint32_t Page;
        std::size_t At;
        TBytes Bytes;
    } Cases[] = {
        {"entry count 60,000", 5, PageAt(5, GoldenPageSize, 1), Le16(60000)},
        {"entry count 60,000 on a compressed leaf", 1, PageAt(1, GoldenPageSize, 1), Le16(60000)},
        {"d above K", 1, PageAt(1, GoldenPageSize, 13 + 9), {5}},
        {"t above K - d", 2, PageAt(2, GoldenPageSize, 13 + 10 + 1), {2}},
        {"t into the RecordID of a non-unique key", 3, PageAt(3, GoldenPageSize, 13), {5}},
        {"a packed size other than the entries'", 1, PageAt(1, GoldenPageSize, 11), {0x17}},
        {"page type 9", 3, PageAt(3, GoldenPageSize), {9}},
        {"descriptor K 60,000", 1, IndexDescAt(1, 61), Le16(60000)},
        {"descriptor K 0", 5, IndexDescAt(5, 61), Le16(0)},
        {"descriptor compression 7", 1, IndexDescAt(1, 129), {7}},
    };
    for (const Case& C : Cases) {
        PatchFile(T.IndexPath, C.At, C.Bytes);
        T.Index.OpenFile();
        TPage* Page = nullptr;
        for (int Try = 0; Try < 2; ++Try)
            EXPECT_EQ(ErrorCodeOf([&] { T.Index.GetPage(nullptr, std::uint8_t(C.Page), C.Page, Page); }),
                      REZEZO_INDEXCORRUPT)
                << C.Name;
        // A page of a damaged index takes no entries either.
        if (C.At < 0x6200) {
            auto Detached = T.Index.NewDetachedPage(std::uint8_t(C.Page));
            std::uint32_t Position = 0;
            const TBytes Key(8, 0);
            EXPECT_EQ(ErrorCodeOf([&] { Detached->InsertEntry(Key.data(), Position); }), REZEZO_INDEXCORRUPT)
                << C.Name;
        }
        T.Index.CloseFile();
        WriteFileBytes(T.IndexPath, Sound);
    }
}

}  // namespace
}  // namespace rezezo
