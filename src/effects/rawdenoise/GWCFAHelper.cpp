/*
 * Splits the Bayer mosaic held in an ARGB image into four quarter planes, lets callers alter them,
 * and demosaics them back to colour. The constructor fills the planes, extending the picture by
 * reflection; demosaicPlanes interleaves them again with red at (0, 0), HamiltonAdamsDemosaic
 * estimates green first, and BilinearDifference derives red and blue from that green. The planes
 * are shared state that each step reads as the last one left them, so luma guides of the
 * undenoised picture must be made before the planes change. convertChannels has to run before
 * convertChannelsInv, which overwrites the Bayer planes.
 */
#include "effects/rawdenoise/GWCFAHelper.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <cstring>
#include <string>
#include <sys/time.h>

#include "engine/GWPreprocessor.h"
#include "image/GWImage.h"
#include "platform/log.h"
#include "platform/parallel.h"

namespace gw {

namespace cfa {

void* MallocWithErrorMessage(size_t size) {
    void* block = std::malloc(size);
    // The size in full: 32 bits would misstate sizes past 4 GB.
    if (!block) ErrorMessage("Memory allocation of %zu bytes failed.\n", size);
    return block;
}

void* ReallocWithErrorMessage(void* block, size_t size) {
    void* grown = std::realloc(block, size);
    if (!grown) {
        ErrorMessage("Memory reallocation of %zu bytes failed.\n", size);
        // A failed realloc leaves the old block allocated. Freeing it here means a caller that
        // writes p = ReallocWithErrorMessage(p, n) does not leak it, but no other pointer to the
        // old block may be used after a null.
        std::free(block);
    }
    return grown;
}

void ErrorMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass consumes args, so the formatting pass needs its own copy of the argument
    // list.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // One byte more than the text, for the terminator vsnprintf writes; the resize below drops it
    // again. A negative length, which reports a format error, gives an empty message instead of a
    // huge size.
    std::string text(size_t(std::max(length, 0)) + 1, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.resize(size_t(std::max(length, 0)));
    // The log adds its own line end.
    while (!text.empty() && text.back() == '\n') text.pop_back();
    GWLOG(kGWLogLevelError, "%s", text.c_str());
}

// Seconds and microseconds are joined into milliseconds: 5 s and 250000 us give 5250. The wall
// clock can be set back, so a difference of two readings is not guaranteed to be positive.
uint64_t Clock() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_usec) / 1000;
}

}  // namespace cfa

namespace {

enum Site { kRed = 0, kGreen = 1, kBlue = 2 };

// Colour from parity alone: red and blue share one parity of x + y + redX + redY, and the row
// tells them apart. With red at (1, 0), site (1, 0) sums to 2 and lies in a red row, so it is red;
// (0, 0) sums to 1 and is green; (0, 1) sums to 2 in the other row and is blue. The & 1 also holds
// for a negative y - redY.
Site siteColor(int x, int y, int redX, int redY) {
    if (((x + y + redX + redY) & 1) != 0) return kGreen;
    return ((y - redY) & 1) == 0 ? kRed : kBlue;
}

// Mean of the samples of colour c among the four direct neighbours, or when none has that
// colour among the four diagonal ones; only neighbours inside the image count.
float neighbourMean(const float* plane, int x, int y, int w, int h, int c, int redX, int redY) {
    // The shortcuts below rely on c being a colour other than the site's own, which the callers
    // ensure by taking the site's own sample themselves.
    if (x > 0 && y > 0 && x < w - 1 && y < h - 1) {
        // Inside every neighbour exists: the same rule without the per-neighbour checks.
        const float* p = plane + size_t(y) * size_t(w) + size_t(x);
        const ptrdiff_t row = w;
        const int site = siteColor(x, y, redX, redY);
        // Green is wanted, so the site is red or blue, and its four direct neighbours are green.
        if (c == kGreen) return 0.25f * (p[-1] + p[1] + p[-row] + p[row]);
        // A green site has one of red and blue left and right, the other above and below; testing
        // the right neighbour settles which pair to average.
        if (site == kGreen)
            return siteColor(x + 1, y, redX, redY) == c ? 0.5f * (p[-1] + p[1]) : 0.5f * (p[-row] + p[row]);
        // Red at a blue site, or blue at a red one, sits only on the diagonals.
        return 0.25f * (p[-row - 1] + p[-row + 1] + p[row - 1] + p[row + 1]);
    }
    static const int kDirect[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    static const int kDiagonal[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    // The direct ring goes first, and the diagonal one counts only when the first has no hit. At
    // the corner (0, 0) of an RGGB mosaic, green is the mean of (1, 0) and (0, 1), while blue
    // comes from (1, 1) alone.
    for (const auto* ring : {kDirect, kDiagonal}) {
        float sum = 0;
        int count = 0;
        for (int k = 0; k < 4; ++k) {
            const int nx = x + ring[k][0], ny = y + ring[k][1];
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || siteColor(nx, ny, redX, redY) != c) continue;
            sum += plane[size_t(ny) * size_t(w) + size_t(nx)];
            ++count;
        }
        if (count > 0) return sum / float(count);
    }
    // Reached when neither ring holds the colour, as in an image one pixel wide where a red site
    // has no blue neighbour.
    return 0;
}

// Mirrors an index about the first or last sample without repeating it: for n = 10, -2 becomes 2
// and 11 becomes 7. Both mirrorings keep the parity of k, so a reflected sample has the same Bayer
// colour as the site it fills. The last clamp matters when n is below 3, where a mirrored index
// can still fall outside.
int reflect(int k, int n) {
    if (k < 0) k = -k;
    if (k >= n) k = 2 * n - k - 2;
    return k < 0 ? 0 : (k > n - 1 ? n - 1 : k);
}

}  // namespace

// A site keeps its own sample exactly and takes the other two colours from neighbourMean. Rows run
// in parallel and read the rows beside them, so output must not overlap cfa.
void BilinearDemosaic(float* output, const float* cfa, int w, int h, int redX, int redY) {
    const size_t n = size_t(w) * size_t(h);
    parallelFor(size_t(h), [&](size_t row) {
        const int y = int(row);
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            const int site = siteColor(x, y, redX, redY);
            for (int c = 0; c < 3; ++c)
                output[size_t(c) * n + i] = c == site ? cfa[i] : neighbourMean(cfa, x, y, w, h, c, redX, redY);
        }
    });
}

// The green plane of output must be complete before the call. Since difference is colour minus
// green, a red or blue site gets its own sample back, and elsewhere the averaged difference is
// added to the local green. Differences at green sites are never read.
void BilinearDifference(float* output, const float* difference, int w, int h, int redX, int redY) {
    const size_t n = size_t(w) * size_t(h);
    float* red = output;
    const float* green = output + n;
    float* blue = output + 2 * n;
    parallelFor(size_t(h), [&](size_t row) {
        const int y = int(row);
        const size_t rowStart = size_t(y) * size_t(w);
        auto edge = [&](int x) {
            const size_t i = rowStart + size_t(x);
            const int site = siteColor(x, y, redX, redY);
            red[i] = green[i] + (site == kRed ? difference[i] : neighbourMean(difference, x, y, w, h, kRed, redX, redY));
            blue[i] = green[i] + (site == kBlue ? difference[i] : neighbourMean(difference, x, y, w, h, kBlue, redX, redY));
        };
        // The first and last rows lack a neighbour above or below, and a width below 3 leaves no
        // inner pixel, so these rows go through the checked path throughout.
        if (y == 0 || y == h - 1 || w < 3) {
            for (int x = 0; x < w; ++x) edge(x);
            return;
        }
        edge(0);
        // Inside, the neighbourhoods of neighbourMean without its per-neighbour checks: a
        // green site of a red row has red left and right, of a blue row above and below.
        const bool redRow = ((y - redY) & 1) == 0;
        // Signed steps, so that d[up] can reach back one row.
        const ptrdiff_t up = -ptrdiff_t(w), down = ptrdiff_t(w);
        for (int x = 1; x < w - 1; ++x) {
            const size_t i = rowStart + size_t(x);
            const float* d = difference + i;
            const float g = green[i];
            const int site = siteColor(x, y, redX, redY);
            if (site == kGreen) {
                // Both means are taken once and then swapped between red and blue by row type: in
                // a red row, red lies across and blue along the column.
                const float across = 0.5f * (d[-1] + d[1]), along = 0.5f * (d[up] + d[down]);
                red[i] = g + (redRow ? across : along);
                blue[i] = g + (redRow ? along : across);
            } else {
                const float diagonal = 0.25f * (d[up - 1] + d[up + 1] + d[down - 1] + d[down + 1]);
                red[i] = g + (site == kRed ? d[0] : diagonal);
                blue[i] = g + (site == kBlue ? d[0] : diagonal);
            }
        }
        edge(w - 1);
    });
}

// Green must be finished for the whole image before BilinearDifference runs, since that call adds
// its differences to it. Results are not clamped, so the correction terms can carry a value
// outside the input range. Each return gives 1.
int HamiltonAdamsDemosaic(float* output, const float* cfa, int w, int h, int redX, int redY) {
    const size_t n = size_t(w) * size_t(h);
    // Memory that runs short fails the render (std::bad_alloc): black planes would pass as one.
    std::unique_ptr<float[]> difference(new float[n]);
    float* green = output + n;
    auto at = [&](int x, int y) { return cfa[size_t(y) * size_t(w) + size_t(x)]; };
    // One pass: green (the mosaic at green sites, the directional estimate inside the 2-pixel
    // frame, the bilinear estimate on it) and the colour difference. Red and blue of the
    // bilinear first estimate are not needed: BilinearDifference writes both everywhere.
    parallelFor(size_t(h), [&](size_t row) {
        const int y = int(row);
        // The directional estimate reads two pixels out on each side, so it needs a frame of two
        // rows and two columns.
        const bool innerRow = y >= 2 && y < h - 2;
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            const float c = cfa[i];
            float g;
            if (siteColor(x, y, redX, redY) == kGreen) {
                g = c;
            } else if (innerRow && x >= 2 && x < w - 2) {
                // Each direction's activity is the step between its two green neighbours plus the
                // bend of the site's own colour. The smaller of dh and dv marks the direction
                // running along an edge rather than across it.
                const float dh = std::fabs(at(x - 1, y) - at(x + 1, y)) + std::fabs(at(x - 2, y) + at(x + 2, y) - 2 * c);
                const float dv = std::fabs(at(x, y - 1) - at(x, y + 1)) + std::fabs(at(x, y - 2) + at(x, y + 2) - 2 * c);
                // Close activities give no clear direction, and the mean of both estimates is
                // used. One estimate is the mean of two greens plus a quarter of 2c minus the
                // outer pair: with c = 0.5, greens of 0.4 and outer samples of 0.3, horizontal
                // green is (2 x 1.3 - 0.6) / 4 = 0.5, that is 0.4 plus a correction of 0.1.
                if (std::fabs(dh - dv) < 0.007843138f)
                    g = (2 * (at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1)) + 4 * c - at(x - 2, y) -
                         at(x + 2, y) - at(x, y - 2) - at(x, y + 2)) / 8;
                else if (dh < dv)
                    g = (2 * (at(x - 1, y) + at(x + 1, y) + c) - at(x - 2, y) - at(x + 2, y)) / 4;
                else
                    g = (2 * (at(x, y - 1) + at(x, y + 1) + c) - at(x, y - 2) - at(x, y + 2)) / 4;
            } else {
                g = neighbourMean(cfa, x, y, w, h, kGreen, redX, redY);
            }
            green[i] = g;
            // Zero at green sites, where g is c itself.
            difference[i] = c - g;
        }
    });
    BilinearDifference(output, difference.get(), w, h, redX, redY);
    return 1;
}

bool GWRedOffsetsForCFAPattern(const char pattern[4], int* redX, int* redY) {
    static const struct { const char* name; int x, y; } kPatterns[] = {
        {"RGGB", 0, 0}, {"BGGR", 1, 1}, {"GRBG", 1, 0}, {"GBRG", 0, 1}};
    // Compares exactly four characters, so the pattern needs no terminator and case matters.
    // "GRBG" has its red second in the first row, hence (1, 0).
    for (const auto& p : kPatterns)
        if (std::memcmp(pattern, p.name, 4) == 0) {
            *redX = p.x, *redY = p.y;
            return true;
        }
    *redX = *redY = 0;
    return false;
}

GWCFAHelper::GWCFAHelper(const GWImage& image, const GWPreprocessor* preprocessor) {
    const int w = int(image.imageWidth()), h = int(image.imageHeight());
    imageWidthOrg = w, imageHeightOrg = h;
    // Two extra pixels on each side leave room to start at an odd dx or dy and still cover every
    // source pixel with whole cells.
    imageWidth = w + 4, imageHeight = h + 4;
    int rx = 0, ry = 0;
    const cam_data_t cam = image.camData();
    knownCFA_ = GWRedOffsetsForCFAPattern(cam.CFAPattern, &rx, &ry);
    int cx = 0, cy = 0, fullHeight = h;
    if (preprocessor) {
        cx = int(preprocessor->cropRect().x());
        cy = int(preprocessor->cropRect().y());
        fullHeight = int(preprocessor->originalSize().height);
    }
    // The remainder of a negative number is negative in C++, so 2 is added before the second
    // remainder.
    auto mod2 = [](int v) { return ((v % 2) + 2) % 2; };
    // The border is 2 wide and so does not shift parity; only the crop origin and the pattern's
    // red site decide where the first red lies.
    dx = mod2(mod2(cx) + rx);
    // The crop's y counts from the bottom, so the rows above the image are fullHeight - cy - h.
    // With 3000, 101 and 1000 that is 1899, odd, which turns ry = 0 into dy = 1. The sum takes the
    // image height as the crop's own, so it presumes an unscaled render.
    dy = mod2(mod2(fullHeight - cy - h) + ry);
    // An incomplete last cell is dropped: a source width of 100 makes 104, giving 52 cells at dx =
    // 0 and 51 at dx = 1. The cells then end at column 103 or 102, still past the last source
    // pixel at 101.
    channelWidth = (imageWidth - dx) / 2;
    channelHeight = (imageHeight - dy) / 2;
    const size_t planeSize = size_t(channelWidth) * size_t(channelHeight);
    for (auto* p : {&RChannel, &G1Channel, &G2Channel, &BChannel}) p->assign(planeSize, 0.0f);
    // Sample of the bordered image: the source pixel reflected about the edge.
    const float* src = image.data();
    auto bordered = [&](int x, int y, int channel) {
        return src[(size_t(reflect(y - 2, h)) * size_t(w) + size_t(reflect(x - 2, w))) * 4 + size_t(channel)];
    };
    parallelFor(size_t(channelHeight), [&](size_t a) {
        for (int i = 0; i < channelWidth; ++i) {
            const int x = dx + 2 * i, y = dy + 2 * int(a);
            const size_t k = a * size_t(channelWidth) + size_t(i);
            // Each site reads only the ARGB channel of its own colour: 1 for red, 2 for green, 3
            // for blue.
            RChannel[k] = bordered(x, y, 1);
            G1Channel[k] = bordered(x + 1, y, 2);
            G2Channel[k] = bordered(x, y + 1, 2);
            BChannel[k] = bordered(x + 1, y + 1, 3);
        }
    });
}

// Undoes the split: each cell becomes a 2 x 2 block with red at its top left, whatever dx and dy
// were, which is why the demosaic is called with offsets 0, 0. The planes are taken as they are
// now, so denoised planes give a denoised picture.
std::unique_ptr<float[]> GWCFAHelper::demosaicPlanes() const {
    const int w2 = 2 * channelWidth, h2 = 2 * channelHeight;
    const size_t n = size_t(w2) * size_t(h2);
    // Every sample of both buffers is written below, so neither is zero-filled first.
    std::unique_ptr<float[]> mosaic(new float[n]);
    parallelFor(size_t(channelHeight), [&](size_t a) {
        for (size_t i = 0; i < size_t(channelWidth); ++i) {
            const size_t k = a * size_t(channelWidth) + i, top = 2 * a * size_t(w2) + 2 * i;
            mosaic[top] = RChannel[k];
            mosaic[top + 1] = G1Channel[k];
            mosaic[top + size_t(w2)] = G2Channel[k];
            mosaic[top + size_t(w2) + 1] = BChannel[k];
        }
    });
    std::unique_ptr<float[]> planes(new float[3 * n]);
    if (!HamiltonAdamsDemosaic(planes.get(), mosaic.get(), w2, h2, 0, 0)) std::fill_n(planes.get(), 3 * n, 0.0f);
    return planes;
}

void GWCFAHelper::demosaicToImage(float* argb) const {
    const std::unique_ptr<float[]> planes = demosaicPlanes();
    const size_t w2 = 2 * size_t(channelWidth), n = w2 * 2 * size_t(channelHeight);
    parallelFor(size_t(imageHeightOrg), [&](size_t y) {
        for (size_t x = 0; x < size_t(imageWidthOrg); ++x) {
            // Source pixel to mosaic position: 2 for the border, less the cell origin. With dx =
            // 1, source column 0 is mosaic column 1. As dx and dy are at most 1, the unsigned
            // subtraction cannot wrap.
            const size_t k = (y + 2 - size_t(dy)) * w2 + (x + 2 - size_t(dx));
            float* p = argb + (y * size_t(imageWidthOrg) + x) * 4;
            p[1] = planes[k], p[2] = planes[n + k], p[3] = planes[2 * n + k];
        }
    });
}

// Cell (i, a) of plane k samples the luminance at the source pixel of that site, reflected
// about the edges like the bordered copy, so each Y plane lies on the grid of its Bayer plane.
void GWCFAHelper::makeLumaChannels() {
    // The luma comes from the planes' present contents, so this has to run before they are
    // denoised if the guides are to show the untouched picture.
    std::vector<float> rgb(size_t(imageWidthOrg) * size_t(imageHeightOrg) * 4);
    demosaicToImage(rgb.data());
    const size_t planeSize = size_t(channelWidth) * size_t(channelHeight);
    std::vector<float>* planes[4] = {&Y1Channel, &Y2Channel, &Y3Channel, &Y4Channel};
    for (auto* p : planes) p->assign(planeSize, 0.0f);
    parallelFor(size_t(channelHeight), [&](size_t a) {
        for (int i = 0; i < channelWidth; ++i)
            for (int s = 0; s < 4; ++s) {
                // Bit 0 of s picks the column and bit 1 the row of the cell, so s = 0..3 follows
                // the order R, G1, G2, B. The -2 goes from bordered to source coordinates: with dx
                // = 0, cell 0 starts at -2, which reflects to 2.
                const int x = reflect(dx + 2 * i - 2 + (s & 1), imageWidthOrg);
                const int y = reflect(dy + 2 * int(a) - 2 + (s >> 1), imageHeightOrg);
                const float* p = rgb.data() + (size_t(y) * size_t(imageWidthOrg) + size_t(x)) * 4;
                (*planes[s])[a * size_t(channelWidth) + size_t(i)] = 0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3];
            }
    });
}

// A weighted sum (C1) and three colour differences of each cell. The sum is halved and the
// differences are shifted by 0.5 or 0.25, since the coarse denoise clamps to 0..1 and would cut
// negative values. A gray cell of 0.5 gives about 0.496, 0.504, 0.372 and 0.5.
void GWCFAHelper::convertChannels() {
    const size_t n = RChannel.size();
    for (auto* p : {&C1Channel, &C2Channel, &C3Channel, &C4Channel}) p->assign(n, 0.0f);
    parallelForRange(n, [&](size_t begin, size_t end) {
      for (size_t k = begin; k < end; ++k) {
        const float r = RChannel[k], g1 = G1Channel[k], g2 = G2Channel[k], b = BChannel[k];
        C1Channel[k] = 0.5f * (0.541f * r + 0.436f * g1 + 0.436f * g2 + 0.572f * b);
        C2Channel[k] = -0.794f * r + 0.107f * g1 + 0.107f * g2 + 0.588f * b + 0.5f;
        C3Channel[k] = -0.276f * r + 0.546f * g1 + 0.546f * g2 - 0.572f * b + 0.25f;
        C4Channel[k] = 0.707f * g1 - 0.707f * g2 + 0.5f;
      }
    }, 4096);
}

// Removes the scale and shifts, then applies the inverse matrix, writing over the Bayer planes.
// The C planes must exist, as they are indexed without a check. The gray cell above gives f =
// 0.9925, o = 0.004, l = 0.122 and t = 0, and red returns as 0.5369 - 0.0032 - 0.0337 = 0.5.
void GWCFAHelper::convertChannelsInv() {
    parallelForRange(RChannel.size(), [&](size_t begin, size_t end) {
      for (size_t k = begin; k < end; ++k) {
        const float f = 2 * C1Channel[k], o = C2Channel[k] - 0.5f, l = C3Channel[k] - 0.25f, t = C4Channel[k] - 0.5f;
        RChannel[k] = 0.5409304f * f - 0.7948755f * o - 0.2761794f * l;
        const float u = 0.43617794f * f + 0.10725153f * o + 0.5464295f * l;
        G1Channel[k] = u + 0.7072136f * t;
        G2Channel[k] = u - 0.7072136f * t;
        BChannel[k] = 0.57169497f * f + 0.58829427f * o - 0.5718067f * l;
      }
    }, 4096);
}

void GWCFAHelper::quadrantsToImage(const std::vector<float>* const planes[4], float* argb) const {
    const int halfW = imageWidthOrg / 2, halfH = imageHeightOrg / 2;
    // The border makes planes larger than half the source, so they are cut to stay inside their
    // quadrant: a width of 100 has 52 cells at dx = 0 but room for 50.
    const int cw = std::min(channelWidth, halfW), ch = std::min(channelHeight, halfH);
    for (int k = 0; k < 4; ++k) {
        const std::vector<float>& plane = *planes[k];
        if (plane.size() < size_t(channelWidth) * size_t(channelHeight)) continue;  // never made
        // Bit 0 of k selects the right half and bit 1 the lower half.
        const int ox = (k & 1) ? halfW : 0, oy = (k >> 1) ? halfH : 0;
        parallelFor(size_t(ch), [&](size_t a) {
            for (int i = 0; i < cw; ++i) {
                const float v = plane[a * size_t(channelWidth) + size_t(i)];
                float* p = argb + ((size_t(oy) + a) * size_t(imageWidthOrg) + size_t(ox + i)) * 4;
                p[1] = p[2] = p[3] = v;
            }
        });
    }
}

void GWCFAHelper::debugChannelsToImage(float* argb) const {
    const std::vector<float>* const planes[4] = {&RChannel, &G1Channel, &G2Channel, &BChannel};
    quadrantsToImage(planes, argb);
}

// The shifts stay in the values, so a zero difference in C2 or C4 shows as 0.5 gray.
void GWCFAHelper::debugConvChannelsToImage(float* argb) const {
    const std::vector<float>* const planes[4] = {&C1Channel, &C2Channel, &C3Channel, &C4Channel};
    quadrantsToImage(planes, argb);
}

}  // namespace gw
