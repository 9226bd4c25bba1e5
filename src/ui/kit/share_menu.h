#pragma once
// The "Teilen" menu: this desktop has no share picker, so a text is offered for copying, for a
// new mail ("mailto:" with the text as body) and for saving as a file; a file that was written
// for sharing can also be opened or shown in its folder. Opening goes through QDesktopServices
// and choosing the file through a dialog; tests put their own hooks in place of both.

#include <QMenu>
#include <QString>
#include <QUrl>
#include <functional>

namespace ui::kit {

struct ShareHooks {
    // Asks where to save; empty = cancelled.
    std::function<QString(QWidget* parent, const QString& proposedName)> chooseSaveFile;
    // Opens a URL with the desktop (a mail program, a file's program, a file manager).
    std::function<bool(const QUrl& url)> openUrl;
    static ShareHooks& shared();
};

// "mailto:?body=<text>".
QUrl shareMailUrl(const QString& body);

class ShareMenu : public QMenu {
    Q_OBJECT
public:
    // `text` gives the text when an entry is chosen; `file`, when set, gives a file to offer too
    // (empty = none), and `proposedName` the name for "Als Datei sichern …".
    ShareMenu(std::function<QString()> text, QString proposedName, QWidget* parent = nullptr,
              std::function<QString()> file = {});
    // A file alone (a document of any kind, not a text): "Als Datei sichern …" copies it, and
    // it can be opened or shown in its folder. `file` gives its path when an entry is chosen;
    // an empty path does nothing.
    static ShareMenu* forFile(std::function<QString()> file, QString proposedName, QWidget* parent = nullptr);

private:
    explicit ShareMenu(QWidget* parent);
    void addFileEntries(const std::function<QString()>& file);
    // Each report shows as a notice under the widget the menu belongs to (its button).
    void showReports();

Q_SIGNALS:
    // What happened ("Text kopiert", "Gesichert: …", a failure); shown under the menu's widget.
    void reported(const QString& message);
};

}  // namespace ui::kit
