// http-shutdown-probe ROUND: starts requests on the shared network manager (to a server of its
// own that accepts and never answers) and ends the program at once, while the manager's network
// thread is still setting them up; ROUND picks how far the event loop lets it get first. It
// exits 0 unless the end of the application object brings the process down.

#include "platform/http.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdlib>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int round = argc > 1 ? std::atoi(argv[1]) : 0;
    QTcpServer silent;
    if (!silent.listen(QHostAddress::LocalHost)) return 2;
    QObject::connect(&silent, &QTcpServer::newConnection, &silent, [&] {
        while (QTcpSocket* s = silent.nextPendingConnection()) s->setParent(&silent);
    });
    QNetworkAccessManager& manager = platform::http::network();
    for (int i = 0; i < 4; ++i) {
        QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1/%2").arg(silent.serverPort()).arg(i)));
        if (i % 2) {
            manager.post(request, QByteArray(64 * 1024, 'x'));
        } else {
            manager.get(request);
        }
    }
    for (int i = 0; i < round % 4; ++i) QCoreApplication::processEvents();
    return 0;
}
