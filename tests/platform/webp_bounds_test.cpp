// A WebP animation declares its canvas in a few bytes; composing it takes libwebp canvases of
// four bytes a pixel. One too large for the memory there is is refused saying so, not as
// damaged data.
#include <gtest/gtest.h>

#include <webp/decode.h>
#include <webp/encode.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/imaging/image_source.h"
#include "platform/large_buffer.h"

using namespace gw;

namespace webp_bounds {

using ByteVector = std::vector<uint8_t>;

void putLE(ByteVector& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

ByteVector chunk(const std::string& type, const ByteVector& body) {
    ByteVector out(type.begin(), type.end());
    putLE(out, body.size(), 4);
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2) out.push_back(0);
    return out;
}

// An animation of one 2 x 2 lossless frame on a canvas of width x height.
ByteVector animation(uint32_t width, uint32_t height) {
    const uint8_t rgb[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    uint8_t* encoded = nullptr;
    const size_t size = WebPEncodeLosslessRGB(rgb, 2, 2, 6, &encoded);
    const ByteVector frame(encoded + 12, encoded + size);  // its VP8L chunk
    WebPFree(encoded);
    ByteVector vp8x{0x02, 0, 0, 0};  // an animation
    putLE(vp8x, width - 1, 3);
    putLE(vp8x, height - 1, 3);
    ByteVector anim;
    putLE(anim, 0, 4);
    putLE(anim, 0, 2);
    ByteVector anmf;
    putLE(anmf, 0, 3);
    putLE(anmf, 0, 3);
    putLE(anmf, 1, 3);
    putLE(anmf, 1, 3);
    putLE(anmf, 100, 3);
    anmf.push_back(0);
    anmf.insert(anmf.end(), frame.begin(), frame.end());
    ByteVector body{'W', 'E', 'B', 'P'};
    for (const auto& c : {chunk("VP8X", vp8x), chunk("ANIM", anim), chunk("ANMF", anmf)})
        body.insert(body.end(), c.begin(), c.end());
    return chunk("RIFF", body);
}

}  // namespace webp_bounds

TEST(WebPBounds, AnAnimationWhoseCanvasTheMemoryCannotHoldIsRefusedSayingSo) {
    using namespace webp_bounds;
    setAvailableMemoryBytes(size_t(256) << 20);
    GWError smallError, largeError;
    auto small = ImageSource::createWithData(animation(64, 48))->createImage(&smallError);
    auto large = ImageSource::createWithData(animation(6000, 6000))->createImage(&largeError);
    setAvailableMemoryBytes(0);
    ASSERT_TRUE(small) << smallError.description;
    EXPECT_EQ(small->width, 64);
    EXPECT_EQ(small->height, 48);
    EXPECT_FALSE(large);
    for (const char* words : {"its animation is too large for the memory there is", "6000 x 6000 pixels"})
        EXPECT_NE(largeError.description.find(words), std::string::npos) << largeError.description;
}

// A still image is decoded straight into the bitmap, a lossy one's filtering on a thread of
// its own: the samples are the library's one-shot decode's, with and without alpha, and a
// file cut short fails.
TEST(WebPBounds, AStillImageDecodesToTheLibrarysSamples) {
    const int W = 37, H = 29;
    for (const bool alpha : {false, true})
        for (const bool lossless : {true, false}) {
            SCOPED_TRACE(std::string(alpha ? "RGBA" : "RGB") + (lossless ? " lossless" : " lossy"));
            const int channels = alpha ? 4 : 3;
            std::vector<uint8_t> pixels(size_t(W * H * channels));
            for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 37 % 251 + (i % channels) * 3);
            uint8_t* encoded = nullptr;
            const int stride = W * channels;
            const size_t size = alpha ? (lossless ? WebPEncodeLosslessRGBA(pixels.data(), W, H, stride, &encoded)
                                                  : WebPEncodeRGBA(pixels.data(), W, H, stride, 80, &encoded))
                                      : (lossless ? WebPEncodeLosslessRGB(pixels.data(), W, H, stride, &encoded)
                                                  : WebPEncodeRGB(pixels.data(), W, H, stride, 80, &encoded));
            ASSERT_GT(size, 0u);
            const std::vector<uint8_t> file(encoded, encoded + size);
            WebPFree(encoded);
            int w = 0, h = 0;
            uint8_t* reference = alpha ? WebPDecodeRGBA(file.data(), file.size(), &w, &h)
                                       : WebPDecodeRGB(file.data(), file.size(), &w, &h);
            ASSERT_TRUE(reference);
            const std::vector<uint8_t> expected(reference, reference + size_t(W * H * channels));
            WebPFree(reference);

            auto image = ImageSource::createWithData(file)->createImage();
            ASSERT_TRUE(image);
            ASSERT_EQ(image->layout.channels(), channels);
            std::vector<uint8_t> got;
            for (int64_t y = 0; y < image->height; ++y) got.insert(got.end(), image->row(y), image->row(y) + stride);
            EXPECT_EQ(got, expected);

            const std::vector<uint8_t> cut(file.begin(), file.begin() + ptrdiff_t(file.size() * 3 / 4));
            GWError error;
            EXPECT_FALSE(ImageSource::createWithData(cut)->createImage(&error));
        }
}
