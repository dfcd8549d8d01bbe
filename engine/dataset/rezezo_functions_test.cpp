// Custom SQL functions of the engine component: the declarations and their
// rules, the function table the engine gets at start, calls from SQL and
// from a dataset's filter over a real table, and the server procedure
// handed to the session's ProcedureParams.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/values/date_time.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/dataset/base/database_error.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/base/variant.h"
#include "engine/dataset/component_layer.h"
#include "engine/dataset/component_layer_testsupport.h"
#include "engine/dataset/cursor_dataset_testsupport.h"
#include "engine/dataset/rezezo_engine.h"
#include "engine/dataset/rezezo_functions.h"
#include "engine/dataset/rezezo_params.h"
#include "engine/dataset/rezezo_session.h"
#include "engine/dataset/trigger_table_testsupport.h"
#include "engine/sql/testing/run_statement.h"
#include "platform/os/os_errors.h"

namespace rezezo::dataset {
namespace {

using korvex::testing::ComponentLayerTest;
using korvex::testing::DatabaseErrorMessage;

const std::string ActiveMessage = "Cannot perform this operation when the engine is active";

// Adds one function through the public setters, so on a collection of an active engine it raises.
// The name goes first: if it is already taken, the result type lands on the earlier item, while
// the parameters still go to the new one.
TREZEZOFunction& Declare(TREZEZOFunctions& Functions, const std::string& Name, TFieldType Result,
                         std::vector<TFieldType> Params = {}) {
    TREZEZOFunction& F = *Functions.Add();
    F.SetName(Name);
    F.SetResultType(Result);
    for (TFieldType Type : Params)
        F.Params().Add()->SetDataType(Type);
    return F;
}

// Catches only conversion errors, so an exception of another kind escapes and fails the test. The
// fixed text for the quiet case makes a missing error show up as a plain mismatch.
std::string AssignErrorOf(const std::function<void()>& Fn) {
    try {
        Fn();
    } catch (const korvex::os::EConvertError& E) {
        return E.what();
    }
    return "(no error)";
}

using FunctionDeclarations = ComponentLayerTest;

TEST_F(FunctionDeclarations, AnItemActsOnTheFirstOfItsNameAndForgetsAnItemThatGoes) {
    TREZEZOFunctions& Functions = GlobalEngine().Functions();
    TREZEZOFunction& First = Declare(Functions, "Twice", ftInteger, {ftInteger});
    TREZEZOFunction& Second = *Functions.Add();
    TREZEZOFunction& Nameless = *Functions.Add();
    // This call also caches Second as its own definition, so the renaming below proves that the
    // cached answer is forgotten.
    EXPECT_EQ(Second.ResolveDefinition(), &Second) << "a nameless item is its own";
    EXPECT_EQ(Nameless.DisplayName(), "TREZEZOFunction");
    Second.SetName("TWICE");
    EXPECT_EQ(Second.ResolveDefinition(), &First);
    // The spelling is the first item's. Second has stored "TWICE" in itself, which shows once the
    // first is gone.
    EXPECT_EQ(Second.Name(), "Twice");
    EXPECT_EQ(Second.ResultType(), ftInteger);
    // The write goes to First only; Second's own stored type stays ftUnknown, as the last part of
    // the test relies on.
    Second.SetResultType(ftFloat);
    EXPECT_EQ(First.ResultType(), ftFloat) << "the second acts on the first";
    EXPECT_EQ(Nameless.Name(), "") << "naming the second left other nameless items alone";
    EXPECT_EQ(Second.DisplayName(), "Twice");
    EXPECT_EQ(First.Params().Items(0)->DisplayName(), "TREZEZOFunctionParam");

    // Two records, both with the first's declaration.
    std::vector<std::unique_ptr<TFunctionDefinition>> Table(TFunctionTable::Capacity);
    std::uint16_t Count = 0;
    // The nameless item at index 2 has no result type and would stop the build, so it is removed
    // first.
    Functions.Delete(2);
    Functions.BuildFunctionTable(Count, Table);
    ASSERT_EQ(Count, 2);
    for (int I = 0; I < 2; ++I) {
        EXPECT_EQ(Table[I]->FunctionName(), "Twice");
        EXPECT_EQ(Table[I]->ResultType, TypeFloat);
        // Second never got a parameter of its own, so a count of 1 in both records shows that the
        // parameters come from the definition.
        EXPECT_EQ(Table[I]->ParamCount, 1);
        EXPECT_EQ(Table[I]->ParamType(0), TypeInteger);
    }

    // The first goes: the second is its own again, with what it stored.
    Functions.Delete(0);
    // Second had cached a pointer to the deleted item; Notify cleared it, and the new lookup finds
    // Second itself. The reference First must not be used from here on.
    EXPECT_EQ(Second.ResolveDefinition(), &Second);
    EXPECT_EQ(Second.Name(), "TWICE");
    EXPECT_EQ(Second.ResultType(), ftUnknown);

    EXPECT_EQ(&Functions.FindFunction("twice"), &Second);
    EXPECT_EQ(DatabaseErrorMessage([&] { Functions.FindFunction("Nic"); }), "Function 'Nic' not found");
}

TEST_F(FunctionDeclarations, AssigningCopiesItemsAndParametersAndRefusesOtherSources) {
    // With no engine as owner, this collection can be filled without any activity check.
    TREZEZOFunctions Source(nullptr);
    Declare(Source, "Sestej", ftFloat, {ftInteger, ftMemo});
    Declare(Source, "Je\xC4\x8D", ftString);  // "Ječ"
    TREZEZOEngine& E = GlobalEngine();
    // An item already in place shows that assigning replaces the list: the count afterwards is 2,
    // not 3.
    Declare(E.Functions(), "Staro", ftInteger);
    E.SetFunctions(Source);
    ASSERT_EQ(E.Functions().Count(), 2);
    const TREZEZOFunction& Copy = *E.Functions().Items(0);
    EXPECT_NE(&Copy, Source.Items(0));
    EXPECT_EQ(Copy.Name(), "Sestej");
    EXPECT_EQ(Copy.ResultType(), ftFloat);
    ASSERT_EQ(Copy.Params().Count(), 2);
    EXPECT_EQ(Copy.Params().Items(1)->DataType(), ftMemo);
    EXPECT_EQ(E.Functions().Items(1)->Name(), "Je\xC4\x8D");
    // The copy must resolve within its new collection, not to the source item or to the replaced
    // one.
    EXPECT_EQ(E.Functions().Items(0)->ResolveDefinition(), E.Functions().Items(0));

    TREZEZOFunctions Back(nullptr);
    Back.Assign(&E.Functions());
    EXPECT_EQ(Back.Count(), 2);

    TREZEZOFunction& Target = *E.Functions().Items(1);
    // Neither class knows the other as a source, so both calls fall through to the base class,
    // whose error names the two classes.
    EXPECT_EQ(AssignErrorOf([&] { Target.Assign(Copy.Params().Items(0)); }),
              "Cannot assign a TREZEZOFunctionParam to a TREZEZOFunction");
    EXPECT_EQ(AssignErrorOf([&] { Copy.Params().Items(0)->Assign(&Target); }),
              "Cannot assign a TREZEZOFunction to a TREZEZOFunctionParam");
    Target.Params().Add()->Assign(Copy.Params().Items(1));
    EXPECT_EQ(Target.Params().Items(0)->DataType(), ftMemo);
}

TEST_F(FunctionDeclarations, DeclarationsChangeOnlyWhileTheEngineIsInactive) {
    TREZEZOEngine& E = GlobalEngine();
    TREZEZOFunction& F = Declare(E.Functions(), "Twice", ftInteger, {ftInteger});
    // Owned by no engine, so it stays free to serve as a source while the other declarations are
    // locked.
    TREZEZOFunctions Other(nullptr);
    Declare(Other, "Drugo", ftFloat);
    E.SetActive(true);
    F.SetName("Twice");  // unchanged: no check
    F.Params().Items(0)->SetDataType(ftInteger);
    // The parameter is assigned to itself on purpose: nothing would change, yet Assign checks the
    // engine without comparing values. The two setters with an equal value above pass for the
    // opposite reason.
    const std::vector<std::pair<const char*, std::function<void()>>> Refused = {
        {"Name", [&] { F.SetName("Thrice"); }},
        {"ResultType", [&] { F.SetResultType(ftFloat); }},
        {"Params", [&] { F.SetParams(Other.Items(0)->Params()); }},
        {"DataType", [&] { F.Params().Items(0)->SetDataType(ftFloat); }},
        {"function Assign", [&] { F.Assign(Other.Items(0)); }},
        {"parameter Assign", [&] { F.Params().Items(0)->Assign(F.Params().Items(0)); }},
        {"collection Assign", [&] { E.SetFunctions(Other); }},
    };
    for (const auto& Case : Refused)
        EXPECT_EQ(DatabaseErrorMessage(Case.second), ActiveMessage) << Case.first;
    EXPECT_EQ(F.Name(), "Twice");
    EXPECT_EQ(F.ResultType(), ftInteger);
    EXPECT_EQ(F.Params().Items(0)->DataType(), ftInteger);
    ASSERT_EQ(E.Functions().Count(), 1);
    // The same item at the same address shows that the refused collection Assign was stopped
    // before it cleared the list.
    EXPECT_EQ(E.Functions().Items(0), &F);

    // A new declaration reaches the engine at its next start; the old
    // records go with the stop.
    E.SetActive(false);
    F.SetResultType(ftFloat);
    F.SetName("Thrice");
    E.SetActive(true);
    EXPECT_EQ(Engine().FindFunction("Twice"), nullptr);
    // The lookup ignores case: the declaration says "Thrice".
    const TFunctionDefinition* Found = Engine().FindFunction("THRICE");
    ASSERT_NE(Found, nullptr);
    EXPECT_EQ(Found->ResultType, TypeFloat);
}

TEST_F(FunctionDeclarations, ADeclarationTheEngineCannotTakeStopsTheStart) {
    TREZEZOEngine& E = GlobalEngine();
    TREZEZOFunctions& Functions = E.Functions();
    const std::string LongName(140, 'D');
    // Each case adds its faulty declaration behind a valid one and gives the exact message that
    // starting the engine must raise.
    struct Case {
        const char* What;
        std::function<void()> Declare;
        std::string Message;
    };
    // The counts lie past the limits: 65 parameters against 64, and 1,024 functions which together
    // with "Dobro" make 1,025 against 1,023. In the second case the first parameter is valid, so
    // the check must reach the later one.
    const std::vector<Case> Cases = {
        {"no result type", [&] { Declare(Functions, "X", ftUnknown); },
         "No function result type for function 'X'"},
        {"no parameter type", [&] { Declare(Functions, "X", ftInteger, {ftInteger, ftUnknown}); },
         "Function parameter data type missing for function 'X'"},
        {"65 parameters", [&] { Declare(Functions, "X", ftInteger, std::vector<TFieldType>(65, ftInteger)); },
         "Too many parameters for function 'X'"},
        {"1,024 declarations",
         [&] {
             WithinUpdate(Functions, [&] {
                 for (int I = 0; I < 1024; ++I)
                     Declare(Functions, "F" + std::to_string(I), ftInteger);
             });
         },
         "Too many custom functions"},
        {"a name without Windows-1250", [&] { Declare(Functions, "\xC3\xB8", ftInteger); },
         "Character '\xC3\xB8' (U+00F8) of function '\xC3\xB8' has no Windows-1250 form"},
    };
    for (const Case& C : Cases) {
        // Removes the previous case's declaration, which would otherwise stop this start with the
        // wrong message.
        Functions.Clear();
        Declare(Functions, "Dobro", ftInteger);
        C.Declare();
        EXPECT_EQ(DatabaseErrorMessage([&] { E.SetActive(true); }), C.Message) << C.What;
        EXPECT_FALSE(E.Active()) << C.What;
        // "Dobro" comes first and is valid by itself, so finding it would mean that part of a
        // refused list had reached the engine.
        EXPECT_EQ(Engine().FindFunction("Dobro"), nullptr) << C.What << ": nothing of the list kept";
    }
    // At the limits the engine starts: 1,023 declarations, 64 parameters,
    // a name cut to 128 characters, stored in Windows-1250.
    Functions.Clear();
    // 1,021 here and the two declared below make exactly 1,023.
    WithinUpdate(Functions, [&] {
        for (int I = 0; I < 1021; ++I)
            Declare(Functions, "F" + std::to_string(I), ftInteger);
    });
    Declare(Functions, "Dvojno\xC4\x8D", ftMemo, std::vector<TFieldType>(64, ftSmallint));
    Declare(Functions, LongName, ftBlob, {ftGraphic, ftTypedBinary});
    E.SetActive(true);
    // The engine is asked in its own encoding: "č" is two bytes in the declaration, and its
    // capital is the single byte C8 in Windows-1250. Finding it shows both the conversion and a
    // lookup that ignores case beyond ASCII.
    const TFunctionDefinition* Dvojno = Engine().FindFunction("DVOJNO\xC8");
    ASSERT_NE(Dvojno, nullptr);
    EXPECT_EQ(Dvojno->ParamCount, 64);
    // Index 63 is the last of the 64 parameters.
    EXPECT_EQ(Dvojno->ParamType(63), TypeSmallInt);
    EXPECT_EQ(Dvojno->ResultType, TypeBLOB);
    EXPECT_EQ(Dvojno->ResultSubType, SubTypeMemo);
    // The declared name has 140 characters, and its first 128 are enough to find it.
    const TFunctionDefinition* Long = Engine().FindFunction(std::string(128, 'D'));
    ASSERT_NE(Long, nullptr);
    EXPECT_EQ(Long->ParamType(1), TypeBLOB) << "every BLOB kind is a BLOB";
}

// --- calls ----------------------------------------------------------------------

// The call as the evaluator makes it, without arguments: the result's bytes,
// or nullopt for NULL.
std::optional<std::vector<std::uint8_t>> CallWithoutArguments(std::uint8_t ResultType) {
    std::uint32_t Size = 0;
    TFunctionResult Result;
    Engine().DoCustomFunction("F", 0, nullptr, nullptr, {}, ResultType, Size, Result);
    // An empty result pointer stands for NULL. Otherwise Size tells how many bytes to copy out
    // before Result frees them.
    if (!Result)
        return std::nullopt;
    return std::vector<std::uint8_t>(Result.get(), Result.get() + Size);
}

// Gives the value's bytes in the machine's own order, with zeros after them when Size is larger.
// Size must not be below sizeof(T), as the copy writes that many bytes.
template <typename T>
std::vector<std::uint8_t> NativeBytes(T Value, std::size_t Size = sizeof(T)) {
    std::vector<std::uint8_t> Bytes(Size, 0);
    std::memcpy(Bytes.data(), &Value, sizeof(T));
    return Bytes;
}

using CustomFunctionResults = ComponentLayerTest;

TEST_F(CustomFunctionResults, TheResultConvertsToTheDeclaredTypeOrIsNull) {
    TREZEZOEngine& E = GlobalEngine();
    // The event captures this by reference, so each case chooses the event's answer by setting it
    // before the call.
    TVariant Next;
    int Calls = 0;
    E.SetOnCustomFunction([&](TREZEZOEngine& Sender, const std::string& Name, TREZEZOParams& Params,
                              TVariant& Result) {
        ++Calls;
        EXPECT_EQ(&Sender, &E);
        EXPECT_EQ(Name, "F");
        EXPECT_EQ(Params.Count(), 0);
        EXPECT_TRUE(Result.IsEmpty()) << "Result starts unassigned";
        Result = Next;
    });
    // Noon on 14 December 2026: a date counts in days, so 0.5 adds twelve hours.
    const double Stamp = DateTimeToStoredTimeStamp(*TryEncodeDate(2026, 12, 14) + 0.5);
    // A string result is expected at the full native size, with zeros after its three characters.
    std::string String513(MaxNativeValueSize, 0);
    std::memcpy(String513.data(), "abc", 3);
    const std::string Long(600, 'x');
    struct Case {
        const char* What;
        std::uint8_t ResultType;
        TVariant Value;
        std::optional<std::vector<std::uint8_t>> Expected;
    };
    // The kind of a value counts as well as its size: a 64-bit 7 gives NULL although it would fit.
    // A currency is held in ten-thousandths, so 125000 becomes 12.5. The byte 200 must stay 200
    // and not turn into -56. The memo expects "č" as the single byte E8 and a closing zero.
    const std::vector<Case> Cases = {
        {"\"42\" as integer", TypeInteger, TVariant("42"), NativeBytes<std::int32_t>(42)},
        {"\"abc\" as integer", TypeInteger, TVariant("abc"), std::nullopt},
        {"unassigned", TypeInteger, TVariant(), std::nullopt},
        {"Null", TypeInteger, TVariant::Null(), std::nullopt},
        {"a memo from a string", TypeBLOB, TVariant("\xC4\x8D" "aj"),
         std::vector<std::uint8_t>{0xE8, 'a', 'j', 0}},
        {"a memo from a number", TypeBLOB, TVariant(5), std::nullopt},
        {"a date as a timestamp", TypeTimestamp, TVariant::Date(*TryEncodeDate(2026, 12, 14) + 0.5),
         NativeBytes<double>(Stamp)},
        {"a string", TypeString, TVariant("abc"),
         std::vector<std::uint8_t>(String513.begin(), String513.end())},
        {"600 characters as a string", TypeString, TVariant(Long), std::nullopt},
        {"a 64-bit integer", TypeInteger, TVariant::Int64(7), std::nullopt},
        {"a currency as a float", TypeFloat, TVariant::Currency(125000), NativeBytes<double>(12.5)},
        {"a boolean as an integer", TypeInteger, TVariant(true), NativeBytes<std::int32_t>(1)},
        {"a byte as a smallint", TypeSmallInt, TVariant::Byte(200), NativeBytes<std::int16_t>(200)},
        {"a float beyond every integer", TypeInteger, TVariant(1e30), std::nullopt},
    };
    for (const Case& C : Cases) {
        Next = C.Value;
        EXPECT_EQ(CallWithoutArguments(C.ResultType), C.Expected) << C.What;
    }
    // The event ran once for each case, including those whose value was then turned into NULL.
    EXPECT_EQ(Calls, int(Cases.size()));

    // A text without a Windows-1250 form is the function's error, naming it
    // (the evaluator makes the call NULL).
    Next = TVariant("\xC3\xB8");
    EXPECT_EQ(DatabaseErrorMessage([] { CallWithoutArguments(TypeString); }),
              "Character '\xC3\xB8' (U+00F8) of the result of function 'F' has no Windows-1250 form");

    // Cleared, the hook is unbound and the event no longer runs.
    E.SetOnCustomFunction(nullptr);
    // A value that would convert to an integer, so the NULL below can only mean that the event did
    // not run.
    Next = TVariant(1);
    EXPECT_EQ(CallWithoutArguments(TypeInteger), std::nullopt);
    // The one extra call is the text that could not be converted: the event had run before its
    // result raised.
    EXPECT_EQ(Calls, int(Cases.size()) + 1);
}

// "Artikli" with functions declared before the engine starts.
class CustomFunctionCalls : public ComponentLayerTest {
protected:
    void Start() {
        // Kept out of the constructor so that a test can declare its functions first; an active
        // engine refuses declarations, and the function table is built at the start.
        GlobalEngine().SetActive(true);
        korvex::testing::CreateTableInFolder(Dir.path().string() + "/", "Artikli",
                                             korvex::testing::ArtikliDefinition());
        Baza->Open();
        D = std::make_unique<korvex::testing::TCursorDataSetForTests>(*Baza, "Artikli");
        D->Open();
        // Kolicina 3, 6, 9, 12; a memo on the first two.
        const std::string Memos[] = {std::string("\xC4\x8D") + "aj", "kava", "", ""};
        for (int I = 1; I <= 4; ++I) {
            D->Append();
            D->FieldByName("Naziv")->SetAsString("Artikel " + std::to_string(I));
            D->FieldByName("Kolicina")->SetAsInteger(3 * I);
            // Rows 3 and 4 leave the memo unset, so it is NULL there and not an empty text.
            if (!Memos[I - 1].empty())
                D->FieldByName("Opis")->SetAsString(Memos[I - 1]);
            D->Post();
        }
    }
    // The statement must name its result column R. A statement without a result fails the test but
    // lets it go on with an empty list.
    std::vector<std::optional<std::int64_t>> Column(const std::string& Sql) {
        korvex::testing::TStatementRun Run = korvex::testing::RunStatement(*Baza->DataDirectory(), Sql);
        if (Run.Result == nullptr) {
            ADD_FAILURE() << "no result of " << Sql;
            return {};
        }
        return korvex::testing::IntegerColumn(*Run.Result, "R");
    }
    ~CustomFunctionCalls() override { D.reset(); }
    std::unique_ptr<korvex::testing::TCursorDataSetForTests> D;
};

TEST_F(CustomFunctionCalls, TwiceInAStatementAndInAFilter) {
    TREZEZOEngine& E = GlobalEngine();
    Declare(E.Functions(), "Twice", ftInteger, {ftInteger});
    int Calls = 0;
    E.SetOnCustomFunction([&](TREZEZOEngine&, const std::string&, TREZEZOParams& Params, TVariant& Result) {
        ++Calls;
        // A failed ASSERT leaves only the event, not the test; Result then stays unassigned.
        ASSERT_EQ(Params.Count(), 1);
        EXPECT_EQ(Params.Items(0)->DataType(), ftInteger);
        if (Params.Items(0)->GetParamInteger() == 6)
            throw std::runtime_error("the application failed");  // this row's call is NULL
        Result = TVariant(2 * Params.Items(0)->GetParamInteger());
    });
    Start();
    using Row = std::optional<std::int64_t>;
    // Quantities 3, 9 and 12 are doubled. The exception thrown for 6 turns that row into NULL and
    // does not stop the statement.
    EXPECT_EQ(Column("SELECT Twice(Kolicina) AS R FROM Artikli"),
              (std::vector<Row>{6, std::nullopt, 18, 24}));
    EXPECT_GE(Calls, 4) << "one call for every row";

    D->SetFilter("Twice(Kolicina) > 10");
    D->SetFiltered(true);
    std::vector<int> Shown;
    for (D->First(); !D->Eof(); D->Next())
        Shown.push_back(D->FieldByName("Kolicina")->AsInteger());
    // Doubled, 9 and 12 give 18 and 24, which exceed 10. Quantity 3 gives 6 and fails, and the
    // NULL of quantity 6 does not count as a match.
    EXPECT_EQ(Shown, (std::vector<int>{9, 12}));
}

TEST_F(CustomFunctionCalls, AMemoArgumentReachesTheEventAsItsText) {
    TREZEZOEngine& E = GlobalEngine();
    Declare(E.Functions(), "Dolzina", ftInteger, {ftMemo});
    std::vector<std::string> Seen;
    E.SetOnCustomFunction([&](TREZEZOEngine&, const std::string& Name, TREZEZOParams& Params, TVariant& Result) {
        // Called from SQL, the event receives the name in capitals, not as it was declared.
        EXPECT_EQ(Name, "DOLZINA");
        ASSERT_EQ(Params.Count(), 1);
        const TREZEZOParam& P = *Params.Items(0);
        EXPECT_EQ(P.DataType(), ftMemo);
        // Leaving without assigning Result makes the call NULL, as the last two rows expect.
        if (P.IsNull())
            return;
        Seen.push_back(P.GetParamText());
        Result = TVariant(std::int32_t(P.GetParamText().size()));
    });
    Start();
    using Row = std::optional<std::int64_t>;
    // Lengths are in UTF-8 bytes: "čaj" has three letters but four bytes, the same as "kava".
    EXPECT_EQ(Column("SELECT Dolzina(Opis) AS R FROM Artikli"),
              (std::vector<Row>{4, 4, std::nullopt, std::nullopt}));
    ASSERT_GE(Seen.size(), 2u);
    EXPECT_EQ(Seen[0], "\xC4\x8D" "aj") << "UTF-8, from the Windows-1250 memo";
    EXPECT_EQ(Seen[1], "kava");
}

// --- server procedures -------------------------------------------------------------

class ServerProcedures : public ComponentLayerTest {
protected:
    ServerProcedures() : Factory(Calls) {
        // The engine type is set before the start, and the factory, being a member, already exists
        // when this body runs.
        GlobalEngine().SetEngineType(etServer);
        GlobalEngine().SetActive(true);
        Engine().CreateSession(Session);
    }
    ~ServerProcedures() override {
        // The event set by the test captures that test's local variables, which are gone by now,
        // so it is unbound before the session and the engine are shut down.
        GlobalEngine().OnServerProcedure = nullptr;
        if (Session != nullptr)
            Engine().FreeSession(Session);
        // The server goes while the factory's record of its calls exists.
        GlobalEngine().SetActive(false);
    }
    // Declared before the factory that refers to it, so it is built first and destroyed last.
    std::vector<std::string> Calls;
    korvex::testing::RecordingServerFactory Factory;
    TDataSession* Session = nullptr;
};

TEST_F(ServerProcedures, TheSessionsProcedureParamsCarryTheInputsAndTheOutputs) {
    TREZEZOParams Client(nullptr);
    TREZEZOParam& Text = *Client.Add();
    Text.SetName("Besedilo");
    Text.SetParamText("\xC4\x8D");  // "č"
    TREZEZOParam& Blob = *Client.Add();
    Blob.SetName("Podatki");
    // Multiplying by 7 runs through all 256 byte values, zeros included, so a BLOB treated as text
    // or cut at a zero would not compare equal.
    std::string Bytes(600, '\0');
    for (std::size_t I = 0; I < Bytes.size(); ++I)
        Bytes[I] = char(I * 7 % 256);
    Blob.SetParamBlob(Bytes);
    const TProcedureParams Inputs = Client.BuildEngineParams();
    // Only the second parameter is a BLOB; the text does not travel in this list.
    ASSERT_EQ(Inputs.Blobs.size(), 1u);

    TProcedureParams Outputs;
    Session->DoServerProcedure("Obdelaj", Inputs, Outputs);
    EXPECT_EQ(Outputs.Count, 0) << "without the event the outputs are empty";
    EXPECT_TRUE(Outputs.Descriptors.empty());

    TREZEZOSession* Seen = nullptr;
    int Runs = 0;
    GlobalEngine().OnServerProcedure = [&](TREZEZOEngine&, TREZEZOSession& S, const std::string& Name) {
        ++Runs;
        Seen = &S;
        EXPECT_EQ(Name, "Obdelaj");
        TREZEZOParams& P = S.ProcedureParams();
        ASSERT_EQ(P.Count(), 2) << "reloaded: nothing of the earlier call stays";
        EXPECT_EQ(P.Items(0)->Name(), "Besedilo");
        EXPECT_EQ(P.Items(0)->GetParamText(), "\xC4\x8D");
        EXPECT_EQ(P.Items(1)->DataType(), ftBlob);
        EXPECT_EQ(P.Items(1)->Value().AsBytes(), Bytes);
        P.Items(0)->SetParamText("\xC5\xBE" "e obdelano");  // "že obdelano"
        // Adds a third parameter, which is why the next line can use index 2. In the second round
        // it must be gone again, or the count of 2 checked above would be 3.
        P.Add()->SetName("Dodatni");
        P.Items(2)->SetParamInteger(7);
    };
    for (int Round = 0; Round < 2; ++Round) {
        Session->DoServerProcedure("Obdelaj", Inputs, Outputs);
        TREZEZOParams Back(nullptr);
        Back.LoadFromEngine(Outputs);
        // The two inputs come back along with the one the event added, so the outputs are the
        // whole list as the event left it.
        ASSERT_EQ(Back.Count(), 3);
        EXPECT_EQ(Back.Items(0)->GetParamText(), "\xC5\xBE" "e obdelano");
        EXPECT_EQ(Back.Items(1)->Value().AsBytes(), Bytes) << "the BLOB travels back byte for byte";
        EXPECT_EQ(Back.Items(2)->GetParamInteger(), 7);
    }
    // The call made before the event was set is not counted.
    EXPECT_EQ(Runs, 2);
    ASSERT_NE(Seen, nullptr);
    EXPECT_TRUE(Seen->IsWrapper());
    // The component given to the event is the one the session still holds after the calls, so the
    // pointer kept in Seen remains valid here.
    EXPECT_EQ(Session->SessionComponent(), Seen) << "the wrapper triggers use, kept by the engine session";
    // Freed with its engine session when the fixture ends: the sanitizer
    // reports a leak or a second free.
}

}  // namespace
}  // namespace rezezo::dataset
