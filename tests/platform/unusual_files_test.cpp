// Files that are not what a reader expects: a FIFO, a device behind a link, a folder, a
// pseudo file under /proc, a photo shortened while it is open, temporaries of a killed save,
// and files that must change together.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "fifo_watch.h"
#include "platform/file_digest.h"
#include "platform/file_io.h"
#include "platform/imaging/image_source.h"
#include "platform/property_list.h"

using namespace gw;
namespace fs = std::filesystem;

namespace {

constexpr const char* kFacesPhoto = "/usr/share/doc/libdlib19.1/examples/faces/2008_001009.jpg";

class UnusualFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = (fs::path(::testing::TempDir()) / "gw-unusual-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(name.data()));
        folder = name;
    }
    void TearDown() override { fs::remove_all(folder); }
    fs::path folder;
};

// A process id that no process has now: a child that has ended and been reaped.
pid_t endedProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

}  // namespace

TEST_F(UnusualFiles, ReadersRefuseWhatIsNotARegularFileWithoutWaiting) {
    const fs::path fifo = folder / "settings.plist";
    gwtest::FifoWatch watch(fifo);
    const fs::path zeroLink = folder / "zero.plist";
    fs::create_symlink("/dev/zero", zeroLink);
    fs::create_directory(folder / "folder.jpg");
    struct Reader {
        const char* name;
        std::function<bool(const fs::path&)> refuses;
    };
    const Reader readers[] = {
        {"readFile", [](const fs::path& p) { return !readFile(p).ok(); }},
        {"property list", [](const fs::path& p) { return !PropertyList::readFile(p).ok(); }},
        {"image source", [](const fs::path& p) { return ImageSource::createWithPath(p) == nullptr; }},
        {"file digest", [](const fs::path& p) { return !fileDigest(p).has_value(); }},
    };
    const fs::path files[] = {fifo, zeroLink, folder / "folder.jpg", "/proc/self/mem", "/proc/self/status"};
    for (const auto& reader : readers)
        for (const auto& file : files) {
            bool refused = false;
            EXPECT_TRUE(watch.returnsWithoutAWriter([&] { refused = reader.refuses(file); }))
                << reader.name << " waited on " << file;
            EXPECT_TRUE(refused) << reader.name << " read " << file;
        }
    // The open that refuses tells why and follows links only when asked to.
    errno = 0;
    EXPECT_EQ(openRegularFile(fifo), -1);
    EXPECT_EQ(errno, EINVAL);
    fs::copy_file(kFacesPhoto, folder / "photo.jpg");
    fs::create_symlink(folder / "photo.jpg", folder / "link.jpg");
    uint64_t size = 0;
    const int fd = openRegularFile(folder / "link.jpg", &size);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(size, fs::file_size(kFacesPhoto));
    EXPECT_EQ(openRegularFile(folder / "link.jpg", nullptr, false), -1);
}

TEST_F(UnusualFiles, AStateFileLargerThanTheCapIsRefusedBeforeItIsRead) {
    const fs::path big = folder / "big.plist";
    ASSERT_FALSE(writeFileAtomically(big, ValueData(4096, 'x')));
    const auto read = readFile(big, 4095);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().code, EFBIG);
    EXPECT_TRUE(readFile(big, 4096).ok());
}

TEST_F(UnusualFiles, APhotoShortenedAfterItWasOpenedStillDecodes) {
    const fs::path photo = folder / "photo.jpg";
    fs::copy_file(kFacesPhoto, photo);
    auto source = ImageSource::createWithPath(photo);
    ASSERT_TRUE(source);
    // Another program rewrites the file meanwhile: the source's bytes stay what it opened.
    fs::resize_file(photo, 4096);
    const Value& properties = source->properties();
    auto image = source->createImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(int64_t(image->width), properties[ImageProperty::kPixelWidth].toInt());
    EXPECT_EQ(int64_t(image->height), properties[ImageProperty::kPixelHeight].toInt());
    EXPECT_EQ(source->bytes().size(), fs::file_size(kFacesPhoto));
}

TEST_F(UnusualFiles, AWriteRemovesTheTemporariesOfEndedWritersOnly) {
    const fs::path target = folder / "a.jpg";
    const std::string ended = std::to_string(endedProcess()), running = std::to_string(::getppid()),
                      own = std::to_string(::getpid());
    const struct {
        std::string name;
        bool stays;
    } entries[] = {
        {"a.jpg.tmp-" + ended + "-0", false},   // a killed save
        {"a.jpg.tmp-" + ended + "-s3", false},  // one of a pair
        {"a.jpg.tmp-" + running + "-1", true},  // a writer that still runs
        {"a.jpg.tmp-" + own + "-9", true},      // another thread's write in progress
        {"b.jpg.tmp-" + ended + "-0", true},    // another file's
        {"a.jpg.tmp-x-0", true},                // not ours
        {"a.jpg.tmp-" + ended, true},
    };
    for (const auto& e : entries) ASSERT_FALSE(writeFileAtomically(folder / e.name, ValueData{1}));
    fs::create_symlink("/nonexistent", folder / ("a.jpg.tmp-" + ended + "-5"));
    ASSERT_FALSE(writeFileAtomically(target, ValueData{7}));
    for (const auto& e : entries) EXPECT_EQ(fs::exists(folder / e.name), e.stays) << e.name;
    EXPECT_FALSE(fs::is_symlink(folder / ("a.jpg.tmp-" + ended + "-5")));
    EXPECT_EQ(readFile(target).value(), ValueData{7});
}

TEST_F(UnusualFiles, FilesWrittenTogetherAreAllNewOrAllAsTheyWere) {
    const fs::path image = folder / "out.tiff", record = folder / "adj.json";
    ASSERT_FALSE(writeFileAtomically(image, ValueData{'o', 'l', 'd'}));
    ASSERT_FALSE(writeFileAtomically(record, ValueData{'O', 'L', 'D'}));
    // The second cannot be written (its folder is missing): the first keeps its old bytes.
    auto error = writeFilesAtomically({{image, ValueData{'n', 'e', 'w'}}, {folder / "gone" / "adj.json", ValueData{1}}});
    ASSERT_TRUE(error);
    EXPECT_NE(error->description.find("gone"), std::string::npos);
    EXPECT_EQ(readFile(image).value(), (ValueData{'o', 'l', 'd'}));
    ASSERT_FALSE(writeFilesAtomically({{image, ValueData{'n', 'e', 'w'}}, {record, ValueData{'N', 'E', 'W'}}}));
    EXPECT_EQ(readFile(image).value(), (ValueData{'n', 'e', 'w'}));
    EXPECT_EQ(readFile(record).value(), (ValueData{'N', 'E', 'W'}));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
    EXPECT_EQ(entries, 2u);  // no temporary left behind
}

TEST_F(UnusualFiles, AFileNobodyMayWriteIsReadOnlyAlsoForTheSuperuser) {
    const fs::path file = folder / "out.tiff";
    EXPECT_FALSE(isReadOnlyFile(file));  // a new file
    ASSERT_FALSE(writeFileAtomically(file, ValueData{1}));
    EXPECT_FALSE(isReadOnlyFile(file));
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_TRUE(isReadOnlyFile(file));
}
