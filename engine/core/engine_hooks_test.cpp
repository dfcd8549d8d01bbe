// The hook callers with and without installed hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/tables/data_file.h"
#include "engine/core/tables/table_files_testsupport.h"

namespace {

using rezezo::TDataEngine;
using rezezo::TDataSession;
using korvex::testing::InstalledEngine;
using korvex::testing::TTestTableOwner;

// Plays a filter that succeeds: it edits the text in place through the reference, so "ena dva"
// becomes "ena dva x".
void AppendX(void*, std::string_view, std::string_view, std::string& Text) { Text += " x"; }
// Raises without touching the text, so the caller has to fall back on the input it was given.
void FailFilter(void*, std::string_view, std::string_view, std::string&) {
    throw std::runtime_error("filter failed");
}

// Sends the same text through three states of the engine: no hook, a working hook and a failing
// one. Out and OutLength describe the result each time, while Block owns memory only when the hook
// produced a new text.
TEST(EngineHooks, TextIndexFilter) {
    InstalledEngine Fixture;
    TDataEngine& E = Fixture.engine();
    const char In[] = "ena dva";
    const char* Out = nullptr;
    std::uint32_t OutLength = 0;
    std::unique_ptr<char[]> Block;

    // The length 7 counts the letters and the space of "ena dva" without the closing zero.
    E.DoTextIndexFilter("artikli", "Naziv", In, 7, Out, OutLength, Block);
    EXPECT_EQ(Out, In);  // the same memory, no copy
    EXPECT_EQ(OutLength, 7u);
    EXPECT_EQ(Block, nullptr);

    E.SetTextIndexFilterHook(nullptr, AppendX);
    E.DoTextIndexFilter("artikli", "Naziv", In, 7, Out, OutLength, Block);
    ASSERT_NE(Block, nullptr);
    // Out points into Block, so the filtered text lives only as long as Block does.
    EXPECT_EQ(Out, Block.get());
    EXPECT_EQ(std::string(Out, OutLength), "ena dva x");

    E.SetTextIndexFilterHook(nullptr, FailFilter);
    // Out still points into the block freed here and must not be read until the next call sets it
    // again.
    Block.reset();
    E.DoTextIndexFilter("artikli", "Naziv", In, 7, Out, OutLength, Block);
    // The exception from FailFilter does not reach this test; the call ends normally and hands
    // back the original pointer and length.
    EXPECT_EQ(Out, In);
    EXPECT_EQ(OutLength, 7u);
    EXPECT_EQ(Block, nullptr);
}

// Only clears the flag and does not set it, so longer words keep whatever value came in. "in" has
// two bytes and is dropped, "kruh" has four and passes.
void DropShortWords(void*, std::string_view, std::string_view, std::string_view Token,
                    bool& Include) {
    if (Token.size() < 3)
        Include = false;
}
// Clears the flag before raising. A caller that merely swallowed the exception would leave the
// word excluded, so this order shows whether the flag is put back to true.
void FailToken(void*, std::string_view, std::string_view, std::string_view, bool& Include) {
    Include = false;
    throw std::runtime_error("token filter failed");
}

TEST(EngineHooks, TextIndexTokenFilter) {
    InstalledEngine Fixture;
    TDataEngine& E = Fixture.engine();
    // Starts as false, so the true expected after the call must have been written by the call
    // itself.
    bool Include = false;
    E.DoTextIndexTokenFilter("t", "f", "in", Include);
    EXPECT_TRUE(Include);  // no hook keeps the word

    E.SetTextIndexTokenFilterHook(nullptr, DropShortWords);
    // Starts as true, so the false expected next can only come from the hook.
    Include = true;
    E.DoTextIndexTokenFilter("t", "f", "in", Include);
    EXPECT_FALSE(Include);
    Include = true;
    E.DoTextIndexTokenFilter("t", "f", "kruh", Include);
    EXPECT_TRUE(Include);

    E.SetTextIndexTokenFilterHook(nullptr, FailToken);
    Include = true;
    E.DoTextIndexTokenFilter("t", "f", "kruh", Include);
    EXPECT_TRUE(Include);  // a failing filter keeps the word
}

// Leaves both the size and the result alone, so what the test sees afterwards is what the caller
// prepared.
void NoResult(void*, std::string_view, std::uint8_t, const rezezo::TFieldDescriptor*,
              const std::uint8_t*, std::span<const rezezo::TParamBlobView>, std::uint8_t, std::uint32_t&,
              rezezo::TFunctionResult&) {}
// Writes the arguments it received into the string behind Data, then returns a block of four
// bytes. std::to_string takes the std::uint8_t values as int, so they appear as digits and not as
// raw characters.
void FourBytes(void* Data, std::string_view Name, std::uint8_t ParamCount,
               const rezezo::TFieldDescriptor*, const std::uint8_t* ParamBuffer,
               std::span<const rezezo::TParamBlobView>, std::uint8_t ResultType, std::uint32_t& ResultSize,
               rezezo::TFunctionResult& Result) {
    *static_cast<std::string*>(Data) = std::string(Name) + "/" + std::to_string(ParamCount) +
                                       "/" + std::to_string(ParamBuffer[0]) + "/" +
                                       std::to_string(ResultType);
    // Assigning the smart pointer hands ownership to whoever holds Result. The array does not know
    // its own length, so ResultSize has to be set along with it.
    Result = std::make_unique<std::uint8_t[]>(4);
    // The length is given explicitly because the data holds zero bytes, at which a string copy
    // would stop.
    std::memcpy(Result.get(), "\x2A\0\0\0", 4);
    ResultSize = 4;
}

// Result goes in non-null at first, then through a hook that sets nothing, and last through one
// that allocates. The first two must end with null, the third with the hook's own four bytes.
TEST(EngineHooks, CustomFunctionResultIsNullUnlessTheHookSetsOne) {
    InstalledEngine Fixture;
    TDataEngine& E = Fixture.engine();
    // FourBytes reports only the first of these bytes, which is the second 1 in the expected
    // "MYFUNC/1/1/6".
    const std::uint8_t Buffer[] = {1, 7, 0, 0, 0};
    std::uint32_t Size = 99;
    rezezo::TFunctionResult Result = std::make_unique<std::uint8_t[]>(8);  // a stale result

    // Null after this call shows that the caller drops an old result even when no hook is
    // installed.
    E.DoCustomFunction("MYFUNC", 1, nullptr, Buffer, {}, 6, Size, Result);
    EXPECT_EQ(Result, nullptr);

    E.SetCustomFunctionHook(nullptr, NoResult);
    E.DoCustomFunction("MYFUNC", 1, nullptr, Buffer, {}, 6, Size, Result);
    EXPECT_EQ(Result, nullptr);

    std::string Seen;
    // The hook writes through this address, so Seen must stay alive while the hook can be called.
    E.SetCustomFunctionHook(&Seen, FourBytes);
    E.DoCustomFunction("MYFUNC", 1, nullptr, Buffer, {}, 6, Size, Result);
    // The parts are the name, the parameter count 1, the first buffer byte 1 and the result type
    // 6.
    EXPECT_EQ(Seen, "MYFUNC/1/1/6");
    ASSERT_NE(Result, nullptr);
    EXPECT_EQ(Size, 4u);
    EXPECT_EQ(Result[0], 0x2A);
}

// What a trigger hook saw.
// A data file that sizes record buffers without a file behind it.
struct TUnopenedDataFile : rezezo::TDataFile {
    using TDataFile::TDataFile;
    // The tests compare records by address and do not look into these 16 bytes.
    std::uint32_t GetDataSize() override { return 16; }
};

// Passed as Data to both RecordTrigger and RetryAfterError, which fill it with what they were
// given. Throw goes the other way: the test sets it and the hook obeys it.
struct TTriggerCall {
    int Calls = 0;
    bool MarkedDuring = false;
    std::uint8_t Kind = 255;
    std::int32_t RecordNumber = 0;
    std::string Error;
    bool Throw = false;
    // Addresses are kept instead of copies, so a test can prove that the hook received its own
    // record objects. They are valid only while those records exist.
    const rezezo::TRecord* Current = nullptr;
    const rezezo::TRecord* Old = nullptr;
};

// Notes everything before the optional throw, so the fields can be checked even when the call ends
// with an exception.
void RecordTrigger(void* Data, std::uint8_t Kind, TDataSession* Session, rezezo::TDataDirectory*,
                   rezezo::TDataCursor*, std::int32_t RecordNumber, rezezo::TRecord& Current,
                   rezezo::TRecord& Old) {
    auto& Call = *static_cast<TTriggerCall*>(Data);
    ++Call.Calls;
    Call.Current = &Current;
    Call.Old = &Old;
    // The mark has to be read while the hook runs, because the caller has taken it back by the
    // time the test continues. This needs a real session, while the directory and the cursor may
    // be null here.
    Call.MarkedDuring = Session->InCallback();
    Call.Kind = Kind;
    Call.RecordNumber = RecordNumber;
    if (Call.Throw)
        throw std::runtime_error("trigger refused");
}

// Fills the same struct as RecordTrigger, but leaves Old and RecordNumber alone and adds the text
// of the exception it was handed.
void RetryAfterError(void* Data, std::uint8_t Kind, TDataSession* Session,
                     rezezo::TDataDirectory*, rezezo::TDataCursor*, std::int32_t,
                     rezezo::TRecord& Buffer, std::exception_ptr E, std::uint8_t& Action) {
    auto& Call = *static_cast<TTriggerCall*>(Data);
    ++Call.Calls;
    Call.Current = &Buffer;
    Call.MarkedDuring = Session->InCallback();
    Call.Kind = Kind;
    // The text inside an exception_ptr can only be reached by raising the exception again and
    // catching it. Anything not derived from std::exception would leave this hook.
    try {
        std::rethrow_exception(E);
    } catch (const std::exception& Error) {
        Call.Error = Error.what();
    }
    // The answer goes back through the reference, and it is set before the optional throw.
    Action = rezezo::ActionRetry;
    if (Call.Throw)
        throw std::runtime_error("error handler failed");
}

// Goes through four cases: no hook, a hook that returns, a hook that raises, and a raising hook on
// a session that was already marked. The last one tells restoring the earlier mark apart from
// simply clearing it.
TEST(EngineHooks, TriggersMarkTheSessionOnlyForTheirCall) {
    InstalledEngine Fixture;
    TDataEngine& E = Fixture.engine();
    TDataSession Session;
    TTestTableOwner Table;
    TUnopenedDataFile File(Table);
    rezezo::TRecord Record(File), Old(File);
    TTriggerCall Call;

    E.DoTrigger(rezezo::TriggerBeforeInsert, &Session, nullptr, nullptr, -1, Record, Old);
    EXPECT_EQ(Call.Calls, 0);  // no hook

    E.SetTriggerHook(&Call, RecordTrigger);
    E.DoTrigger(rezezo::TriggerAfterUpdate, &Session, nullptr, nullptr, 12, Record, Old);
    EXPECT_EQ(Call.Calls, 1);
    EXPECT_EQ(Call.Current, &Record);  // the very records, no copies
    EXPECT_EQ(Call.Old, &Old);
    EXPECT_TRUE(Call.MarkedDuring);
    EXPECT_EQ(Call.Kind, rezezo::TriggerAfterUpdate);
    EXPECT_EQ(Call.RecordNumber, 12);
    EXPECT_FALSE(Session.InCallback());

    // From here on RecordTrigger raises after taking its notes. The exception has to reach the
    // test, unlike the one from a text index filter, which the engine keeps to itself.
    Call.Throw = true;
    EXPECT_THROW(E.DoTrigger(rezezo::TriggerBeforeDelete, &Session, nullptr, nullptr, 3, Record,
                             Old),
                 std::runtime_error);
    EXPECT_TRUE(Call.MarkedDuring);
    EXPECT_FALSE(Session.InCallback());  // unmarked although the hook raised

    // Imitates a trigger that fires while another callback is still running. Clearing the mark at
    // the end of the inner call would wrongly unmark the outer one.
    Session.SetInCallback(true);
    EXPECT_THROW(E.DoTrigger(rezezo::TriggerBeforeDelete, &Session, nullptr, nullptr, 3, Record,
                             Old),
                 std::runtime_error);
    EXPECT_TRUE(Session.InCallback());  // marked before: stays marked
}

TEST(EngineHooks, TriggerErrorHandsTheExceptionOverAndReturnsTheAction) {
    InstalledEngine Fixture;
    TDataEngine& E = Fixture.engine();
    TDataSession Session;
    TTestTableOwner Table;
    TUnopenedDataFile File(Table);
    rezezo::TRecord Record(File);
    // Builds the exception without throwing it; RetryAfterError unpacks it and finds "key
    // violation".
    const std::exception_ptr Failure = std::make_exception_ptr(std::runtime_error("key violation"));

    // Without a hook this starting value has to survive the call, so the caller's own choice of
    // action stands.
    std::uint8_t Action = rezezo::ActionFail;
    E.DoTriggerError(rezezo::TriggerErrorUpdate, &Session, nullptr, nullptr, 5, Record, Failure,
                     Action);
    EXPECT_EQ(Action, rezezo::ActionFail);  // no hook

    TTriggerCall Call;
    E.SetTriggerErrorHook(&Call, RetryAfterError);
    E.DoTriggerError(rezezo::TriggerErrorUpdate, &Session, nullptr, nullptr, 5, Record, Failure,
                     Action);
    EXPECT_EQ(Action, rezezo::ActionRetry);
    EXPECT_EQ(Call.Current, &Record);
    EXPECT_EQ(Call.Error, "key violation");
    EXPECT_EQ(Call.Kind, rezezo::TriggerErrorUpdate);
    EXPECT_TRUE(Call.MarkedDuring);
    EXPECT_FALSE(Session.InCallback());

    // An exception raised by the error handler itself is passed on to the caller, and the session
    // must still end up unmarked.
    Call.Throw = true;
    EXPECT_THROW(E.DoTriggerError(rezezo::TriggerErrorDelete, &Session, nullptr, nullptr, 5,
                                  Record, Failure, Action),
                 std::runtime_error);
    EXPECT_FALSE(Session.InCallback());
}

// Server hooks that count their calls and set nothing.
struct TServerCalls {
    // One counter serves all the server hooks, so a round that reaches each of them once adds
    // twelve.
    int Calls = 0;
    // These flags start as false and are written only inside a hook, so a true shows that the hook
    // ran and found the condition met.
    bool ZeroRecord = false;
    bool OutputsEmpty = false;
    bool MarkedDuring = false;
};

// Counts the call and returns the struct, so a hook can count and store a finding in one
// expression, as the log record hook does.
TServerCalls& Calls(void* Data) {
    auto& C = *static_cast<TServerCalls*>(Data);
    ++C.Calls;
    return C;
}

// The hooks capture nothing and reach the counter only through Data, so C must stay alive while
// they can fire.
void InstallServerHooks(TDataEngine& E, TServerCalls& C) {
    E.SetServerStartHook(&C, [](void* D) { Calls(D); });
    E.SetServerStopHook(&C, [](void* D) { Calls(D); });
    E.SetServerLogEventHook(&C, [](void* D, const rezezo::TServerLogRecord&) { Calls(D); });
    E.SetServerLogCountHook(&C, [](void* D, std::int32_t&) { Calls(D); });
    E.SetServerLogRecordHook(&C, [](void* D, std::uint32_t, rezezo::TServerLogRecord& R) {
        // Looks at the record as it arrives, before anything is written to it; a single non-zero
        // byte turns the result false for good.
        bool Zero = true;
        for (std::uint8_t Byte : R.Bytes)
            Zero = Zero && Byte == 0;
        Calls(D).ZeroRecord = Zero;
    });
    E.SetServerConnectHook(&C, [](void* D, bool, std::string_view, std::uint32_t&) { Calls(D); });
    E.SetServerReconnectHook(&C, [](void* D, bool, std::string_view, std::uint32_t) { Calls(D); });
    E.SetServerLoginHook(&C, [](void* D, std::string_view, std::uint32_t) { Calls(D); });
    E.SetServerLogoutHook(&C, [](void* D, std::uint32_t&) { Calls(D); });
    E.SetServerDisconnectHook(&C, [](void* D, std::uint32_t, std::string_view) { Calls(D); });
    E.SetServerScheduledEventHook(&C, [](void* D, std::string_view, bool&) { Calls(D); });
    E.SetServerProcedureHook(&C, [](void* D, TDataSession* Session, std::string_view,
                                    const rezezo::TProcedureParams&,
                                    rezezo::TProcedureParams& Outputs) {
        // This C comes from Data and hides the parameter of InstallServerHooks, which a lambda
        // without captures cannot use anyway.
        auto& C = Calls(D);
        C.OutputsEmpty = Outputs.Count == 0 && Outputs.Descriptors.empty() && Outputs.Values.empty();
        C.MarkedDuring = Session->InCallback();
        // Raised last, after the call is counted and both findings are stored, so the test can
        // still read them.
        throw std::runtime_error("procedure failed");
    });
}

// Calls all twelve server callers once; the procedure's failure is caught.
void CallEveryServerHook(TDataEngine& E, TDataSession& Session, std::int32_t& LogCount,
                         std::uint32_t& UserData, rezezo::TServerLogRecord& Record,
                         rezezo::TProcedureParams& Outputs) {
    // Completed and Logout only fill the argument lists; their values are not handed back to the
    // test.
    bool Completed = false;
    std::uint32_t Logout = 7;
    E.DoServerStart();
    E.DoServerStop();
    E.DoServerLogEvent(Record);
    LogCount = E.DoServerLogCount();
    E.DoServerLogRecord(1, Record);
    UserData = E.DoServerConnect(true, "127.0.0.1");
    E.DoServerReconnect(true, "127.0.0.1", 5);
    E.DoServerLogin("Admin", 5);
    E.DoServerLogout(Logout);
    E.DoServerDisconnect(5, "127.0.0.1");
    E.DoServerScheduledEvent("Nightly", Completed);
    // On a client engine nothing is raised here. On a server engine the procedure hook raises a
    // std::runtime_error, which must not end the round early.
    try {
        E.DoServerProcedure(&Session, "Proc", rezezo::TProcedureParams{}, Outputs);
    } catch (const std::runtime_error&) {
    }
}

// Runs the same round twice with the same hooks and changes the engine type in between, so the
// type alone decides whether they fire.
TEST(EngineHooks, ServerHooksFireOnlyOnAServerEngine) {
    InstalledEngine Fixture;
    TDataEngine& E = Fixture.engine();
    TServerCalls C;
    InstallServerHooks(E, C);
    TDataSession Session;
    // Starting at -1 and 99 makes the expected zeros provable: the calls must have returned them.
    std::int32_t LogCount = -1;
    std::uint32_t UserData = 99;
    rezezo::TServerLogRecord Record{};
    Record.Bytes.fill(0xAB);
    rezezo::TProcedureParams Outputs;

    CallEveryServerHook(E, Session, LogCount, UserData, Record, Outputs);
    EXPECT_EQ(C.Calls, 0);  // a client engine
    EXPECT_EQ(LogCount, 0);
    EXPECT_EQ(UserData, 0u);

    E.EngineType = rezezo::TEngineType::etServer;
    // Filled again so that the check for a zeroed record does not depend on what the first round
    // left behind.
    Record.Bytes.fill(0xAB);
    // Leaves old output in all three members: a count of 3, ten values and 768 * 3 = 2304
    // descriptor elements. The procedure hook must find them all empty.
    Outputs.Count = 3;
    Outputs.Values.assign(10, 1);
    Outputs.Descriptors.assign(768 * 3, 1);
    CallEveryServerHook(E, Session, LogCount, UserData, Record, Outputs);
    // Eleven hooks that return, plus the procedure hook, which counts before it raises.
    EXPECT_EQ(C.Calls, 12);
    EXPECT_TRUE(C.ZeroRecord);  // zero-filled before the hook
    EXPECT_EQ(LogCount, 0);     // the hook set no count
    EXPECT_EQ(UserData, 0u);    // nor user data
    EXPECT_TRUE(C.OutputsEmpty);
    EXPECT_TRUE(C.MarkedDuring);
    EXPECT_FALSE(Session.InCallback());  // unmarked although the hook raised
}

// Covers the opposite case to the counting hooks: what a hook writes or returns must arrive
// unchanged at the caller. Most hooks here ignore Data, so null is enough for them.
TEST(EngineHooks, ServerHooksPassTheirValuesBack) {
    InstalledEngine Fixture;
    TDataEngine& E = Fixture.engine();
    E.EngineType = rezezo::TEngineType::etServer;
    E.SetServerLogCountHook(nullptr, [](void*, std::int32_t& Count) { Count = 17; });
    E.SetServerConnectHook(nullptr, [](void*, bool Encrypted, std::string_view Address,
                                       std::uint32_t& UserData) {
        // Gives 4321 only if both the flag and the address arrived intact; otherwise the test
        // would see 1.
        UserData = Encrypted && Address == "10.1.1.1" ? 4321 : 1;
    });
    E.SetServerLogoutHook(nullptr, [](void*, std::uint32_t& UserData) { UserData = 0; });
    E.SetServerScheduledEventHook(nullptr, [](void*, std::string_view Name, bool& Completed) {
        Completed = Name == "Nightly";
    });
    EXPECT_EQ(E.DoServerLogCount(), 17);
    EXPECT_EQ(E.DoServerConnect(true, "10.1.1.1"), 4321u);

    rezezo::TServerLogRecord Seen{};
    E.SetServerLogEventHook(&Seen, [](void* D, const rezezo::TServerLogRecord& R) {
        *static_cast<rezezo::TServerLogRecord*>(D) = R;
    });
    rezezo::TServerLogRecord Record{};
    Record.Bytes[0] = 9;
    // With non-zero bytes at 0 and 415, a record cut short before index 415 would no longer
    // compare equal.
    Record.Bytes[415] = 8;
    E.DoServerLogEvent(Record);
    EXPECT_EQ(Seen.Bytes, Record.Bytes);

    // Starts at 5, so the 0 afterwards shows that the hook wrote to the caller's own variable.
    std::uint32_t UserData = 5;
    E.DoServerLogout(UserData);
    EXPECT_EQ(UserData, 0u);
    bool Completed = false;
    E.DoServerScheduledEvent("Nightly", Completed);
    EXPECT_TRUE(Completed);
}

}  // namespace
