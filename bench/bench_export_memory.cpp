// The memory a whole enhance and export holds per pixel of the photo, the figure the export's
// memory refusal uses: `gwprobe enhance` of a JPEG and a 16-bit TIFF at 48 and 96 MP and of
// the Canon RAW, each as a child process whose peak resident memory comes from wait4. A
// kind's bytes per pixel is the whole peak of its 96 MP photo over its pixels: the program's
// own part (code, face models, caches sized by the memory the machine has) is counted in, as
// a photo that large needs it too; the growth from 48 to 96 MP is printed beside it. For the
// RAW, of which there is one: the JPEG's figure and what its peak holds above a JPEG of its
// size, per pixel (the RAW decode's own buffers). Then the largest photo of each kind this
// machine takes now: the memory available (within the process's control groups) over those
// bytes.
//
//   bench_export_memory [--gwprobe PATH] [--runs N] [--keep]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_whole_job.h"
#include "image/GWImageUtils.h"
#include "platform/file_io.h"
#include "platform/imaging/image_destination.h"
#include "platform/imaging/image_source.h"
#include "platform/large_buffer.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kRAW = "/usr/share/doc/rawtran/IMG_5952.CR2";

// The JPEG's pixels widened to 16 bits, written as an uncompressed TIFF.
bool write16BitTIFF(const fs::path& jpeg, const fs::path& tiff) {
    auto source = gw::ImageSource::createWithPath(jpeg);
    auto eight = source ? source->createImage() : nullptr;
    if (!eight) return false;
    gw::PlatformImage sixteen = eight->format();
    sixteen.bitsPerComponent = 16;
    sixteen.layout.bytesPerSample = 2;
    if (!sixteen.allocate()) return false;
    const size_t samples = size_t(eight->width) * eight->layout.bytesPerPixel();
    for (int64_t y = 0; y < eight->height; ++y) {
        auto* out = reinterpret_cast<uint16_t*>(sixteen.row(y));
        for (size_t i = 0; i < samples; ++i) out[i] = uint16_t(eight->row(y)[i] * 257);
    }
    eight.reset();
    gw::Value properties = gw::ValueDictionary{};
    properties["{TIFF}"] = gw::ValueDictionary{{"Compression", int64_t(1)}};
    auto bytes = gw::ImageDestination::encode(sixteen, gw::ImageType::kTIFF, properties);
    return bytes && !gw::writeFileAtomically(tiff, *bytes);
}

}  // namespace

int main(int argc, char** argv) {
    const gwbench::ChildRunOptions options = gwbench::parseChildRunOptions(argc, argv);
    const fs::path work = fs::temp_directory_path() / ("glintwell_bench_export_memory_" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    for (const char* v : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
        setenv(v, (work / "home" / v).c_str(), 1);
    const struct {
        const char* name;
        int width, height;
    } sizes[] = {{"48", 8000, 6000}, {"96", 12000, 8000}};
    const gw::Size rawSize = gw::GWImageUtils::sizeForImageWithPath(kRAW);
    const fs::path likeRAW = work / "as-large-as-the-raw.jpg";
    if (rawSize.width <= 0 || !gwbench::writeEnlargedJPEG(likeRAW, int(rawSize.width), int(rawSize.height))) {
        std::fprintf(stderr, "cannot read %s\n", kRAW);
        return 1;
    }
    for (const auto& size : sizes) {
        const fs::path jpeg = work / (std::string(size.name) + ".jpg");
        if (!gwbench::writeEnlargedJPEG(jpeg, size.width, size.height) ||
            !write16BitTIFF(jpeg, work / (std::string(size.name) + ".tif"))) {
            std::fprintf(stderr, "cannot make the photos\n");
            return 1;
        }
    }
    // The median peak of the runs of one photo, in bytes; its pixels.
    auto peak = [&](const fs::path& photo, double* pixels) {
        const gw::Size size = gw::GWImageUtils::sizeForImageWithPath(photo);
        *pixels = size.width * size.height;
        std::vector<double> peaks;
        for (int run = 0; run < options.runs; ++run) {
            const fs::path out = work / "out";
            const auto r = gwbench::runChild({options.gwprobe.string(), "enhance", photo.string(), "--out", out.string()},
                                             work / "gwprobe.log", true);
            fs::remove_all(out);
            if (!r.ok) return -1.0;
            peaks.push_back(r.peakMB * 1048576.0);
        }
        return gwbench::median(peaks);
    };
    const size_t available = gw::availableMemoryBytes();
    std::printf("memory available now: %.2f GB\n", double(available) / (1 << 30));
    std::printf("%-6s %-28s %10s %14s\n", "kind", "photo", "megapixels", "peak RSS MB");
    const struct {
        const char* kind;
        std::vector<fs::path> photos;
    } kinds[] = {{"JPEG", {work / "48.jpg", work / "96.jpg"}},
                 {"TIFF", {work / "48.tif", work / "96.tif"}},
                 {"RAW", {likeRAW, kRAW}}};
    struct Figure {
        const char* kind;
        double perPixel, growth;
    };
    std::vector<Figure> figures;
    int status = 0;
    for (const auto& k : kinds) {
        std::vector<std::pair<double, double>> points;  // pixels, peak
        for (const auto& photo : k.photos) {
            double pixels = 0;
            const double bytes = peak(photo, &pixels);
            std::printf("%-6s %-28s %10.1f %14.0f%s\n", k.kind, photo.filename().c_str(), pixels / 1e6,
                        bytes / 1048576.0, bytes < 0 ? "  (failed)" : "");
            if (bytes < 0 || pixels <= 0) status = 1;
            else points.emplace_back(pixels, bytes);
        }
        if (points.size() < 2) continue;
        if (std::strcmp(k.kind, "RAW") == 0 && !figures.empty()) {  // the JPEG's figure and the RAW decode's own
            const double extra = std::max(0.0, points[1].second - points[0].second) / points[1].first;
            figures.push_back({k.kind, figures.front().perPixel + extra, figures.front().growth + extra});
        } else {
            figures.push_back({k.kind, points[1].second / points[1].first,
                               (points[1].second - points[0].second) / (points[1].first - points[0].first)});
        }
    }
    std::printf("\n%-6s %14s %22s %22s\n", "kind", "bytes/pixel", "growth 48-96 MP B/px", "largest taken now MP");
    for (const auto& f : figures)
        std::printf("%-6s %14.1f %22.1f %22.0f\n", f.kind, f.perPixel, f.growth,
                    available == SIZE_MAX ? 0.0 : double(available) / f.perPixel / 1e6);
    if (!options.keep) fs::remove_all(work);
    return status;
}
