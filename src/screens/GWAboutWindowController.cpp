/*
 * Builds a frameless about window and moves a credits table inside a smaller clip view. Credits
 * pass from setCredits through reloadData, which flattens the groups into table rows and resizes
 * the table. Scrolling moves the whole table widget; creditsOffset is its negated y position.
 * autoScrolEnabled_ and scrollAnimation_ together decide whether a finished pass starts another: a
 * wheel turn clears the flag and arms a delayed call that sets it again, while hiding stops both.
 */
#include "screens/GWAboutWindowController.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "app/GWGlintwellAlerts.h"
#include "gw_config.h"
#include "ui/GWFonts.h"
#include "ui/GWAnimation.h"
#include "ui/GWImageViews.h"
#include "ui/GWServices.h"

namespace gw {

namespace {
// The build of this version; the bundle version of the about line.
constexpr const char* kBuildNumber = "1";

// The parent owns the label and deletes it. The colour goes in as WindowText, the palette role
// QLabel draws its text with.
QLabel* makeLabel(QWidget* parent, double size, QColor color) {
    auto* l = new QLabel(parent);
    l->setAlignment(Qt::AlignCenter);
    l->setFont(GWFonts::font(GWFonts::kDisplayHeavy, size));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    return l;
}
}  // namespace

GWAboutWindowController::GWAboutWindowController(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    // Without this the corners outside the rounded background would be painted as part of the
    // window.
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(QStringLiteral("About Glintwell"));
    resize(kSize);
    // The shape of the other windows: content clipped to rounded corners of 6.
    auto* background = GWBasicView::create<GWRoundedView>(this);
    background->setGeometry(rect());
    background->setBackgroundColor(QColor(30, 30, 30));
    background->setRoundParams({kGWRectCornerAll, GWSMakeCornerRadii(6, 6, 6, 6)});
    background->layoutView();
    auto* title = makeLabel(this, 26, Qt::white);
    title->setText(QStringLiteral("Glintwell"));
    title->setGeometry(0, 34, kSize.width(), 36);
    versionLable_ = makeLabel(this, 12, QColor(255, 255, 255, 170));
    versionLable_->setGeometry(0, 74, kSize.width(), 20);
    // The table is as tall as its rows inside a clip view, whose bounds the scroll moves.
    clipView_ = new QWidget(this);
    clipView_->setGeometry(40, 112, kSize.width() - 80, 110);
    tableView_ = new QTableWidget(clipView_);
    tableView_->setGeometry(0, 0, clipView_->width(), clipView_->height());
    tableView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rows in the family of the headings.
    tableView_->setFont(GWFonts::font(GWFonts::kDisplayHeavy, 12));
    tableView_->setColumnCount(2);
    tableView_->setHorizontalHeaderLabels({QStringLiteral("roles"), QStringLiteral("names")});
    tableView_->horizontalHeader()->hide();
    tableView_->verticalHeader()->hide();
    // The names column takes what the roles leave: the clip view is 400 - 80 = 320 wide, so 320 -
    // 110 = 210.
    tableView_->horizontalHeader()->setStretchLastSection(true);
    tableView_->setColumnWidth(0, 110);
    tableView_->setShowGrid(false);
    tableView_->setFrameShape(QFrame::NoFrame);
    tableView_->setSelectionMode(QAbstractItemView::NoSelection);
    tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView_->setFocusPolicy(Qt::NoFocus);
    tableView_->setStyleSheet(QStringLiteral("QTableWidget { background: transparent; color: white; }"));
    copyrightLabel_ = makeLabel(this, 10, QColor(255, 255, 255, 120));
    copyrightLabel_->setGeometry(0, 240, kSize.width(), 20);
    auto* close = new QPushButton(QStringLiteral("×"), this);
    close->setObjectName(QStringLiteral("aboutCloseButton"));
    close->setFlat(true);
    close->setGeometry(kSize.width() - 36, 8, 28, 28);
    close->setStyleSheet(QStringLiteral("QPushButton { color: white; font-size: 20px; border: none; }"));
    // Hides rather than closes, so the window can be shown again and hideEvent stops any
    // scrolling.
    connect(close, &QPushButton::clicked, this, &QWidget::hide);
    // Must come after the clip view and table exist, because setCredits fills and resizes the
    // table at once. The map keys have to equal the role strings, which is how names are found.
    setCredits({QStringLiteral("Support"), QStringLiteral("Press")},
               {{QStringLiteral("Support"), {QString::fromLatin1(kGWSupportAddress)}},
                {QStringLiteral("Press"), {QStringLiteral("press@glintwell.app")}}});
    configLable();
}

QString GWAboutWindowController::versionLine() {
    // The three-argument arg() replaces all the markers in one pass, so a percent marker inside
    // the translated text would not be substituted again.
    return QStringLiteral("%1 %2 (%3)")
        .arg(GWSLocalization::localizedStringForKey(QStringLiteral("VERSION"), QString()),
             QStringLiteral(GW_VERSION_STRING), QString::fromLatin1(kBuildNumber));
}

QString GWAboutWindowController::copyrightText() {
    return QStringLiteral("Copyright \u00A9 2026 Glintwell. All rights reserved.");
}

void GWAboutWindowController::configLable() {
    copyrightLabel_->setText(copyrightText());
    versionLable_->setText(versionLine());
}

// Only the size of about matters, not its position. Over a window, halves are rounded: a 400 wide
// about over a 1001 wide window at x 100 gives 400.5, so 401. On the screen the fraction is
// dropped instead: a width of 1365 gives 482.5, so 482.
QPoint GWAboutWindowController::originForWindow(QRect about, std::optional<QRect> window, QRect mainScreen) {
    if (window)
        return {int(std::lround(window->x() + (window->width() - about.width()) / 2.0)),
                int(std::lround(window->y() + (window->height() - about.height()) / 2.0))};
    return {int(mainScreen.x() + mainScreen.width() / 2.0 - about.width() / 2.0),
            int(mainScreen.y() + mainScreen.height() / 2.0 - about.height() / 2.0)};
}

// The window passed in should be a top-level one: a child's geometry() is relative to its parent,
// while move() here takes screen coordinates.
void GWAboutWindowController::startForWindow(QWidget* window) {
    const QScreen* s = QGuiApplication::primaryScreen();
    move(originForWindow(geometry(), window ? std::optional<QRect>(window->geometry()) : std::nullopt,
                         s ? s->geometry() : QRect()));
    show();
    raise();
    activateWindow();
}

// Each key of names should also be in roles. namesCount counts every entry of the map, but the row
// lookups walk roles_ only, so names under an unlisted role would add blank rows at the end.
void GWAboutWindowController::setCredits(std::vector<QString> roles, std::map<QString, std::vector<QString>> names) {
    roles_ = std::move(roles);
    names_ = std::move(names);
    reloadData();
}

int GWAboutWindowController::namesCount() const {
    int n = 0;
    for (const auto& [role, entries] : names_) n += int(entries.size());
    return n;
}

// total is the first row of the group being looked at. With two names under the first role and one
// under the second, the titles fall on rows 0 and 2, and row 1 gives an empty string.
QString GWAboutWindowController::titleForIndex(int row) const {
    int total = 0;
    for (const auto& role : roles_) {
        if (total == row) return role;
        auto it = names_.find(role);
        total += it == names_.end() ? 0 : int(it->second.size());
    }
    return {};
}

// Joins the groups in the order of roles_, not in the key order of the map, so that the names line
// up with titleForIndex.
QString GWAboutWindowController::nameForIndes(int row) const {
    std::vector<QString> all;
    for (const auto& role : roles_)
        if (auto it = names_.find(role); it != names_.end()) all.insert(all.end(), it->second.begin(), it->second.end());
    return row >= 0 && size_t(row) < all.size() ? all[size_t(row)] : QString();
}

void GWAboutWindowController::reloadData() {
    const int rows = namesCount();
    tableView_->setRowCount(rows);
    for (int r = 0; r < rows; ++r) {
        auto* role = new QTableWidgetItem(titleForIndex(r));
        role->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        role->setForeground(QColor(255, 255, 255, 140));
        auto* name = new QTableWidgetItem(nameForIndes(r));
        name->setForeground(Qt::white);
        for (auto* item : {role, name}) item->setFlags(Qt::ItemIsEnabled);
        // The table takes ownership of the items and deletes those they replace, so reloading does
        // not pile them up.
        tableView_->setItem(r, 0, role);
        tableView_->setItem(r, 1, name);
    }
    // length() is the summed height of the rows, even with the header hidden. The table never gets
    // shorter than the clip view, which is why creditsFit measures the rows and not the table.
    tableView_->resize(clipView_->width(), std::max(clipView_->height(), tableView_->verticalHeader()->length()));
}

// ---- automatic credits scroll

double GWAboutWindowController::creditsOffset() const { return -tableView_->y(); }

// Rounds to whole pixels. An offset of -110 puts the table at y 110, just below a clip view of
// that height.
void GWAboutWindowController::setCreditsOffset(double y) { tableView_->move(0, -int(std::lround(y))); }

// With ten rows of 30 and a clip height of 110, the last row starts at 270 and the result is 270 +
// (30 - 110) / 2 + 110 = 340. Its middle, at 285, is then 55 above the visible top.
double GWAboutWindowController::passEndOffset() const {
    const int rows = tableView_->rowCount();
    const double clip = clipView_->height();
    if (rows == 0) return 0;
    const double lastY = tableView_->rowViewportPosition(rows - 1), lastH = tableView_->rowHeight(rows - 1);
    // The middle of the last row half a clip height above the visible area.
    return std::max(0.0, lastY + (lastH - clip) / 2 + clip);
}

void GWAboutWindowController::setupChangeScroll() {
    // Wheel turns over the credits become manual scrolls of the automatic one.
    clipView_->installEventFilter(this);
    // The viewport is what receives wheel events over the table; the clip view gets those over the
    // area the table has left bare.
    tableView_->viewport()->installEventFilter(this);
}

bool GWAboutWindowController::creditsFit() const {
    return tableView_->verticalHeader()->length() <= clipView_->height();
}

// Rows totalling 60 in a clip height of 110 give -25, which leaves 25 free above and below.
double GWAboutWindowController::restingCreditsOffset() const {
    return creditsFit() ? -(clipView_->height() - tableView_->verticalHeader()->length()) / 2.0 : 0;
}

void GWAboutWindowController::cofigAutomaticScroll() {
    if (creditsFit()) {
        autoScrolEnabled_ = false;
        setCreditsOffset(restingCreditsOffset());
        return;
    }
    // The offset has to be set first, since animateTableView starts from the current one.
    setCreditsOffset(-clipView_->height());
    autoScrolEnabled_ = true;
    animateTableView();
}

void GWAboutWindowController::animateTableView() {
    if (scrollAnimation_) scrollAnimation_->stop();
    // Starting from the current offset lets a pass go on from where a manual scroll left the
    // credits.
    const double from = creditsOffset(), to = passEndOffset();
    // One table height plus one clip height per 10 seconds.
    const double speed = (tableView_->height() + clipView_->height()) / 10.0;
    auto* a = new QVariantAnimation(this);
    a->setStartValue(from);
    a->setEndValue(to);
    // The time follows the distance left, so a resumed pass keeps the same speed. A table 300 tall
    // in a clip of 110 moves 41 pixels a second, and from -110 to 340 takes 10976 ms. The minimum
    // of 1 covers a start already at the end.
    a->setDuration(std::max(1, int(std::lround((to - from) / speed * 1000))));
    connect(a, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setCreditsOffset(v.toDouble()); });
    QPointer<QVariantAnimation> self(a);
    connect(a, &QVariantAnimation::finished, this, [this, self] {
        // A pass that was cancelled or replaced by a newer one must not start another.
        if (!autoScrolEnabled_ || scrollAnimation_ != self) return;
        setCreditsOffset(-clipView_->height());
        animateTableView();
    });
    // Stored before the start so that the finished handler recognises its own animation. The
    // animation deletes itself once stopped, and the QPointer then turns null, which the checks
    // before stop() rely on.
    scrollAnimation_ = a;
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

void GWAboutWindowController::cancelAnimation() {
    // Cleared before stopping, so that a finished signal finds the scroll disabled. The offset
    // stays where it is.
    autoScrolEnabled_ = false;
    if (scrollAnimation_) scrollAnimation_->stop();
}

void GWAboutWindowController::beginManualScroll(double delta) {
    if (creditsFit()) return;
    // The running animation has to stop first, or its next step would overwrite the manual offset.
    cancelAnimation();
    // The range is that of an automatic pass. Its lower end is negative and passEndOffset is at
    // least 0, so the bounds std::clamp needs in order cannot cross.
    setCreditsOffset(std::clamp(creditsOffset() + delta, -double(clipView_->height()), passEndOffset()));
    updateTimer();
}

void GWAboutWindowController::updateTimer() {
    if (autoScrolEnabled_) return;
    // Every step of a manual scroll pushes the resumption back.
    cancelDelayedCalls(this, QStringLiteral("credits"));
    performAfterDelay(this, 1000, [this] { endScrollTimerFired(); }, QStringLiteral("credits"));
}

void GWAboutWindowController::endScrollTimerFired() {
    if (autoScrolEnabled_ || !isVisible()) return;
    autoScrolEnabled_ = true;
    animateTableView();
}

bool GWAboutWindowController::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::Wheel && (watched == clipView_ || watched == tableView_->viewport())) {
        auto* wheel = static_cast<QWheelEvent*>(e);
        const QPoint pixels = wheel->pixelDelta();
        // A wheel notch reports 120, which becomes 20 pixels; devices that report pixels are
        // followed exactly. The sign is turned round, so wheeling up lowers the offset and brings
        // earlier rows back.
        beginManualScroll(pixels.isNull() ? -wheel->angleDelta().y() / 120.0 * 20 : -pixels.y());
        // Consumed here so that the table does not also scroll its own contents, which would upset
        // the row positions passEndOffset reads.
        return true;
    }
    return QWidget::eventFilter(watched, e);
}

void GWAboutWindowController::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Nothing starts the automatic scroll: the credits stand where they show best.
    if (!autoScrolEnabled_) setCreditsOffset(restingCreditsOffset());
}

void GWAboutWindowController::hideEvent(QHideEvent* e) {
    // A hidden window does no work.
    cancelAnimation();
    // Without this, a window hidden and shown again within the second would start scrolling from
    // the old delayed call.
    cancelDelayedCalls(this, QStringLiteral("credits"));
    QWidget::hideEvent(e);
}

void GWAboutWindowController::keyPressEvent(QKeyEvent* e) {
    // The modifier is tested as a bit, so Ctrl+Shift+W hides the window as well.
    if (e->key() == Qt::Key_Escape || (e->key() == Qt::Key_W && (e->modifiers() & Qt::ControlModifier))) {
        hide();
        return;
    }
    QWidget::keyPressEvent(e);
}

}  // namespace gw
