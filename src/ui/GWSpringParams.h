#pragma once
// Spring parameter objects: how fast a spring is and how much it overshoots, and what it
// moves towards. Plain values; copies share nothing. Points and anchors are in the callers'
// y-up form; the spring operations convert them (GWCoordinates.h).
#include <cmath>
#include <memory>
#include <optional>

#include "platform/geometry.h"

namespace gw {

struct GWSpringParams {
    double speed = 0;
    double bounciness = 0;

    GWSpringParams() = default;
    GWSpringParams(double bounciness_, double speed_) : speed(speed_), bounciness(bounciness_) {}
    virtual ~GWSpringParams() = default;
    static GWSpringParams defaultParams() { return {10, 10}; }
    // A fast spring without overshoot.
    void resetSpringEffect() {
        speed = 20;
        bounciness = 0;
    }
};

struct GWSpringAnchoredParams : GWSpringParams {
    using GWSpringParams::GWSpringParams;
    // The unit point of the layer that stays put; none = the centre.
    std::optional<Point> anchor;
    static GWSpringAnchoredParams defaultParams() { return {10, 10}; }
};

struct GWSpringSizeParams : GWSpringAnchoredParams {
    using GWSpringAnchoredParams::GWSpringAnchoredParams;
    Size originalSize;
    Size targetSize;
    static GWSpringSizeParams defaultParams() { return {10, 10}; }
};

struct GWSpringScaleParams : GWSpringAnchoredParams {
    using GWSpringAnchoredParams::GWSpringAnchoredParams;
    double scale = 0;
    static GWSpringScaleParams defaultParams() { return paramsWithScale(1.1, 10, 10); }
    static GWSpringScaleParams paramsWithScale(double scale, double speed, double bounciness) {
        GWSpringScaleParams p(bounciness, speed);
        p.scale = scale;
        return p;
    }
};

// Half away from zero, as the platform's round().
inline double gwRound(double v) { return std::round(v); }

struct GWSpringSizeScaleParams : GWSpringScaleParams {
    using GWSpringScaleParams::GWSpringScaleParams;
    Size originalSize;
    // originalSize x scale, each side rounded half away from zero; computed on every read.
    Size targetSize() const { return {gwRound(originalSize.width * scale), gwRound(originalSize.height * scale)}; }
    static GWSpringSizeScaleParams defaultParams() { return paramsWithScale(1.1, 10, 10); }
    static GWSpringSizeScaleParams paramsWithScale(double scale, double speed, double bounciness) {
        GWSpringSizeScaleParams p(bounciness, speed);
        p.scale = scale;
        return p;
    }
};

struct GWSpringFrameParams : GWSpringParams {
    using GWSpringParams::GWSpringParams;
    Rect frame;
    static GWSpringFrameParams defaultParams() { return paramsWithFrame({}, 10, 10); }
    static GWSpringFrameParams paramsWithFrame(Rect frame, double speed, double bounciness) {
        GWSpringFrameParams p(bounciness, speed);
        p.frame = frame;
        return p;
    }
};

struct GWSpringPositionParams : GWSpringParams {
    using GWSpringParams::GWSpringParams;
    Point position;
    static GWSpringPositionParams defaultParams() { return paramsWithPosition({}, 10, 10); }
    static GWSpringPositionParams paramsWithPosition(Point position, double speed, double bounciness) {
        GWSpringPositionParams p(bounciness, speed);
        p.position = position;
        return p;
    }
};

struct GWSpringCornerRadiusParams : GWSpringParams {
    using GWSpringParams::GWSpringParams;
    double cornerRadius = 0;
    static GWSpringCornerRadiusParams defaultParams() { return {10, 10}; }
};

}  // namespace gw
