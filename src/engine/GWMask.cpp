// The mask's buffers, edit groups, undo, fills, archive and snapshot.
#include "engine/GWMask.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/GWImageProcessingQueue.h"
#include "engine/GWUndoManager.h"
#include "image/GWCropDescription.h"
#include "image/GWImageUtils.h"
#include "platform/imaging/image_source.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/parallel.h"
#include "platform/queue.h"

namespace gw {

// Keeps an 8-bit mask in equally sized buffers and turns edits into undo steps. Opening a group
// copies the committed data_ into blend_; the edit changes blend_, and closing the group copies it
// back to data_ and clears session_. Undo bytes are read from data_ inside bounds_, so the bounds
// must be set after the group opens and before it closes. The Locked helpers expect to run on the
// image-processing queue already. While firstLayerMode_ is set, the mask stands for a plain full
// fill, which archive and snapshot handle separately.
const char* const GWMaskDidChangeNotification = "GWMaskDidChangeNotification";

namespace {

// The sides are checked before the product, so the casts are defined and the product stays within
// 2^32. The pixel limit is the tighter one: 65536 x 8192 is exactly 2^29 and passes, 65536 x 8193
// does not.
bool acceptableSize(double w, double h) {
    if (!std::isfinite(w) || !std::isfinite(h) || w < 1 || h < 1) return false;
    if (w > double(GWMask::kMaxSide) || h > double(GWMask::kMaxSide)) return false;
    return int64_t(w) * int64_t(h) <= GWMask::kMaxPixels;
}

}  // namespace

// A refused size leaves the mask untouched. An accepted one zeroes all three buffers, so they have
// the same length and one pixel index serves them all.
bool GWMask::allocate(int64_t width, int64_t height) {
    if (!acceptableSize(double(width), double(height))) return false;
    width_ = width;
    height_ = height;
    const size_t n = size_t(width) * size_t(height);
    data_.assign(n, 0);
    session_.assign(n, 0);
    blend_.assign(n, 0);
    return true;
}

// Fractions are cut off, so 100.9 x 50.2 gives a mask of 100 x 50.
GWMaskPtr GWMask::initWithSize(Size size) {
    if (!acceptableSize(size.width, size.height)) return nullptr;
    auto mask = std::make_shared<GWMask>();
    if (!mask->allocate(int64_t(size.width), int64_t(size.height))) return nullptr;
    return mask;
}

// Delivery is asynchronous on the main queue, so observers may find the mask already changed
// further. A mask destroyed in the meantime posts nothing.
void GWMask::post(const Value& userInfo) {
    std::weak_ptr<GWMask> weak = weak_from_this();
    mainQueue().async([weak, userInfo] {
        if (auto self = weak.lock()) NotificationCenter::defaultCenter().post(GWMaskDidChangeNotification, self.get(), userInfo);
    });
}

// The action gets the mask as an argument and should not capture it, or the weak reference below
// would lose its purpose.
void GWMask::registerUndo(std::function<void(GWMask&)> action) {
    // Weakly held: the undo stack may outlive the mask.
    std::weak_ptr<GWMask> weak = weak_from_this();
    GWUndoManager::registerWithCurrent([weak, action = std::move(action)] {
        if (auto self = weak.lock()) action(*self);
    });
}

void GWMask::runNoUndoBlock(const std::function<void()>& block) {
    const bool previous = prepareUndo_;
    prepareUndo_ = false;
    block();
    // Restores the earlier value instead of true, so a block nested in another one does not switch
    // undo back on too early.
    prepareUndo_ = previous;
}

// ---- edit groups

void GWMask::beginGroupingLocked() {
    // A second begin joins the open group; resetting here would lose its bounds and strokes.
    if (isGrouping_) return;
    // The first painted stroke replaces the full fill, so its base becomes empty. Erasing keeps
    // the 255s, as it needs something to take away from.
    if (firstLayerMode_ && !eraseMode) std::fill(data_.begin(), data_.end(), 0);
    bounds_ = GWMaskBounds{};
    // The painting code reads a last point of (0, 0) as the start of a stroke and then paints a
    // single dab.
    lastPoint_ = Point{};
    isGrouping_ = true;
    // Dabs write only the pixels they cover, so the rest of the result must already equal the
    // base.
    blend_ = data_;
}

void GWMask::beginGrouping() {
    runSynchronouslyOnImageProcessingQueue([this] { beginGroupingLocked(); });
}

void GWMask::endGroupingLocked() {
    if (!isGrouping_) return;
    isGrouping_ = false;
    if (firstLayerMode_) {
        firstLayerMode_ = false;
        // The state before this group was a uniform fill, so undo can recreate it with fillMask
        // and no bytes need to be kept.
        registerUndo([](GWMask& m) { m.fillMask(); });
        data_ = blend_;
        std::fill(session_.begin(), session_.end(), 0);
        return;
    }
    ValueData undo;
    const GWMaskBounds b = bounds_;
    // Has to come before data_ takes over the result, because the old bytes are read from data_.
    if (prepareUndo_) undo = undoDataLocked();
    data_ = blend_;
    std::fill(session_.begin(), session_.end(), 0);
    // Undoing goes through setUndoData, which ends a group itself and so registers the opposite
    // step; that is how redo comes about.
    if (prepareUndo_) registerUndo([undo, b](GWMask& m) { m.setUndoData(undo, b); });
}

void GWMask::endGrouping() {
    runSynchronouslyOnImageProcessingQueue([this] { endGroupingLocked(); });
}

// Packs the base rows inside the bounds without gaps. Bounds of 10..30 by 5..15 give 10 rows of 20
// bytes, 200 in all, and empty bounds give no data.
ValueData GWMask::undoDataLocked() const {
    const GWMaskBounds b = bounds_;
    if (b.empty()) return {};
    const size_t rowBytes = size_t(b.maxX - b.minX);
    ValueData out(rowBytes * size_t(b.maxY - b.minY));
    for (int64_t y = b.minY; y < b.maxY; ++y)
        std::memcpy(&out[size_t(y - b.minY) * rowBytes], &data_[size_t(y) * size_t(width_) + size_t(b.minX)], rowBytes);
    return out;
}

ValueData GWMask::getUndoData() {
    ValueData out;
    runSynchronouslyOnImageProcessingQueue([&] { out = undoDataLocked(); });
    return out;
}

void GWMask::setUndoData(const ValueData& data, GWMaskBounds rect) {
    runSynchronouslyOnImageProcessingQueue([&] {
        const bool inside = rect.minX >= 0 && rect.minY >= 0 && rect.maxX <= width_ && rect.maxY <= height_;
        const size_t rowBytes = rect.empty() ? 0 : size_t(rect.maxX - rect.minX);
        // The copy below trusts these numbers, so a rectangle outside the mask or a wrong byte
        // count is turned away before any buffer changes.
        if (!rect.empty() && (!inside || data.size() != rowBytes * size_t(rect.maxY - rect.minY))) {
            GWLOG(kGWLogLevelError, "mask undo data does not fit its rectangle");
            return;
        }
        beginGroupingLocked();
        // Set after the group opens, since opening resets the bounds. Closing then saves the
        // current base under the same rectangle for the opposite step.
        bounds_ = rect;
        if (!rect.empty())
            for (int64_t y = rect.minY; y < rect.maxY; ++y)
                std::memcpy(&blend_[size_t(y) * size_t(width_) + size_t(rect.minX)],
                            &data[size_t(y - rect.minY) * rowBytes], rowBytes);
        endGroupingLocked();
    });
    post();
}

// ---- fills

void GWMask::fillLocked() {
    std::fill(blend_.begin(), blend_.end(), 255);
    std::fill(data_.begin(), data_.end(), 255);
}

void GWMask::fillMask() {
    runSynchronouslyOnImageProcessingQueue([this] {
        // The fill touches every pixel, so the undo data is a copy of the whole base: 12,000,000
        // bytes for a 4000 x 3000 mask.
        bounds_ = GWMaskBounds{0, 0, int32_t(width_), int32_t(height_)};
        ValueData undo;
        if (prepareUndo_) undo = undoDataLocked();
        fillLocked();
        firstLayerMode_ = true;
        if (prepareUndo_) {
            const GWMaskBounds b = bounds_;
            registerUndo([undo, b](GWMask& m) { m.setUndoData(undo, b); });
        }
    });
    post();
}

void GWMask::setFirstLayerMode(bool mode) {
    if (mode == firstLayerMode_) return;
    // Leaving the mode keeps the pixels; only the next group changes, as it no longer starts from
    // an emptied base.
    if (!mode) {
        firstLayerMode_ = false;
        return;
    }
    // Unlike fillMask, this fill registers no undo step.
    runSynchronouslyOnImageProcessingQueue([this] {
        fillLocked();
        firstLayerMode_ = true;
    });
    post();
}

void GWMask::invert() {
    bool wasFirstLayer = false;
    bool undo = false;
    // On the processing queue as a whole: a queued stroke must not land between the steps.
    runSynchronouslyOnImageProcessingQueue([&] {
        wasFirstLayer = firstLayerMode_;
        // Cleared before the group opens; otherwise the base would be zeroed and the inverse of a
        // full mask would come out full instead of empty.
        firstLayerMode_ = false;
        beginGroupingLocked();
        const size_t n = blend_.size();
        parallelForRange(n, [&](size_t a, size_t b) {
            for (size_t i = a; i < b; ++i) blend_[i] = uint8_t(255 - data_[i]);
        }, 1 << 16);
        // The bounds are still empty after a fresh begin, so the group's own undo step would
        // restore nothing. A fitting one is registered below.
        runNoUndoBlock([&] { endGroupingLocked(); });
        // Read after the block has restored the flag, so it is the caller's setting.
        undo = prepareUndo_;
    });
    post();
    if (undo) {
        if (wasFirstLayer)
            registerUndo([](GWMask& m) { m.fillMask(); });
        else
            registerUndo([](GWMask& m) { m.invert(); });
    }
}

void GWMask::clear() {
    runSynchronouslyOnImageProcessingQueue([this] {
        beginGroupingLocked();
        std::fill(blend_.begin(), blend_.end(), 0);
        // Only blend_ has been zeroed, so scanning data_ still finds the old content, and the undo
        // step keeps just the rectangle that held something.
        findMinMaxRect();
        endGroupingLocked();
    });
    post();
}

void GWMask::findMinMaxRect() {
    runSynchronouslyOnImageProcessingQueue([this] {
        // One result per row, combined afterwards: no shared minimum or maximum is written
        // by two rows at once.
        struct Row {
            int32_t minX = INT32_MAX, maxX = 0;
        };
        std::vector<Row> rows(static_cast<size_t>(height_));
        parallelFor(size_t(height_), [&](size_t y) {
            const uint8_t* p = &data_[y * size_t(width_)];
            Row r;
            for (int64_t x = 0; x < width_; ++x)
                if (p[x]) {
                    // The first hit fixes the minimum and each later one moves the exclusive
                    // maximum: pixels 10 to 19 give 10 and 20. INT32_MAX marks a row without any.
                    if (r.minX == INT32_MAX) r.minX = int32_t(x);
                    r.maxX = int32_t(x + 1);
                }
            rows[y] = r;
        });
        GWMaskBounds b;
        for (size_t y = 0; y < rows.size(); ++y) {
            if (rows[y].minX == INT32_MAX) continue;
            b.minX = std::min(b.minX, rows[y].minX);
            b.maxX = std::max(b.maxX, rows[y].maxX);
            b.minY = std::min(b.minY, int32_t(y));
            b.maxY = std::max(b.maxY, int32_t(y + 1));
        }
        // A mask without any set pixel leaves the default bounds, which count as empty.
        bounds_ = b;
    });
}

// ---- archive and copy

void GWMask::encodeWithCoder(KeyedArchiver& coder) const {
    coder.encodeBool("_firstLayerMode", firstLayerMode_);
    coder.encodeSize("_size", size());
    // A first-layer mask stores no pixels, since decoding fills it again. Otherwise the committed
    // base is written, without the strokes of an open group.
    if (!firstLayerMode_) coder.encodeData("_data", data_);
}

bool GWMask::initWithCoder(KeyedUnarchiver& coder) {
    const Size s = coder.decodeSize("_size");
    if (coder.error() || !allocate(int64_t(s.width), int64_t(s.height))) {
        GWLOG(kGWLogLevelError, "archived mask of size %s refused", toString(s).c_str());
        return false;
    }
    if (coder.decodeBool("_firstLayerMode")) {
        fillLocked();
        firstLayerMode_ = true;
        return !coder.error();
    }
    ValueData bytes = coder.decodeData("_data");
    // The length must match the decoded size exactly, because later code indexes the buffer by
    // width and height without checking.
    if (coder.error() || bytes.size() != data_.size()) {
        GWLOG(kGWLogLevelError, "archived mask holds %zu bytes for %lld x %lld", bytes.size(), (long long)width_,
              (long long)height_);
        return false;
    }
    data_ = std::move(bytes);
    // Readers see blend_, which would stay all zero without this copy.
    blend_ = data_;
    return true;
}

// Brush settings, photo, bounds and group state are not taken over, so the copy starts with their
// defaults and no open group.
GWMaskPtr GWMask::copy() const {
    auto m = std::make_shared<GWMask>();
    runSynchronouslyOnImageProcessingQueue([&] {
        m->width_ = width_;
        m->height_ = height_;
        m->data_ = data_;
        m->session_ = session_;
        m->blend_ = blend_;
        m->firstLayerMode_ = firstLayerMode_.load();
    });
    return m;
}

// ---- snapshot

std::shared_ptr<PlatformImage> GWMask::snapshotScaledToSize(Size S, double angle,
                                                             const GWCropDescriptionPtr& C) const {
    const Size ref = C ? C->cropRect().size : size();
    if (ref.width == 0 && ref.height == 0) return nullptr;
    // The smaller ratio makes the picture fit both sides: 4000 x 3000 into 400 x 400 gives
    // min(0.1, 0.133) = 0.1, thus 400 x 300. A 0 / 0 width is NaN and leaves the height to decide.
    double f = S.width / ref.width;
    if (std::isnan(f)) f = S.height / ref.height;
    else f = std::min(f, S.height / ref.height);
    if (!std::isfinite(f) || f <= 0) return nullptr;
    const int64_t Wp = int64_t(std::round(double(width_) * f)), Hp = int64_t(std::round(double(height_) * f));
    Rect crop{0, 0, double(Wp), double(Hp)};
    double turn = 0;
    if (C) {
        const Rect c = C->cropRect();
        const Size is = C->imageSize();
        if (is.width <= 0 || is.height <= 0) return nullptr;
        // The crop is given in units of the description's image size and moved to the scaled mask.
        // A crop 2000 wide of 4000, fitted into 400, has f = 0.2; a mask 4000 wide then becomes
        // 800 and the crop 400.
        crop = Rect{std::round(c.origin.x / is.width * double(Wp)), std::round(c.origin.y / is.height * double(Hp)),
                    std::round(c.size.width / is.width * double(Wp)), std::round(c.size.height / is.height * double(Hp))};
        turn = C->rotation();
    }
    const int64_t cw = int64_t(crop.size.width), ch = int64_t(crop.size.height);
    if (cw <= 0 || ch <= 0 || Wp <= 0 || Hp <= 0 || cw > kMaxSide || ch > kMaxSide) return nullptr;

    auto image = std::make_shared<PlatformImage>();
    image->width = cw;
    image->height = ch;
    image->bitsPerComponent = 8;
    image->layout.model = ColorModel::Monochrome;
    image->bytesPerRow = size_t(cw);
    if (!image->allocate()) return nullptr;

    std::vector<uint8_t> visible;
    bool firstLayer = false;
    runSynchronouslyOnImageProcessingQueue([&] {
        // Once a group is open the real pixels are shown, so the placeholder frame gives way as
        // soon as an edit starts.
        firstLayer = firstLayerMode_ && !isGrouping_;
        // Copied on the queue, so the slow scaling below can run outside it while strokes go on
        // changing the buffers.
        if (!firstLayer) visible.assign(data(), data() + size_t(width_ * height_));
    });
    if (firstLayer) {
        // A 107/255 grey frame with a black line along its edge.
        for (int64_t y = 0; y < ch; ++y) {
            uint8_t* row = image->row(y);
            for (int64_t x = 0; x < cw; ++x)
                row[x] = (x == 0 || y == 0 || x == cw - 1 || y == ch - 1) ? 0 : 107;
        }
    } else {
        // The mask scaled by nearest neighbour, then cut and turned about the crop's centre
        // (y upwards, as the crop rectangle is given), sampled bilinearly.
        const size_t last = size_t(width_ * height_) - 1;
        auto picture = [&](int64_t k, int64_t j) -> double {
            // Points outside the scaled mask count as 0, so a turned crop reaching past the edge
            // fades to black there.
            if (k < 0 || j < 0 || k >= Wp || j >= Hp) return 0;
            const size_t idx = size_t(int64_t(double(j) / f) * width_) + size_t(int64_t(double(k) / f));
            return visible[std::min(idx, last)];
        };
        const double cx = double(cw) / 2, cy = double(ch) / 2;
        const double cs = std::cos(turn), sn = std::sin(turn);
        parallelFor(size_t(ch), [&](size_t yy) {
            uint8_t* row = image->row(int64_t(yy));
            // Device point (y up) -> picture point: undo the translate by minus the origin and
            // the turn by minus turn about the centre.
            const double dy = double(ch - 1 - int64_t(yy)) + 0.5 - cy;
            for (int64_t x = 0; x < cw; ++x) {
                const double dx = double(x) + 0.5 - cx;
                // The half pixels make this work on pixel centres. Without turn or crop offset px
                // equals x and py equals the row, so the picture maps onto itself unblurred.
                const double px = cs * dx - sn * dy + cx + crop.origin.x - 0.5;
                const double pyUp = sn * dx + cs * dy + cy + crop.origin.y - 0.5;
                const double py = double(Hp - 1) - pyUp;  // picture rows run downwards
                const double x0 = std::floor(px), y0 = std::floor(py);
                const double fx = px - x0, fy = py - y0;
                const int64_t ix = int64_t(x0), iy = int64_t(y0);
                const double v = (1 - fy) * ((1 - fx) * picture(ix, iy) + fx * picture(ix + 1, iy)) +
                                 fy * ((1 - fx) * picture(ix, iy + 1) + fx * picture(ix + 1, iy + 1));
                row[x] = uint8_t(std::clamp(std::lround(v), 0L, 255L));
            }
        });
    }
    if (angle == 0) return image;
    return imageRotated(image, float(angle));
}

}  // namespace gw
