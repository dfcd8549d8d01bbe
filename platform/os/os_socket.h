// TCP over IPv4 for the remote client and the database server: a connected
// socket (TDataSocket) and a listener (TListenSocket), on POSIX sockets and
// poll.
//
// The layer never raises. A failure shows as a short count (or false) and
// IsConnected false, with errno kept as LastError for the caller to hand to
// the engine as its socket error. Every send uses MSG_NOSIGNAL, so a peer
// that has gone away never kills the process; EINTR is retried everywhere.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace korvex::os {

class TDataSocket {
public:
    TDataSocket() = default;
    // Takes over a connected descriptor (from TListenSocket::Accept).
    explicit TDataSocket(int Descriptor);
    // The same for an open socket: a connected descriptor replaces the one
    // held (closed first).
    void Adopt(int Descriptor);
    ~TDataSocket();
    TDataSocket(const TDataSocket&) = delete;
    TDataSocket& operator=(const TDataSocket&) = delete;

    // Resolves Host when it is not empty, else Address, and Service when it
    // is not empty, else Port; connects within TimeoutMs; then the socket
    // blocks and sends without delay (TCP_NODELAY). False on any failure.
    bool Open(std::string_view Host, std::string_view Address, std::int32_t Port,
              std::string_view Service, std::uint32_t TimeoutMs);

    // True when a read would not block within Milliseconds: bytes to read,
    // or the peer's close or an error, which the read then reports.
    bool WaitForData(std::uint32_t Milliseconds);
    // At most Count bytes; 0 when the peer closed or the read failed (then
    // the socket is no longer connected). Blocks when nothing is there: wait
    // first.
    std::size_t ReceiveBuffer(void* Buffer, std::size_t Count);
    // All Count bytes, each wait for room in the send buffer at most
    // TimeoutMs; the count that went out. A short count is a failure
    // (ETIMEDOUT when the peer stopped taking bytes) and disconnects.
    std::size_t SendBuffer(const void* Buffer, std::size_t Count, std::uint32_t TimeoutMs);

    // Frees the descriptor. Only the thread using the socket closes it.
    void Close();
    // Ends both directions without freeing the descriptor: a thread blocked
    // in a wait or a read on it returns at once. Safe from another thread.
    void Shutdown();

    // False after a failure or a close, and when the peer has closed an
    // idle connection (looked at without waiting). Bytes the peer sent
    // before its close keep it connected until they are read.
    bool IsConnected();
    // errno of the last failure, 0 when none.
    int LastError() const { return LastError_; }
    int Descriptor() const { return Descriptor_; }

    // The kernel's buffer sizes (tests shrink them to fill them quickly).
    bool SetReceiveBufferSize(int Bytes);
    bool SetSendBufferSize(int Bytes);

private:
    void Fail(int Error);

    int Descriptor_ = -1;
    std::atomic<bool> Connected{false};
    int LastError_ = 0;
};

class TListenSocket {
public:
    TListenSocket() = default;
    ~TListenSocket();
    TListenSocket(const TListenSocket&) = delete;
    TListenSocket& operator=(const TListenSocket&) = delete;

    // Binds to the IPv4 Address (empty: every address) and Port (0: a free
    // one, see BoundPort) and listens. False on failure, see LastError.
    bool Listen(std::string_view Address, std::uint16_t Port, int Backlog = 16);
    std::uint16_t BoundPort() const { return BoundPort_; }
    // Accepted sockets get ReceiveBufferBytes as their receive buffer when
    // it is above 0 (set before Listen, so the window is small from the
    // start).
    void SetAcceptedReceiveBufferSize(int Bytes) { ReceiveBufferBytes = Bytes; }
    // A connection within TimeoutMs, or nullptr (time-out, failure, or a
    // listener shut down).
    std::unique_ptr<TDataSocket> Accept(std::uint32_t TimeoutMs);
    void Close();
    // Wakes an Accept of another thread; Close afterwards.
    void Shutdown();
    int LastError() const { return LastError_; }

private:
    int Descriptor_ = -1;
    std::uint16_t BoundPort_ = 0;
    int ReceiveBufferBytes = 0;
    int LastError_ = 0;
};

}  // namespace korvex::os
