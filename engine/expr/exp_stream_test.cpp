/*
 * Checks the tree stream in both directions, together with the copy, compare, kind renumbering and
 * shape check around it. Small trees are built by hand, written, compared with a stored golden
 * stream or read back and compared node by node. Refusals are tested by taking a single written
 * node apart into its items, changing one of them and joining it again, so that each stream is
 * wrong in one known way. The list of such streams also feeds the allocation test, which needs the
 * address sanitizer. The last test runs the whole round trip on a tree of the greatest permitted
 * depth with a limited stack.
 */
#include "engine/expr/exp_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/values/field_types.h"
#include "engine/core/little_endian.h"
#include "engine/expr/exp_limits.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_tree_testsupport.h"
#include "platform/os/stack_thread_testsupport.h"

// g++ names the address sanitizer by a macro, clang by a feature test.
#if defined(__SANITIZE_ADDRESS__)
#define EXP_STREAM_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test is nested under its own defined() check because a preprocessor without
// __has_feature could not parse the call, even in a condition that is already false.
#define EXP_STREAM_TEST_ASAN 1
#endif
#endif

#if defined(EXP_STREAM_TEST_ASAN)
// The allocator's hook entry; g++ ships the function but not its header.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*));
#endif

namespace rezezo {
namespace {

using korvex::testing::HalfThreadStack;
using korvex::testing::RunWithStack;

using korvex::testing::MakeColumn;
using korvex::testing::MakeIntegerConstant;
using korvex::testing::MakeOperator;
using korvex::testing::MakeStringConstant;

// The file is found next to this source through __FILE__, so the path compiled in must still be
// valid when the test runs. The expectation does not stop the test: a file that cannot be opened
// is reported with its path and read as no bytes.
std::vector<std::uint8_t> ReadGolden(const char* Name) {
    const auto Path = std::filesystem::path(__FILE__).parent_path() / "testdata" / Name;
    std::ifstream File(Path, std::ios::binary);
    EXPECT_TRUE(File) << Path;
    return {std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>()};
}

// a AND (b = 1), as the parser makes it: both operators typed boolean.
TExpTreePtr MakeGoldenTree() {
    // The tree's node sizes give the offsets the tests expect: 111 bytes for an empty node plus
    // its text, name and value. AND takes 114, each column 113 (one byte of text, one of name), =
    // takes 112 and the constant 116 (one byte of text, four of value), 568 in all.
    TExpTreePtr Equal = MakeOperator(TokenKind::BinaryOperator, ExpOperatorCode::Equal, "=", MakeColumn("b"),
                                     MakeIntegerConstant(1));
    Equal->DataType = TypeBoolean;
    TExpTreePtr And =
        MakeOperator(TokenKind::BinaryOperator, ExpOperatorCode::And, "AND", MakeColumn("a"), std::move(Equal));
    And->DataType = TypeBoolean;
    return And;
}

// The writer never shrinks its buffer and answers the tree's size, so the buffer is cut to that
// answer. The write finishes before resize runs, because it is the argument of the call.
std::vector<std::uint8_t> Write(TExpToken* Tree) {
    std::vector<std::uint8_t> Buffer;
    Buffer.resize(WriteExpressionTree(Tree, Buffer));
    return Buffer;
}

// Position of the Kind item's byte in a node written at Position.
std::size_t KindBytePosition(const std::vector<std::uint8_t>& Stream, std::size_t Position) {
    // Skips the length of the text item, the text itself and the length of the Kind item. For the
    // AND node at 0 this is 0 + 4 + 3 + 4 = 11. The text length is read from the stream, so
    // Position must be the start of a node.
    return Position + 4 + GetLittleEndian<std::uint32_t>(&Stream[Position]) + 4;
}

// A NOT chain Depth nodes deep ending in a constant, written node by node
// so that no tree of that depth is ever made.
std::vector<std::uint8_t> NotChainStream(int Depth) {
    // One token is reused for every NOT, with only its left offset changing. Each node is 114
    // bytes and its child follows directly, so Depth 3 puts nodes at 0 and 114 pointing to 114 and
    // 228, and the 116-byte constant ends the stream at 344.
    std::vector<std::uint8_t> Stream;
    TExpToken Not;
    Not.Kind = TokenKind::UnaryOperator;
    Not.Code = ExpOperatorCode::Not;
    Not.Text = "NOT";
    const std::size_t Size = Not.GetStreamSize();
    std::size_t Position = 0;
    // Starts at 1 because the closing constant counts as one level: Depth nodes in all, Depth - 1
    // of them NOT. Depth 1 is the constant alone.
    for (int i = 1; i < Depth; ++i) {
        Not.LeftOffset = static_cast<std::int32_t>(Position + Size);
        Position = Not.WriteToStream(Stream, Position);
    }
    TExpTreePtr Leaf = MakeIntegerConstant(0);
    Leaf->WriteToStream(Stream, Position);
    return Stream;
}

// Builds from the leaf upwards in a loop, each step handing the tree so far to a new NOT as its
// left operand, so building needs no recursion however large Depth is.
TExpTreePtr NotChain(int Depth) {
    TExpTreePtr Tree = MakeIntegerConstant(0);
    for (int i = 1; i < Depth; ++i)
        Tree = MakeOperator(TokenKind::UnaryOperator, ExpOperatorCode::Not, "NOT", std::move(Tree));
    return Tree;
}

TEST(ExpStreamTest, GoldenTreeStreamsByteForByte) {
    TExpTreePtr Tree = MakeGoldenTree();
    const std::vector<std::uint8_t> Stream = Write(Tree.get());
    ASSERT_EQ(Stream.size(), 568u);
    // Pre-order puts the left child straight after its parent, so AND's left offset is its own
    // size, 114. The right child follows the whole left subtree: 114 + 113 = 227. The = node
    // continues with 227 + 112 = 339 and 339 + 113 = 452. All are counted from the start of the
    // tree, not from the node.
    EXPECT_EQ(Tree->LeftOffset, 114);
    EXPECT_EQ(Tree->RightOffset, 227);
    EXPECT_EQ(Tree->Right->WritePosition, 227);
    EXPECT_EQ(Tree->Right->LeftOffset, 339);
    EXPECT_EQ(Tree->Right->RightOffset, 452);
    EXPECT_EQ(Stream, ReadGolden("a_and_b_eq_1.stream"));

    // The golden bytes prove the writer only; reading them back proves that the reader agrees with
    // it, including the positions it notes in each node.
    TExpTreePtr Back;
    const TTreeStreamRead Read = ReadExpressionTree(Stream, Back);
    ASSERT_TRUE(Read.Accepted()) << StreamErrorText(Read.Error);
    EXPECT_EQ(Read.BytesRead, 568u);
    EXPECT_TRUE(ExpressionTreesEqual(Tree.get(), Back.get()));
    EXPECT_EQ(Back->Right->Right->ReadPosition, 452);
    EXPECT_EQ(Back->Right->Right->Text, "1");
    EXPECT_EQ(CheckExpressionTreeShape(Back.get()), TTreeShapeError::None);
}

TEST(ExpStreamTest, NodeSizesAndEmptyTrees) {
    TExpTreePtr Constant = MakeIntegerConstant(5);
    // Without its text the constant is the smallest node plus its value: 111 + 4 bytes.
    Constant->Text.clear();
    EXPECT_EQ(Write(Constant.get()).size(), 111u + 4u);

    // The filler bytes show that a null tree leaves the buffer as it was, neither written nor
    // resized.
    std::vector<std::uint8_t> Buffer(3, 0xEE);
    EXPECT_EQ(WriteExpressionTree(nullptr, Buffer), 0u);
    EXPECT_EQ(Buffer, std::vector<std::uint8_t>(3, 0xEE));

    // The pointer starts with a tree in it, so the null afterwards shows that reading no bytes
    // replaces the old tree instead of leaving it.
    TExpTreePtr Tree = MakeColumn("x");
    EXPECT_EQ(ReadExpressionTree({}, Tree).BytesRead, 0u);
    EXPECT_EQ(Tree, nullptr);
    const std::uint8_t* Nil = nullptr;
    const TTreeStreamRead Read = ReadExpressionTree(std::span(Nil, 0), Tree);
    EXPECT_TRUE(Read.Accepted());
    EXPECT_EQ(Tree, nullptr);
}

TEST(ExpStreamTest, ValuesAndArgumentsRoundTrip) {
    // IN list: x IN ('a', 3), with a NULL constant holding bytes.
    TExpTreePtr In(new TExpToken);
    In->Kind = TokenKind::ExtendedBinaryOperator;
    In->Code = ExpOperatorCode::InList;
    In->Text = "IN";
    // SetArgument takes a raw pointer and the node owns it from then on, hence the release() on
    // each argument.
    In->SetArgument(0, MakeColumn("x").release());
    In->SetArgument(1, MakeStringConstant("'a'", "a").release());
    // Combines a null flag with value bytes and negative numbers: the value must travel even when
    // IsNull is set, and FieldNo and PartialLength must keep their sign through the 2-byte and
    // 4-byte items.
    TExpTreePtr Null = MakeIntegerConstant(3);
    Null->IsNull = true;
    Null->PartialLength = -4;
    Null->FieldNo = -2;
    Null->Scale = 4;
    In->SetArgument(2, Null.release());
    In->SetArgument(3, MakeStringConstant("big", std::string(3000, 'q')).release());

    const std::vector<std::uint8_t> Stream = Write(In.get());
    // The node has no operands, so its first argument follows it directly and the offset equals
    // the node's own size.
    EXPECT_EQ(In->FirstArgumentOffset, static_cast<std::int32_t>(In->GetStreamSize()));
    TExpTreePtr Back;
    ASSERT_TRUE(ReadExpressionTree(Stream, Back).Accepted());
    EXPECT_TRUE(ExpressionTreesEqual(In.get(), Back.get()));
    ASSERT_EQ(Back->ArgumentCount(), 4);
    EXPECT_EQ(Back->GetArgument(2)->FieldNo, -2);
    EXPECT_EQ(Back->GetArgument(2)->PartialLength, -4);
    // A value of 3000 characters comes back with room for 3001 bytes.
    EXPECT_EQ(Back->GetArgument(3)->ValueCapacity(), 3001);
}

TEST(ExpStreamTest, WriterRefusesEmptyArgumentPositionsBeforeWriting) {
    // Setting only position 1 leaves position 0 empty. The function sits below the root, as the
    // right operand, so an untouched buffer shows that the writer looks through the whole tree
    // before it writes its first node.
    TExpTreePtr Function(new TExpToken);
    Function->Kind = TokenKind::FunctionName;
    Function->SetArgument(1, MakeIntegerConstant(1).release());
    TExpTreePtr Tree = MakeOperator(TokenKind::BinaryOperator, ExpOperatorCode::Add, "+",
                                    MakeColumn("a"), std::move(Function));
    std::vector<std::uint8_t> Buffer;
    EXPECT_THROW(WriteExpressionTree(Tree.get(), Buffer), std::logic_error);
    EXPECT_TRUE(Buffer.empty());
}

TEST(ExpStreamTest, OldPeersGetOldKindsAndGiveThemBack) {
    TExpTreePtr Function(new TExpToken);
    Function->Kind = TokenKind::FunctionName;
    Function->Code = ExpOperatorCode::Upper;
    Function->Text = "UPPER";
    Function->SetArgument(0, MakeColumn("name").release());
    TExpTreePtr Tree = MakeOperator(TokenKind::CompareOperator, ExpOperatorCode::Equal, "=",
                                    std::move(Function), MakeStringConstant("'X'", "X"));
    // Renumbering works in place, so a copy from before it is kept to compare with the tree that
    // comes back.
    TExpTreePtr Original = CopyExpressionTree(Tree.get());

    // A peer above 40500 gets the kinds as they are.
    std::vector<std::uint8_t> Stream = Write(Tree.get());
    // The two positions stay valid for the second stream as well: a kind is one byte in either
    // numbering, so renumbering moves no node. The function follows the 112-byte = node, at 112.
    const std::size_t FunctionAt = static_cast<std::size_t>(Tree->LeftOffset);
    const std::size_t ColumnAt = static_cast<std::size_t>(Tree->Left->FirstArgumentOffset);
    EXPECT_EQ(Stream[KindBytePosition(Stream, FunctionAt)], 8);
    EXPECT_EQ(Stream[KindBytePosition(Stream, ColumnAt)], 5);

    // The renumbering must run once per tree and direction. Old numbers overlap the new ones, so a
    // second pass would change them again: a constant's 6 becomes 5, and another pass would make
    // it 4.
    TokenKindsToStream(Tree.get());
    Stream = Write(Tree.get());
    EXPECT_EQ(Stream[KindBytePosition(Stream, 0)], 3);
    EXPECT_EQ(Stream[KindBytePosition(Stream, FunctionAt)], 10);
    EXPECT_EQ(Stream[KindBytePosition(Stream, ColumnAt)], 4);
    EXPECT_EQ(Tree->Right->Kind, 5);

    TExpTreePtr Back;
    ASSERT_TRUE(ReadExpressionTree(Stream, Back).Accepted());
    TokenKindsFromStream(Back.get());
    EXPECT_TRUE(ExpressionTreesEqual(Back.get(), Original.get()));

    // Every kind of the table, and one outside it.
    TExpToken Node;
    // The two arrays are paired by index. Kinds 4 to 8 become 12, 4, 5, 6 and 10, while 1 to 3 and
    // the kinds outside the table, 9 and 200, stay. Each round ends with the kind it began with,
    // so one node serves for all of them.
    const std::uint8_t Memory[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 200};
    const std::uint8_t Old[] = {1, 2, 3, 12, 4, 5, 6, 10, 9, 200};
    for (std::size_t i = 0; i < std::size(Memory); ++i) {
        Node.Kind = Memory[i];
        TokenKindsToStream(&Node);
        EXPECT_EQ(Node.Kind, Old[i]) << int(Memory[i]);
        TokenKindsFromStream(&Node);
        EXPECT_EQ(Node.Kind, Memory[i]);
    }
    TokenKindsToStream(nullptr);
    TokenKindsFromStream(nullptr);
}

TEST(ExpTreeTest, CopyIsDeepAndOutlivesTheOriginal) {
    TExpTreePtr Tree = MakeGoldenTree();
    // Parents are set by hand so that the copy has links to carry over. They must lead to the
    // copy's own root; a link to the original would dangle once that is freed below.
    Tree->Left->Parent = Tree.get();
    Tree->Right->Parent = Tree.get();
    Tree->SetArgument(2, MakeColumn("c").release());  // positions 0 and 1 stay empty

    TExpTreePtr Copy = CopyExpressionTree(Tree.get());
    ASSERT_TRUE(ExpressionTreesEqual(Tree.get(), Copy.get()));
    EXPECT_NE(Copy->Left, Tree->Left);
    EXPECT_NE(Copy->Right->Right, Tree->Right->Right);
    EXPECT_EQ(Copy->GetArgument(0), nullptr);
    EXPECT_NE(Copy->GetArgument(2), Tree->GetArgument(2));
    EXPECT_EQ(Copy->Left->Parent, Copy.get());

    // FreeExpressionTree clears the pointer it is given. The smart pointer has to let go of the
    // tree first, or it would free it a second time.
    TExpToken* Raw = Tree.release();
    FreeExpressionTree(Raw);
    EXPECT_EQ(Raw, nullptr);
    // These reads come after the original is gone, so they hold only if the copy owns its texts
    // and its nodes.
    EXPECT_EQ(Copy->Right->Right->Text, "1");
    EXPECT_EQ(Copy->Left->Parent->Text, "AND");
    EXPECT_EQ(CopyExpressionTree(nullptr), nullptr);
    FreeExpressionTree(Raw);  // a null tree is left alone
}

TEST(ExpTreeTest, TreesEqualWalksOperandsAndArguments) {
    auto Compare = [](std::string_view Column, std::int32_t Value) {
        return MakeOperator(TokenKind::BinaryOperator, ExpOperatorCode::Equal, "=", MakeColumn(Column),
                            MakeIntegerConstant(Value));
    };
    // Column names that differ only in letter case count as equal.
    EXPECT_TRUE(ExpressionTreesEqual(Compare("a", 1).get(), Compare("A", 1).get()));
    EXPECT_FALSE(ExpressionTreesEqual(Compare("a", 1).get(), Compare("a", 2).get()));
    EXPECT_FALSE(ExpressionTreesEqual(Compare("a", 1).get(), nullptr));
    EXPECT_TRUE(ExpressionTreesEqual(nullptr, nullptr));

    TExpTreePtr A = Compare("a", 1), B = Compare("a", 1);
    A->SetArgument(1, MakeColumn("z").release());
    EXPECT_FALSE(ExpressionTreesEqual(A.get(), B.get()));
    B->SetArgument(0, MakeColumn("z").release());
    EXPECT_FALSE(ExpressionTreesEqual(A.get(), B.get()));  // same count, other positions
    // The argument is moved from position 0 to position 1. Clearing position 0 afterwards matters:
    // with the same pointer in both places the node would have two owners and be freed twice.
    B->SetArgument(1, B->Arguments[0]);
    B->Arguments[0] = nullptr;
    EXPECT_TRUE(ExpressionTreesEqual(A.get(), B.get()));
}

// ---- Hostile streams ----

// The items of one node, each to be changed on its own.
struct TNodeItems {
    // Holds the item contents without their lengths, in stream order. The lengths are made afresh
    // when the node is put together, so a changed item still has a length that matches it and only
    // the intended rule is broken.
    std::vector<std::vector<std::uint8_t>> Items;

    explicit TNodeItems(TExpToken& Node) {
        std::vector<std::uint8_t> Stream;
        Node.WriteToStream(Stream, 0);
        // Steps from item to item until the buffer ends, which works because the buffer begins
        // empty and holds just this one node.
        for (std::size_t Position = 0; Position < Stream.size();) {
            const auto Length = GetLittleEndian<std::uint32_t>(&Stream[Position]);
            Items.emplace_back(Stream.begin() + static_cast<std::ptrdiff_t>(Position + 4),
                               Stream.begin() + static_cast<std::ptrdiff_t>(Position + 4 + Length));
            Position += 4 + Length;
        }
    }
    // Takes the 1-based item numbers of the format, so TextItem (1) is element 0.
    std::vector<std::uint8_t>& operator[](int Item) { return Items[static_cast<std::size_t>(Item - 1)]; }
    void SetInt(int Item, std::int32_t Value) {
        (*this)[Item].resize(4);
        PutLittleEndian((*this)[Item].data(), Value);
    }
    std::vector<std::uint8_t> Bytes() const {
        std::vector<std::uint8_t> Out;
        for (const auto& Item : Items) {
            std::uint8_t Length[4];
            PutLittleEndian(Length, static_cast<std::uint32_t>(Item.size()));
            Out.insert(Out.end(), Length, Length + 4);
            Out.insert(Out.end(), Item.begin(), Item.end());
        }
        return Out;
    }
};

struct THostileCase {
    const char* Name;
    std::vector<std::uint8_t> Stream;
    TStreamError Expected;
};

std::vector<THostileCase> HostileCases() {
    using namespace exp_stream;
    std::vector<THostileCase> Cases;
    TExpTreePtr Column = MakeColumn("a");
    TExpTreePtr Constant = MakeIntegerConstant(7);

    TNodeItems LongName(*Column);
    // One byte more than the 255 a name may have.
    LongName[ColumnNameItem].assign(256, 'n');
    Cases.push_back({"name of 256 bytes", LongName.Bytes(), TStreamError::NameTooLong});

    TNodeItems WideKind(*Column);
    WideKind[KindItem] = {5, 0};
    Cases.push_back({"2-byte Kind item", WideKind.Bytes(), TStreamError::FixedItemLength});

    TNodeItems ShortValue(*Constant);
    ShortValue[ValueItem].pop_back();
    Cases.push_back({"value one byte short", ShortValue.Bytes(), TStreamError::ValueItemLength});

    TNodeItems NegativeSize(*Constant);
    // The value item keeps its four bytes, so it is the negative size alone that makes the stream
    // wrong.
    NegativeSize.SetInt(ValueSizeItem, -4);
    Cases.push_back({"negative ValueSize", NegativeSize.Bytes(), TStreamError::NegativeValueSize});

    // The value item claims all the ValueSize says, in 200 bytes.
    TNodeItems HugeValue(*Constant);
    HugeValue.SetInt(ValueSizeItem, 0x7FFFFFFF);
    std::vector<std::uint8_t> Huge = HugeValue.Bytes();
    // Position of the value item's length, 38: the text item takes 4 + 1 bytes, the three one-byte
    // items 5 each, the empty name 4, FieldNo 6 and ValueSize 8. It is patched after Bytes(),
    // which would otherwise write the real length, 4. Size and length now agree, so what remains
    // to refuse is that the bytes are not there.
    const std::size_t ValueLengthAt = 4 + 1 + 3 * 5 + 4 + 6 + 8;
    PutLittleEndian<std::uint32_t>(&Huge[ValueLengthAt], 0x7FFFFFFF);
    Huge.resize(200);
    Cases.push_back({"ValueSize 0x7FFFFFFF in 200 bytes", Huge, TStreamError::ItemPastEnd});

    TNodeItems ManyArguments(*Column);
    ManyArguments.SetInt(ArgumentCountItem, 0x7FFFFFFF);
    // 112 lies inside the node's 113 bytes, so the offset is in range and the count is what gets
    // refused.
    ManyArguments.SetInt(FirstArgumentOffsetItem, 112);
    Cases.push_back({"argument count 2^31-1", ManyArguments.Bytes(), TStreamError::ArgumentCount});

    TNodeItems NegativeCount(*Column);
    NegativeCount.SetInt(ArgumentCountItem, -1);
    Cases.push_back({"negative argument count", NegativeCount.Bytes(), TStreamError::ArgumentCount});

    TNodeItems CountWithoutOffset(*Column);
    CountWithoutOffset.SetInt(ArgumentCountItem, 1);
    std::vector<std::uint8_t> Padded = CountWithoutOffset.Bytes();
    // The padding leaves room for one more node of at least 111 bytes. Without it a count of 1
    // would already be more than the bytes left can hold, and the reason would be ArgumentCount.
    Padded.resize(Padded.size() + 200);
    Cases.push_back({"count without offset", Padded, TStreamError::ArgumentOffset});

    TNodeItems OffsetWithoutCount(*Column);
    OffsetWithoutCount.SetInt(FirstArgumentOffsetItem, 50);
    Cases.push_back({"offset without count", OffsetWithoutCount.Bytes(), TStreamError::ArgumentOffset});

    TNodeItems NegativeOffset(*Column);
    NegativeOffset.SetInt(LeftOffsetItem, -113);
    Cases.push_back({"negative offset", NegativeOffset.Bytes(), TStreamError::OffsetOutOfRange});

    std::vector<std::uint8_t> PastEnd = ReadGolden("a_and_b_eq_1.stream");
    // The last three items of the AND node take 8 bytes each, so item 17 starts at 114 - 24 = 90
    // and its number at 94. The new offset, 568, is the byte count itself: the lowest offset that
    // is out of range.
    const std::size_t RightOffsetAt = 114 - 3 * 8 + 4;  // the AND node's item 17
    PutLittleEndian<std::int32_t>(&PastEnd[RightOffsetAt], 568);
    Cases.push_back({"offset past the end", PastEnd, TStreamError::OffsetOutOfRange});

    Cases.push_back({"NOT chain 4,097 deep", NotChainStream(MaxExpressionDepth + 1), TStreamError::TooDeep});
    Cases.push_back({"NOT chain 100,000 deep", NotChainStream(100000), TStreamError::TooDeep});

    // Every proper prefix of the golden stream. A prefix that cuts a node
    // runs out of bytes; one that ends after a whole node leaves that
    // node's children outside the bytes. The nodes lie at 0 (AND), 114
    // (a), 227 (=), 339 (b) and 452 (1).
    const std::vector<std::uint8_t> Golden = ReadGolden("a_and_b_eq_1.stream");
    // Starts at 1, as a prefix of no bytes is the null tree and is accepted.
    for (std::size_t Size = 1; Size < Golden.size(); ++Size) {
        // From 115 to 226 bytes the node a is cut as well, but the expected reason is still the
        // offset: AND's right child at 227 is outside, and a node's offsets are checked before its
        // children are read. At 228 both offsets fit and the = node is what runs out. The upper
        // bounds are inclusive because an offset equal to the size is outside.
        const bool ChildOutside = (Size >= 114 && Size <= 227) || (Size >= 339 && Size <= 452);
        Cases.push_back({"golden prefix",
                         std::vector<std::uint8_t>(Golden.begin(), Golden.begin() + static_cast<std::ptrdiff_t>(Size)),
                         ChildOutside ? TStreamError::OffsetOutOfRange : TStreamError::ItemPastEnd});
    }
    return Cases;
}

TEST(ExpStreamTest, HostileStreamsAreRefusedWithTheirReason) {
    for (const THostileCase& Case : HostileCases()) {
        SCOPED_TRACE(std::string(Case.Name) + ", " + std::to_string(Case.Stream.size()) + " bytes");
        // An old tree in the pointer shows that a refusal clears it too, and does not just leave a
        // new pointer null.
        TExpTreePtr Tree = MakeColumn("old");
        const TTreeStreamRead Read = ReadExpressionTree(Case.Stream, Tree);
        EXPECT_EQ(Read.Error, Case.Expected)
            << StreamErrorText(Read.Error) << " instead of " << StreamErrorText(Case.Expected);
        EXPECT_EQ(Read.BytesRead, 0u);
        EXPECT_EQ(Tree, nullptr);
    }
}

#if defined(EXP_STREAM_TEST_ASAN)
// The hooks cannot be taken out again: they note only while asked to.
bool NotingAllocations = false;
std::size_t LargestAllocation = 0;
// Runs for every allocation in the process once it is installed, so it does no more than compare
// and store; allocating here would call it again.
void NoteAllocation(const volatile void*, std::size_t Size) {
    if (NotingAllocations) LargestAllocation = std::max(LargestAllocation, Size);
}
void NoteFree(const volatile void*) {}
#endif

TEST(ExpStreamTest, ClaimedSizesAreNotAllocated) {
#if defined(EXP_STREAM_TEST_ASAN)
    std::vector<THostileCase> Cases = HostileCases();
    // The size picks out one case: the golden prefix of 200 bytes expects OffsetOutOfRange, since
    // 200 lies between 114 and 227. For the count the first match is taken, which is the one
    // claiming 2^31-1.
    const auto Claims = [](const THostileCase& Case) {
        return Case.Expected == TStreamError::ItemPastEnd && Case.Stream.size() == 200;
    };
    const auto Huge = std::find_if(Cases.begin(), Cases.end(), Claims);
    ASSERT_NE(Huge, Cases.end());
    const auto Many = std::find_if(Cases.begin(), Cases.end(), [](const THostileCase& Case) {
        return Case.Expected == TStreamError::ArgumentCount;
    });
    ASSERT_NE(Many, Cases.end());
    // Static, so that the hooks are installed once even when the test is repeated in the same
    // process.
    static const bool Installed = __sanitizer_install_malloc_and_free_hooks(NoteAllocation, NoteFree) != 0;
    ASSERT_TRUE(Installed);
    for (const THostileCase* Case : {&*Huge, &*Many}) {
        TExpTreePtr Tree;
        LargestAllocation = 0;
        // Noting is on for the read alone; the cases were built before it, and their own buffers
        // would otherwise count.
        NotingAllocations = true;
        ReadExpressionTree(Case->Stream, Tree);
        NotingAllocations = false;
        EXPECT_GT(LargestAllocation, 0u) << Case->Name;  // the hook does see the reader
        EXPECT_LE(LargestAllocation, 4096u) << Case->Name;
    }
#else
    GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
#endif
}

TEST(ExpStreamTest, ShapeCheckRefusesMalformedTrees) {
    EXPECT_EQ(CheckExpressionTreeShape(nullptr), TTreeShapeError::None);
    EXPECT_EQ(CheckExpressionTreeShape(MakeGoldenTree().get()), TTreeShapeError::None);

    TExpTreePtr NoRight = MakeOperator(TokenKind::BinaryOperator, ExpOperatorCode::Or, "OR", MakeColumn("a"));
    EXPECT_EQ(CheckExpressionTreeShape(NoRight.get()), TTreeShapeError::MissingOperand);

    TExpTreePtr NotWithRight = MakeOperator(TokenKind::UnaryOperator, ExpOperatorCode::Not, "NOT",
                                            MakeColumn("a"), MakeColumn("b"));
    EXPECT_EQ(CheckExpressionTreeShape(NotWithRight.get()), TTreeShapeError::UnexpectedOperand);

    TExpTreePtr ColumnWithArgument = MakeColumn("a");
    ColumnWithArgument->SetArgument(0, MakeColumn("b").release());
    EXPECT_EQ(CheckExpressionTreeShape(ColumnWithArgument.get()), TTreeShapeError::UnexpectedArgument);

    TExpTreePtr Kind9 = MakeColumn("a");
    Kind9->Kind = 9;
    EXPECT_EQ(CheckExpressionTreeShape(Kind9.get()), TTreeShapeError::UnknownKind);

    TExpTreePtr Function(new TExpToken);
    Function->Kind = TokenKind::FunctionName;
    Function->Code = ExpOperatorCode::Substring;
    // Position 0 is still empty here although the count of two suits SUBSTRING, so the gap is what
    // gets reported. Filling it makes the same tree pass, and the left operand added after that is
    // then its only fault.
    Function->SetArgument(1, MakeColumn("a").release());
    EXPECT_EQ(CheckExpressionTreeShape(Function.get()), TTreeShapeError::MissingArgument);
    Function->SetArgument(0, MakeColumn("b").release());
    EXPECT_EQ(CheckExpressionTreeShape(Function.get()), TTreeShapeError::None);
    Function->Left = MakeColumn("c").release();
    EXPECT_EQ(CheckExpressionTreeShape(Function.get()), TTreeShapeError::UnexpectedOperand);

    // A fault deep down is found.
    TExpTreePtr Deep = MakeGoldenTree();
    // 0 lies just below the valid kinds 1 to 8, as 9 above lies just past them.
    Deep->Right->Right->Kind = 0;
    EXPECT_EQ(CheckExpressionTreeShape(Deep.get()), TTreeShapeError::UnknownKind);
}

// A node of Kind and Code with Count integer constants as its arguments.
TExpTreePtr MakeNode(std::uint8_t Kind, std::uint8_t Code, int Count) {
    TExpTreePtr Node(new TExpToken);
    Node->Kind = Kind;
    Node->Code = Code;
    for (int i = 0; i < Count; ++i) Node->SetArgument(i, MakeIntegerConstant(i).release());
    return Node;
}

// A CASE holds two lists as its arguments: the conditions at 0 and the results at 1. The results
// include the ELSE item, so a well-formed one has Results equal to Conditions + 1, as in 2 and 3.
TExpTreePtr MakeCase(int Conditions, int Results) {
    TExpTreePtr Case = MakeNode(TokenKind::FunctionName, ExpOperatorCode::Case, 0);
    Case->SetArgument(0, MakeNode(TokenKind::FunctionName, ExpOperatorCode::CaseWhenList, Conditions).release());
    Case->SetArgument(1, MakeNode(TokenKind::FunctionName, ExpOperatorCode::CaseResultList, Results).release());
    return Case;
}

TEST(ExpStreamTest, ShapeCheckKnowsTheCodesAndArgumentCountsOfEachKind) {
    namespace C = ExpOperatorCode;
    using K = TTreeShapeError;
    struct TCountCase {
        const char* Name;
        TExpTreePtr Tree;
        TTreeShapeError Expected;
    };
    std::vector<TCountCase> Cases;
    auto Add = [&](const char* Name, TExpTreePtr Tree, TTreeShapeError Expected) {
        Cases.push_back({Name, std::move(Tree), Expected});
    };
    auto Node = [](std::uint8_t Kind, std::uint8_t Code, int Count) { return MakeNode(Kind, Code, Count); };
    const std::uint8_t Fn = TokenKind::FunctionName;
    const std::uint8_t Pred = TokenKind::ExtendedBinaryOperator;

    Add("AND as a unary operator",
        MakeOperator(TokenKind::UnaryOperator, C::And, "AND", MakeColumn("a")), K::UnknownCode);
    Add("NOT as a binary operator",
        MakeOperator(TokenKind::BinaryOperator, C::Not, "NOT", MakeColumn("a"), MakeColumn("b")), K::UnknownCode);
    Add("MOD as a binary operator",
        MakeOperator(TokenKind::BinaryOperator, C::Mod, "MOD", MakeColumn("a"), MakeColumn("b")), K::None);
    Add("AND as a compare operator",
        MakeOperator(TokenKind::CompareOperator, C::And, "AND", MakeColumn("a"), MakeColumn("b")), K::UnknownCode);
    Add("a column with a code", Node(TokenKind::ColumnName, C::Equal, 0), K::UnknownCode);
    Add("a constant with a code", Node(TokenKind::ConstantValue, C::Upper, 0), K::UnknownCode);
    Add("a function without a code", Node(Fn, C::None, 1), K::UnknownCode);
    Add("a comparison as a function", Node(Fn, C::Equal, 2), K::UnknownCode);
    Add("a function as a predicate", Node(Pred, C::Upper, 1), K::UnknownCode);
    Add("a predicate as a function", Node(Fn, C::Like, 2), K::UnknownCode);
    Add("UPPER of nothing", Node(Fn, C::Upper, 0), K::ArgumentCount);
    Add("UPPER of two", Node(Fn, C::Upper, 2), K::ArgumentCount);
    Add("SUBSTRING of one", Node(Fn, C::Substring, 1), K::ArgumentCount);
    Add("SUBSTRING of three", Node(Fn, C::Substring, 3), K::None);
    Add("SUBSTRING of four", Node(Fn, C::Substring, 4), K::ArgumentCount);
    Add("REPLACE of two", Node(Fn, C::Replace, 2), K::ArgumentCount);
    Add("CAST with precision and scale", Node(Fn, C::Cast, 3), K::None);
    Add("CAST of nothing", Node(Fn, C::Cast, 0), K::ArgumentCount);
    Add("PI of one", Node(Fn, C::Pi, 1), K::ArgumentCount);
    Add("RAND of one", Node(Fn, C::Rand, 1), K::None);
    Add("RAND of two", Node(Fn, C::Rand, 2), K::ArgumentCount);
    Add("COALESCE of nothing", Node(Fn, C::Coalesce, 0), K::ArgumentCount);
    Add("COALESCE of five", Node(Fn, C::Coalesce, 5), K::None);
    Add("NULLIF with the verifier's third", Node(Fn, C::NullIf, 3), K::None);
    Add("NULLIF of four", Node(Fn, C::NullIf, 4), K::ArgumentCount);
    Add("a custom function of nothing", Node(Fn, C::CustomFunction, 0), K::None);
    Add("a custom function of seventy", Node(Fn, C::CustomFunction, 70), K::None);
    Add("LIKE with ESCAPE", Node(Pred, C::Like, 3), K::None);
    Add("LIKE of four", Node(Pred, C::NotLike, 4), K::ArgumentCount);
    Add("BETWEEN of two", Node(Pred, C::Between, 2), K::ArgumentCount);
    Add("IN of one", Node(Pred, C::InList, 1), K::ArgumentCount);
    Add("IN of six", Node(Pred, C::NotInList, 6), K::None);
    TExpTreePtr SubQuery = Node(Pred, C::InSubQuery, 1);
    // The second argument of a sub-query predicate is a column with an empty name. The next case
    // has two arguments as well but an integer constant in that place, and is refused with
    // ArgumentCount, so this reason covers more than the bare number.
    SubQuery->SetArgument(1, MakeColumn("").release());
    Add("IN a sub-query", std::move(SubQuery), K::None);
    Add("IN a sub-query without its holder", Node(Pred, C::NotInSubQuery, 2), K::ArgumentCount);
    Add("CASE", MakeCase(2, 3), K::None);
    Add("CASE without its ELSE item", MakeCase(2, 2), K::ArgumentCount);
    // One result to no conditions keeps the lists one apart, so this case shows that at least one
    // condition is needed besides.
    Add("CASE without a WHEN", MakeCase(0, 1), K::ArgumentCount);
    TExpTreePtr Swapped = MakeCase(1, 2);
    std::swap(Swapped->Arguments[0], Swapped->Arguments[1]);
    Add("CASE with its lists swapped", std::move(Swapped), K::ArgumentCount);
    TExpTreePtr Third = MakeCase(1, 2);
    Third->SetArgument(2, MakeIntegerConstant(0).release());
    Add("CASE of three", std::move(Third), K::ArgumentCount);
    Add("a CASE list alone", Node(Fn, C::CaseResultList, 2), K::UnknownCode);
    TExpTreePtr Upper = Node(Fn, C::Upper, 0);
    Upper->SetArgument(0, Node(Fn, C::CaseWhenList, 1).release());
    Add("a CASE list under UPPER", std::move(Upper), K::UnknownCode);
    TExpTreePtr Deep = MakeCase(1, 2);
    // The constant has no code, which is right for a constant but not for a function. Changing its
    // kind alone therefore gives UnknownCode, and shows that the items of the lists are checked
    // like other nodes.
    Deep->Arguments[1]->Arguments[0]->Kind = TokenKind::FunctionName;
    Add("a fault inside a CASE list", std::move(Deep), K::UnknownCode);

    for (const TCountCase& Case : Cases)
        EXPECT_EQ(CheckExpressionTreeShape(Case.Tree.get()), Case.Expected) << Case.Name;
}

// ---- Stack margin ----

struct TDeepTreeRun {
    std::size_t Written = 0;
    TTreeStreamRead Read;
    // Starts as an error, so a run that never reached the shape check cannot pass for a good one.
    TTreeShapeError Shape = TTreeShapeError::UnknownKind;
    bool CopyEqual = false;
    bool ReadEqual = false;
};

// Writes, reads, checks, copies and compares within one call, so that all of it runs on the stack
// under test. The three trees are locals and are freed on that stack too. Results go into Run, and
// the expectations are left to the caller.
void RunDeepTree(TDeepTreeRun& Run) {
    TExpTreePtr Tree = NotChain(MaxExpressionDepth);
    std::vector<std::uint8_t> Stream;
    Run.Written = WriteExpressionTree(Tree.get(), Stream);
    TExpTreePtr Back;
    // Only the bytes written are passed on, since the writer promises a buffer that is large
    // enough, not one of exactly that size.
    Run.Read = ReadExpressionTree(std::span(Stream.data(), Run.Written), Back);
    Run.Shape = CheckExpressionTreeShape(Back.get());
    TExpTreePtr Copy = CopyExpressionTree(Back.get());
    Run.ReadEqual = ExpressionTreesEqual(Tree.get(), Back.get());
    Run.CopyEqual = ExpressionTreesEqual(Copy.get(), Tree.get());
}

TEST(ExpStreamTest, DeepestTreeFitsHalfTheThreadStack) {
    TDeepTreeRun Run;
    RunWithStack(HalfThreadStack, [&] { RunDeepTree(Run); });

    // The expected size comes from the stream made node by node, which does not depend on the tree
    // writer.
    EXPECT_EQ(Run.Written, NotChainStream(MaxExpressionDepth).size());
    EXPECT_TRUE(Run.Read.Accepted()) << StreamErrorText(Run.Read.Error);
    EXPECT_EQ(Run.Read.BytesRead, Run.Written);
    EXPECT_EQ(Run.Shape, TTreeShapeError::None);
    EXPECT_TRUE(Run.ReadEqual);
    EXPECT_TRUE(Run.CopyEqual);
}

}  // namespace
}  // namespace rezezo
