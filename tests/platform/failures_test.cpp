// The failures of the layers below, each made for real where the loopback allows it, and what the
// person reads of them: a German sentence chosen by the failure's code, never Qt's English text.

#include "common/testing.h"
#include "platform/coding.h"
#include "platform/failures.h"
#include "platform/files.h"
#include "platform/http.h"

#include <QDir>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <gtest/gtest.h>
#include <pulse/def.h>
#include <sqlite3.h>

extern "C" {
#include <libavutil/error.h>
}

namespace {

namespace failures = platform::failures;

// Gives a loopback port at which the refused connections below are aimed.
quint16 closedPort() { return testing_support::reservedLoopbackPort(); }

// One failure and the sentence expected for it. The failure is held as a function, so it is made
// only when the loop of the test calls it, and sockets, replies and processes local to it live
// just long enough for both texts to be read.
struct Case {
    const char* name;
    // The failure's text as the person reads it, and Qt's own text of it (empty where Qt has none).
    std::function<std::pair<QString, QString>()> produce;
    QString expected;
};

}  // namespace

// Walks a table in which each entry makes its failure, checks that it did fail, and hands back the
// text of the program beside the text of Qt. The entries that capture the folder or the script do
// so by reference, which holds because the table is used up inside this same test.
TEST(Failures, EachLowerLayerSaysItInGerman) {
    testing_support::TempFolder folder;
    const QString script = folder.file(QStringLiteral("werkzeug.sh"));
    {
        // The inner block closes the file, and so flushes it, before a later case tries to start
        // it as a program.
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n");
        // Read and write for the owner but no execute bit: the system then refuses to run the
        // script, even for root, though the file exists and has a valid first line.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    const std::vector<Case> cases = {
        {"a socket whose port is already in use",
         [] {
             QTcpServer first;
             // Port 0 lets the system choose a free port. The first server is still listening on
             // it when the second asks for the same number, so the clash does not depend on a
             // fixed port being free.
             first.listen(QHostAddress::LocalHost, 0);
             QTcpServer second;
             // EXPECT and not ASSERT, here and in the other lambdas: a failed ASSERT returns
             // without a value, which does not compile in a function that returns a pair.
             EXPECT_FALSE(second.listen(QHostAddress::LocalHost, first.serverPort()));
             return std::pair{failures::socketText(second), second.errorString()};
         },
         QStringLiteral("Die Adresse wird bereits von einem anderen Programm verwendet.")},
        {"a socket whose connection is refused",
         [] {
             QTcpSocket socket;
             socket.connectToHost(QHostAddress::LocalHost, closedPort());
             EXPECT_FALSE(socket.waitForConnected(5000));
             return std::pair{failures::socketText(socket), socket.errorString()};
         },
         QStringLiteral("Die Verbindung wurde abgelehnt.")},
        {"a request whose connection is refused",
         [] {
             QNetworkAccessManager network;
             // The reply is declared after its manager and so destroyed before it. The other way
             // round, the manager would delete the reply as its child and the unique_ptr would
             // delete it a second time.
             std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort())))));
             QEventLoop loop;
             QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
             // A quit that comes before exec() is lost, so a reply that has already finished must
             // not enter the loop, which nothing would end any more.
             if (!reply->isFinished()) loop.exec();
             return std::pair{failures::networkText(reply->error()), reply->errorString()};
         },
         QStringLiteral("Die Verbindung wurde abgelehnt.")},
        {"a request whose connection is refused, as the requests of the program tell it",
         [] {
             // The same refusal through the program's own request path. The URL carries a port and
             // a path, yet the expected sentence names the host alone, with the reason in lower
             // case after the colon. The empty second text makes the loop skip the comparison with
             // Qt.
             const auto answer = testing_support::run(platform::http::send(
                 platform::http::network(), platform::http::Request{"GET", QUrl(QStringLiteral("http://127.0.0.1:%1/a").arg(closedPort()))}));
             return std::pair{answer.errorMessage(), QString()};
         },
         QStringLiteral("Die Verbindung zu 127.0.0.1 ist fehlgeschlagen: die Verbindung wurde abgelehnt.")},
        // A real lookup of a name nobody has would leave the loopback; the code is what the
        // socket and the request report for it.
        {"a socket whose host is not found", [] { return std::pair{failures::socketText(QAbstractSocket::HostNotFoundError), QString()}; },
         QStringLiteral("Der Server wurde nicht gefunden.")},
        {"a request whose host is not found", [] { return std::pair{failures::networkText(QNetworkReply::HostNotFoundError), QString()}; },
         QStringLiteral("Der Server wurde nicht gefunden.")},
        {"a file that does not exist",
         [&folder] {
             QFile file(folder.file(QStringLiteral("fehlt.m4a")));
             EXPECT_FALSE(file.open(QIODevice::ReadOnly));
             return std::pair{failures::fileText(file), file.errorString()};
         },
         QStringLiteral("Die Datei existiert nicht.")},
        {"a file that does not exist, as the file helpers tell it",
         [&folder] { return std::pair{platform::files::openFileHandleForReading(folder.file(QStringLiteral("fehlt.m4a"))).errorMessage(), QString()}; },
         QStringLiteral("Die Datei existiert nicht.")},
        {"a file in a folder that does not exist",
         [&folder] {
             // Opening for writing would create a missing file, so what is missing here must be
             // the folder. The system reports ENOENT for this as for the missing file above, yet
             // the two expected sentences differ, so the error number alone cannot choose between
             // them.
             QFile file(folder.file(QStringLiteral("kein-ordner/datei.txt")));
             EXPECT_FALSE(file.open(QIODevice::WriteOnly));
             return std::pair{failures::fileText(file), file.errorString()};
         },
         QStringLiteral("Der Ordner der Datei existiert nicht.")},
        {"a folder opened as a file",
         [&folder] {
             // open(2) accepts a folder for reading, so this refusal comes from QFile and not from
             // a failed system call.
             QFile file(folder.path());
             EXPECT_FALSE(file.open(QIODevice::ReadOnly));
             return std::pair{failures::fileText(file), file.errorString()};
         },
         QStringLiteral("An dieser Stelle liegt ein Ordner, keine Datei.")},
        {"a program that is not installed",
         [] {
             QProcess process;
             process.start(QStringLiteral("qbc-gibt-es-nicht"), {});
             EXPECT_FALSE(process.waitForStarted(5000));
             return std::pair{failures::processText(process), process.errorString()};
         },
         QStringLiteral("Das Programm „qbc-gibt-es-nicht“ ist nicht installiert.")},
        {"a program that may not be run",
         [&script] {
             QProcess process;
             // Started by its full path, while the expected sentence holds just the file name,
             // werkzeug.sh.
             process.start(script, {});
             EXPECT_FALSE(process.waitForStarted(5000));
             return std::pair{failures::processText(process), process.errorString()};
         },
         QStringLiteral("Das Programm „werkzeug.sh“ kann nicht gestartet werden (fehlende Berechtigung oder beschädigte Datei).")},
        {"text that is no JSON", [] { return std::pair{coding::parse("{\"a\": ").errorMessage(), QString()}; },
         QStringLiteral("Der Text ist kein gültiges JSON (Zeichen 5: ein Objekt ist nicht abgeschlossen).")},
    };
    for (const Case& c : cases) {
        const auto [text, qt] = c.produce();
        EXPECT_EQ(text.toStdString(), c.expected.toStdString()) << c.name;
        // Catches a text that was passed through from Qt unchanged. Cases without a text from Qt
        // return an empty string and are left out.
        if (!qt.isEmpty()) { EXPECT_NE(text, qt) << c.name << ": Qt's own text"; }
    }
}

namespace {

// Words of Qt's and SQLite's English texts ("database or disk is full", "Network access is
// disabled.", "unknown error") that none of the German sentences has.
QString englishIn(const QString& text) {
    // The word boundaries matter: without them "is" would be found in the German "ist" and fail
    // nearly every sentence. A new German text that contains a listed word on its own, in upper or
    // lower case, fails as well. The expression is static because the SQLite test alone calls this
    // thousands of times.
    static const QRegularExpression english(
        QStringLiteral("\\b(the|is|or|of|to|not|no|error|failed|failure|unknown|network|database|disk|full|file|host|access|"
                       "denied|operation|request|connection|refused|timeout|timed|out|closed|found|remote|internal|busy|locked)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    const auto match = english.match(text);
    // Returns the word that was found and not a mere yes or no, so a failed comparison shows which
    // one it was.
    return match.hasMatch() ? match.captured() : QString();
}

// A German sentence for the person: not empty, no English word, no number left bare.
void expectGermanSentence(const QString& text, const std::string& what) {
    EXPECT_FALSE(text.trimmed().isEmpty()) << what;
    EXPECT_EQ(englishIn(text), QString()) << what << ": " << text.toStdString();
    // Any digit fails, which catches a result code pasted into the text. Inputs that end up in a
    // sentence must therefore have none themselves, as with the host dienst.example below.
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("\\d")))) << what << ": " << text.toStdString();
}

}  // namespace

// Reads the error list from Qt's own meta-object, so a value added by a newer Qt is tested without
// a change here.
TEST(Failures, EveryNetworkErrorHasAGermanSentence) {
    const QMetaEnum errors = QMetaEnum::fromType<QNetworkReply::NetworkError>();
    // Guards against an empty or shortened enumeration, with which the loop would pass while
    // checking little or nothing.
    ASSERT_GT(errors.keyCount(), 30);
    for (int i = 0; i < errors.keyCount(); ++i) {
        const auto error = static_cast<QNetworkReply::NetworkError>(errors.value(i));
        const std::string what = errors.key(i);
        // The reason is a fragment to be put into a longer sentence, so it is not held to the
        // capital letter and the full stop that the complete text must have.
        expectGermanSentence(failures::networkReason(error), what);
        const QString sentence = failures::networkText(error);
        expectGermanSentence(sentence, what);
        EXPECT_TRUE(sentence.at(0).isUpper() && sentence.endsWith(QLatin1Char('.'))) << what << ": " << sentence.toStdString();
        // As the program's requests tell it.
        expectGermanSentence(platform::http::transportError(int(error), QUrl(QStringLiteral("https://dienst.example/pfad"))).message, what);
    }
    // The one a redirect to a host that cannot be reached ends with.
    EXPECT_EQ(failures::networkText(QNetworkReply::UnknownNetworkError), QStringLiteral("Der Server ist über das Netzwerk nicht erreichbar."));
}

TEST(Failures, EverySqliteResultCodeHasAGermanSentence) {
    QList<int> primary;
    // SQLITE_ERROR is 1 and SQLITE_WARNING is 28, so the loop collects 28 codes. SQLITE_ROW and
    // SQLITE_DONE, 100 and 101, lie outside that range and are added by hand; SQLITE_OK is left
    // out because it is no failure.
    for (int code = SQLITE_ERROR; code <= SQLITE_WARNING; ++code) primary.append(code);
    primary << SQLITE_ROW << SQLITE_DONE;
    for (const int code : primary) {
        // Every extended code of that primary code, named by SQLite or not yet.
        for (int extended = 0; extended < 256; ++extended) {
            // SQLite keeps the primary code in the low byte and the detail above it:
            // SQLITE_IOERR_WRITE is 10 | (3 << 8) = 778. With 30 primary codes and 256 details
            // each, 7680 codes are tried.
            const int full = code | (extended << 8);
            const std::string what = "result code " + std::to_string(full);
            const QString text = failures::sqliteText(full);
            expectGermanSentence(text, what);
            EXPECT_FALSE(text.contains(QString::fromUtf8(sqlite3_errstr(full)), Qt::CaseInsensitive)) << what;
            // With the system's error number of a failed read or write, where SQLite gives one.
            expectGermanSentence(failures::sqliteText(full, ENOSPC), what + " with ENOSPC");
        }
    }
    // Exact sentences where code and system number interact. The same SQLITE_IOERR_WRITE speaks of
    // a full disk with ENOSPC and of an input/output error with EIO, and a system number of 0
    // leaves the choice to the SQLite code.
    const struct {
        int code;
        int system;
        const char* expected;
    } told[] = {
        {SQLITE_FULL, 0, "Auf dem Datenträger ist nicht genug Platz frei."},
        {SQLITE_IOERR_WRITE, ENOSPC, "Auf dem Datenträger ist nicht genug Platz frei."},
        {SQLITE_IOERR_WRITE, EIO, "Beim Lesen oder Schreiben des Datenträgers ist ein Ein-/Ausgabefehler aufgetreten."},
        {SQLITE_CANTOPEN, EACCES, "Der Zugriff ist nicht erlaubt."},
        {SQLITE_READONLY_DBMOVED, 0, "Die Datenbankdatei wurde verschoben oder gelöscht, während sie in Gebrauch war."},
        {SQLITE_CONSTRAINT_UNIQUE, 0, "Einen Eintrag mit diesem Schlüssel gibt es in der Datenbank schon."},
        {SQLITE_NOTADB, 0, "Die Datenbankdatei ist beschädigt."},
        {SQLITE_ERROR, 0, "Die Datenbank hat einen Vorgang des Programms zurückgewiesen."},
    };
    for (const auto& t : told) EXPECT_EQ(failures::sqliteText(t.code, t.system), QString::fromUtf8(t.expected)) << t.code;
}

TEST(Failures, EveryFfmpegResultCodeHasAGermanSentence) {
    // FFmpeg's results for failed system calls read as the error numbers they carry.
    for (int number = 1; number < 134; ++number) EXPECT_EQ(failures::systemText(AVERROR(number)), failures::systemText(number)) << number;
    // AVERROR negates the number on this platform, so ENOSPC, 28, arrives as -28 and must give the
    // same sentence as 28.
    EXPECT_EQ(failures::systemText(AVERROR(ENOSPC)), "Auf dem Datenträger ist nicht genug Platz frei.");
    // Its own codes, where its av_strerror speaks English ("Invalid data found when processing input").
    const int own[] = {AVERROR_BSF_NOT_FOUND, AVERROR_BUG, AVERROR_BUFFER_TOO_SMALL, AVERROR_DECODER_NOT_FOUND, AVERROR_DEMUXER_NOT_FOUND,
                       AVERROR_ENCODER_NOT_FOUND, AVERROR_EOF, AVERROR_EXIT, AVERROR_EXTERNAL, AVERROR_FILTER_NOT_FOUND, AVERROR_INVALIDDATA,
                       AVERROR_MUXER_NOT_FOUND, AVERROR_OPTION_NOT_FOUND, AVERROR_PATCHWELCOME, AVERROR_PROTOCOL_NOT_FOUND,
                       AVERROR_STREAM_NOT_FOUND, AVERROR_BUG2, AVERROR_UNKNOWN, AVERROR_EXPERIMENTAL, AVERROR_INPUT_CHANGED,
                       AVERROR_OUTPUT_CHANGED, AVERROR_HTTP_BAD_REQUEST, AVERROR_HTTP_UNAUTHORIZED, AVERROR_HTTP_FORBIDDEN,
                       AVERROR_HTTP_NOT_FOUND, AVERROR_HTTP_OTHER_4XX, AVERROR_HTTP_SERVER_ERROR};
    // Serves as the mark of a code nobody has translated: another code that gives this sentence
    // has fallen through to the general answer.
    const QString unknown = failures::systemText(AVERROR_UNKNOWN);
    for (const int code : own) {
        const std::string what = "FFmpeg code " + std::to_string(code);
        const QString text = failures::systemText(code);
        expectGermanSentence(text, what);
        if (code != AVERROR_UNKNOWN) {
            EXPECT_NE(text, unknown) << what << " has no sentence of its own";
        }
    }
    EXPECT_EQ(failures::systemText(AVERROR_INVALIDDATA), "Die Daten sind ungültig oder beschädigt.");
}

TEST(Failures, EverySoundServerErrorCodeHasAGermanSentence) {
    // Where pa_strerror would give "Entity killed" or "No such entity".
    const QString unknown = failures::soundServerText(PA_ERR_UNKNOWN);
    // The codes run without gaps from PA_OK, 0, and PA_ERR_MAX is one past the last, so the loop
    // takes in new codes when the header grows. PA_OK needs a sentence of its own too.
    for (int code = PA_OK; code < PA_ERR_MAX; ++code) {
        const std::string what = "libpulse code " + std::to_string(code);
        const QString text = failures::soundServerText(code);
        expectGermanSentence(text, what);
        if (code != PA_ERR_UNKNOWN) {
            EXPECT_NE(text, unknown) << what << " has no sentence of its own";
        }
    }
    // A code a later libpulse may add.
    EXPECT_EQ(failures::soundServerText(PA_ERR_MAX), unknown);
    EXPECT_EQ(failures::soundServerText(PA_ERR_KILLED), "Der Audiodienst hat den Audiostrom beendet.");
}
