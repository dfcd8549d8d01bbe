/*
 * Packs requests to add, address and activate cursor filters, and their replies, into items and
 * back. Some layouts depend on PeerVersion, which selects whether a pad byte or a filter time is
 * present. Both ends must therefore decide by the same version, or the reader takes one item for
 * another. Optional parts are not announced in the message; the reader learns of them from its
 * arguments.
 */
#include "engine/cursor/remote/cursor_messages_filters.h"

#include "engine/core/remote/remote_session_messages.h"

namespace rezezo {

namespace {

// Peers below RemoteFilterPadVersion expect a zero byte ahead of Estimate: for them a true
// Estimate is two items, the 0 and the flag, and for later peers the flag alone. Both add requests
// end with this pair, so the rule is kept in one place.
void WritePadAndEstimate(TRemoteItemWriter& Writer, bool Estimate, std::uint32_t PeerVersion) {
    if (PeerVersion < RemoteFilterPadVersion) Writer.WriteInteger<std::uint8_t>(0);
    WriteFlagItem(Writer, Estimate);
}

bool ReadPadAndEstimate(TRemoteItemReader& Reader, std::uint32_t PeerVersion) {
    // The pad is read only to move past it; its value is not checked.
    if (PeerVersion < RemoteFilterPadVersion) Reader.ReadInteger<std::uint8_t>();
    return ReadFlagItem(Reader);
}

}  // namespace

void WriteAddExprFilter(TRemoteItemWriter& Writer, const TAddExprFilterRequest& Request, std::uint32_t PeerVersion) {
    WriteHandle(Writer, Request.Handle);
    Writer.WriteInteger<std::uint32_t>(std::uint32_t(Request.Tree.size()));
    // An empty tree still gets its item after the size 0, unlike an empty BLOB value.
    // ReadAddExprFilter asks for an item of size 0 in that case, so skipping it on one side alone
    // would shift the flags that follow.
    WriteFixedItem(Writer, Request.Tree);
    WriteFlagItem(Writer, Request.OwnsTree);
    WriteFlagItem(Writer, Request.AfterOthers);
    WritePadAndEstimate(Writer, Request.Estimate, PeerVersion);
}

TAddExprFilterRequest ReadAddExprFilter(TRemoteItemReader& Reader, std::uint32_t PeerVersion) {
    TAddExprFilterRequest Request;
    Request.Handle = ReadHandle(Reader);
    const std::uint32_t Size = Reader.ReadInteger<std::uint32_t>();
    const TRemoteView Tree = ReadFixedItem(Reader, Size);
    Request.Tree.assign(Tree.begin(), Tree.end());
    Request.OwnsTree = ReadFlagItem(Reader);
    Request.AfterOthers = ReadFlagItem(Reader);
    Request.Estimate = ReadPadAndEstimate(Reader, PeerVersion);
    return Request;
}

void WriteAddCallbackFilter(TRemoteItemWriter& Writer, const TAddCallbackFilterRequest& Request,
                            std::uint32_t PeerVersion) {
    WriteHandle(Writer, Request.Handle);
    WriteFlagItem(Writer, Request.AfterOthers);
    WritePadAndEstimate(Writer, Request.Estimate, PeerVersion);
}

TAddCallbackFilterRequest ReadAddCallbackFilter(TRemoteItemReader& Reader, std::uint32_t PeerVersion) {
    TAddCallbackFilterRequest Request;
    Request.Handle = ReadHandle(Reader);
    Request.AfterOthers = ReadFlagItem(Reader);
    Request.Estimate = ReadPadAndEstimate(Reader, PeerVersion);
    return Request;
}

void WriteAddFilterReply(TRemoteItemWriter& Writer, const TAddFilterReply& Reply) {
    WriteHandle(Writer, Reply.FilterHandle);
    // The test is for presence, not value, so a level of 0 is still written. The reader's
    // WithLevel must match this choice, as no item says whether a level follows.
    if (Reply.OptimizeLevel) Writer.WriteInteger<std::uint8_t>(*Reply.OptimizeLevel);
}

TAddFilterReply ReadAddFilterReply(TRemoteItemReader& Reader, bool WithLevel) {
    TAddFilterReply Reply;
    Reply.FilterHandle = ReadHandle(Reader);
    if (WithLevel) Reply.OptimizeLevel = Reader.ReadInteger<std::uint8_t>();
    return Reply;
}

void WriteFilterHandle(TRemoteItemWriter& Writer, const TFilterHandleRequest& Request) {
    WriteHandle(Writer, Request.Handle);
    WriteClientPosition(Writer, Request.Position);
    // The cursor's handle opens the message and the filter's handle closes it, with the position
    // between them.
    WriteHandle(Writer, Request.FilterHandle);
}

TFilterHandleRequest ReadFilterHandle(TRemoteItemReader& Reader, std::uint16_t KeyLength) {
    TFilterHandleRequest Request;
    Request.Handle = ReadHandle(Reader);
    Request.Position = ReadClientPosition(Reader, KeyLength);
    Request.FilterHandle = ReadHandle(Reader);
    return Request;
}

void WriteActivateFilterReply(TRemoteItemWriter& Writer, double FilterTime, const TCursorState& State,
                              std::uint32_t PeerVersion) {
    if (PeerVersion >= RemoteFilterTimeVersion) Writer.WriteDouble(FilterTime);
    WriteCursorState(Writer, State);
}

TActivateFilterReply ReadActivateFilterReply(TRemoteItemReader& Reader, std::uint16_t KeyLength,
                                             std::uint32_t PeerVersion) {
    TActivateFilterReply Reply;
    // For an older peer no time is read and FilterTime keeps its default; the state then starts at
    // the first item.
    if (PeerVersion >= RemoteFilterTimeVersion) Reply.FilterTime = Reader.ReadDouble();
    Reply.State = ReadCursorState(Reader, KeyLength);
    return Reply;
}

}  // namespace rezezo
