// The keep-alive: while a phone is paired through the relay service, this computer tells the
// handshake server every 30 s, and at once after every change of the network path, that it is
// still there. The outcome goes into the published fields; a failed heartbeat never removes the
// pairing. A pairing on the local network (protocol 3), and any pairing in the local mode, sends
// nothing and counts as healthy.

#include "pairing/controller.h"

#include "pairing/controller_parts.h"
#include "pairing/handshake.h"
#include "platform/network_path.h"
#include "server/relay/handshake_client.h"
#include "server/relay/timing.h"

namespace pairing {

namespace {

QString slowDownText() {
    return QStringLiteral("Der Handshake-Server drosselt gerade Anfragen. Die Verbindung wird nach der angegebenen Wartezeit erneut geprüft.");
}
QString sessionUnknownText() { return QStringLiteral("Die Handshake-Sitzung ist abgelaufen. Bitte ein neues Pairing per QR-Code durchführen."); }
QString sessionRefusedText() { return QStringLiteral("Der Handshake-Server akzeptiert diese Kopplung nicht mehr. Bitte neu koppeln."); }

}  // namespace

void DirectPairingController::startHeartbeatMonitoring() {
    stopHeartbeatMonitoring();
    publish(m_lastHeartbeatError, std::optional<QString>());
    publish(m_pairingSessionExpired, false);
    m_heartbeatRetryAfter.reset();

    QPointer<DirectPairingController> self(this);
    m_pathMonitor = std::make_unique<platform::NetworkPathMonitor>(server::relay::pairingTiming().pathChangeSettling);
    connect(m_pathMonitor.get(), &platform::NetworkPathMonitor::pathChanged, this, [self] { sendHeartbeat(self); });

    m_heartbeatTask = std::make_shared<HeartbeatLoop>();
    runHeartbeats(self, m_heartbeatTask);
}

void DirectPairingController::stopHeartbeatMonitoring() {
    if (m_heartbeatTask) m_heartbeatTask->cancellation.cancel();
    m_heartbeatTask.reset();
    m_pathMonitor.reset();
}

QCoro::Task<void> DirectPairingController::runHeartbeats(QPointer<DirectPairingController> self, std::shared_ptr<HeartbeatLoop> loop) {
    // The first heartbeat goes out at once; the interval counts from the end of the previous one.
    while (self && !loop->cancellation.isCancelled()) {
        QCoro::Task<void> beating = sendHeartbeat(self);
        co_await beating;
        if (!self || loop->cancellation.isCancelled()) co_return;
        QCoro::Task<bool> sleeping = platform::sleepFor(server::relay::pairingTiming().heartbeatInterval, loop->cancellation.token());
        co_await sleeping;
    }
}

QCoro::Task<void> DirectPairingController::heartbeatOnce() {
    QCoro::Task<void> beating = sendHeartbeat(QPointer<DirectPairingController>(this));
    co_await beating;
}

QCoro::Task<void> DirectPairingController::sendHeartbeat(QPointer<DirectPairingController> self) {
    if (!self || !self->m_configuration) co_return;
    const DirectPairingConfiguration configuration = *self->m_configuration;
    if (server::relay::isLocalConnectionMode() || configuration.metadata.protocolVersion == 3) {
        self->m_heartbeatRetryAfter.reset();
        self->publish(self->m_lastHeartbeat, std::optional<QDateTime>(server::relay::now()));
        self->publish(self->m_lastHeartbeatError, std::optional<QString>());
        self->publish(self->m_pairingSessionExpired, false);
        co_return;
    }
    if (self->m_heartbeatRetryAfter && *self->m_heartbeatRetryAfter > server::relay::now()) co_return;

    QCoro::Task<RelayResult<DirectPairingHeartbeatResponse>> asking = handshake::heartbeat(configuration, QString::fromLatin1(handshake::kMacSide));
    const auto answer = co_await asking;
    if (!self) co_return;
    if (answer) {
        self->m_heartbeatRetryAfter.reset();
        self->publish(self->m_lastHeartbeat, std::optional<QDateTime>(server::relay::now()));
        self->publish(self->m_lastHeartbeatError, std::optional<QString>());
        self->publish(self->m_pairingSessionExpired, false);
        co_return;
    }
    const RelayError& error = answer.error();
    if (const auto* pairingError = error.pairingError(); pairingError && pairingError->kind == DirectPairingError::Kind::rateLimited) {
        self->m_heartbeatRetryAfter = server::relay::now().addMSecs(static_cast<qint64>(pairingError->retryAfterSeconds * 1000));
        self->publish(self->m_lastHeartbeatError, std::optional<QString>(slowDownText()));
        co_return;
    }
    const bool unknown = error.isServer(QStringLiteral("pairing_session_not_found"));
    if (unknown || error.isServer(QStringLiteral("unauthorized"))) {
        const QString text = unknown ? sessionUnknownText() : sessionRefusedText();
        self->publish(self->m_pairingSessionExpired, true);
        self->publish(self->m_lastHeartbeatError, std::optional<QString>(text));
        // While a QR code is on screen the new offer keeps its state.
        if (!self->m_qrPayload) self->setState(State::error(text));
        co_return;
    }
    self->publish(self->m_lastHeartbeatError, std::optional<QString>(QStringLiteral("Handshake-Prüfung fehlgeschlagen: ") + error.description()));
}

QCoro::Task<void> DirectPairingController::backfillPeerName(QPointer<DirectPairingController> self, DirectPairingConfiguration configuration) {
    if (!self) co_return;
    QCoro::Task<RelayResult<DirectPairingStatusResponse>> asking = handshake::sessionStatus(configuration, 0);
    const auto status = co_await asking;
    if (!self || !status || !status->rudore.client) co_return;
    const QString name = status->rudore.client->name;
    if (!DirectPairingStore::updatePeerName(configuration.metadata.sessionID, name)) co_return;
    QCoro::Task<std::optional<DirectPairingConfiguration>> loading = loadStoredPairing(self);
    const auto stored = co_await loading;
    if (!self || !stored || !self->m_configuration || self->m_configuration->metadata.sessionID != stored->metadata.sessionID) co_return;
    self->setConfiguration(stored);
    self->setState(State::connected(name));
}

}  // namespace pairing
