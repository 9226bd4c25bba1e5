#pragma once
// The interface's language: German (Germany), whatever the system's locale. One function sets it
// for the whole process, the program at its start and the test programs alike, so the texts Qt
// writes itself (file dialogs, context menus, standard buttons, its own error texts) and the
// dates and numbers of every screen are the same everywhere.

#include <QLocale>
#include <QStringList>

namespace platform::language {

// German, Germany.
QLocale interfaceLocale();

// Makes the interface locale Qt's default and installs Qt's own German catalogues into the
// application object (which must exist; call it before the first widget is made). A catalogue
// that is not installed on this computer is one log line; the texts concerned then stay English.
// Calling it again changes nothing.
void applyInterfaceLanguage();

}  // namespace platform::language
