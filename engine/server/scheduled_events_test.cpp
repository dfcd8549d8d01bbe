// Scheduled events on a real server engine with the local clock set by the
// test: which checks start a run, what a run logs and stores, and that the
// server waits for its event threads when it stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "engine/core/little_endian.h"
#include "engine/core/values/date_time.h"
#include "engine/server/server_fixture_testsupport.h"
#include "engine/server/server_log_record.h"

namespace {

using namespace rezezo;
using korvex::testing::ServerEngine;

// Shared by the test thread, which sets the time, and the event threads, which read the clock
// inside the handler, so it has to be atomic. It holds the date-time as a plain double, and time
// moves only when a test stores a new value.
std::atomic<double> EventClock{0};

// The encode results are dereferenced unchecked, so callers must pass a date and time that exist.
TDateTime EventAt(int Year, int Month, int Day, int Hour = 0, int Minute = 0) {
    return ComposeDateTime(*TryEncodeDate(Year, Month, Day), *TryEncodeTime(Hour, Minute, 0, 0));
}

// Gives a time of day without a date, which can serve as a window bound or be added to a whole
// day.
TDateTime EventTime(int Hour, int Minute, int Second = 0) { return *TryEncodeTime(Hour, Minute, Second, 0); }

// What the application's handler does, and what it saw.
struct EventHandler {
    // Complete sets the flag, Leave returns with it still false, Throw raises an error, and Block
    // waits for Release() before completing.
    enum TMode { Complete, Leave, Throw, Block };
    std::atomic<TMode> Mode{Complete};
    std::atomic<int> Calls{0};
    std::atomic<int> Sleeps{0};  // ms to sleep before answering
    std::mutex Lock;
    std::condition_variable Changed;
    // Guarded by Lock and never set back, so after Release() later runs in Block mode complete
    // without waiting.
    bool Released = false;
    std::vector<TDateTime> CalledAt;

    void Release() {
        std::lock_guard<std::mutex> Guard(Lock);
        Released = true;
        Changed.notify_all();
    }
    static void Run(void* Data, std::string_view, bool& Completed) {
        // Data is the fixture's Handler as registered in SetUp, so that object must outlive every
        // event thread.
        auto& Self = *static_cast<EventHandler*>(Data);
        EXPECT_FALSE(Completed);
        {
            // The guard ends with this inner scope. Holding it further would make the Block case
            // lock the same mutex twice, and would keep Release() out during a sleep.
            std::lock_guard<std::mutex> Guard(Self.Lock);
            Self.CalledAt.push_back(LocalNow());
        }
        // Counted before the sleep or wait, so a test that sees the count rise knows the handler
        // has been entered, not that it has finished.
        ++Self.Calls;
        if (Self.Sleeps.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(Self.Sleeps.load()));
        switch (Self.Mode.load()) {
            case Complete: Completed = true; break;
            case Leave: break;
            case Throw: throw std::runtime_error("disk full");
            case Block: {
                std::unique_lock<std::mutex> Guard(Self.Lock);
                // The predicate covers a Release() that came before this wait as well as spurious
                // wakeups.
                Self.Changed.wait(Guard, [&] { return Self.Released; });
                Completed = true;
                break;
            }
        }
    }
};

class ScheduledEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock is replaced before the server is built, so the server starts on test time. The
        // old clock is kept for TearDown.
        Previous = SetLocalClock([] { return TDateTime(EventClock.load()); });
        EventClock.store(EventAt(2026, 1, 1));
        Server = std::make_unique<ServerEngine>();
        Server->engine().SetServerScheduledEventHook(&Handler, EventHandler::Run);
    }
    void TearDown() override {
        // The server goes first, while the test clock and Handler still exist, because its event
        // threads use both.
        Server.reset();
        SetLocalClock(Previous);
    }
    // Fetched anew on each use, since stopping the engine frees the configuration. Don't keep the
    // reference across a Stop() and Start().
    TConfiguration& Config() { return Server->server().Configuration(); }

    // One check at Now, then waits until every run it started has ended.
    int CheckAt(TDateTime Now) {
        // Returns how many handler calls this check caused, as the difference of two counts. That
        // holds only if no earlier run is still about to enter the handler, which the wait at the
        // end of each call takes care of.
        EventClock.store(Now);
        const int Before = Handler.Calls.load();
        Server->server().CheckScheduledEvents();
        WaitIdle();
        return Handler.Calls.load() - Before;
    }
    // Polls each event up to 2000 times at 5 ms, so about 10 seconds per event, and then returns
    // even if the run has not ended. A run that is blocked must be released first.
    void WaitIdle() {
        std::vector<std::string> Names;
        Config().GetEventNames(Names);
        for (const std::string& Name : Names)
            for (int Tries = 0; Tries < 2000 && IsRunning(Name); ++Tries)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // An unknown name counts as not running.
    bool IsRunning(const std::string& Name) {
        TEventSchedule Schedule;
        TDateTime LastRun = 0;
        bool Running = false;
        return Config().GetEvent(Name, Schedule, LastRun, Running) && Running;
    }
    // Zero means that no run has completed yet.
    TDateTime LastRunOf(const std::string& Name) {
        TEventSchedule Schedule;
        TDateTime LastRun = 0;
        bool Running = false;
        EXPECT_TRUE(Config().GetEvent(Name, Schedule, LastRun, Running));
        return LastRun;
    }

    // The date range 2020 to 2030 encloses every day the tests check, so the time window and the
    // kind decide unless a test narrows the dates itself.
    static TEventSchedule Schedule(std::uint8_t Kind, TDateTime Start, TDateTime End, std::uint16_t Interval = 0) {
        TEventSchedule S;
        S.RunKind = Kind;
        S.StartDate = EventAt(2020, 1, 1);
        S.EndDate = EventAt(2030, 12, 31);
        S.StartTime = Start;
        S.EndTime = End;
        S.Interval = Interval;
        return S;
    }

    TLocalClock Previous;
    EventHandler Handler;
    std::unique_ptr<ServerEngine> Server;
};

TEST_F(ScheduledEventsTest, DailyRunsOncePerDayAtTheStartOfItsWindow) {
    ASSERT_TRUE(Config().AddEvent("Backup", Schedule(rtDaily, EventTime(2, 0), EventTime(3, 0), 1)));
    EXPECT_EQ(CheckAt(EventAt(2026, 3, 1, 1, 59)), 0);  // before the window
    EXPECT_EQ(CheckAt(EventAt(2026, 3, 1, 2, 0)), 1);
    EXPECT_EQ(LastRunOf("Backup"), EventAt(2026, 3, 1, 2, 0));
    for (int Minute : {1, 30, 59}) EXPECT_EQ(CheckAt(EventAt(2026, 3, 1, 2, Minute)), 0) << Minute;
    EXPECT_EQ(CheckAt(EventAt(2026, 3, 1, 3, 1)), 0);  // after the window
    EXPECT_EQ(CheckAt(EventAt(2026, 3, 2, 1, 59)), 0);
    EXPECT_EQ(CheckAt(EventAt(2026, 3, 2, 2, 0)), 1);
    EXPECT_EQ(CheckAt(EventAt(2026, 3, 2, 2, 1)), 0);

    // The entries of a completed run: category 15, no connection.
    const auto Records = Server->log().Records();
    std::vector<std::string> Ours;
    for (const auto& Record : Records) {
        const std::string Message = korvex::testing::LogRecordText(Record, server::LogMessageOffset);
        // The server logs other things too; only event messages are compared.
        if (Message.rfind("Scheduled event", 0) != 0) continue;
        Ours.push_back(Message);
        EXPECT_EQ(Record.Bytes[server::LogCategoryOffset], lcScheduledEvent);
        EXPECT_EQ(Record.Bytes[server::LogEntryTypeOffset], leInformation);
        EXPECT_EQ(GetLittleEndian<std::uint32_t>(&Record.Bytes[server::LogThreadIdOffset]), 0u);
        EXPECT_EQ(GetLittleEndian<std::uint32_t>(&Record.Bytes[server::LogSessionOffset]), 0u);
        EXPECT_EQ(GetLittleEndian<std::uint16_t>(&Record.Bytes[server::LogRequestCodeOffset]), 0u);
        EXPECT_EQ(GetLittleEndian<std::int64_t>(&Record.Bytes[server::LogClientVersionOffset]), 0);
    }
    // Two days with one run each give four entries. Their order is fixed because CheckAt waits for
    // a run to end before the next check.
    EXPECT_EQ(Ours, (std::vector<std::string>{"Scheduled event Backup started", "Scheduled event Backup completed",
                                              "Scheduled event Backup started", "Scheduled event Backup completed"}));
}

TEST_F(ScheduledEventsTest, HourlyWithIntervalZeroRunsAtEveryCheckInItsWindow) {
    ASSERT_TRUE(Config().AddEvent("Sync", Schedule(rtHourly, EventTime(8, 0), EventTime(9, 0), 0)));
    for (int Minute : {0, 1, 2, 30, 59}) EXPECT_EQ(CheckAt(EventAt(2026, 3, 1, 8, Minute)), 1) << Minute;
    EXPECT_EQ(CheckAt(EventAt(2026, 3, 1, 9, 1)), 0);
    EXPECT_EQ(LastRunOf("Sync"), EventAt(2026, 3, 1, 8, 59));  // an hourly run stores its own time
}

TEST_F(ScheduledEventsTest, ARunThatDidNotCompleteOrThrewStaysDue) {
    ASSERT_TRUE(Config().AddEvent("Backup", Schedule(rtDaily, EventTime(2, 0), EventTime(3, 0), 1)));
    Handler.Mode = EventHandler::Leave;
    EXPECT_EQ(CheckAt(EventAt(2026, 3, 1, 2, 0)), 1);
    // Only a completed run moves the last run time. It is still 0 here, so the check one minute
    // later starts the event again.
    EXPECT_EQ(LastRunOf("Backup"), 0);
    EXPECT_EQ(Server->log().Count("Scheduled event Backup did not complete"), 1u);
    Handler.Mode = EventHandler::Throw;
    EXPECT_EQ(CheckAt(EventAt(2026, 3, 1, 2, 1)), 1);
    EXPECT_EQ(LastRunOf("Backup"), 0);
    bool Logged = false;
    for (const auto& Record : Server->log().Records())
        if (korvex::testing::LogRecordText(Record, server::LogMessageOffset) ==
            "Scheduled event Backup error [disk full]") {
            Logged = true;
            EXPECT_EQ(Record.Bytes[server::LogEntryTypeOffset], leError);
            EXPECT_EQ(Record.Bytes[server::LogCategoryOffset], lcScheduledEvent);
        }
    EXPECT_TRUE(Logged);
    Handler.Mode = EventHandler::Complete;
    // The first completion, at 2:02, ends the retries: the check at 2:03 is in the window but
    // finds nothing due.
    EXPECT_EQ(CheckAt(EventAt(2026, 3, 1, 2, 2)), 1);
    EXPECT_EQ(CheckAt(EventAt(2026, 3, 1, 2, 3)), 0);
}

TEST_F(ScheduledEventsTest, SchedulesThatNeverRun) {
    auto Weekly = Schedule(rtWeekly, EventTime(0, 0), EventTime(23, 59), 0);  // no day flags
    // A window whose end lies before its start does not wrap past midnight. If it did, 12:30 and
    // 23:30 would fall inside 3:00 to 2:00 and the loop below would see runs.
    auto Backwards = Schedule(rtDaily, EventTime(3, 0), EventTime(2, 0), 0);
    auto Day31 = Schedule(rtMonthly, EventTime(0, 0), EventTime(23, 59));
    Day31.Months.fill(true);
    Day31.DayOfMonth = 31;
    auto Day0 = Day31;
    Day0.DayOfMonth = 0;
    auto Day37 = Day31;
    // One above 36, the value that selects the last given weekday of the month; 37 matches no day.
    Day37.DayOfMonth = 37;
    Day37.Weekday = 6;
    auto OutsideDates = Schedule(rtOnce, EventTime(0, 0), EventTime(23, 59));
    // Starts after the last day checked, so the date range alone keeps this event from running.
    OutsideDates.StartDate = EventAt(2026, 5, 1);
    ASSERT_TRUE(Config().AddEvent("Weekly", Weekly));
    ASSERT_TRUE(Config().AddEvent("Backwards", Backwards));
    ASSERT_TRUE(Config().AddEvent("Day31", Day31));
    ASSERT_TRUE(Config().AddEvent("Day0", Day0));
    ASSERT_TRUE(Config().AddEvent("Day37", Day37));
    ASSERT_TRUE(Config().AddEvent("OutsideDates", OutsideDates));
    for (int Day = 1; Day <= 30; ++Day)  // April has 30 days
        for (int Hour : {2, 12, 23}) EXPECT_EQ(CheckAt(EventAt(2026, 4, Day, Hour, 30)), 0) << Day << " " << Hour;
}

TEST_F(ScheduledEventsTest, MonthlyOnTheLastFridayRunsOnceOnThatDayInChosenMonths) {
    auto LastFriday = Schedule(rtMonthly, EventTime(2, 0), EventTime(3, 0));
    // 36 stands for the last occurrence of Weekday in the month, and Weekday 6 is Friday: 30
    // January and 27 March in 2026.
    LastFriday.DayOfMonth = 36;
    LastFriday.Weekday = 6;
    // Months is indexed from 0. February stays off, so its last Friday, the 27th, must not appear
    // among the runs.
    LastFriday.Months[0] = LastFriday.Months[2] = true;  // January and March
    ASSERT_TRUE(Config().AddEvent("Close", LastFriday));
    std::vector<TDateTime> Runs;
    // A step of 1 is one day. Each day is checked three times inside the window, so a second run
    // on the same day would add an entry.
    for (TDateTime Day = EventAt(2026, 1, 1); Day <= EventAt(2026, 3, 31); Day += 1)
        for (int Minute : {0, 10, 59})
            if (CheckAt(Day + EventTime(2, Minute)) > 0) Runs.push_back(Day + EventTime(2, Minute));
    EXPECT_EQ(Runs, (std::vector<TDateTime>{EventAt(2026, 1, 30, 2, 0), EventAt(2026, 3, 27, 2, 0)}));

    // A run that did not complete is tried again within the window.
    Handler.Mode = EventHandler::Leave;
    EXPECT_EQ(CheckAt(EventAt(2027, 1, 29, 2, 0)), 1);
    EXPECT_EQ(CheckAt(EventAt(2027, 1, 29, 2, 1)), 1);
}

TEST_F(ScheduledEventsTest, OnceRunsOnlyAgainAfterDeleteAndAdd) {
    const auto Once = Schedule(rtOnce, EventTime(0, 0), EventTime(23, 59));
    ASSERT_TRUE(Config().AddEvent("Migrate", Once));
    EXPECT_EQ(CheckAt(EventAt(2026, 3, 1, 10, 0)), 1);
    EXPECT_EQ(CheckAt(EventAt(2026, 3, 1, 10, 1)), 0);
    auto Changed = Once;
    Changed.StartTime = EventTime(11, 0);
    // Modifying keeps the last run, so the event stays spent even at its new start time of 11:00.
    // Deleting it drops that record, and the event added under the same name is due again.
    ASSERT_TRUE(Config().ModifyEvent("Migrate", Changed));
    EXPECT_EQ(CheckAt(EventAt(2026, 3, 2, 11, 0)), 0);
    ASSERT_TRUE(Config().DeleteEvent("Migrate"));
    ASSERT_TRUE(Config().AddEvent("Migrate", Changed));
    EXPECT_EQ(CheckAt(EventAt(2026, 3, 2, 11, 0)), 1);
}

TEST_F(ScheduledEventsTest, LastRunSurvivesAReloadOfTheConfiguration) {
    ASSERT_TRUE(Config().AddEvent("Backup", Schedule(rtDaily, EventTime(2, 0), EventTime(3, 0), 1)));
    EXPECT_EQ(CheckAt(EventAt(2026, 3, 1, 2, 5)), 1);
    Server->engine().Stop();
    Server->Start();
    // The check was at 2:05, but a daily run stores the start of its window, 2:00.
    EXPECT_EQ(LastRunOf("Backup"), EventAt(2026, 3, 1, 2, 0));
    EXPECT_EQ(CheckAt(EventAt(2026, 3, 1, 2, 6)), 0);
}

TEST_F(ScheduledEventsTest, ChecksWhileARunIsUnderWayStartNoSecondRun) {
    ASSERT_TRUE(Config().AddEvent("Slow", Schedule(rtHourly, EventTime(0, 0), EventTime(23, 59), 0)));
    Handler.Mode = EventHandler::Block;
    // CheckAt can't be used here: it would wait for a run that ends only after Release().
    EventClock.store(EventAt(2026, 3, 1, 10, 0));
    Server->server().CheckScheduledEvents();
    // The flag is set before the thread runs: a check at once sees it.
    EXPECT_TRUE(IsRunning("Slow"));
    Server->server().CheckScheduledEvents();
    // With interval 0 a later minute would be due again, so only the running flag holds back a
    // second run.
    EventClock.store(EventAt(2026, 3, 1, 10, 1));
    Server->server().CheckScheduledEvents();
    Handler.Release();
    WaitIdle();
    EXPECT_EQ(Handler.Calls.load(), 1);
    EXPECT_EQ(Server->log().Count("Scheduled event Slow started"), 1u);
    // The next check joins the finished thread.
    EXPECT_EQ(CheckAt(EventAt(2026, 3, 1, 10, 2)), 1);
    Server->server().CheckScheduledEvents();
    // The last check may itself start a run, so one thread is allowed; more would mean that
    // finished threads pile up.
    EXPECT_LE(Server->server().EventThreadCount(), 1u);
}

TEST_F(ScheduledEventsTest, StopWaitsForARunningEvent) {
    ASSERT_TRUE(Config().AddEvent("Slow", Schedule(rtHourly, EventTime(0, 0), EventTime(23, 59), 0)));
    // Long enough for Stop() to be called while the handler is still sleeping.
    Handler.Sleeps = 2000;
    EventClock.store(EventAt(2026, 3, 1, 10, 0));
    Server->server().CheckScheduledEvents();
    // Waits up to about 2 seconds for the handler to be entered, so that Stop() meets a run under
    // way and not one yet to begin.
    for (int Tries = 0; Tries < 1000 && Handler.Calls.load() == 0; ++Tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(Handler.Calls.load(), 1);
    Server->engine().Stop();  // frees the configuration the run marks its end in
    // Checked with no wait in between: the entry can be there only if Stop() returned after the
    // run had ended.
    EXPECT_EQ(Server->log().Count("Scheduled event Slow completed"), 1u);
    Server->Start();
    // Read after the restart, so the run's end was also stored before the configuration was freed.
    EXPECT_EQ(LastRunOf("Slow"), EventAt(2026, 3, 1, 10, 0));
}

}  // namespace
