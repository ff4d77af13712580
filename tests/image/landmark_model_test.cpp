// The compact landmark model and its cache file, on the real 68-landmark model. That its
// landmarks are dlib's is checked beside dlib itself (dlib_reference_test.cpp).
#include "image/faces/landmark_model.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using gw::faces::LandmarkModel;

const fs::path kModel = kDlibShapePredictorDefaultPath;

// A new directory under the system's temporary path for each instance, removed with all it holds
// when the instance goes out of scope. The removal takes an error_code, so a failure there does
// not throw out of the destructor.
struct Folder {
    fs::path path;
    Folder() {
        // mkdtemp writes the unique suffix over the six X's in place, so the name has to be a
        // mutable string.
        std::string name = (fs::temp_directory_path() / "gw_landmarks_XXXXXX").string();
        path = ::mkdtemp(name.data());
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary: it is flushed and closed at the end of the statement, so the bytes
// can be read back by the next call.
void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(LandmarkModel, TheCachedFormHoldsEveryNumberOfTheModelFile) {
    const std::optional<gw::FileDigest> digest = gw::fileDigest(kModel);
    ASSERT_TRUE(digest);
    Folder folder;
    const fs::path cache = LandmarkModel::cacheFile(folder.path, *digest);
    EXPECT_EQ(cache.parent_path(), folder.path);
    ASSERT_TRUE(LandmarkModel::fromDlibModel(kModel)->writeCache(cache, *digest));
    const std::unique_ptr<LandmarkModel> cached = LandmarkModel::openCache(cache, *digest);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->partCount(), 68u);
    // dlib's serialisation of the cached model is the model file itself, byte for byte.
    std::ostringstream dlibForm;
    cached->serializeAsDlib(dlibForm);
    const std::string original = fileBytes(kModel);
    EXPECT_EQ(dlibForm.str().size(), original.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print both models; the line before
    // reports the sizes.
    EXPECT_TRUE(dlibForm.str() == original);
}

TEST(LandmarkModel, ACacheOfAnotherModelOrDamagedIsRefusedAndLoadReplacesIt) {
    const std::optional<gw::FileDigest> digest = gw::fileDigest(kModel);
    ASSERT_TRUE(digest);
    Folder folder;
    const fs::path cache = LandmarkModel::cacheFile(folder.path, *digest);
    // The folder is still empty, so this load has to write the cache that is read next.
    ASSERT_TRUE(LandmarkModel::load(kModel, *digest, folder.path));
    const std::string good = fileBytes(cache);
    // 40u << 20 is 41943040 bytes, so the offsets damaged below, up to 88, lie well inside the
    // file.
    ASSERT_GT(good.size(), 40u << 20);
    ASSERT_TRUE(LandmarkModel::openCache(cache, *digest));

    // Each digest differs from the real one in a single field: the size by one, or the lowest bit
    // of the hash's last byte.
    gw::FileDigest otherSize = *digest, otherContent = *digest;
    otherSize.size += 1;
    otherContent.sha256[31] ^= 1;
    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
        gw::FileDigest model;
    };
    const auto none = [](std::string&) {};
    // The first two cases keep the file intact and ask for another model; the others keep the
    // right digest and damage the bytes.
    for (const Case& c : {
             Case{"another model's size", none, otherSize},
             Case{"another model's content", none, otherContent},
             Case{"empty", [](std::string& b) { b.clear(); }, *digest},
             Case{"header only", [](std::string& b) { b.resize(88); }, *digest},
             Case{"one byte short", [](std::string& b) { b.pop_back(); }, *digest},
             Case{"one byte more", [](std::string& b) { b.push_back('\0'); }, *digest},
             Case{"another format", [](std::string& b) { b[0] ^= 1; }, *digest},
             Case{"another byte order", [](std::string& b) { std::swap(b[8], b[11]); }, *digest},
             Case{"another version", [](std::string& b) { b[12] += 1; }, *digest},
             Case{"a tree of another depth", [](std::string& b) { b[68] += 1; }, *digest},  // splits per tree
         }) {
        // Each case starts from the intact bytes, so damage does not add up from one case to the
        // next.
        std::string bytes = good;
        c.damage(bytes);
        writeBytes(cache, bytes);
        EXPECT_FALSE(LandmarkModel::openCache(cache, c.model)) << c.name;
    }
    // A damaged cache is read past, and the model file's compact form takes its place.
    EXPECT_TRUE(LandmarkModel::load(kModel, *digest, folder.path));
    // The file still held the last case's damage before load, so equal bytes show that it was
    // rewritten, and identically.
    EXPECT_TRUE(fileBytes(cache) == good);
    EXPECT_FALSE(LandmarkModel::openCache(folder.path / "missing.landmarks", *digest));
}

TEST(LandmarkModel, WhatIsNoShapePredictorIsRefused) {
    Folder folder;
    for (const std::string& bytes : {std::string(), std::string("not a shape predictor"), std::string("\x01\x01", 2)}) {
        writeBytes(folder.path / "model.dat", bytes);
        // The size tells the cases apart in a failure message: 0, 21 or 2 bytes.
        EXPECT_THROW(LandmarkModel::fromDlibModel(folder.path / "model.dat"), std::exception) << bytes.size();
    }
    EXPECT_THROW(LandmarkModel::fromDlibModel(folder.path / "missing.dat"), std::exception);
}

}  // namespace
