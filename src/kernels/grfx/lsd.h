#pragma once
// LSD, the a-contrario line-segment detector: gradient-orientation region growing,
// rectangle approximation and validation by the number of false alarms.
// Everything lives in grfx so that `lsd` and the helpers meet no C library name.
#include <stdexcept>

namespace grfx {

// A failed check of the detector or its support; what() is the check's message.
class LSDError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Row-major images, pixel (x, y) at x + y·xsize.
struct image_double_s {
    double* data;
    unsigned int xsize, ysize;
};
using image_double = image_double_s*;

struct image_int_s {
    int* data;
    unsigned int xsize, ysize;
};
using image_int = image_int_s*;

struct image_char_s {
    unsigned char* data;
    unsigned int xsize, ysize;
};
using image_char = image_char_s*;

// Growable list of tuples of dim doubles; tuple i at values[i·dim].
struct ntuple_list_s {
    unsigned int size;
    unsigned int max_size;
    unsigned int dim;
    double* values;
};
using ntuple_list = ntuple_list_s*;

image_double new_image_double(unsigned int xsize, unsigned int ysize);
image_double new_image_double_ini(unsigned int xsize, unsigned int ysize, double value);
void free_image_double(image_double image);
image_int new_image_int(unsigned int xsize, unsigned int ysize);
image_int new_image_int_ini(unsigned int xsize, unsigned int ysize, int value);
void free_image_int(image_int image);
image_char new_image_char(unsigned int xsize, unsigned int ysize);
image_char new_image_char_ini(unsigned int xsize, unsigned int ysize, unsigned int value);
void free_image_char(image_char image);

ntuple_list new_ntuple_list(unsigned int dim);
void enlarge_ntuple_list(ntuple_list list);
void free_ntuple_list(ntuple_list list);

// Returns one 5-tuple (x1, y1, x2, y2, width) per segment in input pixel units, pixel
// (x, y) covering [x, x+1) × [y, y+1). When region is given it receives a new image of
// the (sub-sampled) size labelling the pixels of the k-th segment with k (from 1).
// Throws LSDError on bad parameters or sizes.
ntuple_list LineSegmentDetection(image_double image, double scale, double sigma_scale, double quant,
                                 double ang_th, double eps, double density_th, int n_bins,
                                 double max_grad, image_int* region);
// The published defaults (ang_th 22.5°), and the same with another scale.
ntuple_list lsd(image_double image);
ntuple_list lsd_scale(image_double image, double scale);

}  // namespace grfx
