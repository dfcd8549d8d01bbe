// Verify and repair of a whole table: the three headers through the file
// classes, then every physical record, its BLOB chains and its keys, the
// indexes' counts, and the data header's counters.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/engine_error.h"
#include "engine/core/files/buffered_file.h"
#include "engine/core/files/engine_file.h"
#include "engine/core/little_endian.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/core/tables/blob_file.h"
#include "engine/core/tables/index_file_format.h"
#include "engine/core/tables/index_page.h"
#include "engine/core/tables/repair_log.h"
#include "engine/core/tables/table_replacement.h"
#include "engine/core/tables/text_index_defaults.h"
#include "engine/core/values/date_format.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/percent_progress.h"
#include "engine/cursor/maintenance/table_copier.h"
#include "engine/cursor/records/pinned_blob_block.h"

namespace rezezo {

namespace {

constexpr std::uint32_t CounterLimit = 2147483647;

// The index cache of a run: the keys of every record are looked up and
// inserted in record order, which is random order for most indexes, and the
// table is held exclusively, so the run keeps up to this many bytes of pages
// rather than the shared budget's handful.
constexpr std::int32_t RepairIndexCacheBytes = 32 << 20;
// Up to this many bytes of keys a rebuild gathers and sorts in memory;
// above it, keys go in one at a time.
constexpr std::uint64_t RebuildInMemoryBytes = std::uint64_t{256} << 20;

// The header faults whose mend moves records or cuts the data file: a
// repair copies the table before the first of them.
constexpr std::string_view LayoutFaults[] = {
    "Invalid field length",
    "Invalid field offset",
    "Invalid physical record length",
    "Physical records not aligned",
};

// Keeps the lines of a header check that runs only to see what it would
// mend.
class TLineCollector final : public TCacheCursor {
public:
    std::vector<std::string> Lines;
    std::uint32_t GetReadAheadCount(std::uint32_t Count, TReadDirection Direction) override {
        (void)Count;
        (void)Direction;
        return 1;
    }
    std::uint32_t GetBlobReadAhead(std::uint32_t Limit) override {
        (void)Limit;
        return 1;
    }
    bool LockAndCheckChanged() override { return false; }
    void DoLog(std::string_view Text) override { Lines.emplace_back(Text); }
};

// Stored values of a compressed BLOB field that decide whether its
// compression byte can be right.
constexpr int CompressionSamples = 8;

// A level that writes streams of the kind Stream is: zlib notes the level
// class it was made at in the second header byte.
std::uint8_t LevelOfStream(const TByteBuffer& Stream) {
    constexpr std::uint8_t ByClass[] = {1, 5, 6, 9};
    return Stream.size() < 2 ? 6 : ByClass[Stream[1] >> 6];
}

std::string RecordText(std::uint32_t Number, std::uint32_t ID) {
    return "physical record # " + std::to_string(Number) + " (logical record ID of " + std::to_string(ID);
}

// Units the file holds past its header, at most Claimed.
std::uint32_t UnitsHeld(std::int64_t Size, std::int64_t HeaderSize, std::int64_t UnitSize, std::uint32_t Claimed) {
    if (UnitSize <= 0 || Size <= HeaderSize) return 0;
    const std::int64_t Held = (Size - HeaderSize) / UnitSize;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(Held, Claimed));
}

// Blocks the BLOB file holds, at most its header's count: a verify has
// mended no count.
std::uint32_t BlobBlocksHeld(TDataTable& T) {
    if (!T.HasBlobs()) return 0;
    return UnitsHeld(T.BlobFile.GetSize(), T.BlobFile.GetHeaderSize(), T.BlobFile.BlockSize(),
                     T.BlobFile.GetBlockCount());
}

}  // namespace

// One run of RepairTable over the open cursor.
class TTableRepair {
public:
    TTableRepair(TDataCursor& Cursor, bool VerifyOnly, bool AfterUpgrade, bool Force)
        : C(Cursor), T(*Cursor.Table()), VerifyOnly(VerifyOnly), AfterUpgrade(AfterUpgrade), Force(Force) {}

    bool Run();

private:
    TDataCursor& C;
    TDataTable& T;
    const bool VerifyOnly;
    const bool AfterUpgrade;
    // A verify never rebuilds, so it keeps checking the indexes.
    const bool Force;
    bool Result = true;
    bool IndexesValid = true;
    std::uint32_t Scanned = 0;  // physical records the scan visits
    std::uint32_t Live = 0;
    std::uint32_t HighestID = 0;
    std::uint32_t HighestAutoInc = 0;
    std::uint32_t SubstituteID = 0;
    std::uint32_t LastIDAtStart = 0;
    std::vector<std::uint8_t> Key = std::vector<std::uint8_t>(TDataCursor::KeyImageSize);

    // A fault line: the verify text, or the repair text with ", error fixed".
    void Fault(const std::string& Text) {
        Result = false;
        C.DoLog(RepairLogLine(Text, VerifyOnly ? TRepairEnd::Verified : TRepairEnd::Fixed));
    }
    const char* ModeWord() const { return VerifyOnly ? "verification" : "repair"; }

    void CheckHeaders();
    void BackupBeforeLayoutMend();
    bool IndexPagesAccounted();
    void CheckTextIndexParams();
    void CheckBlobCompression();
    std::uint32_t RecordsToScan() const;
    void ScanRecords();
    void CheckRecord(std::uint32_t Number, TRecord& Record, std::uint32_t& ID);
    void CheckRecordID(std::uint32_t Number, TRecord& Record, std::uint32_t& ID);
    std::uint32_t DrawID(bool FromTable);
    void CheckBlobReferences(std::uint32_t Number, TRecord& Record, std::uint32_t ID, bool Deleted);
    void CheckKeys(TRecord& Record, std::uint32_t Number);
    void CheckIndexCounts();
    void RebuildIndexes();
    void RebuildKeyByKey(TPercentProgress& Progress);
    template <class TEach>
    void ForEachScannedRecord(TPercentProgress& Progress, TEach&& Each);
    void RebuildInKeyOrder(TPercentProgress& Progress);
    void DropDuplicates(const std::vector<TDataCursor::TKeyBatch>& Batches,
                        const std::vector<std::vector<std::uint32_t>>& Orders, std::vector<bool>& Dropped);
    void RebuildError(std::uint32_t Number, std::uint32_t ID, const std::exception& E);
    void RebuildRecord(std::uint32_t Number, TRecord& Record);
    void DropDuplicateRecord(TRecord& Record);
    void CheckCounters();
    // With Last, a walk up to Last reads on ahead of Number.
    TRecord* PinRecord(std::uint32_t Number, std::uint32_t Last = 0);
    TWideCache WideIndexCache() {
        return TWideCache(T.IndexFile, CacheBufferCount(RepairIndexCacheBytes, Engine().MaxTableIndexBufferCount,
                                                        T.IndexFile.GetDataSize(), PageBufferOverhead));
    }
};

TRecord* TTableRepair::PinRecord(std::uint32_t Number, std::uint32_t Last) {
    TRecord* Record = nullptr;
    // The table is held exclusively: a read never reports a change.
    if (!C.GetScanRecordBuffer(Number, Last, Record))
        C.RaiseCursorError(REZEZO_FILECORRUPT);
    return Record;
}

bool TTableRepair::Run() {
    // The open in repair mode skips the header checks; a locale the engine
    // cannot sort by is refused as every other open refuses it.
    const std::uint32_t Locale = T.GetLocaleID();
    if (Locale != 0 && !Engine().IsLocaleSupported(Locale)) C.RaiseCursorError(REZEZO_CANNOTLOADLDDRV);
    // An upgrade repairs its new table, built beside the old, under the
    // old one's name.
    const std::string Name = C.GetDisplayTableName();
    C.DoLog((VerifyOnly ? "Verification of table " : "Repair of table ") + Name + " started at " + LogTimeNow());
    LastIDAtStart = T.GetLastRecordID();
    SubstituteID = LastIDAtStart;
    CheckHeaders();
    C.SetIndexNumber(TDataCursor::NoIndex);
    const TWideCache Wide = WideIndexCache();
    ScanRecords();
    if (!Force && IndexesValid) CheckIndexCounts();
    if (Force || !IndexesValid) RebuildIndexes();
    CheckCounters();
    C.DoLog((VerifyOnly ? "Verification of table " : "Repair of table ") + Name + " completed at " + LogTimeNow());
    return Result;
}

// ---- Headers ----

void TTableRepair::CheckHeaders() {
    const char* Step = VerifyOnly ? "Verifying headers" : "Repairing headers";
    C.DoProgress(Step, 0);
    if (!VerifyOnly) BackupBeforeLayoutMend();
    bool BlobOK = true, IndexOK = true, DataOK = true;
    T.RepairHeaders(&C, VerifyOnly, BlobOK, IndexOK, DataOK);
    Result = BlobOK && IndexOK && DataOK;
    IndexesValid = IndexOK;
    // A mended layout gives the records new offsets and a new length: the
    // cursor's copies follow the table's.
    if (!VerifyOnly && T.DataFile.RecordLengthUsable()) {
        C.SetIndexNumber(TDataCursor::NoIndex);
        C.FieldCount = T.GetFieldCount();
        C.RecordSize = T.GetRecordSize();
        C.LoadFieldDescs();
        C.CurrentRecord = T.AllocRecord();
        C.EditRecord = T.AllocRecord();
        C.WorkRecord = T.AllocRecord();
        C.HashRecord = T.AllocRecord();
    }
    // The header check does not compare the file with its pages: a file cut
    // short or grown would show only later, as a read error.
    if (!T.IndexRecreated) {
        const std::int64_t Expected = T.IndexFile.GetHeaderSize() +
                                      std::int64_t{T.IndexFile.GetPageCount()} * T.IndexFile.PageSize();
        if (T.IndexFile.GetSize() != Expected) {
            Fault("Index file size does not match its page count");
            IndexesValid = false;
        }
    }
    CheckBlobCompression();
    CheckTextIndexParams();
    if (IndexesValid && !IndexPagesAccounted()) {
        Fault("Index pages not accounted for by any index or chain");
        IndexesValid = false;
    }
    C.DoProgress(Step, 100);
}

bool TTableRepair::IndexPagesAccounted() {
    // The header check sees only the heads of the chains and the roots. A
    // free chain that reaches a page in use would hand that page out again,
    // and a page no index holds is lost to the file.
    const std::uint32_t Pages = T.IndexFile.GetPageCount();
    std::vector<bool> Held(std::size_t{Pages} + 1, false);
    const auto Hold = [&](std::uint32_t Page) {
        if (Page == 0 || Page > Pages || Held[Page]) return false;
        Held[Page] = true;
        return true;
    };
    // Page Number read under index Index; its type, entry count and links.
    struct TSeen {
        std::uint8_t Type = 0;
        std::uint32_t Entries = 0, Next = 0;
        std::vector<std::uint32_t> Children;
    };
    const auto Read = [&](std::uint8_t Index, std::uint32_t Number) {
        C.SetIndexNumber(Index);
        TPage* Page = nullptr;
        if (!C.ReadIndexPage(Number, Page)) C.RaiseCursorError(REZEZO_INDEXCORRUPT);
        TSeen Seen{Page->GetPageType(), Page->GetEntryCount(), Page->GetNextPage(), {}};
        if (Page->IsInner())
            for (std::uint32_t i = 1; i <= Seen.Entries; ++i) Seen.Children.push_back(Page->GetEntryPointer(i));
        C.ReleaseIndexPage(Page);
        return Seen;
    };
    bool Sound = true;
    try {
        std::vector<std::uint8_t> Trees;
        for (std::uint8_t n = 0; n <= C.GetIndexCount(); ++n) Trees.push_back(n);
        Trees.push_back(TDataCursor::TextIndexNumber);
        for (const std::uint8_t n : Trees) {
            std::vector<std::pair<std::uint32_t, std::size_t>> Walk;
            if (T.GetIndexRootPage(n) != 0) Walk.emplace_back(T.GetIndexRootPage(n), 1);
            while (Sound && !Walk.empty()) {
                const auto [Number, Depth] = Walk.back();
                Walk.pop_back();
                Sound = Depth <= TDataCursor::IndexPathLevels && Hold(Number);
                if (!Sound) break;
                for (const std::uint32_t Child : Read(n, Number).Children) Walk.emplace_back(Child, Depth + 1);
            }
        }
        for (std::uint32_t Page = T.GetIndexDataRootPage(TDataCursor::TextIndexNumber); Sound && Page != 0;) {
            Sound = Hold(Page);
            if (Sound) Page = Read(TDataCursor::TextIndexNumber, Page).Next;
        }
        for (std::uint32_t Page = T.IndexFile.GetIndexHeader().Get<std::uint32_t, index_header_layout::FirstFreePage>();
             Sound && Page != 0;) {
            Sound = Hold(Page);
            if (!Sound) break;
            const TSeen Free = Read(0, Page);
            Sound = Free.Entries == 0 && Free.Type != PageTextParams;
            Page = Free.Next;
        }
        for (std::uint32_t Page = 1; Sound && Page <= Pages; ++Page) Sound = Held[Page];
    } catch (const std::exception&) {
        Sound = false;
    }
    C.SetIndexNumber(TDataCursor::NoIndex);
    return Sound;
}

void TTableRepair::BackupBeforeLayoutMend() {
    TLineCollector Lines;
    T.DataFile.RepairFile(&Lines, true);
    const bool Moves = std::any_of(Lines.Lines.begin(), Lines.Lines.end(), [](const std::string& Line) {
        return std::any_of(std::begin(LayoutFaults), std::end(LayoutFaults),
                           [&](std::string_view Fault) { return Line.starts_with(Fault); });
    });
    if (!Moves) return;
    const TDataEngine& E = Engine();
    const std::string& DataName = T.DataFile.FileName;
    const std::string Base = DataName.substr(0, DataName.size() - E.TableDataExtension.size()) + "_Backup";
    const auto Taken = [&](const std::string& Stem) {
        for (const std::string* Extension : {&E.TableDataExtension, &E.TableIndexExtension, &E.TableBlobExtension}) {
            TEngineFile File;
            File.FileName = Stem + *Extension;
            File.InMemory = T.DataFile.InMemory;
            if (File.Exists()) return true;
        }
        return false;
    };
    std::string Stem = Base;
    for (std::uint32_t Number = 1; Taken(Stem); ++Number) Stem = Base + std::to_string(Number);
    T.DataFile.CopyToFile(Stem + E.TableDataExtension, 0, {}, 0);
    T.IndexFile.CopyToFile(Stem + E.TableIndexExtension, 0, {}, 0);
    if (T.HasBlobs()) T.BlobFile.CopyToFile(Stem + E.TableBlobExtension, 0, {}, 0);
    const std::size_t Slash = Stem.find_last_of('/');
    C.DoLog("Table files copied to " + (Slash == std::string::npos ? Stem : Stem.substr(Slash + 1)) +
            " before the header repair");
}

void TTableRepair::CheckTextIndexParams() {
    try {
        C.LoadTextIndexParams();
        return;
    } catch (const std::exception&) {
        // Damaged parameters: the defaults below.
    }
    Fault("Invalid or corrupt text indexing parameters in index");
    TTextIndexParams Defaults;
    GetDefaultTextIndexParams(Defaults);
    C.SetTextIndexParams(&Defaults.StopWords, Defaults.SpaceChars, Defaults.IncludeChars);
    // A verify keeps the defaults in memory only; the words cannot be judged
    // against parameters that cannot be read, in either mode.
    if (VerifyOnly) C.TextParamsChanged = false;
    IndexesValid = false;
}

void TTableRepair::CheckBlobCompression() {
    // Nothing in a stored value says whether it was compressed, so a
    // damaged level byte would make every value unreadable, or let the next
    // write fail. The values decide: a level that none of them decompresses
    // under is wrong.
    if (T.GetBlobFieldCount() == 0 || !T.DataFile.RecordLengthUsable()) return;
    const std::uint32_t Records = RecordsToScan();
    const std::uint32_t Blocks = BlobBlocksHeld(T);
    for (int Position = 1; Position <= C.GetFieldCount(); ++Position) {
        const TFieldDescriptor* Stored = C.GetPhysicalFieldDescAt(Position);
        if (Stored == nullptr || Stored->EngineDataType() != TypeBLOB || Stored->Compression() == 0) continue;
        TFieldDescriptor Raw = *Stored;
        Raw.SetCompression(0);
        int Read = 0;
        std::optional<std::uint8_t> Decoded;
        for (std::uint32_t n = 1; n <= Records && Read < CompressionSamples; ++n) {
            TBlobBuffer Value(&C, Raw);
            try {
                TRecord* Record = PinRecord(n);
                const bool Live = Record->GetStatus() != record_layout::StatusDeleted;
                try {
                    C.CheckFieldBounds(Raw, *Record);
                } catch (...) {
                    C.ReleaseRecordBuffer(Record);
                    throw;
                }
                const std::uint8_t* At = Record->Data.get() + Raw.NullOffset();
                const bool HasValue = Live && At[0] != 0;
                Value.FirstBlock = GetLittleEndian<std::int32_t>(At + 1);
                Value.BlobID = GetLittleEndian<std::int32_t>(At + 5);
                C.ReleaseRecordBuffer(Record);
                if (!HasValue || Value.FirstBlock <= 0 || std::uint32_t(Value.FirstBlock) > Blocks) continue;
                // A damaged chain is the scan's to report.
                if (C.ReadBlob(Value) || Value.Data.empty()) continue;
            } catch (const std::exception&) {
                continue;
            }
            ++Read;
            try {
                TByteBuffer Plain;
                Engine().Decompress(Value.Data.data(), Value.Size(), Plain);
                Decoded = LevelOfStream(Value.Data);
            } catch (const std::exception&) {
                // Stored as it is.
            }
        }
        if (Stored->Compression() <= MaxCompressionLevel && (Read == 0 || Decoded)) continue;
        Fault("Invalid BLOB compression for field " + Stored->FieldName() + " in table header");
        if (VerifyOnly) continue;
        T.DataFile.SetFieldCompression(Position, Decoded.value_or(0));
        C.LoadFieldDescs();
    }
}

// ---- Records ----

std::uint32_t TTableRepair::RecordsToScan() const {
    // A verify has mended no count, so the scan stays inside what the file
    // holds; a record length the header check refuses holds none.
    // A record past the header's count would be read as a new one, appended.
    if (!T.DataFile.RecordLengthUsable()) return 0;
    return UnitsHeld(T.DataFile.GetSize(), T.DataFile.GetHeaderSize(), T.GetRecordSize(), T.DataFile.GetUnitCount());
}

void TTableRepair::ScanRecords() {
    Scanned = RecordsToScan();
    C.RepairList.clear();
    C.RepairList.reserve(Scanned);
    TPercentProgress Progress(C, VerifyOnly ? "Verifying record, index, and BLOB data"
                                            : "Repairing record, index, and BLOB data",
                              Scanned);
    // The file's size costs a system call: once for the scan.
    struct TBlobBlocksTaken {
        TDataCursor& C;
        ~TBlobBlocksTaken() { C.RepairBlobBlocks.reset(); }
    } Taken{C};
    C.RepairBlobBlocks = BlobBlocksHeld(T);
    // The table is held exclusively: the blocks that BLOB chains are
    // checked through come in whole windows, those the file holds, instead
    // of one read call for each block.
    TPreloadedFile Blobs(T.BlobFile, PageBufferOverhead, C.RepairBlobBlocks.value_or(0));
    for (std::uint32_t n = 1; n <= Scanned; ++n) {
        std::uint32_t ID = 0;
        try {
            TRecord* Record = PinRecord(n, Scanned);
            try {
                CheckRecord(n, *Record, ID);
            } catch (...) {
                C.ReleaseRecordBuffer(Record);
                throw;
            }
            C.ReleaseRecordBuffer(Record);
        } catch (const std::exception& E) {
            Result = false;
            C.DoLog(RepairLogLine("Unexpected error '" + std::string(E.what()) + "' during " + ModeWord() +
                                      " for " + RecordText(n, ID) + "), continuing with " + ModeWord(),
                                  TRepairEnd::Verified));
        }
        Progress.Record(n);
    }
    Blobs.Narrow();
    Progress.Finish();
}

void TTableRepair::CheckRecord(std::uint32_t Number, TRecord& Record, std::uint32_t& ID) {
    CheckRecordID(Number, Record, ID);
    // Only status 1 is deleted, as every reader has it.
    const bool Deleted = Record.GetStatus() == record_layout::StatusDeleted;
    if (Deleted) {
        if (!VerifyOnly) T.DataFile.FreeRecordSlot(Record);
        CheckBlobReferences(Number, Record, ID, true);
        return;
    }
    const TMD5Digest Hash = C.CalcRecordHash(Record);
    if (Hash != Record.GetRecordHash()) {
        Fault("Checksum for " + RecordText(Number, ID) + ") is invalid and the data is most likely corrupted");
        if (!VerifyOnly) Record.SetRecordHash(Hash);
    }
    ++Live;
    if (!Force && IndexesValid) CheckKeys(Record, Number);
    for (int Position = 1; Position <= C.GetFieldCount(); ++Position) {
        const TFieldDescriptor* Stored = C.GetPhysicalFieldDescAt(Position);
        if (Stored == nullptr) continue;
        const TFieldDescriptor& Field = *Stored;
        if (Field.EngineDataType() != TypeInteger || Field.EngineDataSubType() != SubTypeAutoInc) continue;
        C.CheckFieldBounds(Field, Record);
        const std::uint8_t* At = Record.Data.get() + Field.NullOffset();
        // Signed, as inserts read it: a value of 0 or below (a damaged one
        // among them) never raises the counter, which stays positive.
        const auto Value = GetLittleEndian<std::int32_t>(At + 1);
        if (At[0] != 0 && Value > 0) HighestAutoInc = std::max(HighestAutoInc, std::uint32_t(Value));
    }
    CheckBlobReferences(Number, Record, ID, false);
    if (!Force && IndexesValid) {
        try {
            if (!C.VerifyRecordWords(Record)) IndexesValid = false;
        } catch (const std::exception&) {
            IndexesValid = false;
        }
        C.SetIndexNumber(TDataCursor::NoIndex);
    }
}

std::uint32_t TTableRepair::DrawID(bool FromTable) {
    // A header counter left behind the ids in use would hand out one of
    // them again: draw until an id is free. The list holds fewer ids than
    // the physical records, so this many draws always find one.
    std::size_t At = 0;
    std::uint32_t ID = 0;
    for (std::uint64_t Draws = 0; Draws <= std::uint64_t{Scanned} + 1; ++Draws) {
        if (FromTable) {
            ID = T.NextRecordID();
        } else {
            SubstituteID = SubstituteID >= CounterLimit ? 1 : SubstituteID + 1;
            ID = SubstituteID;
        }
        if (ID != 0 && !C.FindSortedInt(ID, At)) break;
    }
    return ID;
}

void TTableRepair::CheckRecordID(std::uint32_t Number, TRecord& Record, std::uint32_t& ID) {
    ID = Record.GetRecordID();
    std::size_t At = 0;
    if (ID == 0 || C.FindSortedInt(ID, At)) {
        Fault("Record ID " + std::to_string(ID) + " for physical record # " + std::to_string(Number) + " is invalid");
        ID = DrawID(!VerifyOnly);
        if (!VerifyOnly) Record.SetRecordID(ID);
        if (C.FindSortedInt(ID, At)) return;
    }
    C.RepairList.insert(C.RepairList.begin() + static_cast<std::ptrdiff_t>(At), ID);
    HighestID = std::max(HighestID, ID);
}

void TTableRepair::CheckKeys(TRecord& Record, std::uint32_t Number) {
    try {
        for (std::uint8_t n = 0; n <= C.GetIndexCount() && IndexesValid; ++n) {
            C.SetIndexNumber(n);
            C.BuildKey(Record, Key.data());
            if (!C.KeyPresent(Key.data(), Number)) IndexesValid = false;
        }
    } catch (const std::exception&) {
        IndexesValid = false;
    }
    C.SetIndexNumber(TDataCursor::NoIndex);
}

void TTableRepair::CheckBlobReferences(std::uint32_t Number, TRecord& Record, std::uint32_t ID, bool Deleted) {
    if (T.GetBlobFieldCount() == 0) return;
    const std::uint32_t Blocks = C.RepairBlobBlocks ? *C.RepairBlobBlocks : BlobBlocksHeld(T);
    for (int Position = 1; Position <= C.GetFieldCount(); ++Position) {
        const TFieldDescriptor* Stored = C.GetPhysicalFieldDescAt(Position);
        if (Stored == nullptr || Stored->EngineDataType() != TypeBLOB) continue;
        const TFieldDescriptor& Field = *Stored;
        C.CheckFieldBounds(Field, Record);
        std::uint8_t* At = Record.Data.get() + Field.NullOffset();
        // The null-flag byte is 1 for a value, 0 for null.
        const bool HasValue = At[0] != 0;
        auto First = GetLittleEndian<std::int32_t>(At + 1);
        if (First == 0) continue;
        const auto BlobID = GetLittleEndian<std::uint32_t>(At + 5);
        const std::int32_t Before = First;
        if (Deleted || !HasValue || First < 0 || std::uint32_t(First) > Blocks) {
            Fault("Invalid BLOB offset into BLOB file for " + RecordText(Number, ID) + ")");
            First = 0;
        } else {
            if (!C.VerifyBlobChain(VerifyOnly, First, AfterUpgrade, ID, Number, BlobID)) Result = false;
        }
        if (!VerifyOnly && First != Before) {
            At[0] = 0;
            PutLittleEndian<std::int32_t>(At + 1, 0);
            Record.Dirty = true;
        }
    }
}

// ---- Indexes ----

void TTableRepair::CheckIndexCounts() {
    const std::uint8_t Count = C.GetIndexCount();
    TPercentProgress Progress(C, VerifyOnly ? "Verifying index data" : "Repairing index data", Count);
    for (std::uint8_t n = 0; n <= Count && IndexesValid; ++n) {
        const std::uint32_t Root = T.GetIndexRootPage(n);
        try {
            C.SetIndexNumber(n);
            // With no live record every index must be empty, not merely
            // hold keys that match nothing.
            if (Live == 0 ? Root != 0 : !C.VerifySubtree(Root, nullptr, Live)) IndexesValid = false;
        } catch (const std::exception&) {
            IndexesValid = false;
        }
        if (Count > 0) Progress.Record(n);
    }
    C.SetIndexNumber(TDataCursor::NoIndex);
    Progress.Finish();
}

void TTableRepair::RebuildIndexes() {
    if (VerifyOnly) {
        Fault("Indexes do not match record data and are invalid");
        return;
    }
    if (!Force) {
        Result = false;
        C.DoLog("Indexes do not match record data and are invalid, starting to fix indexes");
    }
    C.TextIndexParams();
    C.TextParamsChanged = true;
    // The new index is built in a file beside the old one, which stays
    // whole until the new one is renamed over it: a run killed halfway
    // leaves the table as it found it.
    BeginIndexReplacement(T, true);
    try {
        const TWideCache Wide = WideIndexCache();
        TPercentProgress Progress(C, Force ? "Rebuilding indexes" : "Repairing indexes", Scanned);
        std::uint64_t KeyBytes = 0;
        for (std::uint8_t n = 0; n <= C.GetIndexCount(); ++n) KeyBytes += T.GetIndexDesc(n).KeyLength() + 4u;
        if (KeyBytes * Scanned <= RebuildInMemoryBytes)
            RebuildInKeyOrder(Progress);
        else
            RebuildKeyByKey(Progress);
        // The text index's parameters belong in the new file.
        if (C.TextIndexParamsChanged()) C.SaveTextIndexParams();
        FinishIndexReplacement(T);
        Progress.Finish();
    } catch (...) {
        AbandonIndexReplacement(T);
        throw;
    }
    if (!Force) C.DoLog("Invalid indexes fixed");
}

// Each record of the scan not marked deleted, pinned; a record that fails
// is logged and the walk goes on.
template <class TEach>
void TTableRepair::ForEachScannedRecord(TPercentProgress& Progress, TEach&& Each) {
    for (std::uint32_t n = 1; n <= Scanned; ++n) {
        std::uint32_t ID = 0;
        try {
            TRecord* Record = PinRecord(n, Scanned);
            try {
                ID = Record->GetRecordID();
                if (Record->GetStatus() != record_layout::StatusDeleted) Each(n, *Record);
            } catch (...) {
                C.SetIndexNumber(TDataCursor::NoIndex);
                C.ReleaseRecordBuffer(Record);
                throw;
            }
            C.ReleaseRecordBuffer(Record);
        } catch (const std::exception& E) {
            RebuildError(n, ID, E);
        }
        Progress.Record(n);
    }
}

void TTableRepair::RebuildKeyByKey(TPercentProgress& Progress) {
    ForEachScannedRecord(Progress, [this](std::uint32_t n, TRecord& Record) { RebuildRecord(n, Record); });
}

void TTableRepair::RebuildError(std::uint32_t Number, std::uint32_t ID, const std::exception& E) {
    Result = false;
    C.DoLog(RepairLogLine("Unexpected error '" + std::string(E.what()) + "' during rebuild of index keys for " +
                              RecordText(Number, ID) + "), continuing with repair",
                          TRepairEnd::Verified));
}

void TTableRepair::RebuildInKeyOrder(TPercentProgress& Progress) {
    // Every index's keys are gathered first, then each index is built from
    // its keys in order: no key is searched for and each page is written
    // once. A record's keys go in all together or not at all.
    const std::uint8_t Count = C.GetIndexCount();
    std::vector<TDataCursor::TKeyBatch> Batches(std::size_t{Count} + 1);
    // Room for a key of every scanned record at once: growing a batch key by
    // key copied it whole at each doubling, into memory touched for the
    // first time. The caller keeps this within RebuildInMemoryBytes.
    for (std::uint8_t n = 0; n <= Count; ++n) {
        Batches[n].Length = T.GetIndexDesc(n).KeyLength();
        Batches[n].Keys.reserve(std::size_t{Scanned} * Batches[n].Length);
        Batches[n].Records.reserve(Scanned);
    }
    std::vector<std::uint8_t> Keys;
    ForEachScannedRecord(Progress, [&](std::uint32_t n, TRecord& Record) {
        Keys.clear();
        for (std::uint8_t i = 0; i <= Count; ++i) {
            C.SetIndexNumber(i);
            C.BuildKey(Record, Key.data());
            Keys.insert(Keys.end(), Key.begin(), Key.begin() + Batches[i].Length);
        }
        std::size_t At = 0;
        for (TDataCursor::TKeyBatch& Batch : Batches) {
            Batch.Add(Keys.data() + At, n);
            At += Batch.Length;
        }
    });
    std::vector<std::vector<std::uint32_t>> Orders(Batches.size());
    bool Equal = false;
    for (std::uint8_t n = 0; n <= Count; ++n) {
        C.SetIndexNumber(n);
        Orders[n] = C.SortKeyBatch(Batches[n]);
        if (C.IsUniqueIndex(n) && C.FirstEqualKey(Batches[n], Orders[n]) < Orders[n].size()) Equal = true;
    }
    std::vector<bool> Dropped(Batches[0].Size(), false);
    if (Equal) DropDuplicates(Batches, Orders, Dropped);
    for (std::uint8_t n = 0; n <= Count; ++n) {
        std::erase_if(Orders[n], [&](std::uint32_t At) { return Dropped[At]; });
        C.SetIndexNumber(n);
        C.BuildIndexInOrder(Batches[n], Orders[n]);
    }
    C.SetIndexNumber(TDataCursor::NoIndex);
    if (T.GetIndexDesc(TDataCursor::TextIndexNumber).FieldCount() == 0) return;
    std::size_t At = 0;
    for (std::uint32_t n = 1; n <= Scanned; ++n) {
        // Only records whose keys went in: deleted, dropped and failed ones
        // are not among the gathered.
        while (At < Batches[0].Size() && Batches[0].Records[At] < n) ++At;
        if (At == Batches[0].Size() || Batches[0].Records[At] != n || Dropped[At]) continue;
        std::uint32_t ID = 0;
        try {
            TRecord* Record = PinRecord(n, Scanned);
            try {
                ID = Record->GetRecordID();
                C.RebuildRecordWords(*Record);
            } catch (...) {
                C.SetIndexNumber(TDataCursor::NoIndex);
                C.ReleaseRecordBuffer(Record);
                throw;
            }
            C.SetIndexNumber(TDataCursor::NoIndex);
            C.ReleaseRecordBuffer(Record);
        } catch (const std::exception& E) {
            RebuildError(n, ID, E);
        }
    }
}

void TTableRepair::DropDuplicates(const std::vector<TDataCursor::TKeyBatch>& Batches,
                                  const std::vector<std::vector<std::uint32_t>>& Orders, std::vector<bool>& Dropped) {
    // As one record at a time would: a record goes when a unique key of it
    // equals that of an earlier record that stayed. Group[u][At] numbers the
    // run of equal keys that gathered record At falls in, in unique index u.
    std::vector<std::vector<std::uint32_t>> Group;
    for (std::uint8_t n = 0; n < Batches.size(); ++n) {
        if (!C.IsUniqueIndex(n)) continue;
        C.SetIndexNumber(n);
        std::vector<std::uint32_t> Runs(Batches[n].Size());
        std::uint32_t Run = 0;
        for (std::size_t i = 0; i < Orders[n].size(); ++i) {
            if (i > 0 && C.CompareKeys(Batches[n].Key(Orders[n][i - 1]), Batches[n].Key(Orders[n][i]),
                                       Batches[n].Length) != 0)
                ++Run;
            Runs[Orders[n][i]] = Run;
        }
        Group.push_back(std::move(Runs));
    }
    C.SetIndexNumber(TDataCursor::NoIndex);
    std::vector<std::vector<bool>> Held(Group.size(), std::vector<bool>(Batches[0].Size(), false));
    for (std::size_t At = 0; At < Batches[0].Size(); ++At) {
        bool Duplicate = false;
        for (std::size_t u = 0; u < Group.size() && !Duplicate; ++u) Duplicate = Held[u][Group[u][At]];
        if (!Duplicate) {
            for (std::size_t u = 0; u < Group.size(); ++u) Held[u][Group[u][At]] = true;
            continue;
        }
        Dropped[At] = true;
        const std::uint32_t Number = Batches[0].Records[At];
        TRecord* Record = PinRecord(Number);
        try {
            Result = false;
            C.DoLog(RepairLogLine("Error rebuilding index keys for " + RecordText(Number, Record->GetRecordID()) + ")",
                                  TRepairEnd::Fixed, " but physical record deleted"));
            DropDuplicateRecord(*Record);
        } catch (...) {
            C.ReleaseRecordBuffer(Record);
            throw;
        }
        C.ReleaseRecordBuffer(Record);
    }
}

void TTableRepair::RebuildRecord(std::uint32_t Number, TRecord& Record) {
    const std::uint8_t Count = C.GetIndexCount();
    // Every unique key is looked up before any key goes in, so that a
    // duplicate leaves nothing of its record in the indexes.
    for (std::uint8_t n = 0; n <= Count; ++n) {
        if (!C.IsUniqueIndex(n)) continue;
        C.SetIndexNumber(n);
        C.BuildKey(Record, Key.data());
        if (!C.KeyExists(Key.data())) continue;
        C.SetIndexNumber(TDataCursor::NoIndex);
        Result = false;
        C.DoLog(RepairLogLine("Error rebuilding index keys for " + RecordText(Number, Record.GetRecordID()) + ")",
                              TRepairEnd::Fixed, " but physical record deleted"));
        DropDuplicateRecord(Record);
        return;
    }
    for (std::uint8_t n = 0; n <= Count; ++n) {
        C.SetIndexNumber(n);
        C.BuildKey(Record, Key.data());
        C.InsertKey(Key.data(), Number);
    }
    C.SetIndexNumber(TDataCursor::NoIndex);
    C.RebuildRecordWords(Record);
    C.SetIndexNumber(TDataCursor::NoIndex);
}

void TTableRepair::DropDuplicateRecord(TRecord& Record) {
    // The record's BLOBs go through the write sequence, which frees their
    // chains onto the free chain.
    if (T.GetBlobFieldCount() > 0) {
        C.ClearRecordBlobs(Record);
        C.AssignBlobIds(Record, true);
        C.WriteChangedBlobs();
        C.StoreOpenBlobs(Record, true);
        C.FreeAllBlobs(false);
    }
    T.DataFile.FreeRecordSlot(Record);
    T.DecRecordCount();
    --Live;
}

// ---- Counters ----

void TTableRepair::CheckCounters() {
    if (VerifyOnly) {
        if (SubstituteID < HighestID || SubstituteID == CounterLimit)
            Fault("Invalid next available record ID of " + std::to_string(SubstituteID));
    } else if (T.GetLastRecordID() < HighestID || LastIDAtStart == CounterLimit) {
        Fault("Invalid next available record ID of " + std::to_string(T.GetLastRecordID()));
        T.SetLastRecordID(HighestID);
    }
    const std::uint32_t LastAutoInc = T.GetLastAutoInc();
    // Above the limit the counter reads as negative.
    if (LastAutoInc < HighestAutoInc || LastAutoInc >= CounterLimit) {
        Fault("Invalid next available auto-increment value of " + std::to_string(LastAutoInc));
        if (!VerifyOnly) T.SetLastAutoInc(HighestAutoInc);
    }
    if (T.GetRecordCount() != Live) {
        Fault("Invalid total record count of " + std::to_string(T.GetRecordCount()));
        if (!VerifyOnly) T.SetRecordCount(Live);
    }
}

// ---- The cursor's entries ----

bool TDataCursor::FindSortedInt(std::uint32_t Value, std::size_t& Index) const {
    const auto At = std::lower_bound(RepairList.begin(), RepairList.end(), Value);
    Index = static_cast<std::size_t>(At - RepairList.begin());
    return At != RepairList.end() && *At == Value;
}

bool TDataCursor::RepairTable(bool VerifyOnly, bool AfterUpgrade, bool HasProgressHandler, bool HasLogHandler,
                              bool ForceIndexRebuild) {
    CommitBeforeMaintenance();
    CheckNotOpen();
    CheckExclusive();
    if (!VerifyOnly) CheckNotReadOnly();
    if (IsRemote())
        return RemoteRepairTable(VerifyOnly, AfterUpgrade, HasProgressHandler, HasLogHandler, ForceIndexRebuild);
    if (!HasProgressHandler) OnProgress = {};
    if (!HasLogHandler) OnLog = {};
    const bool WasRepairMode = RepairMode;
    RepairMode = true;
    bool Result = false;
    try {
        OpenCursor();
        RepairMode = WasRepairMode;
        // Files that only open for reading cannot be mended.
        if (!VerifyOnly) CheckNotReadOnly();
        TTableRepair Run(*this, VerifyOnly, AfterUpgrade, ForceIndexRebuild && !VerifyOnly);
        Result = Run.Run();
    } catch (...) {
        RepairMode = WasRepairMode;
        std::vector<std::uint32_t>().swap(RepairList);
        try {
            CloseCursor(true);
        } catch (...) {
            // The run's own error is the one to report.
        }
        throw;
    }
    std::vector<std::uint32_t>().swap(RepairList);
    CloseCursor(true);
    return Result;
}

bool TDataCursor::VerifyBlobChain(bool VerifyOnly, std::int32_t& FirstBlock, bool AfterUpgrade,
                                  std::uint32_t RecordID, std::uint32_t PhysicalRecord, std::uint32_t BlobID) {
    if (FirstBlock == 0) return true;
    TDataTable& T = OpenTable();
    const std::uint32_t Blocks = RepairBlobBlocks ? *RepairBlobBlocks : BlobBlocksHeld(T);
    if (FirstBlock < 0 || std::uint32_t(FirstBlock) > Blocks) RaiseCursorError(REZEZO_MEMOCORRUPT);
    const std::uint32_t Room = T.BlobFile.BlockSize() - block_layout::HeaderSize;
    const std::string Where = " in BLOB file for " + RecordText(PhysicalRecord, RecordID);
    bool Sound = true;
    const auto Fault = [&](const std::string& What) {
        Sound = false;
        DoLog(RepairLogLine(What + Where + ")", VerifyOnly ? TRepairEnd::Verified : TRepairEnd::Fixed));
    };
    const auto Pin = [&](std::uint32_t Number, TPinnedBlobBlock& Pinned) {
        if (!T.GetBlobBlock(this, Number, Pinned.Block, true, TReadDirection::Forward))
            RaiseCursorError(REZEZO_MEMOCORRUPT);
    };

    const auto FirstNumber = std::uint32_t(FirstBlock);
    TPinnedBlobBlock First(*this);
    BlobBlocksWanted = 1;
    Pin(FirstNumber, First);
    if (First.Block->GetBlobID() != BlobID) {
        if (!AfterUpgrade) {
            Fault("Invalid BLOB offset");
            if (!VerifyOnly) FirstBlock = 0;
            return false;
        }
        if (!VerifyOnly) First.Block->SetBlobID(BlobID);
    }
    if (!VerifyOnly) First.Block->SetPrevBlock(0);
    const auto Total = std::int32_t(First.Block->GetBlobSize());
    if (Total <= 0) {
        Fault("BLOB size mismatch");
        if (!VerifyOnly) FirstBlock = 0;
        return false;
    }

    // The walk holds the first block throughout and one other at a time.
    TPinnedBlobBlock Other(*this);
    TBlock* Current = First.Block;
    std::uint32_t CurrentNumber = FirstNumber;
    std::uint64_t Counted = 0;
    bool Cut = false;
    // A sound chain visits each block once. A pointer back to any block
    // already walked, not only the first, is a loop: the chain is cut before
    // it, so that the blocks counted are the blocks the chain keeps.
    std::unordered_set<std::uint32_t> Walked{FirstNumber};
    for (std::uint32_t Steps = 1; Current->GetNextBlock() != 0; ++Steps) {
        const std::uint64_t Left = Counted < std::uint64_t(Total) ? std::uint64_t(Total) - Counted : 0;
        const std::uint32_t Next = Current->GetNextBlock();
        const char* Broken = nullptr;
        if (Current->GetDataSize() != std::min<std::uint64_t>(Room, Left)) Broken = "Invalid block size";
        else if (std::int32_t(Next) <= 0 || Next > Blocks) Broken = "Invalid intra-block pointer";
        else if (Next == CurrentNumber || Walked.count(Next) != 0 || Steps >= Blocks)
            Broken = "Recursive intra-block pointer";
        TPinnedBlobBlock Following(*this);
        if (Broken == nullptr) {
            BlobBlocksWanted = std::uint32_t(std::min<std::uint64_t>(Blocks, (Left + Room - 1) / Room));
            Pin(Next, Following);
            if (Following.Block->GetBlobID() != BlobID) {
                if (!AfterUpgrade) Broken = "Invalid intra-block pointer";
                else if (!VerifyOnly) Following.Block->SetBlobID(BlobID);
            }
        }
        if (Broken != nullptr) {
            Fault(Broken);
            if (!VerifyOnly) Current->SetNextBlock(0);
            Cut = true;
            break;
        }
        Counted += Current->GetDataSize();
        if (!VerifyOnly) Following.Block->SetPrevBlock(CurrentNumber);
        Other.Release();
        Other.Block = Following.Take();
        Current = Other.Block;
        CurrentNumber = Next;
        Walked.insert(Next);
    }
    BlobBlocksWanted = 0;
    if (Cut) {
        if (VerifyOnly) return false;
        // The shortened chain must read back whole: the new last block holds
        // at most a block's data, and the first block's total is what the
        // chain now holds.
        if (Current->GetDataSize() > Room) Current->SetDataSize(std::uint16_t(Room));
        Counted += Current->GetDataSize();
        if (Counted == 0) FirstBlock = 0;
        else First.Block->SetBlobSize(std::uint32_t(Counted));
        return false;
    }
    if (Current->GetDataSize() > Room) {
        Fault("Invalid block size");
        if (!VerifyOnly) Current->SetDataSize(std::uint16_t(Room));
    }
    Counted += std::min<std::uint32_t>(Current->GetDataSize(), Room);
    if (Counted != std::uint64_t(Total)) {
        Fault("BLOB size mismatch");
        if (!VerifyOnly) {
            if (Counted == 0) FirstBlock = 0;
            else First.Block->SetBlobSize(std::uint32_t(Counted));
        }
    }
    return Sound;
}

}  // namespace rezezo
