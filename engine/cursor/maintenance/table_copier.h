// The pieces that copy a table into new files, shared by optimise, copy and
// alter: the private cursor that creates and fills the new table, the
// scope of a directory opened for it, and the record copier.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/core/files/buffered_file.h"
#include "engine/cursor/data_cursor.h"

namespace rezezo {

// A directory the session opened for a copy, closed again when the scope
// ends, on every path. Cursors made on it must be gone by then.
class TDirectoryScope {
public:
    TDirectoryScope(TDataSession& Session, const TOpenDirectoryOptions& Options);
    ~TDirectoryScope();
    TDirectoryScope(const TDirectoryScope&) = delete;
    TDirectoryScope& operator=(const TDirectoryScope&) = delete;
    TDataDirectory& operator*() const { return *Directory; }
    TDataDirectory* operator->() const { return Directory; }

private:
    TDataSession& Session;
    TDataDirectory* Directory = nullptr;
};

// The definition of a copy of Cursor's open table, ready for CreateTable
// with ReplaceExisting: the properties, word parameters and last
// auto-increment value, and with Whole every field and index. Otherwise
// the visible fields (derived flag and expression cleared) and, with
// CopyIndexes, the indexes whose key fields all are copied ones, RecordID
// or RecordHash; without it only the primary on RecordID. SourceFields
// gets the cursor position of each copied field.
void CaptureTableDefinition(TDataCursor& Cursor, bool Whole, bool CopyIndexes, TTableDefinition& Definition,
                            std::vector<int>& SourceFields);

// A closed, exclusive cursor on Target for table Name, messages naming
// DisplayName. Freeing it closes it.
std::unique_ptr<TDataCursor> MakePrivateCursor(TDataDirectory& Target, std::string_view Name,
                                               std::string_view DisplayName);
// Opens Cursor's new table for the copy: appends keep their RecordIDs, no
// trigger runs, physical order.
void OpenForCopy(TDataCursor& Cursor);

// What the index of a table being filled by a copy or a restructure may
// hold in memory, as much as a repair's run.
inline constexpr std::int32_t FillIndexCacheBytes = 32 << 20;
// Widens the index cache of Cursor's open table, new and held exclusively,
// to FillIndexCacheBytes while it lives: its index pages then stay cached
// for the whole fill and are written once at the close instead of once per
// eviction, which on a table larger than the usual cache is the most of
// the fill's time.
class TFillIndexCache {
public:
    explicit TFillIndexCache(TDataCursor& Cursor);
    TFillIndexCache(const TFillIndexCache&) = delete;
    TFillIndexCache& operator=(const TFillIndexCache&) = delete;

private:
    TWideCache Wide;
};

// What a whole-table run that holds its table against every writer may
// keep cached of one of its files, and the read call's size while it
// reads them in.
inline constexpr std::int32_t PreloadCacheBytes = 32 << 20;
inline constexpr std::uint32_t PreloadWindowBytes = 64 << 10;
// The first Count units of File (at most its unit count) read in whole
// windows and kept cached until Narrow, when they all fit
// PreloadCacheBytes; otherwise nothing changes. For a run whose reads
// would otherwise take a read call for nearly every unit: records in
// another index's order, the blocks of BLOB chains. Narrow shrinks the
// cache back to its own size, which may write; going without it only
// gives back the wider limit.
class TPreloadedFile {
public:
    TPreloadedFile(TBufferedFile& File, std::uint32_t BufferOverhead, std::uint32_t Count);
    TPreloadedFile(const TPreloadedFile&) = delete;
    TPreloadedFile& operator=(const TPreloadedFile&) = delete;
    void Narrow();

private:
    TBufferedFile& File;
    std::unique_ptr<TWideCache> Wide;
};

// Whether a walk meets a file's records in about the file's order, judged
// from the record numbers it meets one after another: then the cache's
// read-ahead serves it, and reading the whole file in first would only
// fill fresh memory. A step is a jump when it lands anywhere but at most
// NearStep records after the record before (deleted records leave such
// gaps); the walk is scattered once it has made ScatteredJumps jumps and
// they are at least a sixteenth of its steps.
class TWalkOrder {
public:
    static constexpr std::uint32_t NearStep = 4;
    static constexpr std::uint32_t ScatteredJumps = 32;
    // Counts the step to record Number; whether the walk is scattered now.
    bool Step(std::uint32_t Number);

private:
    std::uint32_t Previous = 0;
    std::uint32_t Steps = 0;
    std::uint32_t Jumps = 0;
};

// Appends records of Source to Target, field by field: target field i
// (from 1) takes source field SourceFields[i - 1], both in cursor
// numbering. A null stays null, a BLOB value is copied whole, any other
// value as stored; the RecordID and RecordHash come along, and
// auto-increment values are kept. At most one record's values are open at
// a time in either cursor.
class TRecordCopier {
public:
    TRecordCopier(TDataCursor& Source, TDataCursor& Target, std::vector<int> SourceFields);
    TRecordCopier(const TRecordCopier&) = delete;
    TRecordCopier& operator=(const TRecordCopier&) = delete;
    // Record is a record buffer of Source as a read leaves it.
    void Copy(TRecord& Record);
    // The whole value of Source's BLOB field SourceNumber in Record into
    // Target's field TargetNumber of Into, open there until the append.
    void CopyBlob(int SourceNumber, TRecord& Record, int TargetNumber, TRecord& Into);

private:
    // One copied field: its numbers and descriptors on both sides, looked
    // up once for the whole copy instead of once a record.
    struct TFieldPair {
        int From;
        int To;
        const TFieldDescriptor* In;
        const TFieldDescriptor* Out;
    };
    TDataCursor& Source;
    TDataCursor& Target;
    std::vector<TFieldPair> Fields;
    std::unique_ptr<TRecord> Work;
    std::vector<std::uint8_t> Bytes;

    // The new record in Work, values open in Target.
    void Fill(TRecord& Record);
};

}  // namespace rezezo
