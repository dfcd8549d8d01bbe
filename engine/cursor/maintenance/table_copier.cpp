/*
 * Takes the definition of an open table, makes a cursor for its copy and moves the records across
 * one at a time, with cache helpers that spare read and write calls on the way. A caller captures
 * the definition first, creates and opens the new table, and only then builds the record copier,
 * which needs both tables open. The list of source positions gathered with the definition ties the
 * steps together: it tells the copier which source field fills each target field. Each record is
 * built in one reused buffer, appended, and its BLOB values freed before the next.
 */
#include "engine/cursor/maintenance/table_copier.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>

#include "engine/core/data_session.h"
#include "engine/core/files/buffered_file.h"
#include "engine/core/keep_first_error.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/core/values/field_types.h"

namespace rezezo {

TDirectoryScope::TDirectoryScope(TDataSession& Session, const TOpenDirectoryOptions& Options)
    : Session(Session), Directory(Session.OpenDataDirectory(Options)) {}

TDirectoryScope::~TDirectoryScope() { Session.CloseDataDirectory(Directory); }

namespace {


// Index's keys in the numbers of the copy's fields, or nothing when one of
// them does not come along. An index numbers the stored fields of the
// cursor's table; the cursor's own fields may be a result's columns in
// another order, or computed in its place, so a key field is found by the
// stored bytes it reads, never by its number.
std::optional<TIndexDescriptor> CopiedIndex(TDataCursor& Cursor, const TIndexDescriptor& Index,
                                            const std::vector<TFieldDescriptor>& Fields,
                                            const std::vector<int>& SourceFields) {
    TIndexDescriptor Copy = Index;
    for (std::size_t k = 0; k < MaxKeyFields; ++k) {
        const std::int16_t Number = Index.FieldNumber(k);
        if (Number == 0) break;
        // Kept under their own numbers: they are not looked up among the copied fields.
        if (Number == RecordIDFieldNo || Number == RecordHashFieldNo) continue;
        const TFieldDescriptor* Stored =
            Number > 0 && Cursor.Table() != nullptr ? Cursor.Table()->FindFieldDescByNumber(Number) : nullptr;
        if (Stored == nullptr) return std::nullopt;
        std::int16_t Found = 0;
        for (std::size_t i = 0; i < Fields.size() && Found == 0; ++i) {
            const TFieldDescriptor& Own = *Cursor.GetFieldDescAt(SourceFields[i]);
            // Offset, size and type must all agree. With stored field 3 copied as field 1, key
            // number 3 becomes 1.
            if (!Own.Computed() && Own.NullOffset() == Stored->NullOffset() &&
                Own.PhysicalSize() == Stored->PhysicalSize() && Own.EngineDataType() == Stored->EngineDataType())
                Found = Fields[i].FieldNo();
        }
        // One missing key field drops the whole index; a shorter key would order, and in a unique
        // index refuse, other records than the source's does.
        if (Found == 0) return std::nullopt;
        Copy.SetFieldNumber(k, Found);
    }
    return Copy;
}

}  // namespace

void CaptureTableDefinition(TDataCursor& Cursor, bool Whole, bool CopyIndexes, TTableDefinition& D,
                            std::vector<int>& SourceFields) {
    D = TTableDefinition{};
    SourceFields.clear();
    D.LocaleID = Cursor.GetLocaleID();
    D.UserMajorVersion = Cursor.GetUserMajorVersion();
    D.UserMinorVersion = Cursor.GetUserMinorVersion();
    D.Encrypted = Cursor.GetEncrypted();
    if (D.Encrypted) D.Password = Cursor.GetTablePassword();
    D.Description = Cursor.GetDescription();
    D.IndexPageSize = Cursor.GetIndexPageSize();
    D.BlobBlockSize = Cursor.GetBlobBlockSize();
    D.LastAutoInc = Cursor.GetLastAutoInc();
    D.HasStopWords = true;
    D.StopWords = Cursor.GetStopWords();
    D.SpaceChars = Cursor.GetSpaceChars();
    D.IncludeChars = Cursor.GetIncludeChars();
    D.ReplaceExisting = true;

    const std::uint16_t Count = Cursor.GetFieldCount();
    for (int Position = 1; Position <= Count; ++Position) {
        TFieldDescriptor F = *Cursor.GetFieldDescAt(Position);
        if (!Whole) {
            if (F.Hidden()) continue;
            F.SetComputed(false);
            F.SetExpressionHandle(0);
        }
        // Both lists grow together, so entry i of one belongs to entry i of the other: with
        // position 2 of 3 hidden, SourceFields holds 1 and 3.
        D.Fields.push_back(F);
        SourceFields.push_back(Position);
    }

    if (Whole || CopyIndexes) {
        // A primary that cannot come along leaves its place to the one on
        // RecordID, never to a secondary.
        const auto Taken = [&](const TIndexDescriptor& X) -> std::optional<TIndexDescriptor> {
            if (Whole) return X;
            return CopiedIndex(Cursor, X, D.Fields, SourceFields);
        };
        if (auto Primary = Taken(Cursor.GetIndexDesc(0))) D.Indexes[0] = *Primary;
        std::uint8_t Copied = 1;
        // Secondaries close up over one left out: if 2 of 1 to 3 cannot come, 3 takes place 2 and
        // IndexCount is 2.
        for (std::uint8_t n = 1; n <= Cursor.GetIndexCount(); ++n)
            if (auto X = Taken(Cursor.GetIndexDesc(n))) D.Indexes[Copied++] = *X;
        D.IndexCount = std::uint8_t(Copied - 1);
        // The text index has a slot of its own, outside IndexCount.
        if (auto Text = Taken(Cursor.GetIndexDesc(TDataCursor::TextIndexNumber)))
            D.Indexes[TDataCursor::TextIndexNumber] = *Text;
    }
}

std::unique_ptr<TDataCursor> MakePrivateCursor(TDataDirectory& Target, std::string_view Name,
                                               std::string_view DisplayName) {
    auto Cursor = std::make_unique<TDataCursor>(Target, false);
    Cursor->SetTableName(Name);
    Cursor->SetDisplayTableName(DisplayName);
    Cursor->Options.TemporaryExtensions = false;
    Cursor->Exclusive = true;
    return Cursor;
}

void OpenForCopy(TDataCursor& Cursor) {
    Cursor.OpenCursor();
    Cursor.Options.KeepRecordIDs = true;
    Cursor.Options.NoTriggers = true;
    Cursor.SetActiveIndex(TDataCursor::NoIndex);
}

TFillIndexCache::TFillIndexCache(TDataCursor& Cursor)
    : Wide(Cursor.Table()->IndexFile,
           CacheBufferCount(FillIndexCacheBytes, std::numeric_limits<std::int32_t>::max(),
                            Cursor.Table()->IndexFile.GetDataSize(), PageBufferOverhead)) {}

TPreloadedFile::TPreloadedFile(TBufferedFile& File, std::uint32_t BufferOverhead, std::uint32_t Count) : File(File) {
    const std::uint32_t Units = std::min(Count, File.GetUnitCount());
    const std::uint32_t Image = File.GetImageSize();
    // Also keeps the division by Image below from meeting zero.
    if (Units == 0 || Image == 0) return;
    const std::uint32_t Room = CacheBufferCount(PreloadCacheBytes, std::numeric_limits<std::int32_t>::max(),
                                                File.GetDataSize(), BufferOverhead);
    if (Units > Room) return;
    Wide = std::make_unique<TWideCache>(File, Units);
    try {
        // The window is given in units: images of 4096 bytes make 16. An image larger than the
        // window gives 0, raised to one unit.
        File.Preload(0, Units, std::max<std::uint32_t>(1, PreloadWindowBytes / Image));
    } catch (const std::exception&) {
        // Only a speed-up: the reads that need a unit the preload could
        // not read meet the same error where they would have without it.
    }
}

void TPreloadedFile::Narrow() {
    if (!Wide) return;
    // The wider limit has to go first, so that the trim works to the file's own size.
    Wide.reset();
    File.TrimCache();
}

bool TWalkOrder::Step(std::uint32_t Number) {
    // The first step has no record before it and is no jump. After 10, record 14 is near, 15 and 9
    // are jumps. Testing Number <= Previous first keeps the unsigned difference from wrapping.
    if (Steps > 0 && (Number <= Previous || Number - Previous > NearStep)) ++Jumps;
    ++Steps;
    Previous = Number;
    // 32 jumps in 512 steps are scattered, in 513 not yet. The product is 64 bits wide so that it
    // cannot overflow.
    return Jumps >= ScatteredJumps && std::uint64_t{Jumps} * 16 >= Steps;
}

TRecordCopier::TRecordCopier(TDataCursor& Source, TDataCursor& Target, std::vector<int> SourceFields)
    : Source(Source), Target(Target), Work(Target.Table()->AllocRecord()) {
    Fields.reserve(SourceFields.size());
    for (std::size_t i = 0; i < SourceFields.size(); ++i) {
        const int To = int(i) + 1;
        const int From = SourceFields[i];
        Fields.push_back({From, To, Source.GetFieldDesc(From), Target.GetFieldDesc(To)});
    }
}

void TRecordCopier::Copy(TRecord& Record) {
    // Holds an error of the fill or the append past the freeing below, which has to happen either
    // way.
    std::exception_ptr First;
    try {
        Fill(Record);
        Target.AppendRecord(*Work, false, false, false, true, false);
    } catch (...) {
        First = std::current_exception();
    }
    // The append frees only its Temporary values: the copier's go here,
    // also when the record failed half-way.
    RunKeeping(First, [this] { Target.FreeAllBlobs(true); });
    if (First) std::rethrow_exception(First);
}

void TRecordCopier::Fill(TRecord& Record) {
    // Work is used for every record, so what the last one left has to go first.
    Target.InitRecord(*Work);
    for (const TFieldPair& Pair : Fields) {
        const TFieldDescriptor& In = *Pair.In;
        const TFieldDescriptor& Out = *Pair.Out;
        if (Out.EngineDataType() == TypeBLOB) {
            bool IsNull = true;
            // Without a buffer the call only asks for the null flag.
            Source.GetField(Pair.From, Record, nullptr, IsNull);
            if (IsNull)
                Target.PutField(Pair.To, *Work, nullptr);
            else
                CopyBlob(Pair.From, Record, Pair.To, *Work);
            continue;
        }
        // The null flag and the value as stored; InitRecord's default goes
        // when the source holds null.
        Source.CheckFieldBounds(In, Record);
        Target.CheckFieldBounds(Out, *Work);
        // The extra byte is the null flag. A 20-byte string into a 30-byte field copies 21 bytes
        // after clearing 31, so the last 10 stay zero.
        const std::size_t Size = std::size_t(std::min(In.PhysicalSize(), Out.PhysicalSize())) + 1;
        std::uint8_t* At = Work->Data.get() + Out.NullOffset();
        std::memset(At, 0, std::size_t(Out.PhysicalSize()) + 1);
        std::memcpy(At, Record.Data.get() + In.NullOffset(), Size);
    }
    Target.SetRecordID(*Work, Source.GetRecordID(Record));
    Target.SetRecordHash(*Work, Source.GetRecordHash(Record));
}

void TRecordCopier::CopyBlob(int SourceNumber, TRecord& Record, int TargetNumber, TRecord& Into) {
    std::int32_t Size = 0;
    Source.OpenBlob(SourceNumber, Record, BlobModeRead, false, false, Size);
    std::int32_t Copied = 0;
    try {
        // A negative size would turn into a huge unsigned one. Bytes is kept between calls, so its
        // memory is used again.
        Bytes.resize(std::size_t(std::max(Size, 0)));
        Source.GetBlob(SourceNumber, Record, 0, Bytes.data(), Size, Copied, false);
    } catch (...) {
        std::exception_ptr First = std::current_exception();
        RunKeeping(First, [&] { Source.FreeBlob(SourceNumber, Record, false); });
        std::rethrow_exception(First);
    }
    Source.FreeBlob(SourceNumber, Record, false);
    std::int32_t Open = 0;
    Target.OpenBlob(TargetNumber, Into, BlobModeReadWrite, false, false, Open);
    // Writes what was read, not the size announced at the open. The value stays open: Copy frees
    // it once the append is done.
    Target.PutBlob(TargetNumber, Into, 0, Bytes.data(), Copied, false);
}

}  // namespace rezezo
