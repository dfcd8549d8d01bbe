/*
 * Draws bounded pseudo-random numbers from one generator behind a mutex; construction seeds it,
 * and a later reseed takes the same lock as a draw.
 */
#include "engine/core/engine_random.h"

#include <unistd.h>

#include <chrono>

namespace rezezo {

TEngineRandom::TEngineRandom() {
    Seed();
}

void TEngineRandom::Seed() {
    std::random_device Device;
    const auto Clock =
        static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    std::seed_seq Sequence{Device(),
                           Device(),
                           Device(),
                           Device(),
                           static_cast<uint32_t>(Clock),
                           static_cast<uint32_t>(Clock >> 32),
                           static_cast<uint32_t>(::getpid())};
    // The entropy is gathered before locking, so drawing threads wait only for the reseed itself.
    std::lock_guard<std::mutex> Guard(Lock_);
    Generator_.seed(Sequence);
}

uint32_t TEngineRandom::Next(uint32_t Below) {
    if (Below == 0)
        return 0;
    // Both bounds are inclusive: Below = 10 gives 0 to 9. Zero would wrap to 0xFFFFFFFF, hence the
    // early return.
    std::uniform_int_distribution<uint32_t> Distribution(0, Below - 1);
    std::lock_guard<std::mutex> Guard(Lock_);
    return Distribution(Generator_);
}

}  // namespace rezezo
