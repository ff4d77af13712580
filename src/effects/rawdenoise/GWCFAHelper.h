#pragma once
// The raw Bayer mosaic of an image as four quarter planes (red, two greens, blue), and the
// demosaicing that turns the planes back into colour. Planes are indexed in the image
// bordered by 2 reflected pixels on every side, cells starting at (dx, dy).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace gw {

// The plain C helpers' error reporting: messages go to the log at the error level, failures
// come back as null, never as an exit.
namespace cfa {
// malloc, or null after "Memory allocation of N bytes failed." in the log.
void* MallocWithErrorMessage(size_t size);
// realloc, or null after "Memory reallocation of N bytes failed." in the log; the old block is
// then freed.
void* ReallocWithErrorMessage(void* block, size_t size);
void ErrorMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Milliseconds of the wall clock.
uint64_t Clock();
}  // namespace cfa

class GWImage;
class GWPreprocessor;

// Demosaicing of one CFA plane of w x h into three consecutive planes R, G, B. A site (x, y)
// is green when x + y + redX + redY is odd; otherwise red when y has redY's parity.
int HamiltonAdamsDemosaic(float* output, const float* cfa, int width, int height, int redX, int redY);
void BilinearDemosaic(float* output, const float* cfa, int width, int height, int redX, int redY);
// R and B from the output's green plus bilinearly interpolated differences (colour - green).
void BilinearDifference(float* output, const float* difference, int width, int height, int redX, int redY);

// Red site of the 2 x 2 cell for the camera's four pattern characters; false when unknown
// (the offsets are then those of "RGGB").
bool GWRedOffsetsForCFAPattern(const char pattern[4], int* redX, int* redY);

class GWCFAHelper {
public:
    // Without a preprocessor the image counts as uncropped.
    GWCFAHelper(const GWImage& image, const GWPreprocessor* preprocessor);

    // R, G, B of the demosaiced planes into an ARGB buffer of the source size; alpha untouched.
    void demosaicToImage(float* argb) const;
    void makeLumaChannels();
    void convertChannels();
    void convertChannelsInv();
    // Diagnostic views: the four Bayer planes, or the four C planes, as gray quadrants of an
    // ARGB buffer of the source size (first plane top left, second top right, third bottom
    // left, fourth bottom right), each clipped to half the source size; alpha untouched.
    void debugChannelsToImage(float* argb) const;
    void debugConvChannelsToImage(float* argb) const;
    bool knownCFA() const { return knownCFA_; }

    int imageWidthOrg = 0, imageHeightOrg = 0;
    int imageWidth = 0, imageHeight = 0;
    int dx = 0, dy = 0;
    int channelWidth = 0, channelHeight = 0;
    std::vector<float> RChannel, G1Channel, G2Channel, BChannel;
    std::vector<float> Y1Channel, Y2Channel, Y3Channel, Y4Channel;
    std::vector<float> C1Channel, C2Channel, C3Channel, C4Channel;

private:
    // The demosaiced planes of the bordered mosaic (2 channelWidth x 2 channelHeight each).
    std::unique_ptr<float[]> demosaicPlanes() const;
    void quadrantsToImage(const std::vector<float>* const planes[4], float* argb) const;
    bool knownCFA_ = false;
};

}  // namespace gw
