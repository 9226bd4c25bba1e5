#include "app/restart.h"

#include "platform/logging.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace app {

StartCommand StartCommand::of(int argc, char** argv) {
    StartCommand command;
    // The binary itself, not the name it was called by: a start through the search path or a
    // link comes back to the same program.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    command.program = !self.isEmpty() ? self : (argc > 0 ? QFile::decodeName(argv[0]) : QString());
    for (int i = 1; i < argc; ++i) command.arguments << QFile::decodeName(argv[i]);
    command.environment = QProcess::systemEnvironment();
    command.workingDirectory = QDir::currentPath();
    return command;
}

std::optional<qint64> startAgain(const StartCommand& command, backup::AlertPresenter& presenter) {
    QProcess process;
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    process.setEnvironment(command.environment);
    process.setWorkingDirectory(command.workingDirectory);
    qint64 pid = 0;
    if (process.startDetached(&pid)) {
        qCInfo(lcApp, "Started again as process %lld", static_cast<long long>(pid));
        return pid;
    }
    qCWarning(lcApp, "The program cannot be started again: %s", qUtf8Printable(process.errorString()));
    // startDetached leaves no error code behind; what it could not start says the rest.
    const QFileInfo binary(command.program);
    const QString why = !binary.exists() ? QStringLiteral("Die Programmdatei %1 existiert nicht mehr.").arg(command.program)
                        : !binary.isExecutable() ? QStringLiteral("Die Programmdatei %1 ist nicht ausführbar.").arg(command.program)
                                                 : QStringLiteral("Das System hat den Start abgelehnt.");
    presenter.present({backup::Alert::Style::critical, QStringLiteral("Quillbergcast konnte nicht neu gestartet werden"),
                       why + QStringLiteral(" Die Wiederherstellung ist vorgemerkt und wird angewandt, sobald du Quillbergcast wieder startest."),
                       {QStringLiteral("OK")}});
    return std::nullopt;
}

}  // namespace app
