/*
 * Implements an expression node's value storage, copying, comparison, external view and byte
 * stream. A buffer capacity and a value size are kept apart: the size may exceed the capacity, and
 * code that reads the value clamps to the capacity and takes the missing bytes as zero. Buffers
 * are resized through ResizeValueBuffer, except that CutValueToSize trims them directly.
 * WriteToStream and ReadFromStream handle one node each, as length-prefixed items in one fixed
 * order, so a change to one must be mirrored in the other and in GetStreamSize. Linking nodes
 * through the stored offsets is left to the caller.
 */
#include "engine/expr/exp_token.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "engine/core/values/field_types.h"
#include "engine/core/little_endian.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/short_string.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/core/values/param_blob_reference.h"

namespace rezezo {

namespace {

// Strings up to this many characters are passed to custom functions as
// strings, longer ones as memo references.
constexpr std::int32_t MaxPlainStringLength = 512;

// Writes one node's items in order.
class TItemWriter {
public:
    // Nothing here checks for room: the caller must have made the buffer long enough for the whole
    // node beforehand.
    explicit TItemWriter(std::uint8_t* Out) : Out_(Out) {}

    // Length bytes, of which the first Held come from Data and the rest
    // are zero.
    void Bytes(const void* Data, std::size_t Length, std::size_t Held) {
        PutLittleEndian(Out_, static_cast<std::uint32_t>(Length));
        Out_ += exp_stream::LengthSize;
        // Held is 0 when the node has no value buffer; Data is then null and must not reach
        // memcpy.
        if (Held != 0) std::memcpy(Out_, Data, Held);
        std::memset(Out_ + Held, 0, Length - Held);
        Out_ += Length;
    }
    void Bytes(const void* Data, std::size_t Length) { Bytes(Data, Length, Length); }
    template <typename T>
    void Fixed(T Value) {
        PutLittleEndian(Out_, static_cast<std::uint32_t>(sizeof(T)));
        Out_ += exp_stream::LengthSize;
        PutLittleEndian(Out_, Value);
        Out_ += sizeof(T);
    }

private:
    std::uint8_t* Out_;
};

// Reads one node's items in order, each checked against the end of the
// bytes before it is touched. The first failure sticks.
class TItemReader {
public:
    // Position must not exceed Bytes.size(). The remaining-bytes subtractions below rely on it,
    // being unsigned, and Length and Take keep it true by advancing only after their check.
    TItemReader(std::span<const std::uint8_t> Bytes, std::size_t Position)
        : Bytes_(Bytes), Position_(Position) {}

    bool Failed() const { return Error_ != TStreamError::None; }
    TStreamError Error() const { return Error_; }
    std::size_t Position() const { return Position_; }
    // Only the first error is kept, so the one reported names the original cause and not a
    // consequence of it.
    void Fail(TStreamError Error) {
        if (!Failed()) Error_ = Error;
    }

    // The next item's length, which its bytes must then follow.
    bool Length(std::uint32_t& Length) {
        if (Failed()) return false;
        if (Bytes_.size() - Position_ < exp_stream::LengthSize) {
            Fail(TStreamError::ItemPastEnd);
            return false;
        }
        Length = GetLittleEndian<std::uint32_t>(Bytes_.data() + Position_);
        Position_ += exp_stream::LengthSize;
        return true;
    }
    // The item's bytes.
    const std::uint8_t* Take(std::uint32_t Length) {
        if (Failed()) return nullptr;
        // Compares against the bytes left instead of adding Length to Position_, so a huge length
        // from the stream cannot wrap the sum.
        if (Bytes_.size() - Position_ < Length) {
            Fail(TStreamError::ItemPastEnd);
            return nullptr;
        }
        const std::uint8_t* Data = Bytes_.data() + Position_;
        Position_ += Length;
        return Data;
    }
    // Item and T must agree: the length is checked against the table entry for Item, but sizeof(T)
    // bytes are decoded. After a failure this returns zero without reading, which lets the caller
    // run through all items and test Failed once at the end.
    template <typename T>
    T Fixed(int Item) {
        static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4);
        std::uint32_t ItemLength = 0;
        if (!Length(ItemLength)) return T{};
        if (ItemLength != exp_stream::FixedItemLength(Item)) {
            Fail(TStreamError::FixedItemLength);
            return T{};
        }
        const std::uint8_t* Data = Take(ItemLength);
        return Data ? GetLittleEndian<T>(Data) : T{};
    }

private:
    std::span<const std::uint8_t> Bytes_;
    std::size_t Position_;
    TStreamError Error_ = TStreamError::None;
};

}  // namespace

TExpToken::TExpToken() { ResizeValueBuffer(MinValueCapacity); }

TExpToken::~TExpToken() = default;

// ReadFromStream refuses a column name longer than ShortStringMax, so names are shortened on the
// way in, not when written.
void TExpToken::SetColumnName(std::string_view Name) { ColumnName_ = ShortString(Name); }

void TExpToken::SetTableName(std::string_view Name) { TableName_ = ShortString(Name); }

void TExpToken::ResizeValueBuffer(std::int32_t Size) {
    if (Size < 0) throw std::invalid_argument("TExpToken: negative value size");
    if (Size == 0) {
        Value_.reset();
        ValueCapacity_ = 0;
        return;
    }
    // With a capacity of 3000, a Size of 500 gives 1024, 2000 keeps 3000 and 5000 gives 5000. Only
    // small sizes give memory back.
    std::int32_t Capacity = Size <= MinValueCapacity ? MinValueCapacity : std::max(Size, ValueCapacity_);
    if (Capacity == ValueCapacity_) return;
    // make_unique zeroes the array, which is what makes grown bytes read as zero. The old buffer
    // stays in place until the copy is done, so a failed allocation leaves the node unchanged.
    auto Buffer = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(Capacity));
    if (ValueCapacity_ != 0)
        std::memcpy(Buffer.get(), Value_.get(),
                    static_cast<std::size_t>(std::min(Capacity, ValueCapacity_)));
    Value_ = std::move(Buffer);
    ValueCapacity_ = Capacity;
}

void TExpToken::SetValueSize(std::int32_t Size) {
    // Setting 0 on a node whose size is already 0 returns here and keeps its buffer; setting 0
    // after a non-empty value frees it.
    if (Size == ValueSize_ && ValueCapacity_ >= Size) return;
    ResizeValueBuffer(Size);
    // Stored last, so a negative Size or a failed allocation throws with the old size still in
    // force.
    ValueSize_ = Size;
}

void TExpToken::DeclareValueSize(std::int32_t Size) {
    if (Size <= MinValueCapacity) {
        SetValueSize(Size);
        return;
    }
    // Below the minimum the buffer is either absent or was cut. Declaring 4000 on such a node
    // gives a 1024-byte buffer with ValueSize 4000.
    if (ValueCapacity_ < MinValueCapacity) ResizeValueBuffer(MinValueCapacity);
    ValueSize_ = Size;
}

void TExpToken::ReserveValue(std::int32_t Bytes) {
    // The test also guards against shrinking: with a capacity of 3000, passing 100 straight to
    // ResizeValueBuffer would cut the buffer to 1024.
    if (Bytes > ValueCapacity_) ResizeValueBuffer(Bytes);
}

void TExpToken::CutValueToSize() {
    // A 10-byte value in a 1024-byte buffer is cut to 64 bytes, a 300-byte one to 300. A size
    // declared beyond the buffer gives the present capacity, so nothing is cut.
    const std::int32_t Capacity = std::max(std::min(ValueSize_, ValueCapacity_), CutValueFloor);
    if (ValueCapacity_ == 0 || Capacity >= ValueCapacity_) return;
    // Needs no zeroing, since the copy fills all of it: Capacity is below the old capacity here.
    auto Buffer = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(Capacity));
    std::memcpy(Buffer.get(), Value_.get(), static_cast<std::size_t>(Capacity));
    Value_ = std::move(Buffer);
    ValueCapacity_ = Capacity;
}

// A null result can mean a bad index or an empty entry; callers that care must check
// ArgumentCount.
TExpToken* TExpToken::GetArgument(std::int32_t Index) const {
    if (Index < 0 || Index >= ArgumentCount()) return nullptr;
    return Arguments[static_cast<std::size_t>(Index)];
}

void TExpToken::SetArgument(std::int32_t Index, TExpToken* Token) {
    if (Index < 0) throw std::out_of_range("TExpToken::SetArgument: negative index");
    // Setting index 2 on an empty list makes three entries, with 0 and 1 null.
    if (Index >= ArgumentCount()) Arguments.resize(static_cast<std::size_t>(Index) + 1, nullptr);
    // The token replaced is not freed; a caller that still needs to free it must fetch it first.
    Arguments[static_cast<std::size_t>(Index)] = Token;
    // The set was built from the former entries and would go on answering for them. Code that
    // changes Arguments directly has to drop it as well.
    ListIndex.reset();
}

void TExpToken::AssignValue(const TExpToken& Source) {
    if (&Source == this) return;
    // The whole capacity, so that a value the source keeps past ValueSize
    // (a string being built) comes along.
    ResizeValueBuffer(Source.ValueCapacity_);
    // A source cut to 300 bytes gives a 1024-byte buffer here: 300 bytes are copied and the other
    // 724 cleared, so no bytes of the former value show through. A source without a buffer has
    // already freed this one.
    if (Source.ValueCapacity_ != 0) {
        std::memcpy(Value_.get(), Source.Value_.get(), static_cast<std::size_t>(Source.ValueCapacity_));
        // A cut source reads as zero past its buffer.
        std::memset(Value_.get() + Source.ValueCapacity_, 0,
                    static_cast<std::size_t>(ValueCapacity_ - Source.ValueCapacity_));
    }
    ValueSize_ = Source.ValueSize_;
    IsNull = Source.IsNull;
    ValueLost = Source.ValueLost;
    DataType = Source.DataType;
    SubType = Source.SubType;
    Scale = Source.Scale;
}

void TExpToken::Assign(const TExpToken& Source) {
    if (&Source == this) return;
    ListIndex.reset();
    Text = Source.Text;
    Kind = Source.Kind;
    Code = Source.Code;
    OptimizeLevel = Source.OptimizeLevel;
    EstimatedCount = Source.EstimatedCount;
    EstimatedCost = Source.EstimatedCost;
    AndDepth = Source.AndDepth;
    ColumnName_ = Source.ColumnName_;
    FieldNo = Source.FieldNo;
    TableName_ = Source.TableName_;
    SourceTable = Source.SourceTable;
    Query = Source.Query;
    AssignValue(Source);
    PartialLength = Source.PartialLength;
    IgnoreCase = Source.IgnoreCase;
    Reserved = Source.Reserved;
    // Parent becomes the source's parent, while the shared operands keep their own Parent
    // pointers; a caller moving the copy elsewhere must set these links.
    Parent = Source.Parent;
    Left = Source.Left;
    Right = Source.Right;
    Arguments = Source.Arguments;
}

bool TokensEqual(const TExpToken& A, const TExpToken& B) {
    if (A.Kind != B.Kind || A.Code != B.Code || A.PartialLength != B.PartialLength ||
        A.IgnoreCase != B.IgnoreCase || A.Reserved != B.Reserved || A.DataType != B.DataType ||
        A.SubType != B.SubType || A.ValueSize() != B.ValueSize() || A.Scale != B.Scale)
        return false;
    if (CompareNames(A.ColumnName(), B.ColumnName()) != 0 ||
        CompareNames(A.TableName(), B.TableName()) != 0)
        return false;
    // Other kinds are settled by the fields above, since their buffer holds only the latest
    // evaluation result.
    if (A.Kind != TokenKind::ConstantValue) return true;
    // The bytes count even when both are NULL: a NULL keeps what it held.
    if (A.IsNull != B.IsNull) return false;
    // Past a buffer's end the value reads as zero.
    const std::int32_t Size = A.ValueSize();
    // With size 2000 and capacities 1024 and 2000, the first 1024 bytes are compared directly and
    // the longer buffer's last 976 must be zero.
    const std::int32_t InA = std::min(Size, A.ValueCapacity()), InB = std::min(Size, B.ValueCapacity());
    const std::int32_t Common = std::min(InA, InB);
    // Both references are const, so this picks the const Value(), which never regrows a cut
    // buffer.
    if (Common > 0 && std::memcmp(A.Value(), B.Value(), static_cast<std::size_t>(Common)) != 0) return false;
    const TExpToken& Longer = InA > InB ? A : B;
    const std::uint8_t* Rest = Longer.Value() + Common;
    return std::all_of(Rest, Rest + (std::max(InA, InB) - Common), [](std::uint8_t Byte) { return Byte == 0; });
}

bool TExpToken::IsMemoView() const {
    // ValueSize counts the terminator: 513 is a 512-character string and stays plain, 514 becomes
    // a memo. A string of size 0 gives -1 and stays plain.
    return DataType == TypeBLOB || (DataType == TypeString && ValueSize_ - 1 > MaxPlainStringLength);
}

std::uint8_t TExpToken::GetDataType() const { return IsMemoView() ? TypeBLOB : DataType; }

std::uint8_t TExpToken::GetDataSubType() const { return IsMemoView() ? SubTypeMemo : SubType; }

// Type, subtype and size all depend on IsMemoView, so the three always describe the same form of
// the value.
std::int32_t TExpToken::GetDataSize() const {
    return IsMemoView() ? static_cast<std::int32_t>(param_blob_reference_layout::Size) : ValueSize_;
}

std::span<const std::uint8_t> TExpToken::GetBlobView() const {
    if (!IsMemoView() || !Value_) return {};
    // A text (a memo's too) counts its #0, other BLOBs hold only their
    // bytes; an empty one has no terminator to leave out.
    const bool Terminated = DataType == TypeString || SubType == SubTypeMemo;
    // A string of size 601 gives 600 bytes. An empty memo would give -1 and is raised to 0, and a
    // size declared past the buffer is held to the capacity.
    const std::int32_t Length = std::min(std::max(ValueSize_ - (Terminated ? 1 : 0), 0), ValueCapacity_);
    return {Value_.get(), static_cast<std::size_t>(Length)};
}

void TExpToken::GetValue(std::span<std::uint8_t> Out, std::uint32_t BlobPosition) const {
    if (Out.size() < static_cast<std::size_t>(GetDataSize()))
        throw std::length_error("TExpToken::GetValue: output shorter than the value");
    if (IsMemoView()) {
        WriteParamBlobReference(Out, {static_cast<std::int32_t>(GetBlobView().size()), BlobPosition});
    } else if (ValueSize_ != 0) {
        const std::size_t Held = static_cast<std::size_t>(std::min(ValueSize_, ValueCapacity_));
        if (Held != 0) std::memcpy(Out.data(), Value_.get(), Held);
        std::memset(Out.data() + Held, 0, static_cast<std::size_t>(ValueSize_) - Held);
    }
}

std::size_t TExpToken::GetStreamSize() const {
    // MinNodeSize covers the length prefixes and fixed items; only the text, the column name and
    // the value vary. ValueSize counts in full even where the buffer is shorter, because the
    // writer pads with zeros.
    return exp_stream::MinNodeSize + Text.size() + ColumnName_.size() +
           static_cast<std::size_t>(ValueSize_);
}

std::size_t TExpToken::WriteToStream(std::vector<std::uint8_t>& Buffer, std::size_t Position) {
    const std::size_t End = Position + GetStreamSize();
    // Checked before anything changes, so a stream that is too long leaves both node and buffer as
    // they were.
    if (End > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::length_error("TExpToken::WriteToStream: stream beyond 32-bit offsets");
    WritePosition = static_cast<std::int32_t>(Position);
    if (Buffer.size() < End) Buffer.resize(End);

    // Taken after the resize, which may move the buffer's storage.
    TItemWriter Items(Buffer.data() + Position);
    Items.Bytes(Text.data(), Text.size());
    Items.Fixed(Kind);
    Items.Fixed(Code);
    Items.Fixed(OptimizeLevel);
    Items.Bytes(ColumnName_.data(), ColumnName_.size());
    Items.Fixed(FieldNo);
    // The size goes out twice, here and as the length prefix of the value item; ReadFromStream
    // refuses a node where the two differ.
    Items.Fixed(ValueSize_);
    Items.Bytes(Value_.get(), static_cast<std::size_t>(ValueSize_),
                static_cast<std::size_t>(std::min(ValueSize_, ValueCapacity_)));
    Items.Fixed(static_cast<std::uint8_t>(IsNull));
    Items.Fixed(PartialLength);
    Items.Fixed(static_cast<std::uint8_t>(IgnoreCase));
    Items.Fixed(Reserved);
    Items.Fixed(DataType);
    Items.Fixed(SubType);
    Items.Fixed(Scale);
    // The offsets are written as they stand in the node, so they must be set beforehand or the
    // node written again at the same position.
    Items.Fixed(LeftOffset);
    Items.Fixed(RightOffset);
    Items.Fixed(ArgumentCount());
    Items.Fixed(FirstArgumentOffset);
    return End;
}

std::size_t TExpToken::ReadFromStream(std::span<const std::uint8_t> Bytes, std::size_t Position,
                                      TStreamError& Error) {
    using namespace exp_stream;
    Error = TStreamError::None;
    // A position exactly at the end passes, and then fails on the first item's length.
    if (Position > Bytes.size()) {
        Error = TStreamError::OffsetOutOfRange;
        return 0;
    }
    ReadPosition = static_cast<std::int32_t>(std::min<std::size_t>(
        Position, static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())));
    TItemReader Items(Bytes, Position);

    std::uint32_t Length = 0;
    if (Items.Length(Length)) {
        if (const std::uint8_t* Data = Items.Take(Length))
            Text.assign(reinterpret_cast<const char*>(Data), Length);
    }
    Kind = Items.Fixed<std::uint8_t>(KindItem);
    Code = Items.Fixed<std::uint8_t>(CodeItem);
    OptimizeLevel = Items.Fixed<std::uint8_t>(OptimizeLevelItem);
    if (Items.Length(Length)) {
        // Take answers null once an error is set, so the name is left alone; the value item below
        // relies on the same behaviour.
        if (Length > ShortStringMax) Items.Fail(TStreamError::NameTooLong);
        if (const std::uint8_t* Data = Items.Take(Length))
            ColumnName_.assign(reinterpret_cast<const char*>(Data), Length);
    }
    FieldNo = Items.Fixed<std::int16_t>(FieldNoItem);
    const std::int32_t Size = Items.Fixed<std::int32_t>(ValueSizeItem);
    // Failing here makes the next Length call answer false, so a negative Size is never cast or
    // used for an allocation.
    if (Size < 0) Items.Fail(TStreamError::NegativeValueSize);
    if (Items.Length(Length)) {
        if (Length != static_cast<std::uint32_t>(Size)) Items.Fail(TStreamError::ValueItemLength);
        // Sized only once the bytes are known to be there.
        if (const std::uint8_t* Data = Items.Take(Length)) {
            ResizeValueBuffer(Size);
            ValueSize_ = Size;
            // A size of 0 has just freed the buffer, leaving no destination to copy to.
            if (Length != 0) std::memcpy(Value_.get(), Data, Length);
        }
    }
    IsNull = Items.Fixed<std::uint8_t>(IsNullItem) != 0;
    PartialLength = Items.Fixed<std::int32_t>(PartialLengthItem);
    IgnoreCase = Items.Fixed<std::uint8_t>(IgnoreCaseItem) != 0;
    Reserved = Items.Fixed<std::uint8_t>(ReservedItem);
    DataType = Items.Fixed<std::uint8_t>(DataTypeItem);
    SubType = Items.Fixed<std::uint8_t>(SubTypeItem);
    Scale = Items.Fixed<std::uint8_t>(ScaleItem);
    LeftOffset = Items.Fixed<std::int32_t>(LeftOffsetItem);
    RightOffset = Items.Fixed<std::int32_t>(RightOffsetItem);
    const std::int32_t Count = Items.Fixed<std::int32_t>(ArgumentCountItem);
    FirstArgumentOffset = Items.Fixed<std::int32_t>(FirstArgumentOffsetItem);

    if (!Items.Failed()) {
        // Every argument takes at least a minimal node of the bytes left.
        const std::size_t Remaining = Bytes.size() - Items.Position();
        const auto InStream = [&](std::int32_t Offset) {
            return Offset >= 0 && static_cast<std::size_t>(Offset) < Bytes.size();
        };
        // Bounds the count by the bytes really left before Arguments is sized, so a corrupt count
        // cannot cause a huge allocation. The sign is tested first because the cast would turn a
        // negative count into a large one.
        if (Count < 0 || static_cast<std::size_t>(Count) > Remaining / MinNodeSize)
            Items.Fail(TStreamError::ArgumentCount);
        else if ((Count == 0) != (FirstArgumentOffset == 0))
            Items.Fail(TStreamError::ArgumentOffset);
        else if (!InStream(LeftOffset) || !InStream(RightOffset) || !InStream(FirstArgumentOffset))
            Items.Fail(TStreamError::OffsetOutOfRange);
    }
    if (Items.Failed()) {
        Error = Items.Error();
        return 0;
    }
    Arguments.assign(static_cast<std::size_t>(Count), nullptr);
    return Items.Position();
}

}  // namespace rezezo
