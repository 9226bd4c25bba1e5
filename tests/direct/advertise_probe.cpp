// direct-advertise-probe: the server's local-network listener with its advertisement, for the
// advertisement test (advertisement.sh), which runs it in a network namespace of its own with a
// private avahi daemon. The computer's name is given as "Büro.Mac". Once the service is
// registered it writes one line "advertised <name> <port> <identity>", then runs until SIGTERM.

#include "common/memory_keychain.h"
#include "pairing/identity.h"
#include "platform/broken_pipes.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "server/api_server.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <cstdio>

namespace {
QString g_identity;
QCoro::Task<platform::Expected<QString>> advertisedIdentity() { co_return g_identity; }
}  // namespace

int main(int argc, char** argv) {
    platform::ignoreBrokenPipes();  // as the program does: it serves the API
    QCoreApplication app(argc, argv);
    QTemporaryDir data;
    platform::paths::overrideAppDataFolder(data.path());
    platform::Settings::useFile(data.filePath(QStringLiteral("settings.ini")));
    testing_support::useInMemoryKeychain();
    std::signal(SIGTERM, [](int) { std::_Exit(0); });

    const auto identity = pairing::DirectPairingIdentity::loadOrCreate();
    if (!identity) {
        std::fprintf(stderr, "direct-advertise-probe: %s\n", qPrintable(identity.errorMessage()));
        return 1;
    }
    server::ApiTokens tokens;
    server::ApiServer server(&tokens, 0);
    server::direct::ListenerSettings settings;
    settings.port = 0;
    settings.hostName = [] { return std::optional<QString>(QStringLiteral("Büro.Mac")); };
    server.setDirectListenerSettings(settings);
    const QString text = identity->signingPublicText();
    g_identity = text;
    server.setIdentityProvider(advertisedIdentity);
    server.start();
    server.applyTransportMode(QStringLiteral("local"));
    if (!server.isDirectListening()) {
        std::fprintf(stderr, "direct-advertise-probe: %s\n", qPrintable(server.lastErrorText()));
        return 1;
    }
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (server.advertisedServiceName().isEmpty()) return;
        poll.stop();
        std::printf("advertised %s %u %s\n", server.advertisedServiceName().toUtf8().constData(), server.directListeningPort(),
                    text.toLatin1().constData());
        std::fflush(stdout);
    });
    poll.start(50);
    return app.exec();
}
