#pragma once
// What the start-up probe does in the running program when a test asks for it, as a person does
// it with mouse and keyboard on the real window and the real settings window:
//   QBC_PROBE_QT_TEXTS: opens every file dialog the program has, the alerts those dialogs build
//     themselves and a text field's context menu, and prints each text they show
//     ("QTTEXT <where> | <text>"), then "QTTEXTS DONE".
//   QBC_PROBE_RESTORE=<file>: the file holds an archive's path and its passphrase, one a line; the
//     probe removes it (so the program started again does nothing), chooses "Aus ZIP
//     wiederherstellen …", the archive and the passphrase, and confirms "Ersetzen und neu starten".

#include <QString>

namespace app {
class Application;
}

namespace probe {

void printQtTexts(app::Application& app);
// Reads the commands of QBC_PROBE_COMMANDS from standard input while the event loop runs.
void takeCommands(app::Application& app);
void restoreThroughTheSettings(app::Application& app, const QString& instructions);

}  // namespace probe
