/*
 * Limits face work to small boxes of the image and provides the masks, copies, blends and sums
 * computed over them. faceWindows turns the faces into disjoint boxes; regionPlane, splitPlane and
 * copyWindow fill buffers of a box's size, which the windowed blend, maskedMeanLuminance and
 * pasteWindow relate back to the image. Those buffers are packed at the window's width while image
 * rows step by the frame's width, so the two kinds of index must not be mixed. Parallel loops
 * split by row, and each row writes only its own output. The one piece of shared state is the
 * switch for whole-image windows.
 */
#include "effects/faces/face_effect_support.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/localization.h"
#include "platform/parallel.h"

namespace gw::faceeffects {

// Parameters keep the order of the rows. A separator takes a place in the array too, so inserting
// one shifts the positions of the rows behind it.
GWParameterArray makeParameters(std::initializer_list<Row> rows) {
    GWParameterArray parameters;
    for (const Row& row : rows) {
        if (!row.identifier) {
            parameters.push_back(GWSepparatorParameter::parameterWithName(row.key, false));
            continue;
        }
        const std::string name = row.literalName ? std::string(row.key) : localizedString(row.key);
        parameters.push_back(
            GWParameter::parameterWithName(name, row.minValue, row.maxValue, row.defaultValue, row.identifier));
    }
    return parameters;
}

Frame::Frame(const GWImage& image, const GWPreprocessor& preprocessor)
    : Extent{int(image.imageWidth()), int(image.imageHeight()),
             size_t(image.imageWidth()) * size_t(image.imageHeight())},
      crop(preprocessor.cropRect()),
      org(preprocessor.originalSize()),
      maskSize{double(image.imageWidth()), double(image.imageHeight())} {
    // A crop to half the photo's width gives s = 2, which doubles every result of Frame::radius; a
    // crop without width falls back to 1 instead of dividing by zero.
    const double cropWidth = preprocessor.cropRect().size.width;
    s = cropWidth > 0 ? float(preprocessor.originalSize().width / cropWidth) : 1.0f;
}

// w, h and count are derived from the box once, so a changed box needs a new Window, as in the
// merge below.
Window::Window(const grfx::PixelRect& b)
    : Extent{int(b.width()), int(b.height()), size_t(b.width()) * size_t(b.height())}, box(b) {}

namespace {
std::atomic<bool> wholeImageWindows{false};

// The upper bounds are exclusive: boxes over columns 0 to 10 and 10 to 20 only touch, share no
// pixel and stay separate.
bool overlap(const grfx::PixelRect& a, const grfx::PixelRect& b) {
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}
}  // namespace

void setWholeImageWindows(bool on) { wholeImageWindows = on; }

// The sizeScale given here should equal the one later given to regionPlane, since the boxes are
// measured for masks of that size.
std::vector<Window> faceWindows(const Frame& frame, const GWFaceArray& faces,
                                std::initializer_list<GWFace::Region> regions, float sizeScale, int64_t margin) {
    return faceWindows(frame, faces, [&](const GWFace& face) {
        return face.maskReach(regions, frame.crop, frame.org, frame.maskSize, 1.0f, sizeScale);
    }, margin);
}

std::vector<Window> faceWindows(const Frame& frame, const GWFaceArray& faces,
                                const std::function<faces::PixelBox(const GWFace&)>& reach, int64_t margin) {
    std::vector<Window> windows;
    for (size_t i = 0; i < faces.size(); ++i) {
        const faces::PixelBox r = reach(*faces[i]);
        // Grows the reach by the margin and clips it to the image: columns 5 to 40 with margin 10
        // in a frame 100 wide become 0 to 50.
        const grfx::PixelRect box =
            wholeImageWindows ? grfx::PixelRect{0, 0, frame.w, frame.h}
                              : grfx::PixelRect{std::max<int64_t>(0, r.x0 - margin), std::max<int64_t>(0, r.y0 - margin),
                                                std::min<int64_t>(frame.w, r.x1 + margin),
                                                std::min<int64_t>(frame.h, r.y1 + margin)};
        // The reach is tested by itself because the margin, or the whole-image switch, would turn
        // an empty one into a box with pixels.
        if (r.empty() || box.empty()) continue;
        windows.emplace_back(box).faces = {i};
    }
    // Merge until no two overlap: a merged box can reach a third one.
    for (bool merged = true; merged;) {
        // A merge changes the list under both inner loops, so they stop and the search starts
        // afresh. Each merge removes one window, which guarantees an end.
        merged = false;
        for (size_t i = 0; i < windows.size() && !merged; ++i)
            for (size_t j = i + 1; j < windows.size() && !merged; ++j)
                if (overlap(windows[i].box, windows[j].box)) {
                    const grfx::PixelRect &a = windows[i].box, &b = windows[j].box;
                    // a and b refer into the list, so the joined window is completed before
                    // windows[i] is overwritten.
                    Window joined({std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)});
                    joined.faces = windows[i].faces;
                    joined.faces.insert(joined.faces.end(), windows[j].faces.begin(), windows[j].faces.end());
                    std::sort(joined.faces.begin(), joined.faces.end());
                    windows[i] = std::move(joined);
                    windows.erase(windows.begin() + ptrdiff_t(j));
                    merged = true;
                }
    }
    // Disjoint windows cannot share their first pixel, so y0 and x0 together settle the order
    // without ties.
    std::sort(windows.begin(), windows.end(), [](const Window& a, const Window& b) {
        return a.box.y0 != b.box.y0 ? a.box.y0 < b.box.y0 : a.box.x0 < b.box.x0;
    });
    return windows;
}

grfx::Plane regionPlane(const Frame& frame, const Window& window, const GWFaceArray& faces, GWFace::Region region,
                        float sizeScale) {
    // All faces draw into this one plane, so it has to start at zero.
    grfx::Plane plane = zeroPlane(window);
    for (const auto& face : faces)
        face->drawMaskF(region, window.target(plane.data()), frame.crop, frame.org, frame.maskSize, 1.0f, sizeScale);
    return plane;
}

// No clipping happens here: the box must lie inside the frame, as the boxes from faceWindows do. A
// pixel is 16 bytes, four floats.
grfx::AlignedImage copyWindow(const float* argb, const Frame& frame, const Window& window) {
    grfx::AlignedImage copy(window.w, window.h);
    const size_t row = size_t(window.w) * 16;
    parallelFor(size_t(window.h), [&](size_t y) {
        std::memcpy(copy.data() + y * size_t(window.w) * 4,
                    argb + ((size_t(window.box.y0) + y) * size_t(frame.w) + size_t(window.box.x0)) * 4, row);
    });
    return copy;
}

// Overwrites the full box, margin included. Since windows from faceWindows are disjoint, pasting
// one never disturbs another.
void pasteWindow(const float* pixels, float* argb, const Frame& frame, const Window& window) {
    const size_t row = size_t(window.w) * 16;
    parallelFor(size_t(window.h), [&](size_t y) {
        std::memcpy(argb + ((size_t(window.box.y0) + y) * size_t(frame.w) + size_t(window.box.x0)) * 4,
                    pixels + y * size_t(window.w) * 4, row);
    });
}

bool beginRetouch(const GWImagePtr& input, const GWImagePtr& output, const GWPreprocessor& preprocessor) {
    // Compares the buffers rather than the image objects, because memcpy must not run on one
    // buffer as both source and destination. The copy is made without faces too, so a caller that
    // stops then leaves a valid output.
    if (input->data() != output->data())
        std::memcpy(output->data(), input->data(), size_t(input->imageWidth()) * size_t(input->imageHeight()) * 16);
    return !preprocessor.faces().empty();
}

grfx::Plane zeroPlane(const Extent& extent) {
    grfx::Plane plane(extent.w, extent.h);
    std::fill(plane.data(), plane.data() + extent.count, 0.0f);
    return plane;
}

namespace {
// dst = base + (target - base) x amount x mask over h rows of w pixels; row y of base and dst
// starts at base(y) and dst(y), mask and target index the rows packed.
template <class BaseRow, class DstRow, class Target>
void blendRows(BaseRow base, DstRow dst, size_t w, size_t h, const float* mask, float amount, const Target& target) {
    parallelFor(h, [&](size_t y) {
        const float* b = base(y);
        float* d = dst(y);
        for (size_t x = 0; x < w; ++x) {
            const size_t i = y * w + x;
            const float m = amount * mask[i];
            // A zero weight also skips the call to target, so its cost arises only under the mask.
            if (m == 0.0f) {
                // Outside every mask the base stays bit for bit.
                if (d != b) std::memcpy(d + x * 4 + 1, b + x * 4 + 1, 12);
                continue;
            }
            // The target goes through a temporary, so it may be read from the very pixel being
            // written. Base 0.4, target 0.8, amount 0.5 and mask 0.5 give a weight of 0.25 and the
            // result 0.5.
            float t[3];
            target(i, b + x * 4, t);
            for (size_t c = 1; c < 4; ++c) d[x * 4 + c] = b[x * 4 + c] + (t[c - 1] - b[x * 4 + c]) * m;
        }
    });
}
}  // namespace

void blendThroughMask(const float* base, const float* target, float* dst, const float* mask, float amount,
                      const Extent& frame) {
    const size_t w = size_t(frame.w);
    blendRows([&](size_t y) { return base + y * w * 4; }, [&](size_t y) { return dst + y * w * 4; }, w,
              size_t(frame.h), mask, amount,
              [&](size_t i, const float*, float* rgb) { std::memcpy(rgb, target + i * 4 + 1, 12); });
}

void blendThroughMask(const float* base, float* dst, const float* mask, float amount, const Frame& frame,
                      const Window& window, const TargetPixel& target) {
    // Float index of the box's first pixel: for a frame 100 wide and a box at column 10, row 5 it
    // is (5 x 100 + 10) x 4 = 2040. target is called from several rows at once and must tolerate
    // that.
    const size_t offset = (size_t(window.box.y0) * size_t(frame.w) + size_t(window.box.x0)) * 4, row = size_t(frame.w) * 4;
    blendRows([&](size_t y) { return base + offset + y * row; }, [&](size_t y) { return dst + offset + y * row; },
              size_t(window.w),
              size_t(window.h), mask, amount, target);
}

float maskedMeanLuminance(const std::vector<Window>& windows, const std::vector<MaskedPlane>& planes) {
    double sum = 0, weight = 0;
    if (windows.empty()) return 0.0f;
    int64_t top = windows.front().box.y0, bottom = windows.front().box.y1;
    for (const Window& w : windows) top = std::min(top, w.box.y0), bottom = std::max(bottom, w.box.y1);
    std::vector<size_t> order(windows.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Within one image row, disjoint windows sorted by x0 are met from left to right.
    // Floating-point sums depend on their order, so this loop must stay serial and go row by row
    // to reproduce the whole-image sum.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return windows[a].box.x0 < windows[b].box.x0; });
    for (int64_t y = top; y < bottom; ++y)
        for (size_t k : order) {
            const Window& w = windows[k];
            if (y < w.box.y0 || y >= w.box.y1) continue;
            const size_t first = size_t(y - w.box.y0) * size_t(w.w);
            const float* mask = planes[k].mask + first;
            const float* argb = planes[k].argb + first * 4;
            for (size_t x = 0; x < size_t(w.w); ++x) {
                if (mask[x] == 0.0f) continue;
                const float* p = argb + x * 4;
                // Pixels of mean 0.2 at mask 1 and 0.8 at mask 0.5 add up to 0.6 over a weight of
                // 1.5, so the result is 0.4.
                sum += double((p[1] + p[2] + p[3]) / 3.0f * mask[x]);
                weight += double(mask[x]);
            }
        }
    return float(weight != 0.0 ? sum / weight : sum);
}

grfx::Plane splitPlane(const float* argb, const Frame& frame, const Window& window, int channel) {
    grfx::Plane plane(window.w, window.h);
    const size_t w = size_t(window.w);
    auto fill = [&](auto value) {
        parallelFor(size_t(window.h), [&](size_t y) {
            const float* row = argb + ((size_t(window.box.y0) + y) * size_t(frame.w) + size_t(window.box.x0)) * 4;
            float* out = plane.data() + y * w;
            for (size_t x = 0; x < w; ++x) out[x] = value(row + x * 4);
        });
    };
    // The channel is chosen once, outside the pixel loop. Any value other than 0 and 1 yields Cr.
    if (channel == 0) fill(lumaY);
    else if (channel == 1) fill(chromaCb);
    else fill(chromaCr);
    return plane;
}

YCbCrPlanes splitPlanes(const float* argb, const Extent& frame) {
    YCbCrPlanes planes{grfx::Plane(frame.w, frame.h), grfx::Plane(frame.w, frame.h), grfx::Plane(frame.w, frame.h)};
    const size_t w = size_t(frame.w);
    parallelFor(size_t(frame.h), [&](size_t y) {
        for (size_t i = y * w, end = i + w; i < end; ++i)
            splitYCbCr(argb + i * 4, planes.Y.data()[i], planes.Cb.data()[i], planes.Cr.data()[i]);
    });
    return planes;
}

}  // namespace gw::faceeffects
