// What the configuration and the other server parts need of the server log:
// one operation that takes an entry's type, category and text. The data
// server implements it over its log; a part given none logs nothing.
#pragma once

#include <cstdint>
#include <string_view>

namespace rezezo {

enum TLogEntryType : std::uint8_t { leInformation = 0, leWarning = 1, leError = 2 };

enum TLogCategory : std::uint8_t {
    lcError = 0,             // engine and internal errors of connection threads
    lcServerStart = 1,       // a listener starts
    lcServerStop = 2,        // a listener stops
    lcConnect = 3,           // connection accepted
    lcReconnect = 4,         // re-connection accepted
    lcDisconnect = 5,        // connection closed; errors while removing a session
    lcLogin = 6,
    lcLogout = 7,
    lcDeadSession = 8,       // dead-session removal
    lcSessionNotFound = 9,   // re-connection to an unknown session
    lcAddressBlocked = 10,
    lcConnectRejected = 11,  // client version, encryption, connection limits
    lcInvalidLogin = 12,
    lcLoginDenied = 13,      // login while logins are denied
    lcConfiguration = 14,    // configuration file problems
    lcScheduledEvent = 15,
};

class TServerLog {
public:
    virtual ~TServerLog() = default;
    // Called with the caller's locks held: it must not call back into them.
    virtual void LogEvent(TLogEntryType EntryType, TLogCategory Category, std::string_view Message) = 0;
};

}  // namespace rezezo
