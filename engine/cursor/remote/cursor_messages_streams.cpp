/*
 * Turns the requests for saving and loading a stream, and the reply of saving, into items and
 * back. Each reader repeats the order of its writer, and the version test must be the same in
 * both, because an item that one side leaves out would shift everything after it. A block goes out
 * as its size followed by its bytes.
 */
#include "engine/cursor/remote/cursor_messages_streams.h"

#include "engine/core/remote/remote_session_messages.h"

namespace rezezo {

void WriteSaveToStream(TRemoteItemWriter& Writer, const TSaveToStreamRequest& Request, std::uint32_t PeerVersion) {
    WriteHandle(Writer, Request.Handle);
    WriteClientPosition(Writer, Request.Position);
    if (PeerVersion >= RemoteStreamModeVersion) Writer.WriteInteger<std::uint8_t>(Request.Mode);
    WriteFlagItem(Writer, Request.HasPercentHandler);
}

TSaveToStreamRequest ReadSaveToStream(TRemoteItemReader& Reader, std::uint16_t KeyLength, std::uint32_t PeerVersion) {
    TSaveToStreamRequest Request;
    Request.Handle = ReadHandle(Reader);
    Request.Position = ReadClientPosition(Reader, KeyLength);
    if (PeerVersion >= RemoteStreamModeVersion) Request.Mode = Reader.ReadInteger<std::uint8_t>();
    Request.HasPercentHandler = ReadFlagItem(Reader);
    return Request;
}

void WriteSaveToStreamReply(TRemoteItemWriter& Writer, TRemoteView Block, const TCursorState& State) {
    Writer.WriteInteger<std::uint32_t>(std::uint32_t(Block.size()));
    WriteFixedItem(Writer, Block);
    WriteCursorState(Writer, State);
}

TSaveToStreamReply ReadSaveToStreamReply(TRemoteItemReader& Reader, std::uint16_t KeyLength) {
    TSaveToStreamReply Reply;
    const std::uint32_t Size = Reader.ReadInteger<std::uint32_t>();
    // Size 3 therefore demands an item of 3 bytes. The block stays a view on the reader's data, so
    // the reply must not be used longer than that data lives.
    Reply.Block = ReadFixedItem(Reader, Size);
    Reply.State = ReadCursorState(Reader, KeyLength);
    return Reply;
}

void WriteLoadFromStream(TRemoteItemWriter& Writer, const TLoadFromStreamRequest& Request,
                         std::uint32_t PeerVersion) {
    WriteHandle(Writer, Request.Handle);
    WriteClientPosition(Writer, Request.Position);
    Writer.WriteInteger<std::uint32_t>(std::uint32_t(Request.Block.size()));
    WriteFixedItem(Writer, Request.Block);
    // Decides on two items that are not neighbours: the mode before the percent flag and the
    // update-error flag after it. An older peer gets the percent flag right after the block.
    const bool Gated = PeerVersion >= RemoteStreamModeVersion;
    if (Gated) Writer.WriteInteger<std::uint8_t>(Request.Mode);
    WriteFlagItem(Writer, Request.HasPercentHandler);
    if (Gated) WriteFlagItem(Writer, Request.HasUpdateErrorHandler);
}

TLoadFromStreamRequest ReadLoadFromStream(TRemoteItemReader& Reader, std::uint16_t KeyLength,
                                          std::uint32_t PeerVersion) {
    TLoadFromStreamRequest Request;
    Request.Handle = ReadHandle(Reader);
    Request.Position = ReadClientPosition(Reader, KeyLength);
    const std::uint32_t Size = Reader.ReadInteger<std::uint32_t>();
    const TRemoteView Block = ReadFixedItem(Reader, Size);
    // Copies the block, unlike the reply of saving, so the request can outlive the reader's data.
    Request.Block.assign(Block.begin(), Block.end());
    const bool Gated = PeerVersion >= RemoteStreamModeVersion;
    if (Gated) Request.Mode = Reader.ReadInteger<std::uint8_t>();
    Request.HasPercentHandler = ReadFlagItem(Reader);
    if (Gated) Request.HasUpdateErrorHandler = ReadFlagItem(Reader);
    return Request;
}

}  // namespace rezezo
