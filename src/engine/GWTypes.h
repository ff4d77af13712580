#pragma once
// What the engine uses of the image model, faces and geometry.
#include <memory>
#include <vector>

#include "platform/geometry.h"

namespace gw {

class GWImage;
class GWFace;
class GWCropDescription;
struct cam_data_t;

using GWImagePtr = std::shared_ptr<GWImage>;
using GWFacePtr = std::shared_ptr<GWFace>;
using GWFaceArray = std::vector<GWFacePtr>;
using GWCropDescriptionPtr = std::shared_ptr<GWCropDescription>;

}  // namespace gw
