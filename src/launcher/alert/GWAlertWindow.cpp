// The launcher's error alert, built as a module that glintwell-bridge loads only when it has to
// show it: a 450 x 140 window centred on the screen with the starting program's icon, the title
// in bold, the message below it and an OK button at the bottom right.
#include <QApplication>
#include <QDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
constexpr int kWidth = 450, kHeight = 140;
constexpr int kMargin = 20;
constexpr int kButtonWidth = 80;
constexpr int kIconSide = 50;
constexpr int kTextGap = 28;      // from the icon's width to the texts
constexpr int kMessageGap = 8;    // below the title

// Whether a local socket at the name (a leading '@' for the abstract namespace) answers.
bool unixSocketAnswers(const std::string& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.empty() || name.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, name.data(), name.size());
    if (name[0] == '@') address.sun_path[0] = '\0';
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool answered =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), socklen_t(offsetof(sockaddr_un, sun_path) + name.size())) == 0;
    ::close(fd);
    return answered;
}

// Whether an X server answers at DISPLAY ("[host]:number[.screen]"): the toolkit aborts the
// process when it cannot connect, so the launcher asks first.
bool x11ServerAnswers(const std::string& display) {
    const auto colon = display.rfind(':');
    if (colon == std::string::npos) return false;
    const std::string host = display.substr(0, colon);
    const std::string number = display.substr(colon + 1, display.find('.', colon) - colon - 1);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
    if (host.empty() || host == "unix")
        return unixSocketAnswers("@/tmp/.X11-unix/X" + number) || unixSocketAnswers("/tmp/.X11-unix/X" + number);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(6000 + std::stoi(number)).c_str(), &hints, &found) != 0) return false;
    bool answered = false;
    for (addrinfo* a = found; a && !answered; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        answered = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return answered;
}

bool waylandServerAnswers(const std::string& name) {
    if (!name.empty() && name[0] == '/') return unixSocketAnswers(name);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime && unixSocketAnswers(std::string(runtime) + "/" + name);
}

bool hasDisplay() {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // Off-screen platforms would run a modal window that nobody can close.
    if (platform && (std::strcmp(platform, "offscreen") == 0 || std::strcmp(platform, "minimal") == 0)) return false;
    const bool x11 = display && *display && x11ServerAnswers(display);
    const bool waylandUp = wayland && *wayland && waylandServerAnswers(wayland);
    if (platform && std::strncmp(platform, "xcb", 3) == 0) return x11;
    if (platform && std::strncmp(platform, "wayland", 7) == 0) return waylandUp;
    // Only a Wayland server answers: the toolkit must not try X first.
    if (!x11 && waylandUp) setenv("QT_QPA_PLATFORM", "wayland", 1);
    return x11 || waylandUp;
}
}  // namespace

extern "C" __attribute__((visibility("default"))) int gwBridgeRunAlert(const char* title, const char* message,
                                                                      const char* appPath) {
    if (!hasDisplay()) return 0;
    static int argc = 1;
    static char name[] = "glintwell-bridge";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    QDialog window;
    window.setFixedSize(kWidth, kHeight);

    auto* ok = new QPushButton(QStringLiteral("OK"), &window);
    QFont buttonFont = ok->font();
    buttonFont.setPointSize(13);
    ok->setFont(buttonFont);
    const int buttonHeight = ok->sizeHint().height();
    ok->setGeometry(kWidth - kMargin - kButtonWidth, kHeight - kMargin - buttonHeight, kButtonWidth, buttonHeight);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &window, &QDialog::accept);

    auto* icon = new QLabel(&window);
    int iconWidth = kIconSide;
    if (appPath && *appPath) {
        const QIcon fileIcon = QFileIconProvider().icon(QFileInfo(QString::fromLocal8Bit(appPath)));
        const QPixmap pixmap = fileIcon.pixmap(kIconSide, kIconSide);
        if (!pixmap.isNull()) {
            icon->setPixmap(pixmap);
            iconWidth = pixmap.width();
        }
    }
    icon->setGeometry(kMargin, kMargin, iconWidth, kIconSide);

    auto* titleLabel = new QLabel(QString::fromUtf8(title ? title : ""), &window);
    QFont titleFont = titleLabel->font();
    titleFont.setPointSize(13);
    titleFont.setBold(true);
    titleLabel->setFont(titleFont);
    titleLabel->adjustSize();
    titleLabel->move(iconWidth + kTextGap, kMargin);

    auto* messageLabel = new QLabel(QString::fromUtf8(message ? message : ""), &window);
    QFont messageFont = messageLabel->font();
    messageFont.setPointSize(11);
    messageLabel->setFont(messageFont);
    messageLabel->adjustSize();
    messageLabel->move(iconWidth + kTextGap, titleLabel->geometry().bottom() + 1 + kMessageGap);

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect frame = screen->geometry();
        window.move(frame.x() + frame.width() / 2 - kWidth / 2, frame.y() + frame.height() / 2 - kHeight / 2);
    }
    window.exec();
    return 1;
}
