/*
 * Tests the order of destruction, removal notices and loading, and the connect steps built on
 * them. Test classes write each step into a log that the test owns, and the expected sequence is
 * compared as a whole or by counting entries. The log is declared before the components in each
 * test, because their destructors still write to it.
 */
#include "engine/dataset/base/component.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/dataset/base/connection.h"
#include "engine/dataset/base/database_error.h"

namespace rezezo::dataset {
namespace {

// A component that writes its own end, its removal notices and its loading
// into a shared log.
class LoggingComponent : public TComponent {
public:
    LoggingComponent(TComponent* Owner, std::string Tag, std::vector<std::string>& Log)
        : TComponent(Owner), Tag(std::move(Tag)), Log(Log) {
        // Tag is read through this, since the parameter of the same name has been moved from by
        // then. Naming follows insertion under the owner, so a duplicate tag would throw here.
        SetName(this->Tag);
    }
    // Runs before the base destructor sends the notices, so "free c5" precedes "listener heard c5"
    // in the log.
    ~LoggingComponent() override { Log.push_back("free " + Tag); }

protected:
    void Notification(TComponent* Component, TOperation Operation) override {
        if (Operation == opRemove) Log.push_back(Tag + " heard " + Component->Name());
    }
    void Loaded() override {
        Log.push_back("loaded " + Tag + (ComponentState().Contains(csLoading) ? " while loading" : ""));
    }

private:
    std::string Tag;
    std::vector<std::string>& Log;
};

TEST(Component, OwnerFreesItsComponentsLastCreatedFirstAndEachListenerHearsOnce) {
    std::vector<std::string> log;
    LoggingComponent listener(nullptr, "listener", log);
    auto* owner = new LoggingComponent(nullptr, "owner", log);
    for (int i = 1; i <= 5; ++i) {
        auto* c = new LoggingComponent(owner, "c" + std::to_string(i), log);
        c->FreeNotification(&listener);
        c->FreeNotification(&listener);  // asked twice, told once
    }
    ASSERT_EQ(owner->ComponentCount(), 5);
    EXPECT_EQ(owner->FindComponent("C3"), owner->Components(2));
    delete owner;
    // Only the listener appears as hearing: the owner and its five components were all marked as
    // being destroyed before the first notice.
    const std::vector<std::string> expected = {
        "free owner",
        "free c5", "listener heard c5", "free c4", "listener heard c4", "free c3", "listener heard c3",
        "free c2", "listener heard c2", "free c1", "listener heard c1",
    };
    EXPECT_EQ(log, expected);
}

TEST(Component, ComponentFreedOnItsOwnLeavesItsOwnerFirst) {
    std::vector<std::string> log;
    auto* owner = new LoggingComponent(nullptr, "owner", log);
    std::vector<LoggingComponent*> owned;
    for (int i = 1; i <= 5; ++i) owned.push_back(new LoggingComponent(owner, "c" + std::to_string(i), log));
    // c2 and c4 are now both siblings and partners, so two routes lead to the same listener, and
    // the count of one below checks that it is told once.
    owned[1]->FreeNotification(owned[3]);
    delete owned[1];  // as a directory frees a database it does not own
    EXPECT_EQ(owner->ComponentCount(), 4);
    // The owner, its other components and the partner each hear it once.
    EXPECT_EQ(std::count(log.begin(), log.end(), "c4 heard c2"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "owner heard c2"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "c1 heard c2"), 1);
    log.clear();
    delete owner;  // the sanitizers catch a second free of c2
    // No notices here, as everything under the owner is marked. c4 is freed without reaching for
    // c2, whose end had removed the link.
    EXPECT_EQ(log, (std::vector<std::string>{"free owner", "free c5", "free c4", "free c3", "free c1"}));

    LoggingComponent a(nullptr, "a", log);
    new LoggingComponent(&a, "a1", log);
    auto* second = new LoggingComponent(&a, "a2", log);
    // A1 matches the sibling a1, and the check throws before the new name is stored.
    EXPECT_THROW(second->SetName("A1"), EDatabaseError);
    EXPECT_EQ(second->Name(), "a2");
}

TEST(Component, LoadingEndsWithLoadedOnEveryComponentOwnedOnesFirst) {
    std::vector<std::string> log;
    LoggingComponent owner(nullptr, "owner", log);
    new LoggingComponent(&owner, "c1", log);
    new LoggingComponent(&owner, "c2", log);
    owner.BeginLoading();
    EXPECT_TRUE(owner.Components(1)->ComponentState().Contains(csLoading));
    owner.EndLoading();
    // An entry would end in "while loading" if csLoading were still set when Loaded ran.
    EXPECT_EQ(log, (std::vector<std::string>{"loaded c1", "loaded c2", "loaded owner"}));
    EXPECT_FALSE(owner.Components(0)->ComponentState().Contains(csLoading));
}

// A connection that records its steps; DoConnect fails while Fail is set.
class RecordingConnection : public TCustomConnection {
public:
    RecordingConnection(TComponent* Owner, std::vector<std::string>& Log) : TCustomConnection(Owner), Log(Log) {
        // The handlers need this->Log, because plain Log would name the constructor's parameter,
        // which the lambdas do not capture.
        BeforeConnect = [this](TCustomConnection&) { this->Log.push_back("BeforeConnect"); };
        AfterConnect = [this](TCustomConnection&) { this->Log.push_back("AfterConnect"); };
        BeforeDisconnect = [this](TCustomConnection&) { this->Log.push_back("BeforeDisconnect"); };
        AfterDisconnect = [this](TCustomConnection&) { this->Log.push_back("AfterDisconnect"); };
    }
    // Close must run here: in the base destructor the virtual calls would no longer reach this
    // class.
    ~RecordingConnection() override { Close(); }
    bool Fail = false;

protected:
    bool GetConnected() override { return IsOpen; }
    void DoConnect() override {
        Log.push_back("DoConnect");
        if (Fail) DatabaseError("cannot open");
        IsOpen = true;
    }
    void DoDisconnect() override {
        Log.push_back("DoDisconnect");
        IsOpen = false;
    }

private:
    std::vector<std::string>& Log;
    bool IsOpen = false;
};

TEST(Connection, ConnectedSetWhileLoadingConnectsWhenLoadingEnds) {
    std::vector<std::string> log;
    TComponent form(nullptr);
    auto* connection = new RecordingConnection(&form, log);
    form.BeginLoading();
    connection->SetConnected(true);
    // SetConnected only stored the value, since the connection carries csLoading as a component
    // owned by the form.
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(connection->Connected());
    form.EndLoading();
    EXPECT_EQ(log, (std::vector<std::string>{"BeforeConnect", "DoConnect", "AfterConnect"}));
    EXPECT_TRUE(connection->Connected());
    connection->Open();  // already connected: nothing
    log.clear();
    connection->Close();
    EXPECT_EQ(log, (std::vector<std::string>{"BeforeDisconnect", "DoDisconnect", "AfterDisconnect"}));
}

TEST(Connection, FailedConnectLeavesItDisconnected) {
    std::vector<std::string> log;
    RecordingConnection connection(nullptr, log);
    connection.Fail = true;
    EXPECT_THROW(connection.Open(), EDatabaseError);
    EXPECT_EQ(log, (std::vector<std::string>{"BeforeConnect", "DoConnect"}));
    EXPECT_FALSE(connection.Connected());

    // While loading the failure surfaces at EndLoading.
    log.clear();
    connection.BeginLoading();
    connection.SetConnected(true);
    // The connection is its own root here. Loaded retries the stored request, fails again, and
    // passes the exception on because csDesigning is not set.
    EXPECT_THROW(connection.EndLoading(), EDatabaseError);
    EXPECT_FALSE(connection.Connected());

    auto* a = reinterpret_cast<TDataSet*>(&log);  // only the pointer is kept
    connection.RegisterClient(a);
    connection.RegisterClient(a);
    // The second registration finds the pointer in the list and adds nothing.
    EXPECT_EQ(connection.DataSetCount(), 1);
    EXPECT_EQ(connection.DataSets(0), a);
    connection.UnRegisterClient(a);
    EXPECT_EQ(connection.DataSetCount(), 0);
}

}  // namespace
}  // namespace rezezo::dataset
