/*
 * Pins the file digest to fixed expected values for an empty file, one piece and two pieces, then
 * shows that it follows content and fails for a missing path or a folder. Each test writes its
 * inputs into a temporary folder of its own, which goes away when the test ends.
 */
#include "platform/file_digest.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Folder {
    fs::path path;
    Folder() {
        std::string name = (fs::temp_directory_path() / "gw_digest_XXXXXX").string();
        path = ::mkdtemp(name.data());
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Replaces what the path held. The temporary stream closes at the end of its statement, so the
// bytes are on file before a caller digests them.
fs::path write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Expected digests from Python's hashlib: sha256(size as 8 little-endian bytes + the
// sha256 digests of the 8 MiB pieces).
TEST(FileDigest, IsTheDigestOfTheSizeAndThePiecesDigests) {
    Folder folder;
    struct Case {
        const char* name;
        std::string bytes;
        const char* hex;
    };
    // Five bytes past one piece, so the second piece is a short one.
    std::string pattern(size_t(gw::kFileDigestPieceBytes) + 5, '\0');
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = char((i * 131 + 7) % 251);
    for (const Case& c : {Case{"empty", "", "af5570f5a1810b7af78caf4bc70a660f0df51e42baf91d4de5b2328de0e83dfc"},
                          Case{"one piece", "abc", "80a67215aff0c585b6c055e38aa04b76d4b208e2d0c3eb31bfd02822ae62e1c0"},
                          Case{"two pieces", pattern,
                               "c3bc01068fda73eb63a8050d8a5410f2f62e770eb0ceba3f6efe76e0870031db"}}) {
        const auto digest = gw::fileDigest(write(folder.path / "file", c.bytes));
        ASSERT_TRUE(digest) << c.name;
        EXPECT_EQ(digest->size, c.bytes.size()) << c.name;
        EXPECT_EQ(digest->hex(), c.hex) << c.name;
    }
}

TEST(FileDigest, ChangesWithOneByteAndFailsForWhatIsNoReadableFile) {
    Folder folder;
    // Exactly two full pieces; the byte changed below is the last of the second, so the size stays
    // equal and the hash alone must differ.
    std::string bytes(size_t(gw::kFileDigestPieceBytes) * 2, 'x');
    const auto before = gw::fileDigest(write(folder.path / "a", bytes));
    bytes[bytes.size() - 1] = 'y';
    const auto after = gw::fileDigest(write(folder.path / "a", bytes));
    ASSERT_TRUE(before && after);
    EXPECT_NE(before->sha256, after->sha256);
    EXPECT_EQ(before->size, after->size);
    EXPECT_FALSE(gw::fileDigest(folder.path / "missing"));
    EXPECT_FALSE(gw::fileDigest(folder.path));  // a folder
}

}  // namespace
