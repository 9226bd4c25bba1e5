// A program that ends the way the application does, with pairing requests under way: against the
// relay double in a process of its own (over TLS), it makes the pairing controller start an offer
// whose first request the relay holds back, ends the controller and the server, sends one more
// request on a connection the relay closes without answering and ends the application object
// while the network's thread would send it again. After that it prints how long
// the end took ("ended in N ms") and the names of the threads still running, one a line.
//   quit_probe FOLDER RELAY_DOUBLE_PROGRAM

#include "common/memory_keychain.h"
#include "pairing/controller.h"
#include "platform/broken_pipes.h"
#include "platform/http.h"
#include "platform/settings.h"
#include "server/api_server.h"
#include "server/relay/handshake_client.h"
#include "server/relay/relay_account.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool pumpUntil(const std::function<bool()>& condition, int ms = 30000) {
    const QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// One request, its answer dropped.
QCoro::Task<void> ask(QUrl url, QByteArray method, QJsonObject body) {
    platform::http::Request request;
    request.method = method;
    request.url = url;
    if (!body.isEmpty()) {
        request.addHeader("Content-Type", "application/json");
        request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    }
    QCoro::Task<platform::Expected<platform::http::Response>> sending = platform::http::send(platform::http::network(), request);
    co_await sending;
}

QCoro::Task<void> signIn(QUrl base, bool* done) {
    QCoro::Task<void> adding = ask(QUrl(base.toString() + QStringLiteral("/_double/accounts")), "POST",
                                   QJsonObject{{"username", "anna"}, {"password", "pw"}, {"role", "admin"}});
    co_await adding;
    QCoro::Task<void> holding = ask(QUrl(base.toString() + QStringLiteral("/_double/fault")), "POST",
                                    QJsonObject{{"route", "GET /health"}, {"delayMs", 20000}});
    co_await holding;
    auto login = server::relay::login(base, QStringLiteral("anna"), QStringLiteral("pw"));
    const auto credentials = co_await login;
    *done = credentials.ok();
}

bool networkThreadRuns() {
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("QNetworkAccess")) return true;
    }
    return false;
}

int underWay(const QUrl& base) {
    platform::Settings::shared().setString(QString::fromLatin1(server::relay::kRelayURLKey), base.toString());
    bool signedIn = false;
    QCoro::waitFor(signIn(base, &signedIn));
    if (!signedIn) return 4;

    server::ApiTokens tokens;
    auto server = std::make_unique<server::ApiServer>(&tokens, 0);
    server->start();
    auto controller = std::make_unique<pairing::DirectPairingController>();
    controller->attach(*server);
    if (!pumpUntil([&] { return controller->pairingRestoreCompleted(); })) return 5;
    // The offer's first request, the relay's health, is held back; its owner goes meanwhile.
    controller->startPairing(*server);
    pumpUntil([] { return false; }, 300);
    controller.reset();
    server.reset();
    // A request with a body on a connection the relay closes without an answer: the network's
    // thread sends it again and first has this thread rewind its body, with a call that waits for
    // this thread, which is busy elsewhere meanwhile and then ends the application.
    const QUrl probe(base.toString() + QStringLiteral("/probe"));
    QCoro::waitFor(ask(probe, "POST", QJsonObject{{"first", true}}));
    QCoro::waitFor(ask(QUrl(base.toString() + QStringLiteral("/_double/fault")), "POST", QJsonObject{{"route", "POST /probe"}, {"drop", true}}));
    ask(probe, "POST", QJsonObject{{"second", true}});
    pumpUntil([] { return false; }, 20);
    QThread::msleep(500);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    platform::ignoreBrokenPipes();  // as the program does: it serves the API
    if (argc != 3) return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // The relay double runs in a process of its own, started before anything of Qt runs here, and
    // goes on answering while the application ends.
    int ready[2];
    if (::pipe(ready) != 0) return 3;
    const pid_t relay = ::fork();
    if (relay < 0) return 3;
    if (relay == 0) {
        ::dup2(ready[1], STDOUT_FILENO);
        ::execl(argv[2], argv[2], "--folder", argv[1], static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    QByteArray line;
    char c = 0;
    pollfd p{ready[0], POLLIN, 0};
    while (::poll(&p, 1, 60000) > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n') line += c;
    int status = line.startsWith("ready ") ? 0 : 3;
    std::chrono::steady_clock::time_point ending;
    if (status == 0) {
        QCoreApplication app(argc, argv);
        testing_support::useInMemoryKeychain();
        platform::Settings::useFile(folder + QStringLiteral("/settings.ini"));
        if (!platform::http::trustCertificateAuthorities(folder + QStringLiteral("/relay-double.pem")).ok()) status = 3;
        else status = underWay(QUrl(QStringLiteral("https://127.0.0.1:") + QString::fromLatin1(line.mid(6))));
        // The application object ends here, with the requests above on their way.
        ending = std::chrono::steady_clock::now();
    }
    const auto ended = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ending);
    std::printf("ended in %lld ms\n", static_cast<long long>(ended.count()));
    // A thread that has ended may take a moment to leave the list.
    for (int i = 0; i < 200 && networkThreadRuns(); ++i) QThread::msleep(10);
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly)) std::printf("%s\n", comm.readAll().trimmed().constData());
    }
    std::fflush(stdout);
    ::kill(relay, SIGTERM);
    ::waitpid(relay, nullptr, 0);
    return status;
}
