// The statement handle's client operations on a local session: prepare,
// bind and execute, save the result, and what a client reads back.
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/error_codes.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/exp_token.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/plan/source_table.h"

namespace rezezo::sql {

namespace {

// Subtypes are tied to their type, SubTypeNone fits all of them, and a BLOB accepts whatever
// subtype it is given.
bool IsKnownSubType(std::uint8_t Type, std::uint8_t SubType) {
    if (SubType == SubTypeNone || Type == TypeBLOB) return true;
    switch (Type) {
        case TypeString: return SubType == SubTypeFixedChar || SubType == SubTypeWideChar || SubType == SubTypeGUID;
        case TypeFloat: return SubType == SubTypeCurrency;
        case TypeInteger: return SubType == SubTypeAutoInc;
        case TypeBytes: return SubType == SubTypeRecordHash;
        default: return false;
    }
}

// The sizes a value of the type may occupy in the buffer.
bool IsSizeAllowed(std::uint8_t Type, std::uint8_t SubType, std::size_t Size) {
    switch (Type) {
        case TypeString: return Size <= MaxNativeValueSize;
        case TypeBytes:
        case TypeVarBytes: return Size < MaxNativeValueSize;
        case TypeBLOB: return Size == param_blob_reference_layout::Size;
        case TypeNone: return Size == 0;
        default: return Size == NativeValueSize(Type, SubType);
    }
}

// Checks one descriptor against the buffer and the BLOB list without changing anything.
// BindParameters relies on these checks when it copies and dereferences without testing again.
bool IsValidParameter(const TFieldDescriptor& Descriptor, const TStatementParams& Params) {
    const std::uint8_t Type = Descriptor.EngineDataType();
    const std::uint8_t SubType = Descriptor.EngineDataSubType();
    if (Type != TypeNone && !IsEngineDataType(Type)) return false;
    if (!IsKnownSubType(Type, SubType)) return false;
    const std::size_t Size = Descriptor.PhysicalSize();
    if (!IsSizeAllowed(Type, SubType, Size)) return false;
    const std::size_t Offset = Descriptor.NullOffset();
    // A value takes one flag byte and then Size bytes. The offset is tested first so that the
    // subtraction cannot wrap: with 23 bytes and offset 19, 3 bytes remain, so a 4-byte integer is
    // refused.
    if (Offset >= Params.Buffer.size() || Size > Params.Buffer.size() - Offset - 1) return false;
    // The reference of a NULL BLOB is never read, so its bytes may hold anything.
    if (Type != TypeBLOB || Params.Buffer[Offset] == 0) return true;
    const auto Reference = ReadParamBlobReference(Params.Buffer.subspan(Offset + 1, Size));
    return Reference && ResolveParamBlob(*Reference, Params.Blobs);
}

}  // namespace

// Returns the position, counted from 1, of the first parameter that fails, or 0 when all pass.
std::int32_t FirstInvalidParameter(const TStatementParams& Params) {
    // A bad count has no descriptor to blame, so the count itself is reported, raised to at least
    // 1: 5 with four descriptors gives 5, and -1 gives 1.
    if (Params.Count < 0 || static_cast<std::size_t>(Params.Count) > Params.Descriptors.size())
        return std::max<std::int32_t>(Params.Count, 1);
    for (std::int32_t i = 0; i < Params.Count; ++i)
        if (!IsValidParameter(Params.Descriptors[static_cast<std::size_t>(i)], Params)) return i + 1;
    return 0;
}

bool TQueryStatement::IsRemote() const { return Directory_ && Directory_->IsRemote(); }

std::uint32_t TQueryStatement::GetServerVersion() const {
    return IsRemote() ? Directory_->GetServerVersion() : 0;
}

// Parses, verifies and then copies what a client may ask about from the query to the handle.
void TQueryStatement::Prepare(std::string_view Text, std::int32_t Line, std::int32_t Column) {
    if (IsRemote()) return RemotePrepare(Text, Line, Column);
    // Cleared first and set again only at the end, so that after a Prepare that throws, Execute
    // refuses to run.
    Prepared_ = false;
    LiveResult = BorrowedResult = SelectStar = false;
    TableName.clear();
    Parse(Text, Line, Column);
    TDataQuery& Q = Query();
    Q.VerifyStatement();
    LiveResult = Q.LiveResult;
    BorrowedResult = Q.BorrowedResultCursor;
    SelectStar = Q.SelectStar;
    switch (StatementKind) {
        case StatementKind::Insert:
        case StatementKind::Update:
        case StatementKind::Delete:
            if (TSourceTable* First = Q.GetFirstSourceTable()) TableName = First->TableName();
            break;
        default:
            // Relies on the numeric order of the kinds: those from CreateTable to DropIndex take
            // their table name from the query's cursor, if there is one. A new kind numbered
            // between them would be included.
            if (StatementKind >= StatementKind::CreateTable && StatementKind <= StatementKind::DropIndex &&
                Q.ResultCursor)
                TableName = Q.ResultCursor->GetTableName();
    }
    Prepared_ = true;
}

void TQueryStatement::SetMaxRowCount(std::int32_t N) {
    if (N == MaxRowCount) return;
    MaxRowCount = N;
    // Passes the limit on to a SELECT already prepared, so it need not be prepared again. Other
    // kinds keep their query's own limit.
    if (Query_ && StatementKind == StatementKind::Select) Query_->MaxRowCount = N;
}

TDataCursor* TQueryStatement::GetResultCursor() const {
    if (IsRemote()) return ResultCursor_.get();
    return Query_ ? Query_->ResultCursor : nullptr;
}

// Checks the whole set before touching a marker, so a bad parameter leaves the earlier values in
// place. Each value is then copied, and the caller's buffers are not needed afterwards.
void TQueryStatement::BindParameters(const TStatementParams& Params) {
    if (const std::int32_t Bad = FirstInvalidParameter(Params))
        RaiseError("Internal error: invalid parameter " + std::to_string(Bad));
    // Values beyond the last marker are ignored, and markers without a new value keep the one they
    // had.
    const std::size_t Count = std::min(static_cast<std::size_t>(Params.Count), Parameters.size());
    for (std::size_t i = 0; i < Count; ++i) {
        const TFieldDescriptor& Descriptor = Params.Descriptors[i];
        TExpToken& Marker = *Parameters[i];
        const std::size_t Offset = Descriptor.NullOffset();
        const std::int32_t Size = Descriptor.PhysicalSize();
        const std::uint8_t* Value = Params.Buffer.data() + Offset + 1;
        Marker.DataType = Descriptor.EngineDataType();
        Marker.SubType = Descriptor.EngineDataSubType();
        Marker.IsNull = Params.Buffer[Offset] == 0 || Marker.DataType == TypeNone;
        Marker.Scale = 0;
        if (Marker.DataType != TypeBLOB) {
            Marker.Scale = Descriptor.PhysicalDecimals();
            Marker.SetValueSize(Size);
            // A string is read up to its #0, which a client may have left
            // out: one follows the value whatever it holds.
            Marker.ReserveValue(Size + 1);
            if (Size > 0) std::memcpy(Marker.Value(), Value, static_cast<std::size_t>(Size));
            // This zero lies just past the value and is not counted in its size: a string sent as
            // 3 bytes keeps size 3 and has the zero at index 3.
            Marker.Value()[Size] = 0;
            continue;
        }
        const bool Memo = Marker.SubType == SubTypeMemo;
        TParamBlobView Bytes;
        // Both dereferences below hold because FirstInvalidParameter has already resolved each
        // BLOB that is not NULL. A NULL leaves Bytes empty and Length 0.
        if (!Marker.IsNull)
            Bytes = *ResolveParamBlob(*ReadParamBlobReference({Value, static_cast<std::size_t>(Size)}), Params.Blobs);
        const auto Length = static_cast<std::int32_t>(Bytes.size());
        // A memo's size includes its terminating zero, other BLOBs' sizes do not: 600 bytes give
        // 601 for a memo and 600 for a graphic. The zero itself is written in both cases.
        Marker.SetValueSize(Memo ? Length + 1 : Length);
        Marker.ReserveValue(Length + 1);
        if (!Bytes.empty()) std::memcpy(Marker.Value(), Bytes.data(), Bytes.size());
        Marker.Value()[Length] = 0;
    }
}

bool TQueryStatement::Execute(TDataCursor*& Result, const TStatementParams& Params, bool GeneratePlanWanted,
                              std::string& PlanText_, bool ProgressWantedNow, bool DataLostWantedNow,
                              bool LogWantedNow) {
    if (IsRemote())
        return RemoteExecute(Result, Params, GeneratePlanWanted, PlanText_, ProgressWantedNow, DataLostWantedNow,
                             LogWantedNow);
    Result = nullptr;
    PlanText_.clear();
    if (!Prepared_) RaiseError("Internal error: statement not prepared");
    // A count of 0 keeps the values of the previous run. A negative count still goes in, to be
    // rejected.
    if (Params.Count != 0) BindParameters(Params);
    GeneratePlan = GeneratePlanWanted;
    ProgressWanted = ProgressWantedNow;
    DataLostWanted = DataLostWantedNow;
    LogWanted = LogWantedNow;
    // Each execution's plan stands alone: the text handed back never
    // repeats an earlier one.
    PlanLines.clear();
    const bool Completed = Query_->ExecuteStatement(Result);
    ExecutionTime = Query_->ExecutionTime;
    RowsAffected = Query_->RowsAffected;
    // The text is built after the run, since it reports on that run.
    if (GeneratePlan) PlanText_ = PlanText();
    return Completed;
}

void TQueryStatement::SavePercentBridge(void* Data, std::int32_t Percent) {
    // Clamping comes before the narrowing cast; without it -1 would turn into 65535.
    static_cast<TQueryStatement*>(Data)->DoProgress(static_cast<std::uint16_t>(std::clamp(Percent, 0, 100)));
}

void TQueryStatement::SaveResult(std::string_view DatabaseName, std::string_view NewTableName, bool ReportProgress) {
    if (IsRemote()) return RemoteSaveResult(DatabaseName, NewTableName, ReportProgress);
    TDataCursor* Cursor = GetResultCursor();
    if (!Cursor) RaiseError("Internal error: statement has no result to save");
    // The cursor holds a plain pointer to this statement while it copies, so both the failing and
    // the normal path below take it away again.
    Cursor->SetOnPercent(ReportProgress ? this : nullptr, ReportProgress ? &SavePercentBridge : nullptr);
    try {
        Cursor->CopyTable(DatabaseName, NewTableName, true, ReportProgress);
    } catch (...) {
        Cursor->SetOnPercent(nullptr, nullptr);
        throw;
    }
    Cursor->SetOnPercent(nullptr, nullptr);
}

}  // namespace rezezo::sql
