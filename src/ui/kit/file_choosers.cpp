/*
 * Opens Qt's file dialogs in a folder remembered per chooser name in the shared settings. Each
 * function asks chooserFolder for the start, runs or prepares the dialog, and passes the answer to
 * rememberChosenFile. Choosers given the same name therefore share one folder.
 */
#include "ui/kit/file_choosers.h"

#include "platform/settings.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace ui::kit {

namespace {

QString key(const QString& chooser) { return QStringLiteral("fileChooser.%1.folder").arg(chooser); }

QString startFolder(ChooserStart start) {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // A documents folder that is only named (a fresh account) is no place to open in.
    if (start == ChooserStart::documents && !documents.isEmpty() && QFileInfo(documents).isDir()) return documents;
    // Also reached when the documents folder is asked for but missing.
    const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    return home.isEmpty() ? QDir::homePath() : home;
}

}  // namespace

QString chooserFolder(const QString& chooser, ChooserStart start) {
    // The stored folder may have been deleted or unmounted since, so it is checked at each
    // opening; the stored value itself is left alone.
    if (const auto last = platform::Settings::shared().string(key(chooser)); last && !last->isEmpty() && QFileInfo(*last).isDir()) return *last;
    return startFolder(start);
}

void rememberChosenFile(const QString& chooser, const QString& file) {
    // A cancelled dialog answers with an empty name, which must not replace the folder kept from
    // before.
    if (file.isEmpty()) return;
    const QFileInfo info(file);
    // A chosen folder is kept itself, a file by its parent: "/a/b/c.txt" gives "/a/b". A file yet
    // to be written is no folder, so it takes the second way too.
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    platform::Settings::shared().setString(key(chooser), folder);
}

QString chooseFileToOpen(QWidget* parent, const QString& title, const QString& chooser, const QString& filter) {
    const QString file = QFileDialog::getOpenFileName(parent, title, chooserFolder(chooser), filter);
    rememberChosenFile(chooser, file);
    return file;
}

QStringList chooseFilesToOpen(QWidget* parent, const QString& title, const QString& chooser, const QString& filter) {
    const QStringList files = QFileDialog::getOpenFileNames(parent, title, chooserFolder(chooser), filter);
    if (!files.isEmpty()) rememberChosenFile(chooser, files.first());
    return files;
}

QString chooseFileToSave(QWidget* parent, const QString& title, const QString& chooser, const QString& proposed, const QString& filter) {
    // Only the last part of the proposal counts: "/tmp/x.pdf" is offered as "x.pdf" in the
    // remembered folder. Without a name, the dialog gets the folder alone.
    const QString name = QFileInfo(proposed).fileName();
    const QString folder = chooserFolder(chooser, ChooserStart::documents);
    const QString file = QFileDialog::getSaveFileName(parent, title, name.isEmpty() ? folder : QDir(folder).filePath(name), filter);
    rememberChosenFile(chooser, file);
    return file;
}

void openChooserIn(QFileDialog* dialog, const QString& chooser, ChooserStart start) {
    if (!dialog) return;
    dialog->setDirectory(chooserFolder(chooser, start));
    // The name is captured by value because the handler outlives this call; with the dialog as
    // context, the connection ends with it.
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [chooser](const QStringList& files) {
        if (!files.isEmpty()) rememberChosenFile(chooser, files.first());
    });
}

}  // namespace ui::kit
