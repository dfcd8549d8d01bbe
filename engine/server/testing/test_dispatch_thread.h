// A connection thread for the server's tests, with request codes of its
// own that exercise the base thread's machinery: echo, errors, large
// replies, item limits and callbacks.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/server/base_thread.h"
#include "engine/server/data_server.h"

namespace rezezo::server::testing {

// Connect: a u32 client version and a u8 encrypted flag; empty reply.
inline constexpr std::uint16_t TestConnect = 0;
// Echo: every item back, in order.
inline constexpr std::uint16_t TestEcho = 2000;
// Engine error: a u16 code, raised with texts "user" ... "event", line 3, column 7.
inline constexpr std::uint16_t TestEngineError = 2001;
// A std::runtime_error "test failure".
inline constexpr std::uint16_t TestOtherError = 2002;
// A reply of one item of the u32 size given, filled with 0x5A.
inline constexpr std::uint16_t TestLargeReply = 2003;
// Sends a waiting callback (sub-code TestCallbackSubCode, no items), then
// echoes its own items. The answer (one byte, default 0) is noted.
inline constexpr std::uint16_t TestCallback = 2004;
// Reads one item into a 255-byte text; replies with its length.
inline constexpr std::uint16_t TestShortText = 2005;
inline constexpr std::uint16_t TestCallbackSubCode = 99;

// What the test threads' callbacks did, for the test to look at.
class TTestCallbackLog {
public:
    void Note(int Result, std::uint8_t Answer);
    // Waits up to TimeoutMs for Count notes; the notes so far.
    std::vector<std::pair<int, std::uint8_t>> WaitFor(std::size_t Count, std::uint32_t TimeoutMs);

private:
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<std::pair<int, std::uint8_t>> Notes;
};

class TTestDispatchThread : public TBaseThread {
public:
    TTestDispatchThread(TDataServer& Server, std::unique_ptr<korvex::os::TDataSocket> Socket,
                        std::shared_ptr<TTestCallbackLog> Callbacks)
        : TBaseThread(Server, std::move(Socket)), Callbacks(std::move(Callbacks)) {}

    // A connection factory that makes these, all noting into Callbacks.
    static TConnectionFactory Factory(std::shared_ptr<TTestCallbackLog> Callbacks);

protected:
    void DispatchRequest(std::uint16_t Code) override;

private:
    void Echo(const std::vector<std::span<const std::uint8_t>>& Items);
    std::shared_ptr<TTestCallbackLog> Callbacks;
};

}  // namespace rezezo::server::testing
