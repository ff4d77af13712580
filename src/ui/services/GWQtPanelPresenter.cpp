#include "ui/services/GWQtPanelPresenter.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

#include "app/GWGlintwellAlerts.h"
#include "platform/log.h"
#include "ui/GWDesktopProgram.h"
#include "ui/GWLocalPaths.h"
#include "ui/services/GWExportOptionsView.h"

namespace gw {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Name filters for the export types, the first preselected; "JPEG image (*.jpg *.jpeg)".
struct ExportFilter {
    const char* type;
    const char* label;
    const char* patterns;
    const char* extension;
};
constexpr ExportFilter kExportFilters[] = {
    {"public.jpeg", "JPEG image", "*.jpg *.jpeg", "jpg"},
    {"public.tiff", "TIFF image", "*.tiff *.tif", "tiff"},
    {"public.png", "PNG image", "*.png", "png"},
    {"org.webmproject.webp", "WebP image", "*.webp", "webp"},
    {"public.heic", "HEIF image", "*.heic", "heic"},
};

const ExportFilter* filterForType(const std::string& type) {
    for (const auto& f : kExportFilters)
        if (type == f.type) return &f;
    return nullptr;
}

QString filterText(const ExportFilter& f) { return QString("%1 (%2)").arg(f.label, f.patterns); }

}  // namespace

int64_t GWQtPanelPresenter::runAlert(const GWAlertDescription& alert) {
    QMessageBox box(QApplication::activeWindow());
    box.setIcon(QMessageBox::Warning);
    box.setText(q(alert.messageText));
    box.setInformativeText(q(alert.informativeText));
    std::vector<QAbstractButton*> buttons;
    for (size_t i = 0; i < alert.buttons.size(); ++i)
        buttons.push_back(box.addButton(q(alert.buttons[i]), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    if (buttons.empty()) buttons.push_back(box.addButton(QMessageBox::Ok));
    box.setDefaultButton(qobject_cast<QPushButton*>(buttons.front()));
    // Escape and the window's close button answer the last button, the platform's cancel
    // position; with two buttons of the reject role the box would pick none and stay.
    box.setEscapeButton(buttons.back());
    box.exec();
    for (size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) return kGWAlertFirstButtonReturn + int64_t(i);
    // Closed without a button (Escape): the last button, the platform's cancel position.
    return kGWAlertFirstButtonReturn + int64_t(buttons.size()) - 1;
}

void GWQtPanelPresenter::beginOpenPanel(const GWOpenPanelRequest& request,
                                        std::function<void(std::optional<std::vector<std::string>>)> done) {
    auto* dialog = new QFileDialog(QApplication::activeWindow());
    dialog->setObjectName(kOpenPanelObjectName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(request.canChooseDirectories ? QFileDialog::Directory
                        : request.allowsMultipleSelection ? QFileDialog::ExistingFiles
                                                          : QFileDialog::ExistingFile);
    if (!request.allowedFileTypes.empty()) {
        QStringList patterns;
        for (const auto& ext : request.allowedFileTypes) patterns << "*." + q(ext) << "*." + q(ext).toUpper();
        dialog->setNameFilter(QFileDialog::tr("Images") + " (" + patterns.join(' ') + ")");
    }
    dialog->setWindowModality(Qt::WindowModal);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        if (!done) return;
        if (result != QDialog::Accepted) {
            done(std::nullopt);
            return;
        }
        std::vector<std::string> paths;
        for (const auto& f : dialog->selectedFiles()) paths.push_back(localPathFromShownPath(f));
        done(std::move(paths));
    });
    dialog->open();
}

// The file view of an export panel: a file to save (one photo) or a folder (several).
static void configureExportFileDialog(QFileDialog* files, const GWExportPanelRequest& request,
                                      const QString& lastSavedFolder) {
    if (!lastSavedFolder.isEmpty() && QFileInfo(lastSavedFolder).isDir()) files->setDirectory(lastSavedFolder);
    files->setAcceptMode(request.chooseFolder ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    files->setFileMode(request.chooseFolder ? QFileDialog::Directory : QFileDialog::AnyFile);
    if (request.chooseFolder) files->setOption(QFileDialog::ShowDirsOnly);
    if (!request.canCreateDirectories) files->setOption(QFileDialog::ReadOnly);
    if (!request.prompt.empty()) files->setLabelText(QFileDialog::Accept, q(request.prompt));
    if (!request.chooseFolder) files->selectFile(q(request.nameFieldValue));
}

// The file a file panel's chosen text names: the name the panel proposed keeps its bytes where
// the user left it as shown.
static std::string chosenFilePath(const QString& chosen, const std::string& proposedName) {
    const QFileInfo info(chosen);
    const std::string name = nameFromShownProposal(info.fileName(), proposedName);
    if (proposedName.empty() || name == info.fileName().toStdString()) return localPathFromShownPath(chosen);
    std::string folder = localPathFromShownPath(info.absolutePath());
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder + name;
}

// What the panel reports. Several photos go into the folder the user chose, which is also
// reported as the panel's folder (the view may still show its parent). seenByPanel: whether the
// file reported is the one the panel itself looked at (its text's UTF-8), so its question before
// replacing was about that file.
static GWExportPanelResult exportPanelResult(QFileDialog* files, int result, bool chooseFolder,
                                             const std::string& proposedName, const QStringList& accepted = {},
                                             bool* seenByPanel = nullptr) {
    GWExportPanelResult r;
    r.result = result == QDialog::Accepted ? kGWModalResponseOK : kGWModalResponseCancel;
    r.directoryURL = localPathFromShownPath(files->directory().absolutePath());
    const auto selected = accepted.isEmpty() ? files->selectedFiles() : accepted;
    if (!selected.isEmpty()) {
        r.url = chooseFolder ? localPathFromShownPath(selected.front()) : chosenFilePath(selected.front(), proposedName);
        if (seenByPanel) *seenByPanel = r.url == QFile::encodeName(selected.front()).toStdString();
    }
    if (chooseFolder && !r.url.empty()) r.directoryURL = r.url;
    return r;
}

// The folder an accepted panel saves to: the chosen folder, or the chosen file's.
static QString savedFolder(const GWExportPanelResult& r, bool chooseFolder) {
    if (r.result != kGWModalResponseOK || r.url.empty()) return {};
    const QString url = QString::fromStdString(r.url);
    return chooseFolder ? url : QFileInfo(url).absolutePath();
}

void GWQtPanelPresenter::beginExportPanel(const GWExportPanelRequest& request,
                                          std::function<void(GWExportPanelResult)> done) {
    if (request.accessory) {
        beginExportPanelWithOptions(request, std::move(done));
        return;
    }
    auto* dialog = new QFileDialog(QApplication::activeWindow());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    configureExportFileDialog(dialog, request, *lastSavedFolder_);
    QStringList filters;
    for (const auto& type : request.allowedTypes)
        if (const auto* f = filterForType(type)) filters << filterText(*f);
    if (!filters.isEmpty()) dialog->setNameFilters(filters);
    if (!request.chooseFolder) {
        const auto* first = request.allowedTypes.empty() ? nullptr : filterForType(request.allowedTypes.front());
        if (first) dialog->setDefaultSuffix(first->extension);
    }
    dialog->setWindowModality(Qt::WindowModal);
    auto types = request.allowedTypes;
    const bool chooseFolder = request.chooseFolder;
    QObject::connect(dialog, &QFileDialog::finished, dialog,
                     [dialog, types, chooseFolder, proposed = request.nameFieldValue, last = lastSavedFolder_,
                      done = std::move(done)](int result) {
                         GWExportPanelResult r = exportPanelResult(dialog, result, chooseFolder, proposed);
                         if (const QString saved = savedFolder(r, chooseFolder); !saved.isEmpty()) *last = saved;
                         if (!done) return;
                         r.type = types.empty() ? std::string() : types.front();
                         for (const auto& type : types)
                             if (const auto* f = filterForType(type); f && dialog->selectedNameFilter() == filterText(*f))
                                 r.type = type;
                         done(std::move(r));
                     });
    dialog->open();
}

namespace {

// The export panel: the toolkit's own file dialog (the same on every desktop, so it can carry
// the export options), which refuses a folder the files could not be written into.
class GWExportFileDialog : public QFileDialog {
public:
    GWExportFileDialog(QWidget* parent, bool chooseFolder) : QFileDialog(parent), chooseFolder_(chooseFolder) {
        setOption(QFileDialog::DontUseNativeDialog);
    }
    void accept() override {
        ++accepts_;
        if (!isVisible()) return;
        const QStringList selected = selectedFiles();
        if (!selected.isEmpty()) {
            const QFileInfo target(selected.front());
            const QString folder = chooseFolder_ ? target.absoluteFilePath() : target.absolutePath();
            if (chooseFolder_ && !target.exists() && !createFolderAsked(folder)) return;
            const QFileInfo folderInfo(folder);
            if (folderInfo.isDir() && !folderInfo.isWritable()) {
                QMessageBox::warning(this, windowTitle(),
                                     tr("The folder \u201c%1\u201d cannot be written to. Please choose another folder.")
                                         .arg(QDir::toNativeSeparators(folder)));
                // The refused folder stays selected in the file view, where it would come first
                // again with the next folder typed: the next choice starts from nothing.
                for (const char* name : {"listView", "treeView"})
                    if (auto* view = findChild<QAbstractItemView*>(name); view && view->selectionModel())
                        view->selectionModel()->clearSelection();
                return;
            }
        }
        QFileDialog::accept();
    }

    // Return in the name field saves, also while its completion list is open (which keeps the
    // key from the default button): once, whether or not the default button took it before
    // or after the field answered.
    void saveOnReturnIn(QLineEdit* name) {
        name->installEventFilter(this);
        connect(name, &QLineEdit::returnPressed, this, [this] {
            // The default button may have answered the key (and a refusal's message run its
            // own events) before the field: then the key's Return is already taken.
            const int before = returnKeySeen_ ? acceptsAtReturn_ : accepts_;
            returnKeySeen_ = false;
            QMetaObject::invokeMethod(
                this, [this, before] {
                    if (accepts_ == before) accept();
                },
                Qt::QueuedConnection);
        });
    }
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::KeyPress && qobject_cast<QLineEdit*>(watched)) {
            const int key = static_cast<QKeyEvent*>(e)->key();
            returnKeySeen_ = key == Qt::Key_Return || key == Qt::Key_Enter;
            acceptsAtReturn_ = accepts_;
        }
        return QFileDialog::eventFilter(watched, e);
    }

private:
    // A typed folder that does not exist yet is made once the user agrees; false when it is not.
    bool createFolderAsked(const QString& folder) {
        const QString shown = QDir::toNativeSeparators(folder);
        if (QMessageBox::question(this, windowTitle(),
                                  tr("The folder \u201c%1\u201d does not exist. Do you want to create it?").arg(shown),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) != QMessageBox::Yes)
            return false;
        if (QDir().mkpath(folder)) return true;
        QMessageBox::warning(this, windowTitle(), tr("The folder \u201c%1\u201d could not be created.").arg(shown));
        return false;
    }

    bool chooseFolder_;
    int accepts_ = 0;  // how many times the dialog was asked to accept
    // A Return the name field got through the event filters (the completion list passes its
    // keys on around them), not yet answered by the field: the accepts before it.
    bool returnKeySeen_ = false;
    int acceptsAtReturn_ = 0;
};

}  // namespace

// The file view with the export options under it, in the dialog's own layout; the options'
// type decides the files' type and extension.
void GWQtPanelPresenter::beginExportPanelWithOptions(const GWExportPanelRequest& request,
                                                     std::function<void(GWExportPanelResult)> done) {
    auto* panel = new GWExportFileDialog(QApplication::activeWindow(), request.chooseFolder);
    panel->setObjectName(kExportPanelObjectName);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowTitle(request.chooseFolder ? QFileDialog::tr("Choose a folder") : QFileDialog::tr("Save"));
    configureExportFileDialog(panel, request, *lastSavedFolder_);
    const auto& setup = *request.accessory;
    auto* options = GWExportOptionsView::exportOptionsViewWithMetadata(setup.metadata, setup.colorSpace,
                                                                       setup.saveType, setup.depth, panel);
    options->addViewToSavePanel(panel);
    if (auto* grid = qobject_cast<QGridLayout*>(panel->layout()))
        grid->addWidget(options, grid->rowCount(), 0, 1, grid->columnCount());
    else if (auto* layout = panel->layout())
        layout->addWidget(options);
    if (auto* name = panel->findChild<QLineEdit*>("fileNameEdit")) panel->saveOnReturnIn(name);
    const bool chooseFolder = request.chooseFolder;
    // What was accepted, as the dialog took it (its view may have moved on by the end).
    auto accepted = std::make_shared<QStringList>();
    QObject::connect(panel, &QFileDialog::filesSelected, panel, [accepted](const QStringList& f) { *accepted = f; });
    QObject::connect(panel, &QDialog::finished, panel,
                     [panel, options, chooseFolder, accepted, proposed = request.nameFieldValue,
                      last = lastSavedFolder_, done = std::move(done)](int result) {
                         bool seenByPanel = false;
                         GWExportPanelResult r =
                             exportPanelResult(panel, result, chooseFolder, proposed, *accepted, &seenByPanel);
                         if (const QString saved = savedFolder(r, chooseFolder); !saved.isEmpty()) *last = saved;
                         if (!done) return;
                         r.type = options->type();
                         r.depth = int64_t(options->depth());
                         r.imageProperties = options->imageProperties();
                         // A name whose extension is not the type's gets it appended.
                         if (!chooseFolder && !r.url.empty()) {
                             const auto extensions = GWExportOptionsView::extensionsForType(r.type);
                             const QString suffix = QFileInfo(q(r.url)).suffix().toLower();
                             if (std::none_of(extensions.begin(), extensions.end(),
                                              [&](const std::string& e) { return suffix == q(e); }))
                                 r.url += "." + extensions.front();
                             // The panel asked before taking an existing file's name; a name
                             // it never saw (an extension added here, or bytes its text could
                             // not name) was not agreed to.
                             else if (r.result == kGWModalResponseOK && seenByPanel &&
                                      !panel->testOption(QFileDialog::DontConfirmOverwrite))
                                 r.replaceConfirmedAt = std::chrono::system_clock::now();
                         }
                         done(std::move(r));
                     });
    panel->setWindowModality(Qt::WindowModal);
    panel->open();
}

bool GWQtPanelPresenter::composeEmail(const std::string& subject, const std::string& body) {
    QUrl url("mailto:");
    QUrlQuery query;
    query.addQueryItem("subject", q(subject));
    query.addQueryItem("body", q(body));
    url.setQuery(query);
    // The desktop's e-mail program, through xdg-open: one that cannot start or gives up is told
    // in an alert, as for the help pages and the photos sent by e-mail.
    return startDesktopProgram({"xdg-open", url.toString(QUrl::FullyEncoded).toStdString()}, [](const std::string& why) {
        GWLOG(kGWLogLevelError, "Cannot write the e-mail to a friend: %s", why.c_str());
        GWGlintwellAlerts::showAlertEmailCannotBeWritten();
    });
}

}  // namespace gw
