// The record a remote session hands to its trace hook for each connect,
// reconnect, disconnect, request and reply. Its bytes are a fixed, packed
// layout that trace viewers read as they stand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/core/values/date_time.h"

namespace rezezo {

enum class TRemoteTraceEvent : std::uint8_t { Connect = 0, Reconnect = 1, Disconnect = 2, Request = 3, Reply = 4 };

// A text of the record: a length byte, then up to 255 bytes.
using TTraceText = std::uint8_t[256];

#pragma pack(push, 1)
struct TRemoteTraceRecord {
    TDateTime EventDateTime;
    std::uint8_t EventType;
    std::uint32_t Duration;  // milliseconds the step took
    std::uint8_t Encrypted;
    std::uint8_t Compression;
    TTraceText Host;
    TTraceText Address;
    std::int32_t Port;
    TTraceText Service;
    TTraceText User;
    std::uint16_t RequestCode;
    TTraceText RequestName;
    std::uint32_t RequestSize;  // the whole message as sent
    std::uint16_t ReplyCode;
    TTraceText ReplyName;  // empty for 0
    std::uint32_t ReplySize;  // the message once decoded
};
#pragma pack(pop)

static_assert(sizeof(TRemoteTraceRecord) == 1567);
static_assert(offsetof(TRemoteTraceRecord, EventDateTime) == 0);
static_assert(offsetof(TRemoteTraceRecord, EventType) == 8);
static_assert(offsetof(TRemoteTraceRecord, Duration) == 9);
static_assert(offsetof(TRemoteTraceRecord, Encrypted) == 13);
static_assert(offsetof(TRemoteTraceRecord, Compression) == 14);
static_assert(offsetof(TRemoteTraceRecord, Host) == 15);
static_assert(offsetof(TRemoteTraceRecord, Address) == 271);
static_assert(offsetof(TRemoteTraceRecord, Port) == 527);
static_assert(offsetof(TRemoteTraceRecord, Service) == 531);
static_assert(offsetof(TRemoteTraceRecord, User) == 787);
static_assert(offsetof(TRemoteTraceRecord, RequestCode) == 1043);
static_assert(offsetof(TRemoteTraceRecord, RequestName) == 1045);
static_assert(offsetof(TRemoteTraceRecord, RequestSize) == 1301);
static_assert(offsetof(TRemoteTraceRecord, ReplyCode) == 1305);
static_assert(offsetof(TRemoteTraceRecord, ReplyName) == 1307);
static_assert(offsetof(TRemoteTraceRecord, ReplySize) == 1563);

// Stores Text cut to 255 bytes; the rest of the field is zero.
inline void SetTraceText(TTraceText& Field, std::string_view Text) {
    const std::size_t Length = Text.size() < 255 ? Text.size() : 255;
    std::memset(Field, 0, sizeof(TTraceText));
    Field[0] = std::uint8_t(Length);
    std::memcpy(Field + 1, Text.data(), Length);
}

inline std::string_view TraceText(const TTraceText& Field) {
    return std::string_view(reinterpret_cast<const char*>(Field) + 1, Field[0]);
}

}  // namespace rezezo
