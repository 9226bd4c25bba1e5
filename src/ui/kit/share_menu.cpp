/*
 * Offers a text or a file through menu entries that do their work only when chosen. Each entry
 * calls the stored function at that moment, passes the result to the clipboard, a file write or a
 * hook, and emits `reported` with the outcome. The menu listens to its own signal and turns it
 * into a notice under its parent widget. The hooks are one shared object, looked up anew by each
 * entry.
 */
#include "ui/kit/share_menu.h"

#include "platform/failures.h"
#include "platform/files.h"
#include "ui/kit/literal_text.h"
#include "ui/kit/notice.h"
#include "ui/kit/symbols.h"
#include "ui/kit/file_choosers.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrlQuery>

namespace ui::kit {

// Returned by mutable reference: replacing a member changes what menus already built will do, as
// they keep no copy of the hooks.
ShareHooks& ShareHooks::shared() {
    static ShareHooks hooks{
        [](QWidget* parent, const QString& proposed) {
            return chooseFileToSave(parent, QStringLiteral("Als Datei sichern"), QStringLiteral("share"), proposed);
        },
        [](const QUrl& url) { return QDesktopServices::openUrl(url); }};
    return hooks;
}

// The body is percent-encoded before it enters the query, so its own "&", "+" or "%" cannot be
// taken for query syntax. "a & b" becomes "a%20%26%20b", giving "mailto:?body=a%20%26%20b".
QUrl shareMailUrl(const QString& body) {
    QUrl url(QStringLiteral("mailto:"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("body"), QString::fromLatin1(QUrl::toPercentEncoding(body)));
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

// Leaves the menu without entries, for forFile() to fill; only the reporting is in place.
ShareMenu::ShareMenu(QWidget* parent) : QMenu(parent) { showReports(); }

void ShareMenu::showReports() {
    // The menu has closed when its entry runs; the person learns what came of it (a copied text,
    // a saved file, a mail program that would not open) where they chose it.
    connect(this, &ShareMenu::reported, this, [this](const QString& message) {
        // Without a parent there is nowhere to put the notice; the signal still reaches other
        // receivers.
        if (QWidget* anchor = parentWidget()) Notice::showUnder(anchor, QStringLiteral("Hinweis zum Teilen"), message);
    });
}

// The functions and the name are captured by value, because the entries run after this constructor
// has returned. With the menu as context object, the connections end when it is destroyed.
ShareMenu::ShareMenu(std::function<QString()> text, QString proposedName, QWidget* parent, std::function<QString()> file)
    : QMenu(parent) {
    showReports();
    setAccessibleName(QStringLiteral("Teilen"));
    QAction* copy = addAction(symbolIcon(QStringLiteral("doc.on.doc")), literalControlText(QStringLiteral("Text kopieren")));
    connect(copy, &QAction::triggered, this, [this, text] {
        QGuiApplication::clipboard()->setText(text());
        Q_EMIT reported(QStringLiteral("Text kopiert"));
    });
    QAction* mail = addAction(symbolIcon(QStringLiteral("envelope")), literalControlText(QStringLiteral("Per E-Mail senden")));
    connect(mail, &QAction::triggered, this, [this, text] {
        // Only a failure is reported here; when the hook accepts the URL, the opened program is
        // answer enough.
        if (!ShareHooks::shared().openUrl(shareMailUrl(text()))) Q_EMIT reported(QStringLiteral("Das E-Mail-Programm konnte nicht geöffnet werden."));
    });
    QAction* save = addAction(symbolIcon(QStringLiteral("square.and.arrow.down")), literalControlText(QStringLiteral("Als Datei sichern …")));
    // The text is fetched after the dialog, so it is the text as it stands once a path is known,
    // and a cancelled dialog neither fetches nor reports anything.
    connect(save, &QAction::triggered, this, [this, text, proposedName] {
        const QString path = ShareHooks::shared().chooseSaveFile(parentWidget(), proposedName);
        if (path.isEmpty()) return;
        const auto written = platform::files::writeAtomically(path, text().toUtf8(), 0644);
        Q_EMIT reported(written.ok() ? QStringLiteral("Gesichert: %1").arg(QFileInfo(path).fileName())
                                   : QStringLiteral("Die Datei konnte nicht gesichert werden: %1").arg(written.errorMessage()));
    });
    // An empty std::function means no file was offered; calling it would throw, so the file
    // entries are left out altogether.
    if (file) {
        addSeparator();
        addFileEntries(file);
    }
}

ShareMenu* ShareMenu::forFile(std::function<QString()> file, QString proposedName, QWidget* parent) {
    auto* menu = new ShareMenu(parent);
    menu->setAccessibleName(QStringLiteral("Teilen"));
    QAction* save = menu->addAction(symbolIcon(QStringLiteral("square.and.arrow.down")), literalControlText(QStringLiteral("Als Datei sichern …")));
    // The source path comes first, so an empty one ends the action before a dialog appears. The
    // bytes are copied unchanged, with no text conversion, which suits a document of any kind.
    connect(save, &QAction::triggered, menu, [menu, file, proposedName] {
        const QString source = file();
        if (source.isEmpty()) return;
        const QString path = ShareHooks::shared().chooseSaveFile(menu->parentWidget(), proposedName);
        if (path.isEmpty()) return;
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly)) {
            Q_EMIT menu->reported(QStringLiteral("Die Datei konnte nicht gesichert werden: %1").arg(platform::failures::fileText(in)));
            return;
        }
        const auto written = platform::files::writeAtomically(path, in.readAll(), 0644);
        Q_EMIT menu->reported(written.ok() ? QStringLiteral("Gesichert: %1").arg(QFileInfo(path).fileName())
                                         : QStringLiteral("Die Datei konnte nicht gesichert werden: %1").arg(written.errorMessage()));
    });
    menu->addSeparator();
    // A file that is not there has nothing to open: nothing happens then.
    menu->addFileEntries([file] {
        const QString path = file();
        return path.isEmpty() || !QFileInfo::exists(path) ? QString() : path;
    });
    return menu;
}

// Shared by both kinds of menu. The path is asked for anew at each choice, and an empty one is
// caught before the hook is called, with the same report as a refused opening.
void ShareMenu::addFileEntries(const std::function<QString()>& file) {
    QAction* open = addAction(symbolIcon(QStringLiteral("doc.text")), literalControlText(QStringLiteral("Datei öffnen")));
    connect(open, &QAction::triggered, this, [this, file] {
        const QString path = file();
        if (path.isEmpty() || !ShareHooks::shared().openUrl(QUrl::fromLocalFile(path)))
            Q_EMIT reported(QStringLiteral("Die Datei konnte nicht geöffnet werden."));
    });
    QAction* reveal = addAction(symbolIcon(QStringLiteral("folder")), literalControlText(QStringLiteral("Im Ordner zeigen")));
    connect(reveal, &QAction::triggered, this, [this, file] {
        const QString path = file();
        // Opens the directory that holds the file, not the file: "/a/b.txt" leads to "/a".
        if (path.isEmpty() || !ShareHooks::shared().openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath())))
            Q_EMIT reported(QStringLiteral("Der Ordner konnte nicht geöffnet werden."));
    });
}

}  // namespace ui::kit
