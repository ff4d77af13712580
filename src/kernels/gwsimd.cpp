/*
 * Reads the processor's CPUID feature bits and stores each as 0 or 1 in a global flag. The reader
 * is a parameter, so the decoding can also run on supplied register values; simd_detect passes the
 * real instruction.
 */
#include "kernels/gwsimd.h"

#include <cpuid.h>

namespace grfx {

int32_t x64 = 0, MMX = 0, SSE = 0, SSE2 = 0, SSE3 = 0, SSSE3 = 0, SSE41 = 0, SSE42 = 0, SSE41_or_42 = 0,
        SSE4a = 0, AVX = 0, XOP = 0, FMA3 = 0, FMA4 = 0;

namespace {
CpuidLeaf readCpuid(uint32_t leaf) {
    CpuidLeaf r;
    __cpuid(leaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}
inline int32_t bit(uint32_t reg, int n) { return static_cast<int32_t>((reg >> n) & 1u); }
}  // namespace

int simd_detect_with(CpuidReader read) {
    const CpuidLeaf basic = read(0);
    const CpuidLeaf extended = read(0x80000000u);
    // Leaf 0 reports the highest basic leaf in eax. If leaf 1 does not exist, its flags keep their
    // earlier values.
    if (static_cast<int32_t>(basic.eax) > 0) {
        const CpuidLeaf l = read(1);
        MMX = bit(l.edx, 23);
        SSE = bit(l.edx, 25);
        SSE2 = bit(l.edx, 26);
        SSE3 = bit(l.ecx, 0);
        SSSE3 = bit(l.ecx, 9);
        SSE41 = bit(l.ecx, 19);
        SSE42 = bit(l.ecx, 20);
        AVX = bit(l.ecx, 28);
        FMA3 = bit(l.ecx, 12);
    }
    // The extended range reports its own highest leaf the same way.
    if (extended.eax >= 0x80000001u) {
        const CpuidLeaf l = read(0x80000001u);
        x64 = bit(l.edx, 29);
        SSE4a = bit(l.ecx, 6);
        FMA4 = bit(l.ecx, 16);
        XOP = bit(l.ecx, 11);
    }
    SSE41_or_42 = (SSE41 || SSE42) ? 1 : 0;
    return SSE41_or_42;
}

}  // namespace grfx

int simd_detect() { return grfx::simd_detect_with(grfx::readCpuid); }
