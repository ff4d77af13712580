#pragma once
// How an exported file is written: bits per channel, file type and the properties handed
// to the image writer (quality, "{TIFF}" compression, depth).
#include <cstdint>
#include <string>

#include "platform/value.h"

namespace gw {

struct GWImageExportOptions {
    uint64_t depth = 8;
    std::string type;
    Value paramsDic;

    // Depth 8, JPEG, { "Depth": 8, quality 0.85, "{TIFF}": { "Compression": 5 (LZW) } }.
    static GWImageExportOptions defaultOptions();
    static GWImageExportOptions imageExportOptionsWithDepth(uint64_t depth, std::string type, Value params);
    // "<GWImageExportOptions: 0x...> depth: 8, type: public.jpeg, params: {...}"
    std::string description() const;
};

}  // namespace gw
