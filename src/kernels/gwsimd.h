#pragma once
// Processor-feature flags, set once at start-up by simd_detect. No kernel branches on them:
// the build is for the x86-64 baseline, and the hot loops are marked GW_HOT
// (platform/simd.h).
#include <cstdint>

namespace grfx {
extern int32_t x64, MMX, SSE, SSE2, SSE3, SSSE3, SSE41, SSE42, SSE41_or_42, SSE4a, AVX, XOP,
    FMA3, FMA4;

// Registers of one identification leaf.
struct CpuidLeaf {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};
using CpuidReader = CpuidLeaf (*)(uint32_t leaf);

// simd_detect with another identification source (tests feed chosen bits).
int simd_detect_with(CpuidReader read);
}  // namespace grfx

// Sets the flags from the processor's identification; returns SSE41_or_42.
int simd_detect();
