#pragma once
// Running external command-line programs: an argument list (never a shell), standard input from
// memory, standard output and error captured into private files (0600 in the application's
// private temporary folder, removed after every run), an extended search path, and cancellation
// that stops the process through its handle, escalating to a forced kill.

#include "platform/result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

namespace llm {

// The result of a finished process. A non-zero status is a result, not an error.
struct LocalCommandResult {
    int status = 0;
    QByteArray standardOutput;  // empty when the capture file could not be read
    QByteArray standardError;
};

// Shared between the caller and the running command: cancel() stops the process (or keeps it
// from starting). Safe to call from any thread.
class CommandProcessCancellation {
public:
    explicit CommandProcessCancellation(std::chrono::milliseconds killDelay = std::chrono::milliseconds(2000));
    void cancel();
    void setProcess(QProcess* process);
    bool isCancelled() const;
    std::chrono::milliseconds killDelay() const { return m_killDelay; }

private:
    mutable QMutex m_lock;
    bool m_cancelled = false;
    QPointer<QProcess> m_process;
    std::chrono::milliseconds m_killDelay;
};

}  // namespace llm

namespace llm {
// The environment of a command: PATH with the usual program folders first, HOME and CODEX_HOME.
QStringList commandEnvironment(const QStringList& inherited);
}  // namespace llm

// Runs `executable` with `arguments`. `input` goes to standard input, which is closed
// `inputCloseDelay` after everything was written (0: at once). Fails with the cancellation error
// when `cancellation` was cancelled before launch, during the run or before the result was read.
QCoro::Task<platform::Expected<llm::LocalCommandResult>> runCommand(QString executable, QStringList arguments,
                                                               std::optional<QByteArray> input,
                                                               std::chrono::milliseconds inputCloseDelay,
                                                               std::shared_ptr<llm::CommandProcessCancellation> cancellation);

// Asks a running process to end; kills it through the same handle when it still runs after
// `killDelay`.
void terminateProcess(QProcess* process, std::chrono::milliseconds killDelay = std::chrono::milliseconds(2000));

// The first executable of that name in the usual program folders.
std::optional<QString> findExecutable(const QString& name);
