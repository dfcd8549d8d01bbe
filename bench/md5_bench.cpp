// Our MD5 beside OpenSSL's on the same buffers, in the same run.
#include "engine/core/md5.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

namespace {

// The generator starts from a fixed value, so both benchmarks hash identical bytes for a given
// size and every run repeats them.
std::vector<std::uint8_t> Buffer(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    std::uint32_t x = 0x9e3779b9;
    for (auto& b : data) {
        x = x * 1664525 + 1013904223;
        // The top byte is taken because the low bits of a generator modulo 2^32 repeat quickly:
        // here the lowest bit merely alternates.
        b = std::uint8_t(x >> 24);
    }
    return data;
}

void BM_Rezezo_MD5DigestBuffer(benchmark::State& state) {
    const auto data = Buffer(std::size_t(state.range(0)));
    rezezo::TMD5Digest digest;
    for (auto _ : state) {
        rezezo::MD5DigestBuffer(data.data(), data.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}

void BM_OpenSSL_EVP_Digest_MD5(benchmark::State& state) {
    const auto data = Buffer(std::size_t(state.range(0)));
    // Fetched once before the loop, so the timing covers the digest call alone.
    const EVP_MD* md5 = EVP_md5();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        if (EVP_Digest(data.data(), data.size(), digest, &length, md5, nullptr) != 1) {
            // SkipWithError only marks the run as failed; the break is what leaves the loop.
            state.SkipWithError("EVP_Digest failed");
            break;
        }
        benchmark::DoNotOptimize(digest);
    }
    // Turns the time into bytes per second: 1,000 iterations of 1,024 bytes count as 1,024,000.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_Rezezo_MD5DigestBuffer)->Arg(64)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_OpenSSL_EVP_Digest_MD5)->Arg(64)->Arg(1024)->Arg(64 * 1024);

BENCHMARK_MAIN();
