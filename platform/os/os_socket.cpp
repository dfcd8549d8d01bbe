/*
 * Carries TCP over IPv4 on blocking sockets whose waits are bounded by poll. Connects, sends,
 * accepts and explicit waits go through PollOne; a plain receive does not and may block. A data
 * socket begins by Open, by Adopt or from a listener's Accept. Failed transfers go through Fail,
 * which clears Connected and stores the errno but leaves the descriptor open until Close.
 * Connected is atomic because Shutdown may clear it from another thread.
 */
#include "platform/os/os_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace korvex::os {

namespace {

using Clock = std::chrono::steady_clock;

// poll on one descriptor for Events within Milliseconds, EINTR retried
// with the time that is left. The returned events, 0 on time-out, -1 on
// failure (errno set).
int PollOne(int Descriptor, short Events, std::uint32_t Milliseconds) {
    const auto Deadline = Clock::now() + std::chrono::milliseconds(Milliseconds);
    for (;;) {
        // Recomputed each round, so interrupted waits do not add up: a signal 300 ms into a 1000
        // ms wait leaves about 700. A passed deadline still polls once with 0.
        const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now());
        pollfd Entry{Descriptor, Events, 0};
        const int Ready = ::poll(&Entry, 1, Left.count() > 0 ? int(Left.count()) : 0);
        if (Ready > 0) return Entry.revents;
        if (Ready == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

bool SetBlocking(int Descriptor, bool Blocking) {
    const int Flags = ::fcntl(Descriptor, F_GETFL);
    if (Flags < 0) return false;
    return ::fcntl(Descriptor, F_SETFL, Blocking ? (Flags & ~O_NONBLOCK) : (Flags | O_NONBLOCK)) == 0;
}

// Takes the descriptor by reference so the field becomes -1 and a second close does nothing.
void CloseDescriptor(int& Descriptor) {
    if (Descriptor >= 0) ::close(Descriptor);  // never retried: the descriptor is gone either way
    Descriptor = -1;
}

}  // namespace

// ---- TDataSocket ----

TDataSocket::TDataSocket(int Descriptor) : Descriptor_(Descriptor), Connected(Descriptor >= 0) {}

TDataSocket::~TDataSocket() { Close(); }

void TDataSocket::Adopt(int Descriptor) {
    Close();
    LastError_ = 0;
    Descriptor_ = Descriptor;
    Connected = Descriptor >= 0;
}

// Keeps the descriptor, so bytes that arrived before the failure can still be read: ReceiveBuffer
// tests only Descriptor_, SendBuffer also Connected.
void TDataSocket::Fail(int Error) {
    LastError_ = Error;
    Connected = false;
}

bool TDataSocket::Open(std::string_view Host, std::string_view Address, std::int32_t Port,
                       std::string_view Service, std::uint32_t TimeoutMs) {
    Close();
    LastError_ = 0;
    const std::string Node(Host.empty() ? Address : Host);
    const std::string PortText = Service.empty() ? std::to_string(Port) : std::string(Service);
    addrinfo Hints{};
    Hints.ai_family = AF_INET;
    Hints.ai_socktype = SOCK_STREAM;
    addrinfo* Found = nullptr;
    // getaddrinfo reports its own codes, not errno values, so a failed lookup is stored as
    // EHOSTUNREACH.
    if (::getaddrinfo(Node.c_str(), PortText.c_str(), &Hints, &Found) != 0 || Found == nullptr) {
        Fail(EHOSTUNREACH);
        return false;
    }
    int Error = ECONNREFUSED;
    // One deadline covers all addresses: with 2000 ms, a first address that takes 1500 leaves 500
    // for the next.
    const auto Deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
    for (addrinfo* Entry = Found; Entry != nullptr; Entry = Entry->ai_next) {
        int Descriptor = ::socket(Entry->ai_family, Entry->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                  Entry->ai_protocol);
        if (Descriptor < 0) {
            Error = errno;
            continue;
        }
        int Result = ::connect(Descriptor, Entry->ai_addr, Entry->ai_addrlen);
        // A non-blocking connect normally returns EINPROGRESS, and one interrupted by a signal
        // goes on in the background; both are finished by waiting for writability.
        if (Result != 0 && (errno == EINPROGRESS || errno == EINTR)) {
            const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now());
            const int Events = PollOne(Descriptor, POLLOUT, Left.count() > 0 ? std::uint32_t(Left.count()) : 0);
            // Writable means only that the attempt is over; SO_ERROR says how it ended, 0 for
            // success or a code such as ECONNREFUSED.
            int SocketError = 0;
            socklen_t Length = sizeof(SocketError);
            if (Events == 0) {
                SocketError = ETIMEDOUT;
            } else if (Events < 0) {
                SocketError = errno;
            } else if (::getsockopt(Descriptor, SOL_SOCKET, SO_ERROR, &SocketError, &Length) != 0) {
                SocketError = errno;
            }
            Result = SocketError == 0 ? 0 : -1;
            // Puts the outcome where a direct connect failure leaves it, so the code below reads
            // errno in both cases.
            errno = SocketError;
        }
        // Non-blocking mode serves only the timed connect. ReceiveBuffer would take EAGAIN for a
        // failure, so an address whose socket cannot be switched back counts as failed.
        if (Result == 0 && SetBlocking(Descriptor, true)) {
            const int On = 1;
            ::setsockopt(Descriptor, IPPROTO_TCP, TCP_NODELAY, &On, sizeof(On));
            ::freeaddrinfo(Found);
            Descriptor_ = Descriptor;
            Connected = true;
            return true;
        }
        // Read before the close can change errno. The last address tried decides the error
        // reported.
        Error = errno != 0 ? errno : ECONNREFUSED;
        CloseDescriptor(Descriptor);
    }
    ::freeaddrinfo(Found);
    Fail(Error);
    return false;
}

bool TDataSocket::WaitForData(std::uint32_t Milliseconds) {
    if (Descriptor_ < 0) return false;
    const int Events = PollOne(Descriptor_, POLLIN, Milliseconds);
    if (Events < 0) {
        Fail(errno);
        return false;
    }
    return Events != 0;
}

std::size_t TDataSocket::ReceiveBuffer(void* Buffer, std::size_t Count) {
    // A zero Count returns early because recv would give 0, which below means the peer closed.
    if (Descriptor_ < 0 || Count == 0) return 0;
    for (;;) {
        const ssize_t Got = ::recv(Descriptor_, Buffer, Count, 0);
        if (Got > 0) return std::size_t(Got);
        if (Got == 0) {
            Fail(ECONNRESET);  // the peer closed its side
            return 0;
        }
        if (errno != EINTR) {
            Fail(errno);
            return 0;
        }
    }
}

std::size_t TDataSocket::SendBuffer(const void* Buffer, std::size_t Count, std::uint32_t TimeoutMs) {
    if (Descriptor_ < 0 || !Connected) return 0;
    const auto* Bytes = static_cast<const std::uint8_t*>(Buffer);
    std::size_t Sent = 0;
    while (Sent < Count) {
        const int Events = PollOne(Descriptor_, POLLOUT, TimeoutMs);
        if (Events == 0) {
            Fail(ETIMEDOUT);
            break;
        }
        if (Events < 0) {
            Fail(errno);
            break;
        }
        // Never blocks: a peer that stops reading is caught by the wait.
        const ssize_t Put = ::send(Descriptor_, Bytes + Sent, Count - Sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        // A partial send advances Sent: of 1000 bytes with 600 taken, the last 400 go next. EINTR
        // and EAGAIN fall through to another wait.
        if (Put > 0) {
            Sent += std::size_t(Put);
        } else if (Put < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            Fail(errno);
            break;
        }
    }
    return Sent;
}

void TDataSocket::Close() {
    Connected = false;
    CloseDescriptor(Descriptor_);
}

void TDataSocket::Shutdown() {
    Connected = false;
    if (Descriptor_ >= 0) ::shutdown(Descriptor_, SHUT_RDWR);
}

bool TDataSocket::IsConnected() {
    if (Descriptor_ < 0 || !Connected) return false;
    const int Events = PollOne(Descriptor_, POLLIN | POLLRDHUP, 0);
    if (Events < 0) {
        Fail(errno);
        return false;
    }
    // Poll alone cannot tell waiting bytes from an end of stream, since both raise POLLIN, so one
    // byte is peeked without being consumed.
    if (Events & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) {
        std::uint8_t Byte = 0;
        ssize_t Peeked;
        do {
            Peeked = ::recv(Descriptor_, &Byte, 1, MSG_PEEK | MSG_DONTWAIT);
        } while (Peeked < 0 && errno == EINTR);
        // What the peer sent before its close or its reset is still to be
        // read: a client's last request (a logout) comes right before it
        // goes, and one that leaves a reply unread goes with a reset.
        if (Peeked > 0) return true;
        if (Peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            Fail(errno);
            return false;
        }
        // Nothing peeked is an orderly close. EAGAIN with POLLIN alone is a false alarm and keeps
        // the connection, while EAGAIN with a hang-up or error event ends it.
        if (Peeked == 0 || (Events & (POLLRDHUP | POLLHUP | POLLERR))) {
            Fail(ECONNRESET);
            return false;
        }
    }
    return true;
}

bool TDataSocket::SetReceiveBufferSize(int Bytes) {
    return Descriptor_ >= 0 && ::setsockopt(Descriptor_, SOL_SOCKET, SO_RCVBUF, &Bytes, sizeof(Bytes)) == 0;
}

bool TDataSocket::SetSendBufferSize(int Bytes) {
    return Descriptor_ >= 0 && ::setsockopt(Descriptor_, SOL_SOCKET, SO_SNDBUF, &Bytes, sizeof(Bytes)) == 0;
}

// ---- TListenSocket ----

TListenSocket::~TListenSocket() { Close(); }

// An earlier listener is closed first, and a failure at whatever step leaves Descriptor_ at -1, so
// Accept then returns nullptr at once.
bool TListenSocket::Listen(std::string_view Address, std::uint16_t Port, int Backlog) {
    Close();
    LastError_ = 0;
    sockaddr_in Local{};
    Local.sin_family = AF_INET;
    Local.sin_port = htons(Port);
    if (Address.empty()) {
        Local.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (::inet_pton(AF_INET, std::string(Address).c_str(), &Local.sin_addr) != 1) {
        LastError_ = EINVAL;
        return false;
    }
    Descriptor_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Descriptor_ < 0) {
        LastError_ = errno;
        return false;
    }
    const int On = 1;
    ::setsockopt(Descriptor_, SOL_SOCKET, SO_REUSEADDR, &On, sizeof(On));
    // Inherited by accepted sockets, so their window is small from the start.
    if (ReceiveBufferBytes > 0)
        ::setsockopt(Descriptor_, SOL_SOCKET, SO_RCVBUF, &ReceiveBufferBytes, sizeof(ReceiveBufferBytes));
    socklen_t Length = sizeof(Local);
    // getsockname overwrites Local with the real address, which gives the port the kernel chose
    // when Port is 0.
    if (::bind(Descriptor_, reinterpret_cast<sockaddr*>(&Local), sizeof(Local)) != 0 ||
        ::listen(Descriptor_, Backlog) != 0 ||
        ::getsockname(Descriptor_, reinterpret_cast<sockaddr*>(&Local), &Length) != 0) {
        LastError_ = errno;
        CloseDescriptor(Descriptor_);
        return false;
    }
    BoundPort_ = ntohs(Local.sin_port);
    return true;
}

std::unique_ptr<TDataSocket> TListenSocket::Accept(std::uint32_t TimeoutMs) {
    if (Descriptor_ < 0) return nullptr;
    const int Events = PollOne(Descriptor_, POLLIN, TimeoutMs);
    // Events without POLLIN, such as a lone POLLHUP, mean no connection to take and are stored as
    // ECONNABORTED.
    if (Events <= 0 || !(Events & POLLIN)) {
        LastError_ = Events == 0 ? ETIMEDOUT : (Events < 0 ? errno : ECONNABORTED);
        return nullptr;
    }
    int Accepted;
    do {
        // The close-on-exec flag is not inherited from the listener, so it is asked for here.
        Accepted = ::accept4(Descriptor_, nullptr, nullptr, SOCK_CLOEXEC);
    } while (Accepted < 0 && errno == EINTR);
    if (Accepted < 0) {
        LastError_ = errno;
        return nullptr;
    }
    const int On = 1;
    ::setsockopt(Accepted, IPPROTO_TCP, TCP_NODELAY, &On, sizeof(On));
    return std::make_unique<TDataSocket>(Accepted);
}

void TListenSocket::Close() { CloseDescriptor(Descriptor_); }

void TListenSocket::Shutdown() {
    if (Descriptor_ >= 0) ::shutdown(Descriptor_, SHUT_RDWR);
}

}  // namespace korvex::os
