#pragma once
// The about window: version line, copyright line and a small credits table of contacts
// grouped by role. A borderless window; Escape, Ctrl+W or its close button hide it.
#include <QLabel>
#include <QPointer>
#include <QTableWidget>
#include <QVariantAnimation>
#include <QWidget>

#include <map>
#include <optional>
#include <vector>

namespace gw {

class GWAboutWindowController : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kSize{400, 300};
    explicit GWAboutWindowController(QWidget* parent = nullptr);

    QLabel* versionLable() const { return versionLable_; }
    QLabel* copyrightLabel() const { return copyrightLabel_; }
    QTableWidget* tableView() const { return tableView_; }

    // "<VERSION> <short version> (<build>)".
    static QString versionLine();
    static QString copyrightText();
    void configLable();

    // Centred over the window on whole points, or on the main screen without one; then shown
    // in front and made key.
    void startForWindow(QWidget* window);
    static QPoint originForWindow(QRect aboutFrame, std::optional<QRect> window, QRect mainScreen);

    const std::vector<QString>& roles() const { return roles_; }
    const std::map<QString, std::vector<QString>>& names() const { return names_; }
    void setCredits(std::vector<QString> roles, std::map<QString, std::vector<QString>> names);
    int namesCount() const;
    // The role on the first row of its group, else empty.
    QString titleForIndex(int row) const;
    QString nameForIndes(int row) const;
    void reloadData();

    // Once prepared and started (nothing in the program does either), credits taller than
    // their visible area scroll by themselves while the window shows: from just below the
    // visible area up until the last row has left it, then again; a manual scroll pauses them
    // and they go on 1 second after the last one. Credits that fit stand whole in the middle
    // of the area (scrolling, a row would be cut at its edges); taller ones start at the top.
    bool creditsFit() const;
    double restingCreditsOffset() const;
    bool isAutoScrolEnabled() const { return autoScrolEnabled_; }
    // The credits' bounds origin: how far the table is scrolled (negative: below the top).
    double creditsOffset() const;
    QWidget* clipView() const { return clipView_; }
    void setupChangeScroll();
    void cofigAutomaticScroll();
    void beginManualScroll(double delta);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void setCreditsOffset(double y);
    double passEndOffset() const;
    void animateTableView();
    void cancelAnimation();
    void updateTimer();
    void endScrollTimerFired();

    QWidget* clipView_ = nullptr;
    QPointer<QVariantAnimation> scrollAnimation_;
    bool autoScrolEnabled_ = false;
    QLabel* versionLable_ = nullptr;
    QLabel* copyrightLabel_ = nullptr;
    QTableWidget* tableView_ = nullptr;
    std::vector<QString> roles_;
    std::map<QString, std::vector<QString>> names_;
};

}  // namespace gw
