// The messages of a remote cursor's streams (580, 590), one writer and one
// reader each, shared by the client, the server and the test peers.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/cursor/remote/cursor_messages.h"

namespace rezezo {

// From this peer version 580 and 590 carry the mode, and 580 the
// update-error flag.
inline constexpr std::uint32_t RemoteStreamModeVersion = 41700;

// 590: position, [Mode], HasPercentHandler.
struct TSaveToStreamRequest {
    std::uint32_t Handle = 0;
    TClientPosition Position;
    std::uint8_t Mode = 0;  // 0 below 41700
    bool HasPercentHandler = false;
    bool operator==(const TSaveToStreamRequest&) const = default;
};
void WriteSaveToStream(TRemoteItemWriter& Writer, const TSaveToStreamRequest& Request, std::uint32_t PeerVersion);
TSaveToStreamRequest ReadSaveToStream(TRemoteItemReader& Reader, std::uint16_t KeyLength, std::uint32_t PeerVersion);

// 590's reply: the block's size (4), the block in one item of exactly that
// size (else 15002), the state.
struct TSaveToStreamReply {
    TRemoteView Block;
    TCursorState State;
};
void WriteSaveToStreamReply(TRemoteItemWriter& Writer, TRemoteView Block, const TCursorState& State);
TSaveToStreamReply ReadSaveToStreamReply(TRemoteItemReader& Reader, std::uint16_t KeyLength);

// 580: position, the block's size (4), the block, [Mode],
// HasPercentHandler, [HasUpdateErrorHandler]. The reply is the state.
struct TLoadFromStreamRequest {
    std::uint32_t Handle = 0;
    TClientPosition Position;
    std::vector<std::uint8_t> Block;
    std::uint8_t Mode = 0;                // 0 below 41700
    bool HasPercentHandler = false;
    bool HasUpdateErrorHandler = false;  // false below 41700
    bool operator==(const TLoadFromStreamRequest&) const = default;
};
void WriteLoadFromStream(TRemoteItemWriter& Writer, const TLoadFromStreamRequest& Request,
                         std::uint32_t PeerVersion);
TLoadFromStreamRequest ReadLoadFromStream(TRemoteItemReader& Reader, std::uint16_t KeyLength,
                                          std::uint32_t PeerVersion);

}  // namespace rezezo
