// The failures of the layers below, each made for real where the loopback allows it, and what the
// person reads of them: a German sentence chosen by the failure's code, never Qt's English text.

#include "common/testing.h"
#include "platform/coding.h"
#include "platform/failures.h"
#include "platform/files.h"
#include "platform/http.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <gtest/gtest.h>

namespace {

namespace failures = platform::failures;

quint16 closedPort() { return testing_support::reservedLoopbackPort(); }

struct Case {
    const char* name;
    // The failure's text as the person reads it, and Qt's own text of it (empty where Qt has none).
    std::function<std::pair<QString, QString>()> produce;
    QString expected;
};

}  // namespace

TEST(Failures, EachLowerLayerSaysItInGerman) {
    testing_support::TempFolder folder;
    const QString script = folder.file(QStringLiteral("werkzeug.sh"));
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n");
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    const std::vector<Case> cases = {
        {"a socket whose port is already in use",
         [] {
             QTcpServer first;
             first.listen(QHostAddress::LocalHost, 0);
             QTcpServer second;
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
             std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort())))));
             QEventLoop loop;
             QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
             if (!reply->isFinished()) loop.exec();
             return std::pair{failures::networkText(reply->error()), reply->errorString()};
         },
         QStringLiteral("Die Verbindung wurde abgelehnt.")},
        {"a request whose connection is refused, as the requests of the program tell it",
         [] {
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
             QFile file(folder.file(QStringLiteral("kein-ordner/datei.txt")));
             EXPECT_FALSE(file.open(QIODevice::WriteOnly));
             return std::pair{failures::fileText(file), file.errorString()};
         },
         QStringLiteral("Der Ordner der Datei existiert nicht.")},
        {"a folder opened as a file",
         [&folder] {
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
        if (!qt.isEmpty()) { EXPECT_NE(text, qt) << c.name << ": Qt's own text"; }
    }
}
