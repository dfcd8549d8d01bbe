// The statement handle on a remote session: every operation is one request
// whose items engine/sql/remote/statement_messages.h writes and reads, and
// the client keeps only the server's handle and the result's cursor.
#include <string>
#include <utility>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/error_codes.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/request_codes.h"
#include "engine/core/session_request.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote/cursor_messages.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/remote/statement_messages.h"
#include "engine/sql/statement_kinds.h"

namespace rezezo::sql {

// ---- The exchange ----

template <class Call>
bool TQueryStatement::GuardCallback(Call C) {
    try {
        C();
        return true;
    } catch (...) {
        // The server waits for the answer: the exchange goes on, and the
        // first raise passes on once the reply has been read.
        if (!CallbackError_) CallbackError_ = std::current_exception();
        return false;
    }
}

void TQueryStatement::AnswerCallback(const std::function<void(TRemoteItemWriter&)>& Fill) {
    // The exchange keeps its own request for a resend; the answer only
    // borrows the request buffer.
    TDataSession& Session = *GetSession();
    Session.SetRequestCode(REQUEST_CALLBACKRESPONSE);
    Session.BeginRequest();
    Fill(Session.RequestWriter());
    Session.EncodeRequest();
    Session.SendRequest();
}

std::uint16_t TQueryStatement::HandleServerCallbacks(std::uint16_t& CallbackCode) {
    TDataSession& Session = *GetSession();
    for (;;) {
        const std::uint16_t Reply = Session.WaitForReply(CallbackCode);
        if (Reply != REZEZO_REMOTECALLBACK) return Reply;
        TRemoteItemReader& Reader = Session.ReplyReader();
        // Every item is read before the callback runs: it may make a
        // request of its own over the same buffers.
        switch (CallbackCode) {
            case CallbackPercent: {
                const std::uint16_t Percent = ReadPercentCallback(Reader);
                GuardCallback([&] { DoProgress(Percent); });
                continue;
            }
            case CallbackQueryProgress: {
                const TQueryProgressItems Items = ReadQueryProgressCallback(Reader);
                bool Abort = Items.Abort;
                if (!GuardCallback([&] { DoQueryProgress(Items.Percent, Abort); })) Abort = true;
                AnswerCallback([Abort](TRemoteItemWriter& W) { WriteQueryProgressAnswer(W, Abort); });
                continue;
            }
            case CallbackCursorProgress: {
                const TBackupProgress Progress = ReadBackupProgress(Reader);
                GuardCallback([&] { DoStepProgress(Progress.Text, Progress.PercentDone); });
                continue;
            }
            case CallbackCursorLog: {
                const std::string Line = Reader.ReadText();
                GuardCallback([&] { DoLog(Line); });
                continue;
            }
            case CallbackDataLost: {
                TDataLostCallbackItems Items = ReadDataLostCallback(Reader);
                if (!GuardCallback([&] { DoDataLost(Items.Cause, Items.Text, Items.Continue, Items.StopAsking); })) {
                    Items.Continue = false;
                    Items.StopAsking = true;
                }
                AnswerCallback(
                    [&Items](TRemoteItemWriter& W) { WriteDataLostAnswer(W, Items.Continue, Items.StopAsking); });
                continue;
            }
            default:
                return Reply;
        }
    }
}

std::uint16_t TQueryStatement::SendRequestWithReconnect() {
    std::uint16_t CallbackCode = 0;
    return GetSession()->SendAndWait(CallbackCode, this, [](void* Owner, std::uint16_t& SubCode) {
        return static_cast<TQueryStatement*>(Owner)->HandleServerCallbacks(SubCode);
    });
}

void TQueryStatement::StatementRequest(std::uint16_t Code, const std::function<void(TRemoteItemWriter&)>& Fill,
                                       const std::function<void(TRemoteItemReader&)>& Read) {
    TDataSession& Session = *GetSession();
    CallbackError_ = nullptr;
    const auto RaiseCallbackError = [this] {
        if (CallbackError_) std::rethrow_exception(std::exchange(CallbackError_, nullptr));
    };
    try {
        SessionRequest(
            Session, TRequestCode(Code), [&](TRemoteItemWriter& W) { Fill(W); },
            [&] {
                SendRequestWithReconnect();
                Session.CheckReply();
            },
            [&](TRemoteItemReader& R) { Read(R); });
    } catch (...) {
        RaiseCallbackError();
        throw;
    }
    RaiseCallbackError();
}

// ---- Create and free ----

void TQueryStatement::RemoteCreate() {
    AskAgainAfterCut(
        *GetSession(),
        [this] {
            StatementRequest(
                REQUEST_CREATESTMT,
                [this](TRemoteItemWriter& W) { WriteStatementHandle(W, Directory_->RemoteHandle); },
                [this](TRemoteItemReader& R) { RemoteHandle = ReadStatementHandle(R); });
        },
        [] {});
}

void TQueryStatement::RemoteFree() noexcept {
    if (RemoteHandle != 0) {
        try {
            StatementRequest(
                REQUEST_FREESTMT, [this](TRemoteItemWriter& W) { WriteStatementHandle(W, RemoteHandle); },
                [](TRemoteItemReader&) {});
        } catch (...) {
            // The server frees the statement with its session at the latest.
        }
        RemoteHandle = 0;
    }
    CloseRemoteResult();
}

void TQueryStatement::CloseRemoteResult() noexcept {
    if (ResultCursor_) {
        try {
            ResultCursor_->CloseCursor();
        } catch (...) {
        }
        ResultCursor_.reset();
    }
    if (TDataDirectory* Directory = std::exchange(ResultDirectory_, nullptr)) {
        try {
            GetSession()->CloseDataDirectory(Directory, true);
        } catch (...) {
        }
    }
}

// ---- Prepare ----

void TQueryStatement::RemotePrepare(std::string_view Text, std::int32_t Line, std::int32_t Column) {
    Prepared_ = false;
    StatementKind = StatementKind::Unknown;
    ParamCount = 0;
    LiveResult = BorrowedResult = SelectStar = false;
    TableName.clear();
    // The server replaces the statement's result with the new one; the
    // old client result goes before the request, so that no cursor of it
    // is left behind whatever the reply holds.
    CloseRemoteResult();
    const std::uint32_t Version = GetSession()->ServerVersion();
    TPrepareReplyHead Head;
    std::string Table;
    try {
        // Preparing stores nothing: a prepare whose answer a cut took is
        // made again, and replaces what the lost one made.
        AskAgainAfterCut(
            *GetSession(),
            [&] {
                StatementRequest(
                    REQUEST_PREPARESTMT,
                    [&](TRemoteItemWriter& W) {
                        WritePrepareStatement(
                            W, {RemoteHandle, std::string(Text), RequestLive, MaxRowCount, Line, Column}, Version);
                    },
                    [&](TRemoteItemReader& R) {
                        Head = ReadPrepareReplyHead(R, Version);
                        if (Head.Kind == StatementKind::Select)
                            ReadRemoteResult(R, Head.LiveResult, Head.SelectStar);
                        else
                            Table = ReadPrepareTableName(R, Version);
                    });
            },
            [this] { CloseRemoteResult(); });
    } catch (...) {
        CloseRemoteResult();
        throw;
    }
    StatementKind = Head.Kind;
    LiveResult = Head.LiveResult;
    BorrowedResult = Head.BorrowedResult;
    SelectStar = Head.SelectStar;
    ParamCount = Head.ParamCount;
    TableName = std::move(Table);
    Prepared_ = true;
}

void TQueryStatement::ReadRemoteResult(TRemoteItemReader& Reader, bool Live, bool Star) {
    TDataSession& Session = *GetSession();
    const TResultDirectory Where = ReadResultDirectory(Reader, Live, Session.ServerVersion());
    TOpenDirectoryOptions Options;
    Options.DatabaseName = Where.DatabaseName;
    Options.NoRequest = true;
    ResultDirectory_ = Session.OpenDataDirectory(Options);
    if (ResultDirectory_->RemoteHandle == 0) ResultDirectory_->RemoteHandle = Where.Handle;
    ResultCursor_ = std::make_unique<TDataCursor>(*ResultDirectory_, true);
    ResultCursor_->ReadCursorInfo(Reader);
    // The open reads its reply from the session's reader, which is Reader.
    ResultCursor_->OpenCursor(true);
    if (!ResultCarriesFieldDefs(Live, Star))
        ResultCursor_->PrepareResultFields();
    else
        ResultCursor_->ReadFieldDefs(Reader);
}

// ---- Execute ----

bool TQueryStatement::RemoteExecute(TDataCursor*& Result, const TStatementParams& Params, bool GeneratePlanWanted,
                                    std::string& PlanText_, bool ProgressWantedNow, bool DataLostWantedNow,
                                    bool LogWantedNow) {
    Result = nullptr;
    PlanText_.clear();
    if (!Prepared_) RaiseError("Internal error: statement not prepared");
    // The same checks as a local execution, before anything is sent.
    if (const std::int32_t Bad = FirstInvalidParameter(Params))
        RaiseError("Internal error: invalid parameter " + std::to_string(Bad));
    const std::uint32_t Version = GetSession()->ServerVersion();
    const TExecuteParams Values{Params.Descriptors.first(static_cast<std::size_t>(Params.Count)), Params.Buffer,
                                Params.Blobs};
    const TExecuteFlags Flags{GeneratePlanWanted, ProgressWantedNow, DataLostWantedNow, LogWantedNow};
    TExecuteReplyHead Head;
    std::vector<std::string> Tables;
    bool TablesSent = false;
    const auto Execute = [&] {
        StatementRequest(
            REQUEST_EXECUTESTMT,
            [&](TRemoteItemWriter& W) { WriteExecuteStatement(W, RemoteHandle, Values, Flags, Version); },
            [&](TRemoteItemReader& R) {
                Head = ReadExecuteReplyHead(R, GeneratePlanWanted, Version);
                if (StatementKind == StatementKind::Select) {
                    if (!ResultCursor_ || !ResultCursor_->IsOpen()) RaiseRemoteItemError();
                    ResultCursor_->ReadResultState(R);
                }
                if (StatementKind == StatementKind::StartTransaction && Version >= RemoteTransactionTablesVersion) {
                    Tables = ReadTransactionTables(R);
                    TablesSent = true;
                }
            });
    };
    // A SELECT changes nothing: one whose answer a cut took is run again,
    // and its result replaces the lost run's. Any other statement may have
    // been carried out, which the caller learns from the engine's error.
    if (StatementKind == StatementKind::Select)
        AskAgainAfterCut(*GetSession(), Execute, [] {});
    else
        Execute();
    GeneratePlan = GeneratePlanWanted;
    ProgressWanted = ProgressWantedNow;
    DataLostWanted = DataLostWantedNow;
    LogWanted = LogWantedNow;
    ExecutionTime = Head.ExecutionTime;
    RowsAffected = Head.RowsAffected;
    PlanText_ = std::move(Head.Plan);
    if (StatementKind == StatementKind::Select) Result = ResultCursor_.get();
    MirrorTransaction(Tables, TablesSent);
    return true;
}

void TQueryStatement::MirrorTransaction(std::span<const std::string> Tables, bool TablesSent) {
    // The server ran the statement: the directory object follows it
    // without a request of its own.
    TDataDirectory& Directory = *Directory_;
    switch (StatementKind) {
        case StatementKind::StartTransaction:
            if (!Directory.InTransaction)
                Directory.StartTransaction(true, TablesSent ? Tables : std::span<const std::string>());
            break;
        case StatementKind::Commit:
            if (Directory.InTransaction) Directory.Commit(false, true, true);
            break;
        case StatementKind::Rollback:
            if (Directory.InTransaction) Directory.Rollback(true);
            break;
        default:
            break;
    }
}

// ---- Save ----

void TQueryStatement::RemoteSaveResult(std::string_view DatabaseName, std::string_view NewTableName,
                                       bool ReportProgress) {
    StatementRequest(
        REQUEST_SAVERESULT,
        [&](TRemoteItemWriter& W) {
            WriteSaveResult(W, {RemoteHandle, std::string(DatabaseName), std::string(NewTableName), ReportProgress});
        },
        [](TRemoteItemReader&) {});
}

}  // namespace rezezo::sql
