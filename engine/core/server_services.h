// What the engine needs of the database server, without linking it: the
// server module installs its factory, and a server engine's start makes its
// one TDataServer through it. The engine's stop destroys the server.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>

namespace rezezo {

// One entry of the server log. Its fields belong to the server; the engine
// only copies it (to the log-event hook) or fills it with zeros (before the
// log-record hook fills it).
struct TServerLogRecord {
    std::array<std::uint8_t, 416> Bytes;
};
static_assert(sizeof(TServerLogRecord) == 416 && std::is_trivially_copyable_v<TServerLogRecord>);

// The database server: made with its configuration loaded and neither
// listener started. Starting the main listener calls the engine's
// DoServerStart, stopping it DoServerStop; destruction stops both listeners.
class TDataServer {
public:
    virtual ~TDataServer() = default;
    virtual void StartServer() = 0;
    virtual void StartAdminServer() = 0;
};

class TDataServerFactory {
public:
    virtual ~TDataServerFactory() = default;
    // The arguments in the order the engine's Start takes them; texts are
    // short strings. Raises the engine's error when the configuration cannot
    // be loaded.
    virtual std::unique_ptr<TDataServer> Create(
        std::string_view ServerName, std::string_view ServerDescription,
        std::string_view ServerMainAddress, std::int32_t ServerMainPort,
        std::int32_t ServerMainThreadCacheSize, std::string_view ServerAdminAddress,
        std::int32_t ServerAdminPort, std::int32_t ServerAdminThreadCacheSize,
        bool ServerEncryptedOnly, std::string_view ServerEncryptionPassword,
        std::string_view ServerConfigFileName, std::string_view ServerConfigPassword) = 0;
};

// The hook. The server module installs its factory (which it owns and keeps
// alive) before any engine starts; nullptr removes it. With none installed
// the program holds no server.
void SetDataServerFactory(TDataServerFactory* Factory);
TDataServerFactory* DataServerFactory();

}  // namespace rezezo
