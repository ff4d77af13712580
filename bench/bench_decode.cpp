// Decoding a 24-megapixel JPEG into the float working-space image, beside libjpeg-turbo's own
// decode of the same file to 8-bit RGB. The ratio is the cost of our float conversion,
// colour transform and bookkeeping on top of the codec.
//
// Then one real photo in every format the program reads: the Canon EOS 30D RAW file as it
// is, the same camera's mosaic written as a DNG (lossless JPEG), and LibRaw's rendering of it
// (8.2 MP, 8 bits, sRGB) written by our own writers as JPEG, PNG, TIFF, WebP, HEIF and
// JPEG 2000, and as a PSD by the tests' writer. The test card is also written as a 24 MP TIFF (our writer) and PSD (PackBits rows,
// as Photoshop saves), decoded side by side ("card-tiff", "card-psd"), with the peak memory of
// one decode of each, and as OpenEXR of half floats, its sRGB samples made linear, with ZIP
// and PIZ compression ("card-zip.exr", "card-piz.exr"); the card's samples alone as each
// reader hands them to the converter (BM_DecodeCardSamples). Each is decoded the way the program opens a photo (GWImage::imageWithPath, through
// the decode worker), so the figures of two builds side by side show what a change of the
// decode road costs; and again in this process, the worker's own decode without the worker.
//
//   bench_decode [google benchmark flags]   (GW_KEEP_FIXTURE=1 keeps the files)
#include <ImfHeader.h>
#include <ImfRgbaFile.h>
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <libraw/libraw.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <vector>

#include "image/GWImage.h"
#include "image/dng_fixture.h"
#include "image/psd_fixture.h"
#include "platform/imaging/color_profile.h"
#include "platform/imaging/image_destination.h"
#include "platform/imaging/image_source.h"
#include "platform/parallel.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

std::filesystem::path fixturePath() {
    return std::filesystem::temp_directory_path() / "gw-bench-decode-24mp.jpg";
}

std::vector<uint8_t>& fileBytes() {
    static std::vector<uint8_t> bytes;
    return bytes;
}

constexpr const char* kCardExtensions[] = {"tiff", "psd", "zip.exr", "piz.exr"};

std::filesystem::path cardPath(const char* extension) {
    return std::filesystem::temp_directory_path() / (std::string("gw-bench-decode-24mp.") + extension);
}

// An 8-bit RGB image as a PSD in PackBits rows, as Photoshop saves, with its profile.
void writePSD(const std::filesystem::path& path, const gw::PlatformImage& image) {
    fixtures::PSDDocument psd;
    psd.width = int(image.width), psd.height = int(image.height), psd.compression = 1, psd.dpi = 300;
    psd.icc = image.colorSpace->iccData();
    psd.planes.assign(3, std::vector<uint32_t>(size_t(image.width) * size_t(image.height)));
    for (int64_t y = 0; y < image.height; ++y)
        for (int64_t x = 0; x < image.width; ++x)
            for (size_t c = 0; c < 3; ++c) psd.planes[c][size_t(y * image.width + x)] = image.row(y)[x * 3 + c];
    const auto bytes = fixtures::writePSD(psd);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// 8-bit sRGB samples made linear, as half floats of OpenEXR (Rec. 709 primaries are sRGB's).
void writeEXR(const std::filesystem::path& path, const std::vector<uint8_t>& rgb, Imf::Compression compression) {
    float linear[256];
    for (int i = 0; i < 256; ++i) {
        const double v = i / 255.0;
        linear[i] = float(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    std::vector<Imf::Rgba> pixels(size_t(kWidth) * kHeight);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = Imf::Rgba(linear[rgb[i * 3]], linear[rgb[i * 3 + 1]], linear[rgb[i * 3 + 2]], 1.0f);
    Imf::RgbaOutputFile out(path.c_str(),
                            Imf::Header(kWidth, kHeight, 1, Imath::V2f(0, 0), 1, Imf::INCREASING_Y, compression),
                            Imf::WRITE_RGB);
    out.setFrameBuffer(pixels.data(), 1, kWidth);
    out.writePixels(kHeight);
}

// The test card as a TIFF, a PSD and OpenEXR files of the same pixels.
void writeCardFiles(const std::vector<uint8_t>& rgb) {
    writeEXR(cardPath("zip.exr"), rgb, Imf::ZIP_COMPRESSION);
    writeEXR(cardPath("piz.exr"), rgb, Imf::PIZ_COMPRESSION);
    gw::PlatformImage image;
    image.width = kWidth, image.height = kHeight, image.bytesPerRow = size_t(kWidth) * 3;
    image.colorSpace = gw::ColorProfile::sRGB();
    if (!image.allocate()) return;
    std::memcpy(image.pixels.get(), rgb.data(), rgb.size());
    if (auto tiff = gw::ImageDestination::encode(image, gw::ImageType::kTIFF, gw::Value()))
        std::ofstream(cardPath("tiff"), std::ios::binary)
            .write(reinterpret_cast<const char*>(tiff.value().data()), std::streamsize(tiff.value().size()));
    writePSD(cardPath("psd"), image);
}

// A photo-like test card: smooth colour fields with fine noise, quality 90, 4:2:0.
void makeFixture() {
    std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &rgb[(size_t(y) * kWidth + x) * 3];
            double u = double(x) / kWidth, v = double(y) / kHeight;
            int r = int(128 + 100 * std::sin(6 * u + 2 * v)), g = int(128 + 90 * std::cos(5 * v - 3 * u)),
                b = int(120 + 80 * std::sin(9 * u * v));
            p[0] = uint8_t(std::clamp(r + noise(rng), 0, 255));
            p[1] = uint8_t(std::clamp(g + noise(rng), 0, 255));
            p[2] = uint8_t(std::clamp(b + noise(rng), 0, 255));
        }
    writeCardFiles(rgb);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = &rgb[size_t(cinfo.next_scanline) * kWidth * 3];
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    fileBytes().assign(out, out + size);
    std::free(out);
    std::ofstream(fixturePath(), std::ios::binary)
        .write(reinterpret_cast<const char*>(fileBytes().data()), std::streamsize(size));
}

void BM_LibjpegTurboDecode8BitRGB(benchmark::State& state) {
    const auto& bytes = fileBytes();
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 3);
    for (auto _ : state) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr jerr;
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
        jpeg_read_header(&cinfo, TRUE);
        cinfo.out_color_space = JCS_RGB;
        jpeg_start_decompress(&cinfo);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = &pixels[size_t(cinfo.output_scanline) * kWidth * 3];
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(pixels.data());
    }
}

void BM_GWImageDecodeToWorkingSpaceFloat(benchmark::State& state) {
    for (auto _ : state) {
        auto image = gw::GWImage::imageWithPath(fixturePath());
        if (!image) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.get());
    }
}

// The same decode in this process, as the worker does it: the difference is the worker's cost.
void BM_GWImageDecodeInThisProcess(benchmark::State& state) {
    for (auto _ : state) {
        gw::GWError error;
        auto image = gw::GWImage::decodeURLInProcess(fixturePath(), true, false, nullptr, &error);
        if (!image) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.get());
    }
}

// The floor under any decode to a new float image: first writes into a fresh 24 MP ARGB
// float buffer (page faults and the kernel's zeroing), in parallel as the decoder does.
void BM_FreshFloatImageFirstWrite(benchmark::State& state) {
    const size_t floats = size_t(kWidth) * kHeight * 4;
    for (auto _ : state) {
        gw::PixelBuffer buffer = gw::allocatePixels(floats * 4);
        gw::parallelFor(size_t(kHeight), [&](size_t y) {
            float* row = buffer.get() + y * size_t(kWidth) * 4;
            std::fill(row, row + size_t(kWidth) * 4, 1.0f);
        });
        benchmark::DoNotOptimize(buffer.get());
    }
}

BENCHMARK(BM_LibjpegTurboDecode8BitRGB)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_GWImageDecodeToWorkingSpaceFloat)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_GWImageDecodeInThisProcess)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_FreshFloatImageFirstWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

const char* kCR2 = "/usr/share/doc/rawtran/IMG_5952.CR2";

std::filesystem::path realPhotoFolder() {
    return std::filesystem::temp_directory_path() / ("gw-bench-decode-real-" + std::to_string(::getpid()));
}

// LibRaw's 8-bit sRGB rendering of the real RAW file, as the source of the encoded formats.
bool renderedRAW(gw::PlatformImage& image) {
    auto raw = std::make_unique<LibRaw>();
    if (raw->open_file(kCR2) != LIBRAW_SUCCESS || raw->unpack() != LIBRAW_SUCCESS) return false;
    raw->imgdata.params.use_camera_wb = 1;
    if (raw->dcraw_process() != LIBRAW_SUCCESS) return false;
    int rc = 0;
    libraw_processed_image_t* rendered = raw->dcraw_make_mem_image(&rc);
    if (!rendered || rendered->colors != 3 || rendered->bits != 8) {
        if (rendered) LibRaw::dcraw_clear_mem(rendered);
        return false;
    }
    image.width = rendered->width, image.height = rendered->height;
    image.colorSpace = gw::ColorProfile::sRGB();
    image.bytesPerRow = size_t(image.width) * 3;
    const bool allocated = image.allocate();
    if (allocated) std::memcpy(image.pixels.get(), rendered->data, image.bytesPerRow * size_t(image.height));
    LibRaw::dcraw_clear_mem(rendered);
    return allocated;
}

// Writes the real photo in every format; the names of the files written, in order.
std::vector<std::filesystem::path> makeRealPhotos() {
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::exists(kCR2)) {
        std::printf("%s missing (package rawtran-doc): the real-photo decodes are skipped\n", kCR2);
        return files;
    }
    const auto folder = realPhotoFolder();
    std::filesystem::create_directories(folder);
    files.push_back(kCR2);
    fixtures::DNGOptions dng;
    if (fixtures::cameraMosaic(kCR2, dng)) {
        dng.compression = fixtures::DNGCompression::losslessJPEG;
        files.push_back(folder / "IMG_5952.dng");
        fixtures::writeDNG(files.back(), dng);
    }
    gw::PlatformImage image;
    if (!renderedRAW(image)) {
        std::printf("LibRaw could not render %s: the encoded formats are skipped\n", kCR2);
        return files;
    }
    const std::pair<const char*, const char*> types[] = {
        {gw::ImageType::kJPEG, "jpg"}, {gw::ImageType::kPNG, "png"},  {gw::ImageType::kTIFF, "tiff"},
        {gw::ImageType::kWebP, "webp"}, {gw::ImageType::kHEIC, "heic"}, {gw::ImageType::kJPEG2000, "jp2"}};
    for (const auto& [type, extension] : types) {
        auto bytes = gw::ImageDestination::encode(image, type, gw::Value());
        if (!bytes) {
            std::printf("%s not written: %s\n", extension, bytes.error().description.c_str());
            continue;
        }
        files.push_back(folder / (std::string("IMG_5952.") + extension));
        std::ofstream(files.back(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.value().data()), std::streamsize(bytes.value().size()));
    }
    files.push_back(folder / "IMG_5952.psd");
    writePSD(files.back(), image);
    return files;
}

// Through the decode worker, as the program opens a photo; or in this process, as the worker
// itself decodes (the difference is what the worker costs).
void BM_DecodeRealPhoto(benchmark::State& state, std::filesystem::path path, bool inThisProcess) {
    for (auto _ : state) {
        gw::GWError error;
        auto image = inThisProcess ? gw::GWImage::decodeURLInProcess(path, true, false, nullptr, &error)
                                   : gw::GWImage::imageWithPath(path, &error);
        if (!image) {
            state.SkipWithError(("decode failed: " + error.description).c_str());
            break;
        }
        benchmark::DoNotOptimize(image.get());
    }
    state.SetLabel(std::to_string(std::filesystem::file_size(path) / 1024) + " KB");
}

// The codec alone: the card's samples as its reader hands them to the converter.
void BM_DecodeCardSamples(benchmark::State& state, std::filesystem::path path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto _ : state) {
        auto source = gw::ImageSource::createWithData(bytes);
        gw::GWError error;
        auto image = source->createImage(&error);
        if (!image) {
            state.SkipWithError(("decode failed: " + error.description).c_str());
            break;
        }
        benchmark::DoNotOptimize(image.get());
    }
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

// The peak resident memory of one decode of path in a fresh process (this program run with
// --decode-peak), in MB; 0 when it could not be measured.
double decodePeakInAFreshProcess(const std::filesystem::path& path) {
    const std::string command = std::filesystem::read_symlink("/proc/self/exe").string() + " --decode-peak " + path.string();
    FILE* child = ::popen(command.c_str(), "r");
    double mb = 0;
    if (child && std::fscanf(child, "%lf", &mb) != 1) mb = 0;
    if (child) ::pclose(child);
    return mb;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--decode-peak") {
        gw::GWError error;
        auto image = gw::GWImage::decodeURLInProcess(argv[2], true, false, nullptr, &error);
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("%.1f\n", image ? double(usage.ru_maxrss) / 1024.0 : 0.0);
        return 0;
    }
    makeFixture();
    const auto realPhotos = makeRealPhotos();
    std::vector<std::pair<std::string, std::filesystem::path>> photos;
    for (const char* extension : kCardExtensions) {
        photos.emplace_back(std::string("card-") + extension, cardPath(extension));
        benchmark::RegisterBenchmark((std::string("BM_DecodeCardSamples/") + extension).c_str(), BM_DecodeCardSamples,
                                     cardPath(extension))
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0)
            ->UseRealTime();
    }
    for (const auto& path : realPhotos) photos.emplace_back(path.extension().string().substr(1), path);
    for (bool inThisProcess : {false, true})
        for (const auto& [name, path] : photos)
            benchmark::RegisterBenchmark(
                (std::string(inThisProcess ? "BM_DecodeRealPhotoInThisProcess/" : "BM_DecodeRealPhoto/") + name).c_str(),
                BM_DecodeRealPhoto, path, inThisProcess)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(2.0)
                ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double peer = reporter.times["BM_LibjpegTurboDecode8BitRGB/min_time:2.000/real_time"];
    double ours = reporter.times["BM_GWImageDecodeToWorkingSpaceFloat/min_time:2.000/real_time"];
    double floor = reporter.times["BM_FreshFloatImageFirstWrite/min_time:2.000/real_time"];
    if (peer > 0 && ours > 0)
        std::printf("24 MP JPEG: ours %.1f ms, libjpeg-turbo 8-bit %.1f ms, ratio %.2f (target <= 1.5); "
                    "first writes into a fresh float image alone: %.1f ms\n",
                    ours, peer, ours / peer, floor);
    std::printf("24 MP card decoded in a fresh process, peak resident memory:");
    for (const char* extension : kCardExtensions)
        std::printf(" %s %.0f MB", extension, decodePeakInAFreshProcess(cardPath(extension)));
    std::printf("\n");
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory: %.0f MB\n", double(usage.ru_maxrss) / 1024.0);
    if (!std::getenv("GW_KEEP_FIXTURE")) {
        std::filesystem::remove(fixturePath());
        for (const char* extension : kCardExtensions) std::filesystem::remove(cardPath(extension));
        std::filesystem::remove_all(realPhotoFolder());
    }
    return 0;
}
