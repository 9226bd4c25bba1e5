#pragma once
// The one object through which the application knows whether a phone is paired: it holds the
// pairing in effect, publishes the pairing state the screens show, restores a stored pairing at
// start, shows a pairing offer as a QR code and waits for the phone's claim, keeps a relay pairing
// alive with heartbeats, and removes a pairing on request or when the phone revokes it. Bound to
// the main thread; keychain work runs on the work pool.
//
// Offers come in two variants, chosen by "macClient.connectionMode": "local" shows an offer that
// the phone claims at the server's local-network listener (controller.cpp); anything else
// publishes the offer on the relay service under the relay account and polls the service for the
// claim (relay_offers.cpp). Each offer has a generation number and clears what it left at the
// server (its offer, claim and pending token) only while those are still its own. The keep-alive
// (keep_alive.cpp) sends a heartbeat at once, every 30 s and on every change of the network path.

#include "pairing/identity.h"
#include "pairing/records.h"
#include "platform/result.h"
#include "server/direct/channel.h"

#include <QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>

namespace server {
class ApiServer;
}
namespace platform {
class NetworkPathMonitor;
}

namespace pairing {

class RelayInbox;

class DirectPairingController : public QObject {
    Q_OBJECT
public:
    enum class StateKind { waiting, connecting, connected, error, idle, generating };

    struct State {
        StateKind kind = StateKind::idle;
        QDateTime date;  // waiting: the offer's expiry
        QString text;    // connecting and connected: the phone's name; error: the message

        static State waiting(const QDateTime& expiry) { return {StateKind::waiting, expiry, {}}; }
        static State connecting(const QString& name) { return {StateKind::connecting, {}, name}; }
        static State connected(const QString& name) { return {StateKind::connected, {}, name}; }
        static State error(const QString& message) { return {StateKind::error, {}, message}; }
        static State idle() { return {}; }
        static State generating() { return {StateKind::generating, {}, {}}; }

        // The German status line the screens show.
        QString statusText() const;
        bool operator==(const State& o) const;
    };

    explicit DirectPairingController(QObject* parent = nullptr);
    ~DirectPairingController() override;

    // ---- Published state ---------------------------------------------------------------------------
    const State& state() const { return m_state; }
    const std::optional<QImage>& qrImage() const { return m_qrImage; }
    const std::optional<DirectPairingQRPayload>& qrPayload() const { return m_qrPayload; }
    const std::optional<QDateTime>& lastHeartbeat() const { return m_lastHeartbeat; }
    // No heartbeat request goes out before this (set when the service asked to slow down).
    const std::optional<QDateTime>& heartbeatRetryAfter() const { return m_heartbeatRetryAfter; }
    const std::optional<QString>& lastHeartbeatError() const { return m_lastHeartbeatError; }
    bool pairingSessionExpired() const { return m_pairingSessionExpired; }
    bool pairingRestoreCompleted() const { return m_pairingRestoreCompleted; }

    // The pairing in effect; paired exactly while there is one.
    const std::optional<DirectPairingConfiguration>& pairingConfiguration() const { return m_configuration; }
    bool isPaired() const { return m_configuration.has_value(); }

    // ---- Operations --------------------------------------------------------------------------------
    // Links the controller to the server once, after the server has started: the server learns
    // the pairing in effect, how offers are sealed and the identity it advertises; the stored
    // pairing is restored.
    void attach(server::ApiServer& server);
    QCoro::Task<void> restorePairing(server::ApiServer& server);
    // Ends any earlier offer and shows a new QR code (in the "local" mode: an offer on the local
    // network, claimed at the server's local-network listener).
    void startPairing(server::ApiServer& server);
    // Ends the offer and clears its QR code; the state becomes idle unless a phone is connected.
    void cancelPairingOffer();
    // Forgets the pairing: the server refuses the phone's token from now on.
    void unpair(server::ApiServer& server);
    // The phone revoked the pairing over the direct channel: the pairing goes, and a fresh offer
    // is made at the attached server.
    void localPairingRevoked();
    // The keep-alive: a heartbeat now, then every 30 s and on every change of the network path.
    void startHeartbeatMonitoring();
    void stopHeartbeatMonitoring();
    bool isHeartbeatMonitoring() const { return m_heartbeatTask != nullptr; }
    // One heartbeat; every outcome ends in the published fields.
    QCoro::Task<void> heartbeatOnce();

    // The device identity, loaded (or made) once per controller.
    QCoro::Task<platform::Expected<DirectPairingIdentity>> loadIdentity();

    // Waits for every pairing write and deletion still on its way to the keychain and the
    // settings (at the end of the process).
    void finishPendingWrites();
    // Serves the phone's requests that arrive through the relay, for the pairing in effect.
    RelayInbox& relayInbox() { return *m_relayInbox; }

Q_SIGNALS:
    // After a published value changed.
    void changed();

private:
    struct Offer;
    struct PendingPersist;
    struct HeartbeatLoop;

    void setState(const State& state);
    void setQR(std::optional<DirectPairingQRPayload> payload, std::optional<QImage> image);
    // Publishes the offer's payload and its QR code and waits for the phone; the payload stays
    // published when the image cannot be made.
    platform::Status showOffer(const DirectPairingQRPayload& payload);
    void setConfiguration(std::optional<DirectPairingConfiguration> configuration);
    void deleteStoredPairing();
    void track(QFuture<void> work);

    static QCoro::Task<void> runRestore(QPointer<DirectPairingController> self, QPointer<server::ApiServer> server);
    static QCoro::Task<void> createOffer(QPointer<DirectPairingController> self, QPointer<server::ApiServer> server, QString macName,
                                         std::shared_ptr<Offer> offer);
    static QCoro::Task<void> awaitLocalClaim(QPointer<DirectPairingController> self, QPointer<server::ApiServer> server,
                                             DirectPairingQRPayload payload, std::shared_ptr<Offer> offer);
    static QCoro::Task<void> createLocalOffer(QPointer<DirectPairingController> self, QPointer<server::ApiServer> server, QString macName,
                                              std::shared_ptr<Offer> offer);
    static QCoro::Task<void> createRelayOffer(QPointer<DirectPairingController> self, QPointer<server::ApiServer> server, QString macName,
                                              std::shared_ptr<Offer> offer);
    static QCoro::Task<void> awaitRelayClaim(QPointer<DirectPairingController> self, QPointer<server::ApiServer> server,
                                             DirectPairingQRPayload payload, std::shared_ptr<Offer> offer);
    // The offer ends with `error` unless it was cancelled; what it left at the server is cleared.
    static void failOffer(QPointer<DirectPairingController> self, server::ApiServer* server, const Offer& offer, const QString& message);
    static QCoro::Task<void> runHeartbeats(QPointer<DirectPairingController> self, std::shared_ptr<HeartbeatLoop> loop);
    static QCoro::Task<void> sendHeartbeat(QPointer<DirectPairingController> self);
    static QCoro::Task<void> backfillPeerName(QPointer<DirectPairingController> self, DirectPairingConfiguration configuration);
    template <class T>
    void publish(T& field, const T& value);
    static QCoro::Task<platform::Status> persistPairing(QPointer<DirectPairingController> self, DirectPairingMetadata metadata,
                                                        DirectPairingSecrets secrets);
    static QCoro::Task<std::optional<DirectPairingConfiguration>> loadStoredPairing(QPointer<DirectPairingController> self);
    static QCoro::Task<platform::Expected<QString>> advertisedIdentity(QPointer<DirectPairingController> self);
    // Clears what the offer left at the server, where it is still this offer's.
    static void releaseOffer(server::ApiServer* server, const Offer& offer);

    State m_state;
    std::optional<QImage> m_qrImage;
    std::optional<DirectPairingQRPayload> m_qrPayload;
    std::optional<QDateTime> m_lastHeartbeat;
    std::optional<QDateTime> m_heartbeatRetryAfter;
    std::optional<QString> m_lastHeartbeatError;
    bool m_pairingSessionExpired = false;
    bool m_pairingRestoreCompleted = true;
    std::optional<DirectPairingConfiguration> m_configuration;
    std::shared_ptr<const server::direct::PairingKeys> m_keys;
    std::optional<DirectPairingIdentity> m_identity;
    std::optional<QFuture<platform::Expected<DirectPairingIdentity>>> m_identityLoading;
    std::shared_ptr<Offer> m_pollingTask;
    quint64 m_offerGeneration = 0;
    std::shared_ptr<HeartbeatLoop> m_heartbeatTask;
    std::unique_ptr<platform::NetworkPathMonitor> m_pathMonitor;
    QPointer<server::ApiServer> m_relayServer;
    RelayInbox* m_relayInbox = nullptr;  // a child
    QList<QFuture<void>> m_pendingDeletions;
    QList<std::shared_ptr<PendingPersist>> m_pendingPersists;
};

}  // namespace pairing
