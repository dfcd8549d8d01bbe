/*
 * Exercises the expression token by itself: its value buffer, arguments, names, two ways of
 * copying, equality, the view it gives to the outside, and the expression context that names an
 * owner. Two sizes run through the tests: ValueSize is what the value claims, ValueCapacity what
 * the buffer holds. SetValueSize moves both, while DeclareValueSize may claim more than is held,
 * so readers must supply zeros for the rest. Tokens built on the stack are linked by plain
 * pointers, which works because a token does not free what it points to; whole trees are held by
 * TExpTreePtr instead.
 */
#include "engine/expr/exp_token.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/values/field_types.h"
#include "engine/expr/exp_context.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/exp_tree_testsupport.h"
#include "engine/expr/exp_stream.h"
#include "engine/core/values/param_blob_reference.h"

namespace rezezo {
namespace {

using korvex::testing::MakeColumn;
using korvex::testing::MakeIntegerConstant;
using korvex::testing::MakeStringConstant;

// Walks one token through the sizes 0, 10, 5000, 20, 0 and -1. A new token has size 0 but already
// a buffer of 1024, whereas an explicit SetValueSize(0) gives the buffer up, so size 0 alone does
// not tell whether Value() is null.
TEST(ExpTokenTest, ValueBufferFollowsValueSizeAndKeepsBytes) {
    TExpToken Node;
    EXPECT_EQ(Node.ValueCapacity(), 1024);
    EXPECT_EQ(Node.ValueSize(), 0);

    Node.SetValueSize(10);
    EXPECT_EQ(Node.ValueCapacity(), 1024);
    // Fills all 1024 bytes although ValueSize is 10: byte 1023 then shows that growth carries over
    // the old buffer, not just the bytes in use.
    std::memset(Node.Value(), 0xAB, 1024);

    Node.SetValueSize(5000);
    EXPECT_EQ(Node.ValueCapacity(), 5000);
    EXPECT_EQ(Node.Value()[1023], 0xAB);  // kept on growth
    EXPECT_EQ(Node.Value()[1024], 0);     // new bytes are zero
    EXPECT_EQ(Node.Value()[4999], 0);

    // 20 fits the minimum, so the buffer of 5000 goes back to 1024 and the leading bytes survive
    // the move.
    Node.SetValueSize(20);
    EXPECT_EQ(Node.ValueCapacity(), 1024);
    EXPECT_EQ(Node.Value()[0], 0xAB);

    Node.SetValueSize(0);
    EXPECT_EQ(Node.ValueCapacity(), 0);
    EXPECT_EQ(Node.Value(), nullptr);

    // A refused size must leave the token as it was, here with size 0.
    EXPECT_THROW(Node.SetValueSize(-1), std::invalid_argument);
    EXPECT_EQ(Node.ValueSize(), 0);
}

TEST(ExpTokenTest, LargerBufferIsNotShrunkByAnotherLargeSize) {
    TExpToken Node;
    Node.SetValueSize(8000);
    // 2000 is above the 1024 minimum and fits in the 8000 held, so the buffer stays. Only a size
    // that the minimum can hold brings it down, as with 5000 to 20 in the test before.
    Node.SetValueSize(2000);
    EXPECT_EQ(Node.ValueCapacity(), 8000);
    EXPECT_EQ(Node.ValueSize(), 2000);
}

TEST(ExpTokenTest, ArgumentsGrowWithEmptyPositions) {
    TExpToken Node;
    TExpToken Argument;
    // Setting position 3 of an empty list makes four positions, 0 to 2 null. The same stack token
    // later goes into position 1 as well, which works only because a token does not own its
    // arguments.
    Node.SetArgument(3, &Argument);
    ASSERT_EQ(Node.ArgumentCount(), 4);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Node.GetArgument(i), nullptr);
    EXPECT_EQ(Node.GetArgument(3), &Argument);
    // Reading outside the list gives null, so callers can probe for optional arguments; writing to
    // a negative position throws.
    EXPECT_EQ(Node.GetArgument(4), nullptr);
    EXPECT_EQ(Node.GetArgument(-1), nullptr);
    Node.SetArgument(1, &Argument);
    EXPECT_EQ(Node.ArgumentCount(), 4);
    EXPECT_THROW(Node.SetArgument(-1, &Argument), std::out_of_range);
}

// Names hold at most 255 bytes and longer ones are cut without an error. 256 is the first length
// that loses a byte.
TEST(ExpTokenTest, NamesAreCutToShortStrings) {
    TExpToken Node;
    Node.SetColumnName(std::string(300, 'c'));
    Node.SetTableName(std::string(256, 't'));
    EXPECT_EQ(Node.ColumnName(), std::string(255, 'c'));
    EXPECT_EQ(Node.TableName(), std::string(255, 't'));
}

// Gives the source's fields values that differ from those of a new token, so that a field Assign
// forgets shows up in the copy. The pointers may name stack tokens because Assign copies links and
// nothing here frees them.
TEST(ExpTokenTest, AssignSharesOperandsAndLeavesPositionAndScratch) {
    TExpToken Left, Right, Argument, Parent, Source;
    Source.Text = "x + 1";
    Source.Kind = TokenKind::BinaryOperator;
    Source.Code = ExpOperatorCode::Add;
    Source.OptimizeLevel = 2;
    Source.EstimatedCount = 7;
    // Needs more than 32 bits, so a copy through a narrower integer would lose it.
    Source.EstimatedCost = 1LL << 40;
    Source.AndDepth = 3;
    Source.SetColumnName("Name");
    Source.FieldNo = 4;
    Source.SetTableName("t");
    Source.IsNull = true;
    Source.ValueLost = true;
    Source.PartialLength = 2;
    Source.IgnoreCase = true;
    Source.Reserved = 9;
    Source.DataType = TypeString;
    Source.SubType = SubTypeFixedChar;
    Source.Scale = 1;
    Source.SetValueSize(3000);
    Source.Value()[2999] = 0x5A;  // the whole capacity travels, not only ValueSize
    Source.Line = 5;
    Source.Column = 6;
    Source.LeftOffset = 100;
    Source.WritePosition = 200;
    Source.Parent = &Parent;
    Source.Left = &Left;
    Source.Right = &Right;
    Source.SetArgument(1, &Argument);
    Source.SourceExpression = &Argument;

    TExpToken Copy;
    Copy.Assign(Source);
    // The position, offsets and SourceExpression belong to the token's own place and stay at their
    // defaults, although the source has set every one of them.
    EXPECT_EQ(Copy.Line, 0);
    EXPECT_EQ(Copy.Column, 0);
    EXPECT_EQ(Copy.LeftOffset, 0);
    EXPECT_EQ(Copy.WritePosition, 0);
    EXPECT_EQ(Copy.SourceExpression, nullptr);
    EXPECT_EQ(Copy.Text, "x + 1");
    EXPECT_EQ(Copy.OptimizeLevel, 2);
    EXPECT_EQ(Copy.EstimatedCount, 7);
    EXPECT_EQ(Copy.EstimatedCost, 1LL << 40);
    EXPECT_EQ(Copy.AndDepth, 3);
    EXPECT_EQ(Copy.FieldNo, 4);
    EXPECT_EQ(Copy.TableName(), "t");
    EXPECT_TRUE(Copy.ValueLost);
    EXPECT_EQ(Copy.ValueSize(), 3000);
    EXPECT_EQ(Copy.ValueCapacity(), 3000);
    EXPECT_EQ(Copy.Value()[2999], 0x5A);
    EXPECT_EQ(Copy.Parent, &Parent);
    EXPECT_EQ(Copy.Left, &Left);
    EXPECT_EQ(Copy.Right, &Right);
    // Compares the pointers themselves: both lists are {null, &Argument}. The copy shares its
    // operands with the source, so a deep copy has to replace them before either tree is freed.
    EXPECT_EQ(Copy.Arguments, Source.Arguments);
    EXPECT_TRUE(TokensEqual(Copy, Source));
}

TEST(ExpTokenTest, AssignValueCopiesOnlyTheValue) {
    TExpTreePtr Source = MakeStringConstant("'abc'", "abc");
    Source->IsNull = true;
    Source->Scale = 2;
    TExpToken Target;
    Target.Text = "target";
    Target.Kind = TokenKind::ColumnName;
    // A target with a larger buffer shows that AssignValue takes over the source's capacity as
    // well, and does not merely write into what is there.
    Target.SetValueSize(9000);
    Target.AssignValue(*Source);
    EXPECT_EQ(Target.Text, "target");
    EXPECT_EQ(Target.Kind, TokenKind::ColumnName);
    EXPECT_EQ(Target.DataType, TypeString);
    // Three letters and the terminating zero.
    EXPECT_EQ(Target.ValueSize(), 4);
    EXPECT_EQ(Target.ValueCapacity(), 1024);  // the source's capacity
    EXPECT_STREQ(reinterpret_cast<const char*>(Target.Value()), "abc");
    EXPECT_TRUE(Target.IsNull);
    EXPECT_EQ(Target.Scale, 2);
}

// A folded constant keeps a buffer of its value's size; every reader sees
// the same value, a writer gets the full minimum back, and a copy of it
// reads as zero past the cut.
TEST(ExpTokenTest, CutValueKeepsTheValueAndGrowsBackForWriters) {
    // Size 4 lies below CutValueFloor, so the cut stops at the floor and not at 4 bytes.
    TExpTreePtr Cut = MakeStringConstant("'abc'", "abc");
    Cut->CutValueToSize();
    EXPECT_EQ(Cut->ValueCapacity(), TExpToken::CutValueFloor);
    EXPECT_EQ(Cut->ValueSize(), 4);
    // Reads through a const reference on purpose: the non-const Value() counts as a writer and
    // grows the buffer back, which would undo the cut under test.
    const TExpToken& Reader = *Cut;
    EXPECT_STREQ(reinterpret_cast<const char*>(Reader.Value()), "abc");
    EXPECT_TRUE(TokensEqual(*Cut, *MakeStringConstant("'abc'", "abc")));

    TExpToken Stale;
    // Old bytes of 0xAB would show through if AssignValue copied the short buffer and left the
    // rest of the target alone.
    std::memset(Stale.Value(), 0xAB, TExpToken::MinValueCapacity);
    Stale.AssignValue(*Cut);
    EXPECT_EQ(Stale.ValueCapacity(), TExpToken::MinValueCapacity);
    EXPECT_STREQ(reinterpret_cast<const char*>(Stale.Value()), "abc");
    // After the 4 bytes of the value, everything up to the minimum capacity must be zero.
    EXPECT_EQ(std::count(Stale.Value() + 4, Stale.Value() + TExpToken::MinValueCapacity, 0),
              TExpToken::MinValueCapacity - 4);

    // Asking for a writable pointer is what restores the minimum capacity; the value must survive
    // the move to the larger buffer.
    std::uint8_t* Writable = Cut->Value();
    EXPECT_EQ(Cut->ValueCapacity(), TExpToken::MinValueCapacity);
    EXPECT_STREQ(reinterpret_cast<const char*>(Writable), "abc");
    std::memset(Writable + 4, 0x5A, TExpToken::MinValueCapacity - 4);  // within what writers are promised

    // A value longer than the floor is cut to its size; a buffer held for
    // a declared size it does not reach stays as it is.
    TExpToken Long;
    Long.SetValueSize(300);
    Long.CutValueToSize();
    EXPECT_EQ(Long.ValueCapacity(), 300);
    TExpToken Declared;
    // Claims 5000 bytes while holding the minimum. Cutting to the size would mean growing here, so
    // nothing happens.
    Declared.DeclareValueSize(5000);
    Declared.CutValueToSize();
    EXPECT_EQ(Declared.ValueCapacity(), TExpToken::MinValueCapacity);
}

// Goes through what takes part in equality: the value bytes of constants, column and table names
// without regard to case, and the IgnoreCase flag. The source text does not.
TEST(ExpTokenTest, TokensEqualComparesWhatMatters) {
    // Written with different quotes: texts differ, values agree.
    EXPECT_TRUE(TokensEqual(*MakeStringConstant("'abc'", "abc"), *MakeStringConstant("\"abc\"", "abc")));
    EXPECT_FALSE(TokensEqual(*MakeStringConstant("'abc'", "abc"), *MakeStringConstant("'abd'", "abd")));
    EXPECT_TRUE(TokensEqual(*MakeColumn("Name"), *MakeColumn("NAME")));
    EXPECT_FALSE(TokensEqual(*MakeColumn("Name"), *MakeColumn("Names")));
    EXPECT_FALSE(TokensEqual(*MakeIntegerConstant(1), *MakeIntegerConstant(2)));

    // NULL constants keep their bytes, and the bytes count.
    TExpTreePtr A = MakeIntegerConstant(1), B = MakeIntegerConstant(2);
    // Both are NULL, yet 1 and 2 still differ.
    A->IsNull = B->IsNull = true;
    EXPECT_FALSE(TokensEqual(*A, *B));

    // Only constants compare their values.
    TExpTreePtr C = MakeColumn("a"), D = MakeColumn("a");
    C->SetValueSize(4);
    D->SetValueSize(4);
    // The bytes differ, but these are columns, whose value buffer has no say in equality.
    C->Value()[0] = 1;
    D->Value()[0] = 2;
    EXPECT_TRUE(TokensEqual(*C, *D));
    // A table name on one side only makes the columns differ; "T" and "t" then agree.
    D->SetTableName("T");
    EXPECT_FALSE(TokensEqual(*C, *D));
    C->SetTableName("t");
    EXPECT_TRUE(TokensEqual(*C, *D));
    D->IgnoreCase = true;
    EXPECT_FALSE(TokensEqual(*C, *D));
}

// The outside sees a text up to a limit as a string and a longer one as an 8-byte memo reference,
// whose bytes are fetched through GetBlobView. DataType inside the token stays what it was; only
// the Get functions translate.
TEST(ExpTokenTest, ExternalViewPassesLongTextsAsMemoReferences) {
    // 512 letters and the terminating zero make 513 bytes, the longest text still passed as a
    // string. One letter more, as in Long below, turns it into a reference.
    TExpTreePtr Short = MakeStringConstant("s", std::string(512, 'x'));
    EXPECT_EQ(Short->GetDataType(), TypeString);
    EXPECT_EQ(Short->GetDataSubType(), SubTypeNone);
    ASSERT_EQ(Short->GetDataSize(), 513);
    // Filled with 0xFF so that a terminating zero left unwritten would be noticed.
    std::vector<std::uint8_t> Out(513, 0xFF);
    Short->GetValue(Out);
    EXPECT_EQ(std::memcmp(Out.data(), Short->Value(), 513), 0);

    TExpTreePtr Long = MakeStringConstant("s", std::string(513, 'y'));
    EXPECT_EQ(Long->GetDataType(), TypeBLOB);
    EXPECT_EQ(Long->GetDataSubType(), SubTypeMemo);
    ASSERT_EQ(Long->GetDataSize(), 8);
    std::vector<std::uint8_t> Reference(8);
    Long->GetValue(Reference, 3);
    // Length, then position, each 4 bytes with the low byte first: 513 is 0x0201, giving 01 02 00
    // 00, and position 3 gives 03 00 00 00. The length leaves out the terminating zero, since the
    // token holds 514 bytes.
    EXPECT_EQ(Reference, (std::vector<std::uint8_t>{0x01, 0x02, 0, 0, 3, 0, 0, 0}));
    ASSERT_EQ(Long->GetBlobView().size(), 513u);
    EXPECT_EQ(Long->GetBlobView().data(), Long->Value());

    // One byte short of a reference: GetValue throws and does not write part of one.
    std::vector<std::uint8_t> TooShort(7);
    EXPECT_THROW(Long->GetValue(TooShort), std::length_error);

    // A BLOB is always a reference; an empty one has length 0, not -1, and
    // one of bytes keeps its last byte (it has no #0 to leave out).
    TExpToken Blob;
    Blob.DataType = TypeBLOB;
    Blob.SubType = SubTypeGraphic;
    Blob.GetValue(Reference);
    EXPECT_EQ(Blob.GetDataSubType(), SubTypeMemo);
    EXPECT_EQ(ReadParamBlobReference(Reference)->Length, 0);
    Blob.SetValueSize(2);
    Blob.Value()[0] = 0xAB;
    Blob.Value()[1] = 0xCD;
    EXPECT_EQ(std::vector<std::uint8_t>(Blob.GetBlobView().begin(), Blob.GetBlobView().end()),
              (std::vector<std::uint8_t>{0xAB, 0xCD}));

    TExpTreePtr Integer = MakeIntegerConstant(-2);
    ASSERT_EQ(Integer->GetDataSize(), 4);
    std::vector<std::uint8_t> Four(4);
    Integer->GetValue(Four);
    // -2 in two's complement, low byte first.
    EXPECT_EQ(Four, (std::vector<std::uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}));
}

// Writing and reading a reference only check the room, so a length of -7 makes the round trip.
// Judging the numbers is left to ResolveParamBlob, which knows the copies.
TEST(ExpTokenTest, BlobReferenceRoundTripsAndResolvesOnlyExactCopies) {
    std::uint8_t Out[param_blob_reference_layout::Size];
    ASSERT_TRUE(WriteParamBlobReference(Out, {-7, 0x01020304}));
    EXPECT_EQ(ReadParamBlobReference(Out), (TParamBlobReference{-7, 0x01020304}));
    EXPECT_FALSE(WriteParamBlobReference(std::span(Out, 7), {1, 1}));
    EXPECT_FALSE(ReadParamBlobReference(std::span<const std::uint8_t>(Out, 7)));
    const std::uint8_t Bytes[] = {1, 2, 3};
    // One copy of 3 bytes. Positions count from 1, so {3, 1} is the one reference that fits.
    const TParamBlobView Copies[] = {TParamBlobView(Bytes, 3)};
    EXPECT_TRUE(ResolveParamBlob({3, 1}, Copies));
    // Lengths 2 and 4 miss the copy's 3 bytes, positions 0 and 2 lie on either side of the only
    // copy, and -1 is no length at all.
    for (const TParamBlobReference Bad : {TParamBlobReference{2, 1}, {4, 1}, {3, 0}, {3, 2}, {-1, 1}})
        EXPECT_FALSE(ResolveParamBlob(Bad, Copies)) << Bad.Length << "/" << Bad.Position;
}

TEST(ExpContextTest, AnswersOnlyForItsOwnKind) {
    // Made-up addresses with no object behind them: the context may store and compare them but
    // must not follow them.
    auto* Statement = reinterpret_cast<TQueryStatement*>(0x1000);
    auto* Query = reinterpret_cast<TDataQuery*>(0x2000);
    auto* Cursor = reinterpret_cast<TDataCursor*>(0x3000);

    TExpContext None;  // default-initialised: no zero fill stands in for the member defaults
    EXPECT_TRUE(None.IsNone());
    EXPECT_EQ(None.Statement(), nullptr);
    EXPECT_EQ(None.Query(), nullptr);
    EXPECT_EQ(None.Cursor(), nullptr);

    const TExpContext OfStatement(Statement), OfQuery(Query), OfCursor(Cursor);
    EXPECT_TRUE(OfStatement.IsStatement());
    EXPECT_EQ(OfStatement.Statement(), Statement);
    EXPECT_EQ(OfStatement.Query(), nullptr);
    EXPECT_EQ(OfStatement.Cursor(), nullptr);
    EXPECT_TRUE(OfQuery.IsQuery());
    EXPECT_EQ(OfQuery.Query(), Query);
    EXPECT_EQ(OfQuery.Statement(), nullptr);
    EXPECT_TRUE(OfCursor.IsCursor());
    EXPECT_EQ(OfCursor.Cursor(), Cursor);
    EXPECT_EQ(OfCursor.Query(), nullptr);

    // A null pointer gives the empty context whatever its static type says, so a context of a kind
    // always has something to name. The cast chooses the constructor.
    EXPECT_TRUE(TExpContext(static_cast<TDataQuery*>(nullptr)).IsNone());
    EXPECT_EQ(TExpContext(Query), OfQuery);
    EXPECT_FALSE(TExpContext(Query) == OfCursor);
}

}  // namespace
}  // namespace rezezo

namespace rezezo {
namespace exp_token_declared_size_test {
namespace {

// A constant typed by DeclareValueSize: its bytes past the buffer read as zero.
std::unique_ptr<TExpToken> Declared(std::uint8_t Type, std::int32_t Size) {
    auto Token = std::make_unique<TExpToken>();
    Token->Kind = TokenKind::ConstantValue;
    Token->DataType = Type;
    // Sets the claimed size without growing the buffer beyond the minimum, which is how the gap
    // between size and capacity arises in the test below.
    Token->DeclareValueSize(Size);
    return Token;
}

// Follows one constant, which claims 5000 bytes and holds fewer, through comparison, GetValue, the
// memo reference and the stream. Each must treat the missing bytes as zero or leave them out, and
// not read past the buffer.
TEST(ExpTokenDeclaredSizeTest, ReadersStayWithinTheBuffer) {
    auto Small = Declared(TypeBytes, 5000);
    EXPECT_EQ(Small->ValueSize(), 5000);
    EXPECT_EQ(Small->ValueCapacity(), TExpToken::MinValueCapacity);
    Small->Value()[10] = 7;

    // The same value held whole compares equal, until a byte past the
    // small buffer differs.
    auto Whole = Declared(TypeBytes, 5000);
    Whole->SetValueSize(5000);  // a writer's size grows the buffer
    EXPECT_EQ(Whole->ValueCapacity(), 5000);
    Whole->Value()[10] = 7;
    // Compared both ways round, so that the shorter buffer is once the left and once the right
    // operand.
    EXPECT_TRUE(TokensEqual(*Small, *Whole));
    EXPECT_TRUE(TokensEqual(*Whole, *Small));
    Whole->Value()[3000] = 1;
    EXPECT_FALSE(TokensEqual(*Small, *Whole));

    // The 0xEE filling proves that GetValue writes the zero padding itself: past byte 10 there
    // must be 4989 zeros.
    std::vector<std::uint8_t> Out(5000, 0xEE);
    Small->GetValue(Out);
    EXPECT_EQ(Out[10], 7);
    EXPECT_EQ(std::count(Out.begin() + 11, Out.end(), 0), 5000 - 11);

    // A memo reference never names bytes past the buffer.
    auto Text = Declared(TypeString, 5000);
    std::uint8_t Reference[param_blob_reference_layout::Size];
    Text->GetValue(Reference);
    // Without the cap at the buffer, the declared 5000 bytes would give a longer reference than
    // the token can back.
    EXPECT_EQ(ReadParamBlobReference(Reference)->Length, TExpToken::MinValueCapacity);

    // The stream carries the declared size, zero-padded.
    std::vector<std::uint8_t> Stream;
    WriteExpressionTree(Small.get(), Stream);
    TExpTreePtr Read;
    // Stops the test on a failed read, since Read is followed in the next lines.
    ASSERT_EQ(ReadExpressionTree(Stream, Read).Error, TStreamError::None);
    EXPECT_EQ(Read->ValueSize(), 5000);
    EXPECT_TRUE(TokensEqual(*Read, *Small));
}

}  // namespace
}  // namespace exp_token_declared_size_test
}  // namespace rezezo
