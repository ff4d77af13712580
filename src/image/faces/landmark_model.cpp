/*
 * Turns a dlib landmark model into one flat byte buffer and computes face landmarks from it. The
 * buffer holds a header, then the initial shape, pixel anchors, deltas, splits and leaves, at
 * offsets that one layout function derives from five dimensions. A buffer built from dlib's own
 * file and one mapped from the cache both pass through the same checks in fromBytes before a model
 * exists, so prediction can index without checking. The split and leaf pointers point into that
 * buffer, which the model keeps alive, while the smaller tables are copied into dlib containers.
 * Loading tries the cache first, then converts the dlib file and stores the result.
 */
#include "image/faces/landmark_model.h"

#include <dlib/image_processing/generic_image.h>
#include <dlib/image_processing/shape_predictor.h>
#include <dlib/serialize.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/file_io.h"
#include "platform/log.h"

namespace gw::faces {

// The leaf walk of one tree: dlib's split_feature with 32-bit indices.
struct LandmarkModel::Split {
    // Splits lie in the cache file exactly as in memory, so the order, width and number of these
    // fields are part of the file format; fromBytes asserts the 12 bytes that sectionsFor counts
    // for each.
    uint32_t idx1;
    uint32_t idx2;
    float thresh;
};

// Held as dlib types because extract_feature_pixel_values takes them in that form for each
// cascade. They are copies, so they do not depend on the flat buffer.
struct LandmarkModel::Geometry {
    dlib::matrix<float, 0, 1> initialShape;
    std::vector<std::vector<unsigned long>> anchors;
    std::vector<std::vector<dlib::vector<float, 2>>> deltas;
};

namespace {

constexpr char kMagic[8] = {'G', 'W', 'L', 'M', 'A', 'R', 'K', 'S'};
constexpr uint32_t kByteOrder = 0x01020304;
// Raise this whenever Header, Split or the order of the sections changes. fromBytes tests for
// equality, so a cache file with another number is refused and load builds a new one.
constexpr uint32_t kFormatVersion = 1;
// The least number of parts accepted; a model with more keeps them all.
constexpr unsigned long kLandmarkCount = 68;

struct Header {
    char magic[8];
    uint32_t byteOrder;  // a file of another byte order reads as another number
    uint32_t version;
    uint64_t modelSize;
    uint8_t modelSHA256[32];
    uint32_t parts, cascades, trees, splitsPerTree, features, reserved;
    uint64_t fileSize;
};
// 88 is the plain sum of the field sizes, so the struct has no hidden padding and can be copied to
// and from the file as raw bytes.
static_assert(sizeof(Header) == 88);

// Where each array starts; every array starts on a 64-byte boundary.
struct Sections {
    uint64_t initialShape, anchors, deltas, splits, leaves, end;
};

// Rounds up to a multiple of 64: the 88-byte header puts the first array at 128, and 68 parts (544
// bytes) end at 672, which puts the next one at 704.
uint64_t align64(uint64_t offset) { return (offset + 63) & ~uint64_t{63}; }

// Null for dimensions that no usable model has, or a file of more than 4 GiB.
std::optional<Sections> sectionsFor(uint64_t parts, uint64_t cascades, uint64_t trees, uint64_t splitsPerTree,
                                    uint64_t features) {
    // A full binary tree has one leaf more than it has splits. The test below wants that leaf
    // count to be a power of two: 15 splits give 16 leaves and 16 & 15 is 0, while 14 give 15 and
    // 15 & 14 is 14, which is refused. The walk in operator() relies on this to end at a leaf from
    // every path.
    const uint64_t leavesPerTree = splitsPerTree + 1;
    if (parts < kLandmarkCount || parts > 100000 || cascades == 0 || cascades > 1000 || trees == 0 ||
        trees > 100000 || splitsPerTree == 0 || splitsPerTree >= (1u << 16) || (leavesPerTree & splitsPerTree) != 0 ||
        features == 0 || features > 1000000)
        return std::nullopt;
    // With the bounds above no product below overflows; the leaves dominate the size.
    const uint64_t treeCount = cascades * trees;
    // Each part takes two floats, 8 bytes, in each leaf, so 2^29 parts over all leaves make 4 GiB.
    // Dividing the limit by parts avoids multiplying by it first; with 68 parts the limit is
    // 7,895,160 leaves.
    if (treeCount * leavesPerTree > (uint64_t{1} << 29) / parts) return std::nullopt;
    Sections s{};
    s.initialShape = align64(sizeof(Header));
    s.anchors = align64(s.initialShape + parts * 2 * sizeof(float));
    s.deltas = align64(s.anchors + cascades * features * sizeof(uint32_t));
    s.splits = align64(s.deltas + cascades * features * 2 * sizeof(float));
    s.leaves = align64(s.splits + treeCount * splitsPerTree * 12);
    s.end = s.leaves + treeCount * leavesPerTree * parts * 2 * sizeof(float);
    return s;
}

// Used twice for one model: with an empty digest for the buffer in memory, and with the real
// digest for the file. Value initialisation leaves the reserved field zero.
Header headerFor(uint32_t parts, uint32_t cascades, uint32_t trees, uint32_t splitsPerTree, uint32_t features,
                 uint64_t fileSize, const FileDigest& model) {
    Header h{};
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.byteOrder = kByteOrder;
    h.version = kFormatVersion;
    h.modelSize = model.size;
    std::memcpy(h.modelSHA256, model.sha256.data(), 32);
    h.parts = parts;
    h.cascades = cascades;
    h.trees = trees;
    h.splitsPerTree = splitsPerTree;
    h.features = features;
    h.fileSize = fileSize;
    return h;
}

std::runtime_error notUsable(const std::string& why) { return std::runtime_error("landmark model " + why); }

// An 8-bit RGB buffer seen as a dlib image, without a copy.
struct RGBView {
    const dlib::rgb_pixel* pixels;
    long rows, columns;
};
// dlib's image code finds these four functions by argument-dependent lookup, so they have to stay
// in the namespace of RGBView. width_step is in bytes and assumes rows without padding.
long num_rows(const RGBView& image) { return image.rows; }
long num_columns(const RGBView& image) { return image.columns; }
long width_step(const RGBView& image) { return image.columns * long(sizeof(dlib::rgb_pixel)); }
const void* image_data(const RGBView& image) { return image.pixels; }

// munmap needs the length of the mapping, which a shared_ptr does not keep, so the deleter carries
// it.
struct Unmap {
    size_t bytes;
    void operator()(const uint8_t* p) const { ::munmap(const_cast<uint8_t*>(p), bytes); }
};

}  // namespace
}  // namespace gw::faces

namespace dlib {
// The specialisation must stand in namespace dlib and come before operator() uses an RGBView,
// which is why gw::faces is closed here and opened again.
template <>
struct image_traits<gw::faces::RGBView> {
    typedef rgb_pixel pixel_type;
};
}  // namespace dlib

namespace gw::faces {

// operator() reinterprets packed RGB bytes as rgb_pixel, which needs exactly three bytes a pixel.
static_assert(sizeof(dlib::rgb_pixel) == 3);

// Defined here because Geometry is incomplete in the header, and the unique_ptr that owns it needs
// the full type to delete it.
LandmarkModel::~LandmarkModel() = default;

std::unique_ptr<LandmarkModel> LandmarkModel::fromDlibModel(const std::filesystem::path& model) {
    std::ifstream in(model, std::ios::binary);
    if (!in) throw notUsable("cannot be opened: " + model.string());
    // The members of dlib::shape_predictor in the order its deserialiser reads them.
    int version = 0;
    dlib::matrix<float, 0, 1> initialShape;
    std::vector<std::vector<dlib::impl::regression_tree>> forests;
    std::vector<std::vector<unsigned long>> anchors;
    std::vector<std::vector<dlib::vector<float, 2>>> deltas;
    dlib::deserialize(version, in);
    if (version != 1) throw notUsable("has an unknown version");
    dlib::deserialize(initialShape, in);
    dlib::deserialize(forests, in);
    dlib::deserialize(anchors, in);
    dlib::deserialize(deltas, in);

    // These tests come before the dimensions are read, because forests[0][0] and anchors[0] below
    // need at least one cascade and one tree. An empty initial shape passes here and is refused by
    // sectionsFor, as it has 0 parts.
    if (initialShape.size() % 2 != 0 || forests.empty() || forests[0].empty() || anchors.size() != forests.size() ||
        deltas.size() != forests.size())
        throw notUsable("is inconsistent");
    const uint64_t parts = uint64_t(initialShape.size()) / 2, cascades = forests.size(), trees = forests[0].size();
    const uint64_t splitsPerTree = forests[0][0].splits.size(), features = anchors[0].size();
    const std::optional<Sections> sections = sectionsFor(parts, cascades, trees, splitsPerTree, features);
    if (!sections) throw notUsable("has " + std::to_string(parts) + " parts or trees of an unsupported shape");
    // The dimensions were taken from the first cascade and its first tree. The flat arrays find a
    // tree by multiplication alone, so every other one must match them exactly. The indices are
    // checked at dlib's own width, before they are narrowed to 32 bits further down.
    for (size_t c = 0; c < cascades; ++c) {
        if (forests[c].size() != trees || anchors[c].size() != features || deltas[c].size() != features)
            throw notUsable("has cascades of differing sizes");
        for (const dlib::impl::regression_tree& tree : forests[c]) {
            if (tree.splits.size() != splitsPerTree || tree.leaf_values.size() != splitsPerTree + 1)
                throw notUsable("has trees of differing shapes");
            for (const auto& leaf : tree.leaf_values)
                if (uint64_t(leaf.size()) != parts * 2) throw notUsable("has leaves of the wrong length");
            for (const dlib::impl::split_feature& split : tree.splits)
                if (split.idx1 >= features || split.idx2 >= features) throw notUsable("has a split out of range");
        }
        for (unsigned long anchor : anchors[c])
            if (anchor >= parts) throw notUsable("has a pixel anchor out of range");
    }

    const std::shared_ptr<uint8_t> bytes(new uint8_t[sections->end], std::default_delete<uint8_t[]>());
    uint8_t* base = bytes.get();
    // The leaves need no clearing: they run to the end of the buffer without padding and are
    // wholly overwritten below. Cleared gaps keep stray heap contents out of the file that
    // writeCache makes from this buffer.
    std::memset(base, 0, sections->leaves);  // header and padding
    const Header header = headerFor(uint32_t(parts), uint32_t(cascades), uint32_t(trees), uint32_t(splitsPerTree),
                                    uint32_t(features), sections->end, FileDigest{});
    std::memcpy(base, &header, sizeof header);
    std::memcpy(base + sections->initialShape, &initialShape(0), parts * 2 * sizeof(float));
    auto* anchorOut = reinterpret_cast<uint32_t*>(base + sections->anchors);
    auto* deltaOut = reinterpret_cast<float*>(base + sections->deltas);
    for (size_t c = 0; c < cascades; ++c)
        for (size_t f = 0; f < features; ++f) {
            *anchorOut++ = uint32_t(anchors[c][f]);
            *deltaOut++ = deltas[c][f].x();
            *deltaOut++ = deltas[c][f].y();
        }
    // Splits and leaves are written tree by tree, cascade by cascade, and serializeAsDlib and
    // operator() count on that order.
    auto* splitOut = reinterpret_cast<Split*>(base + sections->splits);
    auto* leafOut = reinterpret_cast<float*>(base + sections->leaves);
    for (size_t c = 0; c < cascades; ++c)
        for (const dlib::impl::regression_tree& tree : forests[c]) {
            for (const dlib::impl::split_feature& split : tree.splits)
                *splitOut++ = Split{uint32_t(split.idx1), uint32_t(split.idx2), split.thresh};
            for (const auto& leaf : tree.leaf_values) {
                std::memcpy(leafOut, &leaf(0), parts * 2 * sizeof(float));
                leafOut += parts * 2;
            }
        }
    // Freed before the trim, which can give back only memory that is no longer in use.
    forests.clear();
    forests.shrink_to_fit();
    // The trees were some 160,000 small blocks: hand their memory back rather than keep it resident.
    malloc_trim(0);
    // The same empty digest went into the header above, so the digest test passes. load uses the
    // result without a null test, so whatever is written here has to satisfy the checks in
    // fromBytes.
    return fromBytes(bytes, sections->end, FileDigest{});
}

// Takes shared ownership of the buffer and gives null for one that fails a check. On that path the
// buffer is released with its last owner, which for a mapping means it is unmapped.
std::unique_ptr<LandmarkModel> LandmarkModel::fromBytes(std::shared_ptr<const uint8_t> bytes, uint64_t size,
                                                        const FileDigest& model) {
    static_assert(sizeof(Split) == 12);
    Header h{};
    if (size < sizeof h) return nullptr;
    std::memcpy(&h, bytes.get(), sizeof h);
    // The recorded file size is compared with the real one, so a file cut short is refused even
    // when its header is intact.
    if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.byteOrder != kByteOrder || h.version != kFormatVersion ||
        h.modelSize != model.size || std::memcmp(h.modelSHA256, model.sha256.data(), 32) != 0 || h.fileSize != size)
        return nullptr;
    const std::optional<Sections> s = sectionsFor(h.parts, h.cascades, h.trees, h.splitsPerTree, h.features);
    // The dimensions must account for the size to the byte. From here on every section lies inside
    // the buffer, and the pointers below need no further range check.
    if (!s || s->end != size) return nullptr;

    std::unique_ptr<LandmarkModel> m(new LandmarkModel);
    m->parts_ = h.parts;
    m->cascades_ = h.cascades;
    m->trees_ = h.trees;
    m->splitsPerTree_ = h.splitsPerTree;
    m->features_ = h.features;
    const uint8_t* base = bytes.get();
    m->splits_ = reinterpret_cast<const Split*>(base + s->splits);
    m->leaves_ = reinterpret_cast<const float*>(base + s->leaves);
    // Checked once here so that the walk in operator() can index the feature values directly. The
    // leaves are not touched, so opening a mapped file does not read their pages.
    const size_t splitCount = size_t(h.cascades) * h.trees * h.splitsPerTree;
    for (size_t i = 0; i < splitCount; ++i)
        if (m->splits_[i].idx1 >= h.features || m->splits_[i].idx2 >= h.features) return nullptr;

    auto geometry = std::make_unique<Geometry>();
    geometry->initialShape.set_size(long(h.parts) * 2);
    std::memcpy(&geometry->initialShape(0), base + s->initialShape, size_t(h.parts) * 2 * sizeof(float));
    const auto* anchors = reinterpret_cast<const uint32_t*>(base + s->anchors);
    const auto* deltas = reinterpret_cast<const float*>(base + s->deltas);
    geometry->anchors.resize(h.cascades);
    geometry->deltas.resize(h.cascades);
    for (size_t c = 0; c < h.cascades; ++c) {
        geometry->anchors[c].resize(h.features);
        geometry->deltas[c].resize(h.features);
        for (size_t f = 0; f < h.features; ++f, ++anchors, deltas += 2) {
            if (*anchors >= h.parts) return nullptr;
            geometry->anchors[c][f] = *anchors;
            geometry->deltas[c][f] = dlib::vector<float, 2>(deltas[0], deltas[1]);
        }
    }
    m->geometry_ = std::move(geometry);
    // Moving the shared_ptr does not move the buffer, so splits_ and leaves_ stay valid for as
    // long as the model holds it.
    m->bytes_ = std::move(bytes);
    m->size_ = size;
    return m;
}

std::unique_ptr<LandmarkModel> LandmarkModel::openCache(const std::filesystem::path& file, const FileDigest& model) {
    // Never a FIFO or a device in its place: the cache is this program's own file.
    uint64_t size = 0;
    const int fd = gw::openRegularFile(file, &size, false);
    if (fd < 0) return nullptr;
    void* mapping = MAP_FAILED;
    // A file too short for a header is not mapped; mmap would also fail for a length of zero.
    if (size >= sizeof(Header)) mapping = ::mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapping == MAP_FAILED) return nullptr;
    const std::shared_ptr<const uint8_t> bytes(static_cast<const uint8_t*>(mapping), Unmap{size_t(size)});
    return fromBytes(bytes, size, model);
}

// The buffer's own header may carry the empty digest, so a new header is written first and the
// rest is copied from just behind it.
bool LandmarkModel::writeCache(const std::filesystem::path& file, const FileDigest& model) const {
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temporary = file;
    // The process id and the counter keep concurrent writers, in other processes or other threads,
    // off each other's file. The suffix leaves it in the target's folder, so the rename stays
    // within one file system and is atomic.
    temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    // Exclusively and never through a link: the cache folder may be shared.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const Header header = headerFor(parts_, cascades_, trees_, splitsPerTree_, features_, size_, model);
    bool ok = ::write(fd, &header, sizeof header) == ssize_t(sizeof header);
    for (uint64_t at = sizeof header; ok && at < size_;) {
        // At most 16 MiB a call. A short write simply advances the position, an interrupted one is
        // tried again, and a write of 0 bytes counts as failure, which keeps the loop from
        // spinning.
        const ssize_t n = ::write(fd, bytes_.get() + at, size_t(std::min<uint64_t>(size_ - at, uint64_t{1} << 24)));
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        at += ok ? uint64_t(n) : 0;
    }
    // On disk before it has its name: a crash must not leave a named file of zeros.
    ok = ::fsync(fd) == 0 && ok;
    // The call stands before "&& ok" so that the descriptor is closed after a failure too.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), file.c_str()) == 0;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

std::filesystem::path LandmarkModel::cacheFile(const std::filesystem::path& folder, const FileDigest& model) {
    return folder / (model.hex() + ".landmarks");
}

// An empty cacheFolder turns caching off. The digest is taken as given and names the cache file,
// so the caller must pass the one that belongs to the file at model. A cache that openCache
// refuses is replaced by the new one.
std::unique_ptr<LandmarkModel> LandmarkModel::load(const std::filesystem::path& model, const FileDigest& digest,
                                                   const std::filesystem::path& cacheFolder) {
    const std::filesystem::path cached = cacheFolder.empty() ? cacheFolder : cacheFile(cacheFolder, digest);
    if (!cached.empty())
        if (auto m = openCache(cached, digest)) return m;
    std::unique_ptr<LandmarkModel> m = fromDlibModel(model);
    if (!cached.empty()) {
        std::error_code ec;
        // The error code is ignored on purpose: if the folder is missing, opening the temporary
        // file fails and that is logged.
        std::filesystem::create_directories(cacheFolder, ec);
        if (!m->writeCache(cached, digest))
            GWLOG(kGWLogLevelError, "cannot keep the face landmark model in %s: %s", cacheFolder.c_str(),
                  std::strerror(errno));
    }
    return m;
}

std::vector<dlib_face_point_t> LandmarkModel::operator()(const uint8_t* rgb, long width, long height,
                                                        const LandmarkBox& box) const {
    // dlib's shape_predictor::operator(), with the trees read from the flat arrays.
    const RGBView image{reinterpret_cast<const dlib::rgb_pixel*>(rgb), height, width};
    const dlib::rectangle rect(box.left, box.top, box.right, box.bottom);
    const Geometry& g = *geometry_;
    dlib::matrix<float, 0, 1> shape = g.initialShape;
    // Points into shape, which is never resized below. Each cascade therefore samples its pixels
    // around the shape as the previous cascades have left it.
    float* current = &shape(0);
    const size_t shapeSize = size_t(parts_) * 2, leavesPerTree = size_t(splitsPerTree_) + 1;
    std::vector<float> features;
    for (size_t c = 0; c < cascades_; ++c) {
        dlib::impl::extract_feature_pixel_values(image, rect, shape, g.initialShape, g.anchors[c], g.deltas[c],
                                                 features);
        // Cascades follow one another without gaps: with 500 trees of 15 splits, cascade 2 starts
        // at split 15,000 and at leaf 16,000.
        const Split* splits = splits_ + c * trees_ * splitsPerTree_;
        const float* leaves = leaves_ + c * trees_ * leavesPerTree * shapeSize;
        for (size_t t = 0; t < trees_; ++t, splits += splitsPerTree_, leaves += leavesPerTree * shapeSize) {
            // The tree is stored as a heap, with the children of i at 2i + 1 and 2i + 2, and
            // indices from splitsPerTree_ up are leaves. With 15 splits, the path 0, 1, 4, 9, 20
            // ends at leaf 20 - 15 = 5. A difference equal to the threshold goes to the second
            // child.
            uint32_t i = 0;
            while (i < splitsPerTree_)
                i = features[splits[i].idx1] - features[splits[i].idx2] > splits[i].thresh ? 2 * i + 1 : 2 * i + 2;
            // One rounding per element, in tree order, as dlib's matrix += does.
            const float* leaf = leaves + (i - splitsPerTree_) * shapeSize;
            for (size_t k = 0; k < shapeSize; ++k) current[k] += leaf[k];
        }
    }
    // The shape is in coordinates relative to the box; this maps them back to image pixels.
    const dlib::point_transform_affine toImage = dlib::impl::unnormalizing_tform(rect);
    std::vector<dlib_face_point_t> points(parts_);
    for (unsigned long i = 0; i < parts_; ++i) {
        // Converting to dlib's integer point rounds to the nearest pixel, so 10.6 becomes 11.
        // Nothing clamps the result, so a point can lie outside the image.
        const dlib::point p = toImage(dlib::impl::location(shape, i));
        points[i] = {int32_t(p.x()), int32_t(p.y())};
    }
    return points;
}

void LandmarkModel::serializeAsDlib(std::ostream& out) const {
    const size_t shapeSize = size_t(parts_) * 2, leavesPerTree = size_t(splitsPerTree_) + 1;
    std::vector<std::vector<dlib::impl::regression_tree>> forests(cascades_);
    // Both pointers run on through all trees without being reset, which undoes the flattening in
    // fromDlibModel.
    const Split* split = splits_;
    const float* leaf = leaves_;
    for (auto& forest : forests) {
        forest.resize(trees_);
        for (dlib::impl::regression_tree& tree : forest) {
            for (uint32_t i = 0; i < splitsPerTree_; ++i, ++split)
                tree.splits.push_back(dlib::impl::split_feature{split->idx1, split->idx2, split->thresh});
            tree.leaf_values.resize(leavesPerTree);
            for (auto& values : tree.leaf_values) {
                values.set_size(long(shapeSize));
                std::memcpy(&values(0), leaf, shapeSize * sizeof(float));
                leaf += shapeSize;
            }
        }
    }
    // The version and then the four members, in the order in which fromDlibModel reads them back.
    dlib::serialize(int(1), out);
    dlib::serialize(geometry_->initialShape, out);
    dlib::serialize(forests, out);
    dlib::serialize(geometry_->anchors, out);
    dlib::serialize(geometry_->deltas, out);
}

}  // namespace gw::faces
