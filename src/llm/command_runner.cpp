#include "llm/command_runner.h"

#include "llm/latch.h"
#include "platform/async.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/logging.h"
#include "platform/paths.h"
#include "platform/uuid.h"

#include <QCoroProcess>
#include <QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QProcessEnvironment>
#include <QThread>
#include <QTimer>
#include <algorithm>

#include <pwd.h>
#include <unistd.h>

using llm::CommandProcessCancellation;

// ---- Cancellation ----------------------------------------------------------------------------------

CommandProcessCancellation::CommandProcessCancellation(std::chrono::milliseconds killDelay) : m_killDelay(killDelay) {}

namespace {
// Terminating goes through the process's own thread; the handle is never used elsewhere.
void terminateOnOwnThread(const QPointer<QProcess>& process, std::chrono::milliseconds killDelay) {
    if (!process) return;
    QMetaObject::invokeMethod(process.data(), [process, killDelay] {
        if (process) terminateProcess(process.data(), killDelay);
    });
}
}  // namespace

void CommandProcessCancellation::cancel() {
    QPointer<QProcess> process;
    {
        QMutexLocker lock(&m_lock);
        m_cancelled = true;
        process = m_process;
        m_process.clear();
    }
    terminateOnOwnThread(process, m_killDelay);
}

void CommandProcessCancellation::setProcess(QProcess* process) {
    bool cancelled;
    {
        QMutexLocker lock(&m_lock);
        cancelled = m_cancelled;
        if (!cancelled) m_process = process;
    }
    if (cancelled) terminateOnOwnThread(QPointer<QProcess>(process), m_killDelay);
}

bool CommandProcessCancellation::isCancelled() const {
    QMutexLocker lock(&m_lock);
    return m_cancelled;
}

void terminateProcess(QProcess* process, std::chrono::milliseconds killDelay) {
    if (!process || process->state() == QProcess::NotRunning) return;
    process->terminate();
    QPointer<QProcess> handle(process);
    QTimer::singleShot(killDelay, process, [handle] {
        if (handle && handle->state() != QProcess::NotRunning) handle->kill();
    });
}

// ---- Environment and lookup --------------------------------------------------------------------------

namespace {

QString userHomeFolder() {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return QString::fromLocal8Bit(pw->pw_dir);
    return QDir::homePath();
}

}  // namespace

QStringList llm::commandEnvironment(const QStringList& inherited) {
    QProcessEnvironment env;
    for (const QString& entry : inherited) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        if (eq > 0) env.insert(entry.left(eq), entry.mid(eq + 1));
    }
    QStringList path;
    for (const QString& p : {QStringLiteral("/opt/homebrew/bin"), QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/bin"),
                             QStringLiteral("/bin"), env.value(QStringLiteral("PATH"))}) {
        if (!p.isEmpty()) path.append(p);
    }
    env.insert(QStringLiteral("PATH"), path.join(QLatin1Char(':')));
    const QString home = userHomeFolder();
    if (env.value(QStringLiteral("HOME")).isEmpty()) env.insert(QStringLiteral("HOME"), home);
    if (env.value(QStringLiteral("CODEX_HOME")).isEmpty()) env.insert(QStringLiteral("CODEX_HOME"), home + QStringLiteral("/.codex"));
    return env.toStringList();
}

std::optional<QString> findExecutable(const QString& name) {
    if (name.isEmpty() || name.contains(QLatin1Char('/'))) return std::nullopt;
    for (const char* folder : {"/opt/homebrew/bin/", "/usr/local/bin/", "/usr/bin/", "/Applications/Tailscale.app/Contents/MacOS/"}) {
        const QString path = QString::fromLatin1(folder) + name;
        const QFileInfo info(path);
        if (info.isFile() && info.isExecutable()) return path;
    }
    return std::nullopt;
}

// ---- Running -------------------------------------------------------------------------------------------

namespace {

// The two capture files of one run; removed however the run ends.
struct CaptureFiles {
    QString out, err;
    ~CaptureFiles() {
        if (!out.isEmpty()) (void)platform::files::removeFile(out);
        if (!err.isEmpty()) (void)platform::files::removeFile(err);
    }
};

bool createPrivateFile(const QString& path) {
    auto fd = platform::files::createExclusive(path, 0600);
    if (!fd) return false;
    ::close(*fd);
    return true;
}

QByteArray readCapture(const QString& path) {
    auto data = platform::files::readAll(path);
    return data ? *data : QByteArray();
}

}  // namespace

QCoro::Task<platform::Expected<llm::LocalCommandResult>> runCommand(QString executable, QStringList arguments,
                                                               std::optional<QByteArray> input,
                                                               std::chrono::milliseconds inputCloseDelay,
                                                               std::shared_ptr<CommandProcessCancellation> cancellation) {
    if (!cancellation) cancellation = std::make_shared<CommandProcessCancellation>();
    CaptureFiles files;
    const QString folder = platform::paths::privateTempFolder();
    const QString prefix = folder + QStringLiteral("/quillbergcast-command-");
    const QString outPath = prefix + platform::uuid::toText(platform::uuid::make()) + QStringLiteral("-stdout");
    const QString errPath = prefix + platform::uuid::toText(platform::uuid::make()) + QStringLiteral("-stderr");
    const bool haveFolder = platform::files::makeFolder(folder).ok();
    if (haveFolder && createPrivateFile(outPath)) files.out = outPath;
    if (haveFolder && createPrivateFile(errPath)) files.err = errPath;
    if (files.out.isEmpty() || files.err.isEmpty()) {
        co_return platform::commandFailed(QStringLiteral("Temporäre Ausgabedatei konnte nicht geöffnet werden."));
    }
    if (cancellation->isCancelled()) co_return platform::cancelled();

    QProcess process;
    process.setProgram(executable);
    process.setArguments(arguments);
    process.setEnvironment(llm::commandEnvironment(QProcess::systemEnvironment()));
    process.setStandardOutputFile(files.out, QIODevice::Truncate);
    process.setStandardErrorFile(files.err, QIODevice::Truncate);
    if (!input) process.setStandardInputFile(QProcess::nullDevice());
    // Started, or failed to start: whichever the process reports first.
    llm::Latch launched;
    QObject::connect(&process, &QProcess::started, &launched, &llm::Latch::release);
    QObject::connect(&process, &QProcess::errorOccurred, &launched, [&launched](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) launched.release();
    });
    process.start(QIODevice::ReadWrite);
    if (!launched.isReleased() && process.state() == QProcess::Starting) co_await qCoro(&launched, &llm::Latch::released);
    const bool started = process.state() == QProcess::Running;
    if (!started) {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
        if (cancellation->isCancelled()) co_return platform::cancelled();
        qCWarning(lcLlm).noquote() << "Could not start" << executable << ":" << process.errorString();
        co_return platform::commandFailed(QStringLiteral("Das Programm „") + QFileInfo(executable).fileName() +
                                     QStringLiteral("“ konnte nicht gestartet werden."));
    }
    cancellation->setProcess(&process);

    if (input) {
        process.write(*input);
        if (inputCloseDelay.count() > 0) co_await platform::sleepFor(inputCloseDelay);
        process.closeWriteChannel();
    }
    if (process.state() != QProcess::NotRunning) co_await qCoro(&process, &QProcess::finished);
    cancellation->setProcess(nullptr);

    if (cancellation->isCancelled()) co_return platform::cancelled();
    llm::LocalCommandResult result;
    result.status = process.exitCode();
    result.standardOutput = readCapture(files.out);
    result.standardError = readCapture(files.err);
    co_return result;
}
