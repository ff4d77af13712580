// A WebP animation declares its canvas in a few bytes; composing it takes libwebp canvases of
// four bytes a pixel. One too large for the memory there is is refused saying so, not as
// damaged data.
#include <gtest/gtest.h>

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
