#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/imaging/codecs.h"
#include "platform/imaging/image_destination.h"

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

// The XMP toolkit is shared by every thread that reads or writes metadata.
void lockXMP(void* mutex, bool lock) {
    if (lock)
        static_cast<std::mutex*>(mutex)->lock();
    else
        static_cast<std::mutex*>(mutex)->unlock();
}

void initialize() {
    static std::once_flag once;
    static std::mutex xmpMutex;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(lockXMP, &xmpMutex);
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

// The text form exiv2 reads for one number of a value of type id.
std::string numberText(double d, Exiv2::TypeId id, bool integral) {
    if (!std::isfinite(d)) return {};
    if (id == Exiv2::unsignedRational || id == Exiv2::signedRational) {
        if (id == Exiv2::unsignedRational && d < 0) return {};
        if (integral || d == std::floor(d)) return std::to_string(std::llround(d)) + "/1";
        Exiv2::Rational r = Exiv2::floatToRationalCast(float(d));
        return std::to_string(r.first) + "/" + std::to_string(r.second);
    }
    return std::to_string(std::llround(d));
}

std::string valueText(const Value& v, Kind kind, Exiv2::TypeId id) {
    switch (kind) {
        case Kind::String: return v.isString() ? v.toString() : std::string();
        case Kind::Number:
        case Kind::Integer: return v.isNumber() ? numberText(v.toDouble(), id, kind == Kind::Integer) : std::string();
        case Kind::IntegerArray:
        case Kind::NumberArray: {
            std::string text;
            auto append = [&](const Value& e) {
                std::string t = e.isNumber() ? numberText(e.toDouble(), id, kind == Kind::IntegerArray) : std::string();
                if (t.empty()) return false;
                text += (text.empty() ? "" : " ") + t;
                return true;
            };
            if (v.isNumber()) return append(v) ? text : std::string();
            for (size_t i = 0; i < v.size() && i < 64; ++i)
                if (!append(v.at(i))) return {};
            return text;
        }
    }
    return {};
}

void setExif(Exiv2::ExifData& exif, const char* key, const std::string& text) {
    if (text.empty()) return;
    Exiv2::ExifKey k(key);
    auto value = Exiv2::Value::create(k.defaultTypeId());
    if (value->read(text) != 0) return;
    for (auto it = exif.findKey(k); it != exif.end(); it = exif.findKey(k)) exif.erase(it);
    exif.add(k, value.get());
}

// Decimal degrees as degrees, minutes and seconds.
std::string dmsText(double degrees) {
    degrees = std::fabs(degrees);
    const double d = std::floor(degrees), minutes = (degrees - d) * 60.0, m = std::floor(minutes);
    const long long s = std::llround((minutes - m) * 60.0 * 10000.0);
    return std::to_string((long long)d) + "/1 " + std::to_string((long long)m) + "/1 " + std::to_string(s) + "/10000";
}

void fillExif(Exiv2::ExifData& exif, const WrittenMetadata& m) {
    const Value& p = m.properties;
    for (const auto& map : kMappings) {
        const Value& v = p[map.dictionary][map.key];
        if (v.isNull()) continue;
        setExif(exif, map.exiv2Key, valueText(v, map.kind, Exiv2::ExifKey(map.exiv2Key).defaultTypeId()));
    }
    const Value& gps = p[ImageProperty::kGPSDictionary];
    bool hasGPS = false;
    for (const char* axis : {"Latitude", "Longitude"}) {
        const Value& v = gps[axis];
        if (!v.isNumber() || !std::isfinite(v.toDouble())) continue;
        const bool latitude = axis[1] == 'a';
        setExif(exif, latitude ? "Exif.GPSInfo.GPSLatitude" : "Exif.GPSInfo.GPSLongitude", dmsText(v.toDouble()));
        const std::string refKey = latitude ? "LatitudeRef" : "LongitudeRef";
        if (!gps[refKey].isString())
            setExif(exif, latitude ? "Exif.GPSInfo.GPSLatitudeRef" : "Exif.GPSInfo.GPSLongitudeRef",
                    v.toDouble() < 0 ? (latitude ? "S" : "W") : (latitude ? "N" : "E"));
        hasGPS = true;
    }
    for (const auto& e : exif)
        if (e.groupName() == "GPSInfo") hasGPS = true;
    if (hasGPS && exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSVersionID")) == exif.end())
        setExif(exif, "Exif.GPSInfo.GPSVersionID", "2 2 0 0");
    setExif(exif, "Exif.Image.Orientation", "1");
    if (m.width > 0 && m.height > 0) {
        setExif(exif, "Exif.Photo.PixelXDimension", std::to_string(m.width));
        setExif(exif, "Exif.Photo.PixelYDimension", std::to_string(m.height));
    }
    if (m.profile) {
        const bool sRGB = m.profile->description().find("sRGB") != std::string::npos;
        setExif(exif, "Exif.Photo.ColorSpace", sRGB ? "1" : "65535");
    }
}

// The source's XMP with the same corrections as the Exif; false when there is none.
bool fillXMP(Exiv2::XmpData& xmp, const WrittenMetadata& m) {
    const Value& packet = m.properties[ImageProperty::kXMPPacket];
    if (!packet.isString() || packet.toString().empty()) return false;
    if (Exiv2::XmpParser::decode(xmp, packet.toString()) != 0) return false;
    auto setIfPresent = [&](const char* key, const std::string& text) {
        auto it = xmp.findKey(Exiv2::XmpKey(key));
        if (it != xmp.end()) it->setValue(text);
    };
    setIfPresent("Xmp.tiff.Orientation", "1");
    if (m.width > 0 && m.height > 0) {
        for (const char* key : {"Xmp.exif.PixelXDimension", "Xmp.tiff.ImageWidth"}) setIfPresent(key, std::to_string(m.width));
        for (const char* key : {"Xmp.exif.PixelYDimension", "Xmp.tiff.ImageLength"}) setIfPresent(key, std::to_string(m.height));
    }
    return !xmp.empty();
}

}  // namespace

bool writeMetadata(std::vector<uint8_t>& file, const WrittenMetadata& metadata, std::string& why) {
    try {
        auto image = open(file);
        if (!image.get()) {
            why = "exiv2 does not know the file";
            return false;
        }
        fillExif(image->exifData(), metadata);
        Exiv2::XmpData xmp;
        if (fillXMP(xmp, metadata)) image->setXmpData(xmp);
        if (!image->iccProfileDefined() && metadata.profile && !metadata.profile->iccData().empty()) {
            const auto& icc = metadata.profile->iccData();
            Exiv2::DataBuf buffer(icc.data(), long(icc.size()));
            image->setIccProfile(buffer, false);
        }
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        if (io.open() != 0) {
            why = "cannot read back the file";
            return false;
        }
        Exiv2::DataBuf written = io.read(long(io.size()));
        io.close();
        file.assign(written.pData_, written.pData_ + written.size_);
        return true;
    } catch (const std::exception& e) {
        why = std::string("exiv2: ") + e.what();
        return false;
    }
}

std::vector<uint8_t> exifBlock(const WrittenMetadata& metadata) {
    try {
        initialize();
        Exiv2::ExifData exif;
        fillExif(exif, metadata);
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
        return {blob.begin(), blob.end()};
    } catch (const std::exception&) {
        return {};
    }
}

std::string xmpPacket(const WrittenMetadata& metadata) {
    try {
        initialize();
        Exiv2::XmpData xmp;
        std::string packet;
        if (!fillXMP(xmp, metadata) || Exiv2::XmpParser::encode(packet, xmp) != 0) return {};
        return packet;
    } catch (const std::exception&) {
        return {};
    }
}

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
        if (!image->xmpPacket().empty()) properties[ImageProperty::kXMPPacket] = image->xmpPacket();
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
