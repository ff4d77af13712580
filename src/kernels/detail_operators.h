#pragma once
// Highlight recovery, detail mask, clarity, micro-sharpening and the 8-bit ARGB median of
// the RDFX_ family (ARGB float images, destination first unless noted).
#include <cstddef>
#include <cstdint>
#include <functional>

// An image operator run by RDFX_FastApplying: (source, destination, width, height); it may be
// given the same buffer for both.
using RDFX_Operator = std::function<void(float* src, float* dst, int width, int height)>;

// The rows of an ARGB float image made on demand: row(y, scratch) gives the width * 4 floats of
// row y, either where they are or written into scratch (width * 4 floats). Called from
// several threads at once, for any row, any number of times.
using RDFX_RowSource = std::function<const float*(size_t y, float* scratch)>;

// Runs op on a half-size nearest-sampled copy and carries its effect to the full image as a
// per-pixel ratio (all four channels). src and dst may be the same buffer.
void RDFX_FastApplying(const float* src, float* dst, int width, int height, const RDFX_Operator& op);
// The same with the source given by rows; the result goes to dst, which may hold the rows
// themselves (each row is read for the last time just before its result is written).
void RDFX_FastApplyingRows(const RDFX_RowSource& rows, float* dst, int width, int height, const RDFX_Operator& op);

// Recovery of bright and over-range areas; src and dst may be the same buffer. Alpha is kept.
void RDFX_Highlights(const float* src, float* dst, int width, int height, float amount, float scale);
// The amount for RDFX_Highlights; 0 when no channel reaches 1.
float RDFX_HighlightsEstimate(const float* src, int width, int height, float scale);
float RDFX_HighlightsEstimateRows(const RDFX_RowSource& rows, int width, int height, float scale);

// Progress hook: work finished since the last call; may be called from several threads.
typedef void (*RDFX_ProgressHook)(int64_t steps);

// Mask in [0, 1] of strongly detailed areas (gray plane of width x height). progress may be null.
void RDFX_DetailsMaskARGBFFFF(const float* src, float* mask, int width, int height, RDFX_ProgressHook progress,
                              float radius);
// Mid-tone local contrast; dst and src distinct; dst alpha is not written.
void RDFX_ClarityARGBFFFF(float* dst, const float* src, int width, int height, float amount, float scale);
// The same result handed row by row to emit(y, row) (width ARGB pixels, alpha undefined;
// rows in parallel, valid during the call). emit may overwrite source row y: each source row
// is read for the last time just before its emit.
void RDFX_ClarityRowsARGBFFFF(const float* src, int width, int height, float amount, float scale,
                              const std::function<void(size_t y, const float* row)>& emit);
// Sharpening with halo control under an edge mask; dst may be src; dst alpha = 1.
void RDFX_MicroSharpness(const float* src, float* dst, uint64_t width, uint64_t height, float zoom, float amount,
                         float radius, float dehalo, float edgeStrength);
// Per-channel median of the (2r+1)^2 window of an 8-bit ARGB image (4 bytes a pixel).
void RDFX_MedianFilterARGB8(unsigned char* dst, const unsigned char* src, int width, int height, int radius);
