#include "ui/services/GWQtPanelPresenter.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QUrlQuery>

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
    box.exec();
    for (size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) return kGWAlertFirstButtonReturn + int64_t(i);
    // Closed without a button (Escape): the last button, the platform's cancel position.
    return kGWAlertFirstButtonReturn + int64_t(buttons.size()) - 1;
}

void GWQtPanelPresenter::beginOpenPanel(const GWOpenPanelRequest& request,
                                        std::function<void(std::optional<std::vector<std::string>>)> done) {
    auto* dialog = new QFileDialog(QApplication::activeWindow());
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
        for (const auto& f : dialog->selectedFiles()) paths.push_back(f.toStdString());
        done(std::move(paths));
    });
    dialog->open();
}

void GWQtPanelPresenter::beginExportPanel(const GWExportPanelRequest& request,
                                          std::function<void(GWExportPanelResult)> done) {
    auto* dialog = new QFileDialog(QApplication::activeWindow());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(request.chooseFolder ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog->setFileMode(request.chooseFolder ? QFileDialog::Directory : QFileDialog::AnyFile);
    if (request.chooseFolder) dialog->setOption(QFileDialog::ShowDirsOnly);
    if (!request.canCreateDirectories) dialog->setOption(QFileDialog::ReadOnly);
    if (!request.prompt.empty()) dialog->setLabelText(QFileDialog::Accept, q(request.prompt));
    QStringList filters;
    for (const auto& type : request.allowedTypes)
        if (const auto* f = filterForType(type)) filters << filterText(*f);
    if (!filters.isEmpty()) dialog->setNameFilters(filters);
    if (!request.chooseFolder) {
        const auto* first = request.allowedTypes.empty() ? nullptr : filterForType(request.allowedTypes.front());
        if (first) dialog->setDefaultSuffix(first->extension);
        dialog->selectFile(q(request.nameFieldValue));
    }
    dialog->setWindowModality(Qt::WindowModal);
    auto types = request.allowedTypes;
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, types, done = std::move(done)](int result) {
        if (!done) return;
        GWExportPanelResult r;
        r.result = result == QDialog::Accepted ? kGWModalResponseOK : kGWModalResponseCancel;
        r.directoryURL = dialog->directory().absolutePath().toStdString();
        const auto files = dialog->selectedFiles();
        if (!files.isEmpty()) r.url = files.front().toStdString();
        r.type = types.empty() ? std::string() : types.front();
        for (const auto& type : types)
            if (const auto* f = filterForType(type); f && dialog->selectedNameFilter() == filterText(*f)) r.type = type;
        done(std::move(r));
    });
    dialog->open();
}

bool GWQtPanelPresenter::composeEmail(const std::string& subject, const std::string& body) {
    QUrl url("mailto:");
    QUrlQuery query;
    query.addQueryItem("subject", q(subject));
    query.addQueryItem("body", q(body));
    url.setQuery(query);
    return QDesktopServices::openUrl(url);
}

}  // namespace gw
