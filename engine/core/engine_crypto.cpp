// The engine's cipher and compression operations: each goes through its
// hook when one is installed, which replaces the default completely, and
// through Blowfish or the zlib wrapper otherwise.
#include "engine/core/engine_crypto.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "engine/core/blowfish.h"
#include "engine/core/data_engine.h"

namespace rezezo {

namespace {

// Only the built-in paths come here; with a hook installed the context may be anything and is
// handed on uncast. A null context throws before it is dereferenced.
TBlowfishContext& Blowfish(void* Context) {
    if (Context == nullptr) throw std::invalid_argument("no key context");
    return *static_cast<TBlowfishContext*>(Context);
}

}  // namespace

// Both variables are cleared in either case, so a second call finds size 0 and frees nothing
// twice.
void FreeCryptoContext(void*& Context, std::int32_t& ContextSize) {
    if (ContextSize > 0) std::free(Context);
    Context = nullptr;
    ContextSize = 0;
}

// The built-in path writes Context and ContextSize only after the key is set up, so a failing
// BlowfishInit leaves the caller's variables as they were. A context they held before is
// overwritten, not freed.
void TDataEngine::CryptoInit(const void* Key, std::int32_t KeyLength, void*& Context,
                             std::int32_t& ContextSize) {
    if (const auto Hook = CryptoInitHook()) {
        Hook.Procedure(Hook.Data, Key, KeyLength, Context, ContextSize);
        return;
    }
    // The block must come from the malloc family because FreeCryptoContext releases it with
    // std::free.
    void* Block = std::calloc(1, sizeof(TBlowfishContext));
    if (Block == nullptr) throw std::bad_alloc();
    try {
        BlowfishInit(*static_cast<TBlowfishContext*>(Block), Key, KeyLength);
    } catch (...) {
        std::free(Block);
        throw;
    }
    Context = Block;
    ContextSize = BlowfishContextSize;
}

// Works 8 bytes in place and moves the chain value in the context on, so blocks must come in order
// and two threads must not share a context at once.
void TDataEngine::EncryptBlock(void* Context, std::uint8_t* Block) {
    if (const auto Hook = EncryptBlockHook()) Hook.Procedure(Hook.Data, Context, Block);
    else BlowfishEncryptCBC(Blowfish(Context), Block, Block);
}

void TDataEngine::DecryptBlock(void* Context, std::uint8_t* Block) {
    if (const auto Hook = DecryptBlockHook()) Hook.Procedure(Hook.Data, Context, Block);
    else BlowfishDecryptCBC(Blowfish(Context), Block, Block);
}

void TDataEngine::CryptoReset(void* Context) {
    if (const auto Hook = CryptoResetHook()) Hook.Procedure(Hook.Data, Context);
    else BlowfishResetIV(Blowfish(Context));
}

// Every buffer is one chain from the initial value, so buffers stay
// independent of each other; the reset also runs when a block fails.
void TDataEngine::EncryptBuffer(void* Context, void* Buffer, std::int32_t Length) {
    auto* Bytes = static_cast<std::uint8_t*>(Buffer);
    try {
        // Only whole blocks are worked: length 20 gives offsets 0 and 8, and bytes 16 to 19 stay
        // plain. A length below 8, or a negative one, works no block but still resets the chain.
        for (std::int32_t Offset = 0; Length - Offset >= BlowfishBlockSize; Offset += BlowfishBlockSize)
            EncryptBlock(Context, Bytes + Offset);
    } catch (...) {
        CryptoReset(Context);
        throw;
    }
    CryptoReset(Context);
}

// Needs the same Length as the enciphering call, so that the same tail is left alone.
void TDataEngine::DecryptBuffer(void* Context, void* Buffer, std::int32_t Length) {
    auto* Bytes = static_cast<std::uint8_t*>(Buffer);
    try {
        for (std::int32_t Offset = 0; Length - Offset >= BlowfishBlockSize; Offset += BlowfishBlockSize)
            DecryptBlock(Context, Bytes + Offset);
    } catch (...) {
        CryptoReset(Context);
        throw;
    }
    CryptoReset(Context);
}

// In CBC a block needs only its own cipher bytes and the cipher block before it, so parts can be
// deciphered without the rest.
void TDataEngine::DecryptBufferParts(void* Context, void* Buffer, std::int32_t Length,
                                     std::span<const TCipherPart> Parts) {
    std::int32_t Free = 0;  // where the next part may start
    for (const TCipherPart& Part : Parts) {
        // Every part is checked before a byte changes. Free starts at 0 and so refuses negative
        // offsets too; subtracting the offset from Length avoids overflow in a sum.
        if (Part.Offset < Free || Part.Length < 0 || Part.Offset % BlowfishBlockSize != 0 ||
            Part.Length % BlowfishBlockSize != 0 || Part.Length > Length - Part.Offset)
            throw std::invalid_argument("cipher parts not ascending whole blocks inside the buffer");
        Free = Part.Offset + Part.Length;
    }
    // A hook's chaining is unknown here, so the whole buffer is deciphered, including bytes
    // outside the parts.
    if (DecryptBlockHook() || CryptoResetHook()) {
        DecryptBuffer(Context, Buffer, Length);
        return;
    }
    TBlowfishContext& Key = Blowfish(Context);
    auto* Bytes = static_cast<std::uint8_t*>(Buffer);
    // From the last part back: the block before a part is still enciphered
    // when the part is worked, even where an earlier part ends there.
    for (auto Part = Parts.rbegin(); Part != Parts.rend(); ++Part) {
        if (Part->Length == 0) continue;
        // For part {40, 16} the chain value is cipher bytes 32 to 39; a part at 0 takes the
        // initial value.
        std::memcpy(Key.CurrentIV, Part->Offset == 0 ? Key.InitialIV : Bytes + Part->Offset - BlowfishBlockSize,
                    BlowfishBlockSize);
        for (std::int32_t Offset = Part->Offset; Offset < Part->Offset + Part->Length; Offset += BlowfishBlockSize)
            BlowfishDecryptCBC(Key, Bytes + Offset, Bytes + Offset);
    }
    BlowfishResetIV(Key);
}

void TDataEngine::Compress(const void* InBuffer, std::int32_t InBytes, std::uint8_t Level,
                           TByteBuffer& OutBuffer) {
    try {
        if (const auto Hook = CompressHook()) {
            // Leftovers from an earlier call would count in the size check below.
            OutBuffer.clear();
            Hook.Procedure(Hook.Data, InBuffer, InBytes, Level, OutBuffer);
            if (OutBuffer.size() > static_cast<std::size_t>(MaxCompressedBytes))
                throw std::length_error("compressed output too large");
        } else {
            CompressBuffer(InBuffer, InBytes, Level, OutBuffer);
        }
    } catch (...) {
        // The swap also gives back the memory, which clear() would keep.
        TByteBuffer().swap(OutBuffer);
        RaiseError(REZEZO_COMPRESS, "", "", "", "", "", "", "", "", "", 0, 0);
    }
}

void TDataEngine::Decompress(const void* InBuffer, std::int32_t InBytes, TByteBuffer& OutBuffer,
                             std::int32_t MaxOutBytes) {
    try {
        if (const auto Hook = DecompressHook()) {
            OutBuffer.clear();
            Hook.Procedure(Hook.Data, InBuffer, InBytes, OutBuffer);
            // The sign is tested first because a negative limit cast to size_t would become huge.
            // The hook is not told the limit; its output is refused afterwards.
            if (MaxOutBytes < 0 || OutBuffer.size() > static_cast<std::size_t>(MaxOutBytes))
                throw std::length_error("decompressed output too large");
        } else {
            DecompressBuffer(InBuffer, InBytes, OutBuffer, MaxOutBytes);
        }
    } catch (...) {
        TByteBuffer().swap(OutBuffer);
        RaiseError(REZEZO_UNCOMPRESS, "", "", "", "", "", "", "", "", "", 0, 0);
    }
}

}  // namespace rezezo
