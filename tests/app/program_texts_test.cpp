// The program in a child process, as a person meets it: Qt's own dialogs, menus and the alerts
// Qt builds speak German also under the C locale and an English one; and "Ersetzen und neu
// starten" after a restore really starts the program again, which then serves the restored
// library.

#include "backup/protection/inspection.h"
#include "backup/protection/locations.h"
#include "common/testing.h"
#include "store/entities.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <gtest/gtest.h>
#include <csignal>

namespace MDP = backup;

namespace {

QProcessEnvironment probeEnvironment(const QString& xdgData) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Qt's own dialogs, as without a desktop's file dialog.
    env.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
    env.insert(QStringLiteral("QBC_API_PORT"), testing_support::freeLoopbackPort());
    env.insert(QStringLiteral("QBC_PROBE_MEMORY_KEYCHAIN"), QStringLiteral("1"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), xdgData);
    return env;
}

// The texts Qt writes in English; none may reach the person.
const QStringList kEnglish = {
    QStringLiteral("Cancel"), QStringLiteral("Open"),       QStringLiteral("Save"),  QStringLiteral("Look in:"),
    QStringLiteral("File name:"), QStringLiteral("Files of type:"), QStringLiteral("Undo"), QStringLiteral("Redo"),
    QStringLiteral("Copy"),   QStringLiteral("Paste"),      QStringLiteral("Select All"), QStringLiteral("Delete"),
    QStringLiteral("Yes"),    QStringLiteral("No"),
};
// Parts of the sentences of the alerts Qt builds in its file dialogs.
const QStringList kEnglishSentences = {QStringLiteral("File not found"), QStringLiteral("already exists"), QStringLiteral("Do you want")};

// A control's text as read: without its mnemonic marks and its shortcut.
QString readable(QString text) {
    text = text.section(QLatin1Char('\t'), 0, 0);
    text.remove(QLatin1Char('&'));
    return text.trimmed();
}

}  // namespace

TEST(ProgramTexts, QtsOwnDialogsMenusAndAlertsAreGermanInEveryLocale) {
    for (const QString& language : {QStringLiteral("C"), QStringLiteral("en_US.UTF-8"), QStringLiteral("en_GB.UTF-8")}) {
        SCOPED_TRACE(language.toStdString());
        testing_support::TempFolder data;
        QProcess child;
        QProcessEnvironment env = probeEnvironment(data.path());
        env.insert(QStringLiteral("LANG"), language);
        env.insert(QStringLiteral("LC_ALL"), language);
        env.remove(QStringLiteral("LANGUAGE"));
        env.insert(QStringLiteral("QBC_PROBE_QT_TEXTS"), QStringLiteral("1"));
        // The probe's existing-file stand-in lives in the run's own folder, so nothing is left
        // behind in the machine's temporary folder.
        env.insert(QStringLiteral("TMPDIR"), data.path());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(QBC_STARTUP_PROBE), {});
        ASSERT_TRUE(child.waitForStarted());
        QByteArray out;
        while (child.state() == QProcess::Running && !out.contains("QTTEXTS DONE") && !out.contains("PROBE STUCK")) {
            if (!child.waitForReadyRead(60000)) break;
            out += child.readAllStandardOutput();
        }
        testing_support::signalProcess(child, SIGTERM);
        if (child.state() != QProcess::NotRunning) {
            EXPECT_TRUE(child.waitForFinished(30000));
        }
        ASSERT_TRUE(out.contains("QTTEXTS DONE")) << out.toStdString();

        QMap<QString, QStringList> seen;
        for (const QString& line : QString::fromUtf8(out).split(QLatin1Char('\n'))) {
            if (!line.startsWith(QStringLiteral("QTTEXT "))) continue;
            const QString rest = line.mid(7);
            seen[rest.section(QStringLiteral(" | "), 0, 0)] << readable(rest.section(QStringLiteral(" | "), 1));
        }
        // Every dialog, both of Qt's alerts and the context menu were there, and in German.
        const QStringList places = {QStringLiteral("Audiodatei"),
                                    QStringLiteral("Audiodatei, fehlende Datei"),
                                    QStringLiteral("Datenbank exportieren"),
                                    QStringLiteral("Datenbank exportieren, vorhandene Datei"),
                                    QStringLiteral("Aus ZIP wiederherstellen"),
                                    QStringLiteral("Exportordner auswählen"),
                                    QStringLiteral("Kontextmenü")};
        for (const QString& place : places) EXPECT_FALSE(seen.value(place).isEmpty()) << place.toStdString();
        EXPECT_TRUE(seen.value(QStringLiteral("Audiodatei")).contains(QStringLiteral("Abbrechen")));
        EXPECT_TRUE(seen.value(QStringLiteral("Audiodatei")).contains(QStringLiteral("Suchen in:")));
        EXPECT_TRUE(seen.value(QStringLiteral("Kontextmenü")).contains(QStringLiteral("Rückgängig")));
        EXPECT_TRUE(seen.value(QStringLiteral("Datenbank exportieren, vorhandene Datei")).contains(QStringLiteral("Ja")));
        for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
            for (const QString& text : it.value()) {
                EXPECT_FALSE(kEnglish.contains(text)) << it.key().toStdString() << ": " << text.toStdString();
                for (const QString& sentence : kEnglishSentences)
                    EXPECT_FALSE(text.contains(sentence)) << it.key().toStdString() << ": " << text.toStdString();
            }
        }
    }
}

TEST(ProgramTexts, ReplaceAndRestartStartsTheProgramAgainOnTheRestoredLibrary) {
    testing_support::TempFolder root;
    const QByteArray previousData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.path()));
    // An archive of another computer's library with two recordings, made by the harness.
    const QString source = root.file(QStringLiteral("Quelle/Daten"));
    {
        QDir().mkpath(source);
        auto container = store::openContainer(source + QStringLiteral("/default.store"));
        ASSERT_TRUE(container.ok()) << container.errorMessage().toStdString();
        persistence::Context context(*container);
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(context.insert(store::RecordingEntity(QUuid::createUuid(), std::nullopt, QDateTime::currentDateTimeUtc(), std::nullopt,
                                                       QStringLiteral("a.m4a"), std::nullopt, QStringLiteral("mac"), std::nullopt)));
        ASSERT_TRUE(context.save().ok());
    }
    const QString archive = root.file(QStringLiteral("Sicherung.zip"));
    const QString passphrase = QStringLiteral("ein ausreichend langes Passwort");
    const QString passFile = root.file(QStringLiteral("pass"));
    {
        QFile f(passFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(passphrase.toUtf8());
    }
    {
        QProcess harness;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), root.file(QStringLiteral("Quelle")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.file(QStringLiteral("Quelle/config")));
        harness.setProcessEnvironment(env);
        harness.start(QStringLiteral(QBC_API_HARNESS), {"--data", source, "--export-database-archive", archive, "--passphrase-file", passFile});
        ASSERT_TRUE(harness.waitForFinished(180000));
        ASSERT_EQ(harness.exitCode(), 0) << QByteArray(harness.readAllStandardOutput() + harness.readAllStandardError()).toStdString();
    }
    // What the probe is to do: choose the archive and the passphrase and confirm.
    const QString instructions = root.file(QStringLiteral("restore"));
    {
        QFile f(instructions);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write((archive + QLatin1Char('\n') + passphrase + QLatin1Char('\n')).toUtf8());
    }

    // Both processes write into one file: the new one keeps the standard channels of the first.
    const QString log = root.file(QStringLiteral("log.txt"));
    QProcess first;
    QProcessEnvironment env = probeEnvironment(root.path());
    env.insert(QStringLiteral("QBC_PROBE_RESTORE"), instructions);
    first.setProcessEnvironment(env);
    first.setStandardOutputFile(log, QIODevice::Append);
    first.setStandardErrorFile(log, QIODevice::Append);
    first.start(QStringLiteral(QBC_STARTUP_PROBE), {});
    ASSERT_TRUE(first.waitForStarted());
    const qint64 firstPid = first.processId();
    const auto logText = [&log] {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    ASSERT_TRUE(first.waitForFinished(120000)) << logText().toStdString();
    EXPECT_EQ(first.exitCode(), 0) << logText().toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral("CONFIRMING Das Archiv enthält 2 Aufnahmen"))) << logText().toStdString();
    EXPECT_FALSE(QFileInfo::exists(instructions));

    const QRegularExpressionMatch started = QRegularExpression(QStringLiteral("Started again as process (\\d+)")).match(logText());
    ASSERT_TRUE(started.hasMatch()) << logText().toStdString();
    const qint64 pid = started.captured(1).toLongLong();
    EXPECT_NE(pid, firstPid);
    // The new process installs the restore at its start and serves the restored library.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return logText().count(QStringLiteral("\nRUNNING")) + logText().startsWith(QStringLiteral("RUNNING")) >= 2; }, 120000))
        << logText().toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral("ALERT Datenbank wiederhergestellt"))) << logText().toStdString();
    const quint16 port = static_cast<quint16>(env.value(QStringLiteral("QBC_API_PORT")).toUInt());
    EXPECT_TRUE(testing_support::loopbackGet(port, "/api/v1/health").startsWith("HTTP/1.1 200 OK"));
    EXPECT_TRUE(MDP::inspect(MDP::storePath()).isHealthyWithExactly(2));

    ASSERT_TRUE(testing_support::signalProcess(pid, SIGTERM));
    EXPECT_TRUE(testing_support::pumpUntil([&] { return ::kill(static_cast<pid_t>(pid), 0) != 0; }, 30000));
    EXPECT_EQ(logText().count(QStringLiteral("EXIT 0")), 2) << logText().toStdString();
    qputenv("XDG_DATA_HOME", previousData);
}
