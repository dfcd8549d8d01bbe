// The engine's pseudo-random generator (random lock bytes and the like).
// Seeded at engine start from the operating system's entropy mixed with the
// clock and the process id, so two processes started together draw
// differently. Safe to draw from several threads.
#pragma once

#include <cstdint>
#include <mutex>
#include <random>

namespace rezezo {

class TEngineRandom {
public:
    TEngineRandom();
    TEngineRandom(const TEngineRandom&) = delete;
    TEngineRandom& operator=(const TEngineRandom&) = delete;

    void Seed();
    // A number in [0, Below); 0 when Below is 0.
    uint32_t Next(uint32_t Below);

private:
    std::mutex Lock_;
    std::mt19937_64 Generator_;
};

}  // namespace rezezo
