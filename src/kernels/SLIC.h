#pragma once
// SLIC superpixels in the zero-parameter variant SLICO: compact regions of similar colour
// about a given size, the colour distance of each cluster normalised by the largest one
// seen in that cluster in the previous iteration.
#include <cstddef>
#include <string>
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

    // Paints in one colour every pixel with more than one differently labelled neighbour
    // (of eight) not yet painted, in row order: a border one pixel wide.
    void DrawContoursAroundSegments(unsigned int* colours, const int* labels, int width, int height,
                                    unsigned int colour);
    // Paints borders between superpixels white (0xffffff) with a black (0) rim.
    void DrawContoursAroundSegmentsTwoColors(unsigned int* colours, const int* labels, int width, int height);

    void DoRGBtoLABConversion(const unsigned int* colours, std::vector<double>& L, std::vector<double>& a,
                              std::vector<double>& b);
    // The stack form: each of the depth slices (width·height pixels each, the sizes of the
    // last LoadImageStack) into the caller's slice planes L[s], a[s], b[s].
    void DoRGBtoLABConversion(const unsigned int* const* colours, double* const* L, double* const* a,
                              double* const* b);
    // Remembers the sizes of an image stack and converts its slices into the object's own
    // slice planes (StackL, StackA, StackB), kept until the object goes.
    void LoadImageStack(const unsigned int* const* colours, int width, int height, int depth);
    int depth() const { return m_depth; }
    const std::vector<std::vector<double>>& StackL() const { return m_lvecvec; }
    const std::vector<std::vector<double>>& StackA() const { return m_avecvec; }
    const std::vector<std::vector<double>>& StackB() const { return m_bvecvec; }
    // Writes nothing: labels are not saved to files.
    void SaveSuperpixelLabels(const int* labels, int width, int height, const std::string& filename,
                              const std::string& path);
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
    int m_depth = 0;
    std::vector<std::vector<double>> m_lvecvec, m_avecvec, m_bvecvec;
    std::vector<double> m_lvec, m_avec, m_bvec;
    std::vector<double> m_edges;
};

}  // namespace grfx
