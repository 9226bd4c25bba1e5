// The start-up in a child process: every alert path of the launch guard and of opening the store,
// with the exit status the process ends with, and the clean end on SIGTERM.

#include "backup/archive/format.h"
#include "backup/archive/speaker_profiles.h"
#include "backup/protection/backups.h"
#include "backup/protection/delta.h"
#include "backup/protection/inspection.h"
#include "backup/protection/locations.h"
#include "common/testing.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "store/entities.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <gtest/gtest.h>
#include <csignal>
#include <cstdio>
#include <functional>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

using store::RecordingEntity;

namespace MDP = backup;

namespace {

void writeBytes(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// A store file as the application writes it, with `count` recordings.
void makeStore(const QString& path, int count) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    auto container = store::openContainer(path);
    ASSERT_TRUE(container.ok()) << container.errorMessage().toStdString();
    persistence::Context context(*container);
    for (int i = 0; i < count; ++i) {
        const QUuid id = QUuid::createUuid();
        ASSERT_TRUE(context.insert(store::RecordingEntity(id, std::nullopt, QDateTime::currentDateTimeUtc(), std::nullopt,
                                                       QStringLiteral("a.m4a"), std::nullopt, QStringLiteral("mac"), std::nullopt)));
    }
    ASSERT_TRUE(context.save().ok());
}

QProcessEnvironment childEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QBC_API_PORT"), testing_support::freeLoopbackPort());
    return env;
}

void backupWith(int count) {
    const QString source = MDP::applicationSupportDirectory() + QStringLiteral("/source.store");
    makeStore(source, count);
    ASSERT_TRUE(MDP::writeBackup(source, MDP::backupsFolder(), true).ok());
}

struct ChildRun {
    QStringList alerts;  // titles
    QStringList texts;   // informative texts
    QString output;
    int exitCode = -1;
    bool reachedRunning = false;
};

// Starts `program` with the test's data folder; when it reaches its event loop, sends SIGTERM.
// `without` names variables of the test's environment the program does not get.
ChildRun start(const QString& program, const QString& answers, const QStringList& without = {}) {
    QProcess child;
    QProcessEnvironment env = childEnvironment();
    env.insert(QStringLiteral("QBC_ALERT_ANSWERS"), answers);
    for (const QString& name : without) env.remove(name);
    child.setProcessEnvironment(env);
    child.start(program, {});
    EXPECT_TRUE(child.waitForStarted());
    ChildRun run;
    QByteArray out;
    while (child.state() == QProcess::Running && !out.contains("RUNNING")) {
        if (!child.waitForReadyRead(20000)) break;
        out += child.readAllStandardOutput();
    }
    if (out.contains("RUNNING")) {
        run.reachedRunning = true;
        testing_support::signalProcess(child, SIGTERM);
    }
    if (child.state() != QProcess::NotRunning) {
        EXPECT_TRUE(child.waitForFinished(20000));
    }
    out += child.readAllStandardOutput();
    run.output = QString::fromUtf8(out) + QString::fromUtf8(child.readAllStandardError());
    run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    for (const QString& line : QString::fromUtf8(out).split(QLatin1Char('\n'))) {
        if (!line.startsWith(QStringLiteral("ALERT "))) continue;
        const QStringList parts = line.mid(6).split(QStringLiteral(" | "));
        run.alerts << parts.value(0);
        run.texts << parts.value(1);
    }
    return run;
}

QString probe() { return QStringLiteral(QBC_STARTUP_PROBE); }

class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        m_previous = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_root.path()));
    }
    void TearDown() override { qputenv("XDG_DATA_HOME", m_previous); }
    QString store() const { return MDP::storePath(); }

    testing_support::TempFolder m_root;
    QByteArray m_previous;
};

const QString kUnsafe = QStringLiteral("Quillbergcast konnte die Datenbank nicht sicher öffnen");

}  // namespace

struct Scenario {
    const char* name;
    std::function<void(const QString& store)> prepare;
    const char* answers;
    QStringList alerts;
    int exitCode;
    bool runs;  // reaches the event loop (then ends on SIGTERM with 0)
};

TEST_F(Startup, AlertPathsAndExitStatuses) {
    const auto garbage = [](const QString& s) { writeBytes(s, QByteArray(9000, '\x05')); };
    const std::vector<Scenario> scenarios = {
        {"fresh machine", [](const QString&) {}, "", {}, 0, true},
        {"healthy store", [](const QString& s) { makeStore(s, 2); }, "", {}, 0, true},
        {"empty library, no backups", [](const QString& s) { makeStore(s, 0); }, "", {}, 0, true},
        {"empty library with a backup, kept empty",
         [](const QString& s) {
             backupWith(4);
             makeStore(s, 0);
         },
         "1", {QStringLiteral("Die Aufnahmedatenbank ist leer")}, 0, true},
        // Quit in the guard's own dialog: the start did not happen, and the status says so.
        {"missing store with a backup, quit", [](const QString&) { backupWith(4); }, "1",
         {QStringLiteral("Die Aufnahmedatenbank fehlt")}, 1, false},
        {"garbage without a backup", garbage, "",
         {QStringLiteral("Die Aufnahmedatenbank kann nicht sicher geöffnet werden"), kUnsafe}, 1, false},
        {"truncated store with a backup, restored",
         [](const QString& s) {
             backupWith(6);
             makeStore(s, 300);
             QFile f(s);
             f.resize(f.size() / 3);
         },
         "0", {QStringLiteral("Die Aufnahmedatenbank ist beschädigt")}, 0, true},
        {"truncated store without a backup",
         [](const QString& s) {
             makeStore(s, 300);
             QFile f(s);
             f.resize(f.size() / 3);
         },
         "", {QStringLiteral("Die Aufnahmedatenbank kann nicht sicher geöffnet werden"), kUnsafe}, 1, false},
        {"a folder in its place with a backup, quit",
         [](const QString& s) {
             backupWith(2);
             QDir().mkpath(s);
         },
         "1", {QStringLiteral("An der Stelle der Aufnahmedatenbank liegt ein Ordner")}, 1, false},
        {"a folder in its place without a backup", [](const QString& s) { QDir().mkpath(s); }, "",
         {QStringLiteral("Die Aufnahmedatenbank kann nicht sicher geöffnet werden"), kUnsafe}, 1, false},
        {"a file where the backups folder belongs",
         [](const QString& s) {
             makeStore(s, 2);
             writeBytes(MDP::backupsFolder(), "keine Sicherung");
         },
         "", {QStringLiteral("Es können keine Datenbanksicherungen geschrieben werden")}, 0, true},
        {"reset marker on a library with recordings",
         [](const QString& s) {
             makeStore(s, 1);
             writeBytes(MDP::resetMarkerPath(), {});
         },
         "", {kUnsafe}, 1, false},
    };
    for (const Scenario& sc : scenarios) {
        SCOPED_TRACE(sc.name);
        testing_support::TempFolder root;
        qputenv("XDG_DATA_HOME", QFile::encodeName(root.path()));
        QDir().mkpath(MDP::appDataDirectory());
        sc.prepare(store());
        const ChildRun run = start(probe(), QString::fromLatin1(sc.answers));
        EXPECT_EQ(run.alerts, sc.alerts) << run.output.toStdString();
        EXPECT_EQ(run.exitCode, sc.exitCode) << run.output.toStdString();
        EXPECT_EQ(run.reachedRunning, sc.runs) << run.output.toStdString();
        if (sc.runs) {
            EXPECT_TRUE(MDP::inspect(store()).isHealthy()) << "the store opened";
        }
    }
}

namespace {

// A store of `count` recordings in write-ahead-log mode whose last change is still only in its
// log, as a program that ended without checkpointing leaves it.
void makeStoreWithLog(const QString& path, int count) {
    makeStore(path, count);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL; UPDATE ZMACBACKENDRECORDING SET ZTITLE = 'im Log'", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    ASSERT_GT(QFileInfo(path + QStringLiteral("-wal")).size(), 0);
}

struct ProgramRun {
    QString output;
    int exitCode = -1;
};

// The program itself, started with the test's data folder and `extra` in its environment, until
// it ends, or, once it runs, until SIGTERM has ended it.
ProgramRun runProgram(const QMap<QString, QString>& extra) {
    QProcess child;
    QProcessEnvironment env = childEnvironment();
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) env.insert(it.key(), it.value());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral(QBC_PROGRAM), {});
    EXPECT_TRUE(child.waitForStarted());
    QByteArray out;
    while (child.state() == QProcess::Running && !out.contains("is running") && child.waitForReadyRead(30000)) out += child.readAll();
    if (out.contains("is running")) testing_support::signalProcess(child, SIGTERM);
    if (child.state() != QProcess::NotRunning) {
        EXPECT_TRUE(child.waitForFinished(30000));
    }
    out += child.readAll();
    return {QString::fromUtf8(out), child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1};
}

// The damage from byte `first` to the end of a file, as the shim's range file holds it.
QByteArray damageFrom(qint64 first) { return QByteArray::number(first) + " 9223372036854775807"; }

// A disk on which no byte of `files` can be read; with `range`, only the bytes that the file of
// that path names, while it names any.
QMap<QString, QString> unreadable(const QStringList& files, const QString& range = {}) {
    QMap<QString, QString> disk{{QStringLiteral("LD_PRELOAD"), QStringLiteral(QBC_UNREADABLE_FILES_SHIM)},
                                {QStringLiteral("QBC_UNREADABLE_FILES"), files.join(QLatin1Char(':'))}};
    if (!range.isEmpty()) disk.insert(QStringLiteral("QBC_UNREADABLE_RANGE"), range);
    return disk;
}

}  // namespace

TEST_F(Startup, AStoreTheDiskCannotReadIsSaidSoAndTheRefusedStartFails) {
    const QString readError = QStringLiteral("Die Datenbankdatei kann nicht gelesen werden: Beim Lesen oder Schreiben des Datenträgers ist ein "
                                             "Ein-/Ausgabefehler aufgetreten.");
    const QString unreadableTitle = QStringLiteral("Die Aufnahmedatenbank kann nicht gelesen werden");
    const struct {
        const char* name;
        std::function<void(const QString& store)> prepare;
        std::function<QMap<QString, QString>(const QString& store)> disk;
        QString title;
        QString text;
    } cases[] = {
        {"no byte of the store readable, a backup",
         [](const QString& s) {
             backupWith(3);
             makeStore(s, 3);
         },
         [](const QString& s) { return unreadable({s}); }, unreadableTitle, readError},
        {"the store's pages from 64 KiB on unreadable, a backup",
         [](const QString& s) {
             backupWith(3);
             makeStore(s, 3000);
         },
         [](const QString& s) {
             // Beside the data folder, where the program looks for nothing.
             const QString range = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/unreadable-range");
             writeBytes(range, damageFrom(65536));
             return unreadable({s}, range);
         },
         unreadableTitle, readError},
        {"the store's log unreadable, a backup",
         [](const QString& s) {
             backupWith(3);
             makeStoreWithLog(s, 3);
         },
         [](const QString& s) { return unreadable({s + QStringLiteral("-wal")}); }, unreadableTitle, readError},
        {"no byte of the store readable, no backup", [](const QString& s) { makeStore(s, 3); },
         [](const QString& s) { return unreadable({s}); }, QStringLiteral("Die Aufnahmedatenbank kann nicht sicher geöffnet werden"),
         QStringLiteral("Details: ") + readError},
        {"a folder in its place, a backup",
         [](const QString& s) {
             backupWith(3);
             QDir().mkpath(s);
         },
         [](const QString&) { return QMap<QString, QString>{}; }, QStringLiteral("An der Stelle der Aufnahmedatenbank liegt ein Ordner"),
         QStringLiteral("Die aktive Datenbank ist keine Datei, sondern ein Ordner.")},
        {"a folder in its place, no backup", [](const QString& s) { QDir().mkpath(s); }, [](const QString&) { return QMap<QString, QString>{}; },
         QStringLiteral("Die Aufnahmedatenbank kann nicht sicher geöffnet werden"),
         QStringLiteral("Details: An dieser Stelle liegt ein Ordner, keine Datei.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempFolder root;
        qputenv("XDG_DATA_HOME", QFile::encodeName(root.path()));
        QDir().mkpath(MDP::appDataDirectory());
        c.prepare(store());
        // Offscreen nobody answers: the program takes the button that quits.
        const ProgramRun run = runProgram(c.disk(store()));
        EXPECT_NE(run.exitCode, 0) << run.output.toStdString();
        EXPECT_NE(run.exitCode, -1) << "ended by itself";
        EXPECT_TRUE(run.output.contains(c.title + QLatin1Char('\n'))) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(c.text)) << run.output.toStdString();
        EXPECT_FALSE(run.output.contains(QStringLiteral("Integritätsprüfung"))) << run.output.toStdString();
        EXPECT_FALSE(run.output.contains(QStringLiteral("is running"))) << run.output.toStdString();
        // Nothing was replaced or set aside.
        EXPECT_TRUE(QFileInfo::exists(store()));
        EXPECT_TRUE(QDir(MDP::backupsFolder()).entryList({QStringLiteral("Quarantine-*")}, QDir::AllEntries).isEmpty());
    }
}

TEST_F(Startup, AFinalBackupThatCannotReadTheStoreIsLoggedAndToldAtTheNextStart) {
    makeStore(store(), 2);
    // The disk stops reading the store while the program runs, once the flag names the damage.
    const QString flag = m_root.file(QStringLiteral("disk-fails"));
    QMap<QString, QString> disk = unreadable({store(), store() + QStringLiteral("-wal")}, flag);
    QProcess child;
    QProcessEnvironment env = childEnvironment();
    for (auto it = disk.cbegin(); it != disk.cend(); ++it) env.insert(it.key(), it.value());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral(QBC_PROGRAM), {});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray out;
    while (!out.contains("is running") && child.waitForReadyRead(30000)) out += child.readAll();
    ASSERT_TRUE(out.contains("is running")) << out.toStdString();
    // A change, so the quit has a backup to write.
    {
        auto container = store::openContainer(store());
        ASSERT_TRUE(container.ok());
        persistence::Context context(*container);
        ASSERT_TRUE(context.insert(store::RecordingEntity(QUuid::createUuid(), std::nullopt, QDateTime::currentDateTimeUtc(), std::nullopt,
                                                   QStringLiteral("b.m4a"), std::nullopt, QStringLiteral("mac"), std::nullopt)));
        ASSERT_TRUE(context.save().ok());
    }
    const auto backupsBefore = MDP::listBackupsByDate();
    writeBytes(flag, damageFrom(0));
    testing_support::signalProcess(child, SIGTERM);
    ASSERT_TRUE(child.waitForFinished(30000));
    out += child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(out.contains("Final database snapshot could not be created: Die Datenbankdatei kann nicht gelesen werden")) << out.toStdString();
    EXPECT_EQ(MDP::listBackupsByDate(), backupsBefore) << "nothing published";

    // The disk reads again: the next start says that the last quit wrote no backup, once.
    QFile::remove(flag);
    const QString told = QStringLiteral("Die Sicherung beim letzten Beenden wurde nicht geschrieben");
    ProgramRun next = runProgram({});
    EXPECT_EQ(next.exitCode, 0) << next.output.toStdString();
    EXPECT_TRUE(next.output.contains(told + QStringLiteral("\nBeim letzten Beenden konnte keine Sicherung der Aufnahmedatenbank geschrieben werden: "
                                                            "Die Datenbankdatei kann nicht gelesen werden")))
        << next.output.toStdString();
    next = runProgram({});
    EXPECT_FALSE(next.output.contains(told)) << next.output.toStdString();
}

TEST_F(Startup, AStoreThatCannotBeOpenedIsNeverReplacedByAnEmptyOne) {
    // An authorised reset onto an empty store that a schema this program does not know wrote.
    makeStore(store(), 0);
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(store()).constData(), &db);
    sqlite3_exec(db, "UPDATE Z_METADATA SET Z_PLIST = '{\"schemaVersion\":\"9.9.9\"}'", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    writeBytes(MDP::resetMarkerPath(), {});
    const QByteArray before = [&] {
        QFile f(store());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();

    const ChildRun run = start(probe(), {});
    ASSERT_EQ(run.alerts, QStringList{QStringLiteral("Quillbergcast konnte die Datenbank nicht öffnen")}) << run.output.toStdString();
    EXPECT_TRUE(run.texts[0].startsWith(QStringLiteral("Die App wird beendet, ohne eine neue leere Datenbank anzulegen. Details: ")));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(MDP::inspect(store()).isHealthyWithExactly(0));
    EXPECT_TRUE(QFileInfo::exists(MDP::resetMarkerPath())) << "kept for the next launch";
    QFile f(store());
    f.open(QIODevice::ReadOnly);
    EXPECT_EQ(f.readAll().size(), before.size());
}

TEST_F(Startup, TheProgramServesTheApiAndEndsOnSigtermWithAFinalBackup) {
    makeStore(store(), 2);
    // The relay address still holds the default handshake server: the first start removes it.
    {
        platform::Settings settings(platform::paths::settingsFile());
        settings.setString(QStringLiteral("macBackend.defaultHandshakeURL"), QStringLiteral("https://handshake.example.org"));
        settings.setString(QStringLiteral("macBackend.relayURL"), QStringLiteral("https://HANDSHAKE.example.org/"));
        settings.remove(QStringLiteral("macBackend.relayURL.legacyDefaultCleared"));
        settings.sync();
    }
    QProcess child;
    const QProcessEnvironment env = childEnvironment();
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The tests ignore SIGPIPE themselves, which a child would inherit.
    child.setChildProcessModifier([] { std::signal(SIGPIPE, SIG_DFL); });
    child.start(QStringLiteral(QBC_PROGRAM), {});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray out;
    while (!out.contains("is running") && child.waitForReadyRead(20000)) out += child.readAll();
    ASSERT_TRUE(out.contains("is running")) << out.toStdString();
    const auto launchBackups = MDP::listBackupsByDate();
    ASSERT_EQ(launchBackups.size(), 1u);
    // A peer that leaves in the middle of an answer cannot end the program: it ignores SIGPIPE
    // from its start, before any connection (the child was started with the signal at its default).
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(child.processId()));
        ASSERT_TRUE(status.open(QIODevice::ReadOnly));
        const QByteArray text = status.readAll();
        const qsizetype at = text.indexOf("\nSigIgn:");
        ASSERT_GE(at, 0) << text.toStdString();
        const qsizetype end = text.indexOf('\n', at + 1);
        const quint64 ignored = text.mid(at + 8, end - at - 8).trimmed().toULongLong(nullptr, 16);
        EXPECT_TRUE(ignored & (quint64(1) << (SIGPIPE - 1))) << text.mid(at, end - at).toStdString();
    }

    const quint16 port = static_cast<quint16>(env.value(QStringLiteral("QBC_API_PORT")).toUInt());
    const QByteArray health = testing_support::loopbackGet(port, "/api/v1/health");
    EXPECT_TRUE(health.startsWith("HTTP/1.1 200 OK")) << health.toStdString();
    EXPECT_TRUE(health.endsWith("{\"backend\":\"mac\",\"ok\":true}")) << health.toStdString();
    EXPECT_TRUE(testing_support::loopbackGet(port, "/api/v1/recordings").startsWith("HTTP/1.1 401")) << "no token, no library";
    // Serving, with its window: the libraries of features not used yet (media decoding, text
    // recognition, the diagrams' web engine) are not loaded.
    {
        QFile maps(QStringLiteral("/proc/%1/maps").arg(child.processId()));
        ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        ASSERT_TRUE(mapped.contains("libQt6Core")) << "the process's own map";
        for (const char* library : {"libavcodec", "libavformat", "libtesseract", "libQt6WebEngineCore"})
            EXPECT_FALSE(mapped.contains(library)) << library;
    }
    {
        platform::Settings settings(platform::paths::settingsFile());
        EXPECT_FALSE(settings.contains(QStringLiteral("macBackend.relayURL")));
        EXPECT_EQ(settings.boolean(QStringLiteral("macBackend.relayURL.legacyDefaultCleared")), std::optional<bool>(true));
    }

    // A change while it runs, so the final backup has something to record.
    {
        auto container = store::openContainer(store());
        ASSERT_TRUE(container.ok());
        persistence::Context context(*container);
        ASSERT_TRUE(context.insert(store::RecordingEntity(QUuid::createUuid(), std::nullopt, QDateTime::currentDateTimeUtc(),
                                                       std::nullopt, QStringLiteral("b.m4a"), std::nullopt,
                                                       QStringLiteral("mac"), std::nullopt)));
        ASSERT_TRUE(context.save().ok());
    }
    testing_support::signalProcess(child, SIGTERM);
    ASSERT_TRUE(child.waitForFinished(20000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << QByteArray(out + child.readAll()).toStdString();
    const auto backups = MDP::listBackupsByDate();
    ASSERT_EQ(backups.size(), 2u);
    const QString rebuilt = m_root.file(QStringLiteral("final.sqlite"));
    ASSERT_TRUE(MDP::restoreChain(backups.front().first, MDP::backupsFolder(), rebuilt).ok());
    EXPECT_TRUE(MDP::inspect(rebuilt).isHealthyWithExactly(3));
}

TEST_F(Startup, ClosingTheWindowKeepsServingAndALaterStartShowsItAgain) {
    makeStore(store(), 1);
    QProcess child;
    QProcessEnvironment env = childEnvironment();
    env.insert(QStringLiteral("QBC_PROBE_CLOSE_WINDOW"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral(QBC_STARTUP_PROBE), {});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray out;
    const auto readUntil = [&](const QByteArray& what) {
        while (!out.contains(what) && child.state() == QProcess::Running && child.waitForReadyRead(20000)) out += child.readAll();
        return out.contains(what);
    };
    // Shown once with its library, not with an empty list first.
    ASSERT_TRUE(readUntil("SHOWN WITH 1 RECORDINGS")) << out.toStdString();
    ASSERT_TRUE(readUntil("CLOSED visible=0")) << out.toStdString();
    // Still running, still answering the phone.
    const quint16 port = static_cast<quint16>(env.value(QStringLiteral("QBC_API_PORT")).toUInt());
    EXPECT_TRUE(testing_support::loopbackGet(port, "/api/v1/health").startsWith("HTTP/1.1 200 OK"));
    EXPECT_EQ(child.state(), QProcess::Running);

    // A later start (as the desktop entry makes it) hands over and brings the window back.
    QProcess second;
    QProcessEnvironment secondEnv = env;
    secondEnv.remove(QStringLiteral("QBC_PROBE_CLOSE_WINDOW"));
    secondEnv.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QStringLiteral("token-of-the-second-start"));
    second.setProcessEnvironment(secondEnv);
    second.start(QStringLiteral(QBC_PROGRAM), {});
    ASSERT_TRUE(second.waitForStarted());
    ASSERT_TRUE(readUntil("SHOWN visible=1 minimized=0")) << out.toStdString();
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0) << "the second start ends once it has handed over";

    testing_support::signalProcess(child, SIGTERM);
    ASSERT_TRUE(child.waitForFinished(20000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << QByteArray(out + child.readAll()).toStdString();
}

namespace {

// One run of api-harness with its own data and configuration folders; its output.
struct HarnessRun {
    int exitCode = -1;
    QString out;
};
HarnessRun harness(const QString& xdgData, const QString& xdgConfig, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), xdgData);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), xdgConfig);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QBC_API_HARNESS), args);
    p.waitForFinished(180000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed()};
}

}  // namespace

// The new computer a restore is for: a data set the harness exported from a fresh folder (its
// speaker profiles never written) is scheduled on an empty data folder and installed by the
// program's own start, which then runs on it.
class ArchiveStartup : public Startup {
protected:
    void SetUp() override {
        Startup::SetUp();
        // Installing speaker profiles needs a keychain for their keys; the probe keeps it in memory.
        qputenv("QBC_PROBE_MEMORY_KEYCHAIN", "1");
        const QString source = m_root.file(QStringLiteral("Quelle/Daten"));
        makeStore(source + QStringLiteral("/default.store"), 2);
        writeBytes(source + QStringLiteral("/Recordings/aufnahme.m4a"), "Ton");
        writeBytes(m_pass, "ein ausreichend langes Passwort\n");
        const HarnessRun exported = harness(m_root.file(QStringLiteral("Quelle")), m_root.file(QStringLiteral("Quelle/config")),
                                            {"--data", source, "--export-database-archive", m_archive, "--passphrase-file", m_pass});
        ASSERT_EQ(exported.exitCode, 0) << exported.out.toStdString();
        ASSERT_FALSE(QFileInfo::exists(store()));
        const HarnessRun scheduled = harness(m_root.path(), qEnvironmentVariable("XDG_CONFIG_HOME"),
                                             {"--data", MDP::appDataDirectory(), "--schedule-restore", m_archive, "--passphrase-file", m_pass});
        ASSERT_EQ(scheduled.exitCode, 0) << scheduled.out.toStdString();
        ASSERT_EQ(scheduled.out, QStringLiteral("scheduled 2"));
    }
    void TearDown() override {
        qunsetenv("QBC_PROBE_MEMORY_KEYCHAIN");
        Startup::TearDown();
    }
    const QString m_archive = m_root.file(QStringLiteral("Sicherung.zip"));
    const QString m_pass = m_root.file(QStringLiteral("pass"));
};

TEST_F(ArchiveStartup, AnArchiveOfAFreshFolderIsInstalledAtTheFirstStart) {
    const ChildRun run = start(probe(), {});
    EXPECT_EQ(run.alerts, QStringList{QStringLiteral("Datenbank wiederhergestellt")}) << run.output.toStdString();
    EXPECT_TRUE(run.reachedRunning) << run.output.toStdString();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(MDP::inspect(store()).isHealthyWithExactly(2));
    QFile audio(MDP::appDataDirectory(QStringLiteral("Recordings/aufnahme.m4a")));
    ASSERT_TRUE(audio.open(QIODevice::ReadOnly));
    EXPECT_EQ(audio.readAll(), QByteArray("Ton"));

    // And the start after it runs as usual.
    const ChildRun again = start(probe(), {});
    EXPECT_TRUE(again.alerts.isEmpty()) << again.output.toStdString();
    EXPECT_TRUE(again.reachedRunning);
}

// Without a keychain (no Secret Service to be reached) the speaker profiles cannot get their key:
// the restore is rolled back, says in words what to do, and leaves no quarantine folder behind,
// since it changed nothing; later starts run on the data set as it was.
TEST_F(ArchiveStartup, WithoutAKeychainTheRestoreSaysWhatToDoAndLeavesNoQuarantine) {
    const QStringList noKeychain{QStringLiteral("QBC_PROBE_MEMORY_KEYCHAIN"), QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                                 QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY")};
    const auto quarantines = [] {
        return QDir(backup::archive::archivesFolder()).entryList({QStringLiteral("Quarantine-*")}, QDir::Dirs).join(QStringLiteral(", ")).toStdString();
    };
    const ChildRun run = start(probe(), {}, noKeychain);
    ASSERT_EQ(run.alerts, QStringList{kUnsafe}) << run.output.toStdString();
    EXPECT_TRUE(run.texts[0].contains(QStringLiteral("Schlüsselbund nicht erreichbar"))) << run.texts[0].toStdString();
    EXPECT_TRUE(run.texts[0].contains(QStringLiteral("Entsperre den Schlüsselbund"))) << run.texts[0].toStdString();
    EXPECT_FALSE(run.texts[0].contains(QStringLiteral("-25291"))) << run.texts[0].toStdString();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(quarantines(), "");
    for (int i = 0; i < 3; ++i) {
        const ChildRun again = start(probe(), {}, noKeychain);
        EXPECT_TRUE(again.alerts.isEmpty()) << again.output.toStdString();
        EXPECT_TRUE(again.reachedRunning) << again.output.toStdString();
    }
    EXPECT_EQ(quarantines(), "");
    EXPECT_FALSE(QFileInfo::exists(MDP::appDataDirectory(QStringLiteral("Recordings/aufnahme.m4a"))));
}

// An installation that fails after staging (here: the staged speaker state was damaged in the
// meantime) leaves exactly what was there before, on a fresh folder no store file at all, and
// says why; the next start is the first start of a fresh computer again.
TEST_F(ArchiveStartup, AFailedInstallationOnAFreshFolderLeavesNoStoreAndSaysWhy) {
    const QStringList staging = QDir(backup::archive::archivesFolder()).entryList({QStringLiteral("Staging-*")}, QDir::Dirs);
    ASSERT_EQ(staging.size(), 1);
    writeBytes(backup::archive::archivesFolder() + QLatin1Char('/') + staging[0] + QStringLiteral("/payload/") +
                   QString::fromLatin1(backup::archive::kSpeakerStatePath),
               R"({"configuration":{},"people":[],"profilesByModel":{},"thresholds":{}})");

    const ChildRun run = start(probe(), {});
    ASSERT_EQ(run.alerts, QStringList{kUnsafe}) << run.output.toStdString();
    EXPECT_TRUE(run.texts[0].contains(backup::archive::kSpeakerStateRefused)) << run.texts[0].toStdString();
    EXPECT_EQ(run.exitCode, 1);
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")}) {
        EXPECT_FALSE(QFileInfo::exists(store() + suffix)) << QString(store() + suffix).toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(MDP::appDataDirectory(QStringLiteral("Recordings/aufnahme.m4a"))));

    const ChildRun again = start(probe(), {});
    EXPECT_TRUE(again.alerts.isEmpty()) << again.output.toStdString();
    EXPECT_TRUE(again.reachedRunning) << again.output.toStdString();
    EXPECT_TRUE(MDP::inspect(store()).isHealthyWithExactly(0));
}

namespace {

// The POSIX locks process `pid` holds on the file at `path`, from /proc/locks.
int posixLocksOn(qint64 pid, const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly)) return 0;
    int n = 0;
    // "1: POSIX  ADVISORY  READ 4242 fd:01:1234567 1073741824 1073741824"
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 6 || f.value(1) != "POSIX" || f.value(4).toLongLong() != pid) continue;
        if (f.value(5).split(':').value(2).toULongLong() == static_cast<unsigned long long>(st.st_ino)) ++n;
    }
    return n;
}

// The files beginning with `prefix` that process `pid` has open and that are deleted under it.
QStringList deletedOpenFiles(qint64 pid, const QString& prefix) {
    QStringList out;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // The link itself: it ends in " (deleted)" for such a file.
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        char buffer[4096];
        const ssize_t n = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), buffer, sizeof buffer - 1);
        if (n <= 0) continue;
        const QString target = QString::fromUtf8(buffer, static_cast<int>(n));
        if (target.startsWith(prefix) && target.endsWith(QStringLiteral(" (deleted)"))) out << target;
    }
    return out;
}

// One statement by the sqlite3 shell, another program on the same store; its output.
QString sqliteShell(const QString& store, const QString& sql) {
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-cmd"), QStringLiteral(".timeout 10000"), store, sql});
    EXPECT_TRUE(shell.waitForFinished(30000));
    EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    return QString::fromUtf8(shell.readAllStandardOutput()).trimmed();
}

}  // namespace

// Every start holds the locks a database connection holds on the store, whatever its launch
// backup did beside it (a base, a delta while the store was already open, nothing). Without them
// another program's connection takes itself for the last one when it closes, checkpoints and
// deletes the log and its index under the running program, whose later writes go into a deleted
// log: gone once the program is killed.
TEST_F(Startup, EveryStartKeepsTheStoresLocksAndAnotherProgramsWriteLosesNothing) {
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty()) GTEST_SKIP() << "the sqlite3 shell is missing";
    makeStore(store(), 60);
    struct Round {
        const char* name;
        bool changeBefore;  // another program changes the store while the program is not running
        bool kill;          // ended by SIGKILL (else SIGTERM, with its final backup)
    };
    const std::vector<Round> rounds = {
        {"first start: the launch backup writes the day's base", false, false},
        {"start after a change since the quit's backup: the launch backup writes a delta beside the start", true, true},
        {"start after a kill: a delta again", false, false},
        {"start on a store its last backup holds: nothing to write", false, false},
    };
    int index = 0;
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.name);
        ++index;
        if (round.changeBefore) sqliteShell(store(), QStringLiteral("UPDATE ZMACBACKENDRECORDING SET ZTITLE = 'vorher %1' WHERE Z_PK % 7 = 0").arg(index));
        QProcess child;
        QProcessEnvironment env = childEnvironment();
        env.insert(QStringLiteral("QBC_PROBE_COMMANDS"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(probe(), {});
        ASSERT_TRUE(child.waitForStarted());
        QByteArray out;
        const auto readUntil = [&](const QByteArray& what) {
            while (!out.contains(what) && child.state() == QProcess::Running && child.waitForReadyRead(30000)) out += child.readAll();
            return out.contains(what);
        };
        // Running, its launch backup done.
        ASSERT_TRUE(readUntil("RUNNING")) << out.toStdString();
        ASSERT_TRUE(readUntil("is running")) << out.toStdString();
        const qint64 pid = child.processId();
        EXPECT_GT(posixLocksOn(pid, store()), 0) << "a lock on the store file";
        EXPECT_GT(posixLocksOn(pid, store() + QStringLiteral("-shm")), 0) << "a lock on the log's index";

        sqliteShell(store(), QStringLiteral("UPDATE ZMACBACKENDRECORDING SET ZTITLE = 'von außen %1' WHERE Z_PK = 1").arg(index));
        EXPECT_TRUE(QFileInfo::exists(store() + QStringLiteral("-wal"))) << "the program's log stays";
        EXPECT_TRUE(QFileInfo::exists(store() + QStringLiteral("-shm")));
        EXPECT_EQ(deletedOpenFiles(pid, store()).join(QStringLiteral(", ")).toStdString(), "") << "deleted under the program";

        const QString list = QStringLiteral("Liste %1").arg(index);
        child.write(("list " + list + "\n").toUtf8());
        ASSERT_TRUE(readUntil(("LISTED " + list).toUtf8())) << out.toStdString();
        testing_support::signalProcess(pid, round.kill ? SIGKILL : SIGTERM);
        ASSERT_TRUE(child.waitForFinished(30000));
        if (!round.kill) {
            EXPECT_EQ(child.exitCode(), 0) << QByteArray(out + child.readAll()).toStdString();
        }
        // What the program wrote is in the store, and so is the other program's write.
        EXPECT_EQ(sqliteShell(store(), QStringLiteral("SELECT COUNT(*) FROM ZMACBACKENDLIST WHERE ZNAME = '%1'").arg(list)), QStringLiteral("1"));
        EXPECT_EQ(sqliteShell(store(), QStringLiteral("SELECT ZTITLE FROM ZMACBACKENDRECORDING WHERE Z_PK = 1")),
                  QStringLiteral("von außen %1").arg(index));
    }
    EXPECT_TRUE(MDP::inspect(store()).isHealthyWithExactly(60));
}

namespace {

// An X server of the test's own (Xvfb), stopped by its pid when the test ends.
class XServer {
public:
    XServer() {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) return;
        m_server.setProcessChannelMode(QProcess::SeparateChannels);
        // The server picks a free display and writes its number to its standard output.
        m_server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                              QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1600x1000x24")});
        if (!m_server.waitForStarted(10000)) return;
        QByteArray out;
        while (!out.contains('\n') && m_server.waitForReadyRead(20000)) out += m_server.readAllStandardOutput();
        bool ok = false;
        const int number = out.trimmed().toInt(&ok);
        if (ok) m_display = QStringLiteral(":%1").arg(number);
    }
    ~XServer() {
        if (m_server.state() == QProcess::NotRunning) return;
        testing_support::signalProcess(m_server, SIGTERM);
        if (!m_server.waitForFinished(10000)) {
            testing_support::signalProcess(m_server, SIGKILL);
            m_server.waitForFinished(10000);
        }
    }
    // Empty when no server could be started.
    QString display() const { return m_display; }

private:
    QProcess m_server;
    QString m_display;
};

}  // namespace

// The restore's alert, on a real screen where nobody answers it, stands while the program starts:
// the library opens and the phone's health check is answered meanwhile.
TEST_F(ArchiveStartup, TheRestoredAlertStandsWhileTheProgramServes) {
    const XServer x;
    if (x.display().isEmpty()) GTEST_SKIP() << "Xvfb cannot be started";
    QProcess child;
    QProcessEnvironment env = childEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), x.display());
    env.insert(QStringLiteral("QBC_PROBE_MESSAGE_BOXES"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(probe(), {});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray out;
    const auto readUntil = [&](const QByteArray& what) {
        while (!out.contains(what) && child.state() == QProcess::Running && child.waitForReadyRead(30000)) out += child.readAll();
        return out.contains(what);
    };
    ASSERT_TRUE(readUntil("ALERT Datenbank wiederhergestellt")) << out.toStdString();
    QElapsedTimer shown;
    shown.start();
    // Nobody closes the alert. The program runs and answers meanwhile.
    ASSERT_TRUE(readUntil("STANDING ")) << out.toStdString();
    EXPECT_TRUE(out.contains("RUNNING\nSTANDING 1")) << out.toStdString();
    const quint16 port = static_cast<quint16>(env.value(QStringLiteral("QBC_API_PORT")).toUInt());
    QByteArray health;
    while (!health.startsWith("HTTP/1.1 200") && shown.elapsed() < 30000) {
        health = testing_support::loopbackGet(port, "/api/v1/health");
        if (!health.startsWith("HTTP/1.1 200")) QThread::msleep(20);
    }
    EXPECT_TRUE(health.startsWith("HTTP/1.1 200 OK")) << health.toStdString() << out.toStdString();
    std::printf("health answered %lld ms after the alert was shown\n", static_cast<long long>(shown.elapsed()));
    EXPECT_TRUE(MDP::inspect(store()).isHealthyWithExactly(2));

    testing_support::signalProcess(child, SIGTERM);
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitCode(), 0) << QByteArray(out + child.readAll()).toStdString();
}
