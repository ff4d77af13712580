#pragma once
// Bitmaps and read-back helpers for the export tests.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "platform/imaging/image_source.h"

namespace gw::testing {

// The logger and the caches write below a temporary home of this process, never the real one.
inline const bool kExportTestHome = [] {
    const auto home = std::filesystem::temp_directory_path() / ("gw-export-home-" + std::to_string(::getpid()));
    for (const char* v : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) ::setenv(v, (home / v).c_str(), 1);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(
            std::filesystem::temp_directory_path() / ("gw-export-home-" + std::to_string(::getpid())), ec);
    });
    return true;
}();

// An 8- or 16-bit sRGB bitmap: red follows x, green follows y, blue is constant.
inline std::shared_ptr<PlatformImage> gradientBitmap(int64_t w, int64_t h, int bits = 8) {
    auto image = std::make_shared<PlatformImage>();
    image->width = w, image->height = h, image->bitsPerComponent = bits;
    image->layout = {ColorModel::RGB, bits / 8, PixelLayout::Alpha::None};
    image->colorSpace = ColorProfile::sRGB();
    EXPECT_TRUE(image->allocate());
    const double top = bits == 16 ? 65535.0 : 255.0;
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const double t = c == 0 ? double(x) / double(std::max<int64_t>(w - 1, 1))
                                 : c == 1 ? double(y) / double(std::max<int64_t>(h - 1, 1)) : 0.25;
                const auto v = uint16_t(std::lround(t * top));
                uint8_t* p = image->row(y) + (size_t(x) * 3 + size_t(c)) * size_t(bits / 8);
                if (bits == 16)
                    std::memcpy(p, &v, 2);
                else
                    *p = uint8_t(v);
            }
    return image;
}

inline std::set<std::string> fileNames(const std::filesystem::path& folder) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
}

// Width and height of an image file as our reader sees them; (0, 0) when unreadable.
inline std::pair<int64_t, int64_t> imageSize(const std::filesystem::path& path) {
    auto source = ImageSource::createWithPath(path);
    if (!source || source->properties().isNull()) return {0, 0};
    return {source->properties()["PixelWidth"].toInt(), source->properties()["PixelHeight"].toInt()};
}

// A folder with no room left: a 64 KB memory filesystem mounted at path and filled. Mounting
// needs the right to (the superuser's); without it ok() is false.
class FullFolder {
public:
    explicit FullFolder(std::filesystem::path path) : path_(std::move(path)) {
        std::filesystem::create_directories(path_);
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=64k") == 0;
        if (!mounted_) return;
        const int fd = ::open((path_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const std::string block(4096, 'f');
        while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
        }
        if (fd >= 0) ::close(fd);
    }
    ~FullFolder() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    FullFolder(const FullFolder&) = delete;
    FullFolder& operator=(const FullFolder&) = delete;
    bool ok() const { return mounted_; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    bool mounted_ = false;
};

}  // namespace gw::testing
