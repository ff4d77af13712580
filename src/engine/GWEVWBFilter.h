#pragma once
// White balance by colour temperature and tint: normal images through the colour-temperature
// kernel, camera RAW pixels through the camera matrix and a gamma table of their own. The
// saturation filter turns an image into gray.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/GWTypes.h"
#include "image/GWImage.h"
#include "kernels/RD_ColorTemperature.h"

namespace gw {

// The white-balance part of a RAW record (pre-multipliers and camera matrix of the first three
// channels) as the kernels' GetWBFromTemp reads it; its white level is the record's rgbMax.
wb_camera_t wbCamera(const cam_data_t& record);

class GWEVWBFilter {
public:
    static constexpr size_t kGammaTableSize = 131072;

    // Builds the gamma table; the image itself is not used.
    void setHistogramImage(const GWImagePtr& image);
    void calculateRAWScale();
    bool scaleCalculated() const { return scaleCalculated_; }
    int32_t gammaEntry(size_t i) const { return gamma_[i]; }

    // At exactly 6500 K and tint 1 the output becomes a copy of the input.
    void filterNormalImage(const GWImagePtr& input, const GWImagePtr& output, float temperature, float tint,
                           float exposure);
    void filterRawImage(const GWImagePtr& input, const GWImagePtr& output, float temperature, float tint,
                        float exposure, bool highlightsRecovery);
    void filterRawImage(const GWImagePtr& input, const GWImagePtr& output, float temperature, float tint,
                        float exposure, bool calculateScale, bool highlightsRecovery);
    void processRawImage(const GWImagePtr& input, const GWImagePtr& output, float temperature, float tint,
                         bool highlightsRecovery);
    // Non-finite and negative channel values read entry 0.
    void applyRawGamma(const GWImagePtr& input, const GWImagePtr& output);

private:
    std::vector<int32_t> gamma_ = std::vector<int32_t>(kGammaTableSize, 0);
    bool scaleCalculated_ = false;
};

class GWSaturationFilter {
public:
    static void grayscaleImage(const GWImagePtr& input, const GWImagePtr& output);
};

}  // namespace gw
