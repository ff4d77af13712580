#pragma once
// The bounds that keep what lcms spends on an ICC profile within the bytes the profile holds,
// and why a profile beyond them is refused before lcms reads it.
//
// lcms opens a profile lazily: the header and tag table at once, a tag when a transform or a
// description asks for it. A tag's type reader allocates what the tag declares before it reads
// it (a lut16's table, a multi-process element's table), and a multi-process element tag
// builds one pipeline stage per entry of its position table, however many entries point at
// the same element. So, F being the profile's bytes (at most kMostProfileBytes):
//   the header and tag table: within F; at most kMostTags tags (lcms's own limit); tags with
//     the same offset and size are read once (lcms links them)
//   a table (curve, lut8/lut16 and lutAtoB/BtoA tables and grids, multi-process curves,
//     matrices and grids): what it declares fits inside its own tag (its element, for a
//     multi-process element); lcms keeps at most twice those bytes (8-bit tables become 16-bit,
//     float matrices double), plus a 4096-entry table (8 KB) for each curve it samples
//   a localized text (mluc): its records fit inside its tag, lcms allocating them first
//   every stage of every tag counted, also where stages share one element: the tables lcms
//     keeps for the profile stay within kTableBytesPerProfileByte x F + kTableBytesSlack
//   a transform: the pipeline of one tag duplicated and resampled, about three times its
//     tables, then the resampled table (fixed, under 1 MB)
// -> memory: at most 3 x (4 F + 16 MB), 64 MB for a profile of 4 MB.
// Time: reading is linear in the tables' bytes; building a transform evaluates the pipeline
// at a fixed grid of samples (33^3 for RGB, 17^4 for CMYK), each evaluation doing at most
// kMostWorkPerSample units (a curve a channel, a matrix entry, a grid corner an output), in at
// most kMostStages stages of at most kMostCurveSegments segments: at most about 3 x 10^8 units.
// Where: iccProfileRefusal (icc_bounds.cpp), called by ColorProfile::fromICC before lcms opens
// the bytes; the photo's own check (ColorProfile::photoRefusal) then tries the transform.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace gw {

constexpr size_t kMostProfileBytes = size_t(64) << 20;
// lcms refuses more itself.
constexpr size_t kMostTags = 100;
// Stages of a multi-process element tag: real profiles have a handful (curves, a matrix, a
// grid, curves); thousands pointing at one element would each be read and evaluated again.
constexpr size_t kMostStages = 32;
// Segments of one multi-process curve: real curves have two or three.
constexpr size_t kMostCurveSegments = 64;
// Work units of one evaluation of a tag's pipeline: a 4-channel grid into 3 outputs is 48.
constexpr uint64_t kMostWorkPerSample = 4096;
constexpr uint64_t kTableBytesPerProfileByte = 4;
constexpr uint64_t kTableBytesSlack = uint64_t(16) << 20;

// Why lcms must not be given these profile bytes, in words for the log; empty when they are
// within the bounds above.
std::string iccProfileRefusal(std::span<const uint8_t> icc);

}  // namespace gw
