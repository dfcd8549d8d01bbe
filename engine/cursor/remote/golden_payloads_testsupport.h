// Checked-in message payloads: a golden file holds one line per message,
// its name and its payload in hex, as a script beside it builds them from
// the message tables. The helpers read such a file and give the payload a
// writer leaves, in the same hex.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "engine/core/remote/remote_items.h"

namespace korvex::testing {

inline std::map<std::string, std::string> GoldenPayloads(const std::filesystem::path& File) {
    std::ifstream In(File);
    std::map<std::string, std::string> Out;
    std::string Name, Hex;
    while (In >> Name >> Hex) Out[Name] = Hex;
    return Out;
}

inline std::string HexOf(std::span<const std::uint8_t> Bytes) {
    static const char* Digits = "0123456789abcdef";
    std::string Out;
    for (const std::uint8_t B : Bytes) {
        Out += Digits[B >> 4];
        Out += Digits[B & 15];
    }
    return Out;
}

inline std::vector<std::uint8_t> BytesOfHex(const std::string& Text) {
    std::vector<std::uint8_t> Out;
    for (std::size_t i = 0; i + 1 < Text.size(); i += 2)
        Out.push_back(std::uint8_t(std::stoi(Text.substr(i, 2), nullptr, 16)));
    return Out;
}

// The payload Fill leaves, in hex.
inline std::string PayloadHex(const std::function<void(rezezo::TRemoteItemWriter&)>& Fill) {
    rezezo::TByteBuffer Buffer;
    rezezo::TRemoteItemWriter Writer(Buffer);
    Writer.Begin();
    Fill(Writer);
    return HexOf(std::span<const std::uint8_t>(Buffer.data() + rezezo::RemoteHeaderSize, Writer.PayloadSize()));
}

}  // namespace korvex::testing
