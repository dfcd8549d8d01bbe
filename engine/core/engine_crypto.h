// Key contexts of the engine's cipher operations (TDataEngine::CryptoInit
// and the block and buffer operations, whose bodies lie in
// engine_crypto.cpp).
#pragma once

#include <cstdint>

namespace rezezo {

// Bytes Offset..Offset + Length of a buffer that is one cipher chain, both
// multiples of the 8-byte block.
struct TCipherPart {
    std::int32_t Offset = 0;
    std::int32_t Length = 0;
};

// A context that CryptoInit reports with a size above 0 belongs to the
// caller: a block from std::malloc or std::calloc (the crypto-init hook
// allocates it so too), freed here. A size of 0 leaves the context with the
// hook that made it, and only the variables are cleared.
void FreeCryptoContext(void*& Context, std::int32_t& ContextSize);

}  // namespace rezezo
