/*
 * Moves one framed message over a socket, in pieces, under time limits and a cancel predicate.
 * Sending reports success or failure only. Receiving first waits for a message to begin, then lets
 * the frame receiver supply the space, take in the bytes and judge them, until it is complete or
 * holds a refusal. Limits and cancels found here are recorded in that same receiver, so the caller
 * reads every reason for a failed receive in one place.
 */
#include "engine/core/remote/remote_transfer.h"

#include <algorithm>
#include <chrono>

namespace rezezo {

namespace {

using Clock = std::chrono::steady_clock;

// The longest single wait, so that a cancel or a deadline is seen soon.
constexpr std::uint32_t WaitSliceMs = 100;

// Thins out progress calls by remembering the last percentage reported. It keeps a reference to
// the options, which must outlive it.
class TProgressReporter {
public:
    TProgressReporter(const TRemoteTransferOptions& Options) : Options(Options) {}
    void Start() { Report(0, 0); }
    void Moved(std::size_t Done, std::size_t Total) {
        // A Total of 0 would divide by zero.
        if (!Options.Progress || Total == 0) return;
        const std::int32_t Percent = std::int32_t(std::uint64_t(Done) * 100 / Total);
        // With a step of 5, 65,536 of 1,048,608 bytes is 6 percent and is reported. A full count
        // is left to Finish, so 100 is not reported twice.
        if (Percent >= LastPercent + Options.ProgressStep && Done < Total) Report(std::int32_t(Done), Percent);
    }
    void Finish(std::size_t Total) { Report(std::int32_t(Total), 100); }

private:
    void Report(std::int32_t Bytes, std::int32_t Percent) {
        LastPercent = Percent;
        if (Options.Progress) Options.Progress(Bytes, Percent);
    }
    const TRemoteTransferOptions& Options;
    std::int32_t LastPercent = 0;
};

bool Cancelled(const TRemoteTransferOptions& Options) { return Options.Cancel && Options.Cancel(); }

std::uint32_t MillisecondsSince(Clock::time_point Start) {
    return std::uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count());
}

}  // namespace

bool SendMessageBytes(korvex::os::TDataSocket& Socket, const std::uint8_t* Bytes, std::size_t Count,
                      const TRemoteTransferOptions& Options) {
    TProgressReporter Progress(Options);
    Progress.Start();
    std::size_t Sent = 0;
    while (Sent < Count) {
        if (Cancelled(Options)) return false;
        const std::size_t Piece = std::min(Count - Sent, RemotePieceSize);
        const std::size_t Put = Socket.SendBuffer(Bytes + Sent, Piece, Options.TimeoutMs);
        Sent += Put;
        // A short count means that the time-out passed or the socket failed; part of the message
        // may already be out.
        if (Put < Piece) return false;
        Progress.Moved(Sent, Count);
    }
    Progress.Finish(Count);
    return true;
}

int ReceiveMessageBytes(korvex::os::TDataSocket& Socket, TRemoteFrameReceiver& Receiver,
                        const TRemoteTransferOptions& Options) {
    Receiver.Reset();
    // The first byte: up to the idle time-out.
    const auto IdleStart = Clock::now();
    for (;;) {
        if (Cancelled(Options)) {
            Receiver.Refuse(TRemoteRefusal::Cancelled);
            return RemoteReceiveFailed;
        }
        const std::uint32_t Waited = MillisecondsSince(IdleStart);
        // Not a refusal: no byte has been read. The check also keeps the subtraction below from
        // wrapping.
        if (Waited >= Options.IdleTimeoutMs) return RemoteReceiveTimedOut;
        if (Socket.WaitForData(std::min(WaitSliceMs, Options.IdleTimeoutMs - Waited))) break;
        if (Socket.Descriptor() < 0 || !Socket.IsConnected()) {
            Receiver.Refuse(TRemoteRefusal::SocketFailed);
            return RemoteReceiveFailed;
        }
    }

    TProgressReporter Progress(Options);
    const auto MessageStart = Clock::now();
    // This moves with each receive while MessageStart stays put, so a slow drip escapes the stall
    // check but not the deadline. A deadline of 0 means none.
    auto LastByte = MessageStart;
    bool Reported = false;
    while (!Receiver.Complete() && Receiver.Refusal() == TRemoteRefusal::None) {
        if (Cancelled(Options)) {
            Receiver.Refuse(TRemoteRefusal::Cancelled);
            break;
        }
        if (Options.MessageDeadlineMs != 0 && MillisecondsSince(MessageStart) >= Options.MessageDeadlineMs) {
            Receiver.Refuse(TRemoteRefusal::DeadlinePassed);
            break;
        }
        const std::uint32_t Quiet = MillisecondsSince(LastByte);
        if (Quiet >= Options.TimeoutMs) {
            Receiver.Refuse(TRemoteRefusal::Stalled);
            break;
        }
        if (!Socket.WaitForData(std::min(WaitSliceMs, Options.TimeoutMs - Quiet))) continue;
        const std::span<std::uint8_t> Space = Receiver.NextSpace(RemotePieceSize);
        const std::size_t Got = Socket.ReceiveBuffer(Space.data(), Space.size());
        // The socket was reported ready, so no bytes means the peer has closed.
        if (Got == 0) {
            Receiver.Refuse(TRemoteRefusal::PeerClosed);
            break;
        }
        if (!Reported) {
            Progress.Start();
            Reported = true;
        }
        LastByte = Clock::now();
        Receiver.Advance(Got);
        Progress.Moved(Receiver.BytesIn(), Receiver.TotalSize());
    }
    if (!Receiver.Complete()) return RemoteReceiveFailed;
    Progress.Finish(Receiver.TotalSize());
    return RemoteReceiveComplete;
}

}  // namespace rezezo
