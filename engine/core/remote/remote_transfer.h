// Sending and receiving whole messages over a socket, for both ends: the
// client session and the server's connection thread pass their own
// timeouts, progress procedure and cancel predicate.
//
// Progress: (0, 0) first, then (bytes, percent) whenever the percent has
// risen by at least ProgressStep since the last report, and (total, 100)
// when the whole message went out or came in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "engine/core/remote/remote_frame.h"
#include "platform/os/os_socket.h"

namespace rezezo {

using TRemoteProgressFn = std::function<void(std::int32_t NumBytes, std::int32_t PercentDone)>;
using TRemoteCancelFn = std::function<bool()>;

struct TRemoteTransferOptions {
    // Sending: each wait for the socket to take bytes. Receiving: once a
    // message has started, the longest wait for its next byte.
    std::uint32_t TimeoutMs = 300000;
    // Receiving: the wait for a message's first byte.
    std::uint32_t IdleTimeoutMs = 300000;
    // Receiving: the whole message from its first byte; 0 for no deadline.
    std::uint32_t MessageDeadlineMs = 0;
    std::uint16_t ProgressStep = 5;
    TRemoteProgressFn Progress;  // none: no reports
    TRemoteCancelFn Cancel;      // none: never cancelled
};

// Sends Count bytes in pieces of at most 64 KiB; true only when every byte
// went out. A cancel stops it between pieces (false).
bool SendMessageBytes(korvex::os::TDataSocket& Socket, const std::uint8_t* Bytes, std::size_t Count,
                      const TRemoteTransferOptions& Options);

inline constexpr int RemoteReceiveTimedOut = 0;  // nothing arrived within the idle time-out
inline constexpr int RemoteReceiveComplete = 1;  // a whole message is in the receiver's buffer
inline constexpr int RemoteReceiveFailed = 2;    // see the receiver's Refusal

// Resets Receiver and drives it to one whole message over Socket. Nothing
// is read beyond the message.
int ReceiveMessageBytes(korvex::os::TDataSocket& Socket, TRemoteFrameReceiver& Receiver,
                        const TRemoteTransferOptions& Options);

}  // namespace rezezo
