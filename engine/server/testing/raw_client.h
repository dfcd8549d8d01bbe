// A client of the server's frame at the byte level: it connects to
// 127.0.0.1, writes requests through the frame encoder in the client
// direction (any version, level, cipher), or any raw bytes, and reads the
// replies with the decoder, keeping them as they came over the wire too.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/remote/remote_frame.h"
#include "engine/core/remote/remote_items.h"
#include "platform/os/os_socket.h"

namespace rezezo::server::testing {

// A zlib stream of Size zero bytes, made a piece at a time so that nothing
// near its plain size is ever allocated: a compression bomb.
std::vector<std::uint8_t> DeflatedZeros(std::uint64_t Size);

class TRawClient {
public:
    TRawClient();
    ~TRawClient();
    TRawClient(const TRawClient&) = delete;
    TRawClient& operator=(const TRawClient&) = delete;

    bool Connect(std::uint16_t Port);
    // The loopback address the next Connect binds its end to (empty: any),
    // so a test can come from another address than 127.0.0.1.
    std::string SourceAddress;
    void Close() { Socket.Close(); }

    // What the next requests are encoded with.
    std::uint32_t Version = 42600;
    std::uint8_t Level = 0;  // the level wanted (and used, for a large payload)
    // Enciphers requests and deciphers replies from now on with the key the
    // server builds from this password ("" turns it off).
    void UseCipher(const std::string& Password);

    // Sends request Code with the items Items writes; false when the bytes
    // did not all go out.
    bool Send(std::uint16_t Code, const std::function<void(TRemoteItemWriter&)>& Items = {});
    bool SendRaw(const void* Bytes, std::size_t Count);
    // The bytes of the last message handed to SendRaw (or Send), as on the wire.
    std::size_t SentSize = 0;
    bool SendRaw(const std::vector<std::uint8_t>& Bytes) { return SendRaw(Bytes.data(), Bytes.size()); }
    // A message with the given header fields over Payload, no cipher.
    static std::vector<std::uint8_t> RawMessage(std::uint16_t Code, std::uint8_t Compression,
                                                const std::vector<std::uint8_t>& Payload,
                                                std::uint32_t TotalSize = 0);

    // Receives one reply within TimeoutMs: true with Header, Wire and Items
    // set; false when nothing whole came (see Closed).
    bool Receive(std::uint32_t TimeoutMs = 5000);
    TRemoteMessageHeader Header;  // decoded
    std::vector<std::uint8_t> Wire;  // the reply as received
    std::vector<std::uint8_t> Plain;  // the same bytes deciphered and inflated in place
    TRemoteItemReader Items;
    // The texts of an error reply, and its line and column when present.
    std::vector<std::string> ErrorTexts();

    // Within TimeoutMs the server closed the connection and sent nothing.
    bool ClosedWithin(std::uint32_t TimeoutMs);
    // Nothing came and the connection is still open after TimeoutMs.
    bool SilentFor(std::uint32_t TimeoutMs);

    korvex::os::TDataSocket Socket;

private:
    TByteBuffer Buffer;
    TByteBuffer Received;
    void* Cipher = nullptr;
    std::int32_t CipherSize = 0;
};

}  // namespace rezezo::server::testing
