#pragma once
// Shared helpers for tests: a temporary XDG home per test program, coroutine runners, turning
// the event loop until a condition holds, and JSON literals.

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonValue>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <optional>
#include <vector>

class QProcess;

namespace testing_support {

// The temporary root that the test main pointed all XDG variables at.
QString xdgRoot();

// The template of a test main's temporary root: inside the root of the test program that started
// this one where there is one (a death test's child dies by its signal without removing its own
// root, and the parent's removal then takes it along), else in the system's temporary folder.
QString temporaryRootTemplate();

// Points the XDG folders, HOME and the XDG root above at fresh folders below `root`; every test
// main does this before anything else runs.
void useTemporaryHome(const QString& root);

// Gives this process (and the programs it starts) a font set of its own: only the font files of
// the font packages scripts/packages lists, under a fontconfig configuration with its cache below
// `root`, so that metrics and pictures are the same on every machine whatever the desktop has
// installed. False (with the reason on stderr) when none of those fonts is installed.
bool useTestFonts(const QString& root);

// Sends `signal` to the process a test started, while it runs; false and nothing sent when it
// has none (not started yet, or ended: Qt gives its process id as 0 then, and kill(0, …) would
// signal the whole process group, the test runner and every test beside it with it).
bool signalProcess(const QProcess& process, int signal);
// The same for a process id a test was given; false and nothing sent for ids below 1 (-1 would
// signal every process the user may signal).
bool signalProcess(qint64 pid, int signal);

// A fresh folder for one test, removed when the object goes.
class TempFolder {
public:
    TempFolder();
    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

namespace detail {
template <class T>
QCoro::Task<void> storeResult(QCoro::Task<T> task, std::optional<T>* out) {
    out->emplace(co_await std::move(task));
}
}  // namespace detail

// Runs a task to completion on the main thread (nested event loop). Works for results without a
// default constructor too (platform::Expected<T>).
template <class T>
T run(QCoro::Task<T>&& task) {
    std::optional<T> result;
    QCoro::waitFor(detail::storeResult(std::move(task), &result));
    return std::move(*result);
}
inline void run(QCoro::Task<void>&& task) { QCoro::waitFor(std::move(task)); }

// Keeps the event loop turning until `condition` holds or `timeoutMs` has passed; whether it
// held. Each turn waits for events for up to 5 ms in a loop of its own, so objects deleted later
// and work posted from other threads are carried out as in the application.
template <class C>
bool pumpUntil(C&& condition, int timeoutMs = 30000) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Parses JSON text; fails the current test on bad input.
QJsonValue json(const char* text);

// Path of a file under the source tree (tests/…/fixtures and the like).
QString sourcePath(const QString& relative);

// Runs SQL on a database file over a connection of its own (to break or inspect a store the
// code under test keeps open); a failing statement fails the test.
void execSql(const QString& databaseFile, const char* statement, int busyTimeoutMs = 2000);
// Every row of every table of the database file as text, table by table in name order and row by
// row in rowid order: two dumps are equal exactly when nothing stored differs.
QString databaseDump(const QString& databaseFile);

// Appends the `bytes` low bytes of `value` to `out`, lowest first, as RIFF files hold numbers.
void appendLittleEndian(QByteArray& out, quint64 value, int bytes);

// The 44-byte header of a 16-bit PCM WAV file with no samples, claiming `sampleRate` and
// `channels` as they are given (damaged headers included).
QByteArray waveHeader(quint32 sampleRate, quint16 channels);
// A whole WAV file of float samples (format 3), 32 or 64 bits wide, with its sizes filled in.
QByteArray floatWaveFile(const std::vector<float>& interleaved, quint32 sampleRate, quint16 channels, int bits = 32);

// A loopback port for a server started next (a child program's phone API), which no other socket
// asking for any free port is given in the next minute; as a number and as text.
quint16 reservedLoopbackPort();
QString freeLoopbackPort();
// One GET on a loopback listener; the whole answer (head and body) as it arrived, empty when no
// connection could be made.
QByteArray loopbackGet(quint16 port, const QByteArray& target);

}  // namespace testing_support
