// A raw client that speaks the session handshake: connect, reconnect,
// login and logout with the shared session messages, each answering the
// reply code (or -1 when no reply came).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/server/data_server.h"
#include "engine/server/testing/raw_client.h"

namespace rezezo::server::testing {

class TSessionClient : public TRawClient {
public:
    explicit TSessionClient(std::string ClientName = "POS14242", std::uint32_t ClientThreadId = 1);
    ~TSessionClient();

    std::string ClientName;
    std::uint32_t ClientThreadId;
    // The handle of the last accepted connect.
    std::uint32_t Handle = 0;

    // Opens the socket to Port, then sends the connect request.
    int Open(std::uint16_t Port, std::uint64_t ClientVersion = 42600, bool Encrypted = false);
    int SendConnect(std::uint64_t ClientVersion = 42600, bool Encrypted = false);
    // Opens the socket to Port, then sends the reconnect request for Session.
    int Reconnect(std::uint16_t Port, std::uint32_t Session, bool Encrypted = false);
    int SendReconnect(std::uint32_t Session, bool Encrypted = false);
    // The login block enciphered with the server's default key.
    int Login(const std::string& User, const std::string& Password);
    // Logout is never answered.
    bool Logout();
    // Sends request Code and answers the final reply's code (its items in
    // Items); the callbacks that come first are noted in Callbacks. A
    // callback that waits is answered with what Answer gives for it (read
    // from the items after its sub-code); one Answer gives none for is only
    // noted.
    int Ask(std::uint16_t Code, const std::function<void(TRemoteItemWriter&)>& Write = {});
    struct TCallback {
        std::uint16_t SubCode = 0;
        std::string Text;  // the first item after the sub-code, when there is one
    };
    std::vector<TCallback> Callbacks;
    // How long each reply (or callback) may take to come.
    std::uint32_t ReplyTimeoutMs = 5000;
    std::function<std::optional<std::uint8_t>(std::uint16_t SubCode, TRemoteItemReader& Items)> Answer;
    // Closes with a TCP reset rather than an orderly close.
    void DropWithReset();
    // The key login blocks are enciphered with.
    void* LoginKey() const { return LoginCipher; }

private:
    void* LoginCipher = nullptr;
    std::int32_t LoginCipherSize = 0;
};

// The server's own entry for session Handle, as its administration port at
// AdminPort lists it to the administrator User; none when the session is
// not listed or the administrator is not let in.
std::optional<TDataServer::TSessionInfo> ListedSession(std::uint16_t AdminPort, std::uint32_t Handle,
                                                       const std::string& User, const std::string& Password,
                                                       const std::string& Cipher);

}  // namespace rezezo::server::testing
