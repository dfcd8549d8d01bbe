/*
 * Supplies the fixture and helpers that component layer tests build on. The fixture creates a
 * layer, points the default session at a temporary directory and prepares a database object there.
 * The recording factory installs itself as the engine's server factory and hands out servers that
 * log their calls into the test's own list.
 */
#include "engine/dataset/component_layer_testsupport.h"

#include "engine/core/engine_error.h"

namespace korvex::testing {

namespace {

// Writes to the caller's vector by reference, so that vector must outlive the server: even the
// destructor appends to it.
class RecordingServer : public rezezo::TDataServer {
public:
    explicit RecordingServer(std::vector<std::string>& Calls) : Calls_(Calls) {}
    ~RecordingServer() override { Calls_.push_back("destroy"); }
    void StartServer() override { Calls_.push_back("StartServer"); }
    void StartAdminServer() override { Calls_.push_back("StartAdminServer"); }

private:
    std::vector<std::string>& Calls_;
};

}  // namespace

RecordingServerFactory::RecordingServerFactory(std::vector<std::string>& Calls) : Calls_(Calls) {
    rezezo::SetDataServerFactory(this);
}

// Sets the factory to null and does not restore an earlier one, so two of these should not
// overlap.
RecordingServerFactory::~RecordingServerFactory() { rezezo::SetDataServerFactory(nullptr); }

std::unique_ptr<rezezo::TDataServer> RecordingServerFactory::Create(
    std::string_view, std::string_view, std::string_view, std::int32_t, std::int32_t, std::string_view,
    std::int32_t, std::int32_t, bool, std::string_view, std::string_view, std::string_view) {
    Calls_.push_back("create");
    return std::make_unique<RecordingServer>(Calls_);
}

// Another exception type passes through to the caller; "(no error)" means that Fn returned
// normally.
std::string DatabaseErrorMessage(const std::function<void()>& Fn) {
    try {
        Fn();
    } catch (const rezezo::EDatabaseError& E) {
        return E.Message();
    }
    return "(no error)";
}

ComponentLayerTest::ComponentLayerTest() : Layer(std::make_unique<rezezo::dataset::TComponentLayer>()) {
    using namespace rezezo::dataset;
    TREZEZOEngine& Engine = GlobalEngine();
    // The three setters share one signature, so a list of member pointers gives each the same
    // count of 4.
    for (auto Setter : {&TREZEZOEngine::SetTableReadLockRetryCount, &TREZEZOEngine::SetTableWriteLockRetryCount,
                        &TREZEZOEngine::SetTableTransLockRetryCount})
        (Engine.*Setter)(4);
    GlobalSession().SetPrivateDir(Dir.path().string());
    GlobalSession().SetLockRetryCount(2);
    GlobalSession().SetLockWaitTime(1);
    Baza = std::make_unique<TREZEZODatabase>(nullptr);
    Baza->SetName("Baza");
    Baza->SetDatabaseName("BAZA");
    Baza->SetDirectory(Dir.path().string());
}

ComponentLayerTest::~ComponentLayerTest() {
    // Before the layer, which takes the sessions along.
    Baza.reset();
}

}  // namespace korvex::testing
