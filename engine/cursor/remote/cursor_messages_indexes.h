// The messages of a remote cursor's index management (600-630) and of its
// text-index parameters (710), one writer and one reader each, shared by
// the client, the server and the test peers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/text/string_library.h"
#include "engine/cursor/remote/cursor_messages.h"

namespace rezezo {

// From this peer version 600 and 610 carry the data-lost flag.
inline constexpr std::uint32_t RemoteIndexDataLostVersion = 42500;

// 600 and 610: position, the 768-byte definition (key length and field
// count filled), HasPercentHandler, and from 42500 on HasDataLostHandler.
// The reply is the state. 620 is 180's shape (position, the index name);
// 630 a handle and the position.
struct TAddIndexRequest {
    std::uint32_t Handle = 0;
    TClientPosition Position;
    TIndexDescriptor Definition;
    bool HasPercentHandler = false;
    bool HasDataLostHandler = false;  // false below 42500
    bool operator==(const TAddIndexRequest& Other) const {
        return Handle == Other.Handle && Position == Other.Position && Definition.Bytes == Other.Definition.Bytes &&
               HasPercentHandler == Other.HasPercentHandler && HasDataLostHandler == Other.HasDataLostHandler;
    }
};
void WriteAddIndex(TRemoteItemWriter& Writer, const TAddIndexRequest& Request, std::uint32_t PeerVersion);
TAddIndexRequest ReadAddIndex(TRemoteItemReader& Reader, std::uint16_t KeyLength, std::uint32_t PeerVersion);

// The text-index parameters (710's reply, and the table definition's):
// the word count (4; -1 when there is no list), one text item per word (at
// most 255 bytes), the separator set and the include set, each an item of
// its member characters in ascending order. A count below -1 is 15002; the
// words are read one by one, nothing is allocated from the count.
struct TRemoteTextIndexParams {
    std::optional<std::vector<std::string>> Words;
    TCharSet Separators{};
    TCharSet Includes{};
    bool operator==(const TRemoteTextIndexParams&) const = default;
};
void WriteTextIndexParams(TRemoteItemWriter& Writer, const TRemoteTextIndexParams& Params);
TRemoteTextIndexParams ReadTextIndexParams(TRemoteItemReader& Reader);

}  // namespace rezezo
