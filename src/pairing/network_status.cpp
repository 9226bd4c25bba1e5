#include "pairing/network_status.h"

#include "llm/command_runner.h"
#include "platform/async.h"
#include "platform/text.h"
#include "server/relay/timing.h"

#include <QFileInfo>
#include <QTimer>
#include <algorithm>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

namespace pairing {

bool isTunnelInterface(const QString& name) {
    for (const char* prefix : {"utun", "tun", "tailscale", "wg"}) {
        if (name.startsWith(QLatin1String(prefix))) return true;
    }
    return false;
}

bool isReachableInterface(const QString& name) {
    for (const char* prefix : {"en", "eth", "wl"}) {
        if (name.startsWith(QLatin1String(prefix))) return true;
    }
    return isTunnelInterface(name);
}

bool compareInterfaceAddresses(const InterfaceAddress& a, const InterfaceAddress& b) {
    const bool aTunnel = isTunnelInterface(a.interface), bTunnel = isTunnelInterface(b.interface);
    if (aTunnel != bTunnel) return aTunnel;
    if (a.interface != b.interface) return a.interface < b.interface;
    return a.address < b.address;
}

QList<InterfaceAddress> selectLocalAddresses(const QList<SystemInterfaceAddress>& list) {
    QList<InterfaceAddress> addresses;
    for (const SystemInterfaceAddress& entry : list) {
        if (!entry.ipv4 || entry.loopback) continue;
        if (!isReachableInterface(entry.interface)) continue;
        if (entry.ipv4->startsWith(QLatin1String("169.254."))) continue;
        const bool seen = std::any_of(addresses.cbegin(), addresses.cend(), [&](const InterfaceAddress& a) { return a.address == *entry.ipv4; });
        if (!seen) addresses.append({entry.interface, *entry.ipv4});
    }
    std::stable_sort(addresses.begin(), addresses.end(), compareInterfaceAddresses);
    return addresses;
}

QList<InterfaceAddress> localIPv4Addresses() {
    ifaddrs* head = nullptr;
    if (::getifaddrs(&head) != 0 || !head) return {};
    QList<SystemInterfaceAddress> list;
    for (const ifaddrs* entry = head; entry; entry = entry->ifa_next) {
        SystemInterfaceAddress item;
        item.interface = QString::fromUtf8(entry->ifa_name);
        item.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET) {
            char host[NI_MAXHOST + 1] = {};
            if (::getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, NI_MAXHOST, nullptr, 0, NI_NUMERICHOST) == 0) {
                item.ipv4 = QString::fromUtf8(host);
            }
        }
        list.append(item);
    }
    ::freeifaddrs(head);
    return selectLocalAddresses(list);
}

QCoro::Task<DirectNetworkStatus> directNetworkStatus(std::optional<QString> tailscale) {
    DirectNetworkStatus status;
    auto reading = [] { return localIPv4Addresses(); };
    status.localAddresses = co_await platform::runBlocking(reading);

    const std::optional<QString> program =
        tailscale ? (QFileInfo(*tailscale).isFile() && QFileInfo(*tailscale).isExecutable() ? tailscale : std::nullopt)
                  : findExecutable(QStringLiteral("tailscale"));
    if (!program) {
        status.message = QStringLiteral("Tailscale nicht installiert; lokale Netzwerkadressen können trotzdem verwendet werden.");
        co_return status;
    }
    // A query that hangs must not hold the status back: after its time it is stopped.
    auto cancellation = std::make_shared<llm::CommandProcessCancellation>();
    auto timedOut = std::make_shared<bool>(false);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [cancellation, timedOut] {
        *timedOut = true;
        cancellation->cancel();
    });
    deadline.start(server::relay::pairingTiming().tailscaleTimeout);
    QCoro::Task<platform::Expected<llm::LocalCommandResult>> running =
        runCommand(*program, {QStringLiteral("ip"), QStringLiteral("-4")}, std::nullopt, std::chrono::milliseconds(0), cancellation);
    const auto result = co_await running;
    deadline.stop();
    if (*timedOut) {
        status.message = QStringLiteral("Tailscale antwortet nicht.");
        co_return status;
    }
    if (!result) {
        status.message = result.errorMessage();
        co_return status;
    }
    for (const QString& line : platform::text::splitLines(QString::fromUtf8(result->standardOutput))) {
        const QString trimmed = platform::text::trimmed(line);
        if (!trimmed.isEmpty()) status.tailscaleAddresses.append(trimmed);
    }
    status.message = status.tailscaleAddresses.isEmpty() ? QStringLiteral("Tailscale ist installiert, aber nicht verbunden.")
                                                         : QStringLiteral("Tailscale-Verbindung verfügbar.");
    co_return status;
}

}  // namespace pairing
