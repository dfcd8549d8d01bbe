// RawRecordLoader: puts records into a table below record editing. It
// appends record images through the cursor's record slots, with the
// RecordID from the table's counter, BLOB fields null and zero and the
// RecordHash the cursor computes (which leaves the BLOB references out), and
// raises the record count; on request it inserts each index's key (BuildKey, InsertKey). BLOB
// values go in through the cursor's write sequence, as record editing
// writes them. It can delete a record again: its keys, its slot and the
// count.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/cursor/data_cursor.h"

namespace korvex::testing {

// A BLOB value of a loaded record: the field (stored numbering) and its bytes.
struct TLoaderBlob {
    int Field = 0;
    std::vector<std::uint8_t> Bytes;
};

class RawRecordLoader {
public:
    explicit RawRecordLoader(rezezo::TDataCursor& Cursor) : Cursor(Cursor) {}

    // A zero record image of the table's record size.
    std::vector<std::uint8_t> NewImage() const;
    // Field Number (the cursor's numbering) of Image given a value: its
    // has-value byte 1 and Value's bytes, cut to the field's size.
    void SetField(std::vector<std::uint8_t>& Image, int Number, const void* Value, std::size_t Size) const;
    void SetString(std::vector<std::uint8_t>& Image, int Number, std::string_view Text) const;
    void SetInteger(std::vector<std::uint8_t>& Image, int Number, std::int32_t Value) const;

    // Appends Image as a new record (bytes 0-24 are filled here); its
    // physical number. With WithKeys, every index's key goes in too.
    std::uint32_t Append(const std::vector<std::uint8_t>& Image, bool WithKeys = false);
    // The same, and then Blobs stored as by StoreBlobs.
    std::uint32_t Append(const std::vector<std::uint8_t>& Image, const std::vector<TLoaderBlob>& Blobs,
                         bool WithKeys = false);
    // Each value of record Number becomes its Blobs entry through one write
    // sequence (opened for writing, emptied, written; an empty one frees
    // its chain); the record then holds the stored references.
    void StoreBlobs(std::uint32_t Number, const std::vector<TLoaderBlob>& Blobs);
    // The value of Field (stored numbering) in record Number, read back
    // through an open of the cursor.
    std::vector<std::uint8_t> ReadBlob(std::uint32_t Number, int Field);
    // The key of record Number in each index (not the word index).
    void InsertKeys(std::uint32_t Number);
    void DeleteKeys(std::uint32_t Number);
    // Record Number out of the table, with its keys when WithKeys.
    void Delete(std::uint32_t Number, bool WithKeys = false);
    // The active index's key of Image (RecordID as given in its bytes 5-8).
    std::vector<std::uint8_t> KeyOf(const std::vector<std::uint8_t>& Image);

private:
    rezezo::TDataCursor& Cursor;
    // Each index's key of record Number through Apply(key).
    template <class Apply>
    void ForEachKey(std::uint32_t Number, Apply&& Change);
};

}  // namespace korvex::testing
