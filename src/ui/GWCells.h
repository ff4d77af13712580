#pragma once
// Parameter list cells: GWCellView presents one item (typically an engine parameter) with a
// title that can be renamed in place, a target with a left and a right action, and per-class
// cell heights; GWVignetteControlCell edits the vignette's centre parameter.
#include <QLineEdit>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>

#include "engine/GWParameter.h"

namespace gw {

class GWButton;

class GWCellView : public QWidget {
    Q_OBJECT
public:
    using Factory = std::function<GWCellView*()>;
    // Called with the new name, which it may correct, and the acceptance flag it must set.
    using RenameCallback = std::function<void(QString& name, bool& accept)>;

    // Cell classes by name, standing in for the nibs named after the classes; the toolkit's
    // own classes are known from the start.
    static void registerCellClass(const QString& className, Factory factory);
    // A new cell of the class; none for a class without a nib.
    static GWCellView* cell(const QString& className);
    // Measured on a cell made at the first request per class (0 without a nib), then kept.
    static double cellHeight(const QString& className);
    // How many cells of the class were made (to see the height cache at work).
    static int cellsMade(const QString& className);

    explicit GWCellView(QWidget* parent = nullptr);
    ~GWCellView() override;
    // Set-up once the cell's parts exist.
    virtual void awakeFromNib();

    const GWParameterPtr& item() const { return item_; }
    virtual void setItem(const GWParameterPtr& item) { item_ = item; }
    virtual void addObserversToItem(const GWParameterPtr&) {}
    virtual void removeObserversFromItem(const GWParameterPtr&) {}
    virtual void itemWillChange(const GWParameterPtr&) {}
    virtual void itemDidChange(const GWParameterPtr&) {}

    // The own flag, and the second one too while "enabled2" is among the exposed bindings.
    bool enabled() const;
    void setEnabled(bool enabled);
    bool enabled2() const { return enabled2_; }
    void setEnabled2(bool enabled2);
    QStringList exposedBindings() const { return exposedBindings_.values(); }
    void exposeBinding(const QString& name) { exposedBindings_.insert(name); }
    void unbindAllExposedBindings() { exposedBindings_.clear(); }

    QObject* target() const { return target_; }
    void setTarget(QObject* target) { target_ = target; }
    void setLeftItemAction(std::function<void(GWCellView*)> a) { leftItemAction_ = std::move(a); }
    void setRightItemAction(std::function<void(GWCellView*)> a) { rightItemAction_ = std::move(a); }
    void sendLeftAction();
    void sendRightAction();
    void setRenameCallback(RenameCallback cb) { renameCallback_ = std::move(cb); }
    QLineEdit* textField() const { return textField_; }
    void setTextField(QLineEdit* field);

    // Renaming in place: ends at a press outside the title, at the title's end of editing
    // (Return or losing focus) when the callback accepts, or with Escape.
    void rename();
    bool isEditing() const { return textField_ && !textField_->isReadOnly(); }
    bool editing() const { return editing_; }
    void setEditing(bool editing);
    QColor textColor() const { return editing_ ? QColor(Qt::black) : QColor(Qt::white); }
    QString savedName() const { return savedName_; }
    // The field's questions while renaming.
    bool textShouldEndEditing();
    void controlTextDidEndEditing();
    void cancelOperation();

protected:
    // The key-value notice of "enabled".
    virtual void enabledDidChange() {}
    bool eventFilter(QObject* watched, QEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void removeRenameMonitor();

    QString savedName_;
    bool enabled_ = true;
    bool enabled2_ = true;
    bool editing_ = false;
    bool renameMonitor_ = false;
    GWParameterPtr item_;
    QPointer<QObject> target_;
    std::function<void(GWCellView*)> leftItemAction_, rightItemAction_;
    RenameCallback renameCallback_;
    QLineEdit* textField_ = nullptr;
    QSet<QString> exposedBindings_;
};

// The vignette centre: "Place center" and "Reset" for a custom-cell parameter whose values are
// the centre (x, y) as fractions of the photo.
class GWVignetteControlCell : public GWCellView {
    Q_OBJECT
public:
    explicit GWVignetteControlCell(QWidget* parent = nullptr);
    void awakeFromNib() override;
    void setItem(const GWParameterPtr& item) override;
    void validateUI();
    void validateButton(GWButton*) { validateUI(); }
    // Puts the centre back to (0.5, 0.5) with an undo step and clears the place-centre state.
    void reset();
    // Placing the centre by hand is the host's: the button only keeps its pushed state.
    void placeCenter() {}
    GWButton* placeCenterButton() const { return placeCenterButton_; }
    GWButton* resetButton() const { return resetButton_; }

protected:
    void enabledDidChange() override { validateUI(); }
    void paintEvent(QPaintEvent*) override;

private:
    GWButton* placeCenterButton_ = nullptr;
    GWButton* resetButton_ = nullptr;
};

}  // namespace gw
