// The configuration body reader over any bytes: the first 8 are a version,
// the rest a plain body. An accepted body must write back and read back
// equal (date-times bit for bit); anything else must end in the reader's
// coded error. Inputs with an odd first byte also go whole through the file
// decoder, with a fixed key.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/core/data_engine.h"
#include "engine/core/md5.h"
#include "engine/expr/fuzz/fuzz_engine.h"
#include "engine/server/server_config_codec.h"
#include "engine/server/server_config_format.h"

namespace {

constexpr const char* FuzzFileName = "fuzz.scf";

void* FuzzKey = nullptr;

void Check(bool Condition) {
    if (!Condition) std::abort();
}

std::int64_t VersionOf(const std::uint8_t* Data) {
    std::uint64_t Bits = 0;
    for (int i = 0; i < 8; ++i) Bits |= std::uint64_t{Data[i]} << (8 * i);
    return static_cast<std::int64_t>(Bits);
}

// True when Body was accepted; a rejection must be the reader's 9217.
bool ReadOrReject(std::int64_t Version, std::span<const std::uint8_t> Body, rezezo::TConfigContents& Contents) {
    try {
        rezezo::ReadConfigBody(Version, Body, FuzzFileName, Contents);
        return true;
    } catch (const rezezo::EREZEZOEngineError& Error) {
        Check(Error.ErrorCode == rezezo::REZEZO_READERR && Error.ErrorTableName == FuzzFileName);
        return false;
    }
}

void RoundTrip(std::int64_t Version, std::span<const std::uint8_t> Body) {
    rezezo::TConfigContents First;
    if (!ReadOrReject(Version, Body, First)) return;
    rezezo::TByteBuffer Written;
    rezezo::WriteConfigBody(Version, First, FuzzFileName, Written);
    rezezo::TConfigContents Second;
    Check(ReadOrReject(Version, Written, Second));
    Check(rezezo::SameConfigContents(First, Second));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    korvex::fuzz::InstallFuzzEngine();
    rezezo::TMD5Digest Digest;
    rezezo::MD5DigestString("quorndapelt", Digest);
    std::int32_t Size = 0;
    rezezo::Engine().CryptoInit(Digest.data(), 16, FuzzKey, Size);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size < rezezo::ConfigVersionBytes) return 0;
    const std::span<const std::uint8_t> Input(Data, Size);
    RoundTrip(VersionOf(Data), Input.subspan(rezezo::ConfigVersionBytes));

    if ((Data[0] & 1) != 0) {
        rezezo::TByteBuffer Body;
        std::int64_t Version = 0;
        try {
            Version = rezezo::DecodeConfigFile(Input, FuzzKey, FuzzFileName, Body);
        } catch (const rezezo::EREZEZOEngineError& Error) {
            Check(Error.ErrorCode == rezezo::REZEZO_UNCOMPRESS || Error.ErrorCode == rezezo::REZEZO_READERR);
            return 0;
        }
        Check(Body.size() <= rezezo::ConfigBodyMax);
        RoundTrip(Version, Body);
    }
    return 0;
}
