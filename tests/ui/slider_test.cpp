// The parameter slider: value and thumb, value texts, states and their notification, the
// pointer, the keys, fine tuning and in-place editing, driven by synthetic events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>

#include <cmath>
#include <vector>

#include "engine/GWLayerController.h"
#include "platform/notification_center.h"
#include "ui/GWServices.h"
#include "ui/GWSlider.h"
#include "ui_test_support.h"

using namespace gw;

namespace {

// The nib lays out a 300-point slider: title 0..80, track from 85, 164 wide after the first
// layout (work frame x 86, width 162), a 13-point thumb, the value field from 252.
constexpr double kWorkX = 86, kWorkWidth = 162;
constexpr int kTrackY = 12;

// Sends events straight to the slider's view and collects what comes back: states_ holds the
// values of the posted notifications, actions_ counts action calls and moves_ lists the positions
// the pointer was put to. The lambdas capture this, so nothing may call them after TearDown.
class SliderTest : public ::testing::Test {
protected:
    void SetUp() override {
        pointer_ = QPoint(-5000, -5000);
        // The seam replaces the real pointer: the first function reports pointer_, the second
        // records a requested move and then makes it the reported position. It is set before the
        // slider exists and cleared after the window is deleted, so the slider meets no other
        // pointer in its lifetime.
        GWPointer::setSeam([this] { return pointer_; },
                           [this](QPoint p) {
                               moves_.push_back(p);
                               pointer_ = p;
                           });
        window_ = uitest::makeWindow(360, 60);
        slider_ = new GWSlider(window_);
        slider_->move(10, 10);
        slider_->show();
        view_ = slider_->sliderView();
        observer_ = NotificationCenter::defaultCenter().addObserver(
            kGWSliderDidChangeStateNotification, slider_, [this](const Notification& n) {
                EXPECT_EQ(n.object, static_cast<const void*>(slider_));
                states_.push_back(int(n.userInfo["value"].toInt(-1)));
            });
        slider_->setTarget(window_, [this](GWSlider* s) {
            EXPECT_EQ(s, slider_);
            ++actions_;
        });
    }
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(observer_);
        delete window_;
        GWPointer::setSeam({}, {});
    }

    void mouse(QEvent::Type type, QPointF p, Qt::MouseButtons buttons, QPointF global = {-1, -1}) {
        // (-1, -1) stands for "no global position given" and is replaced by the one matching p.
        // Fine tuning tests pass their own, because there the screen position can differ from
        // where the view lies.
        if (global == QPointF(-1, -1)) global = view_->mapToGlobal(p);
        QMouseEvent e(type, p, global, Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(view_, &e);
    }
    void press(QPointF p) { mouse(QEvent::MouseButtonPress, p, Qt::LeftButton); }
    // Direct events are not paired into double clicks by Qt, so a test sends click(), dblPress()
    // and release() itself.
    void dblPress(QPointF p) { mouse(QEvent::MouseButtonDblClick, p, Qt::LeftButton); }
    void drag(QPointF p, QPointF global = {-1, -1}) { mouse(QEvent::MouseMove, p, Qt::LeftButton, global); }
    void release(QPointF p) { mouse(QEvent::MouseButtonRelease, p, Qt::NoButton); }
    void click(QPointF p) {
        press(p);
        release(p);
    }
    void key(QEvent::Type type, int k, const QString& text, bool repeat = false) {
        QKeyEvent e(type, k, Qt::NoModifier, text, repeat);
        QApplication::sendEvent(view_, &e);
    }
    void tap(int k, const QString& text) {
        key(QEvent::KeyPress, k, text);
        key(QEvent::KeyRelease, k, text);
    }
    // Half of the 13-point thumb is 6.5. The position is read at each call, so during a drag the
    // result follows the moved thumb.
    QPointF thumbCentre() const { return {view_->thumbX() + 6.5, double(kTrackY)}; }
    QPointF valueText() const {
        return QRectF(view_->enabledValueLabel()->geometry()).center();
    }
    QString plain() const { return view_->enabledValueLabel()->text(); }
    QString decorated() const { return view_->disabledValueLabel()->text(); }
    // Empties the field and sends one key event for each character, so a refused character drops
    // out alone and the rest still arrive. The key code is 0: only the text counts.
    void typeText(const QString& text) {
        QLineEdit* field = view_->enabledValueLabel();
        field->selectAll();
        field->del();
        for (QChar c : text) {
            QKeyEvent e(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(field, &e);
        }
    }
    // Returns the states since the last call and leaves the list empty, so each check covers just
    // the steps before it.
    std::vector<int> takeStates() { return std::exchange(states_, {}); }

    QWidget* window_ = nullptr;
    GWSlider* slider_ = nullptr;
    GWSliderView* view_ = nullptr;
    ObserverToken observer_;
    std::vector<int> states_;
    int actions_ = 0;
    QPoint pointer_;
    std::vector<QPoint> moves_;
};

}  // namespace

TEST_F(SliderTest, ANewControlHasTheDefaultRangeAndOptions) {
    EXPECT_EQ(slider_->minValue(), -100);
    EXPECT_EQ(slider_->maxValue(), 100);
    EXPECT_EQ(slider_->defaultValue(), 0);
    EXPECT_EQ(slider_->value(), 0);
    EXPECT_TRUE(slider_->showsPlusSign());
    EXPECT_TRUE(slider_->showsNotch());
    EXPECT_TRUE(view_->bodyView()->showsNotch());
    EXPECT_FALSE(slider_->showGrade());
    EXPECT_TRUE(view_->gradeView()->isHidden());
    EXPECT_EQ(slider_->state(), 0);
    EXPECT_EQ(slider_->size(), QSize(300, 24));
    EXPECT_TRUE(view_->enabledValueLabel()->isHidden());
    EXPECT_EQ(decorated(), "0");
    // The first layout places the thumb at the value: the middle of the work frame.
    EXPECT_EQ(view_->bodyView()->workFrame(), QRectF(kWorkX, 7, kWorkWidth, 10));
    // Works out to 81 + 86 - 7 = 160, the place from which the drag tests at value 0 start.
    EXPECT_EQ(view_->thumbX(), std::round(0.5 * kWorkWidth + kWorkX - 7));  // half width taken up at 0.5
}

// 50 is the middle of 0 to 100 and gives a notch; 0 is its left end and does not. The body has to
// show the same outcome.
TEST_F(SliderTest, TheNotchShowsOnlyForADefaultInTheMiddle) {
    slider_->setMinValue(0);
    slider_->setMaxValue(100);
    slider_->setDefaultValue(50);
    EXPECT_TRUE(slider_->showsNotch());
    slider_->setDefaultValue(0);
    EXPECT_FALSE(slider_->showsNotch());
    EXPECT_FALSE(view_->bodyView()->showsNotch());
}

TEST_F(SliderTest, ADisabledSliderIsDimmedAndIgnoresThePointerAndKeys) {
    slider_->setEnabled(false);
    EXPECT_DOUBLE_EQ(view_->alphaValue(), 0.4);
    press(thumbCentre());
    release(thumbCentre());
    tap(Qt::Key_Plus, "+");
    EXPECT_EQ(actions_, 0);
    EXPECT_TRUE(states_.empty());
    EXPECT_EQ(slider_->value(), 0);
    slider_->setEnabled(true);
    EXPECT_DOUBLE_EQ(view_->alphaValue(), 1.0);
}

TEST_F(SliderTest, TheActionNeedsBothTargetAndAction) {
    slider_->sendEvent();
    EXPECT_EQ(actions_, 1);
    slider_->setTarget(nullptr, [this](GWSlider*) { ++actions_; });
    slider_->sendEvent();
    EXPECT_EQ(actions_, 1);
    // The target is held weakly: once it is gone nothing is sent.
    auto* target = new QObject;
    slider_->setTarget(target, [this](GWSlider*) { ++actions_; });
    delete target;
    slider_->sendEvent();
    EXPECT_EQ(actions_, 1);
}

TEST_F(SliderTest, ALocalisedTitleWidensTheIntrinsicSizeOnce) {
    const QString key = "<AppName>";  // localised as the application's name
    const QFontMetricsF m(view_->titleFont());
    // Only the growth over the key's own width is added to the 300 points, measured in the title's
    // font.
    const double extra = m.horizontalAdvance("Glintwell") - m.horizontalAdvance(key);
    slider_->setKeyForLocalizedLabel(key);
    EXPECT_EQ(slider_->label(), "Glintwell");
    EXPECT_DOUBLE_EQ(slider_->additionalWidth(), extra);
    EXPECT_EQ(slider_->sizeHint().width(), int(std::lround(300 + extra)));
    // A host that applies the hint does not make it grow again.
    slider_->resize(slider_->sizeHint());
    EXPECT_EQ(slider_->sizeHint().width(), int(std::lround(300 + extra)));
}

TEST_F(SliderTest, SetValueClampsIgnoresTinyChangesAndPostsNothing) {
    slider_->setValue(150);
    EXPECT_EQ(slider_->value(), 100);
    EXPECT_EQ(plain(), "100");
    EXPECT_EQ(decorated(), "+ 100");
    EXPECT_DOUBLE_EQ(view_->sliderValue(), 1.0);
    const double thumb = view_->thumbX();
    slider_->setValue(100 - 0.02);  // 1/10000 of the range
    EXPECT_EQ(slider_->value(), 100);
    EXPECT_EQ(view_->thumbX(), thumb);
    slider_->setValue(-100);
    // 0 * 162 + 86 - 6 = 80, so the thumb starts 6 points left of the work frame.
    EXPECT_EQ(view_->thumbX(), kWorkX - 6);  // half width taken down below 0.5
    EXPECT_DOUBLE_EQ(view_->sliderValue(), 0.0);
    EXPECT_TRUE(states_.empty());
    EXPECT_EQ(actions_, 0);
}

TEST_F(SliderTest, ValueTextsInBothFormats) {
    // Format 0 shows whole numbers, format 1 quarters with two decimals: 12.4 * 4 = 49.6 rounds to
    // 50, giving 12.50, and -3.6 * 4 = -14.4 rounds to -14, giving -3.50. The plus sign goes by
    // the value before rounding, so 0.3 reads "+ 0", while a negative value that rounds to zero
    // loses its sign.
    struct Case {
        int64_t format;
        double value;
        const char* plain;
        const char* decorated;
    } cases[] = {
        {0, -12.4, "-12", "- 12"}, {0, 0.3, "0", "+ 0"},      {0, -0.3, "0", "0"},
        {1, 12.3, "12.25", "+ 12.25"}, {1, 12.4, "12.50", "+ 12.50"}, {1, -0.1, "0.00", "0.00"},
        {1, -3.6, "-3.50", "- 3.50"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        slider_->setValueFormat(c.format);
        view_->setLabelValue(float(c.value));
        EXPECT_EQ(plain(), c.plain);
        EXPECT_EQ(decorated(), c.decorated);
    }
    slider_->setShowsPlusSign(false);
    view_->setLabelValue(5);
    EXPECT_EQ(decorated(), "5.00");
}

TEST_F(SliderTest, TheSpanStartsAtTheDefaultsPlaceOnTheTrack) {
    // The origin is (def - min) / (max - min): for -50 to 100 with default 0 that is 50 / 150, a
    // third of the track.
    struct Case {
        double min, max, def, origin;
    } cases[] = {
        {0, 100, 50, 0.5}, {-100, 100, 0, 0.5}, {0, 100, 0, 0}, {-50, 100, 0, 1.0 / 3.0}, {10, 20, 15, 0.5},
    };
    for (const Case& c : cases) {
        slider_->setMinValue(c.min);
        slider_->setMaxValue(c.max);
        slider_->setDefaultValue(c.def);
        view_->validateBodyValue();
        EXPECT_DOUBLE_EQ(view_->bodyView()->sliderDefaultValueNormalized(), c.origin) << c.min << ".." << c.max;
    }
}

// Press and release each send the action once. The press posts 1 and the release 4 and then 0,
// even though the thumb has not moved.
TEST_F(SliderTest, ThumbPressPostsOneWithTheSliderAsObject) {
    press(thumbCentre());
    EXPECT_EQ(takeStates(), (std::vector<int>{1}));
    EXPECT_EQ(actions_, 1);
    EXPECT_TRUE(view_->dragging());
    release(thumbCentre());
    EXPECT_EQ(takeStates(), (std::vector<int>{4, 0}));
    EXPECT_EQ(actions_, 2);
    EXPECT_FALSE(view_->dragging());
}

// Nothing here hands the slider to the controller; the represented parameter decides whether a
// drag makes it report modifying. The release has to end that again.
TEST_F(SliderTest, ALayerControllerFollowsTheDragOfASliderThatStandsForAParameter) {
    auto controller = std::make_shared<GWLayerController>();
    // Without a parameter the slider is not the controller's.
    press(thumbCentre());
    drag(thumbCentre() + QPointF(20, 0));
    EXPECT_FALSE(controller->isModifying());
    release(thumbCentre() + QPointF(20, 0));
    slider_->setRepresentedObject(GWParameter::parameterWithName("Exposure", -100, 100, 0, "SliderTest_exposure"));
    press(thumbCentre());
    drag(thumbCentre() + QPointF(20, 0));
    EXPECT_TRUE(controller->isModifying());
    release(thumbCentre() + QPointF(20, 0));
    EXPECT_FALSE(controller->isModifying());
}

// One percent of the way is -98 by plain proportion and 99 percent is 98, yet the clicks give -100
// and 100. A track click posts no 1, unlike a press on the thumb.
TEST_F(SliderTest, TrackClicksNearTheEndsTakeTheEnds) {
    click({kWorkX + 0.01 * kWorkWidth, kTrackY});
    EXPECT_EQ(slider_->value(), -100);
    EXPECT_EQ(takeStates(), (std::vector<int>{2, 4, 0}));
    click({kWorkX + 0.99 * kWorkWidth, kTrackY});
    EXPECT_EQ(slider_->value(), 100);
    // A click in the middle of the track takes the value under it.
    click({kWorkX + 81, 22});  // the track is hit over the view's whole height
    EXPECT_EQ(slider_->value(), 0);
}

TEST_F(SliderTest, AClickAtTheCurrentValueSendsAndPostsNothing) {
    slider_->setMinValue(0);
    // With a range of 162 over 162 points, 40 points into the track is value 40.
    slider_->setMaxValue(kWorkWidth);  // one value per point of the track
    slider_->setDefaultValue(0);
    click({kWorkX + 40, kTrackY});
    EXPECT_EQ(slider_->value(), 40);
    takeStates();
    actions_ = 0;
    // Below the thumb the track still takes the click.
    click({kWorkX + 40.5, 22});
    EXPECT_EQ(slider_->value(), 40);
    EXPECT_TRUE(states_.empty());
    EXPECT_EQ(actions_, 0);
}

// The first move of this drag posts 2 and the later ones 3. At the end the thumb stops at 86 + 162
// - 7 = 241, and the way back counts at once: pointer offsets of 500 and then 490 bring it to 231,
// although the pointer is still far outside.
TEST_F(SliderTest, DraggingPastTheEndStopsAtTheLimitWithoutADeadZone) {
    const QPointF start = thumbCentre();
    press(start);
    drag(start + QPointF(10, 0));
    drag(start + QPointF(500, 0));
    const double limit = kWorkX + kWorkWidth - 7;
    EXPECT_EQ(view_->thumbX(), limit);
    // By its centre the thumb stands at 161.5 of 162 here, which would round to 99; the limit is
    // taken as the full value instead.
    EXPECT_EQ(slider_->value(), 100);  // an odd thumb reaches the end
    drag(start + QPointF(490, 0));
    // With the thumb at 231 its centre is 151.5 of 162 along, which is about 87.04, so the value
    // ends at 87.
    EXPECT_EQ(view_->thumbX(), limit - 10);
    release(start + QPointF(490, 0));
    EXPECT_EQ(takeStates(), (std::vector<int>{1, 2, 3, 3, 4, 0}));
    // The value follows in whole numbers.
    EXPECT_EQ(slider_->value(), std::round(float((limit - 10 + 6.5 - kWorkX) / kWorkWidth * 200 - 100)));
}

TEST_F(SliderTest, QuarterFormatDragsInQuarters) {
    slider_->setValueFormat(1);
    press(thumbCentre());
    drag(thumbCentre() + QPointF(7, 0));
    const double v = slider_->value();
    // v * 4 is whole just for multiples of 0.25. Zero would pass as well, so the next line makes
    // sure the drag had an effect.
    EXPECT_EQ(v * 4, std::round(v * 4));
    EXPECT_NE(v, 0);
    release(thumbCentre());
}

TEST_F(SliderTest, DoubleClickOnTheThumbReturnsToTheDefault) {
    slider_->setValue(50);
    const QPointF t = thumbCentre();
    press(t);
    release(t);
    EXPECT_EQ(takeStates(), (std::vector<int>{1, 4, 0}));
    dblPress(t);
    EXPECT_EQ(takeStates(), (std::vector<int>{1}));
    release(t);
    // The return to the default waits for the release; the second press on its own posts no more
    // than 1.
    EXPECT_EQ(takeStates(), (std::vector<int>{2, 4, 4, 0}));
    EXPECT_EQ(slider_->value(), 0);
    EXPECT_EQ(view_->consequetiveThumbClicks(), 0);
}

// The title covers x 0 to 80, so x 20 hits it. There a press posts nothing, and the reset again
// comes with the release of the double click.
TEST_F(SliderTest, DoubleClickOnTheTitleReturnsToTheDefault) {
    slider_->setValue(-30);
    const QPointF title(20, kTrackY);
    click(title);
    dblPress(title);
    EXPECT_TRUE(takeStates().empty());
    release(title);
    EXPECT_EQ(takeStates(), (std::vector<int>{2, 4, 4, 0}));
    EXPECT_EQ(slider_->value(), 0);
    // At the default a double click still sends the action but changes nothing.
    actions_ = 0;
    click(title);
    dblPress(title);
    release(title);
    EXPECT_TRUE(states_.empty());
    EXPECT_EQ(actions_, 1);
}

// A fortieth of 200 is 5, so five presses give 25. The first press posts both 2 and 3, each
// further one 3, which makes six states for five presses. 4 and 0 wait for a release that is no
// auto-repeat.
TEST_F(SliderTest, KeyStepsMoveByAFortiethOfTheRange) {
    for (int i = 0; i < 5; ++i) key(QEvent::KeyPress, Qt::Key_Plus, "+");
    EXPECT_EQ(slider_->value(), 25);
    EXPECT_EQ(takeStates(), (std::vector<int>{2, 3, 3, 3, 3, 3}));
    // A held key's repeated releases do not end the change; the real release does.
    key(QEvent::KeyRelease, Qt::Key_Plus, "+", true);
    EXPECT_TRUE(states_.empty());
    key(QEvent::KeyRelease, Qt::Key_Plus, "+");
    EXPECT_EQ(takeStates(), (std::vector<int>{4, 0}));
    tap(Qt::Key_Equal, "=");
    EXPECT_EQ(slider_->value(), 30);
    slider_->setValue(-99);
    tap(Qt::Key_Minus, "-");
    EXPECT_EQ(slider_->value(), -100);
    // Other keys are not steps.
    takeStates();
    tap(Qt::Key_A, "a");
    EXPECT_TRUE(states_.empty());
}

TEST_F(SliderTest, TypedValuesAreClampedAndApplied) {
    slider_->setMinValue(0);
    slider_->setMaxValue(100);
    slider_->setDefaultValue(0);
    slider_->setValue(10);
    click(valueText());  // a release without a drag starts editing
    ASSERT_TRUE(view_->isEditingText());
    EXPECT_FALSE(view_->enabledValueLabel()->isHidden());
    EXPECT_TRUE(view_->disabledValueLabel()->isHidden());
    typeText("250");
    // The field takes 250 although the maximum is 100; the limit applies when the edit ends.
    EXPECT_EQ(view_->enabledValueLabel()->text(), "250");
    takeStates();
    press({20, kTrackY});  // a press outside the field applies the text
    EXPECT_FALSE(view_->isEditingText());
    EXPECT_EQ(slider_->value(), 100);
    EXPECT_EQ(decorated(), "+ 100");
    EXPECT_EQ(takeStates(), (std::vector<int>{2, 0}));
    release({20, kTrackY});

    // Neither text is a number, so Return closes the field and the value and its label stay as
    // they were, with nothing posted.
    for (const char* text : {"", "-"}) {
        click(valueText());
        typeText(text);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(view_->enabledValueLabel(), &enter);
        EXPECT_FALSE(view_->isEditingText()) << text;
        EXPECT_EQ(slider_->value(), 100);
        EXPECT_EQ(decorated(), "+ 100");
        EXPECT_TRUE(states_.empty());
    }
    // The field refuses what is no whole number.
    click(valueText());
    typeText("1x2.5");
    // The x and the point are refused one by one, and the accepted 1, 2 and 5 join up.
    EXPECT_EQ(view_->enabledValueLabel()->text(), "125");
}

TEST_F(SliderTest, EscapeCancelsAnEdit) {
    for (double start : {-30.0, 30.0}) {
        slider_->setValue(start);
        click(valueText());
        typeText("55");
        takeStates();
        actions_ = 0;
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(view_->enabledValueLabel(), &esc);
        EXPECT_FALSE(view_->isEditingText());
        EXPECT_EQ(slider_->value(), start);
        EXPECT_EQ(decorated(), start < 0 ? "- 30" : "+ 30");
        EXPECT_TRUE(states_.empty());
        EXPECT_EQ(actions_, 0);
    }
}

TEST_F(SliderTest, EscapeTypedIntoAnotherWindowLeavesTheEditAlone) {
    QLineEdit other;
    other.show();
    slider_->setValue(30);
    click(valueText());
    typeText("55");
    ASSERT_TRUE(view_->isEditingText());
    // The key goes to a field in a window of its own; the slider must act on where Escape is
    // typed, not merely on the key.
    QTest::keyClick(&other, Qt::Key_Escape);
    EXPECT_TRUE(view_->isEditingText());
    EXPECT_EQ(view_->enabledValueLabel()->text(), "55");
}

// With fine tuning on, a press on the value may be the start of a fine drag, so editing waits for
// a release without one. With it off there is nothing to wait for and the press opens the field.
TEST_F(SliderTest, WithoutFineTuningAPressOnTheValueEditsAtOnce) {
    slider_->setFineTuneEnabled(false);
    press(valueText());
    EXPECT_TRUE(view_->isEditingText());
    release(valueText());
    slider_->setFineTuneEnabled(true);
    view_->endTextEditing();
    press(valueText());
    EXPECT_FALSE(view_->isEditingText());
    release(valueText());
    EXPECT_TRUE(view_->isEditingText());
    // Editing can be switched off.
    view_->endTextEditing();
    slider_->setValueEditingEnabled(false);
    click(valueText());
    EXPECT_FALSE(view_->isEditingText());
}

TEST_F(SliderTest, FineTuningPinsThePointerAndStepsByAFixedDistance) {
    slider_->setValue(10);
    const QPointF p = valueText();
    const QPointF g(1000, 500);
    mouse(QEvent::MouseButtonPress, p, Qt::LeftButton, g);
    // Moves the simulated pointer along with the event, as a real move would; the pin is then
    // expected at (1005, 500).
    pointer_ = (g + QPointF(5, 0)).toPoint();
    const double before = view_->thumbX();
    drag(p + QPointF(5, 0), g + QPointF(5, 0));
    EXPECT_EQ(takeStates(), (std::vector<int>{2, 3}));
    EXPECT_TRUE(view_->fineTuning());
    ASSERT_EQ(moves_.size(), 1u);
    EXPECT_EQ(moves_.back(), (g + QPointF(5, 0)).toPoint());  // pinned where the fine tuning began
    // One step: the view's width over the range, a third of it.
    const double step = 300.0 / 200.0 / 3.0;
    EXPECT_DOUBLE_EQ(view_->thumbX(), before + step);
    // A step of 0.5 points is worth 0.5 / 162 * 200, about 0.62, so the rounded value need not
    // change with each step.
    const double expected = std::round(float((before + step + 6.5 - kWorkX) / kWorkWidth * 200 - 100));
    EXPECT_EQ(slider_->value(), expected);
    // No horizontal move: nothing moves, but the pointer is pinned again.
    drag(p + QPointF(5, 0), g + QPointF(5, 0));
    EXPECT_EQ(moves_.size(), 2u);
    EXPECT_DOUBLE_EQ(view_->thumbX(), before + step);
    // However fast the pointer goes back, one event is one step.
    drag(p - QPointF(40, 0), g - QPointF(40, 0));
    // The event lies 45 points left of the pin, yet the thumb goes back just the one step of 0.5.
    EXPECT_DOUBLE_EQ(view_->thumbX(), before);
    EXPECT_TRUE(takeStates().empty());  // the steps of a fine tuning post no further state
    release(p);
    EXPECT_FALSE(view_->fineTuning());
    EXPECT_EQ(takeStates(), (std::vector<int>{4, 0}));
    EXPECT_FALSE(view_->isEditingText());  // a fine tuning is no click on the text
    // The override cursor belongs to the whole application, so one left set here would carry over
    // into later tests.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);  // the pointer shows again
}

TEST_F(SliderTest, FineTuningInQuartersUsesSmallerSteps) {
    slider_->setValueFormat(1);
    slider_->setValue(10);
    const QPointF p = valueText();
    const QPointF g(1000, 500);
    mouse(QEvent::MouseButtonPress, p, Qt::LeftButton, g);
    const double before = view_->thumbX();
    drag(p + QPointF(1, 0), g + QPointF(1, 0));
    // 300 * 0.25 / 200 / 4 = 0.09375 points, against 0.5 for whole numbers over the same range.
    EXPECT_DOUBLE_EQ(view_->thumbX(), before + 300.0 * 0.25 / 200.0 / 4.0);
    release(p);
}

// The value is 0, the default. Even a step of 0.5 from x 160 puts the thumb's centre at 81 of 162,
// which is 0 again, so one event is not enough to leave it.
TEST_F(SliderTest, FineTuningAtTheDefaultStartsOverUntilTheValueLeavesIt) {
    const QPointF p = valueText();
    const QPointF g(1000, 500);
    mouse(QEvent::MouseButtonPress, p, Qt::LeftButton, g);
    drag(p + QPointF(1, 0), g + QPointF(1, 0));
    // At the default the pointer is not hidden yet and each event posts 2 again.
    EXPECT_EQ(takeStates(), (std::vector<int>{2}));
    EXPECT_FALSE(view_->fineTuning());
    release(p);
}

TEST_F(SliderTest, ThePointerHighlightsAndHandsTheKeysToTheSlider) {
    EXPECT_FALSE(view_->highlighted());
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), view_->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(view_, &enter);
    EXPECT_TRUE(view_->highlighted());
    EXPECT_EQ(view_->valueBackgroundView()->alphaValue(), 1.0);
    EXPECT_EQ(view_->textLabel()->textColor(), QColor(Qt::white));
    // focusWidget() names the child chosen within this window and does not need the window to be
    // active.
    EXPECT_EQ(window_->focusWidget(), view_);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view_, &leave);
    EXPECT_FALSE(view_->highlighted());
    EXPECT_EQ(view_->valueBackgroundView()->alphaValue(), 0.0);
    EXPECT_NEAR(view_->textLabel()->textColor().redF(), 117 / 255.0, 1e-3);
    // Dark texts on light backgrounds.
    slider_->setInvertColors(true);
    EXPECT_EQ(view_->disabledValueLabel()->textColor(), QColor(Qt::black));
    EXPECT_FALSE(view_->textLabel()->hasShadow());
}

// Dragging the thumb puts the sliding cursor in force; otherwise the fine tuning switch chooses
// between the other two. The explicit resetCursorRects() calls bring the rule up to date before it
// is read.
TEST_F(SliderTest, CursorRulesFollowTheThumbAndTheFineTuneSwitch) {
    view_->resetCursorRects();
    EXPECT_EQ(view_->cursorRule(), GWSliderView::CursorRule::FineTune);
    slider_->setSlidingCursor(QCursor(Qt::ClosedHandCursor));
    press(thumbCentre());
    drag(thumbCentre() + QPointF(3, 0));
    EXPECT_EQ(view_->cursorRule(), GWSliderView::CursorRule::Sliding);
    EXPECT_EQ(view_->cursor().shape(), Qt::ClosedHandCursor);
    release(thumbCentre());
    slider_->setFineTuneEnabled(false);
    view_->resetCursorRects();
    EXPECT_EQ(view_->cursorRule(), GWSliderView::CursorRule::Arrow);
}

TEST_F(SliderTest, MaximizedRangeShrinksTheTextsToTheirContent) {
    slider_->setLabel("Exposure");
    slider_->setTextWidth(40);
    slider_->maximizeSliderRange();
    view_->layoutSublayersOfLayer();
    EXPECT_EQ(view_->textLabel()->width(), 47);  // floor(40 + 7)
    // The field is measured for three blanks and the maximum of 100, plus the same 7 points as the
    // title.
    const int valueWidth = int(std::floor(QFontMetricsF(view_->disabledValueLabel()->font()).horizontalAdvance("   100") + 7));
    EXPECT_EQ(view_->enabledValueLabel()->width(), valueWidth);
    // The title's 47 points and a gap of 5. On the other side the track, the value field and
    // another 5 use up the 300 points.
    EXPECT_EQ(view_->bodyView()->x(), 52);
    EXPECT_EQ(view_->bodyView()->x() + view_->bodyView()->width() + valueWidth + 5, 300);
    slider_->setShowOnlyBody(true);
    view_->layoutSublayersOfLayer();
    EXPECT_EQ(view_->textLabel()->width(), 0);
    EXPECT_EQ(view_->bodyView()->x(), 5);
}

TEST_F(SliderTest, LabelOffsetsReplaceEachOtherInsteadOfAddingUp) {
    // The frames before any offset are the base for the comparisons; setting the same offset twice
    // must give the same frame as setting it once.
    const QRect field = view_->enabledValueLabel()->geometry();
    const QRect plate = view_->valueBackgroundView()->geometry();
    const QRect title = view_->textLabel()->geometry();
    // y-up offsets: 2 points down; the plate grows by 4 upward from its moved bottom.
    slider_->setValueLabelOffset({0, 2});
    slider_->setValueLabelOffset({0, 2});
    EXPECT_EQ(view_->enabledValueLabel()->geometry(), field.translated(0, 2));
    // The top goes up by 2 and, with 4 more in height, the bottom goes down by 2, level with the
    // moved field.
    EXPECT_EQ(view_->valueBackgroundView()->geometry(), QRect(plate.x(), plate.y() - 2, plate.width(), plate.height() + 4));
    slider_->setValueLabelOffset({0, 0});
    EXPECT_EQ(view_->enabledValueLabel()->geometry(), field);
    EXPECT_EQ(view_->valueBackgroundView()->geometry(), plate);
    slider_->setTextLabelOffset({3, 1});
    slider_->setTextLabelOffset({3, 1});
    // A positive x moves the title left, a positive y moves it down.
    EXPECT_EQ(view_->textLabel()->geometry(), title.translated(-3, 1));
}

TEST_F(SliderTest, TypedQuartersAreNormalisedBeforeTheyApply) {
    slider_->setValueFormat(1);
    click(valueText());
    // This format accepts the decimal point that whole numbers refuse. 12.3 * 4 = 49.2 rounds to
    // 49, so 12.25 is applied.
    typeText("12.3");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(view_->enabledValueLabel(), &enter);
    EXPECT_EQ(slider_->value(), 12.25);
    EXPECT_EQ(decorated(), "+ 12.25");
    EXPECT_EQ(takeStates(), (std::vector<int>{2, 0}));
}
