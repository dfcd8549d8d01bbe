#include "engine/sql/results/sorted_rows.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/error_codes.h"
#include "engine/core/text/path_names.h"
#include "engine/sql/results/canned_rows.h"
#include "platform/os/os_system.h"

namespace rezezo::sql {

std::size_t SortRunBytesSeam = 0;

namespace {

using namespace korvex::os;

// What one write or read of the run file moves at most.
constexpr std::size_t FileChunkBytes = 1 << 20;
// A merge reads each run in pieces of at least this much, however many
// runs share the bound.
constexpr std::size_t MinReadBytes = 16 << 10;

std::atomic<std::uint32_t> RunFileCounter{0};

}  // namespace

TSortedRows::TSortedRows(TDataCursor& Result, std::size_t RunBytes)
    : Result_(Result), RunBytes_(SortRunBytesSeam != 0 ? SortRunBytesSeam : RunBytes) {
    const std::uint8_t Active = Result_.GetIndexNumber();
    UsePrimary();
    KeyLength_ = Result_.KeyLength();
    Result_.SetIndexNumber(Active);
    RowLength_ = Result_.GetRecordSize();
    Keys_.Length = KeyLength_;
}

TSortedRows::~TSortedRows() {
    if (File_ != OSInvalidHandle) OSCloseFile(File_);
}

void TSortedRows::UsePrimary() { Result_.SetIndexNumber(0); }

void TSortedRows::Add(const TRecord& Row) {
    const std::uint8_t Active = Result_.GetIndexNumber();
    UsePrimary();
    Restoring(
        [&] {
            Result_.BuildKey(Row, Key_.data());
            return true;
        },
        [&] { Result_.SetIndexNumber(Active); });
    // Each row also costs its number, its place in the order the sort
    // makes and the sort's own entry (a key's head and its place). The
    // blocks grow by doubling up to the run's room and never past it, so
    // that a small result takes little and a large one no more than its
    // run.
    const std::size_t PerRow = std::size_t{KeyLength_} + RowLength_ + 4 * sizeof(std::uint32_t) + sizeof(std::uint64_t);
    const std::size_t Room = std::max<std::size_t>(RunBytes_ / PerRow, 1);
    if (Keys_.Size() == Keys_.Records.capacity()) {
        const std::size_t Grown = std::min(Room, std::max<std::size_t>(Keys_.Size() * 2, 256));
        Keys_.Records.reserve(Grown);
        Keys_.Keys.reserve(Grown * KeyLength_);
        Rows_.reserve(Grown * RowLength_);
    }
    Keys_.Add(Key_.data(), static_cast<std::uint32_t>(Keys_.Size()));
    Rows_.insert(Rows_.end(), Row.Data.get(), Row.Data.get() + RowLength_);
    if (Keys_.Size() >= Room) Spill();
}

void TSortedRows::Spill() {
    if (Keys_.Size() == 0) return;
    if (File_ == OSInvalidHandle) OpenRunFile();
    const std::uint8_t Active = Result_.GetIndexNumber();
    UsePrimary();
    const std::vector<std::uint32_t> Order = Result_.SortKeyBatch(Keys_);
    Result_.SetIndexNumber(Active);
    TRun Run{FileSize_, Order.size()};
    const std::size_t Entry = std::size_t{KeyLength_} + RowLength_;
    std::vector<std::uint8_t> Out(std::clamp(FileChunkBytes / Entry, std::size_t{1}, Order.size()) * Entry);
    std::size_t Filled = 0;
    for (const std::uint32_t At : Order) {
        std::memcpy(Out.data() + Filled, Keys_.Key(At), KeyLength_);
        std::memcpy(Out.data() + Filled + KeyLength_, Rows_.data() + std::size_t{At} * RowLength_, RowLength_);
        Filled += Entry;
        if (Filled == Out.size()) {
            WriteRunBytes(Out.data(), Filled);
            Filled = 0;
        }
    }
    WriteRunBytes(Out.data(), Filled);
    Runs_.push_back(Run);
    Keys_.Truncate(0);
    Rows_.clear();
}

void TSortedRows::OpenRunFile() {
    // The name is given up as soon as the file is open: what the run file
    // holds is reachable only through this handle, so neither an error, an
    // abort nor a killed process leaves a file behind for anyone to find.
    const std::string Folder = AddTrailingDelimiter(Result_.GetSession().GetPrivateDir());
    FileName_ = Folder + "Sort_" + std::to_string(OSProcessID()) + "_" +
                std::to_string(RunFileCounter.fetch_add(1)) + ".run";
    File_ = OSCreateFile(FileName_, true, false);
    if (File_ == OSInvalidHandle) RaiseFileError(REZEZO_WRITEERR);
    if (!OSRemoveFile(FileName_)) RaiseFileError(REZEZO_WRITEERR);
}

void TSortedRows::RaiseFileError(std::int32_t Code) {
    Engine().SetOSError();
    Engine().RaiseError(static_cast<TErrorCode>(Code), "", "", "", FileName_, "", "", "", "", "", 0, 0);
}

void TSortedRows::WriteRunBytes(const std::uint8_t* Bytes, std::size_t Count) {
    if (Count == 0) return;
    if (OSSeekFile(File_, OSSeekFromStart, FileSize_) != FileSize_) RaiseFileError(REZEZO_WRITEERR);
    while (Count > 0) {
        const auto Piece = static_cast<std::int32_t>(std::min(Count, FileChunkBytes));
        const std::int32_t Written = OSWriteFile(File_, Bytes, Piece);
        if (Written <= 0) {
            if (Written == 0) errno = ENOSPC;
            RaiseFileError(REZEZO_WRITEERR);
        }
        Bytes += Written;
        Count -= std::size_t(Written);
        FileSize_ += Written;
    }
}

void TSortedRows::ReadRunBytes(std::int64_t Offset, std::uint8_t* Bytes, std::size_t Count) {
    while (Count > 0) {
        TOSReadPiece Piece;
        Piece.Offset = Offset;
        Piece.Buffer = Bytes;
        Piece.Count = static_cast<std::int32_t>(std::min(Count, FileChunkBytes));
        if (!OSReadFilePieces(File_, &Piece, 1)) RaiseFileError(REZEZO_READERR);
        if (Piece.Result <= 0) {
            // The file holds every byte written to it: a short read is a
            // fault of the file, never the end of a run.
            errno = Piece.Result < 0 ? Piece.Error : EIO;
            RaiseFileError(REZEZO_READERR);
        }
        Bytes += Piece.Result;
        Offset += Piece.Result;
        Count -= std::size_t(Piece.Result);
    }
}

void TSortedRows::Drain(const TPut& Put) {
    const std::uint8_t Active = Result_.GetIndexNumber();
    auto Row = NewRow(Result_);
    Restoring(
        [&] {
            if (Runs_.empty()) {
                UsePrimary();
                const std::vector<std::uint32_t> Order = Result_.SortKeyBatch(Keys_);
                // The rows are taken in key order from wherever they came:
                // each one's bytes are asked for a few rows ahead, so that
                // the copy does not wait for memory.
                constexpr std::size_t Ahead = 8;
                for (std::size_t k = 0; k < Order.size(); ++k) {
                    if (k + Ahead < Order.size()) {
                        const std::uint8_t* Next = Rows_.data() + std::size_t{Order[k + Ahead]} * RowLength_;
                        __builtin_prefetch(Next);
                        __builtin_prefetch(Next + RowLength_ - 1);
                    }
                    std::memcpy(Row->Data.get(), Rows_.data() + std::size_t{Order[k]} * RowLength_, RowLength_);
                    Put(*Row, Keys_.Key(Order[k]));
                }
            } else {
                // The last rows go to the file too: the merge's reads then
                // have the whole bound.
                Spill();
                Merge(Put);
            }
            return true;
        },
        [&] {
            Keys_ = TDataCursor::TKeyBatch{KeyLength_, {}, {}};
            std::vector<std::uint8_t>().swap(Rows_);
            Result_.SetIndexNumber(Active);
        });
}

void TSortedRows::Merge(const TPut& Put) {
    struct TReader {
        std::int64_t Next = 0;     // in the file
        std::size_t Left = 0;      // entries of the run not yet read
        std::vector<std::uint8_t> Buffer;
        std::size_t Held = 0;      // entries in Buffer
        std::size_t At = 0;        // the current one
    };
    const std::size_t Entry = std::size_t{KeyLength_} + RowLength_;
    const std::size_t PerRun = std::max({RunBytes_ / Runs_.size(), MinReadBytes, Entry}) / Entry;
    std::vector<TReader> Readers(Runs_.size());
    const auto Refill = [&](TReader& R) {
        R.Held = std::min(R.Left, PerRun);
        R.At = 0;
        if (R.Held == 0) return false;
        ReadRunBytes(R.Next, R.Buffer.data(), R.Held * Entry);
        R.Next += static_cast<std::int64_t>(R.Held * Entry);
        R.Left -= R.Held;
        return true;
    };
    const auto Current = [&](std::size_t Run) { return Readers[Run].Buffer.data() + Readers[Run].At * Entry; };
    // A heap of runs by their current key; of equal keys the earlier run
    // holds the rows added first.
    const auto After = [&](std::size_t A, std::size_t B) {
        const int Order = Result_.CompareKeys(Current(A), Current(B), KeyLength_);
        return Order != 0 ? Order > 0 : A > B;
    };
    std::vector<std::size_t> Heap;
    for (std::size_t Run = 0; Run < Runs_.size(); ++Run) {
        TReader& R = Readers[Run];
        R.Next = Runs_[Run].Offset;
        R.Left = Runs_[Run].Count;
        R.Buffer.resize(std::min(R.Left, PerRun) * Entry);
        if (Refill(R)) Heap.push_back(Run);
    }
    UsePrimary();
    std::make_heap(Heap.begin(), Heap.end(), After);
    auto Row = NewRow(Result_);
    while (!Heap.empty()) {
        std::pop_heap(Heap.begin(), Heap.end(), After);
        const std::size_t Run = Heap.back();
        std::memcpy(Row->Data.get(), Current(Run) + KeyLength_, RowLength_);
        Put(*Row, Current(Run));
        UsePrimary();
        TReader& R = Readers[Run];
        if (++R.At < R.Held || Refill(R))
            std::push_heap(Heap.begin(), Heap.end(), After);
        else
            Heap.pop_back();
    }
}

}  // namespace rezezo::sql
