/*
 * Gives the server's tests a connection thread whose requests drive the base thread's reply, error
 * and callback paths. Factory makes such threads for the server, all sharing one log.
 * DispatchRequest reads the request's items in order and then either encodes a reply or throws,
 * and its outer catch turns the exception into an error reply. Callback results go to the log from
 * the connection's thread, while the test waits on it from its own.
 */
#include "engine/server/testing/test_dispatch_thread.h"

#include <chrono>
#include <stdexcept>

#include "engine/core/data_engine.h"

namespace rezezo::server::testing {

void TTestCallbackLog::Note(int Result, std::uint8_t Answer) {
    std::lock_guard<std::mutex> Guard(Lock);
    Notes.emplace_back(Result, Answer);
    Changed.notify_all();
}

// Returns a copy taken under the lock. After a timeout it may hold fewer than Count notes, and it
// may also hold more, so callers check the size.
std::vector<std::pair<int, std::uint8_t>> TTestCallbackLog::WaitFor(std::size_t Count, std::uint32_t TimeoutMs) {
    std::unique_lock<std::mutex> Guard(Lock);
    Changed.wait_for(Guard, std::chrono::milliseconds(TimeoutMs), [&] { return Notes.size() >= Count; });
    return Notes;
}

TConnectionFactory TTestDispatchThread::Factory(std::shared_ptr<TTestCallbackLog> Callbacks) {
    // Each thread gets its own reference to the log, which therefore lives as long as any of them.
    return [Callbacks](TDataServer& Server, std::unique_ptr<korvex::os::TDataSocket> Socket) {
        return std::make_unique<TTestDispatchThread>(Server, std::move(Socket), Callbacks);
    };
}

void TTestDispatchThread::Echo(const std::vector<std::span<const std::uint8_t>>& Items) {
    SetReplyCode(0);
    BeginReply();
    for (const auto& Item : Items) WriteItem(Item.data(), std::uint32_t(Item.size()));
    EncodeReply();
}

void TTestDispatchThread::DispatchRequest(std::uint16_t Code) {
    try {
        switch (Code) {
            case TestConnect: {
                SetClientVersion(Request().ReadInteger<std::uint32_t>());
                SetEncrypted(Request().ReadInteger<std::uint8_t>() != 0);
                Echo({});
                return;
            }
            case TestEcho:
            case TestCallback: {
                // These are views and not copies, so the request's data must stay in place until
                // Echo has written them.
                std::vector<std::span<const std::uint8_t>> Items;
                while (Request().ItemsLeft()) Items.push_back(Request().ReadItemView());
                if (Code == TestCallback) {
                    std::uint8_t Answer = 0;  // the default when the connection is lost
                    const int Result = SendCallback(TestCallbackSubCode, {}, true);
                    // The answer is read only for result 1; any other result is noted with 0.
                    if (Result == 1) Answer = CallbackAnswer().ReadInteger<std::uint8_t>();
                    if (Callbacks) Callbacks->Note(Result, Answer);
                }
                Echo(Items);
                return;
            }
            case TestEngineError: {
                const auto Error = Request().ReadInteger<std::uint16_t>();
                Engine().RaiseError(Error, "", "user", "db", "dir/table.dat", "field", "index", "message",
                                    "proc", "event", 3, 7);
            }
            case TestOtherError:
                throw std::runtime_error("test failure");
            case TestLargeReply: {
                // Parentheses matter: braces would make a list of two bytes instead of a run of
                // the requested size.
                const std::vector<std::uint8_t> Item(Request().ReadInteger<std::uint32_t>(), 0x5A);
                Echo({std::span<const std::uint8_t>(Item)});
                return;
            }
            case TestShortText: {
                char Text[255];
                const std::uint32_t Length = ReadItem(Text, sizeof(Text));
                SetReplyCode(0);
                BeginReply();
                Reply().WriteInteger<std::uint32_t>(Length);
                EncodeReply();
                return;
            }
            default:
                // Runs inside the try as well, so what the base class throws is also answered with
                // an error reply.
                TBaseThread::DispatchRequest(Code);
        }
    } catch (...) {
        SendErrorReply(std::current_exception());
    }
}

}  // namespace rezezo::server::testing
