// Parameter list cells: per-class heights, renaming in place, and the vignette centre cell.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include "ui/GWCells.h"
#include "ui/GWTopBar.h"
#include "effects/vignette/GWVignetteEffect.h"
#include "ui_test_support.h"

using namespace gw;

namespace {

// Most rename tests run on this: one cell in a real window, driven by events that sendEvent
// delivers before it returns, so a test can check the result on the next line. The window becomes
// the cell's parent, so deleting the window deletes the cell too and a test must not delete it
// itself.
struct Renaming {
    QWidget* window = uitest::makeWindow(300, 120);
    GWCellView* cell = GWCellView::cell("GWCellView");
    int calls = 0;
    Renaming() {
        // Qt hides a widget when it gets a new parent, so show() has to come after setParent().
        cell->setParent(window);
        cell->move(10, 10);
        cell->show();
        // Set before any rename starts, so this is the name that an Escape has to bring back.
        cell->textField()->setText("Portrait");
    }
    ~Renaming() { delete window; }
    // Replaces the whole title: the old text is selected and deleted, then each character arrives
    // as its own key press. The key code is 0 because the field takes the character from the
    // event's text.
    void type(const QString& text) {
        cell->textField()->selectAll();
        cell->textField()->del();
        for (QChar c : text) {
            QKeyEvent e(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(cell->textField(), &e);
        }
    }
    // For keys that act rather than insert, such as Return and Escape: the event carries no text.
    void key(int k) {
        QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
        QApplication::sendEvent(cell->textField(), &e);
    }
    void pressOutside() {
        // The cell starts at x = 10, so x = 5 lies to the left of it however tall the cell is.
        const QPointF p(5, 100);
        QMouseEvent e(QEvent::MouseButtonPress, p, window->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
        QApplication::sendEvent(window, &e);
    }
};

// The first parameter of the vignette's defaults that names its own cell class, or null if there
// is none. The shared pointer keeps it alive after the temporary effect is gone.
std::shared_ptr<GWCustomCellParameter> vignetteCentre() {
    for (const auto& p : GWVignetteEffect().defaultParameters())
        if (auto c = std::dynamic_pointer_cast<GWCustomCellParameter>(p)) return c;
    return nullptr;
}

class ValueObserver : public GWParameterObserver {
public:
    void observeValueForKeyPath(const std::string& keyPath, GWParameter&) override {
        // Notifications for other key paths, such as a change of the enabled flag, would spoil the
        // count.
        if (keyPath == "value") ++changes;
    }
    int changes = 0;
};

}  // namespace

TEST(Cells, HeightsAreMeasuredOncePerClass) {
    // The counter is shared by the whole process, so only the difference counts. The first
    // cellHeight call makes one cell to measure and the second makes none; this needs a class
    // whose height nobody has asked for earlier in the run.
    const int before = GWCellView::cellsMade("GWVignetteControlCell");
    const double h = GWCellView::cellHeight("GWVignetteControlCell");
    EXPECT_GT(h, 0);
    EXPECT_EQ(GWCellView::cellHeight("GWVignetteControlCell"), h);
    EXPECT_EQ(GWCellView::cellsMade("GWVignetteControlCell"), before + 1);
    // A class without a nib has no cell and height 0, also from the cache.
    EXPECT_EQ(GWCellView::cell("GWNoSuchCell"), nullptr);
    EXPECT_EQ(GWCellView::cellHeight("GWNoSuchCell"), 0);
    EXPECT_EQ(GWCellView::cellHeight("GWNoSuchCell"), 0);
}

TEST(Cells, TheCellClassOfACustomCellParameterMakesItsCell) {
    const auto centre = vignetteCentre();
    ASSERT_TRUE(centre);
    GWCellView* cell = GWCellView::cell(QString::fromStdString(centre->cellClass()));
    ASSERT_NE(cell, nullptr);
    EXPECT_NE(qobject_cast<GWVignetteControlCell*>(cell), nullptr);
    EXPECT_EQ(cell->height(), GWCellView::cellHeight("GWVignetteControlCell"));
    // It was never given a parent, so the test has to delete it.
    delete cell;
}

TEST(Cells, EscapeRestoresTheNameFromBeforeTheRename) {
    Renaming r;
    r.cell->rename();
    EXPECT_TRUE(r.cell->isEditing());
    // The title's colour goes with its state: black while it is edited, white otherwise.
    EXPECT_EQ(r.cell->textColor(), QColor(Qt::black));
    r.type("Landscape");
    r.key(Qt::Key_Escape);
    EXPECT_FALSE(r.cell->isEditing());
    EXPECT_EQ(r.cell->textField()->text(), "Portrait");
    EXPECT_EQ(r.cell->textColor(), QColor(Qt::white));
}

TEST(Cells, ARefusingCallbackKeepsTheTitleEditing) {
    Renaming r;
    r.cell->setRenameCallback([&](QString& name, bool& accept) {
        ++r.calls;
        // Three spaces trim to nothing and are refused, so editing goes on; " Studio " trims to
        // "Studio" and is accepted.
        accept = !name.trimmed().isEmpty();
        name = name.trimmed();
    });
    r.cell->rename();
    r.type("   ");
    r.key(Qt::Key_Return);
    EXPECT_EQ(r.calls, 1);
    EXPECT_TRUE(r.cell->isEditing());
    r.type(" Studio ");
    r.key(Qt::Key_Return);
    EXPECT_EQ(r.calls, 2);
    EXPECT_FALSE(r.cell->isEditing());
    EXPECT_EQ(r.cell->textField()->text(), "Studio");  // as the callback left it
    // The rename is over: a later press outside calls nobody.
    r.pressOutside();
    EXPECT_EQ(r.calls, 2);
}

TEST(Cells, APressOutsideEndsTheRenameThroughTheCallback) {
    Renaming r;
    // The callback captures this by reference, so changing it later turns the same callback into a
    // refusing one.
    bool acceptNext = true;
    r.cell->setRenameCallback([&](QString& name, bool& accept) {
        ++r.calls;
        accept = acceptNext;
        name = name.toUpper();
    });
    r.cell->rename();
    r.type("night");
    r.pressOutside();
    EXPECT_EQ(r.calls, 1);
    EXPECT_FALSE(r.cell->isEditing());
    EXPECT_EQ(r.cell->textField()->text(), "NIGHT");
    // No rename is under way any more, so the count stays at 1.
    r.pressOutside();
    EXPECT_EQ(r.calls, 1);
    // Refused: the name from before the rename comes back.
    acceptNext = false;
    r.cell->rename();
    r.type("day");
    r.pressOutside();
    // The callback had already turned "day" into "DAY"; a refusal discards that as well as what
    // was typed.
    EXPECT_EQ(r.cell->textField()->text(), "NIGHT");
    // A press inside the title is the field's.
    r.cell->rename();
    // The field's geometry is in its parent's coordinates, which is why the press is sent to the
    // cell and not to the field.
    const QPointF inside = r.cell->textField()->geometry().center();
    QMouseEvent e(QEvent::MouseButtonPress, inside, r.cell->mapToGlobal(inside), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(r.cell, &e);
    EXPECT_TRUE(r.cell->isEditing());
}

TEST(Cells, TheSecondEnabledFlagCountsOnlyWhenExposed) {
    GWCellView cell;
    // The second flag is off but not exposed, so the cell still counts as enabled. Once exposed,
    // both flags must be on; after unbinding, the first one decides alone again.
    cell.setEnabled2(false);
    EXPECT_TRUE(cell.enabled());
    cell.exposeBinding("enabled2");
    EXPECT_FALSE(cell.enabled());
    cell.setEnabled2(true);
    EXPECT_TRUE(cell.enabled());
    cell.setEnabled(false);
    EXPECT_FALSE(cell.enabled());
    cell.unbindAllExposedBindings();
    cell.setEnabled2(false);
    cell.setEnabled(true);
    EXPECT_TRUE(cell.enabled());
}

TEST(Cells, LeftAndRightActionsNeedATarget) {
    GWCellView cell;
    int left = 0, right = 0;
    // Adds 1 only if the cell passed in is this one, so left == 1 proves both the call and its
    // argument.
    cell.setLeftItemAction([&](GWCellView* c) { left += c == &cell; });
    cell.setRightItemAction([&](GWCellView*) { ++right; });
    cell.sendLeftAction();
    EXPECT_EQ(left, 0);
    QObject target;
    cell.setTarget(&target);
    cell.sendLeftAction();
    cell.sendRightAction();
    EXPECT_EQ(left, 1);
    EXPECT_EQ(right, 1);
}

TEST(Cells, VignetteButtonsFollowTheParameterAndTheCell) {
    auto* cell = qobject_cast<GWVignetteControlCell*>(GWCellView::cell("GWVignetteControlCell"));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->placeCenterButton()->title(), "Place center");
    EXPECT_EQ(cell->resetButton()->title(), "Reset");
    const auto centre = vignetteCentre();
    // Disabled before the cell gets it, so setItem itself has to bring the buttons into line.
    centre->setEnabled(false);
    cell->setItem(centre);
    EXPECT_FALSE(cell->placeCenterButton()->buttonEnabled());
    EXPECT_FALSE(cell->resetButton()->buttonEnabled());
    centre->setEnabled(true);
    // After the parameter's change the test asks for the update; after the cell's own flag changes
    // below, it does not.
    cell->validateUI();
    EXPECT_TRUE(cell->resetButton()->buttonEnabled());
    cell->setEnabled(false);  // the cell's own flag is observed
    EXPECT_FALSE(cell->resetButton()->buttonEnabled());
    EXPECT_FALSE(cell->placeCenterButton()->buttonEnabled());
    delete cell;
}

TEST(Cells, VignetteResetPutsTheCentreBackAndClearsPlacing) {
    auto* cell = qobject_cast<GWVignetteControlCell*>(GWCellView::cell("GWVignetteControlCell"));
    ASSERT_NE(cell, nullptr);
    const auto centre = vignetteCentre();
    centre->setEnabled(true);
    cell->setItem(centre);
    ValueObserver observer;
    centre->addObserver(&observer);
    centre->updateValues(ValueArray{Value(0.2), Value(0.7)}, false);
    EXPECT_TRUE(centre->isModified());
    // Stands for a placing under way, which the reset has to end.
    cell->placeCenterButton()->setPushed(true);
    cell->reset();
    EXPECT_EQ(centre->values(), (ValueArray{Value(0.5), Value(0.5)}));
    EXPECT_FALSE(centre->isModified());
    EXPECT_FALSE(cell->placeCenterButton()->pushed());
    // Also when the centre is already there.
    cell->placeCenterButton()->setPushed(true);
    cell->reset();
    EXPECT_FALSE(cell->placeCenterButton()->pushed());
    // One for the move to (0.2, 0.7) and one for each reset, the second included although the
    // centre was already at (0.5, 0.5).
    EXPECT_EQ(observer.changes, 3);
    // The observer lives on the stack and is destroyed before the parameter, which must not keep a
    // pointer to it.
    centre->removeObserver(&observer);
    // The reset button's click does the same.
    centre->updateValues(ValueArray{Value(0.1), Value(0.1)}, false);
    QWidget* window = uitest::makeWindow(300, 100);
    // From here the window owns the cell, and deleting the window at the end is enough.
    cell->setParent(window);
    cell->show();
    GWButton* reset = cell->resetButton();
    // In the button's own coordinates, since both events go straight to it. The release falls on
    // the same point as the press, so the two make a click.
    const QPointF c = QRectF(reset->rect()).center();
    QMouseEvent down(QEvent::MouseButtonPress, c, reset->mapToGlobal(c), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent up(QEvent::MouseButtonRelease, c, reset->mapToGlobal(c), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(reset, &down);
    QApplication::sendEvent(reset, &up);
    EXPECT_EQ(centre->values(), (ValueArray{Value(0.5), Value(0.5)}));
    delete window;
}
