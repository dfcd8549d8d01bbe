// Scheduled events running beside client connections: the check, the event
// threads, the configuration changes and the connection threads share the
// configuration and the log.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/core/values/date_time.h"
#include "engine/server/server_fixture_testsupport.h"
#include "engine/server/testing/raw_client.h"

namespace {

using namespace rezezo;

// Runs on an event thread, so several events can be in it at once and the counter behind Data has
// to be atomic. The pause stretches each run, which gives the other threads time to overlap with
// it.
void CountEventRun(void* Data, std::string_view, bool& Completed) {
    ++*static_cast<std::atomic<int>*>(Data);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Completed = true;
}

TEST(ScheduledEventThreads, EventsRunBesideTwentyConnections) {
    korvex::testing::ServerEngine Server(1, 40);
    std::atomic<int> Runs{0};
    Server.engine().SetServerScheduledEventHook(&Runs, CountEventRun);
    TEventSchedule Schedule;
    Schedule.RunKind = rtHourly;
    Schedule.StartDate = 0;
    Schedule.EndDate = 2958465;  // 9999-12-31
    // Times are fractions of a day: 0.99999 * 86400 is about 86399.1 seconds, so the window closes
    // just before midnight.
    Schedule.EndTime = 0.99999;
    for (const char* Name : {"One", "Two", "Three"}) ASSERT_TRUE(Server.server().Configuration().AddEvent(Name, Schedule));
    Server.StartListeners();
    const std::uint16_t Port = Server.server().GetMainPort();

    std::atomic<bool> Done{false};
    std::atomic<int> Echoes{0};
    std::vector<std::thread> Clients;
    for (int i = 0; i < 20; ++i)
        Clients.emplace_back([&] {
            rezezo::server::testing::TRawClient Client;
            if (!Client.Connect(Port)) return;
            while (!Done.load())
                if (Client.Send(rezezo::server::testing::TestEcho,
                                [](rezezo::TRemoteItemWriter& W) { W.WriteText("beside"); }) &&
                    Client.Receive(2000) && Client.Header.Code == 0)
                    ++Echoes;
        });
    for (int Check = 0; Check < 40; ++Check) {
        Server.server().CheckScheduledEvents();
        // True for checks 5, 15, 25 and 35, so Two is changed four times while clients and event
        // threads are active. One is left alone.
        if (Check % 10 == 5) {
            Schedule.Description = "changed " + std::to_string(Check);
            Server.server().Configuration().ModifyEvent("Two", Schedule);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Done.store(true);
    for (auto& Client : Clients) Client.join();
    // Must come before the counts: a run still under way could have logged its start but not its
    // completion, and the last comparison would fail.
    Server.engine().Stop();  // joins every event thread still running
    // Three events and at least four runs mean that some event ran more than once.
    EXPECT_GT(Runs.load(), 3);
    EXPECT_GT(Echoes.load(), 0);
    EXPECT_EQ(Server.log().Count("Scheduled event One started"), Server.log().Count("Scheduled event One completed"));
}

}  // namespace
