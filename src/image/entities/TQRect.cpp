/*
 * Four explicit corners and a cached angle, sine and cosine are the state, and they have to change
 * together: setRotation turns the corners and refreshes the cache, and the resizing code then uses
 * the cache to work along the box's own axes. Resizing goes through addOffset, which moves
 * corners, refits a fixed ratio and slides the result so that the anchor zone stays put.
 * constrainByRect measures how far corners overhang the bounds, turns that into an offset in own
 * axes, limits it by the minimum side and hands it to addOffset. The anchor zone must therefore be
 * set before either call.
 */
#include "image/entities/TQRect.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace gw {

namespace {
constexpr double kTwoPi = 2 * std::numbers::pi;

bool isFree(Size ratio) { return ratio.width == 0 && ratio.height == 0; }
}  // namespace

TQRect::TQRect(Rect rect, Size aspectRatio) {
    const double x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    a_ = {x, y}, b_ = {x, y + h}, c_ = {x + w, y + h}, d_ = {x + w, y};
    // The sentinel counts just when both components carry it; the ratio then comes from the
    // rectangle itself, so a 400 by 300 box ends up with (1, 0.75) after the division below.
    const bool own = aspectRatio.width == kOwnRatio && aspectRatio.height == kOwnRatio;
    aspectRatio_ = own ? Size{w, h} : aspectRatio;
    const double larger = std::max(aspectRatio_.width, aspectRatio_.height);
    if (!isFree(aspectRatio) && larger > 0) aspectRatio_ = {aspectRatio_.width / larger, aspectRatio_.height / larger};
}

double TQRect::minX() const { return std::min({a_.x, b_.x, c_.x, d_.x}); }
double TQRect::maxX() const { return std::max({a_.x, b_.x, c_.x, d_.x}); }
double TQRect::minY() const { return std::min({a_.y, b_.y, c_.y, d_.y}); }
double TQRect::maxY() const { return std::max({a_.y, b_.y, c_.y, d_.y}); }
Rect TQRect::boundingRect() const { return makeRect(minX(), minY(), maxX() - minX(), maxY() - minY()); }

Point TQRect::zonePoint(int32_t zone, Point a, Point b, Point c, Point d) const {
    switch (zone) {
        case 0: return a;
        case 1: return b;
        case 2: return c;
        case 3: return d;
        case 4: return pointBetweenPoint1(a, b);
        case 5: return pointBetweenPoint1(b, c);
        case 6: return pointBetweenPoint1(c, d);
        case 7: return pointBetweenPoint1(a, d);
        case 8: return pointBetweenPoint1(a, c);
        default: return {};
    }
}

Point TQRect::pointAtZone(int32_t zone) const { return zonePoint(zone, a_, b_, c_, d_); }

Point TQRect::pointBetweenPoint1(Point p1, Point p2) {
    return {p1.x + (p2.x - p1.x) * 0.5, p1.y + 0.5 * (p2.y - p1.y)};
}

double TQRect::distanceBetweenPoint1(Point p1, Point p2) { return std::hypot(p2.x - p1.x, p2.y - p1.y); }

Point TQRect::rotatePoint(Point p, Point o, double sine, double cosine) {
    return {(p.x - o.x) * cosine - (p.y - o.y) * sine + o.x, (p.y - o.y) * cosine + (p.x - o.x) * sine + o.y};
}

void TQRect::rotatePoints(double angle) {
    // The midpoint of the diagonal a-c is taken once, before a corner moves; reading it inside the
    // loop would give each corner a different centre.
    const Point centre = pointAtZone(8);
    const double s = std::sin(angle), c = std::cos(angle);
    for (Point* p : {&a_, &b_, &c_, &d_}) *p = rotatePoint(*p, centre, s, c);
}

void TQRect::setRotation(double rotation) {
    // Infinity has to be turned away before the loops below, which would never finish on it. The
    // comparison uses the angle as passed, so a full turn more than the stored one goes on and is
    // reduced first.
    if (rotation == rotation_ || !std::isfinite(rotation)) return;
    while (rotation < 0) rotation += kTwoPi;
    while (rotation > kTwoPi) rotation -= kTwoPi;
    // The old turn is undone before the new one is applied, since rotatePoints adds to whatever
    // the corners already hold. Both turns share the same centre, because turning about it leaves
    // it in place.
    rotatePoints(-rotation_);
    rotatePoints(rotation);
    rotation_ = rotation, sine_ = std::sin(rotation), cosine_ = std::cos(rotation);
}

void TQRect::addSimpleTranslation(Point t) {
    for (Point* p : {&a_, &b_, &c_, &d_}) p->x += t.x, p->y += t.y;
}

Point TQRect::rotated(Point v) const { return {v.x * cosine_ - v.y * sine_, v.x * sine_ + v.y * cosine_}; }

void TQRect::addTranslation(Point t) { addSimpleTranslation(rotated(t)); }

void TQRect::swapAspectRatioAscending(bool ascending) {
    // constrainByRect holds this lock while it works, so that the addOffset calls it makes cannot
    // turn a landscape ratio into a portrait one halfway through a fit.
    if (aspectLocked_) return;
    const double lo = std::min(aspectRatio_.width, aspectRatio_.height);
    const double hi = std::max(aspectRatio_.width, aspectRatio_.height);
    aspectRatio_ = ascending ? Size{lo, hi} : Size{hi, lo};
}

void TQRect::getCGRect(Rect* rect, double* rotation) const {
    if (rect) {
        // The inverse turn has the same cosine and the opposite sine, so negating sine_ is enough
        // to bring a back to its unrotated place. The sides need no turning, as rotation keeps
        // lengths.
        const Point origin = rotatePoint(a_, pointAtZone(8), -sine_, cosine_);
        *rect = Rect{origin, {distanceBetweenPoint1(a_, d_), distanceBetweenPoint1(a_, b_)}};
    }
    if (rotation) *rotation = rotation_;
}

void TQRect::addOffset(Point o) {
    auto minus = [](Point p, Point q) { return Point{p.x - q.x, p.y - q.y}; };
    // With c held, a takes the whole offset, b the width part and d the height part. The width
    // |ad| grows by o.x and the height |ab| by o.y, so negative components shrink the box.
    Point a = minus(a_, rotated(o)), b = minus(b_, rotated({o.x, 0})), d = minus(d_, rotated({0, o.y})), c = c_;
    if (!isFree(aspectRatio_)) {
        const double w = distanceBetweenPoint1(a, d), h = distanceBetweenPoint1(a, b);
        double tw = w, th = h;
        if (anchorPoint_ >= 0 && anchorPoint_ <= 3) {
            // The longer side picks the orientation of the ratio, then the largest box of that
            // ratio inside w by h is taken. For w = 90, h = 100 and (0.75, 1), r is 120 and k is
            // 0.833, which gives 75 by 100.
            if (w < h) {
                swapAspectRatioAscending(true);
                const double r = w * aspectRatio_.height / aspectRatio_.width;
                double k = std::min(1.0, h / r);
                if (!std::isfinite(k)) k = 1;
                tw = w * k, th = r * k;
            } else {
                swapAspectRatioAscending(false);
                const double r = aspectRatio_.width * h / aspectRatio_.height;
                double k = std::min(1.0, w / r);
                if (!std::isfinite(k)) k = 1;
                tw = r * k, th = h * k;
            }
        } else if (anchorPoint_ == 4 || anchorPoint_ == 6) {
            th = w * aspectRatio_.height / aspectRatio_.width;
        } else if (anchorPoint_ == 5 || anchorPoint_ == 7) {
            tw = h * aspectRatio_.width / aspectRatio_.height;
        }
        const double dw = w - tw, dh = h - th;
        // The fit changes at most one side, so one branch suffices, and the tolerance drops
        // rounding residue. A width change moves the a-b edge and a height change the b-c edge; a
        // negative difference moves them outwards.
        if (std::fabs(dw) > 1e-9) {
            a.x += cosine_ * dw, a.y += sine_ * dw;
            b.x += cosine_ * dw, b.y += sine_ * dw;
        } else if (std::fabs(dh) > 1e-9) {
            b.x += sine_ * dh, b.y -= cosine_ * dh;
            c.x += sine_ * dh, c.y -= cosine_ * dh;
        }
    }
    // Holding c was only a convenience of the arithmetic. The shift by before minus after puts the
    // anchor zone back where it was, so before has to be read while the old corners are still in
    // place.
    const Point before = pointAtZone(anchorPoint_), after = zonePoint(anchorPoint_, a, b, c, d);
    a_ = a, b_ = b, c_ = c, d_ = d;
    addSimpleTranslation({before.x - after.x, before.y - after.y});
}

Point& TQRect::corner(Corner k) {
    switch (k) {
        case A: return a_;
        case B: return b_;
        case C: return c_;
        default: return d_;
    }
}

void TQRect::ruleL(Corner k, double& v, bool flag, double scale, Rect bounds) {
    const Point p = corner(k);
    const double s = sine_, c = cosine_;
    // Gaps to the left, bottom, right and top edges, negative once the corner is outside; e uses
    // the same order. An unrotated c at x = 110 with a right edge at 100 has a gap of -10 and
    // lowers v to -10.
    const double g[4] = {p.x - bounds.x(), p.y - bounds.y(), bounds.x() + bounds.width() - p.x,
                         bounds.y() + bounds.height() - p.y};
    double e[4];
    const bool forward = k == C || k == D;  // c and d point along +width for flag YES
    if (flag) {
        const double sign = forward ? 1 : -1;
        e[0] = sign * c, e[1] = sign * s, e[2] = -sign * c, e[3] = -sign * s;
    } else {
        const double sign = (k == A || k == D) ? 1 : -1;  // a and d lie on the bottom edge
        e[0] = sign * s, e[1] = -sign * c, e[2] = -sign * s, e[3] = sign * c;
    }
    // e holds how fast each gap changes as v grows: only a gap that closes limits v, and
    // only once the corner is past that edge (a negative gap), by the corner's way back.
    for (int i = 0; i < 4; ++i)
        if (e[i] < 0) v = std::min(v, g[i] / -e[i] * scale);
}

void TQRect::ruleQ(Corner k, double& v, bool flag, double scale, Rect bounds, Point z, double width,
                   double height) {
    const Point p = corner(k);
    const double s = sine_, c = cosine_;
    const double rx = aspectRatio_.width / aspectRatio_.height, ry = aspectRatio_.height / aspectRatio_.width;
    // One unknown t sizes the whole box: it stands for the height when flag is set and for the
    // width otherwise. pp and q turn t into the corner's distances from the anchor along the width
    // and height axes, and a scale of 2 halves the distance along the edge that has the anchor at
    // its middle.
    const double pp = flag ? rx : 1 / scale, q = flag ? 1 / scale : ry;
    const double f = flag ? rx : ry, base = flag ? width : height;
    const double maxX = bounds.x() + bounds.width(), maxY = bounds.y() + bounds.height();
    const double lx = maxX - z.x, gx = z.x - bounds.x(), ly = maxY - z.y, gy = z.y - bounds.y();
    const double cpMinusSq = c * pp - s * q, cpPlusSq = c * pp + s * q;
    const double spPlusCq = s * pp + c * q, cqMinusSp = c * q - s * pp;
    double t[4];
    // Only edges the corner has already crossed may limit v; the others could give a t that has
    // nothing to do with an overhang.
    bool when[4] = {p.x > maxX, p.x < bounds.x(), p.y > maxY, p.y < bounds.y()};
    switch (k) {
        // Each entry solves for the t that puts the corner exactly on one edge. Take the anchor at
        // a = (0, 0), a 120 by 60 box and a right edge at 100: for corner c the divisor is 2, t is
        // 50, and v becomes 50 * 2 - 120 = -20.
        case A: t[0] = -lx / cpMinusSq, t[1] = gx / cpMinusSq, t[2] = -ly / spPlusCq, t[3] = gy / spPlusCq; break;
        case B: t[0] = -lx / cpPlusSq, t[1] = gx / cpPlusSq, t[2] = ly / cqMinusSp, t[3] = -gy / cqMinusSp; break;
        case C: t[0] = lx / cpMinusSq, t[1] = -gx / cpMinusSq, t[2] = ly / spPlusCq, t[3] = -gy / spPlusCq; break;
        default: t[0] = lx / cpPlusSq, t[1] = -gx / cpPlusSq, t[2] = -ly / cqMinusSp, t[3] = gy / cqMinusSp; break;
    }
    // A zero divisor at particular angles gives no limit rather than an infinite one.
    for (int i = 0; i < 4; ++i)
        if (when[i] && std::isfinite(t[i])) v = std::min(v, t[i] * f - base);
}

// An edge the anchor's side cannot reach (the anchor outside the bounds, or a path nearly
// parallel to the edge) would ask for sides of zero or less: a fit takes no side below the
// minimum side, nor below its own length when it is already shorter. With a fixed ratio
// the side the offset drives is held so that the other one keeps the minimum too.
Point TQRect::limitedByMinSide(Point offset, double minSide) const {
    const double w = distanceBetweenPoint1(a_, d_), h = distanceBetweenPoint1(a_, b_);
    double lowW = minSide, lowH = minSide;
    if (!isFree(aspectRatio_)) {
        const double rx = aspectRatio_.width / aspectRatio_.height, ry = aspectRatio_.height / aspectRatio_.width;
        const bool heightLeads = anchorPoint_ == 5 || anchorPoint_ == 7;
        // At a ratio of 2:1 and a minimum of 18 the width is held at 36, so that the height that
        // follows is still 18.
        lowW = heightLeads ? 0 : std::max(minSide, minSide * rx);
        lowH = heightLeads ? std::max(minSide, minSide * ry) : 0;
    }
    // The inner minimum is the largest shrink allowed, as a value of zero or less. A side of 30
    // with a minimum of 18 turns -20 into -12, and a side of 10 may not shrink at all.
    return {std::max(offset.x, std::min(0.0, lowW - w)), std::max(offset.y, std::min(0.0, lowH - h))};
}

Point TQRect::cornerRule(Corner p1, Corner p2, Corner p3, Rect bounds, double m) {
    double u1 = 0, u2 = 0;
    // p1 moves with the width alone and p2 with the height alone, so each gets its own limit,
    // applied to the box at once. The opposite corner p3 moves with both and is measured only on
    // the reduced box.
    ruleL(p1, u1, true, 1, bounds);
    ruleL(p2, u2, false, 1, bounds);
    addOffset(limitedByMinSide({u1, u2}, m));
    u1 = 0, u2 = 0;
    ruleL(p3, u1, true, 1, bounds);
    ruleL(p3, u2, false, 1, bounds);
    const double h = distanceBetweenPoint1(a_, b_), w = distanceBetweenPoint1(a_, d_);
    const double s2 = sine_ * sine_;
    double j;
    // A side already at the minimum has nothing left to give, so the other one takes the whole
    // correction. These cases also keep the divisions below away from a zero divisor.
    if (h == m) {
        j = 1;
    } else if (w == m) {
        j = 0;
    } else {
        const double weight = u1 * s2 == 0 ? 0.5 : s2;
        // The longer side gives up more. With w = 68, h = 118, m = 18 and a weight of 0.5, j is 50
        // / 100 * 0.5 = 0.25, so the height takes three quarters.
        j = h > w ? (w - m) / (h - m) * weight : (1 - weight) * (1 - (h - m) / (w - m)) + weight;
    }
    // u1 and u2 are two answers to the same overhang, so they are blended with weights that add up
    // to 1 instead of being applied in full together.
    return {u1 * j, u2 * (1 - j)};
}

void TQRect::constrainByRect(Rect bounds, double minSide) {
    aspectLocked_ = true;
    const bool free = isFree(aspectRatio_);
    if (anchorPoint_ == 8) {
        if (!free) {
            const double w = distanceBetweenPoint1(a_, d_), h = distanceBetweenPoint1(a_, b_);
            // The side with the larger ratio component is kept and the other recomputed, before
            // the bounds are looked at, because the scaling below keeps whatever proportions it
            // finds.
            if (aspectRatio_.width > aspectRatio_.height)
                addOffset({0, w * aspectRatio_.height / aspectRatio_.width - h});
            else
                addOffset({h * aspectRatio_.width / aspectRatio_.height - w, 0});
        }
        // Shrinking both sides by one factor shrinks the bounding box by the same factor at any
        // angle. A bounding box 200 wide in bounds 150 wide gives s = 0.75 and takes a quarter off
        // each side.
        const double s = std::min(bounds.width() / (maxX() - minX()), bounds.height() / (maxY() - minY()));
        const double k = 1 - std::min(1.0, s);
        if (k != 0) {
            const double w = distanceBetweenPoint1(a_, d_), h = distanceBetweenPoint1(a_, b_);
            addOffset({-k * w, -k * h});
        }
        // After the scaling the box fits, so a plain move is enough to bring it inside.
        const double tx = std::max(0.0, bounds.x() - minX()) - std::max(0.0, maxX() - (bounds.x() + bounds.width()));
        const double ty = std::max(0.0, bounds.y() - minY()) - std::max(0.0, maxY() - (bounds.y() + bounds.height()));
        if (tx != 0 || ty != 0) addSimpleTranslation({tx, ty});
        aspectLocked_ = false;
        return;
    }

    double dx = 0, dy = 0;
    // Only the fixed-ratio branches read these; for the free ratio they are 0 / 0.
    const double rx = aspectRatio_.width / aspectRatio_.height, ry = aspectRatio_.height / aspectRatio_.width;
    const Point z = pointAtZone(anchorPoint_);
    const double w = distanceBetweenPoint1(a_, d_), h = distanceBetweenPoint1(a_, b_);
    auto L = [&](Corner k, double& v, bool flag, double x) { ruleL(k, v, flag, x, bounds); };
    auto Q = [&](Corner k, double& v, bool flag, double x) { ruleQ(k, v, flag, x, bounds, z, w, h); };
    Point offset{};
    switch (anchorPoint_) {
        case 0:
            if (free) offset = cornerRule(D, B, C, bounds, minSide);
            else L(B, dx, false, rx), L(D, dx, true, 1), Q(C, dx, true, 1);
            break;
        case 1:
            if (free) offset = cornerRule(C, A, D, bounds, minSide);
            else L(C, dx, true, 1), L(A, dx, false, rx), Q(D, dx, true, 1);
            break;
        case 2:
            if (free) offset = cornerRule(B, D, A, bounds, minSide);
            else L(B, dx, true, 1), L(D, dx, false, rx), Q(A, dx, true, 1);
            break;
        case 3:
            if (free) offset = cornerRule(A, C, B, bounds, minSide);
            else L(A, dx, true, 1), L(C, dx, false, rx), Q(B, dx, true, 1);
            break;
        case 4:
            // The height grows equally to both sides of this anchor, so a corner moves by half the
            // change. At 4:3, a corner 6 too far along the height needs 12 less height, hence 2 *
            // rx * 6 = 16 less width.
            if (free) L(C, dx, true, 1), L(D, dx, true, 1);
            else L(A, dx, false, 2 * rx), L(B, dx, false, 2 * rx), Q(C, dx, true, 2), Q(D, dx, true, 2);
            break;
        case 5:
            if (free) L(A, dy, false, 1), L(D, dy, false, 1);
            else L(B, dy, true, 2 * ry), L(C, dy, true, 2 * ry), Q(A, dy, false, 2), Q(D, dy, false, 2);
            break;
        case 6:
            if (free) L(A, dx, true, 1), L(B, dx, true, 1);
            else L(C, dx, false, 2 * rx), L(D, dx, false, 2 * rx), Q(A, dx, true, 2), Q(B, dx, true, 2);
            break;
        case 7:
            if (free) L(B, dy, false, 1), L(C, dy, false, 1);
            else L(A, dy, true, 2 * ry), L(D, dy, true, 2 * ry), Q(B, dy, false, 2), Q(C, dy, false, 2);
            break;
        default: break;
    }
    if (anchorPoint_ >= 0 && anchorPoint_ <= 3 && free) {
        dx = offset.x, dy = offset.y;
    }
    // The sides are measured afresh here, because cornerRule may already have resized the box. A
    // zero offset still matters with a fixed ratio: addOffset refits the box to it.
    addOffset(limitedByMinSide({dx, dy}, minSide));
    aspectLocked_ = false;
}

std::shared_ptr<TQRect> TQRect::copy() const {
    auto r = std::make_shared<TQRect>(*this);
    // The lock belongs to a fit in progress on the source, so a copy starts without it.
    r->aspectLocked_ = false;
    return r;
}

}  // namespace gw
