/*
 * Runs a script of SQL statements one after another through engine statement handles and serves a
 * final SELECT as a dataset. A change of the script converts it to the engine's character set and
 * cuts out the first statement; ExecuteScript then prepares that statement, connects the
 * callbacks, runs it and cuts the next one until the text is used up. Opening the dataset and
 * running it as a command both pass through GetResultCursor, and a command that ends in a SELECT
 * hands its finished cursor to Open. Pos and SavedPos bracket the current statement and are shared
 * by parsing, conversion errors and retry. A master link closes and reopens the query so that it
 * runs again with the master's new values.
 */
#include "engine/dataset/rezezo_query.h"

#include <cctype>
#include <cstring>

#include "engine/core/engine_error.h"
#include "engine/cursor/data_cursor.h"
#include "engine/dataset/base/database_error.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/base/provider.h"
#include "engine/dataset/base/text_boundary.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/statement_kinds.h"
#include "platform/os/os_errors.h"

namespace rezezo::dataset {

namespace {

namespace Kind = sql::StatementKind;

// The length of the UTF-8 sequence a lead byte starts (1 for a stray byte,
// which the conversion then refuses on its own).
std::size_t SequenceLength(unsigned char Lead) {
    // Covers ASCII as well as continuation bytes (0x80 to 0xBF), so the caller always advances. A
    // lead byte of 0xC5 gives 2 and 0xE2 gives 3.
    if (Lead < 0xC0)
        return 1;
    if (Lead < 0xE0)
        return 2;
    if (Lead < 0xF0)
        return 3;
    return 4;
}

bool IsWordChar(char C) {
    // Bytes from 0x80 up belong to multi-byte UTF-8 characters and count as letters, so a keyword
    // is not matched inside a word with accented letters. The cast matters because isalnum has
    // undefined behaviour for negative char values.
    return std::isalnum(static_cast<unsigned char>(C)) != 0 || C == '_' || static_cast<unsigned char>(C) >= 0x80;
}

// Position of the keyword Word in Text outside quotes and brackets, from
// From; npos when absent.
std::size_t FindKeyword(const std::string& Text, const std::string& Word, std::size_t From = 0) {
    // Holds the character that ends the current quoted stretch, or 0 outside one. It starts at 0
    // whatever precedes From, so From must lie outside quotes. A doubled quote as in 'it''s'
    // closes and reopens at once, which keeps the state right.
    char Quote = 0;
    for (std::size_t I = From; I < Text.size(); ++I) {
        const char C = Text[I];
        if (Quote != 0) {
            if (C == Quote)
                Quote = 0;
            continue;
        }
        if (C == '\'' || C == '"') {
            Quote = C;
            continue;
        }
        if (C == '[') {
            Quote = ']';
            continue;
        }
        // The character before the match must not be part of a word, and the test after the
        // comparison asks the same of the one behind it: ORDER is found in "x ORDER BY" but not in
        // "REORDER" or "ORDERS".
        if (I + Word.size() > Text.size() || (I > 0 && IsWordChar(Text[I - 1])))
            continue;
        bool Same = true;
        // The text is folded to upper case but Word is not, so callers must pass Word in capitals.
        for (std::size_t J = 0; J < Word.size() && Same; ++J)
            Same = std::toupper(static_cast<unsigned char>(Text[I + J])) == static_cast<unsigned char>(Word[J]);
        if (Same && (I + Word.size() == Text.size() || !IsWordChar(Text[I + Word.size()])))
            return I;
    }
    return std::string::npos;
}

// The name at Position (bare, "quoted" or [bracketed]), without its quotes.
std::string NameAt(const std::string& Text, std::size_t Position) {
    while (Position < Text.size() && std::isspace(static_cast<unsigned char>(Text[Position])))
        ++Position;
    if (Position >= Text.size())
        return {};
    const char Open = Text[Position];
    if (Open == '"' || Open == '[') {
        const char Close = Open == '[' ? ']' : '"';
        // A quote that is never closed yields the rest of the text as the name.
        const std::size_t End = Text.find(Close, Position + 1);
        return Text.substr(Position + 1, End == std::string::npos ? std::string::npos : End - Position - 1);
    }
    // Dots are kept in a bare name, so "c.Name" comes back whole and the caller splits off the
    // qualifier. A character that cannot start a name gives an empty string, which ends the field
    // loop in PSGetDefaultOrder.
    std::size_t End = Position;
    while (End < Text.size() && (IsWordChar(Text[End]) || Text[End] == '.'))
        ++End;
    return Text.substr(Position, End - Position);
}

// Owner must have been made from a TREZEZODataSet pointer, as ConnectCallbacks does. A void
// pointer has to be cast back to the very type it came from before the step down to the query.
TREZEZOQuery& QueryOf(void* Owner) {
    return static_cast<TREZEZOQuery&>(*static_cast<TREZEZODataSet*>(Owner));
}

}  // namespace

// ---- The master link ----

TDataSet* TREZEZOQueryDataLink::GetDetailDataSet() const { return Query; }

void TREZEZOQueryDataLink::ActiveChanged() {
    if (Active())
        Query->RefreshForMaster();
}

// A null Field means that the whole record changed. A change of one field of the master does not
// rerun the query.
void TREZEZOQueryDataLink::RecordChanged(TField* Field) {
    if (Field == nullptr)
        Query->RefreshForMaster();
}

// Passes the master's request on, so that a pending edit in the open query is settled before the
// master goes on.
void TREZEZOQueryDataLink::CheckBrowseMode() {
    if (Query->Active())
        Query->CheckBrowseMode();
}

// Closing and reopening runs the script again, and on the way SetParamsFromMaster fetches the
// master's current values. A closed query stays closed. DisableControls and EnableControls must
// stay paired on the error path too, or the attached controls would remain frozen.
void TREZEZOQuery::RefreshForMaster() {
    if (!Active())
        return;
    DisableControls();
    try {
        TDataSet* Master = Link->DataSet();
        // In dsSetKey the master's fields hold search values being typed in, not a record, so they
        // are not used as parameters.
        if (Master != nullptr && Master->Active() && Master->State() != dsSetKey) {
            Close();
            Open();
        }
    } catch (...) {
        EnableControls();
        throw;
    }
    EnableControls();
}

// ---- Life ----

TREZEZOQuery::TREZEZOQuery(TComponent* Owner)
    : TREZEZODBDataSet(Owner),
      PlanLines(std::make_unique<TStringList>()),
      Script(std::make_unique<TStringList>()),
      QueryParams(std::make_unique<TREZEZOParams>(this)),
      ProviderParams(std::make_unique<TParams>(this)),
      Link(std::make_unique<TREZEZOQueryDataLink>(this)) {
    // From this point an edit made directly through SQL() reaches QueryChanged as well. The
    // handler captures this, which is why the destructor takes it off again.
    Script->OnChange = [this](TStringList&) { QueryChanged(); };
}

TREZEZOQuery::~TREZEZOQuery() {
    Destroying = true;
    // An exception that leaves a destructor ends the program, so a failing close is swallowed.
    try {
        CloseForDatabase();
    } catch (...) {
    }
    Script->OnChange = nullptr;
    Link->SetDataSource(nullptr);
}

// The order matters: SetPrepared refuses an open query, so Close comes first. Flag 1 goes last,
// once the statement that needs the database has been freed.
void TREZEZOQuery::CloseForDatabase() {
    Close();
    SetPrepared(false);
    SetDBFlag(1, false);
}

void TREZEZOQuery::CloseForDatabase(TREZEZODatabase& /*Database*/) { CloseForDatabase(); }

// The statement is freed before the base class clears the last flag, while the database is still
// held. With flags 0 and 1 both set, clearing 0 keeps the statement; clearing 1 afterwards drops
// it.
bool TREZEZOQuery::SetDBFlag(int Flag, bool Value) {
    if (!Value && DBFlag(Flag)) {
        bool Others = false;
        for (int Other = 0; Other < 16; ++Other)
            Others = Others || (Other != Flag && DBFlag(Other));
        if (!Others)
            SetPrepared(false);
    }
    return TREZEZODBDataSet::SetDBFlag(Flag, Value);
}

// ---- Text and parameters ----

void TREZEZOQuery::SetSQL(const TStrings& Value) {
    // Assigning identical text leaves an open or prepared query as it is.
    if (Value.Text() == Script->Text())
        return;
    CloseForDatabase();
    // EndUpdate has to follow on both paths, or the list would stay in its update state.
    Script->BeginUpdate();
    try {
        Script->Assign(&Value);
    } catch (...) {
        Script->EndUpdate();
        throw;
    }
    Script->EndUpdate();
}

void TREZEZOQuery::SetParams(const TREZEZOParams& Value) { QueryParams->AssignValues(Value); }

// Tries the whole script in one go and falls back to single characters when that fails, so that
// one bad character does not spoil the other statements. No conversion error leaves this method;
// CheckStatementConvertible raises it later for the statement concerned.
void TREZEZOQuery::ConvertScript() {
    const std::string Text = Script->Text();
    Unconvertible.clear();
    try {
        Converted = ToEngineText(Text, "the SQL text");
        return;
    } catch (const EDatabaseError&) {
    }
    // Character by character: each one that has no form is noted where it
    // stands in the converted script and stands in as a control byte that
    // no statement can use.
    Converted.clear();
    std::int32_t Line = 1;
    std::int32_t LineStart = 1;
    for (std::size_t At = 0; At < Text.size();) {
        // Limited to the bytes that are left, since a sequence may be cut off at the end of the
        // text.
        const std::size_t Length = std::min(SequenceLength(static_cast<unsigned char>(Text[At])), Text.size() - At);
        const std::string Character = Text.substr(At, Length);
        const std::int32_t Position = std::int32_t(Converted.size()) + 1;
        try {
            Converted += ToEngineText(Character, "the SQL text");
        } catch (const EDatabaseError&) {
            // The column is counted from LineStart in the converted text: with 10 characters
            // converted and a line start of 8, Position is 11 and the column 4.
            Unconvertible.push_back({Position, Line, Position - LineStart + 1, Character});
            Converted += '\x1A';
        }
        const char C = Text[At];
        // A CR directly followed by LF is not counted, because the LF counts the line. A lone CR
        // does count. LineStart is taken after the line end was appended and so points at the next
        // line's first character.
        if (C == '\n' || (C == '\r' && (At + 1 >= Text.size() || Text[At + 1] != '\n'))) {
            ++Line;
            LineStart = std::int32_t(Converted.size()) + 1;
        }
        At += Length;
    }
}

void TREZEZOQuery::ResetPosition() {
    Pos = TScriptPosition{};
    Pos.Counters.StatementColumn = 1;
}

// Conversion and the reset of the position come first because parsing reads both. While the
// component is being loaded, the parameter list is not replaced by a fresh one and nothing is
// closed or announced.
void TREZEZOQuery::QueryChanged() {
    ConvertScript();
    ResetPosition();
    if (ComponentState().Contains(csLoading)) {
        ParseNextStatement(false);
        return;
    }
    // The old statement belongs to the old text and has to go before CurrentText is replaced.
    CloseForDatabase();
    ParseNextStatement(ParamCheckFlag || ComponentState().Contains(csDesigning));
    DataEvent(dePropertyChange, 0);
}

// Cuts the statement at Pos into CurrentText and moves Pos behind it. SavedPos keeps the start, so
// the statement covers SavedPos.Position up to but not including Pos.Position. ExecuteScript steps
// back to SavedPos for a retry.
void TREZEZOQuery::ParseNextStatement(bool CreateParams) {
    SavedPos = Pos;
    std::string Text;
    if (CreateParams) {
        // The new list is built aside, takes over the values the old one has, and then replaces
        // it. Values given by the application thus survive from statement to statement.
        TREZEZOParams Fresh(this);
        Fresh.ParseSQL(Converted, Pos.Position, Text, true, Pos.Counters);
        Fresh.AssignValues(*QueryParams);
        QueryParams->Assign(&Fresh);
    } else {
        QueryParams->ParseSQL(Converted, Pos.Position, Text, false, Pos.Counters);
    }
    CurrentText = Text;
}

// Repeats the conversion that failed in ConvertScript, this time with the place in the message.
// With a statement from 1 to 24, a bad character at 24 belongs to the next statement and does not
// stop this one.
void TREZEZOQuery::CheckStatementConvertible() const {
    for (const TUnconvertible& Bad : Unconvertible)
        if (Bad.Position >= SavedPos.Position && Bad.Position < Pos.Position)
            ToEngineText(Bad.Character, "the SQL text at line " + std::to_string(Bad.Line) + ", column " +
                                            std::to_string(Bad.Column));
}

// ---- Preparing ----

void TREZEZOQuery::Prepare() {
    // Was tells whether flag 1 was set before. After a failure the flag is cleared only if this
    // call set it, so an earlier Prepare keeps its hold.
    const bool Was = SetDBFlag(1, true);
    try {
        SetPrepared(true);
    } catch (...) {
        if (!Was)
            SetDBFlag(1, false);
        throw;
    }
}

void TREZEZOQuery::UnPrepare() {
    // Raises on an open query, and then flag 1 stays set.
    SetPrepared(false);
    SetDBFlag(1, false);
}

// Refuses an open query even when the value would not change. PreparedFlag is written last, so a
// failed CreateStatement leaves the query unprepared.
void TREZEZOQuery::SetPrepared(bool Value) {
    CheckInactive();
    if (PreparedFlag == Value)
        return;
    if (Value) {
        if (CurrentText.empty())
            DatabaseError("No SQL statement available", this);
        CreateStatement(CurrentText);
    } else {
        Statement.reset();
    }
    PreparedFlag = Value;
}

// The new handle replaces Statement only once its Prepare has succeeded; on failure Made frees it
// and Statement keeps its value.
void TREZEZOQuery::CreateStatement(const std::string& Text) {
    if (Database() == nullptr || Database()->DataDirectory() == nullptr)
        DatabaseError("Database '" + DatabaseName() + "' has no directory", this);
    CheckStatementConvertible();
    auto Made = std::make_unique<sql::TQueryStatement>(*Database()->DataDirectory());
    // These settings are copied into the handle. A later SetRequestLive takes effect with the next
    // prepare, whereas SetMaxRowCount also passes its value to an existing handle.
    Made->RequestLive = RequestLiveFlag;
    Made->SetMaxRowCount(MaxRows);
    Made->Prepare(Text, Pos.Counters.StatementLine, Pos.Counters.StatementColumn);
    Statement = std::move(Made);
}

void TREZEZOQuery::SetMaxRowCount(std::int32_t Value) {
    MaxRows = Value;
    if (Statement)
        Statement->SetMaxRowCount(Value);
}

void TREZEZOQuery::SetReadOnly(bool Value) {
    if (Value == ReadOnlyFlag)
        return;
    // Comes after the comparison, so setting the current value is accepted even on an open query,
    // while a real change needs a closed one.
    CheckInactive();
    ReadOnlyFlag = Value;
}

// ---- Master ----

TDataSource* TREZEZOQuery::DataSource() const { return Link->DataSource(); }

void TREZEZOQuery::SetDataSource(TDataSource* Value) {
    // Checked before linking, because a query that is its own master, directly or through others,
    // would keep refreshing itself.
    if (Value != nullptr && IsLinkedTo(Value))
        DatabaseError("Circular data links are not allowed", this);
    Link->SetDataSource(Value);
}

void TREZEZOQuery::SetParamsFromMaster() {
    TDataSet* Master = Link->DataSet();
    if (Master == nullptr)
        return;
    Master->FieldDefs().Update();
    for (int Index = 0; Index < QueryParams->Count(); ++Index) {
        TREZEZOParam* Param = QueryParams->Items(Index);
        // A bound parameter has a value of its own, which the master must not overwrite.
        if (Param->Bound())
            continue;
        Param->AssignField(*Master->FieldByName(Param->Name()));
        // AssignField may leave the parameter bound; resetting it lets the next move of the master
        // supply a new value.
        Param->SetBound(false);
    }
}

// The two lists can differ in length, so they must not be paired by index. With parameters Id and
// Region, both in the master but only Region in the query, MasterFields holds two fields and
// DetailFields one.
void TREZEZOQuery::GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) {
    MasterFields.clear();
    DetailFields.clear();
    TDataSet* Master = Link->DataSet();
    if (Master == nullptr)
        return;
    for (int Index = 0; Index < QueryParams->Count(); ++Index) {
        const std::string& Name = QueryParams->Items(Index)->Name();
        TField* MasterField = Master->FindField(Name);
        if (MasterField == nullptr)
            continue;
        MasterFields.push_back(MasterField);
        if (TField* Own = FindField(Name))
            DetailFields.push_back(Own);
    }
}

// ---- Running ----

void TREZEZOQuery::ExecuteStatement() {
    CheckInactive();
    // Flag 0 holds the database during the run. It stays set when the query opens on a result and
    // is cleared again when there is none or when an error leaves the query closed.
    SetDBFlag(0, true);
    try {
        TDataCursor* Result = GetResultCursor();
        if (Statement && Statement->StatementKind == Kind::Select && Result != nullptr) {
            // While this is set, CreateEngineCursor returns the cursor just produced; without it,
            // Open would run the whole script a second time. Both members are reset on either
            // path, so that a later Open does not pick up an old cursor.
            OpeningOnResult = true;
            JustProduced = Result;
            try {
                Open();
            } catch (...) {
                OpeningOnResult = false;
                JustProduced = nullptr;
                throw;
            }
            OpeningOnResult = false;
            JustProduced = nullptr;
        } else {
            SetDBFlag(0, false);
        }
    } catch (...) {
        if (!Active())
            SetDBFlag(0, false);
        throw;
    }
}

TDataCursor* TREZEZOQuery::CreateEngineCursor() {
    if (OpeningOnResult)
        return JustProduced;
    return GetResultCursor();
}

TDataCursor* TREZEZOQuery::GetResultCursor() {
    if (Script->Count() == 0)
        DatabaseError("No SQL statement available", this);
    return ExecuteScript();
}

// Connects the callbacks that suit the kind of statement and reports through the flags which of
// them the engine should use. The caller starts the three Wanted flags at false.
// StartedTransaction lives for the whole script and changes only at a start, commit or rollback.
void TREZEZOQuery::ConnectCallbacks(bool& ProgressWanted, bool& DataLostWanted, bool& LogWanted,
                                    bool& StartedTransaction) {
    sql::TQueryStatement& S = *Statement;
    // The cast to the base class fixes the pointer type that QueryOf and the base class callbacks
    // convert back from.
    void* Self = static_cast<TREZEZODataSet*>(this);
    switch (S.StatementKind) {
    case Kind::Select:
    case Kind::Insert:
    case Kind::Update:
    case Kind::Delete:
        ProgressWanted = static_cast<bool>(OnQueryProgress);
        S.SetQueryProgressCallback(Self, ProgressWanted ? &QueryProgressBridge : nullptr);
        // The event runs before the master is read, so parameters it binds are skipped by
        // SetParamsFromMaster.
        if (QueryParams->Count() > 0 && OnGetParams)
            OnGetParams(this);
        if (Link->DataSource() != nullptr)
            SetParamsFromMaster();
        break;
    case Kind::AlterTable:
    case Kind::CreateIndex:
        ProgressWanted = true;
        S.SetProgressCallback(Self, S.StatementKind == Kind::AlterTable ? &AlterProgressBridge : &IndexProgressBridge);
        // The callback is connected in any case; the flag tells the engine whether a handler
        // exists to answer it.
        DataLostWanted = static_cast<bool>(OnDataLost);
        S.SetDataLostCallback(Self, &DataLostBridge);
        break;
    case Kind::OptimizeTable:
        ProgressWanted = true;
        S.SetProgressCallback(Self, &OptimizeProgressBridge);
        break;
    case Kind::ExportTable:
        ProgressWanted = true;
        S.SetProgressCallback(Self, &ExportProgressBridge);
        break;
    case Kind::ImportTable:
        ProgressWanted = true;
        S.SetProgressCallback(Self, &ImportProgressBridge);
        break;
    case Kind::VerifyTable:
        ProgressWanted = true;
        S.SetStepProgressCallback(Self, &VerifyStepBridge);
        LogWanted = static_cast<bool>(OnVerifyLog);
        S.SetLogCallback(Self, &TREZEZODataSet::VerifyLogCallback);
        break;
    case Kind::RepairTable:
        ProgressWanted = true;
        S.SetStepProgressCallback(Self, &RepairStepBridge);
        LogWanted = static_cast<bool>(OnRepairLog);
        S.SetLogCallback(Self, &TREZEZODataSet::RepairLogCallback);
        break;
    case Kind::UpgradeTable:
        ProgressWanted = true;
        S.SetStepProgressCallback(Self, &UpgradeStepBridge);
        LogWanted = static_cast<bool>(OnUpgradeLog);
        S.SetLogCallback(Self, &TREZEZODataSet::UpgradeLogCallback);
        break;
    case Kind::StartTransaction:
        StartedTransaction = true;
        break;
    case Kind::Rollback:
    case Kind::Commit:
        StartedTransaction = false;
        break;
    default:
        break;
    }
}

// Run after success and failure alike, so that the handle keeps no pointer to this component
// between runs.
void TREZEZOQuery::ClearCallbacks() {
    if (!Statement)
        return;
    Statement->SetQueryProgressCallback(nullptr, nullptr);
    Statement->SetProgressCallback(nullptr, nullptr);
    Statement->SetStepProgressCallback(nullptr, nullptr);
    Statement->SetDataLostCallback(nullptr, nullptr);
    Statement->SetLogCallback(nullptr, nullptr);
}

void TREZEZOQuery::RunStatement(TDataCursor*& Result, bool ProgressWanted, bool DataLostWanted, bool LogWanted) {
    // Emptied for each statement, so after a script the plan is that of the last one.
    PlanLines->Clear();
    // The engine takes at most this many descriptors; more would be written
    // past them or leave the markers beyond them NULL.
    if (QueryParams->Count() > MaxStatementParams)
        DatabaseError("Too many parameters in the SQL statement (" + std::to_string(QueryParams->Count()) +
                          "); at most " + std::to_string(MaxStatementParams) + " are allowed",
                      this);
    // Built, Descriptors and Blobs must live until Execute returns, because the values handed over
    // are drawn from them.
    const TProcedureParams Built = QueryParams->BuildEngineParams();
    std::vector<TFieldDescriptor> Descriptors(Built.Count);
    // The built descriptors lie end to end in one byte block, so number Index starts at Index
    // times the descriptor size.
    for (std::size_t Index = 0; Index < Descriptors.size(); ++Index)
        std::memcpy(Descriptors[Index].Bytes.data(), Built.Descriptors.data() + Index * TFieldDescriptor::Size,
                    TFieldDescriptor::Size);
    std::vector<TParamBlobView> Blobs;
    Blobs.reserve(Built.Blobs.size());
    for (const std::vector<std::uint8_t>& Copy : Built.Blobs)
        Blobs.emplace_back(Copy);
    const sql::TStatementParams Values{std::int32_t(Built.Count), Descriptors, Built.Values, Blobs};
    TDataCursor* Produced = nullptr;
    std::string PlanText;
    Statement->Execute(Produced, Values, GeneratePlan, PlanText, ProgressWanted, DataLostWanted, LogWanted);
    // Added up over the script; ExecuteScript sets both to zero at its start. Result is assigned
    // last, so a failure leaves the caller's variable untouched.
    Rows += Statement->RowsAffected;
    Time += Statement->ExecutionTime;
    PlanLines->SetText(FromEngineText(PlanText));
    Result = Produced;
}

TDataCursor* TREZEZOQuery::ExecuteScript() {
    Rows = 0;
    Time = 0;
    TDataCursor* Result = nullptr;
    TAbortAction Action = aaContinue;
    bool StartedTransaction = false;
    bool MultiStatement = false;
    const bool Designing = ComponentState().Contains(csDesigning);
    try {
        while (Action != aaAbort) {
            try {
                try {
                    SetPrepared(true);
                } catch (...) {
                    // Noted even when preparing fails, since the outer handler needs it to decide
                    // whether to go back to the first statement.
                    if (!AtScriptEnd())
                        MultiStatement = true;
                    throw;
                }
                if (!AtScriptEnd())
                    MultiStatement = true;
                bool ProgressWanted = false;
                bool DataLostWanted = false;
                bool LogWanted = false;
                try {
                    ConnectCallbacks(ProgressWanted, DataLostWanted, LogWanted, StartedTransaction);
                    if (BeforeExecute)
                        BeforeExecute(this);
                    RunStatement(Result, ProgressWanted, DataLostWanted, LogWanted);
                } catch (...) {
                    ClearCallbacks();
                    throw;
                }
                ClearCallbacks();
            } catch (const std::exception& E) {
                // Drops the cursor of an earlier statement, so a script whose last statement
                // failed but was handled returns no result.
                Result = nullptr;
                // At design time the event is not asked and the error goes straight to the caller.
                const bool Handled = OnQueryError && !Designing;
                if (Handled)
                    OnQueryError(this, E, Action);
                if (!Handled || Action == aaAbort) {
                    // Undoes only a transaction this script began. If START TRANSACTION succeeded
                    // and a following INSERT fails for good, the flag is still set and the work is
                    // rolled back; a transaction opened by the application beforehand is left
                    // alone.
                    if (StartedTransaction && Database() != nullptr && Database()->InTransaction())
                        Database()->Rollback();
                    if (!Handled)
                        throw;
                    // EAbort ends the run without a message, as the handler has already dealt with
                    // the error.
                    throw korvex::os::EAbort();
                }
                if (Action == aaRetry)
                    Pos = SavedPos;
            }
            // Also reached after a failure the handler chose to pass over or retry.
            if (AfterExecute)
                AfterExecute(this);
            if (AtScriptEnd())
                break;
            ParseNextStatement(ParamCheckFlag || Designing);
            // Nothing but leftovers followed the last separator. Leaving before SetPrepared(false)
            // keeps the handle of the statement that ran, whose kind ExecuteStatement still reads.
            if (CurrentText.empty())
                break;
            // Needed because SetPrepared(true) returns at once while the flag is set, and the old
            // handle would run again.
            SetPrepared(false);
        }
    } catch (...) {
        // Cuts the first statement again, so that StatementText and the parameters match the start
        // of the script. A script of one statement never moved on and needs no reset.
        if (MultiStatement) {
            ResetPosition();
            ParseNextStatement(ParamCheckFlag || Designing);
        }
        throw;
    }
    // Makes CanModify refuse edits on such a result. A writable cursor leaves the flag as it
    // stands.
    if (Result != nullptr && Result->ReadOnly)
        ReadOnlyFlag = true;
    if (MultiStatement) {
        ResetPosition();
        ParseNextStatement(ParamCheckFlag || Designing);
    }
    return Result;
}

// ---- Statement callbacks into the events ----

void TREZEZOQuery::QueryProgressBridge(void* Owner, std::uint16_t Percent, bool& Abort) {
    TREZEZOQuery& Q = QueryOf(Owner);
    if (Q.OnQueryProgress)
        Q.OnQueryProgress(&Q, Percent, Abort);
}
// The bridges down to DataLostBridge have the signatures the statement's setters expect and pass
// Owner on unchanged to the base class callbacks.
void TREZEZOQuery::AlterProgressBridge(void* Owner, std::uint16_t Percent) { AlterProgressCallback(Owner, Percent); }
void TREZEZOQuery::IndexProgressBridge(void* Owner, std::uint16_t Percent) { IndexProgressCallback(Owner, Percent); }
void TREZEZOQuery::OptimizeProgressBridge(void* Owner, std::uint16_t Percent) {
    OptimizeProgressCallback(Owner, Percent);
}
void TREZEZOQuery::ExportProgressBridge(void* Owner, std::uint16_t Percent) { ExportProgressCallback(Owner, Percent); }
void TREZEZOQuery::ImportProgressBridge(void* Owner, std::uint16_t Percent) { ImportProgressCallback(Owner, Percent); }
void TREZEZOQuery::VerifyStepBridge(void* Owner, std::string_view Step, std::uint16_t Percent) {
    VerifyProgressCallback(Owner, Step, Percent);
}
void TREZEZOQuery::RepairStepBridge(void* Owner, std::string_view Step, std::uint16_t Percent) {
    RepairProgressCallback(Owner, Step, Percent);
}
void TREZEZOQuery::UpgradeStepBridge(void* Owner, std::string_view Step, std::uint16_t Percent) {
    UpgradeProgressCallback(Owner, Step, Percent);
}
void TREZEZOQuery::DataLostBridge(void* Owner, std::uint8_t Cause, std::string_view Context, bool& Continue,
                                  bool& StopAsking) {
    DataLostCallback(Owner, Cause, Context, Continue, StopAsking);
}

// ---- Transfers on the result ----

void TREZEZOQuery::ImportTable(const std::string& FileName, char Delimiter) {
    // The transfers work on the cursor of the open result, so a closed query raises before
    // Cursor() is dereferenced.
    CheckActive();
    ImportFromFile(*Cursor(), FileName, Delimiter, false, nullptr, "", "", '.');
}

void TREZEZOQuery::ExportTable(const std::string& FileName, char Delimiter) {
    CheckActive();
    ExportToFile(*Cursor(), FileName, Delimiter, false, nullptr, "", "", '.');
}

void TREZEZOQuery::LoadFromStream(TStream& Source) {
    CheckActive();
    LoadCursorFromStream(*Cursor(), Source);
}

void TREZEZOQuery::SaveToStream(TStream& Dest) {
    CheckActive();
    SaveCursorToStream(*Cursor(), Dest);
}

// ---- Stored parameters ----

void TREZEZOQuery::DefineProperties(TPropertyFiler& Filer) {
    bool Stored = QueryParams->Count() > 0;
    // Compared with an inherited query, the parameters are stored when they differ, even if this
    // query has none while the ancestor has two. Without such an ancestor, only a non-empty list
    // is stored.
    if (const auto* Ancestor = dynamic_cast<const TREZEZOQuery*>(Filer.Ancestor()))
        Stored = !QueryParams->IsEqual(*Ancestor->QueryParams);
    Filer.DefineBinaryProperty(
        "ParamData", [this](std::span<const std::uint8_t> Data) { QueryParams->ReadBinaryData(Data); },
        [this] { return QueryParams->WriteBinaryData(); }, Stored);
}

// ---- Provider operations ----

std::unique_ptr<TIndexDef> TREZEZOQuery::PSGetDefaultOrder() {
    // The base class's order takes precedence; the script's ORDER BY is read only when there is
    // none.
    if (std::unique_ptr<TIndexDef> Inherited = TREZEZODBDataSet::PSGetDefaultOrder())
        return Inherited;
    const std::string Text = Script->Text();
    const std::size_t Order = FindKeyword(Text, "ORDER");
    if (Order == std::string::npos)
        return nullptr;
    const std::size_t By = FindKeyword(Text, "BY", Order + 5);
    if (By == std::string::npos)
        return nullptr;
    // Collects field names separated by semicolons, without qualifiers or sort directions: "ORDER
    // BY c.Name DESC, Id" gives "Name;Id".
    std::string Fields;
    std::size_t At = By + 2;
    while (true) {
        const std::string Name = NameAt(Text, At);
        if (Name.empty())
            break;
        const std::size_t Dot = Name.rfind('.');
        Fields += (Fields.empty() ? "" : ";") + (Dot == std::string::npos ? Name : Name.substr(Dot + 1));
        const std::size_t Comma = Text.find(',', At);
        const std::size_t Stop = Text.find_first_of(";", At);
        // A comma behind the semicolon belongs to a later statement and must not extend the list.
        if (Comma == std::string::npos || (Stop != std::string::npos && Stop < Comma))
            break;
        At = Comma + 1;
    }
    if (Fields.empty())
        return nullptr;
    auto Def = std::make_unique<TIndexDef>(nullptr);
    Def->SetFields(Fields);
    return Def;
}

TParams* TREZEZOQuery::PSGetParams() {
    // Hands out a copy that this component owns and the next call overwrites. Changes to it reach
    // the query only through PSSetParams.
    ProviderParams->Assign(QueryParams.get());
    return ProviderParams.get();
}

void TREZEZOQuery::PSSetParams(TParams* Params) {
    // A null or empty list keeps the present parameters. The query is closed in either case, so
    // that the next opening runs with the values then set.
    if (Params != nullptr && Params->Count() > 0)
        QueryParams->Assign(Params);
    Close();
}

std::string TREZEZOQuery::PSGetTableName() {
    const std::string Text = Script->Text();
    // The words are tried in this order over the whole script, so a FROM anywhere wins over INTO
    // and UPDATE. "DELETE FROM Orders" gives Orders, "INSERT INTO Log VALUES (1)" gives Log, and a
    // script with none of them an empty name.
    for (const char* Word : {"FROM", "INTO", "UPDATE"}) {
        const std::size_t At = FindKeyword(Text, Word);
        if (At != std::string::npos)
            return NameAt(Text, At + std::strlen(Word));
    }
    return {};
}

void TREZEZOQuery::PSSetCommandText(const std::string& Text) {
    // Empty text keeps the present script. Other text goes through the list's change handler,
    // which closes the query and parses anew.
    if (!Text.empty())
        Script->SetText(Text);
}

}  // namespace rezezo::dataset
