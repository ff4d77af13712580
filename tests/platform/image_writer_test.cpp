// The image writer: every writable type round trip, metadata merged and read back with
// exiv2, the embedded profile read back with lcms2, depth and compression read back with
// libtiff, and the write itself: atomic under a kill, clash-free, refused in a read-only
// folder.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop
#include <gtest/gtest.h>
#include <lcms2.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/file_io.h"
#include "platform/imaging/image_destination.h"
#include "platform/imaging/image_source.h"
#include "platform/imaging/jpeg_writer.h"
#include "platform/services/GWShareManager.h"
#include "openjpeg_reference.h"
#include "read_only_folder.h"
#include "test_sync.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace fs = std::filesystem;
using namespace gw;

// The writer's failures are logged: below a temporary home, never the real one.
[[maybe_unused]] const bool kTemporaryHome = [] {
    // The initializer of this constant runs during static initialization, before main and so
    // before any test. The process id in the name keeps two test runs at the same time from
    // sharing a home.
    const auto home = fs::temp_directory_path() / ("gw-writer-home-" + std::to_string(::getpid()));
    // The last argument 1 overwrites values already in the environment; with 0 a developer's own
    // XDG folders would stay in use.
    for (const char* v : {"XDG_CACHE_HOME", "XDG_DATA_HOME"}) ::setenv(v, (home / v).c_str(), 1);
    // atexit takes a plain function pointer, so the lambda cannot capture home and builds the same
    // path again from the process id.
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(fs::temp_directory_path() / ("gw-writer-home-" + std::to_string(::getpid())), ec);
    });
    return true;
}();

// The HEVC encoder keeps one block for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace {

// A fresh directory for one test, removed with everything in it when the object goes out of scope.
// The process id separates processes and the static counter separates the folders within one
// process, so neither can meet the other's files.
class Folder {
public:
    Folder() {
        static int n = 0;
        path_ = fs::path(::testing::TempDir()) /
                ("writer-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
        // A crashed earlier process may have had the same id and left files here; names() and the
        // free-name tests need an empty start.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    // Write permission comes back first, since entries cannot be removed from a folder its owner
    // may not write. Both calls take an error_code, so a failing cleanup does not throw out of the
    // destructor.
    ~Folder() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, ec);
        fs::remove_all(path_, ec);
    }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    const fs::path& path() const { return path_; }
    // Every entry is listed, including temporaries a write left behind, so comparing the set with
    // the expected names also shows that nothing extra remains. A set makes the order of the
    // directory listing irrelevant.
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(path_)) out.insert(e.path().filename().string());
        return out;
    }

private:
    fs::path path_;
};

// A smooth gradient with a distinct value in every channel, tagged sRGB.
std::shared_ptr<PlatformImage> gradient(int64_t w, int64_t h, int bits, bool alpha = false) {
    auto image = std::make_shared<PlatformImage>();
    image->width = w, image->height = h, image->bitsPerComponent = bits;
    // The layout has to be complete before allocate() and channels() are called below: bits / 8
    // gives 1 byte per sample at 8 bits and 2 at 16.
    image->layout = {ColorModel::RGB, bits / 8, alpha ? PixelLayout::Alpha::Last : PixelLayout::Alpha::None};
    image->alphaInfo = alpha ? kAlphaInfoLast : kAlphaInfoNone;
    image->colorSpace = ColorProfile::sRGB();
    EXPECT_TRUE(image->allocate());
    const int channels = image->layout.channels();
    const double top = bits == 16 ? 65535.0 : 255.0;
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                // Red grows with x, green with y, blue with their sum, and a fourth channel is
                // 1.0, fully opaque. The far corner reaches exactly 1.0. Width and height must be
                // at least 2, or the division is 0 / 0. For an 8-pixel row at 8 bits, x = 3 gives
                // red 3/7 x 255 = 109.29, stored as 109.
                const double t = c == 0 ? double(x) / double(w - 1) : c == 1 ? double(y) / double(h - 1)
                                 : c == 2 ? double(x + y) / double(w + h - 2) : 1.0;
                const auto v = uint16_t(std::lround(t * top));
                // Each row is found through row(y) rather than from width times pixel size, so the
                // loop does not assume that rows follow each other without padding.
                uint8_t* p = image->row(y) + (size_t(x) * size_t(channels) + size_t(c)) * size_t(bits / 8);
                if (bits == 16)
                    std::memcpy(p, &v, 2);
                else
                    *p = uint8_t(v);
            }
    return image;
}

// Scales a sample to 0..1 by the full range of its own depth, which lets images of 8 and 16 bits
// be compared directly: 255 at 8 bits and 65535 at 16 bits are both 1.0. The index uses the
// image's own channel count, so an image with alpha can be compared with one without.
double sampleOf(const PlatformImage& image, int64_t x, int64_t y, int c) {
    const size_t i = size_t(x) * size_t(image.layout.channels()) + size_t(c);
    if (image.layout.bytesPerSample == 2) {
        uint16_t v;
        std::memcpy(&v, image.row(y) + i * 2, 2);
        return v / 65535.0;
    }
    return image.row(y)[i] / 255.0;
}

// The largest difference of the colour samples, in 0..1.
double largestDifference(const PlatformImage& a, const PlatformImage& b) {
    // The loops follow the size of a, so b must be at least as large; callers that care check
    // width and height first. Alpha is not compared, and both images need three colour channels.
    double worst = 0;
    for (int64_t y = 0; y < a.height; ++y)
        for (int64_t x = 0; x < a.width; ++x)
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(sampleOf(a, x, y, c) - sampleOf(b, x, y, c)));
    return worst;
}

// Null means that the file could not be opened as an image or that its pixels could not be
// decoded; callers assert on the result before using it.
std::shared_ptr<PlatformImage> decode(const fs::path& path) {
    auto source = ImageSource::createWithPath(path);
    return source ? source->createImage() : nullptr;
}

// exiv2 is a reader independent of the application's own, so a tag the writer and ImageSource both
// misunderstood would still show. The metadata containers are filled by readMetadata(), not by
// open(); exiv2 reports failures by throwing, which fails the test.
Exiv2::Image::AutoPtr readBack(const fs::path& path) {
    auto image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    return image;
}

// An absent tag becomes a text of its own, so one comparison covers both presence and value.
// findKey leaves the data as it is, while operator[] would add the missing tag.
std::string exifText(Exiv2::Image& image, const char* key) {
    auto it = image.exifData().findKey(Exiv2::ExifKey(key));
    return it == image.exifData().end() ? std::string("<none>") : it->toString();
}

// The description of the ICC profile embedded in a file, read through lcms2.
std::string profileDescription(const fs::path& path) {
    auto source = ImageSource::createWithPath(path);
    auto image = source ? source->createImage() : nullptr;
    if (!image || !image->colorSpace) return "<none>";
    // A reference into the colour space, valid as long as image is held; the profile is opened
    // from these bytes without a file.
    const auto& icc = image->colorSpace->iccData();
    cmsHPROFILE profile = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    if (!profile) return "<unreadable>";
    char text[256] = {};
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text);
    cmsCloseProfile(profile);
    return text;
}

// The zeros remain when the file cannot be opened or lacks a tag. They match no bit depth or
// compression the tests expect, so such a file fails the comparison.
struct TIFFFields {
    uint16_t bitsPerSample = 0, compression = 0;
};
TIFFFields tiffFields(const fs::path& path) {
    TIFFFields f;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return f;
    // TIFFGetField is variadic and writes through an untyped pointer: the compiler cannot check
    // that both fields are 16 bits wide, as libtiff expects for these tags.
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &f.bitsPerSample);
    TIFFGetField(t, TIFFTAG_COMPRESSION, &f.compression);
    TIFFClose(t);
    return f;
}

// A camera JPEG: Make, Model, dates, GPS, orientation 6 in Exif and XMP, a rating and
// keywords in XMP.
fs::path cameraJPEG(const Folder& folder) {
    // The stored pixels are 64 x 48; with orientation 6 they are to be shown turned by a quarter,
    // as 48 x 64. The export test passes an upright image of that second size.
    auto pixels = gradient(64, 48, 8);
    std::string why;
    auto bytes = encodeJPEG(*pixels, 95, why);
    // exiv2 works on the bytes in memory here, so the edited file exists only in its io object
    // until it is read out below.
    auto image = Exiv2::ImageFactory::open(bytes.data(), long(bytes.size()));
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Image.Make"] = "Kestrel";
    exif["Exif.Image.Model"] = "K-1 Mark II";
    exif["Exif.Image.Orientation"] = uint16_t(6);
    exif["Exif.Photo.DateTimeOriginal"] = "2024:05:17 10:11:12";
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    exif["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
    // Deliberately not the real width of 64: an export that copied this tag instead of writing its
    // own size would be noticed.
    exif["Exif.Photo.PixelXDimension"] = uint32_t(4000);
    exif["Exif.GPSInfo.GPSVersionID"] = "2 2 0 0";
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    exif["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 2964/100";  // 48.858233...
    exif["Exif.GPSInfo.GPSLongitudeRef"] = "E";
    exif["Exif.GPSInfo.GPSLongitude"] = "2/1 17/1 4020/100";  // 2.294500...
    Exiv2::XmpData& xmp = image->xmpData();
    xmp["Xmp.xmp.Rating"] = "4";
    xmp["Xmp.tiff.Orientation"] = "6";
    // dc:subject is an unordered array in XMP, so it needs a bag value; a plain assignment from a
    // string would create a simple text value instead.
    Exiv2::Value::AutoPtr subject = Exiv2::Value::create(Exiv2::xmpBag);
    subject->read("tower");
    xmp.add(Exiv2::XmpKey("Xmp.dc.subject"), subject.get());
    // The tags set above reach the JPEG bytes only with this call; reading the io object earlier
    // would give the file without them.
    image->writeMetadata();
    auto& io = image->io();
    io.open();
    Exiv2::DataBuf written = io.read(long(io.size()));
    const auto path = folder / "camera.jpg";
    // The write reports an error when it fails, so a false result is success. This holds for the
    // ASSERT_FALSE checks around saveImage and writeFileAtomically in the tests as well.
    EXPECT_FALSE(writeFileAtomically(path, ValueData(written.pData_, written.pData_ + written.size_)));
    return path;
}

}  // namespace

TEST(ImageWriter, TypeTableAndExtensions) {
    struct Case {
        const char* type;
        const char* extension;
        int depth;
    };
    // The last row is a type the writer does not know: its extension falls back to the identifier
    // itself and its depth to 8 bits.
    const Case cases[] = {{"public.jpeg", "jpg", 8},  {"public.tiff", "tiff", 16},          {"public.png", "png", 16},
                          {"org.webmproject.webp", "webp", 8}, {"public.heic", "heic", 8}, {"public.jpeg-2000", "jp2", 16},
                          {"com.example.unknown", "com.example.unknown", 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(ImageDestination::preferredFilenameExtension(c.type), c.extension);
        EXPECT_EQ(ImageDestination::maximumDepth(c.type), c.depth);
    }
    auto types = ImageDestination::typeIdentifiers();
    // Has to be an ASSERT, because the next check forms begin() + 4, which is undefined on a
    // shorter list. HEIC is not among the four fixed entries, since it is offered only where an
    // encoder is present.
    ASSERT_GE(types.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(types.begin(), types.begin() + 4),
              (std::vector<std::string>{"public.jpeg", "public.tiff", "public.png", "org.webmproject.webp"}));
    // JPEG 2000 through OpenJPEG, last in the list.
    EXPECT_TRUE(ImageDestination::canWriteType("public.jpeg-2000"));
    EXPECT_EQ(types.back(), "public.jpeg-2000");
    EXPECT_TRUE(ImageDestination::encode(*gradient(4, 4, 8), "public.jpeg-2000", Value()).ok());
}

// Runs the whole export path: a camera file is read into properties, those are handed to saveImage
// with new, already upright pixels, and exiv2 reads the result. Tags that describe the photo must
// survive, while those that describe the pixels (orientation, size, profile) must follow the new
// image.
TEST(ImageWriter, CameraMetadataSurvivesEveryTypeWithOrientationOne) {
    Folder folder;
    const auto source = ImageSource::createWithPath(cameraJPEG(folder));
    ASSERT_TRUE(source);
    Value properties = source->properties();
    // The rating and keyword checks below depend on the XMP of the source reaching the writer, so
    // its packet must be there before anything is exported.
    ASSERT_TRUE(properties[ImageProperty::kXMPPacket].isString());
    properties["Depth"] = 8;
    properties[ImageDestinationProperty::kLossyCompressionQuality] = 0.85;
    // Compression 5 is LZW in TIFF. It is passed to every type, so the other formats must cope
    // with a TIFF setting too; its effect is checked after the loop.
    properties["{TIFF}"]["Compression"] = 5;
    auto upright = gradient(48, 64, 8);
    for (const char* type : {"public.jpeg", "public.tiff", "public.png", "org.webmproject.webp", "public.jpeg-2000"}) {
        SCOPED_TRACE(type);
        const auto path = folder / ("out." + ImageDestination::preferredFilenameExtension(type));
        ASSERT_FALSE(GWShareManager::saveImage(*upright, path, type, properties));
        auto image = readBack(path);
        EXPECT_EQ(exifText(*image, "Exif.Image.Make"), "Kestrel");
        EXPECT_EQ(exifText(*image, "Exif.Image.Model"), "K-1 Mark II");
        EXPECT_EQ(exifText(*image, "Exif.Photo.DateTimeOriginal"), "2024:05:17 10:11:12");
        EXPECT_EQ(exifText(*image, "Exif.Photo.ExposureTime"), "1/250");
        // Orientation 6 copied along with upright pixels would make viewers turn the image a
        // second time. Exif and XMP both carry the tag, so both are checked.
        EXPECT_EQ(exifText(*image, "Exif.Image.Orientation"), "1");
        // The new image's size, not the camera's.
        EXPECT_EQ(exifText(*image, "Exif.Photo.PixelXDimension"), "48");
        EXPECT_EQ(exifText(*image, "Exif.Photo.PixelYDimension"), "64");
        EXPECT_EQ(exifText(*image, "Exif.GPSInfo.GPSLatitudeRef"), "N");
        EXPECT_EQ(exifText(*image, "Exif.GPSInfo.GPSLongitudeRef"), "E");
        // Degrees, minutes and seconds come back to within a ten-thousandth of a second.
        auto lat = image->exifData().findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"));
        ASSERT_NE(lat, image->exifData().end());
        const double degrees = lat->toFloat(0) + lat->toFloat(1) / 60.0 + lat->toFloat(2) / 3600.0;
        // The tolerance of 1e-7 degrees is 0.00036 seconds of arc. Seconds written in steps of
        // 1/10000 are off by at most half a step, about 1.4e-8 degrees, which leaves room for the
        // single-precision toFloat.
        EXPECT_NEAR(degrees, 48.0 + 51.0 / 60.0 + 29.64 / 3600.0, 1e-7);
        const Exiv2::XmpData& xmp = image->xmpData();
        auto rating = xmp.findKey(Exiv2::XmpKey("Xmp.xmp.Rating"));
        ASSERT_NE(rating, xmp.end());
        EXPECT_EQ(rating->toString(), "4");
        auto orientation = xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
        ASSERT_NE(orientation, xmp.end());
        EXPECT_EQ(orientation->toString(), "1");
        auto subject = xmp.findKey(Exiv2::XmpKey("Xmp.dc.subject"));
        ASSERT_NE(subject, xmp.end());
        EXPECT_EQ(subject->toString(), "tower");
        EXPECT_EQ(profileDescription(path), "sRGB IEC61966-2.1");
        // The file decodes upright at the written size, and our own reader sees orientation 1.
        auto back = ImageSource::createWithPath(path);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->properties()["PixelWidth"].toInt(), 48);
        EXPECT_EQ(back->properties()["Orientation"].toInt(), 1);
    }
    // Read with libtiff from the file the TIFF round of the loop left in the folder.
    EXPECT_EQ(tiffFields(folder / "out.tiff").compression, COMPRESSION_LZW);
}

// A coordinate outside the globe (read from a damaged file) is not written: it has no degrees,
// minutes and seconds (its whole degrees did not fit the integer they were written as).
TEST(ImageWriter, OnlyCoordinatesOnTheGlobeAreWritten) {
    Folder folder;
    struct Case {
        double latitude, longitude;
        const char* latitudeWritten;  // degrees as written, or "<none>"
        const char* longitudeWritten;
    };
    // The limits of 90 and 180 are still positions; anything beyond is dropped. The written
    // numbers are unsigned, so -2.25 becomes 2 degrees and 0.25 x 60 = 15 minutes. Each axis is
    // judged alone: with latitude 90.5 and longitude 2.5 only the latitude is missing. The huge
    // values would overflow an integer if they were converted before the range check.
    const Case cases[] = {
        {-90.0, 180.0, "90/1 0/1 0/10000", "180/1 0/1 0/10000"},
        {48.5, -2.25, "48/1 30/1 0/10000", "2/1 15/1 0/10000"},
        {90.5, 2.5, "<none>", "2/1 30/1 0/10000"},
        {1.7e38, -180.5, "<none>", "<none>"},
        {-1e300, 1e19, "<none>", "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.latitude) + ", " + std::to_string(c.longitude));
        Value properties = ValueDictionary{};
        properties[ImageProperty::kGPSDictionary]["Latitude"] = c.latitude;
        properties[ImageProperty::kGPSDictionary]["Longitude"] = c.longitude;
        // The same name serves every case; each save replaces the file of the case before.
        const auto path = folder / "gps.jpg";
        ASSERT_FALSE(GWShareManager::saveImage(*gradient(8, 8, 8), path, "public.jpeg", properties));
        auto image = readBack(path);
        EXPECT_EQ(exifText(*image, "Exif.GPSInfo.GPSLatitude"), c.latitudeWritten);
        EXPECT_EQ(exifText(*image, "Exif.GPSInfo.GPSLongitude"), c.longitudeWritten);
    }
}

// GPS values that are no position (a zero denominator, read as 0; a value past 32 bits, read
// as -1; a reference other than N, S, E or W) are left out of every export, not written as a
// position near 0 degrees; a sound coordinate of the same file stays with its reference.
TEST(ImageWriter, GPSValuesThatAreNoPositionAreLeftOut) {
    Folder folder;
    // One coordinate as put into the source file, and what an export must contain for it. Latitude
    // and longitude are separate so that a bad one can be paired with a good one.
    struct Axis {
        const char* value;
        const char* reference;
        const char* written;  // the degrees as written, or "<none>"
    };
    struct Case {
        Axis latitude, longitude;
    };
    // Rows that expect no coordinate must use this pointer and not a literal of their own: the
    // check of the reference below compares written with kNone by address.
    const char* kNone = "<none>";
    // Sound seconds are rescaled to a denominator of 10000: 4020/100 is 40.2 seconds and becomes
    // 402000/10000. One bad part rejects the whole axis, as in 48/1 60/1 0/1, where 60 minutes is
    // out of range, and so does a bad reference beside good numbers, as in the fourth row.
    const Case cases[] = {
        {{"1/0 4294967295/1 7/0", "Q", kNone}, {"0/0 0/0 0/0", "Z", kNone}},
        {{"1/0 0/1 0/1", "N", kNone}, {"2/1 17/1 4020/100", "W", "2/1 17/1 402000/10000"}},
        {{"4294967295/1 0/1 0/1", "S", kNone}, {"2/1 4294967295/1 0/1", "E", kNone}},
        {{"48/1 51/1 2964/100", "Q", kNone}, {"2/1 17/1 4020/100", "E", "2/1 17/1 402000/10000"}},
        {{"48/1 51/1 2964/100", "S", "48/1 51/1 296400/10000"}, {"179/1 0/1 4294967295/1", "E", kNone}},
        {{"48/1 60/1 0/1", "N", kNone}, {"0/1 0/1 0/0", "W", kNone}},
    };
    auto pixels = gradient(16, 8, 8);
    std::string why;
    // Encoded once and opened again for every case, so no case inherits the tags of the one
    // before.
    const auto plain = encodeJPEG(*pixels, 90, why);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.latitude.value) + " " + c.latitude.reference + ", " + c.longitude.value + " " +
                     c.longitude.reference);
        auto image = Exiv2::ImageFactory::open(plain.data(), long(plain.size()));
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        // A control value: when Make arrives in the source properties and again in the export, a
        // missing coordinate means that it was left out, not that all metadata was lost.
        exif["Exif.Image.Make"] = "Kestrel";
        exif["Exif.GPSInfo.GPSVersionID"] = "2 2 0 0";
        exif["Exif.GPSInfo.GPSLatitudeRef"] = c.latitude.reference;
        exif["Exif.GPSInfo.GPSLatitude"] = c.latitude.value;
        exif["Exif.GPSInfo.GPSLongitudeRef"] = c.longitude.reference;
        exif["Exif.GPSInfo.GPSLongitude"] = c.longitude.value;
        image->writeMetadata();
        auto& io = image->io();
        io.open();
        Exiv2::DataBuf bytes = io.read(long(io.size()));
        // The edited bytes are read from memory, so the source itself adds no file to the folder.
        const auto source = ImageSource::createWithData(std::vector<uint8_t>(bytes.pData_, bytes.pData_ + bytes.size_));
        Value properties = source->properties();
        ASSERT_EQ(properties["{TIFF}"]["Make"].toString(), "Kestrel");
        for (const char* type : {"public.jpeg", "public.tiff", "public.png", "org.webmproject.webp", "public.jpeg-2000"}) {
            SCOPED_TRACE(type);
            // The counter gives every pair of case and type a name of its own, which keeps a file
            // of an earlier case from being read by mistake.
            const auto path = folder / ("gps" + std::to_string(n++) + "." + ImageDestination::preferredFilenameExtension(type));
            ASSERT_FALSE(GWShareManager::saveImage(*pixels, path, type, properties));
            auto back = readBack(path);
            EXPECT_EQ(exifText(*back, "Exif.Image.Make"), "Kestrel");
            for (const bool latitude : {true, false}) {
                const Axis& axis = latitude ? c.latitude : c.longitude;
                const std::string key = latitude ? "Exif.GPSInfo.GPSLatitude" : "Exif.GPSInfo.GPSLongitude";
                EXPECT_EQ(exifText(*back, key.c_str()), axis.written) << key;
                // Degrees and reference stand or fall together: a reference left without its
                // degrees, or degrees without their hemisphere, fails here.
                EXPECT_EQ(exifText(*back, (key + "Ref").c_str()), axis.written == kNone ? kNone : axis.reference) << key;
            }
        }
    }
}

TEST(ImageWriter, PixelsComeBackAtTheirDepth) {
    Folder folder;
    // bits is the depth of the bitmap passed in, depthAsked the Depth property, and bitsBack what
    // the file must hold. The tolerance is in the 0..1 scale of sampleOf, so 1 / 255.0 is one
    // 8-bit code.
    struct Case {
        const char* type;
        int bits;
        int depthAsked;
        int bitsBack;
        double tolerance;
    };
    // Zero demands identical samples from the lossless types. For the 16-bit bitmap saved at 8
    // bits, one 8-bit code spans 257 values: 1000 / 257 = 3.89 rounds to 4, which reads back as
    // 1028, and the difference of 28 stays below the allowed 128.5. The extra 1e-9 covers
    // floating-point error.
    const Case cases[] = {
        {"public.tiff", 16, 16, 16, 0.0},
        {"public.tiff", 8, 8, 8, 0.0},
        {"public.png", 16, 16, 16, 0.0},
        {"public.png", 8, 8, 8, 0.0},
        // A 16-bit bitmap asked at 8 bits: rounded to the nearest 8-bit code.
        {"public.tiff", 16, 8, 8, 0.5 / 255.0 + 1e-9},
        // JPEG holds 8 bits whatever is asked; lossy within a few codes on a smooth gradient.
        {"public.jpeg", 16, 16, 8, 6.0 / 255.0},
        {"org.webmproject.webp", 8, 8, 8, 12.0 / 255.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.bits) + " as " + std::to_string(c.depthAsked));
        auto image = gradient(96, 64, c.bits);
        Value properties;
        properties["Depth"] = c.depthAsked;
        // TIFF and PNG must ignore the lossy quality: their rows with a tolerance of zero would
        // fail if it had any effect on the samples.
        properties[ImageDestinationProperty::kLossyCompressionQuality] = 0.95;
        const auto path = folder / ("p" + std::to_string(c.bits) + "-" + std::to_string(c.depthAsked) + "." +
                                    ImageDestination::preferredFilenameExtension(c.type));
        ASSERT_FALSE(GWShareManager::saveImage(*image, path, c.type, properties));
        auto back = decode(path);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->width, 96);
        EXPECT_EQ(back->height, 64);
        EXPECT_EQ(back->bitsPerComponent, c.bitsBack);
        EXPECT_LE(largestDifference(*image, *back), c.tolerance);
        // libtiff reports the depth stored in the file itself, which the application's reader
        // could have changed while decoding.
        if (std::string(c.type) == "public.tiff") {
            EXPECT_EQ(tiffFields(path).bitsPerSample, c.bitsBack);
        }
    }
}

TEST(ImageWriter, AlphaIsKeptWhereTheTypeHasIt) {
    Folder folder;
    // The alpha channel is opaque everywhere, so this also shows that the writer does not drop an
    // alpha channel merely because it hides nothing.
    auto image = gradient(16, 8, 8, true);
    for (const char* type : {"public.png", "public.tiff", "public.jpeg", "public.jpeg-2000"}) {
        SCOPED_TRACE(type);
        const auto path = folder / ("a." + ImageDestination::preferredFilenameExtension(type));
        ASSERT_FALSE(GWShareManager::saveImage(*image, path, type, Value()));
        auto back = decode(path);
        ASSERT_TRUE(back);
        // Two booleans are compared: alpha must be present for every type in the list but JPEG,
        // and for JPEG it must be absent, which a one-sided check would miss.
        EXPECT_EQ(back->layout.alpha != PixelLayout::Alpha::None, std::string(type) != "public.jpeg");
    }
}

TEST(ImageWriter, HEICWhenLibheifEncodes) {
    // HEVC encoding depends on how libheif is installed on the machine, so its absence is a skip
    // and not a failure.
    if (!ImageDestination::canWriteType("public.heic")) GTEST_SKIP() << "libheif has no HEVC encoder here";
    Folder folder;
    auto image = gradient(64, 48, 8);
    Value properties;
    properties["{TIFF}"]["Make"] = "Kestrel";
    ASSERT_FALSE(GWShareManager::saveImage(*image, folder / "h.heic", "public.heic", properties));
    auto back = decode(folder / "h.heic");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 64);
    EXPECT_EQ(back->height, 48);
    // No quality is given, so this bounds the loss at the writer's default: at most 16 codes of
    // 255 in the worst sample.
    EXPECT_LE(largestDifference(*image, *back), 16.0 / 255.0);
    EXPECT_EQ(profileDescription(folder / "h.heic"), "sRGB IEC61966-2.1");
}

namespace {

// A real photo at the depth: the astronaut, with distinct low bits at 16 bits so that a
// lossless file must keep every bit. Tagged sRGB.
std::shared_ptr<PlatformImage> astronaut(int bits) {
    auto source = decode("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
    // The samples are read as three bytes per pixel below, so any other format would be misread.
    // This is an EXPECT because ASSERT can only be used in a function returning void; the null
    // return makes the caller stop instead.
    EXPECT_TRUE(source && source->bitsPerComponent == 8 && source->layout.channels() == 3);
    if (!source) return nullptr;
    // Only the tag is replaced, not the pixels, so the embedded profile to expect is known
    // whatever the PNG carried.
    source->colorSpace = ColorProfile::sRGB();
    if (bits == 8) return source;
    // Starts from the description of the source, then sets the new depth before allocate(), which
    // needs the final sample size.
    auto deep = std::make_shared<PlatformImage>(source->format());
    deep->bitsPerComponent = 16, deep->layout.bytesPerSample = 2;
    EXPECT_TRUE(deep->allocate());
    for (int64_t y = 0; y < deep->height; ++y)
        for (int64_t x = 0; x < deep->width * 3; ++x) {
            // The photo sample is the high byte and a pattern fills the low byte. Here x counts
            // samples, not pixels: a sample of 200 at x = 5, y = 2 gives 200 x 256 + (35 + 26) =
            // 51261. The largest result is 255 x 256 + 255 = 65535, so nothing overflows. A writer
            // that kept only 8 bits would lose the pattern.
            const auto v = uint16_t(source->row(y)[x] * 256 + ((x * 7 + y * 13) & 255));
            std::memcpy(deep->row(y) + x * 2, &v, 2);
        }
    return deep;
}

// PSNR of b against a over the colour samples, both at a's depth (infinite when equal).
double psnr(const PlatformImage& a, const PlatformImage& b) {
    const double top = a.bitsPerComponent == 16 ? 65535.0 : 255.0;
    double squares = 0;
    for (int64_t y = 0; y < a.height; ++y)
        for (int64_t x = 0; x < a.width; ++x)
            for (int c = 0; c < 3; ++c) {
                // Rounding turns the scaled samples back into whole codes, so equal images give
                // exactly zero and not a tiny floating-point residue; the lossless test relies on
                // the infinity that follows from it.
                const double d = std::round(sampleOf(a, x, y, c) * top) - std::round(sampleOf(b, x, y, c) * top);
                squares += d * d;
            }
    const double mse = squares / double(a.width * a.height * 3);
    // A mean squared error of 1 code at 8 bits gives 10 x log10(65025) = 48.1 dB. Zero is handled
    // apart because the quotient would divide by it.
    return mse == 0 ? INFINITY : 10.0 * std::log10(top * top / mse);
}

// The ICC profile of a JP2's colour box (colr) when it uses the restricted ICC
// method (2); empty otherwise.
std::vector<uint8_t> colrProfile(const ValueData& file) {
    // JP2 box lengths are big-endian, so they are assembled byte by byte, which works on any host
    // and at any alignment. The caller must ensure that four bytes remain.
    auto u32 = [&](size_t at) {
        return uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 | uint32_t(file[at + 2]) << 8 | file[at + 3];
    };
    // Walks the boxes between from and end and returns the payload range of the first one of the
    // given type, past its 8-byte header of length and type. A length of 20 at offset 12 gives
    // {20, 32} and the next box at 32. A pair of zeros means not found; no real payload can start
    // at 0.
    auto find = [&](size_t from, size_t end, const char* type) -> std::pair<size_t, size_t> {
        for (size_t at = from; at + 8 <= end;) {
            const size_t length = u32(at);
            // A length includes the header, so less than 8 ends the walk; a length of 0 would
            // otherwise repeat the same box forever. Boxes that claim to reach beyond end are not
            // read either.
            if (length < 8 || at + length > end) break;
            if (std::memcmp(file.data() + at + 4, type, 4) == 0) return {at + 8, at + length};
            at += length;
        }
        return {0, 0};
    };
    const auto header = find(0, file.size(), "jp2h");
    // jp2h is a container whose payload is a list of boxes, so the same walk works inside it. If
    // it was not found, the range from 0 to 0 ends this search at once.
    const auto colr = find(header.first, header.second, "colr");
    // The payload begins with three single bytes, method, precedence and approximation, and the
    // profile follows. The size check comes before the method byte is read.
    if (colr.first == 0 || colr.second - colr.first < 3 || file[colr.first] != 2) return {};
    return {file.begin() + std::ptrdiff_t(colr.first + 3), file.begin() + std::ptrdiff_t(colr.second)};
}

}  // namespace

// JPEG 2000 at 8 and 16 bits, read back by our reader and by OpenJPEG's own decoder: lossless
// at quality 1, exactly; lossy below, at the PSNR the quality asks (25 + 20 x quality dB).
TEST(ImageWriter, JPEG2000ComesBackAtItsDepthLosslessAtTheTopQuality) {
    Folder folder;
    const auto profile = ColorProfile::sRGB()->iccData();
    for (int bits : {8, 16}) {
        auto image = astronaut(bits);
        ASSERT_TRUE(image);
        // Reset for each depth, since sizes at 8 and 16 bits are not comparable. The qualities
        // must stay in ascending order for the size check to mean anything.
        size_t previousSize = 0;
        for (double quality : {0.5, 0.85, 1.0}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, quality " + std::to_string(quality));
            Value properties;
            properties["Depth"] = bits;
            properties[ImageDestinationProperty::kLossyCompressionQuality] = quality;
            const auto path = folder / ("q" + std::to_string(int(quality * 100)) + "-" + std::to_string(bits) + ".jp2");
            ASSERT_FALSE(GWShareManager::saveImage(*image, path, "public.jpeg-2000", properties));
            // The raw bytes are kept so that the colour box can be inspected without relying on
            // either decoder.
            const ValueData file = readFile(path).value();
            // The profile as written, in the colour box (colr).
            EXPECT_EQ(colrProfile(file), profile);
            // A higher quality never gives a smaller file.
            EXPECT_GT(file.size(), previousSize);
            previousSize = file.size();

            auto ours = decode(path);
            ASSERT_TRUE(ours);
            EXPECT_EQ(ImageSource::createWithPath(path)->type(), "public.jpeg-2000");
            EXPECT_EQ(ours->bitsPerComponent, bits);
            EXPECT_EQ(ours->width, image->width);
            EXPECT_EQ(ours->height, image->height);
            EXPECT_EQ(profileDescription(path), "sRGB IEC61966-2.1");
            const auto tiff = path.string() + ".tif";
            // A second, independent decoder: a mistake shared by our writer and our reader would
            // cancel out in ours but show in theirs. Its output is a TIFF, which decode() can
            // read.
            ASSERT_TRUE(gw::testing::decodeWithOpenJPEG(path, tiff));
            auto theirs = decode(tiff);
            ASSERT_TRUE(theirs);
            EXPECT_EQ(theirs->bitsPerComponent, bits);
            // Quality 0.5 asks for 35 dB and 0.85 for 42 dB. At 1.0 the value goes unused, because
            // that branch demands an exact copy.
            const double target = 25.0 + 20.0 * quality;
            const double psnrOurs = psnr(*image, *ours), psnrTheirs = psnr(*image, *theirs);
            if (quality >= 1.0) {
                EXPECT_EQ(psnrOurs, INFINITY);
                // OpenJPEG's tool converts from the embedded profile to its own sRGB through
                // lcms2: the same profile both sides, so only the CMM's 16-bit rounding can
                // show, far below one 8-bit step (257 codes).
                EXPECT_LE(largestDifference(*image, *theirs), bits == 8 ? 0.0 : 0.5 / 255.0);
            } else {
                // The encoder stops adding coding passes when its estimate of the squared
                // error, taken in the wavelet domain (the 9/7 filters are not orthogonal),
                // meets the target; the estimate and the final rounding of the samples (1/12
                // of a code squared) leave the file within 1 dB (26 % more squared error).
                EXPECT_GE(psnrOurs, target - 1.0);
                // A finite value proves that the lossy path was taken; a lossless file would pass
                // the lower bound as well.
                EXPECT_LT(psnrOurs, INFINITY);
                EXPECT_GE(psnrTheirs, target - 1.0);
            }
        }
    }
}

TEST(ImageWriter, TIFFCompressionComesFromTheTIFFDictionary) {
    Folder folder;
    auto image = gradient(32, 32, 8);
    struct Case {
        Value compression;
        uint16_t written;
    };
    // The numbers are TIFF's own compression codes: 5 LZW, 1 none, 8 Deflate. The null value
    // stands for a dictionary without the key, which must give an uncompressed file.
    const Case cases[] = {{Value(5), COMPRESSION_LZW}, {Value(1), COMPRESSION_NONE}, {Value(), COMPRESSION_NONE},
                          {Value(8), COMPRESSION_ADOBE_DEFLATE}};
    int n = 0;
    for (const auto& c : cases) {
        Value properties;
        // Keeps the TIFF dictionary present even when no compression is set, and shows that the
        // setting does not displace the ordinary tags.
        properties["{TIFF}"]["Make"] = "M";
        if (!c.compression.isNull()) properties["{TIFF}"]["Compression"] = c.compression;
        const auto path = folder / ("c" + std::to_string(n++) + ".tiff");
        ASSERT_FALSE(GWShareManager::saveImage(*image, path, "public.tiff", properties));
        EXPECT_EQ(tiffFields(path).compression, c.written);
        auto back = readBack(path);
        EXPECT_EQ(exifText(*back, "Exif.Image.Make"), "M");
    }
}

TEST(ImageWriter, SavingOverAFileReplacesItWhole) {
    Folder folder;
    const auto path = folder / "x.tif";
    // The old content is much larger than the new image and is no image itself, so a successful
    // decode at width 8 can only come from the new file.
    ASSERT_FALSE(writeFileAtomically(path, ValueData(100000, 7)));
    ASSERT_FALSE(GWShareManager::saveImage(*gradient(8, 8, 8), path, "public.tiff", Value()));
    auto back = decode(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 8);
    // One name means that the write also left no temporary beside the result.
    EXPECT_EQ(folder.names(), std::set<std::string>{"x.tif"});
}

// The temporary of a write is always a new file of our own: a link planted under its name
// (in a folder others may write) never redirects the bytes, nor does a file left there.
TEST(ImageWriter, APlantedTemporaryNameNeverRedirectsTheWrite) {
    Folder folder;
    const auto victim = folder / "victim.txt";
    ASSERT_FALSE(writeFileAtomically(victim, ValueData{'k', 'e', 'e', 'p'}));
    const auto target = folder / "shared.jpeg";
    // The names the next writes of this process would take, every one of them prepared.
    for (int n = 0; n < 64; ++n) {
        // The suffix repeats the naming scheme of writeFileAtomically, process id and running
        // number. If that scheme changes, this has to change with it, or the planted names no
        // longer stand in the way and the test proves nothing.
        auto planted = target;
        planted += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n);
        // Odd numbers are links to the victim and even ones are ordinary files, so both kinds of
        // occupied name are met. Writing through a link would change victim.txt.
        if (n % 2) std::filesystem::create_symlink(victim, planted);
        else ASSERT_FALSE(writeFileAtomically(planted, ValueData{'o', 'l', 'd'}));
    }
    // Occupied names must not make the write fail either: it has to move on until it can create a
    // file of its own.
    ASSERT_FALSE(writeFileAtomically(target, ValueData{'J', 'P', 'E', 'G'}));
    EXPECT_EQ(readFile(victim).value(), (ValueData{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(readFile(target).value(), (ValueData{'J', 'P', 'E', 'G'}));
}

TEST(ImageWriter, FreeNamesNeverReplaceAFile) {
    Folder folder;
    ASSERT_FALSE(writeFileAtomically(folder / "a.jpg", ValueData{1, 2, 3}));
    ASSERT_FALSE(writeFileAtomically(folder / "a 3.jpg", ValueData{4, 5, 6}));
    auto image = gradient(8, 8, 8);
    std::vector<std::string> written;
    // The search starts at number 1, the bare name, each time. The first save finds a.jpg taken
    // and uses 2; the second passes 1, 2 and the existing 3 to reach 4; the third reaches 5.
    for (int i = 0; i < 3; ++i) {
        auto path = GWShareManager::saveImageAtFreeName(*image, folder.path(), "a", "jpg", 1, "public.jpeg", Value());
        ASSERT_TRUE(path.ok());
        written.push_back(path->filename().string());
    }
    EXPECT_EQ(written, (std::vector<std::string>{"a 2.jpg", "a 4.jpg", "a 5.jpg"}));
    EXPECT_EQ(readFile(folder / "a.jpg").value(), (ValueData{1, 2, 3}));
    EXPECT_EQ(readFile(folder / "a 3.jpg").value(), (ValueData{4, 5, 6}));
    // Number 1 adds nothing to the name; from 2 on the number follows the stem after a space.
    EXPECT_EQ(GWShareManager::candidateFileName("holiday", "tiff", 1), "holiday.tiff");
    EXPECT_EQ(GWShareManager::candidateFileName("holiday", "tiff", 12), "holiday 12.tiff");
}

// A photo whose name takes (nearly) all of NAME_MAX exported again: the numbered name gives up
// the end of the stem to fit, never part of a character, and bytes that are not UTF-8 stay
// the bytes they were.
TEST(ImageWriter, ANumberedNameFitsWithinNameMaxCutBeforeACharacter) {
    Folder folder;
    auto image = gradient(8, 8, 8);
    auto times = [](const std::string& text, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) out += text;
        return out;
    };
    // Each stem is 251 bytes (255 with ".jpg"); " 2.jpg" leaves room for 249 of them.
    const struct {
        const char* name;
        std::string stem;
        size_t kept;  // bytes of the stem in "stem 2.jpg"
    } cases[] = {
        {"ASCII", std::string(251, 'a'), 249},
        {"two-byte characters, the cut inside one", times("\u00e9", 125) + "x", 248},
        {"three-byte characters, the cut inside one", "xy" + times("\u65e5", 83), 248},
        {"four-byte characters, the cut inside one", "abc" + times("\U0001F600", 62), 247},
        {"Latin-1 bytes, not UTF-8", std::string(251, '\xE9'), 249},
        {"stray continuation bytes", std::string(251, '\xA9'), 249},
    };
    // The cut at 249 moves back to the start of a character. With two-byte characters the 125th
    // covers bytes 248 and 249, so 248 bytes stay. With "xy" and three-byte characters, 2 + 82 x 3
    // = 248 stay; with "abc" and four-byte characters, 3 + 61 x 4 = 247. Bytes that form no valid
    // UTF-8 have no character to protect and are cut at 249.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Guards the cases themselves: a stem of another length would not put the cut where the
        // kept column expects it.
        ASSERT_EQ(c.stem.size() + 4, size_t(NAME_MAX));
        auto first = GWShareManager::saveImageAtFreeName(*image, folder.path(), c.stem, "jpg", 1, "public.jpeg", Value());
        ASSERT_TRUE(first.ok()) << first.error().description;
        // With its extension the full stem is exactly NAME_MAX bytes, so the first save must not
        // shorten it.
        EXPECT_EQ(first->filename().string(), c.stem + ".jpg");
        auto second = GWShareManager::saveImageAtFreeName(*image, folder.path(), c.stem, "jpg", 1, "public.jpeg", Value());
        ASSERT_TRUE(second.ok()) << second.error().description;
        EXPECT_EQ(second->filename().string(), c.stem.substr(0, c.kept) + " 2.jpg");
        EXPECT_TRUE(ImageSource::createWithPath(*second));
        // " 3.jpg" is as long as " 2.jpg", so the same part of the stem stays. The shortened name
        // has to be checked against the folder too, or this save would land on the second file.
        auto third = GWShareManager::saveImageAtFreeName(*image, folder.path(), c.stem, "jpg", 1, "public.jpeg", Value());
        ASSERT_TRUE(third.ok()) << third.error().description;
        EXPECT_EQ(third->filename().string(), c.stem.substr(0, c.kept) + " 3.jpg");
    }
    // Three files per case and nothing else: no name was reused between cases, and no temporary
    // remains.
    EXPECT_EQ(folder.names().size(), 3 * std::size(cases));
}

TEST(ImageWriter, ConcurrentWritersIntoOneFolderTakeDistinctNames) {
    Folder folder;
    auto image = gradient(64, 64, 8);
    constexpr int kThreads = 4, kEach = 5;
    std::mutex mutex;
    std::vector<std::string> names;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                // The save runs outside the lock so that the threads really compete for the same
                // names; the mutex only protects the vector.
                auto path = GWShareManager::saveImageAtFreeName(*image, folder.path(), "same", "png", 1, "public.png", Value());
                std::lock_guard lock(mutex);
                if (path.ok()) names.push_back(path->filename().string());
            }
        });
    for (auto& t : threads) t.join();
    // A failed save adds no name, so a full count shows that losing a race for a name leads to
    // another try and not to an error.
    EXPECT_EQ(names.size(), size_t(kThreads * kEach));
    // The set drops duplicates, so equal sizes mean that no two threads were told the same name.
    // The folder count below then shows that each name is a file of its own.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    EXPECT_EQ(folder.names().size(), names.size());
}

using gw::testing::makeReadOnly;
using gw::testing::makeWritable;

TEST(ImageWriter, ReadOnlyFolderGivesAClearErrorAndWritesNothing) {
    Folder folder;
    // The locked folder is a child of the test's folder, not that folder itself.
    const auto target = folder / "locked";
    fs::create_directory(target);
    if (!makeReadOnly(target)) {
        makeWritable(target);
        GTEST_SKIP() << "cannot make a read-only folder here";
    }
    auto image = gradient(8, 8, 8);
    auto error = GWShareManager::saveImage(*image, target / "x.jpg", "public.jpeg", Value());
    auto named = GWShareManager::saveImageAtFreeName(*image, target, "x", "jpg", 1, "public.jpeg", Value());
    // Recorded now and checked at the end: the folder must be writable again before the first
    // ASSERT can leave the test, or its cleanup could fail.
    const bool empty = fs::is_empty(target);
    makeWritable(target);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain, kGWFileErrorDomain);
    // Which code arrives depends on how writing is prevented: permission bits give EACCES, a
    // read-only file system EROFS, and other restrictions EPERM.
    EXPECT_TRUE(error->code == EACCES || error->code == EPERM || error->code == EROFS) << error->code;
    // The message has to name the folder, so that a user can tell where the write was refused.
    EXPECT_NE(error->description.find(target.string()), std::string::npos) << error->description;
    ASSERT_FALSE(named.ok());
    // Both ways of saving must report the same cause. The search for a free name in particular
    // must not take the refusal for an occupied name and go on counting.
    EXPECT_EQ(named.error().code, error->code);
    EXPECT_TRUE(empty);
}

TEST(ImageWriter, KillingTheWriterLeavesNoTruncatedFileUnderAFinalName) {
    Folder folder;
    // Large enough that a write takes a while, so the kill lands inside one.
    auto image = gradient(1500, 1000, 16);
    // The child gets its own copy of the image and the path, so the parent can still compare the
    // files with image after the child is dead.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child writes until it is killed. On an error it leaves through _exit, which skips
    // destructors and atexit handlers: a normal exit would clean up files the parent still needs.
    if (child == 0) {
        for (;;)
            if (!GWShareManager::saveImageAtFreeName(*image, folder.path(), "big", "tiff", 1, "public.tiff", Value()).ok())
                ::_exit(3);
    }
    // Two finished files show that writing works, and a temporary beside them shows that a further
    // write is under way, which is the moment the kill is meant for.
    auto temporaryPresentAfterTwoFiles = [&] {
        int finished = 0;
        bool temporary = false;
        for (const auto& name : folder.names()) {
            if (name.find(".tmp-") != std::string::npos)
                temporary = true;
            else
                ++finished;
        }
        return finished >= 2 && temporary;
    };
    const bool caught = gwtest::eventually(temporaryPresentAfterTwoFiles);
    ::kill(child, SIGKILL);
    // Waiting reaps the child and guarantees that it writes no more, so the folder no longer
    // changes while it is examined. The kill and the wait both come before the first ASSERT, so no
    // child outlives a failed test.
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(caught);
    // False if the child ended by itself with code 3, that is, if a save failed before the kill.
    EXPECT_TRUE(WIFSIGNALED(status));
    int complete = 0;
    for (const auto& name : folder.names()) {
        // SIGKILL leaves the writer no chance to clean up, so an unfinished temporary is allowed;
        // only files under a final name must be whole.
        if (name.find(".tmp-") != std::string::npos) continue;
        SCOPED_TRACE(name);
        auto back = decode(folder / name);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->width, 1500);
        EXPECT_EQ(back->height, 1000);
        // Exact equality over all rows also catches a file whose header is complete but whose last
        // rows are missing.
        EXPECT_EQ(largestDifference(*image, *back), 0.0);
        ++complete;
    }
    EXPECT_GE(complete, 2);
}

TEST(ImageWriter, WriterQueueRunsWritesInOrderOffTheCallingThread) {
    std::vector<int> order;
    std::mutex mutex;
    // Atomic because the waiting test reads it without taking the mutex.
    std::atomic<int> done{0};
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> offCaller{true};
    for (int i = 0; i < 20; ++i)
        GWShareManager::writerQueue().async([&, i] {
            if (std::this_thread::get_id() == caller) offCaller = false;
            std::lock_guard lock(mutex);
            order.push_back(i);
            // Counted after the push_back, so once the test sees 20, every index is already in
            // order and can be read without the lock.
            ++done;
        });
    ASSERT_TRUE(gwtest::eventually([&] { return done.load() == 20; }));
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i) expected[size_t(i)] = i;
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(offCaller);
}

TEST(ImageWriter, UnavailableSharingServicesAnswerAtOnce) {
    for (const char* service : {GWSharingService::kPostImageOnFlickr, GWSharingService::kPostOnFacebook,
                                GWSharingService::kPostOnTwitter, ""}) {
        SCOPED_TRACE(service);
        EXPECT_FALSE(GWShareManager::isSharingServiceAvailable(service));
        int calls = 0;
        // Starts as true so that the false checked below can only have come from the callback.
        bool shared = true;
        GWSharingObject object{[] { return std::vector<std::string>{"/tmp/a.jpeg"}; }, service, {}, {}};
        GWShareManager::performWithSharingObject(object, [&](bool ok, std::optional<GWError> error) {
            ++calls;
            shared = ok;
            EXPECT_TRUE(error.has_value());
        });
        // Checked straight after the call without waiting: the callback must have run before
        // performWithSharingObject returned, and exactly once.
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(shared);
    }
}

TEST(ImageWriter, EmailHandOffKeepsEveryFileOneArgument) {
    // A space, a quote with a semicolon, and a leading dash: each would be split or misread if the
    // arguments were joined into a shell command or the file stood without its --attach. The
    // expected list holds each name unchanged as one element, with no quoting added.
    const std::vector<std::string> files{"/tmp/a b_sharing.jpeg", "/tmp/it's; rm -rf ~_sharing.jpeg", "-x_sharing.jpeg"};
    EXPECT_EQ(GWShareManager::emailArguments(files, "#glintwell"),
              (std::vector<std::string>{"xdg-email", "--subject", "#glintwell", "--attach", files[0], "--attach", files[1],
                                        "--attach", files[2]}));
    // The subject pair is optional: here the list goes from the program name straight to the
    // attachment.
    EXPECT_EQ(GWShareManager::emailArguments({"/f.jpeg"}, ""), (std::vector<std::string>{"xdg-email", "--attach", "/f.jpeg"}));
}
