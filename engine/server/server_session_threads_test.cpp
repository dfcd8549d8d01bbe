// Fifty clients connect, log in, drop, reconnect and log out in random
// order at once against the server's own connection threads; afterwards
// no session, no attached count and no user connection is left over.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/server/server_fixture_testsupport.h"
#include "engine/server/testing/session_client.h"

namespace {

using namespace rezezo;
using rezezo::server::testing::TSessionClient;
using Clock = std::chrono::steady_clock;

// Fifty walkers over five users gives each user ten walkers, which is also the maximum set for
// that user. The limit is therefore reachable but leaves no spare connection.
constexpr int ClientCount = 50;
constexpr int UserCount = 5;
constexpr int UserMaximum = ClientCount / UserCount;

// Totals over all walkers. They are atomic because every walker thread adds to the same object.
struct Outcomes {
    std::atomic<int> Unexpected{0};
    std::atomic<int> Logins{0};
    std::atomic<int> Reconnects{0};
    std::atomic<int> Logouts{0};
};

// Clients 2, 7, 12 and so on up to 47 all map to user2, so ten walkers compete for each user's
// connections.
std::string UserOf(int Client) { return "user" + std::to_string(Client % UserCount); }

// One client's walk through the session states.
class Walker {
public:
    // The seed depends on the index alone (client 0 gets 1, client 1 gets 7920), so each walker
    // repeats its own random sequence from run to run while the thread timing still varies.
    Walker(int Index, std::uint16_t Port, Outcomes& Out)
        : Index(Index), Port(Port), Out(Out), Random(std::uint32_t(Index) * 7919u + 1) {}

    // Takes one transition from the current state. A refusal for too many connections changes no
    // state, so a later step tries again; another error goes through Unexpected, which returns the
    // walker to None.
    void Step() {
        const int Dice = int(Random() % 2);
        switch (State) {
            case TState::None:
                if (Dead != 0)
                    Reconnect();
                else if (const int Code = Fresh().Open(Port); Code == 0)
                    State = TState::Connected;
                else
                    Unexpected("connect", Code);
                break;
            case TState::Connected:
                if (Dice == 0) {
                    Drop(false);
                } else {
                    // A dropped connection counts against the user until the server notices its
                    // end, so even with ten walkers per user a login can briefly find the maximum
                    // reached.
                    const int Code = Client->Login(UserOf(Index), "pw");
                    if (Code == 0) {
                        State = TState::LoggedIn;
                        ++Out.Logins;
                    } else if (Code != REZEZO_REMOTEMAXCONNECT) {
                        Unexpected("login", Code);
                    }
                }
                break;
            case TState::LoggedIn:
                if (Dice == 0) {
                    // The handle has to be saved before the drop, because Fresh replaces the
                    // client object on the way back in.
                    Dead = Client->Handle;
                    Drop(Random() % 2 == 0);
                } else {
                    Logout();
                }
                break;
        }
    }

    // Takes back a dead session and logs it out.
    void Finish() {
        if (State != TState::None) {
            if (State == TState::LoggedIn) return Logout();
            return Drop(false);
        }
        if (Dead == 0) return;
        // The retries sleep at most 100 times 20 ms, about two seconds, which gives the server
        // time to end old connections that still fill the user's maximum.
        for (int Try = 0; Try < 100 && Dead != 0; ++Try) {
            Reconnect();
            if (Dead != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (State == TState::LoggedIn) Logout();
    }

private:
    enum class TState { None, Connected, LoggedIn };

    TSessionClient& Fresh() {
        // Assigning the new client destroys the old one, so a reference from an earlier call must
        // not be kept.
        Client = std::make_unique<TSessionClient>("WALKER" + std::to_string(Index), std::uint32_t(Index + 1));
        return *Client;
    }
    void Reconnect() {
        const int Code = Fresh().Reconnect(Port, Dead);
        if (Code == 0) {
            State = TState::LoggedIn;
            Dead = 0;
            ++Out.Reconnects;
        } else if (Code != REZEZO_REMOTEMAXCONNECT) {
            // The session of a dead client is never swept here: there are
            // fewer dead sessions than the maximum.
            Unexpected("reconnect", Code);
        }
    }
    void Drop(bool Reset) {
        if (Reset)
            Client->DropWithReset();
        else
            Client->Close();
        State = TState::None;
    }
    void Logout() {
        // The server answers a logout by closing the connection instead of replying, so the close
        // is what confirms it.
        if (!Client->Logout() || !Client->ClosedWithin(5000)) Unexpected("logout");
        ++Out.Logouts;
        State = TState::None;
    }
    // ADD_FAILURE does not stop the thread. Dead is left as it is, so a failed reconnect can still
    // be repeated.
    void Unexpected(const char* What, int Code = 0) {
        ++Out.Unexpected;
        ADD_FAILURE() << "client " << Index << ": " << What << " " << Code;
        if (Client) Client->Close();
        State = TState::None;
    }

    const int Index;
    const std::uint16_t Port;
    Outcomes& Out;
    std::minstd_rand Random;
    std::unique_ptr<TSessionClient> Client;
    TState State = TState::None;
    // Handle of the session left behind by a drop after login, or 0 for none. It is cleared only
    // when a reconnect succeeds.
    std::uint32_t Dead = 0;
};

TEST(ServerSessionThreads, FiftyClientsInRandomOrderLeaveNothingBehind) {
    korvex::testing::ServerEngine Server(5, 100, true);
    auto& Data = Server.server();
    for (int User = 0; User < UserCount; ++User)
        ASSERT_TRUE(Data.Configuration().AddUser("user" + std::to_string(User), "pw", UserMaximum, false, ""));
    Data.SetDeadSessionInterval(1);  // the sweep runs throughout and removes nothing
    Server.StartListeners();
    const std::uint16_t Port = Data.GetMainPort();

    Outcomes Out;
    const auto End = Clock::now() + std::chrono::seconds(10);
    std::vector<std::thread> Threads;
    for (int I = 0; I < ClientCount; ++I)
        Threads.emplace_back([&, I] {
            Walker Client(I, Port, Out);
            while (Clock::now() < End) Client.Step();
            Client.Finish();
        });
    for (auto& Thread : Threads) Thread.join();

    EXPECT_EQ(Out.Unexpected.load(), 0);
    // More than 50 in total means more than one per walker on average, so the run did cover
    // repeated transitions.
    EXPECT_GT(Out.Logins.load(), ClientCount);
    EXPECT_GT(Out.Reconnects.load(), ClientCount);
    EXPECT_GT(Out.Logouts.load(), ClientCount);
    const auto Deadline = Clock::now() + std::chrono::seconds(10);
    // The clients are done, but the server's threads may still be ending their connections, so the
    // counts are polled before they are checked.
    while ((Data.GetSessionCount() != 0 || Data.GetConnectedSessionCount() != 0) && Clock::now() < Deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Data.GetSessionCount(), 0);
    EXPECT_EQ(Data.GetConnectedSessionCount(), 0);

    // Every user logs in up to its maximum again, and no further.
    std::vector<std::unique_ptr<TSessionClient>> Again;
    for (int User = 0; User < UserCount; ++User) {
        for (int I = 0; I <= UserMaximum; ++I) {
            Again.push_back(std::make_unique<TSessionClient>("AGAIN" + std::to_string(User * 100 + I), 1));
            ASSERT_EQ(Again.back()->Open(Port), 0);
            EXPECT_EQ(Again.back()->Login("user" + std::to_string(User), "pw"),
                      I < UserMaximum ? 0 : int(REZEZO_REMOTEMAXCONNECT))
                << User << " " << I;
        }
    }
}

}  // namespace
