// The messages of a remote cursor's filters (720-760), one writer and one
// reader each, shared by the client, the server and the test peers.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/cursor/remote/cursor_messages.h"

namespace rezezo {

// From this peer version 750's reply carries the filter time.
inline constexpr std::uint32_t RemoteFilterTimeVersion = 40600;
// Below this peer version 720 and 730 carry an unused zero byte before
// Estimate.
inline constexpr std::uint32_t RemoteFilterPadVersion = 41100;

// 720: the tree's size (4) and its stream (an item of exactly that size),
// OwnsTree, AfterOthers, [0 below 41100], Estimate.
struct TAddExprFilterRequest {
    std::uint32_t Handle = 0;
    std::vector<std::uint8_t> Tree;
    bool OwnsTree = false;
    bool AfterOthers = false;
    bool Estimate = false;
    bool operator==(const TAddExprFilterRequest&) const = default;
};
void WriteAddExprFilter(TRemoteItemWriter& Writer, const TAddExprFilterRequest& Request, std::uint32_t PeerVersion);
TAddExprFilterRequest ReadAddExprFilter(TRemoteItemReader& Reader, std::uint32_t PeerVersion);

// 730: AfterOthers, [0 below 41100], Estimate.
struct TAddCallbackFilterRequest {
    std::uint32_t Handle = 0;
    bool AfterOthers = false;
    bool Estimate = false;
    bool operator==(const TAddCallbackFilterRequest&) const = default;
};
void WriteAddCallbackFilter(TRemoteItemWriter& Writer, const TAddCallbackFilterRequest& Request,
                            std::uint32_t PeerVersion);
TAddCallbackFilterRequest ReadAddCallbackFilter(TRemoteItemReader& Reader, std::uint32_t PeerVersion);

// The reply of 720 (the filter's handle and its optimisation level) and of
// 730 (the handle alone).
struct TAddFilterReply {
    std::uint32_t FilterHandle = 0;
    std::optional<std::uint8_t> OptimizeLevel;
    bool operator==(const TAddFilterReply&) const = default;
};
void WriteAddFilterReply(TRemoteItemWriter& Writer, const TAddFilterReply& Reply);
TAddFilterReply ReadAddFilterReply(TRemoteItemReader& Reader, bool WithLevel);

// 740, 750, 760: position, the filter's handle (0 for all). The reply is
// the state; 750's starts with the filter time (8) from 40600 on.
struct TFilterHandleRequest {
    std::uint32_t Handle = 0;
    TClientPosition Position;
    std::uint32_t FilterHandle = 0;
    bool operator==(const TFilterHandleRequest&) const = default;
};
void WriteFilterHandle(TRemoteItemWriter& Writer, const TFilterHandleRequest& Request);
TFilterHandleRequest ReadFilterHandle(TRemoteItemReader& Reader, std::uint16_t KeyLength);

struct TActivateFilterReply {
    std::optional<double> FilterTime;
    TCursorState State;
};
void WriteActivateFilterReply(TRemoteItemWriter& Writer, double FilterTime, const TCursorState& State,
                              std::uint32_t PeerVersion);
TActivateFilterReply ReadActivateFilterReply(TRemoteItemReader& Reader, std::uint16_t KeyLength,
                                             std::uint32_t PeerVersion);

}  // namespace rezezo
