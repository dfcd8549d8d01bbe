// Test helpers for the component layer: a fixture with a layer whose
// default session works on a temporary directory, and a server factory
// that records the calls of the listener starts.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/server_services.h"
#include "engine/dataset/component_layer.h"
#include "engine/dataset/rezezo_database.h"
#include "platform/os/temp_dir_testsupport.h"

namespace korvex::testing {

// The message of the EDatabaseError that Fn raises, or "(no error)".
std::string DatabaseErrorMessage(const std::function<void()>& Fn);

// Every call the server objects of the factory receive, in order:
// "create", "StartAdminServer", "StartServer", "destroy".
class RecordingServerFactory : public rezezo::TDataServerFactory {
public:
    // Installs itself as the engine's server factory, and removes itself.
    explicit RecordingServerFactory(std::vector<std::string>& Calls);
    ~RecordingServerFactory() override;

    std::unique_ptr<rezezo::TDataServer> Create(
        std::string_view ServerName, std::string_view ServerDescription,
        std::string_view ServerMainAddress, std::int32_t ServerMainPort,
        std::int32_t ServerMainThreadCacheSize, std::string_view ServerAdminAddress,
        std::int32_t ServerAdminPort, std::int32_t ServerAdminThreadCacheSize,
        bool ServerEncryptedOnly, std::string_view ServerEncryptionPassword,
        std::string_view ServerConfigFileName, std::string_view ServerConfigPassword) override;

private:
    std::vector<std::string>& Calls_;
};

// A component layer whose lock file lives in a temporary directory, which
// is also the default session's private directory and the directory of the
// database "BAZA" (closed, in the default session). Lock retries are
// lowered so a conflict fails fast.
class ComponentLayerTest : public ::testing::Test {
protected:
    ComponentLayerTest();
    ~ComponentLayerTest() override;

    TempDir Dir;
    std::unique_ptr<rezezo::dataset::TComponentLayer> Layer;
    std::unique_ptr<rezezo::dataset::TREZEZODatabase> Baza;
};

}  // namespace korvex::testing
