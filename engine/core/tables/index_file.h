// TIndexFile: the index file of one open table (".idx"), a buffered file
// whose units are B-tree pages. It holds the 512-byte IndexFileHeader and
// the 32 index descriptors that follow it (block n describes index n: 0 the
// primary, 1-30 the secondaries, 31 the text index), owns the chain of free
// pages and the chain of text-index parameter pages. TPage is one page.
// Layout: index_file_format.h.
//
// The page size comes from the data header through the table; a file opens
// only while it lies in 1,024..16,384 and is a multiple of 8. In an
// encrypted table the header, the descriptor area and every page are
// enciphered on disk, each as one chain; in memory they are plain.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/files/buffered_file.h"
#include "engine/core/tables/index_descriptor.h"
#include "engine/core/tables/index_page.h"
#include "engine/core/tables/table_file_header.h"

namespace rezezo {

// The word index's parameters as the parameter chain stores them; the
// cursor adds the engine's defaults and the stop-word list's locale.
struct TTextIndexParams {
    std::vector<std::string> StopWords;          // each at most 255 characters
    std::array<std::uint8_t, TextIndexSetSize> SpaceChars{};    // bit n: character n separates words
    std::array<std::uint8_t, TextIndexSetSize> IncludeChars{};  // bit n: character n is kept in words
};

enum class TParamsRead : std::uint8_t {
    Read,          // the chain was read
    NoChain,       // index 31 has no data root: the caller takes the defaults
    TableChanged,  // the cursor found the table changed: start again
};

class TIndexFile : public TBufferedFile {
public:
    explicit TIndexFile(TTableFileOwner& Table);

    // ---- Slots ----
    std::string GetName() const override;  // the table's display name
    // Reads the header and checks its version and signature (12035,
    // 12036), the secondary count (8961 above 30) and the page size (8961);
    // then reads the descriptors and resets the cache. The descriptors
    // themselves are checked by VerifyFile.
    void OpenFile() override;
    // Clears the descriptors, then closes without writing.
    void CloseFile() override;
    // A zero header and descriptor area, version 6, the engine's signature
    // digest, next page 1, marked changed. 9487 for a page size outside
    // 1,024..16,384 or not a multiple of 8.
    void CreateFile() override;
    std::unique_ptr<TBuffer> NewBuffer() override;
    [[noreturn]] void RaiseBuffersCorrupt() override;  // 8965
    void CheckTableFull() override;                    // 9479 past MaxFileSize
    void AddUnit() override;
    std::uint32_t GetCacheSize() override;
    std::uint32_t GetReadAheadCount() override { return 1; }
    std::uint32_t GetImageSize() override;  // the page size
    std::uint32_t GetDataSize() override;   // page size - 13
    std::int64_t GetHeaderSize() override { return IndexFileHeaderSize; }
    std::uint32_t GetUnitCount() override { return GetPageCount(); }
    std::uint32_t GetChangeCounter() override { return Header.ChangeCounter(); }
    std::uint8_t GetMRUScanCount() override { return 2; }
    std::uint8_t GetCacheGrowth() override { return 4; }
    void ReadHeader() override;
    bool WriteHeader(bool Force) override;
    void MarkHeaderChanged() override;
    // Back to its header: version 6, change counter 0, next page 1, no free
    // page, every root and data root 0 (so the parameter chain is dropped
    // too), marked; the descriptors stay.
    void Truncate() override;
    // The open-time check: 8961 at the first fault of the free-page
    // pointer or of a descriptor.
    void VerifyFile() override;
    // The same checks, each fault logged through Cursor, and in repair mode
    // also the stored key length and field count; unless VerifyOnly each is
    // mended, the indexes marked for removal are deleted (from the highest
    // number down; a marked primary becomes the default one) and the header
    // and descriptors are marked changed for the caller to write. True when
    // nothing was found. Never raises for a fault it lists.
    bool RepairFile(TCacheCursor* Cursor, bool VerifyOnly) override;
    bool HeaderChanged() override;
    // A remote table's header and descriptors 0..count and 31 as received,
    // with OpenFile's header checks (8961 for a count above 30, a page size
    // no page can have, or descriptors unlike the count). VerifyFile then
    // checks them, needing no file.
    void SetRemoteImage(const TTableFileHeader& Image, std::span<const TIndexDescriptor> Indexes,
                        const TIndexDescriptor& TextIndex);

    // The data header's page size; 8961 outside 1,024..16,384 or not a
    // multiple of 8, so that nothing sizes a page by it.
    std::uint32_t PageSize() const;

    // ---- Header ----
    std::uint8_t GetIndexCount() const;  // secondary indexes
    void SetIndexCount(std::uint8_t Value);
    // Index n is 0..31; any other n raises 8965.
    std::uint32_t GetRootPage(std::uint32_t n) const;
    void SetRootPage(std::uint32_t n, std::uint32_t Value);
    std::uint32_t GetDataRootPage(std::uint32_t n) const;
    void SetDataRootPage(std::uint32_t n, std::uint32_t Value);
    // The head of the free-page chain, or the next page number when the
    // chain is empty: the page a new one gets.
    std::uint32_t GetFreePage() const;
    void SetFreePage(std::uint32_t Value);
    std::uint32_t GetNextPageNumber() const;
    std::uint32_t GetPageCount() const;
    // 0 always; any other value only when it names an existing page.
    bool IsValidPagePointer(std::uint32_t Page) const;
    TTableFileHeader GetIndexHeader() const { return Header; }
    bool GetHeaderMarked() const { return Header.Bytes[index_header_layout::ChangedMark] != 0; }

    // ---- Descriptors ----
    // Index n (0..31); any other n raises 8965.
    const TIndexDescriptor& GetIndexDesc(std::uint32_t n) const;
    // The primary index is the default one: its first key field is RecordID.
    bool IsDefaultPrimaryIndex() const;
    // The area at offset 512, deciphered when encrypted; only blocks
    // 0..secondary count and 31 are taken, the rest is zero.
    void ReadIndexDescs();
    // When Force or changed: the same blocks written (enciphered when
    // encrypted), the rest zero; flushed when the session forces flushes.
    // True when written.
    bool WriteIndexDescs(bool Force);
    bool GetIndexDescsChanged() const { return DescsChanged; }

    // The key length and field count come from the definition's key fields
    // by the key rule; its own K and count are not read. A definition
    // without key fields makes the default primary index.
    //   9993 unless the primary is empty (K 0) or the default one;
    //   9487 for a field count above 128;
    //   12292 for a BLOB key field, 10023 for a number that names no field,
    //   10026 for key fields above the key rule's limit.
    void SetPrimaryIndexDesc(const TIndexDescriptor& Definition);
    //   9487 at 30 secondaries or above 128 fields; 10010 for a blank name;
    //   10022 for a name that starts with no identifier character; 10027
    //   when a secondary of that name (trimmed, case ignored) exists; then
    //   the key field errors as above, 10026 also for no key fields.
    void AddSecondaryIndexDesc(const TIndexDescriptor& Definition);
    // Block n (1..30) replaced by Definition on the same rules as an added
    // secondary, its roots cleared and the count left alone; the caller
    // has checked the names across its whole set. 8965 for another n.
    void ReplaceSecondaryIndexDesc(std::uint32_t n, const TIndexDescriptor& Definition);
    // Block 31 as given (the removal mark stays; bytes 516 and 518-767
    // zero); root 31 := 0, its data root, the parameter chain, stays. 9487
    // above 128 fields.
    void SetTextIndexDesc(const TIndexDescriptor& Definition);
    // Name, key fields and their descending flags into block n (0..count or
    // 31; nothing otherwise).
    void UpdateIndexDesc(std::uint32_t n, const TIndexDescriptor& Definition);
    // With Remove and n a secondary index: the blocks, roots and data roots
    // of the later ones move down by one and the count falls. Otherwise the
    // root of n := 0, and a primary that is not the default one becomes it.
    void DeleteIndex(std::uint32_t n, bool Remove);
    // The primary or a secondary index has this name (trimmed, case ignored).
    bool IndexExists(std::string_view Name) const;

    // ---- Pages ----
    // Page Number pinned from the cache, cleared for index Tag before it is
    // read. False, with nothing held, when Cursor reports that the table
    // changed.
    bool GetPage(TCacheCursor* Cursor, std::uint8_t Tag, std::uint32_t Number, TPage*& Page);
    // A page for index Tag, pinned, cleared and changed: the head of the
    // free chain, whose link becomes the head, or a page appended at the end
    // (9479 when the file is full). A head that names no page, or one that
    // still holds entries, raises 8965 before anything changes.
    bool NewPage(TCacheCursor* Cursor, std::uint8_t Tag, TPage*& Page);
    // Page (pinned by the caller) gets no entries and becomes the head of
    // the free chain, linked to the old head (0 when the chain was empty);
    // it keeps its type.
    void FreePage(TPage& Page);
    // A page outside the cache, cleared for index Tag, for splits and
    // merges.
    std::unique_ptr<TPage> NewDetachedPage(std::uint8_t Tag);

    // ---- The text-index parameter chain ----
    // Reads the stream from the data root of index 31. A page of another
    // type, a link outside the file or back to a page already read, a stop
    // word above 255 characters, a set not of 32 bytes or a stream that
    // ends early raise 8965.
    TParamsRead ReadTextIndexParams(TCacheCursor* Cursor, TTextIndexParams& Params);
    // Writes the stream from the data root of index 31, which is made (a
    // new page of type 4) when there is none; further pages come from the
    // chain as it stands, then new ones linked to it. The part of the chain
    // the stream takes is walked with the reader's checks first, so that a
    // damaged chain raises 8965 before any page changes. Words are cut to
    // 255 characters. False when the cursor found the table changed.
    bool WriteTextIndexParams(TCacheCursor* Cursor, const TTextIndexParams& Params);

private:
    friend class TPage;
    friend class TIndexFileCheck;

    TTableFileHeader Header;
    std::vector<TIndexDescriptor> Descs;  // 32 blocks
    bool DescsChanged = false;
    std::vector<std::uint8_t> Work;       // a page image being deciphered

    void MarkChanged() { Header.Bytes[index_header_layout::ChangedMark] = 1; }
    template <class T, std::size_t At>
    void SetHeaderValue(T Value) {
        if (Header.Get<T, At>() == Value) return;
        Header.Put<T, At>(Value);
        MarkChanged();
    }
    void SetNextPageNumber(std::uint32_t Value);
    // Entry n of the header's root or data-root table.
    std::uint32_t PagePointer(std::size_t Array, std::uint32_t n) const;
    void SetPagePointer(std::size_t Array, std::uint32_t n, std::uint32_t Value);
    void CheckIndexNumber(std::uint32_t n) const;
    // Walks a definition's key fields for the descriptor operations:
    // the fields' sum by the key rule and their number.
    void SumKeyFields(const TIndexDescriptor& Definition, std::string_view IndexName,
                      std::uint32_t& FieldsSize, std::uint8_t& Fields) const;
    // A clean block from Definition's name, options and key fields.
    static TIndexDescriptor StoredDefinition(const TIndexDescriptor& Definition, std::uint32_t KeyLength,
                                             std::uint8_t Fields);
    [[noreturn]] void RaiseIndexError(TErrorCode Code, std::string_view FieldName,
                                      std::string_view IndexName) const;
};

}  // namespace rezezo
