// What a running program accepts from a later start over the session bus (a private
// dbus-daemon), and how it takes it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/log.h"
#include "platform/queue.h"
#include "session_bus.h"
#include "ui/GWAppInstance.h"

namespace gw {
namespace {

// Whether each path names a photo is the window's check, which tells the user of each refusal:
// the running program drops only what cannot be a full path.
TEST(AppInstance, FullPathsAreHandedOnInTheirPlainForm) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    std::ofstream(root + "/a.jpg") << "x";
    std::filesystem::create_directory(root + "/folder");
    const struct {
        std::string path;
        bool handed;
    } cases[] = {
        {root + "/a.jpg", true},
        {root + "/folder/../a.jpg", true},  // handed on in its plain form (below)
        {root + "/caf\xe9.jpg", true},      // a name is bytes, not necessarily UTF-8
        {root + "/missing.jpg", true},      // the window says it is not available
        {root + "/folder", true},
        {"/dev/null", true},
        {"a.jpg", false},                   // relative: whose folder would it be in?
        {"", false},
        {"file://" + root + "/a.jpg", false},  // paths, not addresses
    };
    for (const auto& c : cases) EXPECT_EQ(GWAppInstance::openablePaths({c.path}).size(), c.handed ? 1u : 0u) << c.path;
    EXPECT_EQ(GWAppInstance::openablePaths({root + "/folder/../a.jpg"}), std::vector<std::string>{root + "/a.jpg"});
    // Order and repeats are the caller's.
    EXPECT_EQ(GWAppInstance::openablePaths({root + "/a.jpg", "x", root + "/a.jpg"}).size(), 2u);
}

class AppInstanceOnTheBus : public ::testing::Test {
protected:
    void SetUp() override {
        if (uitest::SessionBus::address().isEmpty()) GTEST_SKIP() << "dbus-daemon could not be started";
        ASSERT_EQ(GWAppInstance::claimOrHandOver({}, &instance), GWAppInstance::Start::First);
        instance->setHandlers([this](const std::vector<std::string>& paths) { opened.push_back(paths); },
                              [this] { ++activated; });
    }
    // Runs the toolkit's events (the bus) and the main queue until fn holds.
    bool runUntil(const std::function<bool()>& fn) {
        return mainQueue().runUntil(
            [&] {
                QCoreApplication::processEvents();
                return fn();
            },
            std::chrono::minutes(2));
    }

    std::unique_ptr<GWAppInstance> instance;
    std::vector<std::vector<std::string>> opened;
    int activated = 0;
};

// A later start's names reach the window as the bytes they are: one that is not UTF-8 too, and
// one of nothing (the window's check tells the user it is not available).
TEST_F(AppInstanceOnTheBus, ALaterStartHandsOverEveryNameAsItsBytes) {
    const std::vector<std::string> names{"/tmp/caf\xe9.jpg", "/tmp/gw-nothing-here/missing.jpg", "/tmp/\xff\xfe.png"};
    std::atomic<bool> done{false}, taken{false};
    std::thread later([&] {
        taken = GWAppInstance::handOverBeforeStart(names);
        done = true;
    });
    const bool answered = runUntil([&] { return done && !opened.empty(); });
    later.join();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(taken);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front(), names);
    EXPECT_EQ(activated, 0);
}

// A hand-over of a great many paths is answered before any of them is looked at (the GUI
// thread reads none), its paths reach the window in one batch, and the log has one line for it.
TEST_F(AppInstanceOnTheBus, AHugeHandOverIsLookedAtOffTheGUIThreadAndLoggedOnce) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string logPath = dir.filePath("Log.log").toStdString();
    setLogOutputPath(logPath);
    constexpr int kPaths = 20000;
    QStringList paths;
    for (int i = 0; i < kPaths; ++i) paths << QStringLiteral("/tmp/gw-nothing-here/%1.jpg").arg(i);
    paths << QStringLiteral("relative.jpg");
    instance->Open(paths);
    EXPECT_TRUE(opened.empty());  // the answer goes out first
    EXPECT_TRUE(runUntil([&] { return !opened.empty(); }));
    setLogOutputPath("");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front().size(), size_t(kPaths));
    EXPECT_EQ(opened.front().back(), "/tmp/gw-nothing-here/" + std::to_string(kPaths - 1) + ".jpg");
    QFile log(QString::fromStdString(logPath));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    EXPECT_LE(text.count('\n'), 2) << text.left(2000).toStdString();  // the hand-over, the relative path
}

// OpenPaths reads its paths out of the message itself: a peer still sees it described with
// them, a call of another shape is refused and opens nothing, and an empty list asks for the window.
TEST_F(AppInstanceOnTheBus, OpenPathsIsDescribedWithItsPathsAndRefusesOtherShapes) {
    QDBusConnection peer = QDBusConnection::connectToBus(uitest::SessionBus::address(), QStringLiteral("gw-peer"));
    ASSERT_TRUE(peer.isConnected());
    auto ask = [&](const QString& interface, const QString& member, const QVariantList& args) {
        QDBusMessage call = QDBusMessage::createMethodCall(kGWAppInstanceBusName, kGWAppInstancePath, interface, member);
        call.setArguments(args);
        QDBusPendingCall pending = peer.asyncCall(call);
        EXPECT_TRUE(runUntil([&] { return pending.isFinished(); }));
        return pending.reply();
    };
    const QDBusMessage described =
        ask(QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"), {});
    ASSERT_EQ(described.type(), QDBusMessage::ReplyMessage);
    const QString xml = described.arguments().value(0).toString();
    EXPECT_TRUE(xml.contains(QRegularExpression(
        R"(<method name="OpenPaths">\s*<arg name="paths" type="aay" direction="in"/>\s*</method>)")))
        << xml.toStdString();
    EXPECT_TRUE(xml.contains(QStringLiteral(R"(<arg name="paths" type="as" direction="in"/>)"))) << xml.toStdString();
    EXPECT_TRUE(xml.contains(QStringLiteral(R"(<method name="Activate"/>)"))) << xml.toStdString();

    const QString app = QString::fromLatin1(kGWAppInstanceInterface);
    const QDBusMessage refused = ask(app, QStringLiteral("OpenPaths"), {QStringList{QStringLiteral("/tmp/a.jpg")}});
    EXPECT_EQ(refused.type(), QDBusMessage::ErrorMessage);
    const QDBusMessage empty = ask(app, QStringLiteral("OpenPaths"), {QVariant::fromValue(QList<QByteArray>{})});
    EXPECT_EQ(empty.type(), QDBusMessage::ReplyMessage) << empty.errorMessage().toStdString();
    EXPECT_TRUE(runUntil([&] { return activated == 1; }));
    EXPECT_TRUE(opened.empty());
    QDBusConnection::disconnectFromBus(QStringLiteral("gw-peer"));
}

}  // namespace
}  // namespace gw
