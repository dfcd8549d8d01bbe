/*
 * Tests how the engine raises errors: the text and context an exception carries, the pending
 * system error that goes with the next raise, the code read from any exception, and the rule of
 * one installed engine per process. Most tests install a fresh engine, fill some context, raise
 * inside CatchEngineError and look at the exception that comes back.
 */
#include "engine/core/data_engine.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "engine/core/data_engine_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

using rezezo::EREZEZOEngineError;
using rezezo::TDataEngine;

using korvex::testing::CatchEngineError;

TEST(DataEngine, MissingFileCarriesItsOSErrorIntoTheNextRaiseOnly) {
    korvex::testing::InstalledEngine Fixture;
    TDataEngine& E = Fixture.engine();
    korvex::testing::TempDir Dir;
    const std::string Path = Dir.file("missing.dat");

    // A real failing open sets errno, which SetOSError reads; nothing that could change errno may
    // come between the two.
    ASSERT_EQ(::open(Path.c_str(), O_RDONLY), -1);
    ASSERT_EQ(E.SetOSError(), rezezo::REZEZO_OSENOENT);

    const EREZEZOEngineError First = CatchEngineError([&] {
        E.RaiseError(rezezo::REZEZO_OSENOENT, "", "", "", Path, "", "", "", "", "", 0, 0);
    });
    EXPECT_EQ(First.OSErrorCode, 2);
    EXPECT_EQ(First.ErrorTableName, Path);
    EXPECT_EQ(std::string(First.what()),
              "REZEZO Engine Error # 11010 Table or backup file '" + Path + "' does not exist");

    // The same raise again, with no new system error: the first one used up the pending code.
    const EREZEZOEngineError Second = CatchEngineError([&] {
        E.RaiseError(rezezo::REZEZO_OSENOENT, "", "", "", Path, "", "", "", "", "", 0, 0);
    });
    EXPECT_EQ(Second.OSErrorCode, 0);
}

// Raises once with every field filled and then with none, so anything left over from the first
// raise shows up in the second.
TEST(DataEngine, RaiseWithoutContextCarriesNothing) {
    korvex::testing::InstalledEngine Fixture;
    TDataEngine& E = Fixture.engine();
    // Leave context in the record first: the next raise must not inherit it.
    E.SetSocketError(104);
    CatchEngineError([&] { E.RaiseError(9729, "s", "u", "d", "t", "f", "i", "m", "p", "e", 1, 2); });

    const EREZEZOEngineError Error =
        CatchEngineError([&] { E.RaiseError(15001, "", "", "", "", "", "", "", "", "", 0, 0); });
    EXPECT_STREQ(Error.what(), "REZEZO Engine Error # 15001 Error compressing data");
    EXPECT_EQ(Error.OSErrorCode, 0);
    EXPECT_EQ(Error.SocketErrorCode, 0);
    EXPECT_EQ(Error.ErrorServerName + Error.ErrorUserName + Error.ErrorDatabaseName +
                  Error.ErrorTableName + Error.ErrorFieldName + Error.ErrorIndexName +
                  Error.ErrorMessage + Error.ErrorProcedureName + Error.ErrorEventName,
              "");
    EXPECT_EQ(Error.ErrorLine, 0);
    EXPECT_EQ(Error.ErrorColumn, 0);
}

TEST(DataEngine, RecordFilledByHandIsRaisedAsItStands) {
    korvex::testing::InstalledEngine Fixture;
    TDataEngine& E = Fixture.engine();
    rezezo::TErrorRecord Record;
    Record.ErrorCode = 11288;
    Record.UserName = "ana";
    Record.DatabaseName = "blagajna";
    Record.ServerName = "127.0.0.1";
    Record.SocketError = 111;

    // The lock keeps the record from being changed between filling it and raising from it.
    // RaiseEngineError takes just the code; the names come from the record as set by hand.
    E.LockErrorRecord();
    E.SetErrorRecord(Record);
    const EREZEZOEngineError Error = CatchEngineError([] { rezezo::RaiseEngineError(11288); });
    E.UnlockErrorRecord();
    EXPECT_STREQ(Error.what(),
                 "REZEZO Engine Error # 11288 The user 'ana' is not authorized to perform this "
                 "operation with the database 'blagajna' on the database server at '127.0.0.1'");
    EXPECT_EQ(Error.SocketErrorCode, 111);

    // With the record cleared, the same message is still built, with empty names in its places.
    E.ClearErrorRecord();
    EXPECT_EQ(E.ErrorMessage(11288),
              "The user '' is not authorized to perform this operation with the database '' on "
              "the database server at ''");
}

struct NotAStdException {};

TEST(DataEngine, ExceptionErrorCodeReadsAnyException) {
    korvex::testing::InstalledEngine Fixture;
    TDataEngine& E = Fixture.engine();
    // Runs the given function and reads the code of whatever it throws. The final 0 means that
    // nothing was thrown, which none of the expected codes equals.
    const auto CodeOf = [](auto&& Throw) {
        try {
            Throw();
        } catch (...) {
            return TDataEngine::ExceptionErrorCode(std::current_exception());
        }
        return rezezo::TErrorCode{0};
    };
    EXPECT_EQ(CodeOf([&] { E.RaiseError(9729, "", "", "", "t", "", "i", "", "", "", 0, 0); }), 9729);
    // Everything that is not an engine error gets the one code 11047: a standard exception, an
    // int, a plain struct and even a null exception pointer.
    EXPECT_EQ(CodeOf([] { throw std::runtime_error("disk"); }), 11047);
    EXPECT_EQ(CodeOf([] { throw 42; }), 11047);
    EXPECT_EQ(CodeOf([] { throw NotAStdException{}; }), 11047);
    EXPECT_EQ(TDataEngine::ExceptionErrorCode(nullptr), 11047);
}

// Needs a process in which no engine is installed at the start, so every other test must leave
// none behind.
TEST(DataEngine, ThereIsOnlyEverOneInstalledEngine) {
    EXPECT_THROW(rezezo::Engine(), std::logic_error);
    {
        korvex::testing::InstalledEngine Fixture;
        EXPECT_EQ(&rezezo::Engine(), &Fixture.engine());
        // Constructing a second engine is allowed. Installing it is refused, and so is
        // uninstalling it, since it is not the installed one; the first stays in place.
        TDataEngine Second;
        EXPECT_THROW(rezezo::InstallEngine(Second), std::logic_error);
        EXPECT_THROW(rezezo::UninstallEngine(Second), std::logic_error);
        EXPECT_EQ(&rezezo::Engine(), &Fixture.engine());
    }
    // Destroyed while installed: it removed itself, so a new one may come.
    EXPECT_THROW(rezezo::Engine(), std::logic_error);
    TDataEngine Next;
    rezezo::InstallEngine(Next);
    EXPECT_EQ(&rezezo::Engine(), &Next);
    rezezo::UninstallEngine(Next);
    EXPECT_THROW(rezezo::Engine(), std::logic_error);
}

}  // namespace
