/*
 * Gives the engine a way to make the server module's TDataServer without naming that class.
 * InstallDataServerFactory hands over one factory, and the engine calls its Create, which passes
 * the arguments on unchanged and gives ownership of the new server to the caller.
 */
#include "engine/server/server_factory.h"

#include "engine/server/data_server.h"

namespace rezezo::server {

namespace {

class TServerFactory : public TDataServerFactory {
public:
    std::unique_ptr<rezezo::TDataServer> Create(
        std::string_view ServerName, std::string_view ServerDescription, std::string_view ServerMainAddress,
        std::int32_t ServerMainPort, std::int32_t ServerMainThreadCacheSize, std::string_view ServerAdminAddress,
        std::int32_t ServerAdminPort, std::int32_t ServerAdminThreadCacheSize, bool ServerEncryptedOnly,
        std::string_view ServerEncryptionPassword, std::string_view ServerConfigFileName,
        std::string_view ServerConfigPassword) override {
        return std::make_unique<TDataServer>(ServerName, ServerDescription, ServerMainAddress, ServerMainPort,
                                             ServerMainThreadCacheSize, ServerAdminAddress, ServerAdminPort,
                                             ServerAdminThreadCacheSize, ServerEncryptedOnly,
                                             ServerEncryptionPassword, ServerConfigFileName,
                                             ServerConfigPassword);
    }
};

}  // namespace

void InstallDataServerFactory() {
    // Built at the first call and kept until the process ends, so the pointer stays valid; a
    // repeated install passes the same object.
    static TServerFactory Factory;
    SetDataServerFactory(&Factory);
}

}  // namespace rezezo::server
