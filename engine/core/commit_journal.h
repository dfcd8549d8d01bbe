// The commit journal: the old bytes of every unit and header that a commit
// is about to overwrite, with each file's old size, written whole beside
// the tables before the first table byte changes. Putting them back undoes
// a write-back that stopped halfway.
//
// Layout, little-endian: magic "RZCJRNL" and a zero byte; version (u32);
// counts of tables, files and ranges (u32 each); total length (u64); the
// table names and the file names (u8 length and bytes), each file name
// followed by the file's old size (i64); the ranges (file index u32,
// offset i64, length u32, the bytes); then a CRC-32 of everything before
// it (u32). A file that is shorter, longer or fails the check was never
// complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rezezo {

inline constexpr std::uint32_t CommitJournalVersion = 1;

// The crash tests' seam: while set, a journaled commit calls it with 0 once
// its journal is in place, then with the count of table writes so far
// after each write of its write-back, and with CommitSeamBeforeDelete
// after the last, just before the journal goes.
extern void (*CommitWriteSeam)(std::uint32_t Writes);
inline constexpr std::uint32_t CommitSeamBeforeDelete = 0xFFFFFFFFu;

struct TCommitJournal;

class TCommitJournalWriter {
public:
    // Room for about Bytes of old bytes, so that the ranges are not moved
    // as they grow.
    void Reserve(std::size_t Bytes);
    void AddTable(std::string_view Name);
    // Names are the file names without the directory. The index of the file.
    std::uint32_t AddFile(std::string_view Name, std::int64_t OldSize);
    // Room for Length old bytes of file File at Offset, filled by the
    // caller before the next call.
    std::uint8_t* AddRange(std::uint32_t File, std::int64_t Offset, std::uint32_t Length);
    // Drops the last range (its read failed).
    void DropLastRange();
    // The finished journal, counts, length and check filled in, as parts
    // to be written one after another; they point into the writer.
    using TParts = std::vector<std::pair<const void*, std::size_t>>;
    const TParts& Finish();
    // The finished journal as a rollback reads it, its ranges pointing
    // into the writer.
    void View(TCommitJournal& Out) const;
    std::size_t RangeCount() const { return Ranges; }
    // Empty again for the next commit. The room of a journal of ordinary
    // size stays: a writer made for each commit had the allocator give its
    // memory back and fault it in again every time.
    void Clear();

private:
    std::vector<std::uint8_t> Head;  // head, table and file names
    // The ranges, BodySize bytes of BodyRoom: grown without zeroing, since
    // every range's bytes are filled in by the caller.
    std::unique_ptr<std::uint8_t[]> Body;
    std::size_t BodySize = 0;
    std::size_t BodyRoom = 0;
    std::uint8_t Check[4] = {};
    std::vector<std::string> Tables;
    struct TFile {
        std::string Name;
        std::int64_t OldSize;
    };
    std::vector<TFile> Files;
    std::size_t Ranges = 0;
    std::size_t LastRangeStart = 0;
    TParts Parts;
};

struct TCommitJournal {
    struct TFile {
        std::string Name;
        std::int64_t OldSize = 0;
    };
    struct TRange {
        std::uint32_t File = 0;
        std::int64_t Offset = 0;
        const std::uint8_t* Bytes = nullptr;  // into the parsed image
        std::uint32_t Length = 0;
    };
    std::vector<std::string> Tables;
    std::vector<TFile> Files;
    std::vector<TRange> Ranges;

    // The whole image checked and taken apart; false when it is not a
    // complete journal. Ranges point into Image, which must outlive them.
    static bool Parse(const std::vector<std::uint8_t>& Image, TCommitJournal& Out);
    // Only the table names, from the first bytes of a journal; false when
    // they are not all there or the head is not a journal's.
    static bool ParseTables(const std::vector<std::uint8_t>& Head, std::vector<std::string>& Tables);
};

}  // namespace rezezo
