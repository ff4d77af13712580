// Files that are not what a reader expects: a FIFO, a device behind a link, a folder, a
// pseudo file under /proc, a photo shortened while it is open, temporaries of a killed save,
// and files that must change together.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "fifo_watch.h"
#include "platform/file_digest.h"
#include "platform/file_io.h"
#include "platform/imaging/codecs.h"
#include "platform/imaging/color_profile.h"
#include "platform/imaging/image_destination.h"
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

// A photo's name may take all of NAME_MAX but for a few bytes: its temporaries are cut to fit,
// before a character (never inside one), and a killed write's temporary is still found.
TEST_F(UnusualFiles, TemporariesOfLongNamesStayWithinTheLimitOnNames) {
    std::string accented;
    while (accented.size() < 242) accented += "\xc3\xa9";  // é
    const std::string names[] = {std::string(242, 'a') + ".jpg", accented + ".jpg", std::string(251, 'b') + ".tif"};
    for (const auto& name : names) {
        SCOPED_TRACE(name.size());
        ASSERT_LE(name.size(), size_t(NAME_MAX));
        const fs::path path = folder / name;
        const std::string ended = std::to_string(endedProcess());
        auto staged = writeTemporaryFileBeside(path, ValueData{1});
        ASSERT_TRUE(staged) << staged.error().description;
        const std::string stagedName = staged->filename().string();
        EXPECT_LE(stagedName.size(), size_t(NAME_MAX));
        const std::string stem = stagedName.substr(0, stagedName.find(".tmp-"));
        EXPECT_EQ(name.compare(0, stem.size(), stem), 0);
        EXPECT_NE(static_cast<unsigned char>(name[stem.size()]) & 0xC0, 0x80) << "cut inside a character";
        const fs::path stale = folder / (stem + ".tmp-" + ended + "-3");
        ASSERT_FALSE(writeFileAtomically(stale, ValueData{2}));  // a killed write's
        EXPECT_FALSE(moveTemporaryFileOver(*staged, path));
        EXPECT_FALSE(writeFileAtomically(path, ValueData{3}));
        EXPECT_FALSE(fs::exists(stale));
        EXPECT_EQ(writeNewFileAtomically(path, ValueData{4})->code, EEXIST);
        fs::remove(path);
        EXPECT_FALSE(writeNewFileAtomically(path, ValueData{4}));
        EXPECT_FALSE(writeFilesAtomically({{path, ValueData{5}}, {folder / "adj.json", ValueData{6}}}));
        EXPECT_EQ(readFile(path).value(), ValueData{5});
    }
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
    EXPECT_EQ(entries, std::size(names) + 1);  // no temporary left behind
}

// Files written together are renamed one after the other; when a later one cannot take its
// name, the earlier ones are put back, and two names of one file are refused before anything.
TEST_F(UnusualFiles, ARenameThatFailsPutsBackTheFilesRenamedBeforeIt) {
    const fs::path image = folder / "out.tiff", record = folder / "adj.json", other = folder / "new.tiff";
    struct Case {
        const char* name;
        std::vector<std::pair<fs::path, ValueData>> files;
    };
    const Case cases[] = {
        {"the record is a folder", {{image, ValueData{'n'}}, {folder / "records", ValueData{'N'}}}},
        {"the record is a folder, the image new", {{other, ValueData{'n'}}, {folder / "records", ValueData{'N'}}}},
        {"one path twice", {{image, ValueData{'n'}}, {image, ValueData{'N'}}}},
        {"one path in other words", {{image, ValueData{'n'}}, {folder / "." / "out.tiff", ValueData{'N'}}}},
        {"a link to the image", {{image, ValueData{'n'}}, {folder / "link.tiff", ValueData{'N'}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(writeFileAtomically(image, ValueData{'o', 'l', 'd'}));
        ASSERT_FALSE(writeFileAtomically(record, ValueData{'O', 'L', 'D'}));
        fs::create_directory(folder / "records");
        fs::create_symlink(image, folder / "link.tiff");
        EXPECT_TRUE(writeFilesAtomically(c.files));
        EXPECT_EQ(readFile(image).value(), (ValueData{'o', 'l', 'd'}));
        EXPECT_EQ(readFile(record).value(), (ValueData{'O', 'L', 'D'}));
        EXPECT_FALSE(fs::exists(other));
        EXPECT_TRUE(fs::is_directory(folder / "records"));
        EXPECT_TRUE(fs::is_empty(folder / "records"));
        fs::remove(folder / "link.tiff");
        size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
        EXPECT_EQ(entries, 3u);  // no temporary or kept old file left behind
    }
}

namespace {

// A photo of one flat colour: the least data a photo of its size can have.
PlatformImage flatImage(int64_t w, int64_t h) {
    PlatformImage image;
    image.width = w, image.height = h, image.bitsPerComponent = 8;
    image.layout = {ColorModel::RGB, 1, PixelLayout::Alpha::None};
    image.colorSpace = ColorProfile::sRGB();
    EXPECT_TRUE(image.allocate());
    for (int64_t y = 0; y < h; ++y) std::memset(image.row(y), 128, size_t(w) * 3);
    return image;
}

// Where a JPEG written here has its frame header (the segments before it are well formed).
size_t frameHeaderOf(const ValueData& jpeg) {
    size_t frame = 2;
    while (frame + 9 < jpeg.size() && !(jpeg[frame] == 0xFF && (jpeg[frame + 1] == 0xC0 || jpeg[frame + 1] == 0xC2)))
        frame += 2 + (size_t(jpeg[frame + 2]) << 8 | jpeg[frame + 3]);
    return frame;
}

void setFrameSize(ValueData& jpeg, size_t frame, int width, int height) {
    for (auto [at, value] : {std::pair{frame + 5, height}, std::pair{frame + 7, width}}) {
        jpeg[at] = uint8_t(value >> 8);
        jpeg[at + 1] = uint8_t(value & 0xFF);
    }
}

// The bomb that was found: a small photo's file with its frame header saying 15000 x 15000,
// about 18 KB long.
ValueData jpegBomb() {
    auto bomb = ImageDestination::encode(flatImage(64, 48), ImageType::kJPEG, Value());
    EXPECT_TRUE(bomb);
    if (!bomb) return {};
    bomb->resize(bomb->size() + 18000, 0);
    const size_t frame = frameHeaderOf(*bomb);
    EXPECT_LT(frame + 9, bomb->size());
    if (frame + 9 < bomb->size()) setFrameSize(*bomb, frame, 15000, 15000);
    return *bomb;
}

}  // namespace

// A JPEG's header may declare a size its data cannot hold (a 15000 x 15000 frame over 18 KB of
// data): it is refused before a decode asks for gigabytes. A genuine photo of one flat colour,
// the least data a photo of its size can have, is still read.
TEST_F(UnusualFiles, AJPEGThatDeclaresMorePixelsThanItsDataCanHoldIsRefused) {
    auto genuine = ImageDestination::encode(flatImage(4000, 3000), ImageType::kJPEG, Value());
    ASSERT_TRUE(genuine);
    const fs::path flatPhoto = folder / "flat.jpg";
    ASSERT_FALSE(writeFileAtomically(flatPhoto, *genuine));
    auto readable = ImageSource::createWithPath(flatPhoto);
    ASSERT_TRUE(readable);
    EXPECT_EQ(readable->properties()[ImageProperty::kPixelWidth].toInt(), 4000);
    EXPECT_TRUE(readable->createImage());

    const ValueData bomb = jpegBomb();
    const size_t frame = frameHeaderOf(bomb);
    const fs::path bombPhoto = folder / "bomb.jpg";
    ASSERT_FALSE(writeFileAtomically(bombPhoto, bomb));
    auto refused = ImageSource::createWithPath(bombPhoto);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->properties()[ImageProperty::kPixelWidth].isNumber());
    EXPECT_FALSE(refused->createImage());

    // 16000 x 16200 (259 MP) over data that can hold it: its size is read (the memory there
    // is decides whether it is enhanced), not refused as a file nobody can read.
    auto large = bomb;
    large.resize(700'000, 0);
    setFrameSize(large, frame, 16000, 16200);
    const fs::path largePhoto = folder / "large.jpg";
    ASSERT_FALSE(writeFileAtomically(largePhoto, large));
    auto sized = ImageSource::createWithPath(largePhoto);
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->properties()[ImageProperty::kPixelWidth].toInt(), 16000);
    EXPECT_EQ(sized->properties()[ImageProperty::kPixelHeight].toInt(), 16200);
}

// libjpeg passes over stray bytes between segments (up to the next 0xFF), over fill bytes 0xFF
// and over a stuffed 0xFF 0x00, and a segment length below two skips nothing: the bomb with any
// of them still declares its 15000 x 15000 to libjpeg, and is still refused.
TEST_F(UnusualFiles, AJPEGBombWithStrayBytesWhereLibjpegPassesOverThemIsRefused) {
    const ValueData bomb = jpegBomb();
    ASSERT_FALSE(bomb.empty());
    const size_t frame = frameHeaderOf(bomb);
    const size_t secondSegment = 4 + (size_t(bomb[4]) << 8 | bomb[5]);
    ASSERT_LT(secondSegment, frame);
    const struct {
        const char* name;
        size_t at;
        ValueData inserted;
    } cases[] = {
        {"a zero byte before the frame header", frame, {0x00}},
        {"a stuffed 0xFF 0x00 and stray bytes after the start of image", 2, {0xFF, 0x00, 0x12, 0x34}},
        {"stray bytes between the first two segments", secondSegment, {0xAB}},
        {"a stuffed 0xFF 0x00 before the frame header", frame, {0xFF, 0x00}},
        {"stray bytes and fill bytes before the frame header", frame, {0x00, 0x7F, 0xFF, 0xFF}},
        {"a comment whose length is below its own two bytes", frame, {0xFF, 0xFE, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ValueData stray = bomb;
        stray.insert(stray.begin() + std::ptrdiff_t(c.at), c.inserted.begin(), c.inserted.end());
        codecs::Header header;
        ASSERT_TRUE(codecs::readJPEGHeader(stray, header));  // libjpeg reads past the stray bytes
        EXPECT_EQ(header.width, 15000);
        EXPECT_EQ(header.height, 15000);
        const fs::path photo = folder / "stray.jpg";
        ASSERT_FALSE(writeFileAtomically(photo, stray));
        auto refused = ImageSource::createWithPath(photo);
        ASSERT_TRUE(refused);
        EXPECT_FALSE(refused->properties()[ImageProperty::kPixelWidth].isNumber());
        EXPECT_FALSE(refused->createImage());
    }
}
