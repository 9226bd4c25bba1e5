// relay-double: the relay double of the tests as a program of its own, for tests in another
// language (the phone client).
//
//   relay-double --folder DIR [--port N]
//
// Makes its certificate DIR/relay-double.pem (the authority to trust), listens on 127.0.0.1 port
// N (0 or missing: any free one), prints "ready <port>" and serves until SIGTERM or SIGINT. Its
// state (accounts, sessions, queues, but not faults or the log) lives in DIR/relay-double-state.json
// after every change, so the program killed and started again on DIR and N comes back with it,
// certificate included. The
// control routes under "/_double/" set faults, accounts, the set-up code, token and offer
// lifetimes, approve device codes, restart the listener and read the request log.

#include "common/relay_double.h"
#include "common/relay_queues.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int signalPipe[2] = {-1, -1};
void onSignal(int) {
    const char byte = 1;
    (void)!::write(signalPipe[1], &byte, 1);
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption folderOption(QStringLiteral("folder"), QStringLiteral("Folder of the certificate."), QStringLiteral("DIR"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1."), QStringLiteral("N"), QStringLiteral("0"));
    parser.addOptions({folderOption, portOption});
    parser.process(app);
    if (!parser.isSet(folderOption)) {
        std::fprintf(stderr, "usage: relay-double --folder DIR [--port N]\n");
        return 2;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return 1;
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] { app.quit(); });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);

    testing_support::RelayDouble relay;
    relay.enableControlRoutes();
    testing_support::RelayQueues queues(relay);
    relay.keepStateIn(parser.value(folderOption) + QStringLiteral("/relay-double-state.json"));
    if (!relay.start(parser.value(folderOption), static_cast<quint16>(parser.value(portOption).toUInt()))) {
        std::fprintf(stderr, "relay-double: cannot listen\n");
        return 1;
    }
    std::printf("ready %u\n", relay.port());
    std::fflush(stdout);
    return app.exec();
}
