#pragma once
// Starting the program again once it has quit, as after a scheduled restore: its own binary, with
// the arguments and the environment this process was started with, in the folder it was started
// in. The new process is on its own (it outlives this one) and installs the restore at its start.

#include "backup/protection/alerts.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace app {

// How this process was started; taken at the very start of main, before the application object
// takes its own options from the command line and before anything changes the environment.
struct StartCommand {
    QString program;
    QStringList arguments;
    QStringList environment;
    QString workingDirectory;

    static StartCommand of(int argc, char** argv);
};

// Starts `command`; the new process's id. When it cannot be started, an alert says so (the
// restore stays scheduled for the next start the person makes) and there is none.
std::optional<qint64> startAgain(const StartCommand& command, backup::AlertPresenter& presenter);

}  // namespace app
