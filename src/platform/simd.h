#pragma once
// A hot loop (a function or a lambda) built twice, for the x86-64 baseline and for AVX2 with
// FMA (x86-64-v3); the dynamic loader takes the form the processor runs, once, by GCC's
// multiversioning. Everything it calls that can be is built into it (flatten), so the loop's
// whole work runs in the form chosen, not only its own lines. The two forms give the same
// results: the build contracts no multiply-add (-ffp-contract=off), and the explicit fused
// multiply-adds of kernels/vec8.h are exact in both.
#ifdef __clang__
// Clang builds (the fuzz targets) run the baseline form alone: Clang multiversions no lambda,
// no template and no flattened function.
#define GW_HOT
#else
#define GW_HOT __attribute__((target_clones("arch=x86-64-v3", "default"), flatten))
#endif
