/*
 * Walks the whole index file behind a cursor and returns a text for each broken rule it meets. The
 * active index is checked level by level from its root: page types, fill, links, key order, and
 * what each parent entry says of its child. The other trees and the two page chains are then
 * followed mainly to claim their pages. All walks share one owner table, which stops them on
 * repeated pages and, at the end, shows the pages nothing reached. The leaf keys and record
 * numbers gathered on the way stay in the checker for Keys().
 */
#include "engine/cursor/btree/btree_checker_testsupport.h"

#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>

#include "engine/core/engine_error.h"
#include "engine/core/tables/index_file_format.h"
#include "engine/core/tables/index_page.h"

namespace korvex::testing {

namespace {

using rezezo::TPage;

// Gives a pinned page back to its table instead of deleting it. A null TPinned carries the deleter
// too, but unique_ptr does not call it then.
struct TPageRelease {
    rezezo::TDataTable* Table;
    void operator()(TPage* Page) const { Table->ReleaseIndexPage(Page); }
};
using TPinned = std::unique_ptr<TPage, TPageRelease>;

// Reads page Number of index Tag, pinned; nullptr with a problem noted when
// it cannot be read.
class TPageReader {
public:
    TPageReader(rezezo::TDataCursor& Cursor, std::vector<std::string>& Problems)
        : Cursor(Cursor), Table(*Cursor.Table()), Problems(Problems) {}

    TPinned Read(std::uint8_t Tag, std::uint32_t Number, std::string_view What) {
        // Page 0 stands for no page, and numbers run up to the page count. The test comes before
        // the read so that a bad link becomes a noted problem.
        if (Number == 0 || Number > Table.GetIndexPageCount()) {
            Note(std::string(What) + " names page " + std::to_string(Number) + ", outside the file");
            return TPinned(nullptr, {&Table});
        }
        TPage* Pinned = nullptr;
        try {
            if (!Table.GetIndexPage(&Cursor, Tag, Pinned, Number)) {
                Note("page " + std::to_string(Number) + ": the read reported a change");
                return TPinned(nullptr, {&Table});
            }
        } catch (const rezezo::EREZEZOEngineError& Error) {
            // An engine error is turned into a problem, so one bad page does not end the check.
            // Other exceptions pass through.
            Note("page " + std::to_string(Number) + ": unreadable, error " + std::to_string(Error.ErrorCode));
            return TPinned(nullptr, {&Table});
        }
        return TPinned(Pinned, {&Table});
    }
    void Note(const std::string& Problem) { Problems.push_back(Problem); }

private:
    rezezo::TDataCursor& Cursor;
    rezezo::TDataTable& Table;
    std::vector<std::string>& Problems;
};

// Which part of the file each page belongs to; a second owner is a fault.
// Owners are numbered (index n as n + 1, then the chain kinds) so that
// checking after every operation makes no allocation per page.
constexpr std::uint8_t ParameterChainOwner = 33;
constexpr std::uint8_t FreeChainOwner = 34;

std::string OwnerName(std::uint8_t Owner) {
    if (Owner == ParameterChainOwner) return "the parameter chain";
    if (Owner == FreeChainOwner) return "the free chain";
    // Index n is stored as n + 1, which leaves 0 to mean a page nobody has claimed.
    return "index " + std::to_string(Owner - 1);
}

class TPageOwners {
public:
    // One slot more than there are pages, so a page number is its own subscript; slot 0 is unused.
    TPageOwners(std::uint32_t Count, std::vector<std::string>& Problems) : Owner(Count + 1), Problems(Problems) {}
    // False when Number is outside the file or already owned.
    bool Take(std::uint32_t Number, std::uint8_t By) {
        if (Number == 0 || Number >= Owner.size()) return false;
        // The first owner keeps the page. If index 0 holds page 5 and index 1 reaches it, both are
        // named in the problem and the caller is told not to follow it.
        if (Owner[Number] != 0) {
            Problems.push_back("page " + std::to_string(Number) + " reached by " + OwnerName(By) + " and by " +
                               OwnerName(Owner[Number]));
            return false;
        }
        Owner[Number] = By;
        return true;
    }
    void CheckAllOwned() {
        for (std::size_t n = 1; n < Owner.size(); ++n)
            if (Owner[n] == 0) Problems.push_back("page " + std::to_string(n) + " belongs to nothing");
    }

private:
    std::vector<std::uint8_t> Owner;
    std::vector<std::string>& Problems;
};

// A page of the next level and what its parent entry says of it; the key
// lies at KeyAt in the level's key bytes (kept flat: a vector per key makes
// checking after every operation slow under the address sanitizer).
struct TChildExpectation {
    // The root has no parent, so it is entered with zeros in the other three fields, and they are
    // not read for it.
    std::uint32_t Page;
    // A byte offset, not a pointer, because the key bytes may move while the level is still being
    // gathered.
    std::size_t KeyAt;
    std::uint32_t Count;
    std::uint32_t Parent;
};

std::string At(std::uint32_t Page) { return "page " + std::to_string(Page) + ": "; }

// Marks the pages of index Tag's tree, checking only what keeps the walk
// bounded.
void ClaimOtherTree(TPageReader& Reader, TPageOwners& Owners, std::uint8_t Tag, std::uint32_t Root) {
    const std::uint8_t By = Tag + 1;
    std::vector<std::uint32_t> Level;
    if (Root != 0 && Owners.Take(Root, By)) Level.push_back(Root);
    // Bounded twice: by the depth limit, and by Take, which refuses a page already claimed, so a
    // loop in the links cannot queue a page again.
    for (std::size_t Depth = 1; !Level.empty() && Depth <= rezezo::TDataCursor::IndexPathLevels; ++Depth) {
        std::vector<std::uint32_t> Next;
        for (std::uint32_t Number : Level) {
            auto Page = Reader.Read(Tag, Number, "another index");
            if (!Page || !Page->IsInner()) continue;
            for (std::uint32_t i = 1; i <= Page->GetEntryCount(); ++i)
                if (Owners.Take(Page->GetEntryPointer(i), By)) Next.push_back(Page->GetEntryPointer(i));
        }
        Level.swap(Next);
    }
}

}  // namespace

// Results of an earlier call are cleared first. A negative ExpectedCount switches off the
// comparisons with the expected number of records; an empty result means no problem was noted.
std::vector<std::string> BTreeChecker::Check(std::int64_t ExpectedCount) {
    std::vector<std::string> Problems;
    Depth_ = TreePages_ = FreePages_ = 0;
    KeyBytes_.clear();
    Records_.clear();
    rezezo::TDataTable& Table = *Cursor.Table();
    const std::uint8_t Index = Cursor.GetIndexNumber();
    const std::uint16_t K = Cursor.KeyLength();
    const std::uint32_t PageCount = Table.GetIndexPageCount();
    const std::uint32_t Physical = Table.GetPhysicalRecordCount();
    TPageReader Reader(Cursor, Problems);
    TPageOwners Owners(PageCount, Problems);
    const std::uint8_t Active = Index + 1;
    // Allocated at the first compressed leaf and reused for the later ones.
    std::unique_ptr<TPage> Recount;  // a compressed leaf's entries counted again

    // ---- The active index ----
    const std::uint32_t Root = Cursor.GetRootPage();
    std::vector<TChildExpectation> Level;
    std::vector<std::uint8_t> LevelKeys;
    std::vector<TChildExpectation> Next;
    std::vector<std::uint8_t> NextKeys;
    if (ExpectedCount > 0) {
        KeyBytes_.reserve(std::size_t(ExpectedCount) * K);
        Records_.reserve(std::size_t(ExpectedCount));
        LevelKeys.reserve(std::size_t(ExpectedCount) * K);
        NextKeys.reserve(std::size_t(ExpectedCount) * K);
    }
    if (Root != 0 && Owners.Take(Root, Active)) Level.push_back({Root, 0, 0, 0});
    if (Root == 0 && ExpectedCount > 0) Problems.push_back("no root, but " + std::to_string(ExpectedCount) + " records");
    bool NoCounts = false;
    // Each pass handles one level, left to right. Children are queued in entry order, so
    // neighbours in Level must also be neighbours in the page links.
    while (!Level.empty()) {
        ++Depth_;
        if (Depth_ > rezezo::TDataCursor::IndexPathLevels) {
            Problems.push_back("the tree is deeper than " + std::to_string(rezezo::TDataCursor::IndexPathLevels));
            break;
        }
        Next.clear();
        NextKeys.clear();
        std::uint32_t PreviousPage = 0;
        // Starts at null on each level, since the last key of one level says nothing about the
        // first key of the next.
        const std::uint8_t* PreviousKey = nullptr;
        std::vector<std::uint8_t> PreviousCopy(K);
        std::optional<bool> LevelIsLeaf;
        for (const TChildExpectation& Expect : Level) {
            auto Page = Reader.Read(Index, Expect.Page, "the active index");
            if (!Page) {
                // The unreadable page still counts as the left neighbour, so the next page's
                // previous link is checked against the right number.
                PreviousPage = Expect.Page;
                continue;
            }
            ++TreePages_;
            const std::uint32_t Number = Expect.Page;
            const std::uint32_t Count = Page->GetEntryCount();
            const std::uint8_t Type = Page->GetPageType();
            NoCounts = Page->GetNoCounts();
            const bool IsRoot = Depth_ == 1;
            // The root has page types of its own, allowed at depth 1 and nowhere else.
            if (IsRoot ? (Type != rezezo::PageRootInner && Type != rezezo::PageRootLeaf)
                       : (Type != rezezo::PageInner && Type != rezezo::PageLeaf))
                Problems.push_back(At(Number) + "type " + std::to_string(Type) + " at depth " + std::to_string(Depth_));
            if (!LevelIsLeaf) LevelIsLeaf = Page->IsLeaf();
            if (*LevelIsLeaf != Page->IsLeaf()) Problems.push_back(At(Number) + "leaves and inner pages on one level");
            if (Count == 0) Problems.push_back(At(Number) + "no entries");
            if (Page->IsOverfull()) Problems.push_back(At(Number) + "overfull");
            if (Page->IsInner()) {
                // An inner root needs two entries; other inner pages must be at least half full,
                // rounded down, so a capacity of 101 asks for 50.
                const std::uint32_t Least = IsRoot ? 2 : Page->GetCapacity() / 2;
                if (Count < Least)
                    Problems.push_back(At(Number) + std::to_string(Count) + " entries, below " + std::to_string(Least));
            }
            if (Page->IsLeaf() && Page->GetCompression() != rezezo::icNone && Count > 0) {
                // The size kept in the header is compared with one recounted from the entries. The
                // recount runs on a copy, so the page under test is not altered.
                const std::uint32_t Stored =
                    Page->GetPageHeader().Get<std::uint16_t, rezezo::index_page_layout::PackedSize>();
                if (!Recount) Recount = Table.AllocPage(Index);
                Recount->Assign(*Page);
                Recount->RecalcPackedSize();
                if (Stored != Recount->GetPackedSize())
                    Problems.push_back(At(Number) + "packed size " + std::to_string(Stored) + ", entries take " +
                                       std::to_string(Recount->GetPackedSize()));
                // The first entry has no key before it on the page to share leading bytes with, so
                // its duplicate count must be 0.
                if (Page->GetEntryDuplicates(1) != 0) Problems.push_back(At(Number) + "first entry not stored whole");
            }
            // Links along the level.
            if (Page->GetPrevPage() != PreviousPage)
                Problems.push_back(At(Number) + "previous link " + std::to_string(Page->GetPrevPage()) + ", expected " +
                                   std::to_string(PreviousPage));
            if (&Expect == &Level.back() && Page->GetNextPage() != 0)
                Problems.push_back(At(Number) + "last of its level, next link " + std::to_string(Page->GetNextPage()));
            // Level is contiguous and does not change during this loop, so the element after
            // Expect is the right neighbour. With pages 4, 9, 6 on a level, page 9 must link back
            // to 4 and on to 6.
            if (&Expect != &Level.back() && Page->GetNextPage() != (&Expect + 1)->Page)
                Problems.push_back(At(Number) + "next link " + std::to_string(Page->GetNextPage()) + ", expected " +
                                   std::to_string((&Expect + 1)->Page));
            PreviousPage = Number;
            // An empty page has no first or last key to compare; the last key seen before it stays
            // in force for the next page.
            if (Count == 0) continue;
            // What the parent said of it.
            if (!IsRoot) {
                // A parent entry repeats the first key of its child byte for byte.
                if (std::memcmp(LevelKeys.data() + Expect.KeyAt, Page->GetEntryKey(1), K) != 0)
                    Problems.push_back(At(Number) + "first key differs from its entry in page " +
                                       std::to_string(Expect.Parent));
                if (!NoCounts && Expect.Count != Page->GetRecordTotal())
                    Problems.push_back(At(Number) + "holds " + std::to_string(Page->GetRecordTotal()) +
                                       " records, its entry in page " + std::to_string(Expect.Parent) + " says " +
                                       std::to_string(Expect.Count));
            } else if (ExpectedCount >= 0 && !NoCounts && Page->GetRecordTotal() != ExpectedCount) {
                Problems.push_back(At(Number) + "root total " + std::to_string(Page->GetRecordTotal()) + ", expected " +
                                   std::to_string(ExpectedCount));
            }
            for (std::uint32_t i = 1; i <= Count; ++i) {
                const std::uint8_t* Key = Page->GetEntryKey(i);
                // Keys must rise strictly, across page borders as well: two equal keys of K bytes
                // are a problem even on an index that is not unique.
                if (PreviousKey != nullptr && Cursor.CompareKeys(PreviousKey, Key, K) >= 0)
                    Problems.push_back(At(Number) + "entry " + std::to_string(i) + " not above the key before it");
                PreviousKey = Key;
                const std::uint32_t Pointer = Page->GetEntryPointer(i);
                if (Page->IsLeaf()) {
                    if (Pointer < 1 || Pointer > Physical)
                        Problems.push_back(At(Number) + "entry " + std::to_string(i) + " names record " +
                                           std::to_string(Pointer));
                    // Keys and record numbers grow together, so the key of Records_[i] starts at
                    // byte i * K.
                    KeyBytes_.insert(KeyBytes_.end(), Key, Key + K);
                    Records_.push_back(Pointer);
                } else if (Owners.Take(Pointer, Active)) {
                    // The offset is taken before the key is added. With K = 6 and two keys already
                    // stored, the third child gets KeyAt 12.
                    Next.push_back({Pointer, NextKeys.size(), Page->GetSubtreeCount(i), Number});
                    NextKeys.insert(NextKeys.end(), Key, Key + K);
                } else {
                    // The child is outside the file or already claimed. It is reported and not
                    // queued, which keeps a looping tree from being walked forever.
                    Problems.push_back(At(Number) + "entry " + std::to_string(i) + " names page " +
                                       std::to_string(Pointer));
                }
            }
            // The page is released before the next one is read.
            std::memcpy(PreviousCopy.data(), Page->GetEntryKey(Count), K);
            PreviousKey = PreviousCopy.data();
        }
        // Both are swapped together, because the KeyAt offsets of a level are valid only in that
        // level's key bytes.
        Level.swap(Next);
        LevelKeys.swap(NextKeys);
    }
    if (ExpectedCount >= 0 && std::int64_t(Records_.size()) != ExpectedCount)
        Problems.push_back(std::to_string(Records_.size()) + " leaf entries, expected " +
                           std::to_string(ExpectedCount));

    // ---- The other trees and the parameter chain ----
    for (std::uint32_t n = 0; n < rezezo::IndexDescriptorCount; ++n) {
        // The active tree is already claimed, and slots above the index count are skipped, except
        // the text index, which has a fixed number of its own.
        if (n == Index || (n > Table.GetIndexCount() && n != rezezo::TDataCursor::TextIndexNumber)) continue;
        ClaimOtherTree(Reader, Owners, std::uint8_t(n), Table.GetIndexRootPage(n));
    }
    std::uint32_t Param = Table.GetIndexDataRootPage(rezezo::TDataCursor::TextIndexNumber);
    for (std::uint32_t Steps = 0; Param != 0 && Steps <= PageCount; ++Steps) {
        // Claiming before reading stops the walk if the chain comes back to a page it has already
        // passed.
        if (!Owners.Take(Param, ParameterChainOwner)) break;
        auto Page = Reader.Read(rezezo::TDataCursor::TextIndexNumber, Param, "the parameter chain");
        if (!Page) break;
        Param = Page->GetNextPage();
    }

    // ---- The free chain ----
    std::uint32_t Free =
        Table.IndexFile.GetIndexHeader().Get<std::uint32_t, rezezo::index_header_layout::FirstFreePage>();
    for (std::uint32_t Steps = 0; Free != 0; ++Steps) {
        // A link outside the file, or to a page that a tree or chain already holds, ends the walk
        // with a problem.
        if (Steps > PageCount || !Owners.Take(Free, FreeChainOwner)) {
            Problems.push_back("the free chain runs to page " + std::to_string(Free));
            break;
        }
        auto Page = Reader.Read(Index, Free, "the free chain");
        if (!Page) break;
        ++FreePages_;
        if (Page->GetEntryCount() != 0) Problems.push_back(At(Free) + "free, with entries");
        Free = Page->GetNextPage();
    }
    // Must come after all the walks, or pages not yet claimed would be reported. Pages reachable
    // only through an unreadable page show up here too, as belonging to nothing.
    Owners.CheckAllOwned();
    return Problems;
}

std::vector<std::vector<std::uint8_t>> BTreeChecker::Keys() const {
    std::vector<std::vector<std::uint8_t>> Result;
    // Without records there is no key length to work out, and the division below would be by zero.
    if (Records_.empty()) return Result;
    // The length comes from the stored totals: 24 bytes for 3 records give keys of 8 bytes.
    const std::size_t K = KeyBytes_.size() / Records_.size();
    for (std::size_t At = 0; At < KeyBytes_.size(); At += K)
        Result.emplace_back(KeyBytes_.begin() + At, KeyBytes_.begin() + At + K);
    return Result;
}

// One problem to a line, each ended by a newline; no problems give an empty string.
std::string JoinProblems(const std::vector<std::string>& Problems) {
    std::ostringstream Out;
    for (const std::string& Problem : Problems) Out << Problem << '\n';
    return Out.str();
}

}  // namespace korvex::testing
