/*
 * Checks that error context belongs to the thread that set it, first with two threads raising at
 * full speed on one engine and then with two threads in a fixed order.
 */
#include "engine/core/data_engine.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <string>
#include <thread>

#include "engine/core/data_engine_testsupport.h"

namespace {

using rezezo::EREZEZOEngineError;
using rezezo::TDataEngine;

// Raises Count errors with a context of its own and counts the raises whose
// exception showed anything else.
int RaiseMany(TDataEngine& E, const std::string& Tag, int OSError, int Count) {
    // Counted and returned instead of checked on the spot, so the test reports one number per
    // thread.
    int Wrong = 0;
    for (int I = 0; I < Count; ++I) {
        const std::string Table = Tag + "-" + std::to_string(I);
        // SetOSError reads errno, so it is set right before, on each round.
        errno = OSError;
        E.SetOSError();
        const EREZEZOEngineError Error = korvex::testing::CatchEngineError([&] {
            E.RaiseError(rezezo::REZEZO_KEYVIOL, Tag, Tag, Tag, Table, Tag, Tag, Tag, Tag, Tag, I,
                         OSError);
        });
        const std::string Want = "REZEZO Engine Error # 9729 Duplicate key found in the index '" +
                                 Tag + "' of the table '" + Table + "'";
        // The table name and line change with every round, so the check also catches context left
        // from an earlier raise of the same thread.
        const bool Own = Error.what() == Want && Error.OSErrorCode == OSError &&
                         Error.ErrorTableName == Table && Error.ErrorServerName == Tag &&
                         Error.ErrorMessage == Tag && Error.ErrorEventName == Tag &&
                         Error.ErrorLine == I && Error.ErrorColumn == OSError;
        Wrong += !Own;
    }
    return Wrong;
}

TEST(DataEngineThreads, ConcurrentRaisesKeepTheirOwnContext) {
    korvex::testing::InstalledEngine Fixture;
    TDataEngine& E = Fixture.engine();
    // The threads use different tags and error codes, so a mixed-up field cannot pass unnoticed.
    auto A = std::async(std::launch::async, RaiseMany, std::ref(E), "alpha", EACCES, 10000);
    auto B = std::async(std::launch::async, RaiseMany, std::ref(E), "beta", EXDEV, 10000);
    EXPECT_EQ(A.get(), 0);
    EXPECT_EQ(B.get(), 0);
}

TEST(DataEngineThreads, PendingOSErrorStaysWithItsThread) {
    korvex::testing::InstalledEngine Fixture;
    TDataEngine& E = Fixture.engine();
    const auto RaiseOSError = [&] {
        return korvex::testing::CatchEngineError([&] {
                   E.RaiseError(rezezo::REZEZO_OSENOENT, "", "", "", "t", "", "", "", "", "", 0, 0);
               }).OSErrorCode;
    };

    // The promises fix the order: the setter leaves its error pending, this thread raises and must
    // see 0, and only then does the setter raise and find its own ENOENT.
    std::promise<void> Set, OtherRaised;
    std::thread Setter([&] {
        errno = ENOENT;
        E.SetOSError();
        Set.set_value();
        OtherRaised.get_future().wait();
        EXPECT_EQ(RaiseOSError(), ENOENT);
    });
    Set.get_future().wait();
    EXPECT_EQ(RaiseOSError(), 0);
    OtherRaised.set_value();
    Setter.join();
}

}  // namespace
