// The local-network listener: plain TCP for the paired phone, advertised on the local network with
// the Mac's identity. Its connections may use only the direct channel's routes (the router sees to
// that); here they are limited per peer and must send their head in time.

#include "server/api_server.h"

#include "platform/failures.h"
#include "platform/files.h"
#include "platform/host_name.h"
#include "platform/logging.h"
#include "platform/zeroconf/advertiser.h"
#include "server/listener.h"

#include <QPointer>
#include <QTimer>

using server::ApiServer;

// Does nothing while a listener is open. A failed listen leaves m_directListener null, so a later
// call can try again.
void ApiServer::startDirectListener() {
    if (m_directListener) return;
    auto* listener = new server::Listener(this, true);
    if (!listener->listen(m_directSettings.address, m_directSettings.port)) {
        // The text is read from the listener, so it has to be built before the delete.
        const QString description = platform::failures::socketText(*listener);
        delete listener;
        setLastError(QStringLiteral("Direktverbindung im lokalen Netz konnte nicht gestartet werden: ") + description);
        return;
    }
    // The captured pointer is compared with the current one so that a late error from a replaced
    // listener cannot tear down its successor. The listener is sending this signal itself, hence
    // deleteLater instead of delete. Uploads, attachments and the prune timer are left alone, so
    // open transfers still expire on time.
    connect(listener, &QTcpServer::acceptError, this, [this, listener](QAbstractSocket::SocketError error) {
        if (m_directListener != listener) return;
        setLastError(QStringLiteral("Direktverbindung im lokalen Netz fehlgeschlagen: ") + platform::failures::socketText(error));
        m_directListener = nullptr;
        ++m_directListenerGeneration;
        if (m_advertiser) m_advertiser->withdraw();
        listener->close();
        listener->deleteLater();
    });
    m_directListener = listener;
    ++m_directListenerGeneration;

    // Created once and kept across stops; connecting again on every start would prune several
    // times per tick.
    if (!m_directPruneTimer) {
        m_directPruneTimer = new QTimer(this);
        connect(m_directPruneTimer, &QTimer::timeout, this, &ApiServer::pruneDirectTransfers);
    }
    m_directPruneTimer->start(m_directSettings.pruneInterval);
    advertiseDirectListener();
}

void ApiServer::advertiseDirectListener() {
    if (!m_directListener || !m_directSettings.advertise || !m_identityProvider) return;
    const quint64 generation = m_directListenerGeneration;
    const quint16 port = m_directListener->serverPort();
    QPointer<ApiServer> self(this);
    // The lambda captures nothing because it is destroyed when this method returns, while the
    // coroutine may still be suspended. Parameters are copied into the coroutine's frame and live
    // as long as it does.
    auto advertise = [](QPointer<ApiServer> self, server::direct::IdentityProvider provider, quint64 generation,
                        quint16 port) -> QCoro::Task<void> {
        QCoro::Task<platform::Expected<QString>> loading = provider();
        const platform::Expected<QString> identity = co_await loading;
        // While the identity loaded, the server may have gone or the listener changed. Started at
        // generation 1, stopped (2) and started again (3), the result for 1 is dropped here, and
        // its port with it.
        if (!self || self->m_directListenerGeneration != generation || !self->m_directListener) co_return;
        if (!identity) {
            qCWarning(lcServer).noquote() << QStringLiteral("The local-network listener is not advertised: %1").arg(identity.errorMessage());
            co_return;
        }
        const auto& hostName = self->m_directSettings.hostName;
        // A hostName function that returns nothing leads to the fallback name, not to
        // localizedName().
        QString name = (hostName ? hostName() : platform::host::localizedName()).value_or(QString::fromLatin1(server::direct::kFallbackServiceName));
        if (name.trimmed().isEmpty()) name = QString::fromLatin1(server::direct::kFallbackServiceName);
        // Dots separate labels in DNS names: "Studio.local" becomes "Studio-local".
        name.replace(QLatin1Char('.'), QLatin1Char('-'));
        if (!self->m_advertiser) self->m_advertiser = new platform::zeroconf::Advertiser(self);
        platform::zeroconf::Service service;
        service.name = name;
        service.type = QString::fromLatin1(server::direct::kServiceType);
        service.port = port;
        service.txt.append({QByteArray(server::direct::kIdentityTxtKey), identity->toUtf8()});
        self->m_advertiser->advertise(service);
    };
    // The task is dropped on purpose: a QCoro task starts at once and runs on without its handle.
    advertise(self, m_identityProvider, generation, port);
}

void ApiServer::setIdentityProvider(server::direct::IdentityProvider provider) {
    m_identityProvider = std::move(provider);
    // Makes up for a start that had no provider yet; a service already registered keeps its
    // identity.
    if (m_directListener && (!m_advertiser || !m_advertiser->isRegistered())) advertiseDirectListener();
}

void ApiServer::stopDirectListener() {
    if (m_directStopTimer) m_directStopTimer->stop();
    if (m_directListener) {
        // Connections it accepted stay open until they finish.
        m_directListener->close();
        m_directListener->deleteLater();
        m_directListener = nullptr;
        ++m_directListenerGeneration;
    }
    // Outside the check above, because after an accept error the listener is already null while
    // transfers remain.
    if (m_advertiser) m_advertiser->withdraw();
    if (m_directPruneTimer) m_directPruneTimer->stop();
    // Attachments are only forgotten and their files stay, whereas an upload's directory is
    // deleted with its entry.
    directAttachments.clear();
    for (const auto& upload : std::as_const(directUploads)) (void)platform::files::removeTree(upload.directory);
    directUploads.clear();
}

// With a configured port of 0 this is the port the system chose.
quint16 ApiServer::directListeningPort() const { return m_directListener ? m_directListener->serverPort() : 0; }

QString ApiServer::advertisedServiceName() const { return m_advertiser ? m_advertiser->registeredName() : QString(); }

void ApiServer::pruneDirectTransfers() {
    const QDateTime current = now();
    for (auto it = directUploads.begin(); it != directUploads.end();) {
        if (it->expiresAt <= current) {
            (void)platform::files::removeTree(it->directory);
            // erase returns the next entry, so only the other branch advances.
            it = directUploads.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = directAttachments.begin(); it != directAttachments.end();) {
        if (it->expiresAt <= current) it = directAttachments.erase(it);
        else ++it;
    }
}
