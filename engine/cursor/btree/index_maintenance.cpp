// The write side of the index trees: inserting, deleting and replacing
// keys, with the splits, merges, rebalancing and root changes they bring.
//
// Every pointer is checked before its page is read, descents are bounded
// at IndexPathLevels, and sibling links are checked against the link back
// before they are changed, so a damaged tree gives 8965 instead of a hang
// or a wider damage. Nothing is undone on an error.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/tables/data_table.h"
#include "engine/core/tables/index_page.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"

namespace rezezo {

namespace {

struct TPageRelease {
    TDataCursor* Cursor;
    void operator()(TPage* Page) const { Cursor->ReleaseIndexPage(Page); }
};
// A pinned page, released however the operation ends.
using TPagePin = std::unique_ptr<TPage, TPageRelease>;

using TKeyCopy = std::vector<std::uint8_t>;

TKeyCopy FirstKey(const TPage& Page) {
    const std::uint8_t* Key = Page.GetEntryKey(1);
    return TKeyCopy(Key, Key + Page.GetKeyLength());
}

// Entry i of From into To after its first Position entries.
void CopyEntry(const TPage& From, std::uint32_t i, TPage& To, std::uint32_t Position) {
    To.InsertEntry(From.GetEntryKey(i), Position);
    To.SetEntryPointer(Position, From.GetEntryPointer(i));
    To.SetSubtreeCount(Position, From.GetSubtreeCount(i));
}

// Count entries from the end of From to the front of To.
void MoveLastEntries(TPage& From, std::uint32_t Count, TPage& To) {
    const std::uint32_t Keep = From.GetEntryCount() - Count;
    To.InsertEntriesFrom(From, Keep + 1, Count, 0);
    From.SetEntryCount(static_cast<std::uint16_t>(Keep));
}

// Count entries from the front of From to the end of To.
void MoveFirstEntries(TPage& From, std::uint32_t Count, TPage& To) {
    To.InsertEntriesFrom(From, 1, Count, To.GetEntryCount());
    From.DeleteEntries(1, Count);
}

}  // namespace

// ---- Public operations ----

bool TDataCursor::IsDuplicateKey(const std::uint8_t* Key) { return KeyExists(Key); }

void TDataCursor::RaiseDuplicateKey() const {
    RaiseCursorError(REZEZO_KEYVIOL, {}, IndexInfo_->Name.empty() ? std::string_view("Primary") : IndexInfo_->Name);
}

void TDataCursor::InsertKey(const std::uint8_t* Key, std::uint32_t RecordNumber) {
    CheckLocal("index");
    if (GetRootPage() == 0) {
        TPagePin Root(PinNewIndexPage(), {this});
        Root->SetPageType(PageRootLeaf);
        std::uint32_t Position = 0;
        Root->InsertEntry(Key, Position);
        Root->SetEntryPointer(Position, RecordNumber);
        Root->UpdateEntryCompression(Position, true);
        SetRootPage(Root->Number);
        return;
    }
    InsertEntryInPage(DescendForChange(Key, 1), Key, 0, RecordNumber);
}

void TDataCursor::DeleteKey(const std::uint8_t* Key) {
    CheckLocal("index");
    if (GetRootPage() == 0) RaiseCursorError(REZEZO_INDEXCORRUPT);
    RemoveEntryFromPage(DescendForChange(Key, -1));
}

void TDataCursor::ReplaceKey(const std::uint8_t* OldKey, const std::uint8_t* NewKey, std::uint32_t RecordNumber) {
    // Copies: the keys may lie in a page the delete changes.
    const TKeyCopy Old(OldKey, OldKey + KeyLength());
    const TKeyCopy New(NewKey, NewKey + KeyLength());
    DeleteKey(Old.data());
    InsertKey(New.data(), RecordNumber);
}

// ---- Builds in key order ----

std::vector<std::uint32_t> TDataCursor::SortKeyBatch(const TKeyBatch& Batch) const {
    std::vector<std::uint32_t> Order(Batch.Size());
    for (std::uint32_t i = 0; i < Order.size(); ++i) Order[i] = i;
    // Keys that come in order (a copy in the order of that very index)
    // cost one comparison each.
    std::size_t Sorted = 1;
    while (Sorted < Order.size() && CompareKeys(Batch.Key(Sorted - 1), Batch.Key(Sorted), Batch.Length) <= 0) ++Sorted;
    if (Sorted >= Order.size()) return Order;
    if (KeysCompareAsBytes()) {
        SortBytewise(Batch, Order);
        return Order;
    }
    if (SortByTextHeads(Batch, Order)) return Order;
    std::stable_sort(Order.begin(), Order.end(), [&](std::uint32_t A, std::uint32_t B) {
        return CompareKeys(Batch.Key(A), Batch.Key(B), Batch.Length) < 0;
    });
    return Order;
}

bool TDataCursor::KeysCompareAsBytes() const {
    if (IndexNumber == NoIndex) return true;
    if (IndexNumber == TextIndexNumber) return false;
    const std::uint32_t Locale = Table_ != nullptr ? Table_->GetLocaleID() : LocaleID;
    for (std::size_t k = 0; k < IndexInfo_->FieldCount && k < MaxKeyFields; ++k) {
        const TFieldDescriptor* D = IndexInfo_->Fields[k];
        // A missing descriptor is CompareKeys' error to raise.
        if (D == nullptr || IndexInfo_->FieldDescending[k]) return false;
        if (Locale != 0 && D->EngineDataType() == TypeString) return false;
    }
    return true;
}

namespace {

// The first eight bytes of Key (zeros past Length) as one number whose
// order is theirs.
std::uint64_t KeyHead(const std::uint8_t* Key, std::uint16_t Length) {
    std::uint64_t Head = 0;
    for (std::uint16_t i = 0; i < 8; ++i) Head = (Head << 8) | (i < Length ? Key[i] : 0u);
    return Head;
}

}  // namespace

void TDataCursor::SortBytewise(const TKeyBatch& Batch, std::vector<std::uint32_t>& Order) {
    // Most keys differ in their first eight bytes: those are compared as
    // one number held beside the position, the rest only on a tie. The
    // position breaks the last tie, so equal keys stay in the order they
    // came, as a stable sort would leave them.
    struct TEntry {
        std::uint64_t Head;
        std::uint32_t At;
    };
    const std::uint16_t Length = Batch.Length;
    std::vector<TEntry> Entries(Order.size());
    for (std::uint32_t i = 0; i < Entries.size(); ++i) Entries[i] = {KeyHead(Batch.Key(i), Length), i};
    std::sort(Entries.begin(), Entries.end(), [&](const TEntry& A, const TEntry& B) {
        if (A.Head != B.Head) return A.Head < B.Head;
        if (Length > 8) {
            const int Rest = std::memcmp(Batch.Key(A.At) + 8, Batch.Key(B.At) + 8, Length - 8u);
            if (Rest != 0) return Rest < 0;
        }
        return A.At < B.At;
    });
    for (std::size_t i = 0; i < Entries.size(); ++i) Order[i] = Entries[i].At;
}

bool TDataCursor::SortByTextHeads(const TKeyBatch& Batch, std::vector<std::uint32_t>& Order) const {
    if (IndexNumber == NoIndex || IndexNumber == TextIndexNumber || IndexInfo_->FieldCount != 1) return false;
    const TFieldDescriptor* D = IndexInfo_->Fields[0];
    const std::uint32_t Locale = Table_ != nullptr ? Table_->GetLocaleID() : LocaleID;
    if (D == nullptr || IndexInfo_->FieldDescending[0] || Locale == 0 || D->EngineDataType() != TypeString)
        return false;
    const std::uint16_t Length = Batch.Length;
    // The text as CompareKeys reads it: after the null flag, at most its
    // size and never past the key.
    const std::size_t Text = std::min<std::size_t>(FieldKeySize(*D), Length > 0 ? Length - 1u : 0u);
    if (Text == 0) return false;
    struct TEntry {
        std::uint64_t Head;
        std::uint32_t At;
    };
    std::vector<TEntry> Entries(Order.size());
    for (std::uint32_t i = 0; i < Entries.size(); ++i) {
        const std::uint8_t* Key = Batch.Key(i);
        std::uint64_t Weights = 0;
        if (!LocalePrimaryPrefix(Locale, reinterpret_cast<const char*>(Key + 1), std::int32_t(Text), Weights))
            return false;
        Entries[i] = {std::uint64_t{Key[0]} << 56 | Weights, i};
    }
    std::sort(Entries.begin(), Entries.end(), [&](const TEntry& A, const TEntry& B) {
        if (A.Head != B.Head) return A.Head < B.Head;
        const int Whole = CompareKeys(Batch.Key(A.At), Batch.Key(B.At), Length);
        if (Whole != 0) return Whole < 0;
        return A.At < B.At;
    });
    for (std::size_t i = 0; i < Entries.size(); ++i) Order[i] = Entries[i].At;
    return true;
}

std::size_t TDataCursor::FirstEqualKey(const TKeyBatch& Batch, const std::vector<std::uint32_t>& Order) const {
    for (std::size_t i = 1; i < Order.size(); ++i)
        if (CompareKeys(Batch.Key(Order[i - 1]), Batch.Key(Order[i]), Batch.Length) == 0) return i;
    return Order.size();
}

namespace {
// Keys ahead of the one being placed that are asked into the cache.
constexpr std::size_t KeyPrefetchDistance = 16;
}  // namespace

void TDataCursor::BuildIndexInOrder(const TKeyBatch& Batch, const std::vector<std::uint32_t>& Order) {
    CheckLocal("index");
    if (Order.empty()) return;
    if (GetRootPage() != 0 || Batch.Length != KeyLength()) RaiseCursorError(REZEZO_INDEXCORRUPT);
    // The root first, then one page a level down the last entries.
    std::vector<TPage*> Edge;
    const auto ReleaseEdge = [&] {
        for (TPage* Page : Edge) ReleaseIndexPage(Page);
        Edge.clear();
    };
    try {
        Edge.push_back(PinNewIndexPage());
        TPage& Root = *Edge.front();
        Root.SetPageType(PageRootLeaf);
        std::uint32_t Position = 0;
        Root.InsertEntry(Batch.Key(Order[0]), Position);
        Root.SetEntryPointer(Position, Batch.Records[Order[0]]);
        Root.UpdateEntryCompression(Position, true);
        SetRootPage(Root.Number);
        for (std::size_t i = 1; i < Order.size(); ++i) {
            // A secondary index takes its keys in an order unrelated to the
            // batch's: asked for early, the key is in the cache when its
            // turn comes instead of stalling the build on a miss each.
            if (i + KeyPrefetchDistance < Order.size()) {
                const std::uint32_t Ahead = Order[i + KeyPrefetchDistance];
                __builtin_prefetch(Batch.Key(Ahead));
                __builtin_prefetch(&Batch.Records[Ahead]);
            }
            // As a descent for an insert counts the new key on its path.
            for (std::size_t Level = 0; Level + 1 < Edge.size(); ++Level)
                Edge[Level]->IncSubtreeCount(Edge[Level]->GetEntryCount());
            AppendAtRightEdge(Edge, Edge.size() - 1, Batch.Key(Order[i]), 0, Batch.Records[Order[i]]);
        }
    } catch (...) {
        ReleaseEdge();
        throw;
    }
    ReleaseEdge();
}

void TDataCursor::GatherKeys(std::uint32_t Expected) {
    Gathered_.assign(std::size_t{GetIndexCount()} + 1, TKeyBatch{});
    for (std::uint8_t n = 0; n <= GetIndexCount(); ++n) {
        TKeyBatch& Batch = Gathered_[n];
        Batch.Length = GetIndexDesc(n).KeyLength();
        Batch.Keys.reserve(std::size_t{Expected} * Batch.Length);
        Batch.Records.reserve(Expected);
    }
    Gathering_ = true;
}

void TDataCursor::BuildGatheredIndexes() {
    Gathering_ = false;
    const std::vector<TKeyBatch> Batches = std::move(Gathered_);
    Gathered_.clear();
    if (Batches.empty()) return;
    const std::uint8_t Active = IndexNumber;
    std::vector<std::vector<std::uint32_t>> Orders(Batches.size());
    // Appends one at a time would have stopped at the first record that
    // repeats an earlier record's unique key, naming the first such index.
    std::size_t Cut = Batches[0].Size();
    std::uint8_t Violated = 0;
    for (std::uint8_t n = 0; n < Batches.size(); ++n) {
        SetIndexNumber(n);
        Orders[n] = SortKeyBatch(Batches[n]);
        if (!IndexInfo_->Unique) continue;
        // Equal keys sort in the order they came: all but a run's first
        // repeat an earlier record.
        const std::vector<std::uint32_t>& Order = Orders[n];
        for (std::size_t i = 1; i < Order.size(); ++i)
            if (Order[i] < Cut && CompareKeys(Batches[n].Key(Order[i - 1]), Batches[n].Key(Order[i]),
                                              Batches[n].Length) == 0) {
                Cut = Order[i];
                Violated = n;
            }
    }
    for (std::uint8_t n = 0; n < Batches.size(); ++n) {
        if (Cut < Batches[n].Size()) std::erase_if(Orders[n], [Cut](std::uint32_t At) { return At >= Cut; });
        SetIndexNumber(n);
        BuildIndexInOrder(Batches[n], Orders[n]);
    }
    SetIndexNumber(Active);
    if (Cut == Batches[0].Size()) return;
    // Last first, so that the free chain hands the slots out in order again.
    for (std::size_t At = Batches[0].Size(); At-- > Cut;) DropUnindexedRecord(Batches[0].Records[At]);
    SetIndexNumber(Violated);
    RaiseDuplicateKey();
}

void TDataCursor::AppendAtRightEdge(std::vector<TPage*>& Edge, std::size_t Level, const std::uint8_t* Key,
                                    std::uint32_t Count, std::uint32_t Pointer) {
    TPage& Page = *Edge[Level];
    std::uint32_t Position = Page.GetEntryCount();
    Page.ReserveForEntries(Position + 1);
    Page.InsertEntry(Key, Position);
    Page.SetEntryPointer(Position, Pointer);
    Page.SetSubtreeCount(Position, Count);
    Page.UpdateEntryCompression(Position, true);
    // Never the page's first entry: no parent key changes.
    if (!Page.IsOverfull()) return;

    TPagePin New(PinNewIndexPage(), {this});
    SplitPage(Page, *New);
    // The grown block goes on with the edge, where the keys still come: a
    // finished page with it would leave each new edge page to grow its own,
    // and every such block is fresh memory, touched for the first time.
    if (Page.AllocatedSize > New->AllocatedSize) Page.TradeBlocks(*New);
    const TKeyCopy OldFirst = FirstKey(Page);
    const TKeyCopy NewFirst = FirstKey(*New);
    const std::uint32_t OldNumber = Page.Number, NewNumber = New->Number;
    const std::uint32_t OldTotal = Page.GetRecordTotal(), NewTotal = New->GetRecordTotal();
    // The new page is the right edge of its level from here on.
    ReleaseIndexPage(Edge[Level]);
    Edge[Level] = New.release();

    if (Level == 0) {
        if (Edge.size() >= IndexPathLevels) RaiseCursorError(REZEZO_INDEXCORRUPT);
        Edge.insert(Edge.begin(),
                    PinNewRoot(OldFirst.data(), OldNumber, OldTotal, NewFirst.data(), NewNumber, NewTotal));
        return;
    }
    TPage& Parent = *Edge[Level - 1];
    Parent.SetSubtreeCount(Parent.GetEntryCount(), OldTotal);
    AppendAtRightEdge(Edge, Level - 1, NewFirst.data(), NewTotal, NewNumber);
}

// ---- Pages ----

TPage* TDataCursor::PinIndexPage(std::uint32_t Number) {
    TPage* Page = nullptr;
    // A change reported by the first read has been taken in: the second
    // read gives the page as it now is.
    for (int Attempt = 0; Attempt < 2; ++Attempt)
        if (ReadIndexPage(Number, Page)) return Page;
    RaiseCursorError(REZEZO_INDEXCORRUPT);
}

TPage* TDataCursor::PinNewIndexPage() {
    TPage* Page = nullptr;
    for (int Attempt = 0; Attempt < 2; ++Attempt)
        if (NewIndexPage(Page)) return Page;
    RaiseCursorError(REZEZO_INDEXCORRUPT);
}

void TDataCursor::PageFindInsertPos(const TPage& Page, const std::uint8_t* Key, std::uint32_t& Position) const {
    CheckPageHasEntries(Page);
    const std::uint16_t Length = Page.GetKeyLength();
    std::uint32_t Lower = 1;
    std::uint32_t Upper = Page.GetEntryCount();
    Position = 0;
    while (Lower <= Upper) {
        const std::uint32_t Middle = (Lower + Upper) / 2;
        const int Order = CompareKeys(Page.GetEntryKey(Middle), Key, Length);
        if (Order == 0) {
            Position = Middle;
            return;
        }
        if (Order < 0) {
            Position = Middle;
            Lower = Middle + 1;
        } else {
            Upper = Middle - 1;
        }
    }
}

void TDataCursor::PageFindDeletePos(const TPage& Page, const std::uint8_t* Key, std::uint32_t& Position) const {
    PageFindExact(Page, Key, Page.GetKeyLength(), Position);
}

TPage* TDataCursor::DescendForChange(const std::uint8_t* Key, int Delta) {
    PathDepth = 1;
    PathPages.fill(0);
    PathEntries.fill(0);
    TPagePin Page(PinIndexPage(GetRootPage()), {this});
    if (Page->GetPageType() != PageRootInner && Page->GetPageType() != PageRootLeaf)
        RaiseCursorError(REZEZO_INDEXCORRUPT);
    for (;;) {
        std::uint32_t Position = 0;
        if (Delta > 0)
            PageFindInsertPos(*Page, Key, Position);
        else
            PageFindDeletePos(*Page, Key, Position);
        PathEntries[PathDepth - 1] = static_cast<std::uint16_t>(Position);
        if (Page->IsLeaf()) break;
        if (PathDepth >= IndexPathLevels) RaiseCursorError(REZEZO_INDEXCORRUPT);
        const std::uint32_t Child = Page->GetEntryPointer(std::max<std::uint32_t>(Position, 1));
        ++PathDepth;
        PathPages[PathDepth - 1] = Page->Number;
        Page.reset(PinIndexPage(Child));
        // Below the root only inner pages and leaves: a pointer back to the
        // root, or to a freed page, stops here.
        if (Page->GetPageType() != PageInner && Page->GetPageType() != PageLeaf) RaiseCursorError(REZEZO_INDEXCORRUPT);
    }
    if (Delta < 0 && CompareKeys(Page->GetEntryKey(PathEntries[PathDepth - 1]), Key, Page->GetKeyLength()) != 0)
        RaiseCursorError(REZEZO_INDEXCORRUPT);
    for (std::size_t Level = 2; Level <= PathDepth; ++Level) {
        TPagePin Parent(PinIndexPage(PathPages[Level - 1]), {this});
        const std::uint32_t Entry = std::max<std::uint32_t>(PathEntries[Level - 2], 1);
        if (Delta > 0)
            Parent->IncSubtreeCount(Entry);
        else
            Parent->DecSubtreeCount(Entry);
    }
    return Page.release();
}

// ---- Insert ----

void TDataCursor::InsertEntryInPage(TPage* PagePointer, const std::uint8_t* Key, std::uint32_t Count,
                                    std::uint32_t Pointer) {
    TPagePin Page(PagePointer, {this});
    std::uint32_t Position = PathEntries[PathDepth - 1];
    Page->InsertEntry(Key, Position);
    PathEntries[PathDepth - 1] = static_cast<std::uint16_t>(Position);
    Page->SetEntryPointer(Position, Pointer);
    Page->SetSubtreeCount(Position, Count);
    Page->UpdateEntryCompression(Position, true);
    PropagateFirstKey(*Page, Page->GetEntryKey(Position));
    if (!Page->IsOverfull()) return;

    const bool WasRoot = Page->GetPageType() == PageRootInner || Page->GetPageType() == PageRootLeaf;
    if (WasRoot && PathDepth != 1) RaiseCursorError(REZEZO_TABLEFULL);
    if (!WasRoot && PathPages[PathDepth - 1] == 0) RaiseCursorError(REZEZO_INDEXCORRUPT);
    TPagePin New(PinNewIndexPage(), {this});
    SplitPage(*Page, *New);
    const TKeyCopy OldFirst = FirstKey(*Page);
    const TKeyCopy NewFirst = FirstKey(*New);
    const std::uint32_t OldNumber = Page->Number, NewNumber = New->Number;
    const std::uint32_t OldTotal = Page->GetRecordTotal(), NewTotal = New->GetRecordTotal();
    Page.reset();
    New.reset();

    if (WasRoot) {
        TPagePin Root(PinNewRoot(OldFirst.data(), OldNumber, OldTotal, NewFirst.data(), NewNumber, NewTotal), {this});
        PathEntries[0] = 2;
        return;
    }
    TPagePin Parent(PinIndexPage(PathPages[PathDepth - 1]), {this});
    --PathDepth;
    std::uint16_t& Entry = PathEntries[PathDepth - 1];
    // A 0 here was turned into 1 when the new key became its leaf's first.
    Entry = std::max<std::uint16_t>(Entry, 1);
    Parent->SetSubtreeCount(Entry, OldTotal);
    InsertEntryInPage(Parent.release(), NewFirst.data(), NewTotal, NewNumber);
    ++PathDepth;
}

// The new root above a split root: one entry for each half. Returned pinned.
TPage* TDataCursor::PinNewRoot(const std::uint8_t* OldFirst, std::uint32_t OldNumber, std::uint32_t OldTotal,
                               const std::uint8_t* NewFirst, std::uint32_t NewNumber, std::uint32_t NewTotal) {
    TPagePin Root(PinNewIndexPage(), {this});
    Root->SetPageType(PageRootInner);
    std::uint32_t First = 0;
    Root->InsertEntry(OldFirst, First);
    Root->SetEntryPointer(First, OldNumber);
    Root->SetSubtreeCount(First, OldTotal);
    std::uint32_t Second = 1;
    Root->InsertEntry(NewFirst, Second);
    Root->SetEntryPointer(Second, NewNumber);
    Root->SetSubtreeCount(Second, NewTotal);
    SetRootPage(Root->Number);
    return Root.release();
}

void TDataCursor::SplitPage(TPage& Page, TPage& NewPage) {
    const bool Inner = Page.IsInner();
    // The old right neighbour must link back before anything changes.
    TPagePin Next(nullptr, {this});
    if (Page.GetNextPage() != 0) {
        Next.reset(PinIndexPage(Page.GetNextPage()));
        if (Next->GetPrevPage() != Page.Number || Next->GetPageType() != (Inner ? PageInner : PageLeaf))
            RaiseCursorError(REZEZO_INDEXCORRUPT);
    }
    const std::uint32_t Count = Page.GetEntryCount();
    Page.SetPageType(Inner ? PageInner : PageLeaf);
    NewPage.SetPageType(Inner ? PageInner : PageLeaf);
    MoveLastEntries(Page, Count / 2, NewPage);

    if (Next) {
        Next->SetPrevPage(NewPage.Number);
        NewPage.SetNextPage(Next->Number);
    }
    Page.SetNextPage(NewPage.Number);
    NewPage.SetPrevPage(Page.Number);
    Page.RecalcPackedSize();
    NewPage.RecalcPackedSize();

    // A compressed leaf was split by count: its halves may still not fit by
    // size, the upper one when its keys share less.
    const std::uint32_t Room = GetIndexPageSize() - index_page_layout::HeaderSize;
    if (!Inner && Page.GetCompression() != icNone) {
        if (Page.GetPackedSize() > Room) {
            while (Page.GetPackedSize() > Room && Page.GetEntryCount() > 1) {
                std::uint32_t Last = Page.GetEntryCount();
                CopyEntry(Page, Last, NewPage, 0);
                Page.UpdateEntryCompression(Last, false);
                Page.DeleteEntry(Last);
                NewPage.UpdateEntryCompression(1, true);
            }
        } else {
            while (NewPage.GetPackedSize() > Room && NewPage.GetEntryCount() > 1) {
                CopyEntry(NewPage, 1, Page, Page.GetEntryCount());
                Page.UpdateEntryCompression(Page.GetEntryCount(), true);
                // The successor is counted again against nothing: the new
                // first entry is stored whole.
                std::uint32_t First = 1;
                NewPage.UpdateEntryCompression(First, false);
                NewPage.DeleteEntry(First);
            }
        }
    }
    if (Page.IsOverfull() || NewPage.IsOverfull()) RaiseCursorError(REZEZO_INDEXCORRUPT);
}

void TDataCursor::PropagateFirstKey(const TPage& Page, const std::uint8_t* Key) {
    const TKeyCopy First(Key, Key + Page.GetKeyLength());
    for (std::size_t Level = PathDepth; Level > 1 && PathEntries[Level - 1] == 1; --Level) {
        TPagePin Parent(PinIndexPage(PathPages[Level - 1]), {this});
        std::uint16_t& Entry = PathEntries[Level - 2];
        if (Entry == 0) Entry = 1;
        Parent->SetEntryKey(First.data(), Entry);
    }
}

// ---- Delete ----

void TDataCursor::RemoveEntryFromPage(TPage* PagePointer) {
    TPagePin Page(PagePointer, {this});
    std::uint32_t Position = std::max<std::uint32_t>(PathEntries[PathDepth - 1], 1);
    Page->UpdateEntryCompression(Position, false);
    Page->DeleteEntry(Position);
    PathEntries[PathDepth - 1] = static_cast<std::uint16_t>(Position);
    if (Page->GetEntryCount() > 0) PropagateFirstKey(*Page, Page->GetEntryKey(Position));

    if (PathDepth == 1) {
        CollapseRoot(Page.release());
        return;
    }
    // A leaf is never merged while it has entries; an inner page only below
    // half its capacity.
    if (Page->IsLeaf() ? Page->GetEntryCount() > 0 : Page->GetEntryCount() >= Page->GetCapacity() / 2) return;

    TPagePin Parent(PinIndexPage(PathPages[PathDepth - 1]), {this});
    const std::uint32_t i = PathEntries[PathDepth - 2];
    if (i < 1 || i > Parent->GetEntryCount() || Parent->GetEntryPointer(i) != Page->Number)
        RaiseCursorError(REZEZO_INDEXCORRUPT);
    --PathDepth;
    if (Page->GetEntryCount() == 0 && (Page->IsLeaf() || Parent->GetEntryCount() == 1)) {
        // An empty leaf, or an inner page without a sibling under its
        // parent, leaves its level.
        UnlinkAndFreePage(*Page);
        Page.reset();
        RemoveEntryFromPage(Parent.release());
    } else if (Parent->GetEntryCount() == 1) {
        // No sibling under the same parent: it stays as it is.
    } else if (i > 1) {
        TPagePin Left(PinIndexPage(Parent->GetEntryPointer(i - 1)), {this});
        if (Left->GetNextPage() != Page->Number || Page->GetPrevPage() != Left->Number ||
            Left->GetPageType() != Page->GetPageType())
            RaiseCursorError(REZEZO_INDEXCORRUPT);
        if (Left->GetEntryCount() + Page->GetEntryCount() < Page->GetCapacity()) {
            MergeIntoLeft(*Left, *Page);
            Parent->SetSubtreeCount(i - 1, Left->GetRecordTotal());
            Left.reset();
            Page.reset();
            PathEntries[PathDepth - 1] = static_cast<std::uint16_t>(i);
            RemoveEntryFromPage(Parent.release());
        } else {
            BalanceWithLeft(*Left, *Page);
            Parent->SetEntryKey(Page->GetEntryKey(1), i);
            Parent->SetSubtreeCount(i, Page->GetRecordTotal());
            Parent->SetSubtreeCount(i - 1, Left->GetRecordTotal());
        }
    } else {
        TPagePin Right(PinIndexPage(Parent->GetEntryPointer(i + 1)), {this});
        if (Right->GetPrevPage() != Page->Number || Page->GetNextPage() != Right->Number ||
            Right->GetPageType() != Page->GetPageType())
            RaiseCursorError(REZEZO_INDEXCORRUPT);
        if (Page->GetEntryCount() + Right->GetEntryCount() < Page->GetCapacity()) {
            MergeIntoRight(*Page, *Right);
            Parent->SetEntryKey(Right->GetEntryKey(1), i + 1);
            Parent->SetSubtreeCount(i + 1, Right->GetRecordTotal());
            Right.reset();
            Page.reset();
            PathEntries[PathDepth - 1] = static_cast<std::uint16_t>(i);
            RemoveEntryFromPage(Parent.release());
        } else {
            BalanceWithRight(*Page, *Right);
            Parent->SetSubtreeCount(i, Page->GetRecordTotal());
            Parent->SetEntryKey(Right->GetEntryKey(1), i + 1);
            Parent->SetSubtreeCount(i + 1, Right->GetRecordTotal());
            // A page emptied before the balance has a new first key, which
            // its parent's first entry and those above it must take.
            Parent->SetEntryKey(Page->GetEntryKey(1), i);
            PathEntries[PathDepth - 1] = static_cast<std::uint16_t>(i);
            PropagateFirstKey(*Parent, Page->GetEntryKey(1));
        }
    }
    ++PathDepth;
}

void TDataCursor::MergeIntoLeft(TPage& Left, TPage& Page) {
    MoveFirstEntries(Page, Page.GetEntryCount(), Left);
    UnlinkAndFreePage(Page);
}

void TDataCursor::MergeIntoRight(TPage& Page, TPage& Right) {
    MoveLastEntries(Page, Page.GetEntryCount(), Right);
    UnlinkAndFreePage(Page);
}

void TDataCursor::BalanceWithLeft(TPage& Left, TPage& Page) {
    const std::uint32_t Total = Left.GetEntryCount() + Page.GetEntryCount();
    const std::uint32_t LeftShare = (Total + 1) / 2;
    if (Left.GetEntryCount() > LeftShare)
        MoveLastEntries(Left, Left.GetEntryCount() - LeftShare, Page);
    else
        MoveFirstEntries(Page, LeftShare - Left.GetEntryCount(), Left);
}

void TDataCursor::BalanceWithRight(TPage& Page, TPage& Right) {
    const std::uint32_t Total = Page.GetEntryCount() + Right.GetEntryCount();
    const std::uint32_t PageShare = Total / 2;
    if (Page.GetEntryCount() > PageShare)
        MoveLastEntries(Page, Page.GetEntryCount() - PageShare, Right);
    else
        MoveFirstEntries(Right, PageShare - Page.GetEntryCount(), Page);
}

void TDataCursor::UnlinkAndFreePage(TPage& Page) {
    const std::uint32_t Prev = Page.GetPrevPage();
    const std::uint32_t Next = Page.GetNextPage();
    TPagePin Before(nullptr, {this});
    TPagePin After(nullptr, {this});
    if (Prev != 0) {
        Before.reset(PinIndexPage(Prev));
        if (Before->GetNextPage() != Page.Number) RaiseCursorError(REZEZO_INDEXCORRUPT);
    }
    if (Next != 0) {
        After.reset(PinIndexPage(Next));
        if (After->GetPrevPage() != Page.Number) RaiseCursorError(REZEZO_INDEXCORRUPT);
    }
    if (Before) Before->SetNextPage(Next);
    if (After) After->SetPrevPage(Prev);
    Page.SetPrevPage(0);
    Page.SetNextPage(0);
    FreeIndexPage(Page);
}

void TDataCursor::CollapseRoot(TPage* RootPointer) {
    TPagePin Root(RootPointer, {this});
    for (std::size_t Level = 1;; ++Level) {
        const std::uint32_t Count = Root->GetEntryCount();
        if (Count >= (Root->IsLeaf() ? 1u : 2u)) return;
        Root->SetPrevPage(0);
        Root->SetNextPage(0);
        if (Count == 0) {
            FreeIndexPage(*Root);
            SetRootPage(0);
            return;
        }
        // One entry: its child becomes the root, and may have to give way
        // in turn.
        if (Level >= IndexPathLevels) RaiseCursorError(REZEZO_INDEXCORRUPT);
        TPagePin Child(PinIndexPage(Root->GetEntryPointer(1)), {this});
        if (Child->GetPageType() != PageInner && Child->GetPageType() != PageLeaf)
            RaiseCursorError(REZEZO_INDEXCORRUPT);
        Child->SetPageType(Child->GetPageType() == PageInner ? PageRootInner : PageRootLeaf);
        Child->SetPrevPage(0);
        Child->SetNextPage(0);
        FreeIndexPage(*Root);
        SetRootPage(Child->Number);
        Root = std::move(Child);
    }
}

}  // namespace rezezo
