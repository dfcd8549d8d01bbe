// Test helpers for field values and BLOBs: records appended without the
// record-editing steps, a table with BLOB fields and a cursor on it, and
// BlobChainChecker, which checks every chain of a BLOB file against the
// references the records hold.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/data_cursor.h"

namespace korvex::testing {

// Appends Source as a live record through a new record slot, with the next
// RecordID, and counts it; the record number, also put into Source's bytes
// 1-4 with the RecordID. Keys and BLOB values are the caller's.
std::uint32_t AppendTestRecord(rezezo::TDataCursor& Cursor, rezezo::TRecord& Source);

// Locale 1060, blocks of 512 bytes, the default primary index: Naziv
// string 20, Opis memo (in the word index), Slika graphic, Stisnjen memo at
// compression 6.
rezezo::TTableDefinition BlobDefinition();

// Checks the BLOB file of Cursor's table (deciphered when encrypted) against the
// references its live records hold, after writing the table's caches back.
// For every reference: a chain of blocks within the file, each carrying
// the reference's BLOB id, linked back to its predecessor, full except the
// last, the total length only in the first and equal to the bytes held, no
// cycle. Every block lies in exactly one chain or in the free chain, and
// the file is 512 + blocks x B bytes long.
class BlobChainChecker {
public:
    // One line per fault; empty when the file is sound.
    static std::vector<std::string> Check(rezezo::TDataCursor& Cursor);
};

// "Blobi" created from BlobDefinition and a cursor on it, with one record
// buffer and the write sequence of a record.
class TBlobCursorFixture : public TCursorFixture {
public:
    static constexpr int Opis = 2;
    static constexpr int Slika = 3;
    static constexpr int Stisnjen = 4;

    rezezo::TDataCursor* Cursor = nullptr;
    std::unique_ptr<rezezo::TRecord> Record;

    void CreateBlobTable(rezezo::TTableDefinition Definition = BlobDefinition());
    void OpenBlobTable(bool Exclusive = true);
    // Writes back and closes; the cursor is freed.
    void CloseBlobTable();
    // A new empty record, which Record then holds.
    std::uint32_t NewRecord();
    // The stored record Number into Record.
    void LoadRecord(std::uint32_t Number);
    // Record into its stored slot.
    void SaveRecord();
    // Field's value becomes Bytes through the write sequence, and the
    // record is saved.
    void WriteValue(int Field, const std::vector<std::uint8_t>& Bytes);
    std::vector<std::uint8_t> ReadValue(int Field);
    // The write sequence of Record: ids, chains, references, Temporary
    // values freed.
    void WriteSequence();
    // The field's two words in Record.
    std::int32_t FirstWord(int Field) const;
    std::int32_t SecondWord(int Field) const;
    bool HasValue(int Field) const;
    std::string BlobPath() const { return path() + "Blobi.blb"; }
};

}  // namespace korvex::testing
