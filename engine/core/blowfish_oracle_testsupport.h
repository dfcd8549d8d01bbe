// Test helper: OpenSSL's Blowfish, the oracle for our own cipher.
#pragma once

#include <cstdint>
#include <vector>

namespace korvex::testing {

// Blowfish CBC of Plain as one chain from IV (zero when none). A tail
// shorter than a block is left as it is, as the engine leaves it.
std::vector<std::uint8_t> OracleBlowfishCBC(const void* Key, int KeyLength,
                                            const std::vector<std::uint8_t>& Plain,
                                            const std::uint8_t* IV = nullptr);

}  // namespace korvex::testing
