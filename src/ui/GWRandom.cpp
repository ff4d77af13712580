/*
 * Draws 32-bit numbers from one Mersenne Twister, built from the steady clock on first use and
 * shared by drawing and reseeding.
 */
#include "ui/GWRandom.h"

#include <chrono>
#include <random>

namespace gw::GWRandom {
namespace {
std::mt19937& engine() {
    static std::mt19937 e(uint32_t(std::chrono::steady_clock::now().time_since_epoch().count()));
    return e;
}
}  // namespace

uint32_t next() { return uint32_t(engine()()); }
void seed(uint32_t s) { engine().seed(s); }

}  // namespace gw::GWRandom
