// Decoding a 24-megapixel JPEG into the float working-space image, beside libjpeg-turbo's own
// decode of the same file to 8-bit RGB. The ratio is the cost of our float conversion,
// colour transform and bookkeeping on top of the codec.
//
// Then one real photo in every format the program reads: the Canon EOS 30D RAW file as it
// is, the same camera's mosaic written as a DNG (lossless JPEG), and LibRaw's rendering of it
// (8.2 MP, 8 bits, sRGB) written by our own writers as JPEG, PNG, TIFF, WebP, HEIF and
// JPEG 2000. Each is decoded the way the program opens a photo (GWImage::imageWithPath, through
// the decode worker), so the figures of two builds side by side show what a change of the
// decode road costs; and again in this process, the worker's own decode without the worker.
//
// The 24 MP test card is decoded the same two ways as an 8-bit TIFF and as OpenEXR (half
// floats, ZIP and PIZ), with the peak resident memory of each decode in this process.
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

#include "bench_photos.h"
#include "image/GWImage.h"
#include "image/dng_fixture.h"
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

// The test card's 8-bit sRGB pixels, kept for the other formats written of it.
std::vector<uint8_t>& testCard() {
    static std::vector<uint8_t> rgb;
    return rgb;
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
    testCard() = std::move(rgb);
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
    return files;
}

// Through the decode worker, as the program opens a photo; or in this process, as the worker
// itself decodes (the difference is what the worker costs), with the process's peak resident
// memory during it.
void BM_DecodeRealPhoto(benchmark::State& state, std::filesystem::path path, bool inThisProcess) {
    gwbench::peakAndReset();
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
    state.counters["peak_MB"] = gwbench::peakAndReset();
    state.SetLabel(std::to_string(std::filesystem::file_size(path) / 1024) + " KB");
}

std::filesystem::path testCardFolder() {
    return std::filesystem::temp_directory_path() / ("gw-bench-decode-card-" + std::to_string(::getpid()));
}

// The 24 MP test card as an 8-bit TIFF (our writer, LZW) and as OpenEXR of half floats (its
// sRGB samples made linear; Rec. 709 primaries are sRGB's) with ZIP and PIZ compression.
std::vector<std::filesystem::path> makeTestCardFiles() {
    std::vector<std::filesystem::path> files;
    std::vector<uint8_t>& rgb = testCard();
    if (rgb.empty()) return files;
    const auto folder = testCardFolder();
    std::filesystem::create_directories(folder);
    gw::PlatformImage image;
    image.width = kWidth, image.height = kHeight;
    image.colorSpace = gw::ColorProfile::sRGB();
    image.bytesPerRow = size_t(kWidth) * 3;
    if (image.allocate()) {
        std::memcpy(image.pixels.get(), rgb.data(), rgb.size());
        if (auto bytes = gw::ImageDestination::encode(image, gw::ImageType::kTIFF, gw::Value())) {
            files.push_back(folder / "card.tiff");
            std::ofstream(files.back(), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.value().data()), std::streamsize(bytes.value().size()));
        }
    }
    float linear[256];
    for (int i = 0; i < 256; ++i) {
        const double v = i / 255.0;
        linear[i] = float(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    std::vector<Imf::Rgba> pixels(size_t(kWidth) * kHeight);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = Imf::Rgba(linear[rgb[i * 3]], linear[rgb[i * 3 + 1]], linear[rgb[i * 3 + 2]], 1.0f);
    for (const auto& [compression, name] :
         {std::pair{Imf::ZIP_COMPRESSION, "card-zip.exr"}, std::pair{Imf::PIZ_COMPRESSION, "card-piz.exr"}}) {
        files.push_back(folder / name);
        Imf::RgbaOutputFile out(files.back().c_str(), Imf::Header(kWidth, kHeight, 1, Imath::V2f(0, 0), 1,
                                                                  Imf::INCREASING_Y, compression),
                                Imf::WRITE_RGB);
        out.setFrameBuffer(pixels.data(), 1, kWidth);
        out.writePixels(kHeight);
    }
    rgb = {};
    return files;
}

// The codec alone: the file's samples as its reader hands them to the converter.
void BM_DecodeTestCardSamples(benchmark::State& state, std::filesystem::path path) {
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

int main(int argc, char** argv) {
    makeFixture();
    const auto realPhotos = makeRealPhotos();
    const auto testCardFiles = makeTestCardFiles();
    for (bool inThisProcess : {false, true})
        for (const auto& path : testCardFiles)
            benchmark::RegisterBenchmark(
                (std::string(inThisProcess ? "BM_DecodeTestCardInThisProcess/" : "BM_DecodeTestCard/") +
                 path.filename().string())
                    .c_str(),
                BM_DecodeRealPhoto, path, inThisProcess)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(2.0)
                ->UseRealTime();
    for (const auto& path : testCardFiles)
        benchmark::RegisterBenchmark(("BM_DecodeTestCardSamples/" + path.filename().string()).c_str(),
                                     BM_DecodeTestCardSamples, path)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0)
            ->UseRealTime();
    for (bool inThisProcess : {false, true})
        for (const auto& path : realPhotos)
            benchmark::RegisterBenchmark((std::string(inThisProcess ? "BM_DecodeRealPhotoInThisProcess/" : "BM_DecodeRealPhoto/") +
                                          path.extension().string().substr(1))
                                             .c_str(),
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
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory: %.0f MB\n", double(usage.ru_maxrss) / 1024.0);
    if (!std::getenv("GW_KEEP_FIXTURE")) {
        std::filesystem::remove(fixturePath());
        std::filesystem::remove_all(realPhotoFolder());
        std::filesystem::remove_all(testCardFolder());
    }
    return 0;
}
