#pragma once
// gw::ImageDestination: the image file writer in place of the platform's image I/O. It
// encodes a bitmap as a file type named by its type identifier, with a properties tree in
// the platform's shape: "Depth", "kCGImageDestinationLossyCompressionQuality", the
// "{TIFF}" dictionary's "Compression", and the metadata dictionaries ("{TIFF}", "{Exif}",
// "{GPS}", "{XMP}"), which are merged into the file through exiv2. The bitmap's profile is
// embedded; the file says orientation 1, since bitmaps are always upright.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/imaging/image_source.h"
#include "platform/result.h"
#include "platform/value.h"

namespace gw {

namespace ImageType {
inline constexpr const char* kJPEG2000 = "public.jpeg-2000";
}

namespace ImageProperty {
// The source's XMP packet as text; the platform keeps XMP apart from the properties.
inline constexpr const char* kXMPPacket = "{XMP}";
}  // namespace ImageProperty

namespace ImageDestinationProperty {
inline constexpr const char* kLossyCompressionQuality = "kCGImageDestinationLossyCompressionQuality";
inline constexpr const char* kCompression = "Compression";  // in "{TIFF}"
}  // namespace ImageDestinationProperty

inline constexpr const char* kGWImageDestinationErrorDomain = "com.kestrova.gwimage.destination";

class ImageDestination {
public:
    // The types this build can write, in the order a type list shows them.
    static std::vector<std::string> typeIdentifiers();
    static bool canWriteType(const std::string& type);
    // The file-name extension of a type ("public.jpeg" -> "jpg"); the type itself when it
    // is not in the table.
    static std::string preferredFilenameExtension(const std::string& type);
    // The name a type list shows ("JPEG", "TIFF"...); the type itself when unknown.
    static std::string localizedTypeName(const std::string& type);
    // The most bits per sample a type stores.
    static int maximumDepth(const std::string& type);

    // The whole file in memory. Quality defaults to 0.85; the depth is "Depth" when given,
    // else the bitmap's, limited to what the type stores; TIFF compression defaults to none.
    static Result<ValueData> encode(const PlatformImage& image, const std::string& type, const Value& properties);
};

}  // namespace gw
