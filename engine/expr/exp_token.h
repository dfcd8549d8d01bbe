// TExpToken: the node of every expression tree (filters, SQL expressions,
// Locate's temporary filter, computed fields). The parser makes it, the
// verifier types it, the optimiser annotates it and the evaluator writes the
// node's current value into the node itself, so a tree is used by one thread
// at a time.
//
// Ownership: Left, Right and the entries of Arguments belong to the tree and
// are freed by FreeExpressionTree (exp_tree.h). Destroying one node frees
// only its value buffer and its argument list. Assign copies the operand and
// argument references as they are, so after it two nodes share children and
// the caller must replace or clear one side before either tree is freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/exp_context.h"
#include "engine/expr/exp_stream_format.h"

namespace rezezo {

class TSourceTable;
struct TFunctionDefinition;
struct TInListIndex;

class TExpToken {
public:
    // Every field zero or empty, no arguments, a 1024-byte value buffer
    // (a 512-character string and its #0 fit) and ValueSize 0.
    TExpToken();
    ~TExpToken();
    TExpToken(const TExpToken&) = delete;
    TExpToken& operator=(const TExpToken&) = delete;

    static constexpr std::int32_t MinValueCapacity = 1024;

    std::int32_t ValueCapacity() const { return ValueCapacity_; }
    std::string Text;  // the source text as written, any length
    std::uint8_t Kind = 0;  // TokenKind
    std::uint8_t Code = 0;  // ExpOperatorCode; 0 for leaves
    std::uint8_t OptimizeLevel = 0;  // 0 none, 1 partial, 2 full
    std::int32_t EstimatedCount = 0;
    std::int64_t EstimatedCost = 0;  // bytes to read
    std::int32_t AndDepth = 0;
    // Short strings: the setters cut them to 255 bytes.
    const std::string& ColumnName() const { return ColumnName_; }
    void SetColumnName(std::string_view Name);
    std::int16_t FieldNo = 0;
    const std::string& TableName() const { return TableName_; }
    void SetTableName(std::string_view Name);
    TSourceTable* SourceTable = nullptr;  // not owned
    TExpContext Query;                    // what the node was parsed in; not owned
    // The value buffer: ValueCapacity bytes, of which ValueSize are the
    // value. Null when the capacity is 0. A writer may write
    // MinValueCapacity bytes: a buffer cut to its value (CutValueToSize)
    // grows back to that, new bytes zero, when it is asked for to write.
    std::uint8_t* Value() {
        if (ValueCapacity_ > 0 && ValueCapacity_ < MinValueCapacity) ResizeValueBuffer(MinValueCapacity);
        return Value_.get();
    }
    const std::uint8_t* Value() const { return Value_.get(); }
    bool IsNull = false;
    bool ValueLost = false;  // the last conversion into the node's type did not fit
    std::int32_t PartialLength = 0;  // kind 3: compare this many leading characters
    bool IgnoreCase = false;         // kind 3
    std::uint8_t Reserved = 0;
    std::uint8_t DataType = 0;
    std::uint8_t SubType = 0;
    // Strings count their #0. A size declared by DeclareValueSize may
    // exceed the buffer: the bytes past the buffer's end read as zero, so
    // every reader stays within ValueCapacity.
    std::int32_t ValueSize() const { return ValueSize_; }
    std::uint8_t Scale = 0;
    std::int32_t Line = 0;
    std::int32_t Column = 0;
    TExpToken* Parent = nullptr;            // not owned
    TExpToken* Left = nullptr;              // owned by the tree
    TExpToken* Right = nullptr;             // owned by the tree
    TExpToken* SourceExpression = nullptr;  // not owned, copied or streamed
    std::vector<TExpToken*> Arguments;      // owned by the tree; entries may be null
    // Scratch of one stream write or read.
    std::int32_t LeftOffset = 0;
    std::int32_t RightOffset = 0;
    std::int32_t FirstArgumentOffset = 0;
    std::int32_t WritePosition = 0;
    std::int32_t ReadPosition = 0;
    const TFunctionDefinition* FunctionDefinition = nullptr;  // not owned, copied or streamed
    // An IN list's entries as a sorted set, made by the evaluator at the
    // list's first evaluation (or the mark that they make none); dropped by
    // Assign and SetArgument, never copied or streamed.
    std::shared_ptr<const TInListIndex> ListIndex;

    // For the writers of a value: sizes the buffer for Size
    // (ResizeValueBuffer) and stores it; nothing when both already hold. A
    // negative Size throws std::invalid_argument.
    void SetValueSize(std::int32_t Size);
    // For typing: SetValueSize up to MinValueCapacity; above it, stores the
    // size and leaves a buffer of at least MinValueCapacity bytes as it is,
    // so memory follows the values written, never a declared size.
    void DeclareValueSize(std::int32_t Size);
    // Grows the buffer to at least Bytes without changing ValueSize, for a
    // value written into a node of a larger declared size. std::bad_alloc
    // passes on.
    void ReserveValue(std::int32_t Bytes);
    // For a constant kept in a tree, whose bytes past ValueSize are no part
    // of its value: the buffer cut to the value (at least CutValueFloor
    // bytes, room for every numeric form), so that a long IN list holds
    // its items' bytes instead of a full buffer each. Readers stay within
    // ValueCapacity as ever; Value() for writing restores the minimum.
    void CutValueToSize();
    static constexpr std::int32_t CutValueFloor = 64;

    std::int32_t ArgumentCount() const { return static_cast<std::int32_t>(Arguments.size()); }
    // Null for an index below 0 or not below the count.
    TExpToken* GetArgument(std::int32_t Index) const;
    // Grows the list to Index + 1 entries first (new ones null). A negative
    // Index throws std::out_of_range.
    void SetArgument(std::int32_t Index, TExpToken* Token);

    // A shallow copy of Source: everything but Line, Column, the stream
    // scratch, SourceExpression and FunctionDefinition. Operands and
    // arguments become shared references.
    void Assign(const TExpToken& Source);
    // The value only: buffer, IsNull, ValueLost, DataType, SubType,
    // ValueSize and Scale.
    void AssignValue(const TExpToken& Source);

    // External view, as custom functions see the value: a string longer
    // than 512 characters and every BLOB are a memo BLOB passed by an
    // 8-byte reference (param_blob_reference.h) naming GetBlobView's bytes
    // by their position in the list handed over beside the values;
    // anything else is passed as it is.
    std::uint8_t GetDataType() const;
    std::uint8_t GetDataSubType() const;
    std::int32_t GetDataSize() const;
    // Writes GetDataSize bytes, a reference with BlobPosition as its
    // position; a shorter Out throws std::length_error.
    void GetValue(std::span<std::uint8_t> Out, std::uint32_t BlobPosition = 0) const;
    // A memo view's bytes, without the text's #0 and never past the
    // buffer; empty for other values.
    std::span<const std::uint8_t> GetBlobView() const;

    // The node's bytes in the stream (exp_stream_format.h).
    std::size_t GetStreamSize() const;
    // Writes the node at Position, growing Buffer to fit (never shrinking
    // it); answers the position after the node.
    std::size_t WriteToStream(std::vector<std::uint8_t>& Buffer, std::size_t Position);
    // Reads a node at Position of Bytes, whose size is the byte count of
    // the whole tree. Answers the position after the node, or sets Error
    // and answers 0; the node is then partly read and must be discarded.
    // The argument list gets the stream's count of null entries.
    std::size_t ReadFromStream(std::span<const std::uint8_t> Bytes, std::size_t Position,
                               TStreamError& Error);

private:
    // 0 frees the buffer; 1-1024 makes it exactly 1024 bytes; more grows it
    // to Size and never shrinks it. Kept bytes stay, new bytes are zero.
    // Only CutValueToSize makes a buffer shorter than 1024 bytes.
    void ResizeValueBuffer(std::int32_t Size);
    bool IsMemoView() const;

    std::int32_t ValueCapacity_ = 0;
    std::string ColumnName_;
    std::string TableName_;
    std::unique_ptr<std::uint8_t[]> Value_;
    std::int32_t ValueSize_ = 0;
};

// Equal kind, code, names (compared as names, without regard to case),
// PartialLength, IgnoreCase, Reserved, type, subtype, ValueSize and Scale;
// constants also need equal IsNull and equal value bytes. Text, FieldNo,
// the optimiser's fields and the operands do not count.
bool TokensEqual(const TExpToken& A, const TExpToken& B);

}  // namespace rezezo
