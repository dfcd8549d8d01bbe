// Table streams: a cursor's records with a description of its fields in one
// block of memory, and that block appended (or, in mode 2, applied) to a
// table. The layout is table_stream_format.h.
#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/engine_error.h"
#include "engine/core/keep_first_error.h"
#include "engine/core/little_endian.h"
#include "engine/core/md5.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/core/tables/data_file.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/text/path_names.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/percent_progress.h"
#include "engine/cursor/maintenance/table_stream_format.h"
#include "engine/expr/value_conversion.h"

namespace rezezo {

namespace tsl = table_stream_layout;

namespace {

// Apply derives one of these from a record's header, Change acts on it, and Ask hands the same
// value to the update-error hook.
constexpr std::uint8_t ChangeAppend = 0;
constexpr std::uint8_t ChangeModify = 1;
constexpr std::uint8_t ChangeDelete = 2;

// What the hook may answer. Fail rethrows the error, Abort makes Records return false so that the
// load ends without raising, and Retry runs the change again. Any other value gives up this one
// change and goes on with the next record.
constexpr std::int32_t AnswerFail = 0;
constexpr std::int32_t AnswerAbort = 1;
constexpr std::int32_t AnswerRetry = 2;

constexpr std::uint16_t MaxStringPhysicalSize = 513;
constexpr std::uint16_t MaxBytesPhysicalSize = 512;

// A size a field of the type can have: strings and bytes within the
// declared limits, every other type its one fixed size.
bool IsPhysicalSizeOf(std::uint8_t Type, std::uint16_t Size) {
    // Header tests IsEngineDataType before it calls this, so the default branch sees known types
    // only.
    switch (Type) {
    case TypeString:
        return Size >= 2 && Size <= MaxStringPhysicalSize;
    case TypeBytes:
    case TypeVarBytes:
        return Size >= 1 && Size <= MaxBytesPhysicalSize;
    default:
        return Size == PhysicalFieldSize(Type, SubTypeNone, 0);
    }
}

// Both entry points call this before they branch to the remote path, so a mode above 2 is refused
// here and not sent to a server.
void CheckStreamMode(const TDataCursor& Cursor, std::uint8_t Mode) {
    if (Mode > tsl::ModeChanges)
        Engine().RaiseError(REZEZO_LOADSTREAMERROR, "", "", Cursor.GetDatabaseName(), Cursor.GetDisplayTableName(),
                            "", "", "Invalid stream mode", "", "", 0, 0);
}

// The block in the caller's vector, filled through a staging buffer that is
// appended whenever the next item does not fit.
class TStagedBlock {
public:
    explicit TStagedBlock(std::vector<std::uint8_t>& Block) : Block(Block) {
        // The caller's old contents go at once. A save that fails later leaves part of a block in
        // the vector, with the caller's Size still 0.
        Block.clear();
        Staging.reserve(tsl::StagingSize);
    }
    void Put(const void* Bytes, std::size_t Count) {
        // With 65530 bytes staged, 10 more would make 65540, above 65536, so the staged bytes move
        // to the block and the 10 start a fresh staging buffer. Staging therefore never outgrows
        // what the constructor reserved.
        if (Staging.size() + Count > tsl::StagingSize) Flush();
        const auto* From = static_cast<const std::uint8_t*>(Bytes);
        // An item larger than the whole staging buffer goes straight to the block. Order is kept,
        // because such an item has also met the condition above and staging is empty by now.
        auto& Into = Count > tsl::StagingSize ? Block : Staging;
        Into.insert(Into.end(), From, From + Count);
    }
    template <class T>
    void PutNumber(T Value) {
        std::uint8_t Bytes[sizeof(T)];
        PutLittleEndian<T>(Bytes, Value);
        Put(Bytes, sizeof(T));
    }
    // Count bytes at the block's end, written by the caller in place.
    std::uint8_t* Reserve(std::size_t Count) {
        // The staged bytes belong before the reserved ones, so they must reach the block first.
        Flush();
        const std::size_t At = Block.size();
        Block.resize(At + Count);
        // The pointer holds only while the block does not grow. Fill the space before the next
        // Put, Flush or Reserve.
        return Block.data() + At;
    }
    // Size is counted as Size() counts it, staged bytes included, which is why these are flushed
    // before the cut.
    void Truncate(std::size_t Size) {
        Flush();
        Block.resize(Size);
    }
    std::size_t Size() const { return Block.size() + Staging.size(); }
    // A writer has to call this after its last Put, or the final staged bytes never reach the
    // caller's vector.
    void Flush() {
        Block.insert(Block.end(), Staging.begin(), Staging.end());
        Staging.clear();
    }

private:
    std::vector<std::uint8_t>& Block;
    std::vector<std::uint8_t> Staging;
};

// Reads inside [Data, Data + Size) only.
class TBlockReader {
public:
    TBlockReader(const std::uint8_t* Data, std::uint64_t Size) : Begin(Data), At(Data), End(Data + Size) {}
    std::uint64_t Left() const { return std::uint64_t(End - At); }
    std::uint64_t Position() const { return std::uint64_t(At - Begin); }
    // Not checked against the block. Callers pass only values that Position() returned earlier.
    void Seek(std::uint64_t Position) { At = Begin + Position; }
    template <class T>
    bool Take(T& Value) {
        // A failed Take leaves the position and Value as they were.
        if (Left() < sizeof(T)) return false;
        Value = GetLittleEndian<T>(At);
        At += sizeof(T);
        return true;
    }
    // Bytes points into the caller's block and nothing is copied, so it is good only while that
    // block lives.
    bool Take(const std::uint8_t*& Bytes, std::uint64_t Count) {
        // Count is compared with what is left, and no pointer is formed first, so a huge length
        // from the stream cannot run past the end or wrap round.
        if (Left() < Count) return false;
        Bytes = At;
        At += Count;
        return true;
    }

private:
    const std::uint8_t* Begin;
    const std::uint8_t* At;
    const std::uint8_t* End;
};

// A percent progress over a 64-bit total, scaled into 32 bits.
class TBlockProgress {
public:
    TBlockProgress(TDataCursor& Cursor, std::uint64_t Total) : Shift(ShiftFor(Total)), Progress(Cursor, Scale(Total)) {}
    void At(std::uint64_t Position) { Progress.Record(Scale(Position)); }
    void Finish() { Progress.Finish(); }

private:
    // Finds the smallest shift that brings the total into 32 bits. For 10,000,000,000 a shift of 1
    // gives 5,000,000,000, still above 4,294,967,295, and a shift of 2 gives 2,500,000,000, which
    // fits. Position 5,000,000,000 then scales to 1,250,000,000, still one half.
    static unsigned ShiftFor(std::uint64_t Total) {
        unsigned S = 0;
        while ((Total >> S) > std::numeric_limits<std::uint32_t>::max()) ++S;
        return S;
    }
    std::uint32_t Scale(std::uint64_t N) const { return std::uint32_t(N >> Shift); }
    // Must stay declared before Progress: members are initialised in declaration order, and
    // Scale(Total) in the constructor already reads Shift.
    unsigned Shift;
    TPercentProgress Progress;
};

// The active index and range that a mode-2 walk leaves and gives back.
class TStreamView {
public:
    explicit TStreamView(TDataCursor& Cursor)
        : Cursor(Cursor), Index(Cursor.GetIndexNumber()), RangeActive(Cursor.RangeActive()),
          Start(Cursor.GetRangeStartKey(), Cursor.GetRangeStartKey() + TDataCursor::KeyImageSize),
          End(Cursor.GetRangeEndKey(), Cursor.GetRangeEndKey() + TDataCursor::KeyImageSize) {}
    void Leave() { Cursor.SetActiveIndex(TDataCursor::NoIndex); }
    void Restore() {
        // The index goes back first, then both keys, and the range is activated last, when its
        // bounds are in place. The keys are copied for every view but used only if a range was
        // active.
        Cursor.SetActiveIndex(Index);
        if (!RangeActive) return;
        Cursor.SetRangeStartKey(Start.data());
        Cursor.SetRangeEndKey(End.data());
        Cursor.ActivateRange();
    }

private:
    TDataCursor& Cursor;
    std::uint8_t Index;
    bool RangeActive;
    std::vector<std::uint8_t> Start, End;
};

// Counters saved, range and filters recounted, position found again.
void ResyncInRead(TDataCursor& Cursor) {
    // Stands outside RunKeeping: if it throws, no read was begun and EndRead must not run. Once it
    // succeeds, EndRead runs even when Resync fails, and the first error is the one rethrown.
    Cursor.BeginRead();
    std::exception_ptr First;
    RunKeeping(First, [&] { Cursor.Resync(); });
    RunKeeping(First, [&] { Cursor.EndRead(); });
    if (First) std::rethrow_exception(First);
}

// ---- Saving ----

class TStreamWriter {
public:
    TStreamWriter(TDataCursor& Cursor, std::vector<std::uint8_t>& Data, std::uint8_t Mode)
        : Cursor(Cursor), Block(Data), Mode(Mode), Buffer(Cursor.Table()->AllocRecord()) {
        Buffer->SetSize(Cursor.GetRecordSize());
    }

    // Writes signature, version, field count and field entries in the order in which
    // TStreamLoader::Header takes them back. A change here needs a matching version test there.
    void Header() {
        const TMD5Digest& Digest = Engine().SignatureDigest();
        Block.Put(Digest.data(), Digest.size());
        Block.PutNumber<std::int64_t>(tsl::CurrentVersion);
        Block.PutNumber<std::uint16_t>(Cursor.GetFieldCount());
        for (int Position = 1; Position <= Cursor.GetFieldCount(); ++Position) {
            const TFieldDescriptor& F = *Cursor.GetFieldDescAt(Position);
            // The length is stored in one byte, so the name is cut to 255 bytes.
            const std::string Name = TrimBlanks(F.FieldName()).substr(0, 255);
            Block.PutNumber<std::uint8_t>(F.EngineDataType());
            Block.PutNumber<std::uint16_t>(F.PhysicalSize());
            Block.PutNumber<std::uint8_t>(F.PhysicalDecimals());
            Block.PutNumber<std::uint8_t>(std::uint8_t(Name.size()));
            Block.Put(Name.data(), Name.size());
        }
    }

    // Modes 0 and 1: the records in view from the first.
    void VisibleRecords() {
        // A negative count is raised to 0 before the cast, since -1 would become
        // 18446744073709551615 as an unsigned total.
        TBlockProgress Progress(Cursor, std::uint64_t(std::max(Cursor.GetRecordCount(), 0)));
        std::uint32_t Counter = 1;
        Cursor.SetToBegin();
        while (Cursor.GetNextRecord(Buffer->Data.get()) == 0) {
            if (Cursor.GetRecordStatus(*Buffer) != record_layout::StatusDeleted) {
                // The link written here is the record's own physical number. A mode-1 load stores
                // it in the new record's link, and a mode-2 save of that table writes it back.
                // Source record 7 becomes a copy with link 7, and a change to the copy returns as
                // link 7, which Apply uses to find record 7. Mode 0 writes no header, so the value
                // is then unused.
                const std::uint32_t Link = std::uint32_t(Cursor.GetPhysicalRecordNumber());
                Record(Link);
            }
            // Counts the records stepped over, whether or not they were written.
            Progress.At(Counter++);
        }
        // SaveToStream takes the size from the caller's vector afterwards, so the last staged
        // bytes have to be there by now.
        Block.Flush();
        Progress.Finish();
    }

    // Mode 2: the physical records whose status is not 0.
    void ChangedRecords() {
        const std::uint32_t Count = Cursor.GetPhysicalRecordCount();
        TBlockProgress Progress(Cursor, Count);
        // Goes by physical number and not through an index, so that deleted records are met too.
        // They have to be in the stream for a load to delete their linked records.
        for (std::uint32_t N = 1; N <= Count; ++N) {
            Cursor.ReadRecordByNumber(std::int32_t(N));
            // Record and Blob work on Buffer, which also keeps the record apart from the cursor's
            // current one while its values are read.
            std::memcpy(Buffer->Data.get(), Cursor.GetCurrentRecord().Data.get(), Cursor.GetRecordSize());
            if (Cursor.GetRecordStatus(*Buffer) != tsl::StatusLive)
                Record(GetLittleEndian<std::uint32_t>(Buffer->Data.get() + record_layout::Link));
            Progress.At(N);
        }
        Block.Flush();
        Progress.Finish();
    }

private:
    TDataCursor& Cursor;
    TStagedBlock Block;
    std::uint8_t Mode;
    std::unique_ptr<TRecord> Buffer;
    std::vector<std::uint8_t> Value;

    void Record(std::uint32_t Link) {
        TRecord& R = *Buffer;
        const std::uint8_t Status = Cursor.GetRecordStatus(R);
        // 4 bytes of link, 4 of RecordID, 16 of hash and 1 of status make the 25 bytes that
        // ReadHeader expects at the current version.
        if (Mode != tsl::ModeRecords) {
            Block.PutNumber<std::uint32_t>(Link);
            Block.PutNumber<std::uint32_t>(Cursor.GetRecordID(R));
            const TMD5Digest Hash = Cursor.GetRecordHash(R);
            Block.Put(Hash.data(), Hash.size());
            Block.PutNumber<std::uint8_t>(Status);
        }
        // A deleted record's BLOB chains went with the delete.
        const bool Deleted = Status == record_layout::StatusDeleted;
        for (int Position = 1; Position <= Cursor.GetFieldCount(); ++Position) {
            const TFieldDescriptor& F = *Cursor.GetFieldDescAt(Position);
            bool IsNull = true;
            // Zeroed for each field, so nothing of the previous value remains, and at least 8
            // bytes long even for a smaller field.
            Value.assign(std::max<std::size_t>(F.PhysicalSize(), 8), 0);
            Cursor.GetFieldValue(F, R, Value.data(), IsNull);
            if (F.EngineDataType() == TypeBLOB) {
                // For a deleted record a null is written even if the field still holds a
                // reference, so Blob never follows it.
                if (IsNull || Deleted) {
                    Block.PutNumber<std::uint8_t>(tsl::ValueNull);
                    continue;
                }
                Block.PutNumber<std::uint8_t>(tsl::ValuePresent);
                Blob(Position, R);
                continue;
            }
            Block.PutNumber<std::uint8_t>(IsNull ? tsl::ValueNull : tsl::ValuePresent);
            // A null takes only its flag byte. A present 4-byte value takes 5 bytes, flag
            // included.
            if (!IsNull) Block.Put(Value.data(), F.PhysicalSize());
        }
    }

    // The value's length and bytes straight into the block.
    void Blob(int Position, TRecord& R) {
        std::int32_t Length = 0;
        Cursor.OpenBlob(Position, R, BlobModeRead, false, false, Length);
        std::exception_ptr First;
        RunKeeping(First, [&] {
            const std::size_t Start = Block.Size();
            // Space for the length and the expected bytes is taken in one piece, so that the value
            // is read in place without a second copy. The length itself is filled in once the
            // count really read is known.
            std::uint8_t* At = Block.Reserve(tsl::BlobLengthSize + std::size_t(std::max(Length, 0)));
            std::int32_t Copied = 0;
            Cursor.GetBlob(Position, R, 0, At + tsl::BlobLengthSize, Length, Copied, false);
            // Keeps the count within the reserved space. With Length 1000 and 900 bytes copied,
            // 1004 bytes were reserved, 900 is stored as the length and the block is cut to Start
            // + 904.
            Copied = std::clamp(Copied, 0, std::max(Length, 0));
            PutLittleEndian<std::uint32_t>(At, std::uint32_t(Copied));
            Block.Truncate(Start + tsl::BlobLengthSize + std::size_t(Copied));
        });
        // Runs also when the read above failed, so an opened BLOB does not stay open.
        RunKeeping(First, [&] { Cursor.FreeBlob(Position, R, false); });
        if (First) std::rethrow_exception(First);
    }
};

}  // namespace

void TDataCursor::SaveToStream(std::vector<std::uint8_t>& Data, std::uint64_t& Size, std::uint8_t Mode,
                               bool HasPercentHandler) {
    // The table has to be open before the writer is built, because its constructor allocates a
    // record from the table and asks for the record size.
    CommitBeforeMaintenance();
    OpenTable();
    CheckStreamMode(*this, Mode);
    // The percent callbacks matter only to a server forwarding them.
    if (IsRemote()) return RemoteSaveToStream(Data, Size, Mode, HasPercentHandler);
    // Stays 0 if anything below throws. The real size is set only on the last line.
    Size = 0;
    TStreamWriter Writer(*this, Data, Mode);
    Writer.Header();
    if (Mode != tsl::ModeChanges) {
        // Modes 0 and 1 read through the active index and range, so these are left in place. The
        // call is outside RunKeeping so that EndRead runs only for a read that was begun.
        StrictBeginRead();
        std::exception_ptr First;
        RunKeeping(First, [&] { Writer.VisibleRecords(); });
        RunKeeping(First, [this] { EndRead(); });
        if (First) std::rethrow_exception(First);
    } else {
        TStreamView View(*this);
        std::exception_ptr First;
        RunKeeping(First, [&] {
            View.Leave();
            // If this throws, the outer RunKeeping takes the error and the two inner steps are
            // passed over, so EndRead does not run without a read. Restore and the resync below
            // still run.
            BeginRead();
            RunKeeping(First, [&] { Writer.ChangedRecords(); });
            RunKeeping(First, [this] { EndRead(); });
        });
        // Has to come before the resync, which is meant for the caller's index and range and not
        // for the walk's.
        RunKeeping(First, [&] { View.Restore(); });
        RunKeeping(First, [this] { ResyncInRead(*this); });
        if (First) std::rethrow_exception(First);
    }
    Size = Data.size();
}

// ---- Loading ----

class TStreamLoader {
public:
    TStreamLoader(TDataCursor& Cursor, const std::uint8_t* Data, std::uint64_t Size, std::uint8_t Mode)
        : Cursor(Cursor), Reader(Data, Size), Mode(Mode), Progress(Cursor, Size),
          Work(Cursor.Table()->AllocRecord()), Current(Cursor.Table()->AllocRecord()) {
        Work->SetSize(Cursor.GetRecordSize());
        Current->SetSize(Cursor.GetRecordSize());
    }

    void Header() {
        // The reader moves forward only, so the checks follow the order of the bytes. Nothing in
        // the table has been changed at this stage.
        const std::uint8_t* Digest = nullptr;
        if (!Reader.Take(Digest, tsl::SignatureSize) || !KnownSignature(Digest))
            Fail("Invalid signature in stream data");
        std::int64_t Read = 0;
        // A version this engine does not know has a layout it cannot read.
        if (!Reader.Take(Read) || Read < 1 || Read > tsl::CurrentVersion)
            Fail("Invalid engine version number in stream data");
        Version = Read;
        std::uint16_t Count = 0;
        // Bounded before the resize below, which allocates by this number.
        if (!Reader.Take(Count) || Count > tsl::MaxFieldCount) Fail("Invalid field count in stream data");
        Fields.resize(Count);
        for (TStreamField& F : Fields) {
            std::uint8_t Length = 0;
            const std::uint8_t* Name = nullptr;
            // Complete short-circuits: after the first Take that fails, nothing more of the entry
            // is read. Name and Length are used only once the test below has passed.
            bool Complete = Reader.Take(F.Type);
            // A version 40100 stream holds the size in one byte, a 40200 stream in two. Taking the
            // wrong width would shift all that follows.
            if (Version >= tsl::WideSizeVersion) {
                Complete = Complete && Reader.Take(F.Size);
            } else {
                std::uint8_t Narrow = 0;
                Complete = Complete && Reader.Take(Narrow);
                F.Size = Narrow;
            }
            Complete = Complete && Reader.Take(F.Decimals) && Reader.Take(Length) && Reader.Take(Name, Length);
            if (!Complete || !IsEngineDataType(F.Type) || !IsPhysicalSizeOf(F.Type, F.Size))
                Fail("Invalid field definitions in stream data");
            F.Name.assign(reinterpret_cast<const char*>(Name), Length);
            Progress.At(Reader.Position());
        }
        // Done after all entries are parsed, so a malformed entry is reported before a name the
        // table lacks.
        for (TStreamField& F : Fields) Match(F);
    }

    // False when the update-error hook aborted the load.
    bool Records() {
        // The format holds no record count; records simply run to the end of the block.
        while (Reader.Left() > 0) {
            THeader H;
            if (Mode != tsl::ModeRecords) ReadHeader(H);
            // The first byte after the record header. Apply checks the values once from here and
            // may read them again from here on each try.
            const std::uint64_t Start = Reader.Position();
            bool Going = true;
            if (Mode == tsl::ModeRecords)
                Append(false);
            else if (Mode == tsl::ModeKeepIDs)
                AppendKeeping(H);
            else
                Going = Apply(H, Start);
            // Closes the record's BLOBs before the next one uses Work again. An exception skips
            // this line, and LoadFromStream then makes the same call.
            FreeValues();
            if (!Going) return false;
            Progress.At(Reader.Position());
        }
        Progress.Finish();
        return true;
    }

    // The values opened for a record that failed half-way.
    void FreeValues() { Cursor.FreeAllBlobs(true); }

private:
    struct TStreamField {
        std::uint8_t Type = 0;
        std::uint16_t Size = 0;
        std::uint8_t Decimals = 0;
        std::string Name;
        // Match sets both: the table's own field, and its position counted from 1, which the BLOB
        // calls take.
        const TFieldDescriptor* Target = nullptr;
        int Number = 0;
    };
    struct THeader {
        std::uint32_t Link = 0;
        std::uint32_t RecordID = 0;
        TMD5Digest Hash{};
        std::uint8_t Status = 0;
    };

    TDataCursor& Cursor;
    TBlockReader Reader;
    std::uint8_t Mode;
    TBlockProgress Progress;
    // Holds the record being built from the stream, while Current holds the stored record that a
    // change is aimed at.
    std::unique_ptr<TRecord> Work;
    std::unique_ptr<TRecord> Current;
    std::int64_t Version = 0;
    std::vector<TStreamField> Fields;
    std::vector<std::uint8_t> Value;

    // Gives every fault in the stream the code REZEZO_LOADSTREAMERROR. Apply looks for that code
    // and passes such errors on without asking the hook.
    [[noreturn]] void Fail(std::string_view Message, std::string_view FieldName = {}) const {
        Engine().RaiseError(REZEZO_LOADSTREAMERROR, "", "", Cursor.GetDatabaseName(), Cursor.GetDisplayTableName(),
                            FieldName, "", Message, "", "", 0, 0);
    }

    static bool KnownSignature(const std::uint8_t* Digest) {
        // The stream may come from this engine or carry the digest of the default text, which is
        // worked out only when the first comparison fails.
        if (std::memcmp(Digest, Engine().SignatureDigest().data(), tsl::SignatureSize) == 0) return true;
        TMD5Digest Default{};
        MD5DigestString(tsl::DefaultSignature, Default);
        return std::memcmp(Digest, Default.data(), tsl::SignatureSize) == 0;
    }

    // Fields are paired by name, so the stream may have them in another order or have fewer than
    // the table. Blanks around the names do not count. A name the table lacks raises an error and
    // stops the load before the first record.
    void Match(TStreamField& F) {
        const std::string Wanted = TrimBlanks(F.Name);
        for (int Position = 1; Position <= Cursor.GetFieldCount(); ++Position) {
            const TFieldDescriptor* D = Cursor.GetFieldDescAt(Position);
            if (CompareNames(TrimBlanks(D->FieldName()), Wanted) != 0) continue;
            F.Target = D;
            F.Number = Position;
            return;
        }
        Cursor.RaiseCursorError(REZEZO_OUTOFRANGE, F.Name);
    }

    void ReadHeader(THeader& H) {
        const std::uint8_t* Hash = nullptr;
        bool Complete = Reader.Take(H.Link) && Reader.Take(H.RecordID);
        // Before version 41800 the header is 9 bytes, with the status right after the RecordID;
        // from there on it is 25.
        if (Version >= tsl::HashVersion) {
            Complete = Complete && Reader.Take(Hash, tsl::HashSize);
            if (Complete) std::memcpy(H.Hash.data(), Hash, tsl::HashSize);
        }
        if (!(Complete && Reader.Take(H.Status))) Fail("Invalid record header in stream data");
    }

    // The record's values from the reader into Work (fields the stream lacks
    // keep their defaults); with Apply false only checked and passed over.
    // A modify opens every BLOB field emptied first, so that the stored
    // chains are taken over and freed rather than left behind.
    void ReadValues(bool Apply, bool ForModify = false) {
        // Resets Work for each record, so no value of the previous record is carried over.
        // Whatever has to survive in Work must be set after this.
        if (Apply) Cursor.InitRecord(*Work);
        if (Apply && ForModify) TakeStoredBlobs();
        for (const TStreamField& F : Fields) {
            std::uint8_t Flag = 0;
            if (!Reader.Take(Flag) || Flag > tsl::ValuePresent) Fail("Invalid NULL byte in stream data", F.Name);
            const bool Blob = F.Target->EngineDataType() == TypeBLOB;
            if (Flag == tsl::ValueNull) {
                // In a modify a null BLOB is left as TakeStoredBlobs made it, opened and empty.
                // Writing a null here would take away the reference through which the stored chain
                // is freed.
                if (Apply && !(Blob && ForModify)) Cursor.PutFieldValue(*F.Target, *Work, nullptr, false, false);
                continue;
            }
            // A BLOB is a length and bytes, any other value its physical
            // size: the two cannot stand for each other.
            if (Blob != (F.Type == TypeBLOB)) Fail("Invalid data value in stream data", F.Name);
            if (Blob) {
                std::uint32_t Length = 0;
                const std::uint8_t* Bytes = nullptr;
                // The length is only a claim until the next Take has found that many bytes in the
                // block.
                if (!Reader.Take(Length)) Fail("Invalid BLOB field size in stream data", F.Name);
                if (!Reader.Take(Bytes, Length)) Fail("Invalid BLOB data value in stream data", F.Name);
                if (Apply) PutBlobValue(F, Bytes, Length);
                continue;
            }
            const std::uint8_t* Bytes = nullptr;
            if (!Reader.Take(Bytes, F.Size)) Fail("Invalid data value in stream data", F.Name);
            if (Apply) PutValue(F, Bytes);
        }
    }

    // Work's BLOB fields hold the current record's references, opened and
    // emptied: the modify then rewrites or frees the stored chains.
    void TakeStoredBlobs() {
        bool Any = false;
        for (int Position = 1; Position <= Cursor.GetFieldCount(); ++Position) {
            const TFieldDescriptor& F = *Cursor.GetFieldDescAt(Position);
            if (F.EngineDataType() != TypeBLOB || F.Computed()) continue;
            // Comes before the copy because the offsets below are used on the raw record bytes.
            Cursor.CheckFieldBounds(F, *Work);
            // One copy carries the null byte and the reference behind it, hence the + 1. Current
            // must already hold the record to be changed, which is why Change calls ReadCurrent
            // before Values.
            std::memcpy(Work->Data.get() + F.NullOffset(), Current->Data.get() + F.NullOffset(),
                        TDataCursor::BlobReferenceSize + 1);
            Any = true;
        }
        if (Any) Cursor.ClearRecordBlobs(*Work);
    }

    void PutBlobValue(const TStreamField& F, const std::uint8_t* Bytes, std::uint32_t Length) {
        std::int32_t Open = 0;
        Cursor.OpenBlob(F.Number, *Work, BlobModeReadWrite, false, false, Open);
        // A field named twice keeps the last value whole.
        Cursor.TruncateBlob(F.Number, *Work, 0, false);
        // PutBlob takes a signed 32-bit length. 2147483648 would turn negative in the cast, so the
        // limit is 2147483647.
        if (Length > std::uint32_t(std::numeric_limits<std::int32_t>::max()))
            Fail("Invalid BLOB field size in stream data", F.Name);
        Cursor.PutBlob(F.Number, *Work, 0, Bytes, std::int32_t(Length), false);
    }

    void PutValue(const TStreamField& F, const std::uint8_t* Bytes) {
        const TFieldDescriptor& T = *F.Target;
        // ConvertValue works in place, so the buffer must hold the value both as it comes from the
        // stream and as the target field stores it.
        const std::size_t Capacity = std::max<std::size_t>(
            {ValueBufferSize(F.Type, SubTypeNone, F.Size), FieldValueBufferSize(T), std::size_t{256}});
        Value.assign(Capacity, 0);
        std::memcpy(Value.data(), Bytes, F.Size);
        // A field with the same type and size goes in as it stands. A value that cannot be
        // converted counts as a fault of the stream, so in mode 2 the hook does not see it.
        if ((F.Type != T.EngineDataType() || F.Size != T.PhysicalSize()) &&
            !ConvertValue(F.Type, F.Size, F.Decimals, T.EngineDataType(), T.PhysicalSize(), T.PhysicalDecimals(),
                          Value.data(), Value.size()))
            Fail("Invalid data value in stream data", F.Name);
        Cursor.PutFieldValue(T, *Work, Value.data(), false, false);
    }

    void Append(bool KeepNumber) {
        ReadValues(true);
        Cursor.AppendRecord(*Work, false, true, false, false, KeepNumber);
    }

    void AppendKeeping(const THeader& H) {
        // A deleted record carries nothing to append.
        if (H.Status == tsl::StatusDeleted) {
            // The values still have to be passed over, or the next header would be read from the
            // middle of this record.
            ReadValues(false);
            return;
        }
        ReadValues(true);
        // Link, RecordID and hash are set after ReadValues, because InitRecord there starts Work
        // afresh.
        PutLittleEndian<std::uint32_t>(Work->Data.get() + record_layout::Link, H.Link);
        Cursor.SetRecordID(*Work, H.RecordID);
        const bool Hashed = Version >= tsl::HashVersion;
        if (Hashed) Cursor.SetRecordHash(*Work, H.Hash);
        // The third argument is true only for streams before version 41800, which bring no hash to
        // keep.
        Cursor.AppendRecord(*Work, false, !Hashed, false, true, true);
    }

    // Mode 2: one change by its header, failures through the hook.
    bool Apply(const THeader& H, std::uint64_t Start) {
        // The record was added and deleted again without ever being linked to one here, so there
        // is nothing to change, only bytes to pass over.
        if (H.Link == 0 && H.Status == tsl::StatusDeleted) {
            ReadValues(false);
            return true;
        }
        // Link 0 with a live status is an append. Link 7 with status 1 deletes physical record 7,
        // and link 7 with any other status modifies it.
        const std::uint8_t Kind =
            H.Link == 0 ? ChangeAppend : H.Status == tsl::StatusDeleted ? ChangeDelete : ChangeModify;
        // Checked first, so that a damaged record is the stream's error and
        // never reaches the hook.
        ReadValues(false);
        const std::uint64_t End = Reader.Position();
        for (;;) {
            try {
                Change(Kind, H, Start);
                Reader.Seek(End);
                return true;
            } catch (const EREZEZOEngineError& Error) {
                // Change may have stopped in the middle of the values. Whatever the answer is, the
                // next record starts at End.
                Reader.Seek(End);
                std::exception_ptr First = std::current_exception();
                // The BLOBs opened by the failed try are closed before the hook runs and before a
                // retry opens them again. First is already set, so an error in freeing does not
                // replace the real one.
                RunKeeping(First, [this] { FreeValues(); });
                // A value that does not convert is the stream's fault.
                if (Error.ErrorCode == REZEZO_LOADSTREAMERROR) std::rethrow_exception(First);
                const std::int32_t Answer = Ask(Kind, H, Error);
                if (Answer == AnswerFail) std::rethrow_exception(First);
                if (Answer == AnswerAbort) return false;
                // A retry goes round the loop and reads the values again from Start; there is no
                // limit on the number of tries.
                if (Answer != AnswerRetry) return true;
            }
        }
    }

    // The record's values again from Start.
    void Values(std::uint64_t Start, bool ForModify) {
        Reader.Seek(Start);
        ReadValues(true, ForModify);
    }

    void Change(std::uint8_t Kind, const THeader& H, std::uint64_t Start) {
        if (Kind == ChangeAppend) {
            Values(Start, false);
            // The header's RecordID; the hash follows the record as this
            // table stores it.
            Cursor.SetRecordID(*Work, H.RecordID);
            // The option is on only for this one append and goes back on both ways out, so
            // modifies and deletes in the same load run with the caller's setting.
            const bool Kept = Cursor.Options.KeepRecordIDs;
            Cursor.Options.KeepRecordIDs = true;
            try {
                // The last argument, called KeepNumber in Append, is false: the link was 0, so the
                // stream has no physical number for this record.
                Cursor.AppendRecord(*Work, false, true, false, false, false);
            } catch (...) {
                Cursor.Options.KeepRecordIDs = Kept;
                throw;
            }
            Cursor.Options.KeepRecordIDs = Kept;
            return;
        }
        // Only a live record of this table may be changed: a deleted slot is
        // on the free chain, and writing it would break the chain.
        if (H.Link > Cursor.GetPhysicalRecordCount()) Cursor.RaiseCursorError(REZEZO_RECNOTFOUND);
        ReadCurrent(H.Link);
        if (Cursor.GetRecordStatus(*Current) == record_layout::StatusDeleted)
            Cursor.RaiseCursorError(REZEZO_KEYORRECDELETED);
        if (Kind == ChangeDelete) {
            Cursor.DeleteRecord(*Current, false);
            return;
        }
        // Needs Current as read above, since the stored BLOB references are taken from it.
        Values(Start, true);
        if (Cursor.GetCurRecord(*Current, true) != 0) Cursor.RaiseCursorError(REZEZO_KEYORRECDELETED);
        try {
            Cursor.ModifyRecord(*Work, true, false, false);
        } catch (...) {
            std::exception_ptr First = std::current_exception();
            // Gives up the change that GetCurRecord prepared. The error from ModifyRecord is
            // already in First and stays the one reported.
            RunKeeping(First, [this] { Cursor.CancelRecord(); });
            std::rethrow_exception(First);
        }
    }

    void ReadCurrent(std::uint32_t Number) {
        Cursor.BeginRead();
        std::exception_ptr First;
        RunKeeping(First, [&] { Cursor.ReadRecordByNumber(std::int32_t(Number)); });
        RunKeeping(First, [this] { Cursor.EndRead(); });
        if (First) std::rethrow_exception(First);
        // Reached only after a good read, so on failure Current keeps what it had.
        std::memcpy(Current->Data.get(), Cursor.GetCurrentRecord().Data.get(), Cursor.GetRecordSize());
    }

    std::int32_t Ask(std::uint8_t Kind, const THeader& H, const EREZEZOEngineError& Error) {
        // Without a hook every failed change ends the load with its own error.
        if (!Cursor.OnUpdateError) return AnswerFail;
        const TRecord* Version_ = nullptr;
        // An append has no stored record, and a link past the last record has none to read; the
        // hook then gets a null pointer.
        if (Kind != ChangeAppend && H.Link <= Cursor.GetPhysicalRecordCount()) {
            // Read again so that the hook sees the record as it is stored now. An error raised
            // here leaves Apply and ends the load.
            ReadCurrent(H.Link);
            Version_ = Current.get();
        }
        return Cursor.OnUpdateError.Procedure(Cursor.OnUpdateError.Owner, Kind, Error, Version_);
    }
};

void TDataCursor::LoadFromStream(const std::uint8_t* Data, std::uint64_t Size, std::uint8_t Mode,
                                 bool HasPercentHandler, bool HasUpdateErrorHandler) {
    CommitBeforeMaintenance();
    OpenTable();
    CheckNotReadOnly();
    CheckStreamMode(*this, Mode);
    // Both flags tell a server which callbacks to forward.
    if (IsRemote()) return RemoteLoadFromStream(Data, Size, Mode, HasPercentHandler, HasUpdateErrorHandler);
    // An empty stream is no error: progress goes to 100 and the table stays as it is.
    if (Size < 1 || Data == nullptr) {
        DoPercent(100);
        return;
    }
    TStreamLoader Loader(*this, Data, Size, Mode);
    // Outside RunKeeping on purpose of order: a bad header throws before the option, the index or
    // the range has been touched, so there is nothing to put back.
    Loader.Header();

    const bool KeptIDs = Options.KeepRecordIDs;
    TStreamView View(*this);
    std::exception_ptr First;
    RunKeeping(First, [&] {
        // Mode 1 keeps the stream's RecordIDs for the whole load, while in mode 2 Change turns the
        // option on around each append.
        if (Mode == tsl::ModeKeepIDs) Options.KeepRecordIDs = true;
        if (Mode == tsl::ModeChanges) View.Leave();
        Loader.Records();
    });
    RunKeeping(First, [&] { Loader.FreeValues(); });
    // A plain assignment between the guarded steps, so it is reached after a failed load too.
    Options.KeepRecordIDs = KeptIDs;
    if (Mode == tsl::ModeChanges) RunKeeping(First, [&] { View.Restore(); });
    // Mode 1 leaves the resync to its caller, as RefreshResultCursor does once the refill is over.
    if (Mode != tsl::ModeKeepIDs) RunKeeping(First, [this] { ResyncInRead(*this); });
    if (First) std::rethrow_exception(First);
}

void TDataCursor::RefreshResultCursor() {
    if (LinkedCursor == nullptr) return;
    TDataCursor& Result = *LinkedCursor;
    std::vector<std::uint8_t> Block;
    std::uint64_t Size = 0;
    // Saved before the result is emptied, so a failed save leaves the result's records in place.
    SaveToStream(Block, Size, tsl::ModeKeepIDs, false);
    const bool Refilling = Result.Refill;
    std::exception_ptr First;
    RunKeeping(First, [&] {
        Result.EmptyTable();
        // Turned off only after EmptyTable and for the length of the load. The old setting goes
        // back below even if the load fails.
        Result.Refill = false;
        Result.LoadFromStream(Block.data(), Size, tsl::ModeKeepIDs, false, false);
    });
    Result.Refill = Refilling;
    RunKeeping(First, [&] { ResyncInRead(Result); });
    if (First) std::rethrow_exception(First);
}

}  // namespace rezezo
