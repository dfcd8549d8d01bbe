/*
 * Checks session components against the local engine: how starting one brings up the engine and
 * the default session, how settings reach the engine session, how table passwords are asked for,
 * how sessions are named, and how a wrapper follows an engine session. A component holds its
 * settings while inactive and hands them to its TDataSession on activation; from then on the
 * setters reach that session directly. Several tests depend on this order, since connection
 * settings and names are refused while active and password calls are refused while inactive.
 * GlobalSession() and GlobalEngine() are shared by the components in a test, so session counts
 * include the default session.
 */
#include "engine/dataset/rezezo_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/data_directory_testsupport.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/dataset/component_layer_testsupport.h"

namespace rezezo::dataset {
namespace {

using korvex::testing::ComponentLayerTest;
using korvex::testing::RecordingServerFactory;

using korvex::testing::DatabaseErrorMessage;

using SessionComponent = ComponentLayerTest;

// Two sessions exist in the engine after one SetActive call, and stopping the named one leaves the
// default session running, so the count goes from 2 to 1.
TEST_F(SessionComponent, ActivatingANamedSessionStartsTheEngineAndTheDefaultSessionFirst) {
    std::vector<std::string> Order;
    TREZEZOSession Pos(nullptr);
    Pos.SetSessionName("POS");
    GlobalSession().OnStartup = [&](TREZEZOSession&) { Order.push_back("Default"); };
    Pos.OnStartup = [&](TREZEZOSession&) { Order.push_back("POS"); };
    Pos.SetActive(true);
    EXPECT_TRUE(GlobalEngine().Active());
    ASSERT_TRUE(GlobalSession().Active());
    // The start event of POS comes before it asks for the default session.
    EXPECT_EQ(Order, (std::vector<std::string>{"POS", "Default"}));
    EXPECT_EQ(Engine().SessionCount(), 2u);
    const std::string PosName = Pos.DataSession()->SessionName;
    const std::string DefaultName = GlobalSession().DataSession()->SessionName;
    // The engine session's name is the component's name, an underscore and digits. The digits
    // differ between sessions.
    EXPECT_TRUE(PosName.starts_with("POS_")) << PosName;
    EXPECT_TRUE(DefaultName.starts_with("Default_")) << DefaultName;
    // Needed beside the digit check below: find_first_not_of also returns npos when nothing
    // follows "POS_", so the length proves there is at least one digit.
    EXPECT_GT(PosName.size(), 4u);
    EXPECT_EQ(PosName.find_first_not_of("0123456789", 4), std::string::npos) << PosName;
    // 4 and 8 are the lengths of "POS_" and "Default_", so only the digits are compared.
    EXPECT_NE(PosName.substr(4), DefaultName.substr(8));
    Pos.SetActive(false);
    EXPECT_EQ(Engine().SessionCount(), 1u);
}

TEST_F(SessionComponent, SettingsClampAndReachTheEngineSessionAtOnce) {
    TREZEZOSession& S = GlobalSession();
    // A value out of range is replaced by a fixed one rather than the nearest limit: 150 steps
    // become 20, although 50 is accepted further down.
    S.SetProgressSteps(150);
    EXPECT_EQ(S.ProgressSteps(), 20);
    S.SetRemoteTimeout(10);
    EXPECT_EQ(S.Remote().RemoteTimeout, 60);
    S.SetRemotePingInterval(0);
    EXPECT_EQ(S.Remote().RemotePingInterval, 30);
    // Set while inactive, so the check after the start shows that activation carries the setting
    // over.
    S.SetLockProtocol(TLockProtocol::lpOptimistic);

    S.SetActive(true);
    TDataSession& Data = *S.DataSession();
    EXPECT_EQ(Data.GetLockProtocol(), TLockProtocol::lpOptimistic);
    EXPECT_EQ(Data.GetLockRetryCount(), 2);  // from the fixture
    const std::string Other = Dir.file("private");
    S.SetPrivateDir(Other);
    // The directory comes back with a trailing slash added, whatever form the caller used.
    EXPECT_EQ(Data.StoredPrivateDir(), Other + "/");
    S.SetProgressSteps(50);
    EXPECT_EQ(Data.GetProgressSteps(), 50);
    S.SetStrictChangeDetection(true);
    EXPECT_TRUE(Data.GetStrictChangeDetection());

    const std::string ActiveError = "Cannot perform this operation on an active session";
    EXPECT_EQ(DatabaseErrorMessage([&] { S.SetRemoteHost("server"); }), ActiveError);
    // The refused setter must not have stored "server" before it raised.
    EXPECT_EQ(S.Remote().RemoteHost, "");
    EXPECT_EQ(DatabaseErrorMessage([&] { S.SetSessionType(TSessionType::stRemote); }), ActiveError);
    EXPECT_EQ(DatabaseErrorMessage([&] { S.SetSessionName("Other"); }), ActiveError);
    S.SetActive(false);
    // Passwords are held by the engine session, so the calls are refused when there is none to
    // hold them.
    EXPECT_EQ(DatabaseErrorMessage([&] { S.AddTablePassword("geslo"); }),
              "Cannot perform this operation on an inactive session");
    EXPECT_EQ(DatabaseErrorMessage([&] { S.RemoveAllTablePasswords(); }),
              "Cannot perform this operation on an inactive session");
    S.SetActive(true);
    S.AddTablePassword("geslo");
    EXPECT_TRUE(S.DataSession()->PasswordExists("geslo"));
    S.RemoveTablePassword("geslo");
    EXPECT_FALSE(S.DataSession()->PasswordExists("geslo"));
}

TEST_F(SessionComponent, PasswordRequestsAskOnPasswordOrDecline) {
    TREZEZOSession& S = GlobalSession();
    S.SetActive(true);
    TDataSession& Data = *S.DataSession();
    Data.SetInCallback(false);
    // With no OnPassword handler bound the request is declined, which the engine sees as a plain
    // false.
    EXPECT_FALSE(Data.DoPassword());
    int Asked = 0;
    S.OnPassword = [&](TREZEZOSession& Sender, bool& Continue) {
        ++Asked;
        // Unlike in the login event, Continue arrives false here. A handler has to set it to true,
        // or the request counts as declined.
        EXPECT_FALSE(Continue);
        Sender.AddTablePassword("geslo");
        Continue = true;
    };
    EXPECT_TRUE(Data.DoPassword());
    EXPECT_EQ(Asked, 1);
    EXPECT_TRUE(Data.PasswordExists("geslo"));
}

// An encrypted table on disk, opened through a session component that does
// not know its password yet.
TEST_F(SessionComponent, AnEncryptedTableOpensOnceItsPasswordIsAddedOrSupplied) {
    const std::string Path = Dir.path().string();
    // Dereferences DataSession(), so the session passed in must be active.
    const auto OpenDirectory = [&](TREZEZOSession& S) -> TDataDirectory& {
        TOpenDirectoryOptions Options;
        Options.DatabaseName = "Baza";
        Options.Directory = Path;
        return *S.DataSession()->OpenDataDirectory(Options);
    };
    {
        // The table is made by a session of its own, which ends with this block. POS therefore
        // starts without the password that Maker used.
        TREZEZOSession Maker(nullptr);
        Maker.SetSessionName("Maker");
        Maker.SetActive(true);
        korvex::testing::CreateArtikli(OpenDirectory(Maker), "Skrito", "Geslo");
    }
    TREZEZOSession Pos(nullptr);
    Pos.SetSessionName("POS");
    Pos.SetActive(true);
    TDataDirectory& D = OpenDirectory(Pos);
    std::string What;
    try {
        korvex::testing::OpenCounted(D, "Skrito");
        ADD_FAILURE() << "the table opened without its password";
    } catch (const EREZEZOEngineError& E) {
        EXPECT_EQ(E.ErrorCode, REZEZO_NOTSUFFTABLERIGHTS);
        What = E.what();
    }
    EXPECT_NE(What.find("a password is required"), std::string::npos) << What;
    // A failed open must leave no half-opened table in the directory's list.
    EXPECT_TRUE(D.Tables.empty());

    Pos.AddTablePassword("Geslo");
    TDataTable* T = korvex::testing::OpenCounted(D, "Skrito");
    EXPECT_TRUE(T->IsEncrypted());
    korvex::testing::CloseCounted(D, T);

    // Forgotten again: the password event is asked once and what it adds opens the table.
    Pos.RemoveAllTablePasswords();
    int Asked = 0;
    Pos.OnPassword = [&](TREZEZOSession& Sender, bool& Continue) {
        ++Asked;
        Sender.AddTablePassword("Geslo");
        Continue = true;
    };
    // The open itself triggers the event: the handler adds the password while OpenCounted is still
    // running, and that same call then succeeds.
    T = korvex::testing::OpenCounted(D, "Skrito");
    EXPECT_EQ(Asked, 1);
    korvex::testing::CloseCounted(D, T);

    // An event that declines leaves the engine's error.
    Pos.RemoveAllTablePasswords();
    Pos.OnPassword = [&](TREZEZOSession&, bool& Continue) {
        ++Asked;
        Continue = false;
    };
    try {
        korvex::testing::OpenCounted(D, "Skrito");
        ADD_FAILURE() << "the table opened after the event declined";
    } catch (const EREZEZOEngineError& E) {
        EXPECT_EQ(E.ErrorCode, REZEZO_NOTSUFFTABLERIGHTS);
    }
    // Asked is not reset between the two handlers: one request was accepted and one declined, and
    // neither was repeated.
    EXPECT_EQ(Asked, 2);
}

TEST_F(SessionComponent, AutoSessionNamesAndNamingErrors) {
    {
        // Two owners are needed, because an owner that holds an auto-session takes no further
        // session, as the attempt with Third shows.
        TComponent First(nullptr), Second(nullptr);
        First.SetName("Form1");
        Second.SetName("Form2");
        auto* A = new TREZEZOSession(&First);
        A->SetName("REZEZOSession1");
        auto* B = new TREZEZOSession(&Second);
        B->SetName("REZEZOSession1");
        A->SetAutoSessionName(true);
        B->SetAutoSessionName(true);
        // Both components are named REZEZOSession1, and the number added behind the name keeps the
        // session names apart.
        EXPECT_EQ(A->SessionName(), "REZEZOSession1_1");
        EXPECT_EQ(B->SessionName(), "REZEZOSession1_2");
        EXPECT_EQ(DatabaseErrorMessage([&] { A->SetSessionName("x"); }),
                  "Cannot perform this operation on the active auto-session");
        EXPECT_EQ(DatabaseErrorMessage([&] { TREZEZOSession Third(&First); }), "This auto-session already exists");
        // The constructor of Third threw, and the owner still counts one component, so the failed
        // session did not stay registered.
        EXPECT_EQ(First.ComponentCount(), 1);
        delete A;
        TComponent Another(nullptr);
        auto* C = new TREZEZOSession(&Another);
        C->SetName("S");
        C->SetAutoSessionName(true);
        EXPECT_EQ(C->SessionName(), "S_1");
        // Renaming the component renames the auto-session with it: the part before the underscore
        // changes and the number 1 stays.
        C->SetName("Blagajna");
        EXPECT_EQ(C->SessionName(), "Blagajna_1");
        C->SetActive(true);
        EXPECT_EQ(DatabaseErrorMessage([&] { C->SetName("Kuhinja"); }),
                  "Cannot perform this operation on an active session");
        // The refused rename changed neither the component name nor the session name derived from
        // it.
        EXPECT_EQ(C->Name(), "Blagajna");
        EXPECT_EQ(C->SessionName(), "Blagajna_1");
    }
    {
        TComponent Owner(nullptr);
        auto* Only = new TREZEZOSession(&Owner);
        new TREZEZOSession(&Owner);
        // The check works from the other side too: with a second session under the same owner,
        // neither can become the auto-session.
        EXPECT_EQ(DatabaseErrorMessage([&] { Only->SetAutoSessionName(true); }),
                  "The active auto-session can be the only active session");
        EXPECT_FALSE(Only->AutoSessionName());
    }

    TREZEZOSession Pos(nullptr);
    Pos.SetSessionName("POS");
    TREZEZOSession Other(nullptr);
    // Session names are compared without regard to case, so "pos" clashes with "POS". The message
    // quotes the name as it was given.
    EXPECT_EQ(DatabaseErrorMessage([&] { Other.SetSessionName("pos"); }), "Session name 'pos' already exists");
    // The refused name was not stored, so Other is still unnamed and its start fails for that
    // reason.
    EXPECT_EQ(DatabaseErrorMessage([&] { Other.SetActive(true); }), "Session name is missing");
    EXPECT_FALSE(Other.Active());
    EXPECT_TRUE(GlobalEngine().Active());  // the engine starts before the name is checked

    // The engine was left running by the failed start above. It is stopped so that its type can be
    // changed, and so that the last check can tell that the refused remote start did not leave it
    // active.
    GlobalEngine().SetActive(false);
    Other.SetSessionName("Remote");
    Other.SetSessionType(TSessionType::stRemote);
    GlobalEngine().SetEngineType(etServer);
    EXPECT_EQ(DatabaseErrorMessage([&] { Other.SetActive(true); }),
              "Cannot activate a remote session with the server engine");
    EXPECT_FALSE(GlobalEngine().Active());
}

TEST_F(SessionComponent, AFailedRemoteStartLeavesTheSessionInactive) {
    TREZEZOSession Remote(nullptr);
    Remote.SetSessionName("Remote");
    Remote.SetSessionType(TSessionType::stRemote);
    Remote.SetRemoteAddress("127.0.0.1");
    // The start relies on nothing listening on port 1 of the loopback address, so the connect
    // fails before any login.
    Remote.SetRemotePort(1);
    bool Down = false;
    Remote.OnShutdown = [&](TREZEZOSession&) { Down = true; };
    try {
        Remote.SetActive(true);
        ADD_FAILURE() << "the remote start succeeded";
    } catch (const EREZEZOEngineError& E) {
        EXPECT_EQ(E.ErrorCode, 11280);
    }
    EXPECT_FALSE(Remote.Active());
    // OnShutdown runs even though the session never became active.
    EXPECT_TRUE(Down);
    // Only the default session's engine session is left.
    EXPECT_EQ(Engine().SessionCount(), 1u);
}

TEST_F(SessionComponent, AWrapperTakesTheEngineSessionsSettingsAndGoesWithIt) {
    GlobalEngine().SetActive(true);
    TDataSession* Data = nullptr;
    // The engine session is made directly, without a component, and its settings differ from those
    // a new component would bring, so the getters below can only agree by copying.
    Engine().CreateSession(Data);
    Data->SessionName = "Server\xC8";  // Windows-1250
    Data->SetPrivateDir(Dir.path().string());
    Data->SetLockRetryCount(7);
    Data->SetLockWaitTime(9);
    Data->SetProgressSteps(25);
    Data->SetForceBufferFlush(true);
    Data->SetStrictChangeDetection(true);
    Data->SetLockProtocol(TLockProtocol::lpOptimistic);
    auto Wrapper = std::make_unique<TREZEZOSession>(nullptr);
    TREZEZOSession* Raw = Wrapper.get();
    // Attached first, then handed over: after the move the engine session owns the component, and
    // Raw is just a view of it.
    Raw->AttachEngineSession(*Data);
    Data->SetSessionComponent(std::move(Wrapper));
    EXPECT_TRUE(Raw->Active());
    EXPECT_TRUE(Raw->IsWrapper());
    // The engine's single byte C8 in Windows-1250 becomes the two UTF-8 bytes C4 8C, so the
    // component side holds UTF-8.
    EXPECT_EQ(Raw->SessionName(), "Server\xC4\x8C");
    EXPECT_EQ(Raw->PrivateDir(), Dir.path().string() + "/");
    EXPECT_EQ(Raw->LockRetryCount(), 7);
    EXPECT_EQ(Raw->LockWaitTime(), 9);
    EXPECT_EQ(Raw->ProgressSteps(), 25);
    EXPECT_TRUE(Raw->ForceBufferFlush());
    EXPECT_TRUE(Raw->StrictChangeDetection());
    EXPECT_EQ(Raw->LockProtocol(), TLockProtocol::lpOptimistic);
    // The engine session's password hook points back at the component, which is why the two must
    // end together.
    EXPECT_EQ(Data->PasswordHook().Data, Raw);
    const std::size_t Before = GlobalEngine().Sessions().size();
    // Frees the wrapper along with the engine session. Neither Data nor Raw may be used after this
    // line.
    Engine().FreeSession(Data);
    EXPECT_EQ(GlobalEngine().Sessions().size(), Before - 1);
}

}  // namespace
}  // namespace rezezo::dataset
