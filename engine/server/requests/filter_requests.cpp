// The filters of a client's cursor: expression filters whose trees come
// over the wire, and callback filters whose test the client answers.
#include <span>
#include <string>

#include "engine/core/remote/remote_session_messages.h"
#include "engine/cursor/filters/filter.h"
#include "engine/cursor/remote/cursor_messages_filters.h"
#include "engine/cursor/remote/cursor_reports.h"
#include "engine/expr/exp_stream.h"
#include "engine/server/requests/cursor_use.h"

namespace rezezo {

namespace {

[[noreturn]] void RefuseTree(TDataCursor& Cursor, std::string_view Why) {
    Cursor.CheckError(REZEZO_INVALIDFILTER, "filter expression: " + std::string(Why));
    throw std::logic_error("unreachable");
}

// A callback filter's test: the record goes to the thread that serves the
// session now (after a reconnect another one than added the filter), and
// passes on its answer. Without a thread, a connection or an answer,
// nothing passes.
bool AskClientAboutRecord(void* Owner, std::uint16_t RecordSize, const std::uint8_t* Record,
                          std::int32_t PhysicalRecordNumber) {
    TServerSession* Session = TSafeObject::Find<TServerSession>(static_cast<std::uint32_t>(
        reinterpret_cast<std::uintptr_t>(Owner)));
    if (Session == nullptr || Session->Thread == nullptr) return false;
    TServerThread& Thread = static_cast<TServerThread&>(*Session->Thread);
    const int Answered = Thread.SendCallback(
        CallbackFilter,
        [&](TRemoteItemWriter& W) {
            WriteFilterCallback(W, {TRemoteView(Record, RecordSize), std::uint32_t(PhysicalRecordNumber)});
        },
        true);
    return Answered == 1 && ReadCallbackAnswer(Thread.CallbackAnswer()) != 0;
}

// The filter of the cursor's own list with that handle; 0 means all of
// them. Another cursor's filter is never found.
TFilter* CursorFilter(TDataCursor& Cursor, std::uint32_t Handle) {
    if (Handle == 0) return nullptr;
    for (std::size_t i = 0; i < Cursor.GetFilterCount(); ++i)
        if (TFilter* Filter = Cursor.GetFilter(i); Filter->Handle() == Handle) return Filter;
    Cursor.CheckError(REZEZO_NOSUCHFILTER);
    throw std::logic_error("unreachable");
}

void ReplyFilterHandle(TServerThread& Thread, const TFilter* Filter, bool WithLevel) {
    TAddFilterReply Answer;
    Answer.FilterHandle = Filter != nullptr ? Filter->Handle() : 0;
    if (WithLevel) Answer.OptimizeLevel = Filter != nullptr ? Filter->OptimizeLevel : 0;
    Thread.SetReplyCode(0);
    Thread.BeginReply();
    WriteAddFilterReply(Thread.Reply(), Answer);
    Thread.EncodeReply();
}

}  // namespace

void TServerThread::HandleAddExprFilter() {
    const TAddExprFilterRequest Wanted = ReadAddExprFilter(Request(), ClientVersion());
    TCursorUse Cursor(*this, Wanted.Handle);
    RequireOpen(*Cursor);
    // The tree is read within its item only; this copy is the server's
    // own, so it is renumbered once whatever the client does with its tree.
    TExpTreePtr Tree;
    const TTreeStreamRead Read = ReadExpressionTree(std::span<const std::uint8_t>(Wanted.Tree), Tree);
    if (!Read.Accepted()) RefuseTree(*Cursor, "the tree's stream is not sound");
    if (Read.BytesRead != Wanted.Tree.size() || !Tree) RefuseTree(*Cursor, "the tree does not fill its item");
    if (ClientVersion() <= RemoteOldTokenKindsVersion) TokenKindsFromStream(Tree.get());
    if (const TTreeShapeError Shape = CheckExpressionTreeShape(Tree.get()); Shape != TTreeShapeError::None)
        RefuseTree(*Cursor, TreeShapeErrorText(Shape));
    TFilter* Added = Cursor->AddFilter(nullptr, nullptr, Tree.get(), true, nullptr, Wanted.AfterOthers,
                                       Wanted.Estimate, false, false);
    // The filter owns the tree once AddFilter has returned.
    if (Added != nullptr) (void)Tree.release();
    ReplyFilterHandle(*this, Added, true);
}

void TServerThread::HandleAddCallbackFilter() {
    const TAddCallbackFilterRequest Wanted = ReadAddCallbackFilter(Request(), ClientVersion());
    TCursorUse Cursor(*this, Wanted.Handle);
    RequireOpen(*Cursor);
    // The owner travels as the session's handle: the filter outlives any
    // one connection of the session, and a freed session is never reached.
    void* Owner = reinterpret_cast<void*>(std::uintptr_t(LiveSession()->Handle()));
    TFilter* Added = Cursor->AddFilter(Owner, nullptr, nullptr, false, &AskClientAboutRecord, Wanted.AfterOthers,
                                       Wanted.Estimate, false, false);
    ReplyFilterHandle(*this, Added, false);
}

void TServerThread::HandleFilterRequest(std::uint16_t Code) {
    TCursorUse Cursor(*this, LeadingHandle(Request()));
    const TFilterHandleRequest Wanted = ReadFilterHandle(Request(), Cursor->KeyLength());
    TFilter* Filter = CursorFilter(*Cursor, Wanted.FilterHandle);
    SyncPosition(*Cursor, Wanted.Position);
    if (Code == REQUEST_DROPFILTER)
        Cursor->DropFilter(Filter);
    else if (Code == REQUEST_ACTIVATEFILTER)
        Cursor->ActivateFilter(Filter);
    else
        Cursor->DeactivateFilter(Filter);
    const TCursorState State = CursorStateOf(*Cursor);
    SetReplyCode(0);
    BeginReply();
    if (Code == REQUEST_ACTIVATEFILTER)
        WriteActivateFilterReply(Reply(), Cursor->GetFilterTime(), State, ClientVersion());
    else
        WriteCursorState(Reply(), State);
    EncodeReply();
}

void TServerThread::HandleDropFilter() { HandleFilterRequest(REQUEST_DROPFILTER); }

void TServerThread::HandleActivateFilter() { HandleFilterRequest(REQUEST_ACTIVATEFILTER); }

void TServerThread::HandleDeactivateFilter() { HandleFilterRequest(REQUEST_DEACTIVATEFILTER); }

}  // namespace rezezo
