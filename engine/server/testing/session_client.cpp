/*
 * Carries out the session handshake and later requests on top of the raw client. Open and
 * Reconnect make the socket and send the first request, and a reply code of 0 sets Handle. Login
 * enciphers its block with a context of its own, apart from the cipher used for whole messages.
 * Ask sends other requests and handles the callbacks that come before the final reply.
 * ListedSession goes through connect, login and requests to find one session on the administration
 * port.
 */
#include "engine/server/testing/session_client.h"

#include <sys/socket.h>

#include <utility>

#include "engine/core/data_engine.h"
#include "engine/core/engine_crypto.h"
#include "engine/core/error_codes.h"
#include "engine/core/md5.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/request_codes.h"
#include "engine/server/admin/admin_messages.h"

namespace rezezo::server::testing {

namespace {

// -3 means that no reply came or that it could not be decoded, while -1 means the request did not
// go out. Open adds -2 for a failed connection, for which Reconnect gives -1.
int ReplyCode(TRawClient& Client, std::uint32_t TimeoutMs) {
    return Client.Receive(TimeoutMs) ? int(Client.Header.Code) : -3;
}

}  // namespace

TSessionClient::TSessionClient(std::string ClientName, std::uint32_t ClientThreadId)
    : ClientName(std::move(ClientName)), ClientThreadId(ClientThreadId) {
    // The context is made through the installed engine, so one must be installed before a client
    // is constructed.
    TMD5Digest Key{};
    MD5DigestString("quorndapelt", Key);
    Engine().CryptoInit(Key.data(), std::int32_t(Key.size()), LoginCipher, LoginCipherSize);
}

TSessionClient::~TSessionClient() {
    if (LoginCipher) FreeCryptoContext(LoginCipher, LoginCipherSize);
}

int TSessionClient::Open(std::uint16_t Port, std::uint64_t ClientVersion, bool Encrypted) {
    if (!Connect(Port)) return -2;
    return SendConnect(ClientVersion, Encrypted);
}

int TSessionClient::SendConnect(std::uint64_t ClientVersion, bool Encrypted) {
    // Set before sending, so this request's frame already carries the version; a later
    // SendReconnect uses it too.
    Version = std::uint32_t(ClientVersion);
    TConnectParams Params;
    Params.ClientVersion = ClientVersion;
    Params.Encryption = Encrypted;
    Params.ClientName = ClientName;
    Params.ThreadID = ClientThreadId;
    if (!Send(REQUEST_CONNECTPARAMS, [&](TRemoteItemWriter& W) { WriteConnectParams(W, Params); })) return -1;
    const int Code = ReplyCode(*this, ReplyTimeoutMs);
    // This takes the first item of the reply; whatever follows it is still in Items.
    if (Code == 0) Handle = Items.ReadInteger<std::uint32_t>();
    return Code;
}

int TSessionClient::Reconnect(std::uint16_t Port, std::uint32_t Session, bool Encrypted) {
    if (!Connect(Port)) return -1;
    return SendReconnect(Session, Encrypted);
}

int TSessionClient::SendReconnect(std::uint32_t Session, bool Encrypted) {
    TReconnectParams Params;
    Params.ClientVersion = Version;
    Params.SessionID = Session;
    Params.Encryption = Encrypted;
    Params.ClientName = ClientName;
    Params.ThreadID = ClientThreadId;
    if (!Send(REQUEST_RECONNECT, [&](TRemoteItemWriter& W) { WriteReconnectParams(W, Params); })) return -1;
    const int Code = ReplyCode(*this, ReplyTimeoutMs);
    if (Code == 0) Handle = Session;
    return Code;
}

int TSessionClient::Login(const std::string& User, const std::string& Password) {
    if (!Send(REQUEST_LOGIN, [&](TRemoteItemWriter& W) { WriteLogin(W, User, Password, LoginCipher); })) return -1;
    return ReplyCode(*this, ReplyTimeoutMs);
}

bool TSessionClient::Logout() { return Send(REQUEST_LOGOUT); }

int TSessionClient::Ask(std::uint16_t Code, const std::function<void(TRemoteItemWriter&)>& Write) {
    // After the call the list holds the callbacks of this request alone.
    Callbacks.clear();
    if (!Send(Code, Write)) return -1;
    // Each round waits up to ReplyTimeoutMs anew, so a request with many callbacks may take longer
    // than that in all.
    for (;;) {
        const int Reply = ReplyCode(*this, ReplyTimeoutMs);
        if (Reply != int(REZEZO_REMOTECALLBACK)) return Reply;
        TCallback Callback;
        Callback.SubCode = ReadCallbackSubCode(Items);
        // Answer reads from the same Items. If it takes some and then gives no answer, the text
        // noted below is the next unread item; an answered callback keeps an empty text.
        if (const auto Answered = Answer ? Answer(Callback.SubCode, Items) : std::nullopt) {
            Callbacks.push_back(std::move(Callback));
            if (!Send(REQUEST_CALLBACKRESPONSE, [&](TRemoteItemWriter& W) { WriteCallbackAnswer(W, *Answered); }))
                return -1;
            continue;
        }
        std::span<const std::uint8_t> First;
        // The view is copied into the text because the next Receive reuses the buffer.
        if (Items.TryReadItemView(First)) Callback.Text.assign(First.begin(), First.end());
        Callbacks.push_back(std::move(Callback));
    }
}

void TSessionClient::DropWithReset() {
    // Lingering switched on with a time of zero makes the close drop unsent data and reset the
    // connection.
    const linger Reset{1, 0};
    ::setsockopt(Socket.Descriptor(), SOL_SOCKET, SO_LINGER, &Reset, sizeof(Reset));
    Close();
}

std::optional<TDataServer::TSessionInfo> ListedSession(std::uint16_t AdminPort, std::uint32_t Handle,
                                                       const std::string& User, const std::string& Password,
                                                       const std::string& Cipher) {
    TSessionClient Admin("ADMIN1", 7);
    if (Admin.Open(AdminPort, 42600, true) != 0) return std::nullopt;
    // The connect exchange is done without a message cipher; it is switched on here so that the
    // login and all later requests use it.
    Admin.UseCipher(Cipher);
    if (Admin.Login(User, Password) != 0 || Admin.Ask(REQUEST_GETSESSIONS) != 0) return std::nullopt;
    const std::uint32_t Count = Admin.Items.ReadInteger<std::uint32_t>();
    // Entries are numbered from 1 and each is fetched by a request of its own. A refused one ends
    // the search with no result, while one that cannot be read is passed over.
    for (std::uint32_t Number = 1; Number <= Count; ++Number) {
        if (Admin.Ask(REQUEST_GETSESSIONINFO, [&](TRemoteItemWriter& W) { W.WriteInteger<std::uint32_t>(Number); }) != 0)
            return std::nullopt;
        const auto Info = ReadSessionInfo(Admin.Items);
        if (Info && Info->Handle == Handle) return Info;
    }
    return std::nullopt;
}

}  // namespace rezezo::server::testing
