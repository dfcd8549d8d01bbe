// The socket layer on loopback: connecting by address and by host name, a
// refused connect and an accept that times out, the peer's close seen by
// IsConnected, and Shutdown waking a thread that waits on the socket.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include <poll.h>
#include <sys/socket.h>

#include "platform/os/os_socket.h"

namespace korvex::testing {
namespace os_socket_test {

using korvex::os::TDataSocket;
using korvex::os::TListenSocket;

TEST(OSSocket, ConnectsByAddressOrHostAndMovesBytesBothWays) {
    TListenSocket Listener;
    ASSERT_TRUE(Listener.Listen("127.0.0.1", 0)) << Listener.LastError();
    ASSERT_NE(Listener.BoundPort(), 0);
    for (const char* Host : {"", "localhost"}) {
        TDataSocket Client;
        ASSERT_TRUE(Client.Open(Host, "127.0.0.1", 1, std::to_string(Listener.BoundPort()), 2000))
            << Host << ": " << Client.LastError();
        auto Server = Listener.Accept(2000);
        ASSERT_NE(Server, nullptr);
        EXPECT_EQ(Client.SendBuffer("ping", 4, 1000), 4u);
        ASSERT_TRUE(Server->WaitForData(1000));
        char Got[8] = {};
        EXPECT_EQ(Server->ReceiveBuffer(Got, sizeof(Got)), 4u);
        EXPECT_EQ(std::string(Got, 4), "ping");
        EXPECT_FALSE(Client.WaitForData(0));
        EXPECT_TRUE(Client.IsConnected());
    }
}

TEST(OSSocket, FailuresAreShortCountsWithTheError) {
    TListenSocket Listener;
    ASSERT_TRUE(Listener.Listen("127.0.0.1", 0));
    const std::uint16_t Port = Listener.BoundPort();
    EXPECT_EQ(Listener.Accept(50), nullptr) << "nobody connects";
    Listener.Close();

    TDataSocket Refused;
    EXPECT_FALSE(Refused.Open("", "127.0.0.1", Port, "", 2000));
    EXPECT_EQ(Refused.LastError(), ECONNREFUSED);
    EXPECT_FALSE(Refused.IsConnected());
    EXPECT_EQ(Refused.SendBuffer("x", 1, 100), 0u);
}

// A client connected on loopback and the server's end of it (none when
// the connect failed).
struct TLoopbackPair {
    TListenSocket Listener;
    TDataSocket Client;
    std::unique_ptr<TDataSocket> Server;
    TLoopbackPair() {
        if (Listener.Listen("127.0.0.1", 0) && Client.Open("", "127.0.0.1", Listener.BoundPort(), "", 2000))
            Server = Listener.Accept(2000);
    }
};

TEST(OSSocket, PeerCloseAndShutdownEndTheConnection) {
    TLoopbackPair Pair;
    ASSERT_NE(Pair.Server, nullptr);
    TDataSocket& Client = Pair.Client;
    auto& Server = Pair.Server;

    // Another thread's Shutdown wakes a wait at once.
    auto Waiting = std::async(std::launch::async, [&] {
        const auto Start = std::chrono::steady_clock::now();
        Server->WaitForData(10000);
        return std::chrono::steady_clock::now() - Start;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Server->Shutdown();
    EXPECT_LT(Waiting.get(), std::chrono::seconds(5));
    EXPECT_FALSE(Server->IsConnected());

    // The client sees the close before it sends anything.
    const auto Start = std::chrono::steady_clock::now();
    while (Client.IsConnected() && std::chrono::steady_clock::now() - Start < std::chrono::seconds(2))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(Client.IsConnected());
    char Byte;
    EXPECT_EQ(Client.ReceiveBuffer(&Byte, 1), 0u);
}

// A peer's last request comes right before it goes, by an orderly close or
// by a reset (it closed with a reply still unread): both leave the bytes to
// be read first.
TEST(OSSocket, BytesSentBeforeAPeersCloseOrResetAreReadBeforeTheEndIsSeen) {
    for (const bool Reset : {false, true}) {
        SCOPED_TRACE(Reset ? "reset" : "close");
        TLoopbackPair Pair;
        ASSERT_NE(Pair.Server, nullptr);
        TDataSocket& Client = Pair.Client;
        auto& Server = Pair.Server;
        EXPECT_EQ(Client.SendBuffer("bye", 3, 1000), 3u);
        if (Reset) {
            const linger Abort{1, 0};
            ASSERT_EQ(::setsockopt(Client.Descriptor(), SOL_SOCKET, SO_LINGER, &Abort, sizeof(Abort)), 0);
        }
        Client.Close();
        // Wait until the end has arrived behind the bytes.
        pollfd Poll{Server->Descriptor(), POLLRDHUP, 0};
        ASSERT_EQ(::poll(&Poll, 1, 2000), 1);
        EXPECT_EQ((Poll.revents & POLLERR) != 0, Reset);
        EXPECT_TRUE(Server->IsConnected());
        char Got[8] = {};
        ASSERT_EQ(Server->ReceiveBuffer(Got, sizeof(Got)), 3u);
        EXPECT_EQ(std::string(Got, 3), "bye");
        EXPECT_FALSE(Server->IsConnected());
    }
}

}  // namespace os_socket_test
}  // namespace korvex::testing
