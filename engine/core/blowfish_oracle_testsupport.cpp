#include "engine/core/blowfish_oracle_testsupport.h"

#include <cstring>

// OpenSSL's low-level Blowfish calls are deprecated; they serve here as the
// oracle only, and EVP offers Blowfish only through the legacy provider.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/blowfish.h>

namespace korvex::testing {

std::vector<std::uint8_t> OracleBlowfishCBC(const void* Key, int KeyLength,
                                            const std::vector<std::uint8_t>& Plain,
                                            const std::uint8_t* IV) {
    BF_KEY Schedule;
    BF_set_key(&Schedule, KeyLength, static_cast<const unsigned char*>(Key));
    unsigned char Chain[8] = {};
    if (IV != nullptr) std::memcpy(Chain, IV, 8);
    std::vector<std::uint8_t> Out = Plain;
    const long Whole = static_cast<long>(Plain.size() / 8 * 8);
    BF_cbc_encrypt(Plain.data(), Out.data(), Whole, &Schedule, Chain, BF_ENCRYPT);
    return Out;
}

}  // namespace korvex::testing

#pragma GCC diagnostic pop
