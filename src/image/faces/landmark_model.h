#pragma once
// The 68-landmark shape predictor in a compact form: every regression tree's splits and leaf
// vectors in flat arrays. dlib's serialised model takes about a second to read (each of its
// 11 million numbers is a variable-length integer pair), so it is read once with dlib's
// deserialiser and kept in the user's cache folder in this form, named after the model's
// digest; later processes map that file instead. Only the pages of the trees a face walks
// are ever read. Landmarks are computed as dlib's shape_predictor computes them, with the
// same arithmetic in the same order, so they are identical to dlib's.
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <vector>

#include "image/faces/dlib_face_detection.h"
#include "platform/file_digest.h"

namespace gw::faces {

// Inclusive corners, as dlib's rectangle holds them.
struct LandmarkBox {
    long left = 0, top = 0, right = 0, bottom = 0;
};

class LandmarkModel {
public:
    ~LandmarkModel();
    LandmarkModel(const LandmarkModel&) = delete;
    LandmarkModel& operator=(const LandmarkModel&) = delete;

    // Reads dlib's model file with dlib's deserialiser. Throws std::runtime_error (dlib's
    // serialization errors among them) for a file that is no shape predictor, has fewer than
    // 68 parts, or whose trees are not all full and of one shape (dlib's trainer makes them so).
    static std::unique_ptr<LandmarkModel> fromDlibModel(const std::filesystem::path& model);
    // Maps a file that writeCache wrote for the model with this digest. Null when it is
    // missing, belongs to another model or format, or is truncated or inconsistent.
    static std::unique_ptr<LandmarkModel> openCache(const std::filesystem::path& file, const FileDigest& model);
    // Writes the compact form for the model with this digest, through a temporary file and a
    // rename, so that a reader never maps a partial file. False when it cannot be written.
    bool writeCache(const std::filesystem::path& file, const FileDigest& model) const;
    // The file name of the compact form of a model in the cache folder.
    static std::filesystem::path cacheFile(const std::filesystem::path& folder, const FileDigest& model);

    // The model from its compact form in cacheFolder when that is valid; else read from the
    // model file and, when cacheFolder is not empty, stored there for later processes. Throws
    // like fromDlibModel; a cache that cannot be written is logged and not an error.
    static std::unique_ptr<LandmarkModel> load(const std::filesystem::path& model, const FileDigest& digest,
                                               const std::filesystem::path& cacheFolder);

    unsigned long partCount() const { return parts_; }

    // The model's parts for the face in box on an 8-bit RGB image (rows of width * 3 bytes,
    // no padding), in pixels of that image, as dlib's shape_predictor gives them.
    std::vector<dlib_face_point_t> operator()(const uint8_t* rgb, long width, long height, const LandmarkBox& box) const;

    // dlib's serialisation of the equivalent dlib::shape_predictor.
    void serializeAsDlib(std::ostream& out) const;

private:
    struct Split;
    struct Geometry;
    LandmarkModel() = default;
    static std::unique_ptr<LandmarkModel> fromBytes(std::shared_ptr<const uint8_t> bytes, uint64_t size,
                                                    const FileDigest& model);

    std::shared_ptr<const uint8_t> bytes_;  // the compact form: a mapping of the cache file or memory
    uint64_t size_ = 0;
    uint32_t parts_ = 0, cascades_ = 0, trees_ = 0, splitsPerTree_ = 0, features_ = 0;
    const Split* splits_ = nullptr;
    const float* leaves_ = nullptr;
    std::unique_ptr<Geometry> geometry_;  // the dlib forms of the initial shape and pixel anchors
};

}  // namespace gw::faces
