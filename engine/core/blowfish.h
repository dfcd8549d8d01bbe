// Blowfish with 8-byte blocks in cipher-block-chaining mode: the engine's
// own cipher for encrypted tables and remote messages. The engine reaches it
// only through TDataEngine's crypto operations, which an application may
// replace with its hooks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rezezo {

inline constexpr int BlowfishBlockSize = 8;

// The key context: one block of 4,184 bytes. It carries the chaining value,
// so one context serves one chain at a time.
struct TBlowfishContext {
    std::uint8_t InitialIV[8];  // the chaining value a chain starts with
    std::uint8_t CurrentIV[8];  // the chaining value for the next block
    std::uint32_t S[4][256];
    std::uint32_t P[18];
};
inline constexpr int BlowfishContextSize = 4184;
static_assert(sizeof(TBlowfishContext) == BlowfishContextSize);
static_assert(offsetof(TBlowfishContext, CurrentIV) == 8);
static_assert(offsetof(TBlowfishContext, S) == 16);
static_assert(offsetof(TBlowfishContext, P) == 4112);

// Fills the context from the key, whose bytes are taken cyclically; IV is 8
// bytes, or none for a zero chaining value. KeyLength below 1 throws
// std::invalid_argument.
void BlowfishInit(TBlowfishContext& Context, const void* Key, int KeyLength,
                  const std::uint8_t* IV = nullptr);

// One chained block each; Source and Target may be the same 8 bytes.
void BlowfishEncryptCBC(TBlowfishContext& Context, const void* Source, void* Target);
void BlowfishDecryptCBC(TBlowfishContext& Context, const void* Source, void* Target);

// Starts a new chain: CurrentIV := InitialIV.
void BlowfishResetIV(TBlowfishContext& Context);

// Target[i] := Source[i] xor Mask[i]; Target may be Source or Mask.
void XorBytes(const void* Source, const void* Mask, void* Target, std::size_t Count);

}  // namespace rezezo
