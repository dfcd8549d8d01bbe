// TREZEZODataSet: delimited-text import and export and table streams
// through a given cursor, and the dataset events the engine's callbacks
// raise.
#include <algorithm>
#include <exception>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/values/field_descriptor.h"
#include "engine/cursor/data_cursor.h"
#include "engine/dataset/base/stream.h"
#include "engine/dataset/base/text_boundary.h"
#include "engine/dataset/rezezo_dataset.h"

namespace rezezo::dataset {

// ---- Engine events ----

namespace {

// The cast from void* checks nothing, so Owner must be the address of a TREZEZODataSet that is
// still alive when the engine calls back.
TREZEZODataSet& DataSetOf(void* Owner) { return *static_cast<TREZEZODataSet*>(Owner); }

// Clamps before narrowing, because a plain cast would wrap: -1 becomes 0, and 70000 becomes 65535
// instead of 4464. Values from 101 to 65535 pass through as they are.
std::uint16_t PercentWord(std::int32_t Percent) { return std::uint16_t(std::clamp<std::int32_t>(Percent, 0, 0xFFFF)); }

// The event is chosen at compile time by a pointer to member, so each static callback below gets
// its own instantiation and needs no state besides Owner.
template <TREZEZODataSet::TSteppedProgressEvent TREZEZODataSet::*Event>
void RaiseStepped(void* Owner, std::string_view Text, std::int32_t Percent) {
    TREZEZODataSet& D = DataSetOf(Owner);
    // The handler is tested first, so text for an unassigned event is never converted.
    if (D.*Event)
        (D.*Event)(&D, FromEngineText(Text), PercentWord(Percent));
}

template <TREZEZODataSet::TLogEvent TREZEZODataSet::*Event>
void RaiseLog(void* Owner, std::string_view Text) {
    TREZEZODataSet& D = DataSetOf(Owner);
    if (D.*Event)
        (D.*Event)(&D, FromEngineText(Text));
}

template <TREZEZODataSet::TProgressEvent TREZEZODataSet::*Event>
void RaisePercent(void* Owner, std::int32_t Percent) {
    TREZEZODataSet& D = DataSetOf(Owner);
    if (D.*Event)
        (D.*Event)(&D, PercentWord(Percent));
}

}  // namespace

void TREZEZODataSet::VerifyProgressCallback(void* Owner, std::string_view Text, std::int32_t Percent) {
    RaiseStepped<&TREZEZODataSet::OnVerifyProgress>(Owner, Text, Percent);
}
void TREZEZODataSet::VerifyLogCallback(void* Owner, std::string_view Text) {
    RaiseLog<&TREZEZODataSet::OnVerifyLog>(Owner, Text);
}
void TREZEZODataSet::RepairProgressCallback(void* Owner, std::string_view Text, std::int32_t Percent) {
    RaiseStepped<&TREZEZODataSet::OnRepairProgress>(Owner, Text, Percent);
}
void TREZEZODataSet::RepairLogCallback(void* Owner, std::string_view Text) {
    RaiseLog<&TREZEZODataSet::OnRepairLog>(Owner, Text);
}
void TREZEZODataSet::UpgradeProgressCallback(void* Owner, std::string_view Text, std::int32_t Percent) {
    RaiseStepped<&TREZEZODataSet::OnUpgradeProgress>(Owner, Text, Percent);
}
void TREZEZODataSet::UpgradeLogCallback(void* Owner, std::string_view Text) {
    RaiseLog<&TREZEZODataSet::OnUpgradeLog>(Owner, Text);
}
void TREZEZODataSet::IndexProgressCallback(void* Owner, std::int32_t Percent) {
    RaisePercent<&TREZEZODataSet::OnIndexProgress>(Owner, Percent);
}
void TREZEZODataSet::CopyProgressCallback(void* Owner, std::int32_t Percent) {
    RaisePercent<&TREZEZODataSet::OnCopyProgress>(Owner, Percent);
}
void TREZEZODataSet::OptimizeProgressCallback(void* Owner, std::int32_t Percent) {
    RaisePercent<&TREZEZODataSet::OnOptimizeProgress>(Owner, Percent);
}
void TREZEZODataSet::AlterProgressCallback(void* Owner, std::int32_t Percent) {
    RaisePercent<&TREZEZODataSet::OnAlterProgress>(Owner, Percent);
}
void TREZEZODataSet::ImportProgressCallback(void* Owner, std::int32_t Percent) {
    RaisePercent<&TREZEZODataSet::OnImportProgress>(Owner, Percent);
}
void TREZEZODataSet::ExportProgressCallback(void* Owner, std::int32_t Percent) {
    RaisePercent<&TREZEZODataSet::OnExportProgress>(Owner, Percent);
}
void TREZEZODataSet::LoadFromStreamProgressCallback(void* Owner, std::int32_t Percent) {
    RaisePercent<&TREZEZODataSet::OnLoadFromStreamProgress>(Owner, Percent);
}
void TREZEZODataSet::SaveToStreamProgressCallback(void* Owner, std::int32_t Percent) {
    RaisePercent<&TREZEZODataSet::OnSaveToStreamProgress>(Owner, Percent);
}

void TREZEZODataSet::DataLostCallback(void* Owner, std::int32_t Cause, std::string_view Text, bool& Continue,
                                      bool& StopAsking) {
    // The handler gets the engine's own two flags by reference and its answers go straight back.
    // With no handler both keep the values the engine put in them.
    TREZEZODataSet& D = DataSetOf(Owner);
    if (D.OnDataLost)
        D.OnDataLost(&D, Cause, FromEngineText(Text), Continue, StopAsking);
}

// ---- Cached updates ----

bool TREZEZODataSet::PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta) {
    // False means the record was not dealt with here, which lets an override try another way of
    // applying it.
    if (!OnUpdateRecord)
        return false;
    // Starting from uaFail means a handler that never touches Action counts as not having applied
    // the record.
    TUpdateAction Action = uaFail;
    OnUpdateRecord(Delta, UpdateKind, Action);
    return Action == uaApplied;
}

// ---- Transfers ----

namespace {

// The descriptors handed to the cursor: copies, and an empty slot for a
// column the import skips.
struct TTransferFields {
    // Owns the descriptors that Slots points at, so it must not grow or be copied away from Slots
    // once they are linked. Moving the struct is fine, since a moved vector keeps its elements
    // where they are.
    std::vector<TFieldDescriptor> Copies;
    std::vector<const TFieldDescriptor*> Slots;
};

// Without Names the result is every cursor field in cursor order. With Names it follows the list,
// and a name given twice gets two slots.
TTransferFields TransferFields(TDataCursor& Cursor, const std::vector<std::string>* Names, bool Import) {
    TTransferFields Result;
    if (Names == nullptr) {
        const int Count = Cursor.GetFieldCount();
        Result.Copies.reserve(std::size_t(Count));
        // The cursor numbers its fields from 1, not 0.
        for (int Number = 1; Number <= Count; ++Number)
            Result.Copies.push_back(*Cursor.GetFieldDesc(Number));
        for (const TFieldDescriptor& Copy : Result.Copies)
            Result.Slots.push_back(&Copy);
        return Result;
    }
    // The cursor counts fields in 16 bits and an import's list holds at
    // most this many: a longer list would be refused late or cut.
    if (Names->size() > TDataCursor::ImportFieldMax)
        Cursor.CheckError(REZEZO_FLDLIMIT);
    // This reservation is required, not a saving: the loop stores addresses of elements while it
    // still appends, and a reallocation would leave the earlier slots dangling. Skipped names add
    // no copy, so the list's size is enough.
    Result.Copies.reserve(Names->size());
    for (const std::string& Name : *Names) {
        const std::string Engine = ToEngineText(Name, "field '" + Name + "'");
        // Only an import may skip a name. {"Naziv", "Nima", "Kolicina"} without a field Nima gives
        // three slots, the middle one null, over two copies, so Kolicina still takes the third
        // column. An export sends an unknown name on to GetFieldDescByName.
        if (Import && !Cursor.FieldExists(Engine)) {
            Result.Slots.push_back(nullptr);
            continue;
        }
        Result.Copies.push_back(*Cursor.GetFieldDescByName(Engine));
        Result.Slots.push_back(&Result.Copies.back());
    }
    return Result;
}

// Clears the cursor's percent hook when the transfer ends: the dataset may
// go before the cursor does.
class TPercentBinding {
public:
    // With no handler the hook is cleared rather than left alone, so a callback bound to the
    // cursor earlier stays silent during this transfer.
    TPercentBinding(TDataCursor& Cursor, void* Owner, TCursorPercentProc Proc, bool Assigned) : Cursor(Cursor) {
        if (Assigned)
            Cursor.SetOnPercent(Owner, Proc);
        else
            Cursor.SetOnPercent(nullptr, nullptr);
    }
    ~TPercentBinding() { Cursor.SetOnPercent(nullptr, nullptr); }
    // A copy's destructor would clear the hook while the first binding still needs it.
    TPercentBinding(const TPercentBinding&) = delete;
    TPercentBinding& operator=(const TPercentBinding&) = delete;

private:
    TDataCursor& Cursor;
};

}  // namespace

// Runs Transfer, then puts an open dataset back on its record (and reads
// its records again when Resync), also after an error, which wins over one
// of the repositioning.
template <class Action>
void TREZEZODataSet::AfterTransfer(bool ResyncAfter, Action&& Transfer) {
    auto PutBack = [&] {
        // A closed dataset has no record to return to.
        if (!Active())
            return;
        // The transfer moved the cursor behind the dataset's back. The remembered position is
        // dropped first, so that UpdateCursorPos really moves the cursor to the active record.
        CursorPosChanged();
        UpdateCursorPos();
        if (ResyncAfter)
            Resync(TResyncMode{});
    };
    try {
        Transfer();
    } catch (...) {
        std::exception_ptr First = std::current_exception();
        try {
            PutBack();
        } catch (...) {
        }
        std::rethrow_exception(First);
    }
    // Stands outside the try so that a repositioning error after a good transfer reaches the
    // caller, and PutBack does not run a second time.
    PutBack();
}

void TREZEZODataSet::ImportFromFile(TDataCursor& Cursor, const std::string& FileName, char Delimiter,
                                    bool ReadHeaders, const std::vector<std::string>* Fields,
                                    const std::string& DateFormat, const std::string& TimeFormat,
                                    char DecimalSeparator) {
    // Settles a pending edit or insert before records are added. It comes before AfterTransfer, so
    // an error here leaves without any repositioning.
    if (Active())
        CheckBrowseMode();
    AfterTransfer(true, [&] {
        const TTransferFields List = TransferFields(Cursor, ReadHeaders ? nullptr : Fields, true);
        // With ReadHeaders the caller's Fields is ignored and the cursor gets a count of 0 and no
        // list. Otherwise the count fits 16 bits, because TransferFields refuses longer lists.
        const bool All = ReadHeaders;
        const std::string Name = ToEngineText(FileName, "the file name");
        TPercentBinding Bound(Cursor, this, &TREZEZODataSet::ImportProgressCallback, bool(OnImportProgress));
        Cursor.ImportTable(Name, Delimiter, std::uint16_t(All ? 0 : List.Slots.size()),
                           All ? nullptr : List.Slots.data(), ToEngineText(DateFormat, "the date format"),
                           ToEngineText(TimeFormat, "the time format"), DecimalSeparator, ReadHeaders,
                           bool(OnImportProgress));
    });
}

void TREZEZODataSet::ExportToFile(TDataCursor& Cursor, const std::string& FileName, char Delimiter,
                                  bool WriteHeaders, const std::vector<std::string>* Fields,
                                  const std::string& DateFormat, const std::string& TimeFormat,
                                  char DecimalSeparator) {
    // An export adds no records, so the dataset's buffers still hold and only the position is
    // restored.
    AfterTransfer(false, [&] {
        const TTransferFields List = TransferFields(Cursor, Fields, false);
        const std::string Name = ToEngineText(FileName, "the file name");
        TPercentBinding Bound(Cursor, this, &TREZEZODataSet::ExportProgressCallback, bool(OnExportProgress));
        // Unlike an import with headers, the list is passed in full even when Fields is null.
        Cursor.ExportTable(Name, Delimiter, std::uint16_t(List.Slots.size()), List.Slots.data(),
                           ToEngineText(DateFormat, "the date format"), ToEngineText(TimeFormat, "the time format"),
                           DecimalSeparator, WriteHeaders, bool(OnExportProgress));
    });
}

void TREZEZODataSet::LoadCursorFromStream(TDataCursor& Cursor, TStream& Stream) {
    AfterTransfer(true, [&] {
        // A negative size is taken as 0; cast directly to std::size_t it would ask for a huge
        // block.
        std::vector<std::uint8_t> Block(std::size_t(std::max<std::int64_t>(Stream.Size(), 0)));
        // The whole stream is loaded, wherever the caller left its position.
        Stream.SetPosition(0);
        if (!Block.empty())
            Stream.ReadBuffer(Block.data(), std::int64_t(Block.size()));
        TPercentBinding Bound(Cursor, this, &TREZEZODataSet::LoadFromStreamProgressCallback,
                              bool(OnLoadFromStreamProgress));
        Cursor.LoadFromStream(Block.data(), Block.size(), 0, bool(OnLoadFromStreamProgress), false);
    });
}

void TREZEZODataSet::SaveCursorToStream(TDataCursor& Cursor, TStream& Stream) {
    AfterTransfer(false, [&] {
        // The table is built in memory first, so a save that fails in the cursor leaves the
        // stream's old content alone.
        std::vector<std::uint8_t> Block;
        std::uint64_t Size = 0;
        {
            // The inner scope unhooks the progress event before the stream is touched, so the
            // percentages cover the cursor's work and not the writing.
            TPercentBinding Bound(Cursor, this, &TREZEZODataSet::SaveToStreamProgressCallback,
                                  bool(OnSaveToStreamProgress));
            Cursor.SaveToStream(Block, Size, 0, bool(OnSaveToStreamProgress));
        }
        // Emptying the stream first keeps the tail of a longer old content from following a
        // shorter table.
        Stream.SetSize(0);
        Stream.SetPosition(0);
        if (Size > 0)
            Stream.WriteBuffer(Block.data(), std::int64_t(Size));
    });
}

}  // namespace rezezo::dataset
