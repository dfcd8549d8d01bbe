// Checked-in message payloads: a golden file holds one line per message,
// its name and its payload in hex, as a script beside it builds them from
// the message tables. The helpers read such a file and give the payload a
// writer leaves, in the same hex, and check a set of messages against
// such a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

// A message of a golden file: its writer, and a reader that reads the
// golden bytes and writes what it read.
struct TGoldenMessage {
    std::function<void(rezezo::TRemoteItemWriter&)> Write;
    std::function<void(rezezo::TRemoteItemReader&, rezezo::TRemoteItemWriter&)> Reread;
};

// Every message of File is one of Messages and the other way round; each
// writer gives exactly its bytes, and each reader, handed them, reads all
// of them and gives back values that write the same bytes again.
inline void ExpectGoldenMessages(const std::filesystem::path& File,
                                 const std::map<std::string, TGoldenMessage>& Messages) {
    const auto Golden = GoldenPayloads(File);
    ASSERT_EQ(Golden.size(), Messages.size());
    for (const auto& [Name, Hexed] : Golden) {
        SCOPED_TRACE(Name);
        const auto It = Messages.find(Name);
        ASSERT_NE(It, Messages.end());
        EXPECT_EQ(PayloadHex(It->second.Write), Hexed);
        const std::vector<std::uint8_t> Bytes = BytesOfHex(Hexed);
        rezezo::TRemoteItemReader Reader(Bytes);
        EXPECT_EQ(PayloadHex([&](rezezo::TRemoteItemWriter& W) { It->second.Reread(Reader, W); }), Hexed);
        EXPECT_FALSE(Reader.ItemsLeft());
    }
}

}  // namespace korvex::testing
