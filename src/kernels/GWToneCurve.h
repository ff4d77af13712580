#pragma once
// A tone curve given by control points and a power, and the lookup table it builds: a natural
// cubic spline through the points, evaluated in a domain warped by an exponent the power selects.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/geometry.h"
#include "platform/keyed_archive.h"

// Owns n + 1 floats (entries 0..n); elements is null for a curve without points.
class GWToneCurveTable {
public:
    // Takes ownership of a malloc'd buffer.
    GWToneCurveTable(float* buffer, int64_t count) : elements_(buffer), numElements_(count) {}
    ~GWToneCurveTable();
    GWToneCurveTable(const GWToneCurveTable&) = delete;
    GWToneCurveTable& operator=(const GWToneCurveTable&) = delete;

    const float* elements() const { return elements_; }
    int64_t numElements() const { return numElements_; }

private:
    float* elements_;
    int64_t numElements_;
};

class GWToneCurve : public gw::Coding {
public:
    GWToneCurve() = default;
    static std::shared_ptr<GWToneCurve> curveWithPoints(const std::vector<gw::Point>& points, double power);

    const std::vector<gw::Point>& controlPoints() const { return controlPoints_; }
    double power() const { return power_; }

    std::unique_ptr<GWToneCurveTable> tableWithNumberOfElements(int64_t n) const;
    std::shared_ptr<GWToneCurve> copy() const;
    bool isEqual(const GWToneCurve& other) const;
    uint64_t hash() const;

    std::string className() const override { return "GWToneCurve"; }
    void encodeWithCoder(gw::KeyedArchiver& coder) const override;
    bool initWithCoder(gw::KeyedUnarchiver& coder) override;

private:
    std::vector<gw::Point> controlPoints_;
    double power_ = 0.5;
};

// gamma = 1 - (p - 0.5) k, k = 1.5 above 0.5, else 5: 3.5 at 0, 1 at 0.5, 0.25 at 1.
double GWToneCurvePowerFunction(double power);
// Second derivatives of the natural cubic spline through the points (ascending x); empty for
// fewer than 2 points.
std::vector<double> SecondDerivative(const std::vector<gw::Point>& points);
// malloc'd n + 2 floats: the spline through points with x in [0, n], sampled at the integers and
// divided by n; null for fewer than 2 points.
float* CreateSplineCurve(const std::vector<gw::Point>& points, int64_t n);
// malloc'd n + 1 floats: the spline through the points (clamped to [0, 1]) in the domain warped by
// x^(1/exponent), read back through the same warp; null without points, a constant table for one.
float* CreatePreparedSplineCurve(const std::vector<gw::Point>& points, int64_t n, double exponent);
