#pragma once
// What the export options accessory of the save panel holds, without its widgets: the
// offered file types and the one chosen (remembered under "PreviousExportImageTypeKey"),
// the depth and compression pop-ups, the quality slider, and the properties the writer
// gets from them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/user_defaults.h"
#include "platform/value.h"

namespace gw {

inline constexpr const char* kPreviousExportImageTypeKey = "PreviousExportImageTypeKey";

class GWExportOptionsModel {
public:
    struct CompressionItem {
        const char* title;
        int64_t tag;  // the TIFF compression scheme
    };

    // metadata: the source's properties (may be null); saveType: null for the remembered
    // type, or JPEG when that is not offered.
    GWExportOptionsModel(Value metadata, int32_t colorSpace, std::optional<std::string> saveType, uint64_t depth,
                         UserDefaults& defaults = UserDefaults::standard());

    // The writable types minus the platform types never offered, in list order.
    static std::vector<std::string> offeredTypes();
    static const std::vector<std::string>& excludedTypes();
    static const std::vector<CompressionItem>& compressionItems();

    const std::string& type() const { return type_; }
    // Also remembered at once.
    void setType(const std::string& type);
    // 16 for TIFF and JPEG 2000, else 8: the type alone decides.
    uint64_t depth() const;
    // The depth pop-up's item, shown only: 0 when set up with depth 8, else 1.
    int depthItem() const { return depthItem_; }
    int compressionItem() const { return compressionItem_; }
    // Also the properties' "{TIFF}" "Compression": set up with item 1 (LZW), whatever the
    // metadata said.
    void setCompressionItem(int item);
    double quality() const;
    void setQuality(double quality);
    int32_t colorSpace() const { return colorSpace_; }

    // The metadata (or a new dictionary) with "{TIFF}" "Compression" from the compression
    // pop-up, the quality, and "Depth".
    Value imageProperties() const;

private:
    Value properties_;
    int32_t colorSpace_ = 0;
    std::string type_;
    int depthItem_ = 0;
    int compressionItem_ = 1;
    UserDefaults& defaults_;
};

}  // namespace gw
