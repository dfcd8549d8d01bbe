/*
 * Packs values into the length-prefixed items of a message payload and takes them out again. The
 * writer appends at Position, behind the space kept for the header; once an item does not fit, it
 * drops each later one too until the next Begin. The reader walks Content through TryReadItemView,
 * which alone moves Position_ forward; the raising reads are built on it, and their typed forms
 * add a length check.
 */
#include "engine/core/remote/remote_items.h"

#include <algorithm>
#include <bit>

#include "engine/core/data_engine.h"
#include "engine/core/remote/remote_frame.h"

namespace rezezo {

void RaiseRemoteItemError() { Engine().RaiseError(REZEZO_UNCOMPRESS, "", "", "", "", "", "", "", "", "", 0, 0); }

// ---- TRemoteItemWriter ----

void TRemoteItemWriter::Begin(std::uint32_t MaxMessageSize) {
    this->MaxMessageSize = MaxMessageSize;
    GrowRemoteBuffer(Buffer, RemoteHeaderSize);
    Position = RemoteHeaderSize;
    Overflowed_ = false;
}

void TRemoteItemWriter::WriteItem(const void* Data, std::uint32_t Length) {
    // The sum is made in 64 bits, so a Length near 2^32 cannot wrap. With a limit of 100 and
    // Position 27, 69 bytes end at exactly 100 and fit, while 70 set the flag.
    if (Overflowed_ || Position + RemoteItemLengthSize + std::uint64_t(Length) > MaxMessageSize) {
        Overflowed_ = true;
        return;
    }
    GrowRemoteBuffer(Buffer, Position + RemoteItemLengthSize + Length, true);
    PutLittleEndian<std::uint32_t>(Buffer.data() + Position, Length);
    // Data may be null for an empty text, and memcpy does not allow null even for 0 bytes.
    if (Length > 0) std::memcpy(Buffer.data() + Position + RemoteItemLengthSize, Data, Length);
    Position += RemoteItemLengthSize + Length;
}

void TRemoteItemWriter::WriteDouble(double Value) { WriteInteger(std::bit_cast<std::uint64_t>(Value)); }

// ---- TRemoteItemReader ----

bool TRemoteItemReader::TryReadItemView(std::span<const std::uint8_t>& Item) {
    // Position_ never passes the end, so this cannot wrap.
    const std::size_t Left = Content.size() - Position_;
    if (Left < RemoteItemLengthSize) return false;
    const std::uint32_t Length = GetLittleEndian<std::uint32_t>(Content.data() + Position_);
    if (Length > Left - RemoteItemLengthSize) return false;
    Item = Content.subspan(Position_ + RemoteItemLengthSize, Length);
    Position_ += RemoteItemLengthSize + Length;
    return true;
}

bool TRemoteItemReader::ItemsLeft() const {
    const std::size_t Left = Content.size() - Position_;
    return Left >= RemoteItemLengthSize &&
           GetLittleEndian<std::uint32_t>(Content.data() + Position_) <= Left - RemoteItemLengthSize;
}

std::span<const std::uint8_t> TRemoteItemReader::ReadItemView() {
    std::span<const std::uint8_t> Item;
    if (!TryReadItemView(Item)) RaiseRemoteItemError();
    return Item;
}

std::span<const std::uint8_t> TRemoteItemReader::ReadItemOfSize(std::size_t MinLength, std::size_t MaxLength) {
    // ReadItemView has already stepped over the item when its length is judged, so a refusal must
    // step back first.
    const std::size_t Start = Position_;
    const std::span<const std::uint8_t> Item = ReadItemView();
    if (Item.size() < MinLength || Item.size() > MaxLength) {
        Position_ = Start;
        RaiseRemoteItemError();
    }
    return Item;
}

std::uint32_t TRemoteItemReader::ReadItem(void* Destination, std::uint32_t Capacity) {
    const std::span<const std::uint8_t> Item = ReadItemOfSize(0, Capacity);
    if (!Item.empty()) std::memcpy(Destination, Item.data(), Item.size());
    return std::uint32_t(Item.size());
}

double TRemoteItemReader::ReadDouble() { return std::bit_cast<double>(ReadInteger<std::uint64_t>()); }

std::string TRemoteItemReader::ReadText() {
    const std::span<const std::uint8_t> Item = ReadItemOfSize(0, RemoteTextMax);
    return std::string(Item.begin(), Item.end());
}

}  // namespace rezezo
