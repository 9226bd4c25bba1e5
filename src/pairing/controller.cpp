/*
 * Runs the pairing of one phone with this computer: it restores a stored pairing, shows a QR code
 * for a new one, waits for the phone's claim, stores the result and removes it again. The server
 * holds the pending offer, the claim and the access tokens, while the controller holds the
 * configuration, the channel keys and the state the screens show. Long steps are coroutines that
 * hold QPointers and look at them again after each wait, since controller or server may be gone by
 * then. Every offer carries its own cancellation and clears only what it put on the server itself.
 * Keychain work runs on a pool, and the destructor waits for what is still being written.
 */
#include "pairing/controller.h"
#include "pairing/relay_inbox.h"

#include "pairing/controller_parts.h"
#include "pairing/handshake.h"
#include "pairing/keys.h"
#include "pairing/qr_image.h"
#include "platform/async.h"
#include "platform/host_name.h"
#include "platform/logging.h"
#include "platform/network_path.h"
#include "platform/settings.h"
#include "platform/uuid.h"
#include "server/api_server.h"
#include "server/relay/handshake_client.h"
#include "server/relay/timing.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <utility>

using server::ApiServer;

namespace pairing {

using server::relay::isLocalConnectionMode;

// A pairing on its way into storage: the secrets go to the keychain first, then the metadata.
struct DirectPairingController::PendingPersist {
    // The entry is shared by persistPairing() and finishPendingWrites(), and either may be the
    // first to see this future finish.
    QFuture<platform::Status> secrets;
    DirectPairingMetadata metadata;
    bool metadataHandled = false;

    // The first caller decides and later calls do nothing, so the metadata is written at most
    // once. If saving the secrets failed, it is not written at all.
    void writeMetadata(const platform::Status& secretsSaved) {
        if (metadataHandled) return;
        metadataHandled = true;
        if (secretsSaved) DirectPairingStore::saveMetadata(metadata);
    }
};

// ---- State ----------------------------------------------------------------------------------------

QString DirectPairingController::State::statusText() const {
    switch (kind) {
    case StateKind::waiting:
        return QStringLiteral("Warte auf iPhone \u2026");
    case StateKind::connecting:
        return QStringLiteral("Relay-Verbindung mit ") + text + QStringLiteral(" wird aufgebaut \u2026");
    case StateKind::connected:
        return QStringLiteral("Verbunden mit ") + text;
    case StateKind::error:
        return text;
    case StateKind::idle:
        return QStringLiteral("Kein iPhone gekoppelt");
    case StateKind::generating:
        return QStringLiteral("QR-Code wird erzeugt \u2026");
    }
    return {};
}

// Compares only the field that the kind uses. Two waiting states with different expiry times
// differ, so a fresh offer is signalled, while two idle states are equal whatever else they hold.
bool DirectPairingController::State::operator==(const State& o) const {
    if (kind != o.kind) return false;
    switch (kind) {
    case StateKind::waiting:
        return date == o.date;
    case StateKind::connecting:
    case StateKind::connected:
    case StateKind::error:
        return text == o.text;
    case StateKind::idle:
    case StateKind::generating:
        return true;
    }
    return false;
}

// The inbox gets a function rather than a copy, so each time it asks it sees the pairing as it is
// at that moment.
DirectPairingController::DirectPairingController(QObject* parent)
    : QObject(parent), m_relayInbox(new RelayInbox([this] { return m_configuration; }, this)) {}

DirectPairingController::~DirectPairingController() {
    // The inbox reads this controller's pairing. As a child it would go only after this
    // controller's members, and what its stop resumes could read the pairing once it is gone.
    delete std::exchange(m_relayInbox, nullptr);
    if (m_pollingTask) m_pollingTask->cancellation.cancel();
    stopHeartbeatMonitoring();
    // Blocks until the keychain work has finished. Without it, a pairing whose secrets are still
    // being saved would be left without its metadata and could not be restored at the next start.
    finishPendingWrites();
}

template <class T>
void DirectPairingController::publish(T& field, const T& value) {
    if (field == value) return;
    field = value;
    Q_EMIT changed();
}
// The template's body is visible only in this file, so each field type published from elsewhere
// needs an instantiation here.
template void DirectPairingController::publish(std::optional<QDateTime>&, const std::optional<QDateTime>&);
template void DirectPairingController::publish(std::optional<QString>&, const std::optional<QString>&);
template void DirectPairingController::publish(bool&, const bool&);

void DirectPairingController::setState(const State& state) {
    if (m_state == state) return;
    m_state = state;
    Q_EMIT changed();
}

// Unlike setState() this does not compare and emits changed() on each call, also when both values
// were empty already.
void DirectPairingController::setQR(std::optional<DirectPairingQRPayload> payload, std::optional<QImage> image) {
    m_qrImage = std::move(image);
    m_qrPayload = std::move(payload);
    Q_EMIT changed();
}

// Publishes the payload first without an image, then again with it. On failure the state stays as
// it was and the error goes back to the caller, who releases the offer and shows the message.
platform::Status DirectPairingController::showOffer(const DirectPairingQRPayload& payload) {
    setQR(payload, std::nullopt);
    std::optional<QImage> image = pairing::qrImage(payload);
    if (!image) return DirectPairingError::server(QStringLiteral("Der QR-Code konnte auf diesem Computer nicht erzeugt werden.")).error();
    setQR(payload, std::move(image));
    setState(State::waiting(QDateTime::fromMSecsSinceEpoch(payload.expiresAt, Qt::UTC)));
    return {};
}

void DirectPairingController::setConfiguration(std::optional<DirectPairingConfiguration> configuration) {
    // Whether a phone is paired is published too: a pairing removed while the state stays the
    // same (revoked with an offer open) must still reach the screens.
    m_configuration = std::move(configuration);
    // The keys are derived only here, so they always belong to the current configuration and are
    // null when there is none.
    m_keys = m_configuration ? channelKeys(*m_configuration) : nullptr;
    Q_EMIT changed();
}

// ---- Attaching and restoring ------------------------------------------------------------------------

void DirectPairingController::attach(ApiServer& server) {
    m_relayServer = &server;
    QPointer<DirectPairingController> self(this);
    // The server keeps these callbacks and may call them after the controller is gone, so they
    // hold a QPointer instead of `this`. The pairing is read at call time, which means a later
    // setConfiguration() needs no new provider.
    server.pairingConfigurationProvider = [self]() -> std::optional<server::direct::Pairing> {
        if (!self || !self->m_configuration) return std::nullopt;
        return server::direct::Pairing{self->m_configuration->metadata.sessionID, self->m_configuration->accessToken, self->m_keys};
    };
    server.onLocalPairingRevoked = [self] {
        if (self) self->localPairingRevoked();
    };
    server.setOfferKeys(offerKeys());
    server.setIdentityProvider([self] { return advertisedIdentity(self); });
    // Stays false until runRestore() has ended, so that "not paired" can be told from "not known
    // yet".
    m_pairingRestoreCompleted = false;
    Q_EMIT changed();
    // The restore runs as a task of its own once the caller has returned, like everything the
    // screens wait for.
    QPointer<ApiServer> target(&server);
    QMetaObject::invokeMethod(this, [self, target] { runRestore(self, target); }, Qt::QueuedConnection);
}

QCoro::Task<void> DirectPairingController::runRestore(QPointer<DirectPairingController> self, QPointer<ApiServer> server) {
    if (!self || !server) co_return;
    QCoro::Task<void> restoring = self->restorePairing(*server);
    co_await restoring;
    if (!self) co_return;
    // Also reached when nothing was stored or the secrets could not be read: it says that the
    // restore is over, not that a phone is paired.
    self->m_pairingRestoreCompleted = true;
    Q_EMIT self->changed();
}

QCoro::Task<std::optional<DirectPairingConfiguration>> DirectPairingController::loadStoredPairing(QPointer<DirectPairingController> self) {
    // The settings are read here on the main thread; the keychain on the work pool.
    const auto metadata = DirectPairingStore::loadMetadata();
    if (!metadata) co_return std::nullopt;
    // Only versions 2 and 3 can be restored. A stored version 1 or 4 is deleted, metadata at once
    // and secrets on the pool, and counts as no pairing.
    if (metadata->protocolVersion != 2 && metadata->protocolVersion != 3) {
        DirectPairingStore::deleteMetadata();
        QFuture<void> deletion = onPool([] { DirectPairingStore::deleteSecrets(); });
        // Tracked so that the destructor waits for the deletion. Without a controller it runs on
        // untracked.
        if (self) self->track(deletion);
        co_return std::nullopt;
    }
    QFuture<std::optional<DirectPairingSecrets>> reading = onPool([] { return DirectPairingStore::loadSecrets(); });
    const std::optional<DirectPairingSecrets> secrets = co_await reading;
    // Metadata alone is not a pairing. It is left in the settings here, so a keychain that cannot
    // be read now can still succeed at the next start.
    if (!secrets) co_return std::nullopt;
    co_return DirectPairingConfiguration::make(*metadata, *secrets);
}

QCoro::Task<void> DirectPairingController::restorePairing(ApiServer& server) {
    QPointer<DirectPairingController> self(this);
    QPointer<ApiServer> guard(&server);
    QCoro::Task<std::optional<DirectPairingConfiguration>> loading = loadStoredPairing(self);
    std::optional<DirectPairingConfiguration> configuration = co_await loading;
    if (!self) co_return;
    setConfiguration(configuration);
    // The configuration is published even if the server has gone meanwhile, but `server` must not
    // be touched below unless the guard still holds.
    if (!configuration || !guard) co_return;
    // The token is active before the state says connected, so nobody who reacts to changed() finds
    // the server without it.
    server.security().activeAccessToken = configuration->accessToken;
    server.security().pendingAccessToken.reset();
    setState(State::connected(configuration->metadata.peerName.value_or(QStringLiteral("iPhone"))));
    startHeartbeatMonitoring();
    // "iPhone" above is only shown and not stored, so the missing name is still looked for here.
    if (!configuration->metadata.peerName) backfillPeerName(self, *configuration);
}

// ---- Identity ---------------------------------------------------------------------------------------

QCoro::Task<platform::Expected<DirectPairingIdentity>> DirectPairingController::loadIdentity() {
    if (m_identity) co_return *m_identity;
    QPointer<DirectPairingController> self(this);
    // One load at a time: two loads that both find no identity would each make one.
    if (!m_identityLoading || m_identityLoading->isFinished()) m_identityLoading = onPool([] { return DirectPairingIdentity::loadOrCreate(); });
    // A copy of the future, because another call may put a new one into the member while this one
    // waits.
    QFuture<platform::Expected<DirectPairingIdentity>> loading = *m_identityLoading;
    platform::Expected<DirectPairingIdentity> identity = co_await loading;
    // Only a success is kept. After a failure m_identity stays empty and the finished future is
    // replaced, so the next call tries again.
    if (self && identity) self->m_identity = *identity;
    co_return identity;
}

QCoro::Task<platform::Expected<QString>> DirectPairingController::advertisedIdentity(QPointer<DirectPairingController> self) {
    if (!self) co_return platform::fail(QStringLiteral("Die Kopplung ist nicht verfügbar."));
    QCoro::Task<platform::Expected<DirectPairingIdentity>> loading = self->loadIdentity();
    const auto identity = co_await loading;
    if (!identity) co_return identity.error();
    co_return identity->signingPublicText();
}

// ---- Offers -----------------------------------------------------------------------------------------

void DirectPairingController::startPairing(ApiServer& server) {
    // Comes first, so the previous offer is cancelled and its code gone even if the server turns
    // out not to run.
    cancelPairingOffer();
    m_relayServer = &server;
    if (!server.isRunning()) {
        setState(State::error(QStringLiteral("Der Server auf diesem Computer ist nicht aktiv. Bitte zuerst den Server starten.")));
        return;
    }
    const QString macName = platform::host::localizedName().value_or(QStringLiteral("Mac"));
    setState(State::generating());
    // Each attempt gets an Offer of its own. The coroutine of an earlier attempt keeps its old
    // object and finds that one cancelled, whatever m_pollingTask points to by now.
    m_pollingTask = std::make_shared<Offer>();
    m_pollingTask->generation = ++m_offerGeneration;
    createOffer(QPointer<DirectPairingController>(this), QPointer<ApiServer>(&server), macName, m_pollingTask);
}

// Withdraws the code and the server's pending entry at once. The offer's access token is left to
// its coroutine, which takes it back through releaseOffer() when it next wakes.
void DirectPairingController::cancelPairingOffer() {
    if (m_pollingTask) m_pollingTask->cancellation.cancel();
    m_pollingTask.reset();
    if (m_relayServer) {
        m_relayServer->pendingLocalPairing.reset();
        m_relayServer->localPairingClaim.reset();
    }
    setQR(std::nullopt, std::nullopt);
    // A phone that is already paired stays connected when an offer is cancelled.
    if (m_state.kind != StateKind::connected) setState(State::idle());
}

// Clears only entries that carry this offer's ID. If offer A is cancelled and B is already pending
// when A's coroutine wakes, the IDs differ and B stays. Calling it twice, or before the offer has
// an ID or token, does nothing.
void DirectPairingController::releaseOffer(ApiServer* server, const Offer& offer) {
    if (!server) return;
    if (offer.offerID) {
        if (server->pendingLocalPairing && server->pendingLocalPairing->offerID == *offer.offerID) server->pendingLocalPairing.reset();
        if (server->localPairingClaim && server->localPairingClaim->offerID == *offer.offerID) server->localPairingClaim.reset();
    }
    // A newer offer may already have issued its own token; only this offer's is taken back.
    if (offer.accessToken && server->security().pendingAccessToken == offer.accessToken) server->security().pendingAccessToken.reset();
}

void DirectPairingController::failOffer(QPointer<DirectPairingController> self, ApiServer* server, const Offer& offer, const QString& message) {
    releaseOffer(server, offer);
    // A cancelled offer is cleaned up silently: its message would otherwise overwrite the state of
    // the offer that replaced it.
    if (self && !offer.isCancelled()) self->setState(State::error(message));
}

// The connection mode is read once, when the offer starts, and a change after that affects only
// the next offer.
QCoro::Task<void> DirectPairingController::createOffer(QPointer<DirectPairingController> self, QPointer<ApiServer> server, QString macName,
                                                       std::shared_ptr<Offer> offer) {
    if (!self || !server) co_return;
    if (isLocalConnectionMode()) {
        QCoro::Task<void> offering = createLocalOffer(self, server, macName, offer);
        co_await offering;
    } else {
        QCoro::Task<void> offering = createRelayOffer(self, server, macName, offer);
        co_await offering;
    }
}

QCoro::Task<void> DirectPairingController::createLocalOffer(QPointer<DirectPairingController> self, QPointer<ApiServer> server, QString macName,
                                                            std::shared_ptr<Offer> offer) {
    // Captures by reference are fine here because the lambda lives in the coroutine's frame
    // together with everything it refers to.
    const auto failed = [&](const platform::Error& error) { failOffer(self, server, *offer, error.message); };
    QCoro::Task<platform::Expected<DirectPairingIdentity>> loading = self->loadIdentity();
    const auto identity = co_await loading;
    // Loading the identity may have taken a while, so everything is checked again before anything
    // is put on the server.
    if (!self || !server || offer->isCancelled()) co_return releaseOffer(server, *offer);
    if (!identity) co_return failed(identity.error());

    const auto secret = makePairingSecret();
    if (!secret) co_return failed(secret.error());
    const QString offerID = platform::uuid::toText(platform::uuid::make()).toLower();
    const QString token = server->security().issuePendingToken();
    // Recorded in the offer right after the token is issued, so that each later failure can take
    // it back.
    offer->offerID = offerID;
    offer->accessToken = token;
    const QDateTime expiresAt = server->now().addSecs(server::direct::kLocalOfferLifetimeSeconds);
    server->pendingLocalPairing = server::direct::PendingLocalPairing{offerID, *secret, token, macName, expiresAt};
    // A claim left by an earlier code must not be there when polling starts.
    server->localPairingClaim.reset();

    DirectPairingQRPayload payload;
    payload.version = 3;
    payload.offerID = offerID;
    payload.secret = *secret;
    payload.macRudoreKey = identity->agreementPublicText();
    payload.macIdentityKey = identity->signingPublicText();
    // The same instant the server was given, in milliseconds, so phone and server agree on when
    // the code ends.
    payload.expiresAt = expiresAt.toMSecsSinceEpoch();
    payload.macName = macName;
    payload.transportMode = QStringLiteral("local");
    if (auto shown = self->showOffer(payload); !shown) co_return failed(shown.error());
    QCoro::Task<void> waiting = awaitLocalClaim(self, server, payload, offer);
    co_await waiting;
}

// Polls the server until the phone claims the code, then stores the pairing, reads it back and
// publishes it. The offer can be cancelled only while polling.
QCoro::Task<void> DirectPairingController::awaitLocalClaim(QPointer<DirectPairingController> self, QPointer<ApiServer> server,
                                                           DirectPairingQRPayload payload, std::shared_ptr<Offer> offer) {
    const QDateTime expiry = QDateTime::fromMSecsSinceEpoch(payload.expiresAt, Qt::UTC);
    std::optional<server::direct::LocalPairingClaim> claim;
    for (;;) {
        if (!self || !server) co_return;
        // Expiry is tested before the claim, so a claim first seen at or after the expiry time is
        // not accepted.
        if (offer->isCancelled() || expiry <= server->now()) {
            releaseOffer(server, *offer);
            if (!offer->isCancelled()) self->setState(State::error(kExpiredText));
            co_return;
        }
        if (server->localPairingClaim && server->localPairingClaim->offerID == payload.offerID) {
            // A copy, because the server clears its claim when the offer is released and may
            // itself be gone before the name is used at the end.
            claim = server->localPairingClaim;
            break;
        }
        // The result is not needed: the top of the loop checks cancellation, expiry and both
        // pointers again.
        QCoro::Task<bool> sleeping = platform::sleepFor(server::relay::pairingTiming().localClaimInterval, offer->cancellation.token());
        co_await sleeping;
    }

    // The phone has claimed the code: it is used up and no longer shown.
    self->setQR(std::nullopt, std::nullopt);
    // From here on the pairing is stored and published even if the offer is cancelled meanwhile.
    DirectPairingMetadata metadata;
    // Marks a pairing made locally. unpair() contacts the relay service only for version 2.
    metadata.protocolVersion = 3;
    metadata.sessionID = claim->sessionID;
    metadata.macName = claim->serverName;
    metadata.macRudoreKey = payload.macRudoreKey;
    metadata.macIdentityKey = payload.macIdentityKey;
    metadata.peerName = claim->deviceName;
    // Goes through whole seconds, so the stored time has no fraction.
    metadata.pairedAt = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    // A local pairing has no identifier from a relay, so one is made from "local-" and a new UUID.
    // The secret and token are those of the offer.
    const DirectPairingSecrets secrets{QStringLiteral("local-") + platform::uuid::toText(platform::uuid::make()), payload.secret,
                                       offer->accessToken.value_or(QString()), std::nullopt};
    QCoro::Task<platform::Status> persisting = persistPairing(self, metadata, secrets);
    const platform::Status persisted = co_await persisting;
    if (!self) co_return;
    if (!persisted) co_return self->setState(State::error(persisted.errorMessage()));

    // Reads the pairing back instead of using the values at hand, so what is published is what the
    // next start would load.
    QCoro::Task<std::optional<DirectPairingConfiguration>> loading = loadStoredPairing(self);
    const std::optional<DirectPairingConfiguration> stored = co_await loading;
    if (!self) co_return;
    self->setConfiguration(stored);
    if (!stored) {
        co_return self->setState(State::error(DirectPairingError::server(QStringLiteral("Lokales Pairing konnte nicht gespeichert werden.")).errorDescription()));
    }
    if (server) {
        // The offer's token was stored with the secrets and becomes the active one before the
        // state turns to connected.
        server->security().activeAccessToken = stored->accessToken;
        server->security().pendingAccessToken.reset();
        releaseOffer(server, *offer);
    }
    self->setState(State::connected(claim->deviceName));
}

QCoro::Task<platform::Status> DirectPairingController::persistPairing(QPointer<DirectPairingController> self, DirectPairingMetadata metadata,
                                                                      DirectPairingSecrets secrets) {
    auto pending = std::make_shared<PendingPersist>();
    pending->metadata = metadata;
    // The secrets first: metadata without its secrets would describe a pairing that cannot work.
    pending->secrets = onPool([secrets] { return DirectPairingStore::saveSecrets(secrets); });
    // Listed while the save runs, so that the destructor can finish it if the controller goes
    // first.
    if (self) self->m_pendingPersists.append(pending);
    QFuture<platform::Status> saving = pending->secrets;
    const platform::Status saved = co_await saving;
    // Runs even when the controller is gone. If finishPendingWrites() was faster, the flag in the
    // entry makes this a no-op.
    pending->writeMetadata(saved);
    if (self) self->m_pendingPersists.removeAll(pending);
    // Reports only how saving the secrets went. awaitLocalClaim() finds missing metadata when it
    // loads the pairing again.
    co_return saved;
}

// ---- Removing a pairing -----------------------------------------------------------------------------

void DirectPairingController::unpair(ApiServer& server) {
    m_relayServer = &server;
    // A pairing made through the relay service is also ended there, best effort and unawaited.
    if (m_configuration && m_configuration->metadata.protocolVersion == 2 && !isLocalConnectionMode()) {
        // Has to come before setConfiguration() below, which drops the data this request needs.
        handshake::deletePairing(*m_configuration);
    }
    cancelPairingOffer();
    stopHeartbeatMonitoring();
    server.security().activeAccessToken.reset();
    server.security().pendingAccessToken.reset();
    setConfiguration(std::nullopt);
    deleteStoredPairing();
    // Needed although cancelPairingOffer() also sets idle, because that leaves a connected state
    // alone.
    setState(State::idle());
}

// Called by the server through the callback set in attach(). It removes the pairing on this side
// and goes straight on to a new offer if a server is known.
void DirectPairingController::localPairingRevoked() {
    stopHeartbeatMonitoring();
    setConfiguration(std::nullopt);
    setState(State::idle());
    deleteStoredPairing();
    // The phone can pair again at once, with a fresh code: no code is shown twice.
    if (m_relayServer) startPairing(*m_relayServer);
    else setQR(std::nullopt, std::nullopt);
}

void DirectPairingController::deleteStoredPairing() {
    // The settings key goes at once, so a session item the keychain fails to delete is not
    // restored at the next start; the keychain item follows on the work pool. The identity stays.
    DirectPairingStore::deleteMetadata();
    // Tracked, so that quitting right after unpairing still waits for the keychain.
    track(onPool([] { DirectPairingStore::deleteSecrets(); }));
}

void DirectPairingController::track(QFuture<void> work) {
    // Finished deletions are dropped on each call, so the list holds only those still running and
    // the new one.
    m_pendingDeletions.removeIf([](const QFuture<void>& f) { return f.isFinished(); });
    m_pendingDeletions.append(work);
}

// Blocks the calling thread. Saves come first, since their metadata can be written only once the
// result is known, then deletions. The settings are synced last to include both.
void DirectPairingController::finishPendingWrites() {
    for (const auto& pending : std::as_const(m_pendingPersists)) {
        pending->secrets.waitForFinished();
        // The waiting coroutine may not resume in time, so the metadata is written here on its
        // behalf.
        pending->writeMetadata(pending->secrets.result());
    }
    m_pendingPersists.clear();
    for (QFuture<void>& deletion : m_pendingDeletions) deletion.waitForFinished();
    m_pendingDeletions.clear();
    platform::Settings::shared().sync();
}

}  // namespace pairing
