#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <mutex>

#include "platform/imaging/codecs.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace gw::codecs {
namespace {

enum class Kind { String, Number, Integer, IntegerArray, NumberArray };

struct Mapping {
    const char* exiv2Key;
    const char* dictionary;
    const char* key;
    Kind kind;
};

// exiv2 keys and the platform's names for them.
constexpr Mapping kMappings[] = {
    {"Exif.Image.Make", "{TIFF}", "Make", Kind::String},
    {"Exif.Image.Model", "{TIFF}", "Model", Kind::String},
    {"Exif.Image.Software", "{TIFF}", "Software", Kind::String},
    {"Exif.Image.DateTime", "{TIFF}", "DateTime", Kind::String},
    {"Exif.Image.Artist", "{TIFF}", "Artist", Kind::String},
    {"Exif.Image.Copyright", "{TIFF}", "Copyright", Kind::String},
    {"Exif.Image.ImageDescription", "{TIFF}", "ImageDescription", Kind::String},
    {"Exif.Image.Orientation", "{TIFF}", "Orientation", Kind::Integer},
    {"Exif.Image.XResolution", "{TIFF}", "XResolution", Kind::Number},
    {"Exif.Image.YResolution", "{TIFF}", "YResolution", Kind::Number},
    {"Exif.Image.ResolutionUnit", "{TIFF}", "ResolutionUnit", Kind::Integer},
    {"Exif.Photo.ExposureTime", "{Exif}", "ExposureTime", Kind::Number},
    {"Exif.Photo.FNumber", "{Exif}", "FNumber", Kind::Number},
    {"Exif.Photo.ExposureProgram", "{Exif}", "ExposureProgram", Kind::Integer},
    {"Exif.Photo.ISOSpeedRatings", "{Exif}", "ISOSpeedRatings", Kind::IntegerArray},
    {"Exif.Photo.ExifVersion", "{Exif}", "ExifVersion", Kind::IntegerArray},
    {"Exif.Photo.DateTimeOriginal", "{Exif}", "DateTimeOriginal", Kind::String},
    {"Exif.Photo.DateTimeDigitized", "{Exif}", "DateTimeDigitized", Kind::String},
    {"Exif.Photo.ShutterSpeedValue", "{Exif}", "ShutterSpeedValue", Kind::Number},
    {"Exif.Photo.ApertureValue", "{Exif}", "ApertureValue", Kind::Number},
    {"Exif.Photo.BrightnessValue", "{Exif}", "BrightnessValue", Kind::Number},
    {"Exif.Photo.ExposureBiasValue", "{Exif}", "ExposureBiasValue", Kind::Number},
    {"Exif.Photo.MaxApertureValue", "{Exif}", "MaxApertureValue", Kind::Number},
    {"Exif.Photo.MeteringMode", "{Exif}", "MeteringMode", Kind::Integer},
    {"Exif.Photo.LightSource", "{Exif}", "LightSource", Kind::Integer},
    {"Exif.Photo.Flash", "{Exif}", "Flash", Kind::Integer},
    {"Exif.Photo.FocalLength", "{Exif}", "FocalLength", Kind::Number},
    {"Exif.Photo.SubSecTimeOriginal", "{Exif}", "SubsecTimeOriginal", Kind::String},
    {"Exif.Photo.ColorSpace", "{Exif}", "ColorSpace", Kind::Integer},
    {"Exif.Photo.PixelXDimension", "{Exif}", "PixelXDimension", Kind::Integer},
    {"Exif.Photo.PixelYDimension", "{Exif}", "PixelYDimension", Kind::Integer},
    {"Exif.Photo.ExposureMode", "{Exif}", "ExposureMode", Kind::Integer},
    {"Exif.Photo.WhiteBalance", "{Exif}", "WhiteBalance", Kind::Integer},
    {"Exif.Photo.DigitalZoomRatio", "{Exif}", "DigitalZoomRatio", Kind::Number},
    {"Exif.Photo.FocalLengthIn35mmFilm", "{Exif}", "FocalLenIn35mmFilm", Kind::Integer},
    {"Exif.Photo.SceneCaptureType", "{Exif}", "SceneCaptureType", Kind::Integer},
    {"Exif.Photo.BodySerialNumber", "{Exif}", "BodySerialNumber", Kind::String},
    {"Exif.Photo.LensSpecification", "{Exif}", "LensSpecification", Kind::NumberArray},
    {"Exif.Photo.LensMake", "{Exif}", "LensMake", Kind::String},
    {"Exif.Photo.LensModel", "{Exif}", "LensModel", Kind::String},
    {"Exif.GPSInfo.GPSLatitudeRef", "{GPS}", "LatitudeRef", Kind::String},
    {"Exif.GPSInfo.GPSLongitudeRef", "{GPS}", "LongitudeRef", Kind::String},
    {"Exif.GPSInfo.GPSAltitudeRef", "{GPS}", "AltitudeRef", Kind::Integer},
    {"Exif.GPSInfo.GPSAltitude", "{GPS}", "Altitude", Kind::Number},
    {"Exif.GPSInfo.GPSDateStamp", "{GPS}", "DateStamp", Kind::String},
    {"Exif.GPSInfo.GPSSpeed", "{GPS}", "Speed", Kind::Number},
    {"Exif.GPSInfo.GPSSpeedRef", "{GPS}", "SpeedRef", Kind::String},
    {"Exif.GPSInfo.GPSImgDirection", "{GPS}", "ImgDirection", Kind::Number},
    {"Exif.GPSInfo.GPSImgDirectionRef", "{GPS}", "ImgDirectionRef", Kind::String},
};

void initialize() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

// Exiv2's video readers can loop for good on a damaged file (a still image never needs
// them): bytes they would take are not read for metadata.
bool isVideoContainer(Bytes data) {
    // Exiv2's image types riff 20, mkv 21, qtime 22 and asf 24 (their headers do not stand alone).
    const int type = Exiv2::ImageFactory::getType(data.data(), long(data.size()));
    return type == 20 || type == 21 || type == 22 || type == 24;
}

Exiv2::Image::AutoPtr open(Bytes data) {
    initialize();
    if (isVideoContainer(data)) return Exiv2::Image::AutoPtr();
    auto image = Exiv2::ImageFactory::open(data.data(), long(data.size()));
    if (image.get()) image->readMetadata();
    return image;
}

double toDouble(const Exiv2::Value& v, long i) {
    Exiv2::Rational r = v.toRational(i);
    if (v.typeId() == Exiv2::unsignedRational || v.typeId() == Exiv2::signedRational)
        return r.second != 0 ? double(r.first) / double(r.second) : 0.0;
    return double(v.toFloat(i));
}

Value convert(const Exiv2::Value& v, Kind kind) {
    long n = v.count();
    switch (kind) {
        case Kind::String: {
            std::string s = v.toString();
            while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
            return s;
        }
        case Kind::Number: return n > 0 ? Value(toDouble(v, 0)) : Value();
        case Kind::Integer: return n > 0 ? Value(int64_t(v.toLong(0))) : Value();
        case Kind::IntegerArray:
        case Kind::NumberArray: {
            ValueArray a;
            for (long i = 0; i < n && i < 64; ++i)
                a.push_back(kind == Kind::IntegerArray ? Value(int64_t(v.toLong(i))) : Value(toDouble(v, i)));
            return a;
        }
    }
    return {};
}

// Degrees, minutes, seconds as one decimal number of degrees.
Value degrees(const Exiv2::ExifData& exif, const char* key) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->count() < 3) return {};
    const Exiv2::Value& v = it->value();
    return toDouble(v, 0) + toDouble(v, 1) / 60.0 + toDouble(v, 2) / 3600.0;
}

}  // namespace

void readMetadata(Bytes data, Value& properties) {
    try {
        auto image = open(data);
        if (!image.get()) return;
        const Exiv2::ExifData& exif = image->exifData();
        for (const auto& m : kMappings) {
            auto it = exif.findKey(Exiv2::ExifKey(m.exiv2Key));
            if (it == exif.end()) continue;
            Value v = convert(it->value(), m.kind);
            if (!v.isNull()) properties[m.dictionary][m.key] = std::move(v);
        }
        if (auto lat = degrees(exif, "Exif.GPSInfo.GPSLatitude"); !lat.isNull()) properties["{GPS}"]["Latitude"] = lat;
        if (auto lon = degrees(exif, "Exif.GPSInfo.GPSLongitude"); !lon.isNull()) properties["{GPS}"]["Longitude"] = lon;
        if (properties["{TIFF}"].contains("Orientation")) {
            int64_t o = properties["{TIFF}"]["Orientation"].toInt();
            if (o >= 1 && o <= 8)
                properties["Orientation"] = o;
            else
                properties["{TIFF}"].dictionary()->erase("Orientation");
        }
    } catch (...) {
        // Damaged metadata leaves the properties without it.
    }
}

std::vector<std::vector<uint8_t>> embeddedPreviews(Bytes data) {
    std::vector<std::vector<uint8_t>> out;
    try {
        auto image = open(data);
        if (!image.get()) return out;
        Exiv2::PreviewManager manager(*image);
        auto list = manager.getPreviewProperties();
        std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
            return uint64_t(a.width_) * a.height_ > uint64_t(b.width_) * b.height_;
        });
        for (const auto& p : list) {
            Exiv2::PreviewImage preview = manager.getPreviewImage(p);
            out.emplace_back(preview.pData(), preview.pData() + preview.size());
        }
    } catch (...) {
        out.clear();
    }
    return out;
}

}  // namespace gw::codecs
