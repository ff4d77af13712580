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

#include <cstdlib>
#include <cstring>

namespace {
constexpr int kWidth = 450, kHeight = 140;
constexpr int kMargin = 20;
constexpr int kButtonWidth = 80;
constexpr int kIconSide = 50;
constexpr int kTextGap = 28;      // from the icon's width to the texts
constexpr int kMessageGap = 8;    // below the title

bool hasDisplay() {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // Off-screen platforms would run a modal window that nobody can close.
    if (platform && (std::strcmp(platform, "offscreen") == 0 || std::strcmp(platform, "minimal") == 0)) return false;
    return (display && *display) || (wayland && *wayland);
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
