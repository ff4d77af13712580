#pragma once
// The one source of randomness of the toolkit's animations (loading dots, phase jitter):
// 32-bit numbers from a seeded generator, so tests and screenshots can fix the sequence.
// Main thread only.
#include <cstdint>

namespace gw::GWRandom {

uint32_t next();
// Restarts the sequence; the program seeds it from the clock at start.
void seed(uint32_t seed);

}  // namespace gw::GWRandom
