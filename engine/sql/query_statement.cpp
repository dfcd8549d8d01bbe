/*
 * Holds one SQL statement from text to parsed query: it owns the parser, the verifier and the top
 * query, and passes the caller's settings on to that query. Each parse builds a new query and
 * collects the "?" markers of all nested queries in one list that points into their trees, so the
 * list has to be emptied before the trees go. Queries report progress, data loss and log lines
 * through static bridges to the owning statement, which calls whatever procedure was set. Plan
 * lines are wrapped and gathered here as well.
 */
#include "engine/sql/query_statement.h"

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/error_codes.h"
#include "engine/core/short_string.h"
#include "engine/cursor/data_cursor.h"

namespace rezezo::sql {

// Parser and verifier are first built with the statement as context; the body then makes the top
// query the parser's current one.
TQueryStatement::TQueryStatement(std::string DatabaseName)
    : TSafeObject(TSafeKind::QueryStatement),
      Parser(TExpContext(static_cast<rezezo::TQueryStatement*>(this))),
      Verifier(TExpContext(static_cast<rezezo::TQueryStatement*>(this))),
      DatabaseName_(std::move(DatabaseName)),
      Query_(CreateSqlQuery()) {
    Parser.Query = TExpContext(static_cast<rezezo::TDataQuery*>(Query_.get()));
}

// Only this form ties the statement to a directory. One made from a bare name has no directory and
// no session, and RequireDirectory raises for it.
TQueryStatement::TQueryStatement(TDataDirectory& Directory) : TQueryStatement(Directory.GetDatabaseName()) {
    Directory_ = &Directory;
    Directory.AddStatement(this);
    // A raise here still runs the destructor: the object is complete.
    if (IsRemote()) RemoteCreate();
}

TQueryStatement::~TQueryStatement() {
    if (IsRemote()) RemoteFree();
    Unregister();
    // A directory that frees its statements takes each out of its list
    // first; this finds nothing then.
    if (Directory_) Directory_->RemoveStatement(this);
    // The parameters point into the query's trees, so they go first.
    Parameters.clear();
    Query_.reset();
}

// The override hands the query out as its base class; CreateSqlQuery keeps the derived type for
// use inside this layer.
std::unique_ptr<rezezo::TDataQuery> TQueryStatement::CreateQuery() { return CreateSqlQuery(); }

std::unique_ptr<TDataQuery> TQueryStatement::CreateSqlQuery() { return std::make_unique<TDataQuery>(this); }

void TQueryStatement::Parse(std::string_view Text, std::int32_t Line, std::int32_t Column) {
    // A second parse of the same handle starts afresh, so that two texts
    // never share a query.
    Parameters.clear();
    Prepared_ = false;
    // From here until Parser.Query is set below, the parser still names the query just freed, so
    // nothing may parse in between.
    Query_ = CreateSqlQuery();
    StatementKind = StatementKind::Unknown;
    ParamCount = 0;
    const TExpContext Top(static_cast<rezezo::TDataQuery*>(Query_.get()));
    // A general wording for errors raised before the kind of statement is known.
    for (auto* Context : {&Parser.Context, &Verifier.Context}) *Context = "SQL statement";
    Parser.ErrorCode = Verifier.ErrorCode = REZEZO_SQLPARSE;
    Parser.DatabaseName = Verifier.DatabaseName = DatabaseName_;
    Parser.TableName.clear();
    Verifier.TableName.clear();
    Parser.Query = Top;
    try {
        Parser.SetText(Text, Line, Column);
        // Loads the first token, which ParseStatement expects to find ready.
        Parser.NextToken();
        Query_->ParseStatement(nullptr);
    } catch (...) {
        // The markers belong to trees the raise has freed.
        Parameters.clear();
        // The raise may have come from a nested query while that was the current one. The kind
        // stays Unknown and ParamCount 0, as set above.
        Parser.Query = Top;
        throw;
    }
    StatementKind = Query_->StatementKind;
    if (StatementKind == StatementKind::Select) {
        // INTO makes a canned result whatever the handle asked.
        Query_->RequestLive = RequestLive && Query_->TableName.empty();
        Query_->MaxRowCount = MaxRowCount;
    } else {
        // Other kinds ignore what the handle asked: with MaxRowCount 10 on the statement, an
        // UPDATE's query still gets -1.
        Query_->RequestLive = true;
        Query_->MaxRowCount = -1;
    }
    // Counts the markers of the sub-queries too, since they share the list.
    ParamCount = static_cast<std::int32_t>(Parameters.size());
}

TDataDirectory& TQueryStatement::RequireDirectory() const {
    if (!Directory_) RaiseError("Internal error: statement has no database");
    return *Directory_;
}

TDataSession* TQueryStatement::GetSession() const { return Directory_ ? &Directory_->Session : nullptr; }

std::string TQueryStatement::PlanText() const {
    std::string Out;
    // The separator goes before each line but the first, so the text has no trailing line end.
    for (std::size_t i = 0; i < PlanLines.size(); ++i) Out += (i ? "\r\n" : "") + PlanLines[i];
    return Out;
}

void TQueryStatement::RaiseError(std::string_view Message) const {
    Engine().RaiseError(REZEZO_SQLEXEC, "", "", DatabaseName_, "", "", "", ShortString(Message), "", "", 0, 0);
}

// Breaks lines longer than Width after a space, comma or hyphen, which stays at the end of its
// line. With Width 10, "alpha, beta gamma" is full after "alpha, bet"; the break goes in at 7,
// "bet" moves down, and the result is "alpha, " and "beta gamma".
std::string WrapPlanText(std::string_view Text, std::size_t Width) {
    const auto IsLineEnd = [](char C) { return C == '\r' || C == '\n'; };
    const auto IsBreak = [](char C) { return C == ' ' || C == ',' || C == '-'; };
    std::string Out;
    std::size_t Column = 0;  // characters on the current output line
    std::size_t LastBreak = std::string::npos;  // in Out, after a break character
    for (const char C : Text) {
        // Line ends already in the text are kept and restart the count, so a break from the line
        // before is never used.
        if (IsLineEnd(C)) {
            Out += C;
            Column = 0;
            LastBreak = std::string::npos;
            continue;
        }
        // Tested before the next character is added, so a line of exactly Width characters gets no
        // break after it.
        if (Column == Width) {
            // The line is full: it ends after its last break character, or
            // here when it has none.
            const std::size_t At = LastBreak != std::string::npos ? LastBreak : Out.size();
            Out.insert(At, "\r\n");
            // The characters after the inserted CR LF now start the new line; in the example 12 -
            // (7 + 2) leaves 3. They hold no break character, so LastBreak is cleared.
            Column = Out.size() - (At + 2);
            LastBreak = std::string::npos;
        }
        Out += C;
        ++Column;
        if (IsBreak(C)) LastBreak = Out.size();
    }
    return Out;
}

// Needs a query with an owner statement, which GetGeneratePlan tests for and this does not.
void AddPlanLine(TDataQuery& Query, std::string_view Text) {
    Query.OwnerStatement->PlanLines.push_back(WrapPlanText(Text));
}

bool TDataQuery::GetGeneratePlan() const { return OwnerStatement && OwnerStatement->GeneratePlan; }

// Without a session the step is 100.
std::int32_t TDataQuery::GetProgressStep() const {
    const TDataSession* Session = GetSession();
    return Session ? Session->GetProgressStep() : 100;
}

// Data must have been a TDataQuery pointer when it became void*; a pointer to its base class would
// not convert back correctly. The same holds for the bridges below.
void TDataQuery::QueryProgressBridge(void* Data, std::uint16_t Percent, bool& Abort) {
    static_cast<TDataQuery*>(Data)->OwnerStatement->DoQueryProgress(Percent, Abort);
}

void TDataQuery::ProgressBridge(void* Data, std::uint16_t Percent) {
    static_cast<TDataQuery*>(Data)->OwnerStatement->DoProgress(Percent);
}

void TDataQuery::StepProgressBridge(void* Data, std::string_view Step, std::uint16_t Percent) {
    static_cast<TDataQuery*>(Data)->OwnerStatement->DoStepProgress(Step, Percent);
}

void TDataQuery::DataLostBridge(void* Data, std::uint8_t Cause, std::string_view Context, bool& Continue,
                                bool& StopAsking) {
    static_cast<TDataQuery*>(Data)->OwnerStatement->DoDataLost(Cause, Context, Continue, StopAsking);
}

void TDataQuery::LogBridge(void* Data, std::string_view Text) {
    static_cast<TDataQuery*>(Data)->OwnerStatement->DoLog(Text);
}

// ---- Callbacks ----

namespace {

// A null procedure clears the pair, data included.
template <class TProc>
void SetCallback(THook<TProc>& Hook, void* Data, TProc Procedure) {
    Hook = Procedure ? THook<TProc>{Data, Procedure} : THook<TProc>{};
}

template <class TProc>
void MoveCallback(THook<TProc>& Hook, TBaseThread* Thread) {
    // Only the data changes and the procedure stays. An unset hook is left alone, so it does not
    // end up with data but no procedure.
    if (Hook) Hook.Data = Thread;
}

}  // namespace

// From now on each procedure that is set receives Thread in place of the data it was registered
// with.
void TQueryStatement::SetCallbackThread(TBaseThread* Thread) {
    MoveCallback(QueryProgress_, Thread);
    MoveCallback(Progress_, Thread);
    MoveCallback(StepProgress_, Thread);
    MoveCallback(DataLost_, Thread);
    MoveCallback(Log_, Thread);
}

void TQueryStatement::SetQueryProgressCallback(void* Data, TQueryProgressProc Procedure) {
    SetCallback(QueryProgress_, Data, Procedure);
}
void TQueryStatement::SetProgressCallback(void* Data, TProgressProc Procedure) {
    SetCallback(Progress_, Data, Procedure);
}
void TQueryStatement::SetStepProgressCallback(void* Data, TStepProgressProc Procedure) {
    SetCallback(StepProgress_, Data, Procedure);
}
void TQueryStatement::SetDataLostCallback(void* Data, TDataLostProc Procedure) {
    SetCallback(DataLost_, Data, Procedure);
}
void TQueryStatement::SetLogCallback(void* Data, TLogProc Procedure) { SetCallback(Log_, Data, Procedure); }

// With no procedure set Abort is not written, so the caller must give it a value beforehand.
void TQueryStatement::DoQueryProgress(std::uint16_t Percent, bool& Abort) const {
    if (QueryProgress_) QueryProgress_.Procedure(QueryProgress_.Data, Percent, Abort);
}
void TQueryStatement::DoProgress(std::uint16_t Percent) const {
    if (Progress_) Progress_.Procedure(Progress_.Data, Percent);
}
void TQueryStatement::DoStepProgress(std::string_view Step, std::uint16_t Percent) const {
    if (StepProgress_) StepProgress_.Procedure(StepProgress_.Data, Step, Percent);
}
// Continue and StopAsking carry the answer back by reference; with no procedure set, the caller's
// own values stand as the answer.
void TQueryStatement::DoDataLost(std::uint8_t Cause, std::string_view Context, bool& Continue,
                                 bool& StopAsking) const {
    if (DataLost_) DataLost_.Procedure(DataLost_.Data, Cause, Context, Continue, StopAsking);
}
void TQueryStatement::DoLog(std::string_view Text) const {
    if (Log_) Log_.Procedure(Log_.Data, Text);
}

}  // namespace rezezo::sql
