#pragma once
// Where the program's file choosers open: in the folder the person last chose a file in with the
// same chooser, while that folder still exists; else in their documents folder (a chooser for a
// file to be written) or their home (one for files to be read). Never in the folder the program
// happened to be started from.

#include <QString>
#include <QStringList>

class QFileDialog;
class QWidget;

namespace ui::kit {

enum class ChooserStart { home, documents };

// The folder the chooser named `chooser` opens in.
QString chooserFolder(const QString& chooser, ChooserStart start = ChooserStart::home);
// Keeps the folder of `file`, chosen with `chooser`, for the chooser's next opening.
void rememberChosenFile(const QString& chooser, const QString& file);

// Qt's choosers, opened where chooserFolder() says and keeping the folder of what was chosen; an
// empty answer when the person cancels. A proposed name to save under is put in that folder.
QString chooseFileToOpen(QWidget* parent, const QString& title, const QString& chooser, const QString& filter);
QStringList chooseFilesToOpen(QWidget* parent, const QString& title, const QString& chooser, const QString& filter);
QString chooseFileToSave(QWidget* parent, const QString& title, const QString& chooser, const QString& proposed, const QString& filter = QString());
// For a chooser the caller makes itself: opens `dialog` where chooserFolder() says (the name it
// selects kept) and keeps the folder of what it is given.
void openChooserIn(QFileDialog* dialog, const QString& chooser, ChooserStart start);

}  // namespace ui::kit
