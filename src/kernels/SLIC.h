#pragma once
// SLIC superpixels in the zero-parameter variant SLICO: compact regions of similar colour
// about a given size, the colour distance of each cluster normalised by the largest one
// seen in that cluster in the previous iteration.
#include <cstddef>
#include <vector>

namespace grfx {

class SLIC {
public:
    SLIC() = default;
    virtual ~SLIC() = default;
    SLIC(const SLIC&) = delete;
    SLIC& operator=(const SLIC&) = delete;

    // colours: one word per pixel, bits 16–23 red, 8–15 green, 0–7 blue (24–31 ignored).
    // labels: width·height entries, 0 .. numlabels − 1 afterwards, each label one
    // 4-connected segment. compactness is accepted and not used (SLICO needs none).
    // An image too small to hold a seed gets the single label 0.
    void PerformSLICO_ForGivenStepSize(const unsigned int* colours, int width, int height, int* labels,
                                       int& numlabels, int step, double compactness);
    void PerformSLICO_ForGivenK(const unsigned int* colours, int width, int height, int* labels, int& numlabels,
                                int K, double compactness);

    // Paints borders between superpixels white (0xffffff) with a black (0) rim.
    void DrawContoursAroundSegmentsTwoColors(unsigned int* colours, const int* labels, int width, int height);

    void DoRGBtoLABConversion(const unsigned int* colours, std::vector<double>& L, std::vector<double>& a,
                              std::vector<double>& b);
    void RGB2XYZ(int sR, int sG, int sB, double& X, double& Y, double& Z);
    void RGB2LAB(int sR, int sG, int sB, double& lval, double& aval, double& bval);

private:
    struct Seeds {
        std::vector<double> l, a, b, x, y;
        size_t size() const { return l.size(); }
        void push(double vl, double va, double vb, double vx, double vy);
    };

    void prepare(const unsigned int* colours, int width, int height);
    void seedsForStep(int step, Seeds& seeds) const;
    void seedsForK(int K, Seeds& seeds) const;
    void perturbSeeds(Seeds& seeds) const;
    void cluster(Seeds& seeds, std::vector<int>& labels, int step) const;
    int enforceLabelConnectivity(const std::vector<int>& labels, int* out, int K) const;
    void run(Seeds& seeds, int step, int K, int* labels, int& numlabels);

    int m_width = 0;
    int m_height = 0;
    std::vector<double> m_lvec, m_avec, m_bvec;
    std::vector<double> m_edges;
};

}  // namespace grfx
