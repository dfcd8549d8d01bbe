// The remote cursor's exchange with its server: the callbacks it serves
// while a request runs, the header copy, and its handle's life.
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/cursor/remote/cursor_messages.h"
#include "engine/cursor/remote/remote_cursor_request.h"

namespace rezezo {

namespace {

// Requests after which the server stands where it stood: they keep the
// cursor's header copy, so a record read goes on from its block.
bool LeavesPosition(TRequestCode Code) {
    // A code missing from this list falls to the default and counts as one that can move the
    // server, so KeepRequestHeader then replaces the kept header.
    switch (Code) {
        case REQUEST_FLUSHBUFFERS:
        case REQUEST_FLUSHOSBUFFERS:
        case REQUEST_UNLOCKTABLE:
        case REQUEST_UNLOCKRECORD:
        case REQUEST_LOCKSEMAPHORE:
        case REQUEST_UNLOCKSEMAPHORE:
        case REQUEST_GETDATAHEADER:
        case REQUEST_OPENBLOB:
        case REQUEST_FREEBLOB:
        case REQUEST_FREEALLBLOBS:
        case REQUEST_GETBLOB:
        case REQUEST_PUTBLOB:
        case REQUEST_TRUNCATEBLOB:
        case REQUEST_GETBLOBSIZE:
        case REQUEST_TEXTINDEXPARAMS:
        case REQUEST_ADDEXPRFILTER:
        case REQUEST_ADDCALLBACKFILTER:
        // A callback's answer goes out in the middle of another request, so its header must not
        // take the place of the one kept for the position.
        case REQUEST_CALLBACKRESPONSE:
            return true;
        default:
            return false;
    }
}

}  // namespace

// The session's last header changes with the next request made through it. The cursor therefore
// takes a copy by value, and skips it for the codes that leave the position alone.
void TDataCursor::KeepRequestHeader() {
    const TRemoteMessageHeader& Header = GetSession().LastRequestHeader();
    if (!LeavesPosition(Header.Code)) LastRequestHeader_ = Header;
}

// Sends one answer and returns without waiting. The caller is the loop in RemoteWaitForReply,
// which goes back to wait for the next message, be it another callback or the final reply.
void TDataCursor::AnswerRemoteCallback(const std::function<void(TRemoteItemWriter&)>& Fill) {
    // The exchange keeps its own request for a retry; the answer only
    // borrows the request buffer.
    TDataSession& Session = GetSession();
    // The order matters: Fill writes its items after BeginRequest and before EncodeRequest, so
    // that they are in the buffer when it is encoded and sent.
    Session.SetRequestCode(REQUEST_CALLBACKRESPONSE);
    Session.BeginRequest();
    Fill(Session.RequestWriter());
    Session.EncodeRequest();
    Session.SendRequest();
}

// Serves callbacks in a loop until a reply arrives that is not one, and returns that reply. A
// callback it does not serve is returned as REZEZO_REMOTECALLBACK, with CallbackCode telling the
// caller which it was.
std::uint16_t TDataCursor::RemoteWaitForReply(std::uint16_t& CallbackCode) {
    TDataSession& Session = GetSession();
    for (;;) {
        const std::uint16_t Reply = Session.WaitForReply(CallbackCode);
        if (Reply != REZEZO_REMOTECALLBACK) return Reply;
        TRemoteItemReader& Reader = Session.ReplyReader();
        // Every item is read, and what a hook gets copied, before the hook
        // runs: a hook may make a request of its own over the same buffers.
        switch (CallbackCode) {
            case CallbackFilter: {
                const TFilterCallbackItems Items = ReadFilterCallback(Reader, GetRecordSize());
                const std::vector<std::uint8_t> Record(Items.Record.begin(), Items.Record.end());
                bool Passes = false;
                // The first filter that has a callback decides alone. With none, Passes stays
                // false and the answer is 0.
                for (const auto& Filter : Filters) {
                    if (Filter->Callback == nullptr) continue;
                    Passes = Filter->Callback(Filter->CallbackOwner, std::uint16_t(Record.size()), Record.data(),
                                              std::int32_t(Items.PhysicalRecordNumber));
                    break;
                }
                AnswerRemoteCallback([Passes](TRemoteItemWriter& W) { WriteCallbackAnswer(W, Passes ? 1 : 0); });
                continue;
            }
            case CallbackPercent: {
                // The item is read even when no hook is set. Percent, progress and log callbacks
                // are one-way: nothing is sent back before the loop waits again.
                const std::uint16_t Percent = ReadPercentCallback(Reader);
                if (OnPercent) OnPercent.Procedure(OnPercent.Owner, Percent);
                continue;
            }
            case CallbackCursorProgress: {
                const TBackupProgress Progress = ReadBackupProgress(Reader);
                if (OnProgress) OnProgress.Procedure(OnProgress.Owner, Progress.Text, Progress.PercentDone);
                continue;
            }
            case CallbackCursorLog: {
                const std::string Line = Reader.ReadText();
                if (OnLog) OnLog.Procedure(OnLog.Owner, Line);
                continue;
            }
            case CallbackDataLost: {
                // Not const, unlike the other items: the hook is handed Continue and StopAsking,
                // and the answer is written from the same Items. Without a hook both go back as
                // they were read.
                TDataLostCallbackItems Items = ReadDataLostCallback(Reader);
                if (OnDataLost)
                    OnDataLost.Procedure(OnDataLost.Owner, Items.Cause, Items.Text, Items.Continue, Items.StopAsking);
                // Noted before the answer is sent, so the stop stays recorded even if sending
                // raises.
                if (!Items.Continue) RemoteDataLostStopped = true;
                AnswerRemoteCallback(
                    [&Items](TRemoteItemWriter& W) { WriteDataLostAnswer(W, Items.Continue, Items.StopAsking); });
                continue;
            }
            case CallbackUpdateError: {
                // Nothing has been read or answered yet, so the caller receives the callback
                // untouched.
                if (!IsOpen()) return Reply;  // no record size to read its records by
                const std::uint8_t Action = ServeUpdateError(Reader);
                AnswerRemoteCallback([Action](TRemoteItemWriter& W) { WriteCallbackAnswer(W, Action); });
                continue;
            }
            default:
                return Reply;
        }
    }
}

void TDataCursor::CreateRemoteHandle() {
    AskAgainAfterCut(
        GetSession(),
        [this] {
            // The request carries the directory's handle, since the cursor has none of its own
            // yet. RemoteHandle is assigned only while the reply is read.
            RemoteRequest(
                REQUEST_CREATECURSOR, [this](TRemoteItemWriter& W) { WriteHandle(W, Directory.RemoteHandle); },
                [this](TRemoteItemReader& R) { RemoteHandle = ReadHandle(R); });
        },
        [] {});
}

// A handle of 0 means the server holds no cursor for this object, so a second call sends nothing.
// Errors are swallowed because the function is noexcept.
void TDataCursor::FreeRemoteHandle() noexcept {
    if (RemoteHandle == 0) return;
    try {
        RemoteRequest(
            REQUEST_FREECURSOR, [this](TRemoteItemWriter& W) { WriteHandle(W, RemoteHandle); },
            [](TRemoteItemReader&) {});
    } catch (...) {
    }
    // Cleared after a failed request too, so the same handle is not sent to be freed twice.
    RemoteHandle = 0;
}

// One body for the semaphore requests: the caller picks the operation through Code, and the flag
// in the reply becomes the result.
bool TDataCursor::RemoteSemaphore(TRequestCode Code, std::int32_t Number) {
    bool Result = false;
    RemoteRequest(
        Code,
        [&](TRemoteItemWriter& W) {
            // The number travels as 32 unsigned bits, so -1 would go out as 4294967295.
            WriteHandleNumber(W, {RemoteHandle, std::nullopt, std::uint32_t(Number)});
        },
        [&](TRemoteItemReader& R) { Result = ReadFlagItem(R); });
    return Result;
}

}  // namespace rezezo
