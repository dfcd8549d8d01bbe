/*
 * Turns the state of a real local cursor into the reply items a scripted peer sends to a remote
 * cursor client. The reply builders read the local cursor, then pass a writing function to
 * WrittenPeerItems, which gives back the items. Reading a record block also moves the local
 * cursor, so the order of calls decides what later replies report.
 */
#include "engine/cursor/testing/remote_cursor_peer.h"

#include <string>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/cursor/remote/cursor_reports.h"

namespace korvex::testing {

using namespace rezezo;

TCursorState LocalCursorState(TDataCursor& Local) { return CursorStateOf(Local); }

TTableStructure LocalTableStructure(TDataCursor& Local) { return TableStructureOf(Local); }

TPeerItems CursorReplyItems(const std::function<void(TRemoteItemWriter&)>& Fill) { return WrittenPeerItems(Fill); }

TPeerItems OpenReplyItems(TDataCursor& Local, bool WithStructure, std::uint32_t PeerVersion) {
    TOpenCursorReply Reply;
    // Without the structure, Reply.Structure keeps its default value; state and index number are
    // filled in either way.
    if (WithStructure) Reply.Structure = LocalTableStructure(Local);
    Reply.State = LocalCursorState(Local);
    Reply.IndexNumber = Local.GetIndexNumber();
    return WrittenPeerItems([&](TRemoteItemWriter& W) { WriteOpenCursorReply(W, Reply, PeerVersion); });
}

TPeerItems StateItems(TDataCursor& Local) {
    const TCursorState State = LocalCursorState(Local);
    return WrittenPeerItems([&](TRemoteItemWriter& W) { WriteCursorState(W, State); });
}

TPeerItems RecordBlockItems(TDataCursor& Local, bool Forward, std::uint32_t Count, std::vector<TBlockEntry>* Entries) {
    std::vector<std::uint8_t> Record(Local.GetRecordSize());
    return WrittenPeerItems([&](TRemoteItemWriter& W) {
        for (std::uint32_t i = 0; i < Count; ++i) {
            const TErrorCode Code = Forward ? Local.GetNextRecord(Record.data()) : Local.GetPriorRecord(Record.data());
            // Taken after the read, so each entry carries the position that read left behind.
            const TCursorState State = LocalCursorState(Local);
            WriteRecordReply(W, std::uint16_t(Code), State, Record);
            if (Entries != nullptr) Entries->push_back({std::uint16_t(Code), Record, State});
            // The failing read is written too, with its code, before the block ends. With three
            // records ahead and Count 5, the block has four entries, the last with a nonzero code.
            if (Code != 0) break;
        }
    });
}

TScriptedPeer& SendCursorCallback(TScriptedPeer& Peer, std::uint16_t SubCode,
                                  const std::function<void(TRemoteItemWriter&)>& Fill, bool Answered) {
    Peer.Reply({REZEZO_REMOTECALLBACK, WrittenPeerItems([&](TRemoteItemWriter& W) {
                    // The subcode goes first, ahead of the fields Fill writes.
                    WriteCallbackSubCode(W, SubCode);
                    Fill(W);
                })});
    // Pass Answered only for callbacks the client replies to, as this step takes up one request
    // from it.
    if (Answered) Peer.ReceiveRequest();
    return Peer;
}

}  // namespace korvex::testing
