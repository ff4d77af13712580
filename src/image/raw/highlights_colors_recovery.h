#pragma once
// The highlight step of the RAW decoder: rebuilds green inside areas where it saturated,
// from the mean of red and blue plus an offset learned patch by patch from nearby
// unsaturated pixels. Runs on the demosaiced, white-balanced camera image.
#include <cstdint>

namespace gw::raw {

// The recovery on a white-balanced 16-bit image (four channels a pixel, R, G, B in 0..2;
// channel 3 untouched), with multipliers normalised to a largest entry of 1. Images of other
// than 3 or 4 colours, smaller than 7 x 7, or with a zero multiplier are left as they are.
void recoverHighlights(uint16_t (*image)[4], int width, int height, int colors, const float preMul[4]);

// The step's map of clipped green: 1 where channel 1 is at or above threshold (nowhere when
// threshold <= 0), dilated three times by 3 x 3 with clamped coordinates, read at the
// samples of a sampleWidth x sampleHeight reduction (row y * height / sampleHeight, column
// x * width / sampleWidth); sampleWidth x sampleHeight bytes into samples. The step reads the
// map only there.
void greenClippedSamples(const uint16_t (*image)[4], int width, int height, int threshold, int sampleWidth,
                         int sampleHeight, uint8_t* samples);

}  // namespace gw::raw

// The green reconstruction on ARGB float pixels scaled so that 1.0 is the clip level. mask has
// one byte a pixel; bit 1 marks (dilated) clipped green. Only channel 2 (G) is written.
void highlights_colors_recovery(float* buffer, const uint8_t* mask, int width, int height);
