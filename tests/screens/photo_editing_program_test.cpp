// The editing mode's command-line form run as a program, the way a host runs it: saving
// through the host's "finish" line, cancelling, bad arguments, and a photo under the size
// limit ending with 134 once its alert is dismissed (under a virtual X server).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/imaging/image_source.h"
#include "screens/extension/PhotoEditingViewController.h"
#include "screens/program_test_support.h"

namespace {

const char* const kDogs = "/usr/share/doc/libdlib19.1/examples/faces/dogs.jpg";  // 900 x 916

class PhotoEditingProgram : public ::testing::Test {
protected:
    // A home of its own, with a file in the standalone program's entity store that the
    // mode's cleanup must leave alone.
    void SetUp() override {
        for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
            QDir().mkpath(home.filePath(var));
            env.insert(var, home.filePath(var));
        }
        env.insert("HOME", home.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        QDir().mkpath(standaloneStore());
        QFile marker(standaloneStore() + "/EntitiesStorage.data");
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        marker.write("standalone");
    }
    QString standaloneStore() const { return home.filePath("XDG_DATA_HOME") + "/Glintwell/com.kestrova.glintwell/Entities"; }
    QStringList arguments(const QString& input) const {
        return {"--photo-edit", "--input", input, "--output", out(), "--adjustment-out", adj()};
    }
    // A TIFF and a record from an earlier save, which a refused or failed save leaves alone.
    void writeOldPair() {
        for (const auto& [path, bytes] : {std::pair{out(), QByteArray("OLDOUTPUT")}, std::pair{adj(), QByteArray("{\"old\": true}")}}) {
            QFile::remove(path);
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
    }
    void expectOldPair() const {
        QFile output(out()), record(adj());
        ASSERT_TRUE(output.open(QIODevice::ReadOnly));
        EXPECT_EQ(output.readAll(), "OLDOUTPUT");
        ASSERT_TRUE(record.open(QIODevice::ReadOnly));
        EXPECT_EQ(record.readAll(), "{\"old\": true}");
    }
    QString out() const { return home.filePath("out.tiff"); }
    QString adj() const { return home.filePath("adj.json"); }
    // Runs the program with the host's lines on its input; answers the exit status.
    int run(const QStringList& args, const QByteArray& hostLines, QByteArray* output = nullptr, int boundMs = 600000) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(GW_GLINTWELL_PATH, args);
        if (!process.waitForStarted(30000)) return -1;
        process.write(hostLines);
        process.closeWriteChannel();
        if (!process.waitForFinished(boundMs)) {
            process.kill();
            return -2;
        }
        if (output) *output = process.readAllStandardOutput();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -3;
    }

    // The same run with arguments as bytes (a name that is not UTF-8 has no QString form), the
    // host's "finish" on its input; the exit status, what it printed in *printed.
    int runWithBytes(const std::vector<std::string>& args, std::string* printed) {
        const std::string printedFile = home.filePath("printed.txt").toStdString();
        std::vector<std::string> words{"sh", "-c", "printf 'finish\\n' | \"$@\" > \"$GW_PRINTED\"", "sh", GW_GLINTWELL_PATH};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<std::string> environment{"GW_PRINTED=" + printedFile};
        for (const QString& entry : env.toStringList()) environment.push_back(entry.toStdString());
        const pid_t pid = gw::programtest::spawn(words, environment);
        if (pid <= 0) return -1;
        const int status = gw::programtest::waitFor(pid, std::chrono::seconds(600));
        if (status < 0) gw::programtest::endProgram(pid);
        *printed = gw::programtest::capture("cat '" + printedFile + "'");
        return status;
    }

    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
};

}  // namespace

TEST_F(PhotoEditingProgram, FinishWritesTheTIFFAndTheRecordPrintsDoneAndLeavesTheProgramsStoreAlone) {
    QByteArray output;
    EXPECT_EQ(run(arguments(kDogs), "finish\n", &output), 0);
    EXPECT_TRUE(output.contains("done\n"));
    auto source = gw::ImageSource::createWithPath(out().toStdString());
    ASSERT_TRUE(source);
    auto tiff = source->createImage();
    ASSERT_TRUE(tiff);
    EXPECT_EQ(tiff->width, 900);
    EXPECT_EQ(tiff->height, 916);
    EXPECT_EQ(tiff->bitsPerComponent, 8);
    EXPECT_TRUE(tiff->colorSpace);
    QFile record(adj());
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    EXPECT_TRUE(record.readAll().contains("\"formatVersion\": \"1.0\""));
    EXPECT_TRUE(QFile::exists(standaloneStore() + "/EntitiesStorage.data"));
    EXPECT_TRUE(QDir(home.filePath("XDG_CACHE_HOME") + "/Glintwell/PhotoExtension").exists());
}

// A name is bytes: the host's photo, TIFF and record named in Latin-1 (not UTF-8) are read and
// written at exactly those names. Names that differ only in such bytes are three files, not
// one name the mode refuses as a clash.
TEST_F(PhotoEditingProgram, NamesThatAreNotUTF8AreReadAndWrittenAsGiven) {
    namespace fs = std::filesystem;
    const std::string folder = home.path().toStdString();
    const std::string photo = folder + "/caf\xe9.jpg";
    fs::copy_file(kDogs, photo);
    const struct {
        const char* name;
        std::string output, record;
    } cases[] = {
        {"Latin-1 names", folder + "/caf\xe9.tiff", folder + "/caf\xe9.json"},
        {"names differing only in bytes that are not UTF-8", folder + "/r\xe9sultat", folder + "/r\xe8sultat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string printed;
        EXPECT_EQ(runWithBytes({"--photo-edit", "--input", photo, "--output", c.output, "--adjustment-out", c.record},
                               &printed),
                  0);
        EXPECT_NE(printed.find("done\n"), std::string::npos) << printed;
        auto tiff = gw::ImageSource::createWithPath(c.output);
        ASSERT_TRUE(tiff);
        EXPECT_EQ(tiff->properties()["PixelWidth"].toInt(), 900);
        EXPECT_EQ(gw::adjustmentRecordPairing(c.record, c.output), gw::GWAdjustmentRecordPairing::belongs);
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file()) names.insert(entry.path().filename().string());
        for (const auto& written : {c.output, c.record})
            EXPECT_TRUE(names.count(fs::path(written).filename().string())) << written;
        for (const auto& name : names) EXPECT_EQ(name.find("\xef\xbf\xbd"), std::string::npos) << name;
        for (const auto& written : {c.output, c.record}) fs::remove(written);
    }
    fs::remove(photo);  // the temporary folder's removal reads names as text
}

TEST_F(PhotoEditingProgram, CancelWritesNothingAndBadArgumentsEndWith2) {
    EXPECT_EQ(run(arguments(kDogs), "cancel\n"), 1);
    EXPECT_FALSE(QFile::exists(out()));
    EXPECT_FALSE(QFile::exists(adj()));
    EXPECT_EQ(run({"--photo-edit", "--input", kDogs}, ""), 2);
}

// The host finds the old TIFF and record, or the new pair: never one new and one old, never
// a read-only file replaced.
TEST_F(PhotoEditingProgram, AResultThatCannotBeWrittenLeavesTheOldPairAsItWas) {
    struct Case {
        const char* name;
        QString record;
        bool readOnlyOutput;
    };
    const Case cases[] = {
        {"the record's folder is missing", home.filePath("gone/adj.json"), false},
        {"the output is read-only", adj(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeOldPair();
        if (c.readOnlyOutput) QFile::setPermissions(out(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        const QFile::Permissions permissions = QFile::permissions(out());
        EXPECT_EQ(run({"--photo-edit", "--input", kDogs, "--output", out(), "--adjustment-out", c.record}, "finish\n"), 4);
        expectOldPair();
        EXPECT_EQ(QFile::permissions(out()), permissions);
        EXPECT_EQ(QDir(home.path()).entryList({"*.tmp-*"}, QDir::Files | QDir::System), QStringList());
    }
}

// Files that clash are refused at the start, before anything is written: a record that is a
// folder (the new TIFF was left in place beside the old record), one path for both results
// (the TIFF was lost and the run said "done"), the photo itself as a result.
TEST_F(PhotoEditingProgram, ClashingFilesAreRefusedBeforeAnythingIsWritten) {
    const QString folder = home.filePath("records"), link = home.filePath("link.json"), photo = home.filePath("photo.jpg");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::copy(kDogs, photo));
    ASSERT_TRUE(QFile::link(out(), link));
    const struct {
        const char* name;
        QString input, output, record;
    } cases[] = {
        {"the record is a folder", kDogs, out(), folder},
        {"the output is a folder", kDogs, folder, adj()},
        {"one path for both", kDogs, out(), out()},
        {"one file under two names", kDogs, out(), link},
        {"the photo as the record", photo, home.filePath("new.tiff"), photo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeOldPair();
        QByteArray output;
        EXPECT_EQ(run({"--photo-edit", "--input", c.input, "--output", c.output, "--adjustment-out", c.record}, "finish\n",
                      &output, 120000),
                  2);
        EXPECT_FALSE(output.contains("done"));
        expectOldPair();
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), QStringList());
        EXPECT_FALSE(QFile::exists(home.filePath("new.tiff")));
        EXPECT_EQ(QFileInfo(photo).size(), QFileInfo(kDogs).size());
    }
}

TEST_F(PhotoEditingProgram, AFIFOAsThePhotoEndsWith3InsteadOfWaitingForAWriter) {
    const QString fifo = home.filePath("photo.jpg");
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0644), 0);
    EXPECT_EQ(run(arguments(fifo), "finish\n", nullptr, 120000), 3);
    EXPECT_FALSE(QFile::exists(out()));
}

TEST_F(PhotoEditingProgram, APhotoUnderTheLimitEndsWith134AfterItsAlert) {
    if (QProcess::execute("sh", {"-c", "command -v Xvfb >/dev/null && command -v xdotool >/dev/null"}) != 0)
        GTEST_SKIP() << "needs Xvfb and xdotool";
    const QString small = home.filePath("small.jpg");
    ASSERT_TRUE(QImage(QString(kDogs)).scaled(799, 600).save(small, "JPEG"));

    QProcess xvfb;
    xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1440x900x24", "-nolisten", "tcp"});
    ASSERT_TRUE(xvfb.waitForReadyRead(30000));
    const QString display = ":" + QString::fromLatin1(xvfb.readLine()).trimmed();
    QProcessEnvironment x = env;
    x.insert("DISPLAY", display);
    x.insert("QT_QPA_PLATFORM", "xcb");
    // No session bus here: an unset address makes libdbus fork dbus-launch from Qt's bus
    // thread, and under the sanitizers that child can hang and hold the program up.
    x.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("no-session-bus"));

    QProcess program;
    program.setProcessEnvironment(x);
    program.start(GW_GLINTWELL_PATH, arguments(small));
    ASSERT_TRUE(program.waitForStarted(30000));
    // Presses Return in each of the program's windows until it ends (the alert takes it). The
    // bound is generous and scaled to the build: a first start in a fresh root (cold caches)
    // under the sanitizers on a busy machine takes minutes, and a program killed at the bound
    // would read as one ended by a signal.
    QProcess xdotool;
    xdotool.setProcessEnvironment(x);
    const auto bound = std::chrono::steady_clock::now() + gw::programtest::scaled(std::chrono::seconds(300));
    while (!program.waitForFinished(500) && std::chrono::steady_clock::now() < bound) {
        xdotool.start("sh", {"-c", "for w in $(xdotool search --onlyvisible --class glintwell); do "
                                   "xdotool windowfocus $w key Return; done"});
        xdotool.waitForFinished(10000);
    }
    if (program.state() != QProcess::NotRunning) {
        ADD_FAILURE() << "the program had not ended at the bound: killed";
        program.kill();
    }
    program.waitForFinished(10000);
    xvfb.terminate();
    xvfb.waitForFinished(10000);
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 134);
    EXPECT_FALSE(QFile::exists(out()));
}
