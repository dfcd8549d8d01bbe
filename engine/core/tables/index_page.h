// TPage: one page of the index file, cached or detached. In memory it is
// the 13-byte IndexPageHeader, the entries unpacked to K + 10 bytes each
// (key, u32 pointer, u32 sub-tree count, u8 d, u8 t) in the buffer's data,
// and the four values it takes from its index's descriptor when it is
// cleared: K, unique, no-counts and compression. A page of the parameter
// chain (type 4) holds its data area raw instead. Layout:
// index_file_format.h.
//
// Entries are numbered from 1. An entry number outside 1..count, on a page
// that has entries, raises 8965, and so does giving entries to a page whose
// K is not one the key rule allows (index_descriptor.h) for its page size:
// a damaged descriptor never sizes an entry.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/files/buffered_file.h"
#include "engine/core/tables/index_file_format.h"
#include "engine/core/tables/table_file_header.h"

namespace rezezo {

class TIndexFile;

class TPage : public TBuffer {
public:
    using THeader = TByteBlock<index_page_layout::HeaderSize>;

    // No entries; K and the rest 0 until the page is cleared for an index.
    explicit TPage(TIndexFile& Owner);

    // ---- Header; setters mark the page changed when the value differs ----
    std::uint8_t GetPageType() const { return PageHeader.Bytes[index_page_layout::PageType]; }
    void SetPageType(std::uint8_t Value);
    std::uint16_t GetEntryCount() const { return PageHeader.Get<std::uint16_t, index_page_layout::EntryCount>(); }
    // Resizes the entries to Value x (K + 10) bytes; new entries are zero.
    void SetEntryCount(std::uint16_t Value);
    std::uint32_t GetPrevPage() const { return PageHeader.Get<std::uint32_t, index_page_layout::PrevPage>(); }
    void SetPrevPage(std::uint32_t Value);
    std::uint32_t GetNextPage() const { return PageHeader.Get<std::uint32_t, index_page_layout::NextPage>(); }
    void SetNextPage(std::uint32_t Value);
    // Bytes the entries of a compressed leaf take packed; 0 elsewhere.
    std::uint32_t GetPackedSize() const { return PackedSize; }
    const THeader& GetPageHeader() const { return PageHeader; }

    // Types 0 and 1, and 2 and 3.
    bool IsInner() const { return GetPageType() == PageRootInner || GetPageType() == PageInner; }
    bool IsLeaf() const { return GetPageType() == PageLeaf || GetPageType() == PageRootLeaf; }

    // ---- The index values ----
    std::uint16_t GetKeyLength() const { return KeyLength; }
    bool GetUnique() const { return Unique; }
    bool GetNoCounts() const { return NoCounts; }
    std::uint8_t GetCompression() const { return Compression; }

    // ---- Entries ----
    // The K key bytes of entry i.
    std::uint8_t* GetEntryKey(std::uint32_t i);
    const std::uint8_t* GetEntryKey(std::uint32_t i) const;
    // Child page or record number; 0 on a page without entries.
    std::uint32_t GetEntryPointer(std::uint32_t i) const;
    // Nothing on a page without entries.
    void SetEntryPointer(std::uint32_t i, std::uint32_t Value);
    // K bytes from Key.
    void SetEntryKey(const std::uint8_t* Key, std::uint32_t i);
    // A zero entry holding Key after the first Position entries (0 = in
    // front; at most the count); Position becomes its number.
    void InsertEntry(const std::uint8_t* Key, std::uint32_t& Position);
    // Room for Count entries, grown by half at least: a page filled key by
    // key at its right edge would otherwise take a new block, and copy the
    // old one, per key. Entries and DataSize stay as they are.
    void ReserveForEntries(std::uint32_t Count);
    // Removes entry i; i is clamped to the new count.
    void DeleteEntry(std::uint32_t& i);
    // Entries First..First + Count - 1 of From after the first Position
    // entries of this page (at most the count), in one move: the bytes of
    // inserting each one with its key, pointer and, on an inner page that
    // keeps counts, its sub-tree count, the compression counts zero.
    void InsertEntriesFrom(const TPage& From, std::uint32_t First, std::uint32_t Count, std::uint32_t Position);
    // Removes entries First..First + Count - 1 in one move.
    void DeleteEntries(std::uint32_t First, std::uint32_t Count);
    // The compression counts of entry i as kept.
    std::uint8_t GetEntryDuplicates(std::uint32_t i) const;
    std::uint8_t GetEntryTrailing(std::uint32_t i) const;

    // ---- Sub-tree counts ----
    // 1 in a leaf; the entry's count in an inner page.
    std::uint32_t GetSubtreeCount(std::uint32_t i) const;
    // These three act only on inner pages of an index that keeps counts.
    void SetSubtreeCount(std::uint32_t i, std::uint32_t Value);
    void IncSubtreeCount(std::uint32_t i);
    void DecSubtreeCount(std::uint32_t i);
    // The counts of an inner page added up; the entry count of a leaf.
    std::uint32_t GetRecordTotal() const;
    // The counts of entries 1..i - 1 of an inner page; i - 1 in a leaf.
    std::uint32_t GetRecordsBefore(std::uint32_t i) const;

    // ---- Size ----
    // Entries an inner page or an uncompressed leaf holds: the data area
    // div (K + 8), div (K + 4) without counts or in a leaf.
    std::uint32_t GetCapacity() const;
    // More entries than that, or a compressed leaf's packed size above the
    // data area: the page must be split.
    bool IsOverfull() const;
    // On a compressed leaf, after inserting entry i or before removing it:
    // the counts of entry i (when inserted) and of its successor follow
    // their predecessors, and the packed size follows them. Elsewhere the
    // packed size becomes 0.
    void UpdateEntryCompression(std::uint32_t i, bool Inserted);
    // Every entry's counts computed again from the keys, and the packed
    // size their sum.
    void RecalcPackedSize();
    // The whole data area as the buffer, for a page of the parameter chain.
    void ExpandToPageSize();

    // ---- Buffer slots ----
    // Header, entries and counts zero, not changed; the index values from
    // descriptor Tag (0-31), all 0 for any other tag.
    void Clear(std::uint8_t Tag) override;
    // The header, the index values and the entries.
    void Assign(const TBuffer& Source) override;
    // Deciphers a copy of the page image when the table is encrypted, then
    // unpacks it. A page type above 4, entries that do not fit the data
    // area, counts that point outside the key, a packed size other than the
    // entries' and a K the page cannot hold raise 8965, and leave the page
    // without entries.
    void LoadFromImage(const std::uint8_t* Image) override;
    // Packs into the whole page image and enciphers it when encrypted.
    // Entries that do not fit the data area raise 8965 before anything is
    // written past it.
    void SaveToImage(std::uint8_t* Image) override;
    void LoadFromPlainImage(const std::uint8_t* Plain) override;
    void SaveToPlainImage(std::uint8_t* Plain) override;

private:
    THeader PageHeader;
    std::uint16_t KeyLength = 0;
    bool Unique = false;
    bool NoCounts = false;
    std::uint8_t Compression = icNone;
    std::uint32_t PackedSize = 0;  // 32-bit, so that an overfull page never wraps

    TIndexFile& File() const;
    std::uint32_t EntrySize() const { return std::uint32_t{KeyLength} + EntryOverhead; }
    bool IsCompressedLeaf() const { return IsLeaf() && Compression != icNone; }
    std::uint8_t* Entry(std::uint32_t i);
    const std::uint8_t* Entry(std::uint32_t i) const;
    void CheckEntry(std::uint32_t i) const;
    // Entries First..First + Count - 1 exist, Count above 0, or 8965.
    void CheckEntries(std::uint32_t First, std::uint32_t Count) const;
    // Entries of this K may exist on this page, or 8965.
    void CheckKeyLength() const;
    // Bytes of the entries: Count x (K + 10); newly exposed bytes zero.
    void ResizeEntries(std::uint32_t Count);
    void SetEntryCountField(std::uint16_t Value);
    void SetPackedSize(std::uint32_t Value);
    // d and t of entry i against entry Previous (0 = none), and the entry's
    // packed size with them.
    void ComputeCounts(std::uint32_t i, std::uint32_t Previous);
    std::uint32_t PackedEntrySize(std::uint32_t i) const;
    std::uint32_t PackedEntrySize(std::uint32_t d, std::uint32_t t) const;
    // The largest t that d leaves, by the rule of the index.
    std::uint32_t TrailingLimit(std::uint32_t d) const;
    [[noreturn]] void Corrupt();
    void ClearEntries();
};

}  // namespace rezezo
