// The items of a message's payload: each a u32 length n and n bytes.
// Integers travel at their natural width (1, 2, 4 or 8 bytes), doubles as
// 8 bytes, texts as their Windows-1250 bytes without a length byte.
//
// The reader is the one both ends use. It reads only inside the span it was
// given (the header's end to the content end, so padding is never read),
// and every refusal raises 15002 "Error uncompressing data" with nothing
// written past the capacity it was given.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "engine/core/little_endian.h"
#include "engine/core/remote/remote_frame_format.h"
#include "engine/core/zlib_compression.h"

namespace rezezo {

// Raises 15002 "Error uncompressing data".
[[noreturn]] void RaiseRemoteItemError();

// Appends items to a message being built in Buffer, from offset 27. Items
// that would take the message past MaxMessageSize are not written and mark
// the writer Overflowed; EncodeMessage then refuses the message.
class TRemoteItemWriter {
public:
    explicit TRemoteItemWriter(TByteBuffer& Buffer) : Buffer(Buffer) {}
    TRemoteItemWriter(const TRemoteItemWriter&) = delete;
    TRemoteItemWriter& operator=(const TRemoteItemWriter&) = delete;

    // Position 27, payload empty, buffer at least 27 bytes; the message
    // may take up to MaxMessageSize bytes.
    void Begin(std::uint32_t MaxMessageSize = RemoteMaxMessageSize);
    void WriteItem(const void* Data, std::uint32_t Length);
    template <std::integral T>
    void WriteInteger(T Value) {
        std::uint8_t Bytes[sizeof(T)];
        PutLittleEndian<T>(Bytes, Value);
        WriteItem(Bytes, sizeof(T));
    }
    void WriteDouble(double Value);
    void WriteText(std::string_view Text) { WriteItem(Text.data(), std::uint32_t(Text.size())); }

    std::uint32_t PayloadSize() const { return std::uint32_t(Position - RemoteHeaderSize); }
    bool Overflowed() const { return Overflowed_; }

private:
    TByteBuffer& Buffer;
    std::uint32_t MaxMessageSize = RemoteMaxMessageSize;
    std::size_t Position = RemoteHeaderSize;
    bool Overflowed_ = false;
};

class TRemoteItemReader {
public:
    TRemoteItemReader() = default;
    // The items of Content (a decoded message's bytes from offset 27 to the
    // content end).
    explicit TRemoteItemReader(std::span<const std::uint8_t> Content) : Content(Content) {}

    // Every refusal leaves the position at the refused item.
    //
    // Copies the next item into Destination; its length. 15002 when the
    // item does not lie whole inside the content or is longer than
    // Capacity (then nothing is written).
    std::uint32_t ReadItem(void* Destination, std::uint32_t Capacity);
    // An item of exactly sizeof(T) bytes, else 15002.
    template <std::integral T>
    T ReadInteger() {
        return GetLittleEndian<T>(ReadItemOfSize(sizeof(T), sizeof(T)).data());
    }
    double ReadDouble();
    // At most 255 bytes, else 15002.
    std::string ReadText();
    // The next item in place, no copy (records, BLOB data); valid while the
    // message buffer is.
    std::span<const std::uint8_t> ReadItemView();
    // As ReadItemView, false instead of raising (the position then stays).
    bool TryReadItemView(std::span<const std::uint8_t>& Item);

    // A whole item remains.
    bool ItemsLeft() const;
    std::size_t Position() const { return Position_; }

private:
    // The next item when its length is MinLength to MaxLength, else 15002.
    std::span<const std::uint8_t> ReadItemOfSize(std::size_t MinLength, std::size_t MaxLength);

    std::span<const std::uint8_t> Content;
    std::size_t Position_ = 0;
};

}  // namespace rezezo
