// Statement parameters: markers, typed values, the engine handoff both ways
// and the legacy binary form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/values/date_time.h"
#include "engine/core/values/field_descriptor.h"
#include "engine/dataset/base/component.h"
#include "engine/dataset/base/provider.h"
#include "engine/dataset/base/stream_persist.h"
#include "engine/dataset/cursor_dataset_testsupport.h"
#include "engine/dataset/rezezo_params.h"
#include "engine/dataset/trigger_table_testsupport.h"

namespace rezezo::dataset {
namespace {

// An empty result means nothing was thrown. Other exception types pass through and fail the test.
std::string ParamsErrorOf(const std::function<void()>& Body) {
    try {
        Body();
    } catch (const EDatabaseError& E) {
        return E.Message();
    }
    return "";
}

// Copies the bytes out of the packed array; Index must be below Count.
TFieldDescriptor DescriptorAt(const TProcedureParams& P, int Index) {
    TFieldDescriptor D;
    std::memcpy(D.Bytes.data(), P.Descriptors.data() + std::size_t(Index) * TFieldDescriptor::Size,
                TFieldDescriptor::Size);
    return D;
}

// NullOffset points at the flag byte, and the value starts one byte after it.
std::uint8_t HasValueByte(const TProcedureParams& P, int Index) { return P.Values[DescriptorAt(P, Index).NullOffset()]; }

// The letter takes two bytes in UTF-8 but one in Windows-1250, so Count letters are Count engine
// bytes.
std::string SlovenianLetters(int Count) {
    std::string S;
    for (int i = 0; i < Count; ++i) S += "č";
    return S;
}

// Shows that names match without regard to case, that items of one name share a value, and that a
// refused text leaves the parameter as it was. ParamAt gives the first item of a name, while Items
// gives the item at the index itself.
TEST(Params, SettersGettersAndTheEngineView) {
    TREZEZOParams Params;
    std::string Out;
    std::int32_t Position = 1;
    TSQLLineCounters Counters;
    Params.ParseSQL("select * from A where x = :kl1 or y = :KL1 or z = :dat1", Position, Out, true, Counters);
    ASSERT_EQ(Params.Count(), 3);
    // A repeated name is one value.
    EXPECT_EQ(Params.ParamAt(1), Params.Items(0));
    Params.ParamAt(1)->SetParamInteger(7);
    EXPECT_EQ(Params.Items(0)->GetParamInteger(), 7);
    EXPECT_EQ(Params.Items(1)->Value().AsInteger(), 7);

    // Never set: unassigned and null.
    EXPECT_TRUE(Params.ParamAt(2)->Value().IsEmpty());
    EXPECT_TRUE(Params.ParamAt(2)->IsNull());
    EXPECT_FALSE(Params.ParamAt(2)->Bound());

    TREZEZOParam* B = Params.ParamAt(2);
    B->SetParamBoolean(true);
    EXPECT_EQ(B->GetParamText(), "True");
    B->SetParamBoolean(false);
    EXPECT_EQ(B->GetParamText(), "False");
    // A run-time type change clears the value.
    B->SetDataType(ftInteger);
    EXPECT_TRUE(B->IsNull());
    EXPECT_EQ(B->DataType(), ftInteger);

    // A text without a Windows-1250 form is refused and changes nothing.
    TREZEZOParam* A = Params.ParamAt(0);
    EXPECT_EQ(ParamsErrorOf([&] { A->SetParamText("Smørrebrød"); }),
              "Character 'ø' (U+00F8) of parameter 'kl1' has no Windows-1250 form");
    EXPECT_EQ(A->DataType(), ftInteger);
    EXPECT_EQ(A->GetParamInteger(), 7);

    EXPECT_EQ(ParamsErrorOf([&] { Params.ParamByName("nič"); }), "Parameter 'nič' not found");
    EXPECT_EQ(Params.ParamByName("DAT1"), B);

    // Renaming the first lets the second stand alone again.
    Params.Items(0)->SetName("drugo");
    EXPECT_EQ(Params.ParamAt(1), Params.Items(1));
    // The 7 stays with the renamed first item, and the second has had no value of its own.
    EXPECT_TRUE(Params.ParamAt(1)->IsNull());
}

// Covers two ways to copy: AssignValues fills the items that are already there, matched by name,
// while Assign takes over the whole collection. The last part checks that the effect of a type
// change depends on whether the owner is being designed.
TEST(Params, CopiesBetweenCollectionsAndTheDesignTimeType) {
    TREZEZOParams Source;
    Source.Add()->SetName("Cena");
    Source.ParamAt(0)->SetParamText("12,5");
    Source.Add()->SetName("Nima");
    Source.ParamAt(1)->SetParamInteger(1);
    TREZEZOParams Dest;
    Dest.Add()->SetName("CENA");
    // CENA matches Cena and takes both its value and its spelling; Nima has no partner here and is
    // not added.
    Dest.AssignValues(Source);
    ASSERT_EQ(Dest.Count(), 1);
    EXPECT_EQ(Dest.ParamAt(0)->GetParamText(), "12,5");
    EXPECT_EQ(Dest.ParamAt(0)->Name(), "Cena");
    EXPECT_FALSE(Dest.IsEqual(Source));
    Dest.Assign(&Source);
    EXPECT_TRUE(Dest.IsEqual(Source));
    EXPECT_EQ(Dest.Items(1)->DisplayName(), "Nima");
    EXPECT_EQ(TREZEZOParams().Add()->DisplayName(), "TREZEZOParam");

    // To the provider's parameter and back.
    TParams Provider;
    // Starts with no type and no name, so what the checks find must come from Assign.
    TParam* P = Provider.CreateParam(ftUnknown, "");
    P->Assign(Source.Items(1));
    EXPECT_EQ(P->Name(), "Nima");
    EXPECT_EQ(P->DataType(), ftInteger);
    EXPECT_EQ(P->Value().AsInteger(), 1);
    TREZEZOParam* Back = Dest.Add();
    Back->Assign(P);
    // The way back through the provider's class must lose nothing that IsEqual compares.
    EXPECT_TRUE(Back->IsEqual(*Source.Items(1)));

    // At design time a type change converts the value; at run time it clears.
    TComponent Owner(nullptr);
    Owner.SetDesigning(true);
    TREZEZOParams Designed(&Owner);
    TREZEZOParam* D = Designed.Add();
    D->SetParamText("12,5");
    D->SetDataType(ftCurrency);
    // Currency is an integer with four decimals, so 12,5 becomes 12.5 x 10,000 = 125000.
    EXPECT_EQ(D->GetParamCurrency(), 125000);
    EXPECT_EQ(D->Value().VarType(), TVarType::varCurrency);
    D->SetParamText("abc");
    // The text cannot become an integer; the call does not throw, and the value is dropped.
    D->SetDataType(ftInteger);
    EXPECT_TRUE(D->IsNull()) << "a failed conversion clears";
}

// Checks how texts are laid out for the engine: trailing blanks go, an empty text becomes null,
// and a text of more than 512 bytes moves out to a blob. The six parameters are read back by
// index, so their order matters.
TEST(Params, TextsReachTheEngineTrimmedOrAsBlobs) {
    TREZEZOParams Params;
    for (int i = 0; i < 6; ++i) Params.Add()->SetName("p" + std::to_string(i));
    Params.ParamAt(0)->SetParamText("");
    Params.ParamAt(1)->SetParamText("   ");
    Params.ParamAt(2)->SetParamText("Kava  ");
    Params.ParamAt(3)->SetDataType(ftFixedChar);
    Params.ParamAt(3)->SetValue(TVariant("   "));
    Params.ParamAt(4)->SetParamText(SlovenianLetters(512));
    Params.ParamAt(5)->SetParamText(SlovenianLetters(513));
    const TProcedureParams E = Params.BuildEngineParams();
    ASSERT_EQ(E.Count, 6);
    EXPECT_EQ(HasValueByte(E, 0), 0);
    EXPECT_EQ(HasValueByte(E, 1), 0);
    EXPECT_EQ(HasValueByte(E, 2), 1);
    const TFieldDescriptor Kava = DescriptorAt(E, 2);
    // The comparison stops at a zero byte, which the zero-filled buffer supplies after the trimmed
    // text.
    EXPECT_STREQ(reinterpret_cast<const char*>(&E.Values[Kava.NullOffset() + 1]), "Kava");
    // A fixed-width text keeps its blanks.
    const TFieldDescriptor Fixed = DescriptorAt(E, 3);
    EXPECT_EQ(Fixed.EngineDataSubType(), 31);
    EXPECT_EQ(HasValueByte(E, 3), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(&E.Values[Fixed.NullOffset() + 1]), "   ");

    const TFieldDescriptor S512 = DescriptorAt(E, 4);
    EXPECT_EQ(S512.EngineDataType(), 1);
    // 512 text bytes and one closing zero.
    EXPECT_EQ(S512.PhysicalSize(), 513);
    const TFieldDescriptor S513 = DescriptorAt(E, 5);
    EXPECT_EQ(S513.EngineDataType(), 3);
    EXPECT_EQ(S513.EngineDataSubType(), 22);
    // The slot holds an 8-byte reference and not the 513 bytes, which travel in Blobs.
    EXPECT_EQ(S513.PhysicalSize(), 8);
    ASSERT_EQ(E.Blobs.size(), 1u);
    EXPECT_EQ(E.Blobs[0], std::vector<std::uint8_t>(513, 0xE8));  // "č" in Windows-1250
    const auto Reference = ReadParamBlobReference(std::span(E.Values).subspan(S513.NullOffset() + 1));
    ASSERT_TRUE(Reference);
    // Length 513 and blob number 1; the numbers start at 1.
    EXPECT_EQ(*Reference, (TParamBlobReference{513, 1}));

    // Offsets follow one another with a has-value byte each.
    EXPECT_EQ(DescriptorAt(E, 0).NullOffset(), 0);
    EXPECT_EQ(DescriptorAt(E, 1).NullOffset(), 2);
    // The last slot is one flag byte and the 8-byte reference.
    EXPECT_EQ(E.Values.size(), std::size_t(S513.NullOffset()) + 9);

    TREZEZOParams Untyped;
    Untyped.Add()->SetName("x");
    EXPECT_EQ(ParamsErrorOf([&] { Untyped.BuildEngineParams(); }), "No parameter type for parameter 'x'");
}

// Tests the limits of the handoff at their edges: 65,536 value bytes pass and 65,537 do not, and
// 65,536 parameters are one too many for a 16-bit count.
TEST(Params, ValueOffsetsStayWithinSixteenBits) {
    // 127 strings of 512 "č" take 127 x 514 bytes; one of 256 more fills the
    // buffer to exactly 65,536, and its value starts at the last 16-bit offsets.
    TREZEZOParams Params;
    for (int i = 0; i < 127; ++i) {
        TREZEZOParam* P = Params.Add();
        P->SetName("p" + std::to_string(i));
        P->SetParamText(SlovenianLetters(512));
    }
    TREZEZOParam* Last = Params.Add();
    Last->SetName("zadnji");
    Last->SetParamText(SlovenianLetters(256));
    const TProcedureParams E = Params.BuildEngineParams();
    EXPECT_EQ(E.Values.size(), 65536u);
    // 127 x 514 = 65,278, and the last slot of 256 + 1 + 1 = 258 bytes ends at 65,536.
    EXPECT_EQ(DescriptorAt(E, 127).NullOffset(), 127 * 514);
    EXPECT_EQ(HasValueByte(E, 127), 1);
    TREZEZOParams Back;
    // Reading back proves that the bounds check accepts a value that ends with the buffer's last
    // byte.
    Back.LoadFromEngine(E);
    EXPECT_EQ(Back.Items(127)->GetParamText(), SlovenianLetters(256));

    // One character more would need a 17th bit.
    Last->SetParamText(SlovenianLetters(257));
    // The last slot grows to 259 bytes and the total to 65,537.
    EXPECT_EQ(ParamsErrorOf([&] { Params.BuildEngineParams(); }), "The parameter values are too large");

    TREZEZOParams Many;
    Many.BeginUpdate();
    // These have no type either, yet the count is checked first and gives its own message.
    for (int i = 0; i < 65536; ++i) Many.Add();
    Many.EndUpdate();
    EXPECT_EQ(ParamsErrorOf([&] { Many.BuildEngineParams(); }), "Too many parameters");
}

// The text is stored as it stands and turned into a date when read, so a bad text fails in the
// getter and not in the setter.
TEST(Params, DateTimeFromText) {
    const TDateTime Christmas = *TryEncodeDate(2024, 12, 25);
    struct Case {
        const char* Text;
        TDateTime Expected;
        const char* Error;
    };
    const Case Cases[] = {
        {"25.12.2024", Christmas, ""},
        {"25.12.2024 10:30:15", ComposeDateTime(Christmas, *TryEncodeTime(10, 30, 15, 0)), ""},
        {"32.13.2024", 0, "'32.13.2024' is not a valid date and time"},
        {"jutri", 0, "'jutri' is not a valid date and time"},
    };
    TREZEZOParams Params;
    TREZEZOParam* P = Params.Add();
    P->SetName("dan");
    EXPECT_EQ(P->GetParamDateTime(), 0) << "a null parameter reads as day zero";
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Text);
        P->SetParamText(C.Text);
        std::string Error;
        TDateTime Got = -1;
        try {
            Got = P->GetParamDateTime();
        } catch (const std::exception& E) {
            Error = E.what();
        }
        EXPECT_EQ(Error, C.Error);
        // In the failing rows Expected is a filler and is not compared.
        if (!*C.Error) {
            EXPECT_DOUBLE_EQ(Got, C.Expected);
        }
    }
}

// Sends one parameter per row through BuildEngineParams and LoadFromEngine together and checks
// name, type and value. The rows share one buffer, so a slot with a wrong size may also upset the
// rows after it.
TEST(Params, EveryTypeComesBackFromTheEngine) {
    TREZEZOParams Params;
    const TDateTime Day = StoredDateToDateTime(739000);
    const TDateTime Noon = StoredTimeToDateTime(45296789);
    struct Case {
        const char* Name;
        std::function<void(TREZEZOParam&)> Set;
        // The type expected after loading, which can differ from the one set: ftAutoInc comes back
        // as ftInteger.
        TFieldType Back;
        std::function<void(const TREZEZOParam&)> Check;
    };
    const std::vector<Case> Cases = {
        {"t", [](TREZEZOParam& P) { P.SetParamText("Čaj"); }, ftString,
         [](const TREZEZOParam& P) { EXPECT_EQ(P.GetParamText(), "Čaj"); }},
        {"i", [](TREZEZOParam& P) { P.SetParamInteger(-5); }, ftInteger,
         [](const TREZEZOParam& P) { EXPECT_EQ(P.GetParamInteger(), -5); }},
        {"a", [](TREZEZOParam& P) { P.SetDataType(ftAutoInc); P.SetValue(TVariant::Integer(9)); }, ftInteger,
         [](const TREZEZOParam& P) { EXPECT_EQ(P.GetParamInteger(), 9); }},
        {"f", [](TREZEZOParam& P) { P.SetParamFloat(2.5); }, ftFloat,
         [](const TREZEZOParam& P) { EXPECT_EQ(P.GetParamFloat(), 2.5); }},
        {"b", [](TREZEZOParam& P) { P.SetParamBoolean(true); }, ftBoolean,
         [](const TREZEZOParam& P) { EXPECT_TRUE(P.GetParamBoolean()); }},
        {"d", [&](TREZEZOParam& P) { P.SetParamDate(Day); }, ftDate,
         [&](const TREZEZOParam& P) { EXPECT_EQ(DateTimeToStoredDate(P.GetParamDateTime()), 739000); }},
        {"tm", [&](TREZEZOParam& P) { P.SetParamTime(Noon); }, ftTime,
         [&](const TREZEZOParam& P) { EXPECT_EQ(DateTimeToStoredTime(P.GetParamDateTime()), 45296789); }},
        {"dt", [&](TREZEZOParam& P) { P.SetParamDateTime(Day + 0.5); }, ftDateTime,
         [&](const TREZEZOParam& P) { EXPECT_DOUBLE_EQ(P.GetParamDateTime(), Day + 0.5); }},
        {"m", [](TREZEZOParam& P) { P.SetParamMemo("č"); }, ftMemo,
         [](const TREZEZOParam& P) { EXPECT_EQ(P.GetParamText(), "č"); }},
        {"bl", [](TREZEZOParam& P) { P.SetParamBlob(std::string("\0\xff", 2)); }, ftBlob,
         [](const TREZEZOParam& P) { EXPECT_EQ(P.Value().AsBytes(), std::string("\0\xff", 2)); }},
        {"c", [](TREZEZOParam& P) { P.SetParamCurrency(123400); }, ftCurrency,
         [](const TREZEZOParam& P) { EXPECT_EQ(P.GetParamCurrency(), 123400); }},
        {"bcd", [](TREZEZOParam& P) { P.SetParamBCD(-12345678); }, ftBCD,
         [](const TREZEZOParam& P) { EXPECT_EQ(P.GetParamCurrency(), -12345678); }},
        {"li", [](TREZEZOParam& P) { P.SetParamLargeInt(-(std::int64_t(1) << 40)); }, ftLargeint,
         [](const TREZEZOParam& P) { EXPECT_EQ(P.GetParamLargeInt(), -(std::int64_t(1) << 40)); }},
        {"w", [](TREZEZOParam& P) { P.SetParamWord(65535); }, ftWord,
         [](const TREZEZOParam& P) { EXPECT_EQ(P.GetParamInteger(), 65535); }},
        {"s", [](TREZEZOParam& P) { P.SetParamSmallInt(-300); }, ftSmallint,
         [](const TREZEZOParam& P) { EXPECT_EQ(P.GetParamInteger(), -300); }},
        {"n", [](TREZEZOParam& P) { P.SetDataType(ftInteger); }, ftInteger,
         [](const TREZEZOParam& P) { EXPECT_TRUE(P.IsNull()); }},
    };
    for (const Case& C : Cases) {
        TREZEZOParam* P = Params.Add();
        P->SetName(C.Name);
        C.Set(*P);
    }
    const TProcedureParams E = Params.BuildEngineParams();
    // Row 11 is bcd; a row inserted before it shifts this index.
    EXPECT_EQ(DescriptorAt(E, 11).PhysicalDecimals(), 4);
    TREZEZOParams Back;
    Back.LoadFromEngine(E);
    ASSERT_EQ(Back.Count(), int(Cases.size()));
    for (std::size_t i = 0; i < Cases.size(); ++i) {
        SCOPED_TRACE(Cases[i].Name);
        const TREZEZOParam* P = Back.Items(int(i));
        EXPECT_EQ(P->Name(), Cases[i].Name);
        // The last row is null and must still keep its type.
        EXPECT_EQ(P->DataType(), Cases[i].Back);
        Cases[i].Check(*P);
    }
    // A memo loaded and built again still goes as Windows-1250.
    const TProcedureParams Again = Back.BuildEngineParams();
    // Blobs[0] belongs to the memo, the first blob row. In UTF-8 the letter would be the two bytes
    // C4 8D.
    EXPECT_EQ(Again.Blobs[0], std::vector<std::uint8_t>{0xE8});
}

// Damages a good block in one place per row and expects a refusal. The message names the parameter
// when its descriptor could be read, and is the general one when the descriptors themselves are
// too few.
TEST(Params, DamagedEngineDataIsRefusedAndLeavesNothing) {
    TREZEZOParams Source;
    Source.Add()->SetName("i");
    Source.ParamAt(0)->SetParamInteger(1);
    Source.Add()->SetName("m");
    Source.ParamAt(1)->SetParamMemo("x");
    const TProcedureParams Good = Source.BuildEngineParams();

    struct Damage {
        const char* What;
        std::function<void(TProcedureParams&)> Apply;
        const char* Message;
    };
    // In the last row Count stays 2 while one descriptor is left, so the load fails before any
    // name is read.
    const std::vector<Damage> Cases = {
        {"offset past the buffer",
         [](TProcedureParams& P) {
             TFieldDescriptor D = DescriptorAt(P, 0);
             // The buffer's size is one past its last index, the smallest offset that must fail.
             D.SetNullOffset(std::uint16_t(P.Values.size()));
             std::memcpy(P.Descriptors.data(), D.Bytes.data(), TFieldDescriptor::Size);
         },
         "Invalid parameter data for parameter 'i'"},
        {"size past the buffer",
         [](TProcedureParams& P) {
             TFieldDescriptor D = DescriptorAt(P, 1);
             // 200 bytes reach beyond a buffer that holds two small values.
             D.SetPhysicalSize(200);
             std::memcpy(P.Descriptors.data() + TFieldDescriptor::Size, D.Bytes.data(), TFieldDescriptor::Size);
         },
         "Invalid parameter data for parameter 'm'"},
        {"reference to no copy", [](TProcedureParams& P) { P.Blobs.clear(); },
         "Invalid parameter data for parameter 'm'"},
        {"copy of another length", [](TProcedureParams& P) { P.Blobs[0].push_back(1); },
         "Invalid parameter data for parameter 'm'"},
        {"too few descriptors", [](TProcedureParams& P) { P.Descriptors.resize(TFieldDescriptor::Size); },
         "Invalid parameter data"},
    };
    for (const Damage& C : Cases) {
        SCOPED_TRACE(C.What);
        TProcedureParams Bad = Good;
        C.Apply(Bad);
        TREZEZOParams Back;
        // An item from before shows that a failed load also removes the old contents.
        Back.Add()->SetName("old");
        EXPECT_EQ(ParamsErrorOf([&] { Back.LoadFromEngine(Bad); }), C.Message);
        EXPECT_EQ(Back.Count(), 0);
    }
}

// Runs single statements through ParseSQL and compares the rewritten text and the names found.
// Colons in quotes, brackets and comments must stay as they are.
TEST(Params, MarkersOfOneStatement) {
    struct Case {
        std::string SQL;
        std::string Out;
        std::vector<std::string> Names;
    };
    // The statements are engine text, one byte per letter: byte E8 in a marker must come out as
    // the UTF-8 name črka. The bare colon in the third row gives a question mark but no name.
    const std::vector<Case> Cases = {
        {"a = ':x' and b = \":y\" and [c:z] = 1", "a = ':x' and b = \":y\" and [c:z] = 1", {}},
        {"a -- :x\n/* :y */ b = 'it''s :z'", "a -- :x\n/* :y */ b = 'it''s :z'", {}},
        {"a = : and b = :p1", "a = ? and b = ?", {"p1"}},
        {"a = :\"a b\" and b = :[x] and c = :\xe8rka", "a = ? and b = ? and c = ?", {"a b", "x", "črka"}},
        {"a = :\"q\"\"r\"", "a = ?", {"q\"r"}},
        {"a = :x_1$!@+1", "a = ?+1", {"x_1$!@"}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.SQL);
        TREZEZOParams Params;
        std::string Out;
        std::int32_t Position = 1;
        TSQLLineCounters Counters;
        Params.ParseSQL(C.SQL, Position, Out, true, Counters);
        EXPECT_EQ(Out, C.Out);
        // The whole text is one statement, so the position ends one past its last character.
        EXPECT_EQ(Position, std::int32_t(C.SQL.size()) + 1);
        ASSERT_EQ(Params.Count(), int(C.Names.size()));
        for (std::size_t i = 0; i < C.Names.size(); ++i) EXPECT_EQ(Params.Items(int(i))->Name(), C.Names[i]);
    }
}

// Position and Counters go from call to call and must not be reset between them. Blanks and
// comments after a semicolon go out with the statement before it, which is why the next one starts
// right on its first word.
TEST(Params, StatementsAndTheirLines) {
    const std::string Script = "select :a;  -- first\r\nupdate T\r\n  set x = :b;\n\n  delete from U";
    TREZEZOParams Params;
    std::string Out;
    std::int32_t Position = 1;
    TSQLLineCounters Counters;
    Params.ParseSQL(Script, Position, Out, true, Counters);
    EXPECT_EQ(Out, "select ?  -- first\r\n");
    EXPECT_EQ(Counters.StatementLine, 1);
    EXPECT_EQ(Counters.StatementColumn, 1);
    Params.ParseSQL(Script, Position, Out, true, Counters);
    EXPECT_EQ(Out, "update T\r\n  set x = ?\n\n  ");
    EXPECT_EQ(Counters.StatementLine, 2);
    EXPECT_EQ(Counters.StatementColumn, 1);
    // The second call cleared the parameter of the first statement, so b stands alone.
    ASSERT_EQ(Params.Count(), 1);
    EXPECT_EQ(Params.Items(0)->Name(), "b");
    // With DoCreate false the parameter list from the call before stays.
    Params.ParseSQL(Script, Position, Out, false, Counters);
    EXPECT_EQ(Out, "delete from U");
    // CR LF counted once: the third statement starts on line 5, column 3.
    EXPECT_EQ(Counters.StatementLine, 5);
    // The two blanks before delete went out with the second statement, but they still count for
    // the column.
    EXPECT_EQ(Counters.StatementColumn, 3);
    EXPECT_EQ(Position, std::int32_t(Script.size()) + 1);
}

// Writes a number, a memo, a typed null and a parameter without a type, and reads them back. Then
// come a shared name, the refused byte array and damaged blocks.
TEST(Params, LegacyBinaryData) {
    TREZEZOParams Params;
    Params.Add()->SetName("Šifra");
    Params.ParamAt(0)->SetParamInteger(42);
    Params.Add()->SetName("opis");
    Params.ParamAt(1)->SetParamMemo("čaj");
    Params.Add()->SetName("prazen");
    Params.ParamAt(2)->SetDataType(ftString);
    Params.Add()->SetName("brez");
    Params.ParamAt(3)->SetParamText("x");
    // Changing the type at run time drops the x, so this one is written with no value at all.
    Params.ParamAt(3)->SetDataType(ftUnknown);
    const std::vector<std::uint8_t> Block = Params.WriteBinaryData();
    TREZEZOParams Back;
    Back.ReadBinaryData(Block);
    EXPECT_TRUE(Back.IsEqual(Params));
    EXPECT_EQ(Back.Items(1)->GetParamText(), "čaj");

    // A binary value for a name a memo holds already: the shared value stays
    // text, so the block is written again.
    const std::vector<std::uint8_t> SharedBlock = {2, 0, 0, 0, 4, 0, 0, 0, 'o', 'p', 'i', 's', 16, 1, 0, 0, 0, 'a', 0, 1,
                                                   4, 0, 0, 0, 'O', 'P', 'I', 'S', 15, 1, 0, 0, 0, 0xE8, 0, 1};
    // The second record writes OPIS over opis: its byte E8 replaces the a in the one shared value.
    Back.ReadBinaryData(SharedBlock);
    ASSERT_EQ(Back.Count(), 2);
    EXPECT_EQ(Back.ParamAt(1)->GetParamText(), "č");
    TREZEZOParams Again;
    Again.ReadBinaryData(Back.WriteBinaryData());
    EXPECT_EQ(Again.Count(), 2);

    // A byte array has no legacy form the reader takes: the writer refuses it
    // rather than write a block that cannot be read back. A null one is kept.
    TREZEZOParams Bytes;
    Bytes.Add()->SetName("surovo");
    Bytes.ParamAt(0)->SetDataType(ftVarBytes);
    Bytes.WriteBinaryData();
    Bytes.ParamAt(0)->SetValue(TVariant("čaj"));
    EXPECT_EQ(ParamsErrorOf([&] { Bytes.WriteBinaryData(); }), "Field 'surovo' is of an unsupported type");

    // A count that the bytes cannot hold, and every cut of a good block.
    std::vector<std::uint8_t> Huge(40, 0);
    // Lowest byte first, so 00 28 6B EE is EE6B2800. The 36 bytes after the count have room for at
    // most 5 parameters of 7 bytes.
    Huge[0] = 0x00;
    Huge[1] = 0x28;
    Huge[2] = 0x6B;
    Huge[3] = 0xEE;  // 4,000,000,000
    Back.Add();
    EXPECT_EQ(ParamsErrorOf([&] { Back.ReadBinaryData(Huge); }), "Invalid parameter data");
    // The list held items before the call, so zero shows that a failure clears it.
    EXPECT_EQ(Back.Count(), 0);
    // A cut block fails at whatever part it breaks, so the test asks for some error and not for
    // one message.
    for (std::size_t Cut = 0; Cut < Block.size(); ++Cut) {
        SCOPED_TRACE(Cut);
        EXPECT_NE(ParamsErrorOf([&] { Back.ReadBinaryData(std::span(Block).first(Cut)); }), "");
        EXPECT_EQ(Back.Count(), 0);
    }
}

// An object that saves itself to a stream (a picture, say): its bytes,
// zero bytes and all, become a graphic value, which it loads back whole.
class TStreamedPicture : public TPersistent, public IStreamPersist {
public:
    std::string Bytes;
    void LoadFromStream(TStream& Stream) override {
        Bytes.assign(std::size_t(Stream.Size()), '\0');
        // After a save the stream stands at its end, so reading has to go back to the start.
        Stream.SetPosition(0);
        Stream.ReadBuffer(Bytes.data(), Stream.Size());
    }
    void SaveToStream(TStream& Stream) const override { Stream.WriteBuffer(Bytes.data(), std::int64_t(Bytes.size())); }
};

// Assign takes an object that can stream itself and keeps its bytes as an ftGraphic value, in
// place of the earlier text. SaveToStream gives them back unchanged.
TEST(Params, AnObjectThatStreamsItselfTravelsAsAGraphic) {
    TStreamedPicture Picture;
    // The length is given because the text has zero bytes in it, at which the string would
    // otherwise end.
    Picture.Bytes = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    TREZEZOParams Params;
    TREZEZOParam* P = Params.Add();
    P->SetParamText("prej");
    P->Assign(&Picture);
    EXPECT_EQ(P->DataType(), ftGraphic);
    EXPECT_FALSE(P->IsNull());
    // The bytes come back as they are; a conversion from Windows-1250 to UTF-8 would change byte
    // 89.
    EXPECT_EQ(P->GetParamText(), Picture.Bytes);

    TMemoryStream Stream;
    P->SaveToStream(Stream);
    TStreamedPicture Back;
    Back.LoadFromStream(Stream);
    EXPECT_EQ(Back.Bytes, Picture.Bytes);
}

// Stream operations through the dataset transfers, as the table's.
class StreamedDataSet : public korvex::testing::TCursorDataSetForTests {
public:
    using TCursorDataSetForTests::TCursorDataSetForTests;
    // Both overrides go straight to the cursor, which has to exist by then.
    void LoadFromStream(TStream& Source) override { LoadCursorFromStream(*Cursor(), Source); }
    void SaveToStream(TStream& Dest) override { SaveCursorToStream(*Cursor(), Dest); }
};

// The base fixture supplies the database Baza and the folder Dir used below.
class ParamsOfDataSets : public korvex::testing::TriggerTableTest {};

// A dataset goes into a parameter as a blob and comes out of it into another table's dataset, with
// its rows in order.
TEST_F(ParamsOfDataSets, ADataSetTravelsAsABlobParameter) {
    StreamedDataSet D(*Baza, "Artikli");
    D.Open();
    for (const char* Naziv : {"Čebula", "Kava"}) {
        D.Append();
        D.FieldByName("Naziv")->SetAsString(Naziv);
        D.FieldByName("Kolicina")->SetAsInteger(3);
        D.FieldByName("Cena")->SetAsFloat(1.5);
        D.Post();
    }
    TREZEZOParams Params;
    TREZEZOParam* P = Params.Add();
    P->Assign(&D);
    EXPECT_EQ(P->DataType(), ftBlob);
    EXPECT_FALSE(P->IsNull());

    // The new table gets no rows in this test, so what is read below came through the parameter.
    korvex::testing::CreateTableInFolder(Dir.path().string() + "/", "Kopija", korvex::testing::ArtikliDefinition());
    StreamedDataSet Copy(*Baza, "Kopija");
    Copy.Open();
    Copy.Assign(P);
    std::vector<std::string> Names;
    for (Copy.First(); !Copy.Eof(); Copy.Next()) Names.push_back(Copy.FieldByName("Naziv")->AsString());
    EXPECT_EQ(Names, (std::vector<std::string>{"Čebula", "Kava"}));
}

}  // namespace
}  // namespace rezezo::dataset
