/*
 * Makes list cells by class name and runs the renaming of their titles. Static tables hold the
 * factories, the measured heights and the count of cells made; they have no lock, and the cells
 * are widgets, so all of this belongs to the GUI thread. A rename starts in rename() and ends
 * through Return or loss of focus, through Escape, or through a press outside the title, which a
 * filter on the whole application notices. Each way ends in setEditing(false), which also takes
 * that filter away.
 */
#include "ui/GWCells.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/GWCommon.h"
#include "ui/GWFonts.h"
#include "ui/GWLabel.h"
#include "ui/GWServices.h"
#include "ui/GWTopBar.h"

namespace gw {
namespace {

// The cells' nib layouts (y-down).
constexpr int kCellWidth = 240, kCellHeight = 28;
// 8 points stay free on both sides, so the title is 224 wide; 4 + 20 + 4 fills the height of 28.
const QRect kTitleFrame(8, 4, kCellWidth - 16, 20);
constexpr int kVignetteHeight = 64;
const QRect kPlaceCenterFrame(8, 32, 116, 24);
const QRect kResetFrame(132, 32, 80, 24);

// Built on first use, so a class can be registered even from another file's static initialiser.
QHash<QString, GWCellView::Factory>& factories() {
    static QHash<QString, GWCellView::Factory> map{
        {"GWCellView", [] { return new GWCellView; }},
        {"GWVignetteControlCell", [] { return new GWVignetteControlCell; }},
    };
    return map;
}
QHash<QString, double>& heights() {
    static QHash<QString, double> map;
    return map;
}
QHash<QString, int>& made() {
    static QHash<QString, int> map;
    return map;
}

}  // namespace

// ---- Class operations

void GWCellView::registerCellClass(const QString& className, Factory factory) {
    // Replaces an earlier factory of the same name, but a height already measured for that name
    // stays in the table.
    factories().insert(className, std::move(factory));
}

// The caller owns the returned cell. Null means that the name is unknown or its factory is empty
// or made nothing; such calls are not counted.
GWCellView* GWCellView::cell(const QString& className) {
    const auto it = factories().constFind(className);
    if (it == factories().constEnd() || !*it) return nullptr;
    GWCellView* c = (*it)();
    if (!c) return nullptr;
    c->awakeFromNib();
    made()[className] += 1;
    return c;
}

// Measures a throwaway cell once and remembers the result, 28 for "GWCellView". That cell counts
// in cellsMade. An unknown class is remembered as 0, so classes must be registered before their
// height is first asked for.
double GWCellView::cellHeight(const QString& className) {
    const auto it = heights().constFind(className);
    if (it != heights().constEnd()) return *it;
    GWCellView* c = cell(className);
    const double h = c ? c->height() : 0;
    delete c;
    heights().insert(className, h);
    return h;
}

int GWCellView::cellsMade(const QString& className) { return made().value(className); }

// ---- Cell

GWCellView::GWCellView(QWidget* parent) : QWidget(parent) {
    resize(kCellWidth, kCellHeight);
    auto* field = new QLineEdit(this);
    field->setGeometry(kTitleFrame);
    field->setFrame(false);
    field->setFont(GWFonts::font(GWFonts::kDisplayHeavy, 12));
    setTextField(field);
}

GWCellView::~GWCellView() { removeRenameMonitor(); }

void GWCellView::awakeFromNib() {
    if (!textField_) return;
    textField_->setReadOnly(true);
    textField_->setFocusPolicy(Qt::NoFocus);
    QPalette pal = textField_->palette();
    pal.setColor(QPalette::Text, textColor());
    pal.setColor(QPalette::Base, Qt::transparent);
    textField_->setPalette(pal);
}

void GWCellView::setTextField(QLineEdit* field) {
    if (textField_) textField_->removeEventFilter(this);
    textField_ = field;
    if (!field) return;
    field->installEventFilter(this);  // Escape while renaming
    // QLineEdit emits this on Return and on loss of focus, including the loss that
    // setEditing(false) causes itself; the test of editing_ keeps that one from calling the rename
    // callback again.
    connect(field, &QLineEdit::editingFinished, this, [this] {
        if (!editing_) return;
        if (textShouldEndEditing()) controlTextDidEndEditing();
        else textField_->setFocus(Qt::OtherFocusReason);  // refused: the field keeps editing
    });
}

void GWCellView::resizeEvent(QResizeEvent*) {
    // Keeps the right margin equal to the left one: a cell 300 wide with the title at x = 8 gets a
    // title of 284.
    if (textField_) textField_->resize(width() - 2 * textField_->x(), textField_->height());
}

bool GWCellView::enabled() const {
    // The second flag counts only once "enabled2" is among the exposed bindings; until then a
    // false enabled2_ is ignored.
    return enabled_ && (!exposedBindings_.contains("enabled2") || enabled2_);
}

void GWCellView::setEnabled(bool enabled) {
    enabled_ = enabled;
    enabledDidChange();
}

void GWCellView::setEnabled2(bool enabled2) {
    enabled2_ = enabled2;
    enabledDidChange();
}

void GWCellView::sendLeftAction() {
    if (leftItemAction_) GWPerformSelector(target_, [this] { leftItemAction_(this); });
}

void GWCellView::sendRightAction() {
    if (rightItemAction_) GWPerformSelector(target_, [this] { rightItemAction_(this); });
}

void GWCellView::setEditing(bool editing) {
    if (editing == editing_ || !textField_) return;
    // Has to change before the focus does: clearFocus() below makes the field report the end of
    // editing, and that handler must already see false.
    editing_ = editing;
    // The text that Escape or a refused press outside brings back. A repeated setEditing(true)
    // returns above, so half-typed text does not overwrite it.
    if (editing) savedName_ = textField_->text();
    textField_->setReadOnly(!editing);
    textField_->setFocusPolicy(editing ? Qt::StrongFocus : Qt::NoFocus);
    if (!editing) {
        textField_->deselect();
        // Scrolls a long title back to its beginning.
        textField_->setCursorPosition(0);
    }
    QPalette pal = textField_->palette();
    pal.setColor(QPalette::Text, textColor());
    pal.setColor(QPalette::Base, editing ? QColor(Qt::white) : QColor(Qt::transparent));
    textField_->setPalette(pal);
    if (editing) {
        textField_->setFocus(Qt::OtherFocusReason);
        textField_->selectAll();
    } else {
        // One rename, one callback: the press monitor goes with the editing.
        removeRenameMonitor();
        textField_->clearFocus();
    }
}

void GWCellView::rename() {
    if (!textField_) return;
    setEditing(true);
    // The flag keeps the application filter to one installation when rename() is called again
    // during a rename.
    if (!renameMonitor_) {
        qApp->installEventFilter(this);
        renameMonitor_ = true;
    }
}

void GWCellView::removeRenameMonitor() {
    if (!renameMonitor_) return;
    qApp->removeEventFilter(this);
    renameMonitor_ = false;
}

// Lets the callback judge the name and change it; the changed text is put into the field even on a
// refusal. A callback that leaves accept alone accepts the name here.
bool GWCellView::textShouldEndEditing() {
    if (!renameCallback_ || !textField_) return true;
    QString name = textField_->text();
    bool accept = true;
    renameCallback_(name, accept);
    textField_->setText(name);
    return accept;
}

void GWCellView::controlTextDidEndEditing() { setEditing(false); }

// Puts the old title back without asking the rename callback.
void GWCellView::cancelOperation() {
    if (!editing_) return;
    textField_->setText(savedName_);
    setEditing(false);
}

bool GWCellView::eventFilter(QObject* watched, QEvent* e) {
    if (watched == textField_ && e->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape && editing_) {
        cancelOperation();
        return true;
    }
    if (renameMonitor_ && (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick)) {
        auto* me = static_cast<QMouseEvent*>(e);
        const bool leftOrRight = me->button() == Qt::LeftButton || me->button() == Qt::RightButton;
        // A filter on the application also sees the press on its way to the native window, which
        // is no QWidget; only the delivery to a widget is acted on. Other buttons leave the rename
        // running.
        if (leftOrRight && textField_ && qobject_cast<QWidget*>(watched)) {
            const QPointF p = mapFromGlobal(me->globalPosition());
            if (!QRectF(textField_->geometry()).contains(p)) {
                if (renameCallback_) {
                    QString name = textField_->text();
                    // Starts as false, unlike in textShouldEndEditing: a callback that leaves it
                    // alone refuses. Editing ends here in either case, so a refusal restores the
                    // saved name instead of keeping the field open.
                    bool accept = false;
                    renameCallback_(name, accept);
                    textField_->setText(accept ? name : savedName_);
                }
                setEditing(false);
            }
        }
    }
    return QWidget::eventFilter(watched, e);  // every press goes on unchanged
}

void GWCellView::contextMenuEvent(QContextMenuEvent* e) {
    if (isEditing()) {
        // Accepting the event keeps Qt from offering it to the parent widget, whose menu would
        // otherwise open.
        e->accept();  // no context menu over a title being renamed
        return;
    }
    QWidget::contextMenuEvent(e);
}

// ---- Vignette centre

GWVignetteControlCell::GWVignetteControlCell(QWidget* parent) : GWCellView(parent) {
    resize(kCellWidth, kVignetteHeight);
    placeCenterButton_ = new GWButton(this);
    placeCenterButton_->setGeometry(kPlaceCenterFrame);
    resetButton_ = new GWButton(this);
    resetButton_->setGeometry(kResetFrame);
    placeCenterButton_->setAction([this](GWAbstractButton*) { placeCenter(); });
    resetButton_->setAction([this](GWAbstractButton*) { reset(); });
}

void GWVignetteControlCell::awakeFromNib() {
    GWCellView::awakeFromNib();
    placeCenterButton_->commonInit();
    resetButton_->commonInit();
    placeCenterButton_->setTitle("Place center");
    resetButton_->setTitle("Reset");
    validateUI();
    GWCommon::fixZPosition(this);
}

void GWVignetteControlCell::setItem(const GWParameterPtr& item) {
    // Setting the same item again does nothing, so a change of its enabled state does not reach
    // the buttons this way.
    if (item == this->item()) return;
    GWCellView::setItem(item);
    validateUI();
}

void GWVignetteControlCell::validateUI() {
    const bool on = item() && item()->enabled() && enabled();
    placeCenterButton_->setButtonEnabled(on);
    resetButton_->setButtonEnabled(on);
}

void GWVignetteControlCell::reset() {
    // With no item, or one of another parameter type, no values are written, but the place-centre
    // button is still released.
    if (auto p = std::dynamic_pointer_cast<GWCustomCellParameter>(item()))
        p->updateValues(ValueArray{Value(0.5), Value(0.5)}, true);
    placeCenterButton_->setPushed(false);
}

void GWVignetteControlCell::paintEvent(QPaintEvent*) {
    // The buttons' plates.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Qt paints a parent before its children, so the plates lie beneath the buttons. They are read
    // from the buttons' state at each paint: a pushed button gets the amber plate, a disabled one
    // 40 % opacity.
    for (const GWButton* b : {placeCenterButton_, resetButton_}) {
        QColor fill = b->pushed() ? QColor(150, 112, 36) : QColor(70, 72, 82);
        if (!b->buttonEnabled()) fill.setAlphaF(0.4f);
        QPainterPath path;
        path.addRoundedRect(QRectF(b->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        p.fillPath(path, fill);
    }
}

}  // namespace gw
