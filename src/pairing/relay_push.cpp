/*
 * Sends both kinds of push through one private coroutine, which asks for the current pairing,
 * hands it to relay::sendNotification and turns a relay error into a platform status.
 */
#include "pairing/relay_push.h"

#include "pairing/relay_transport.h"

namespace pairing {

QCoro::Task<platform::Status> RelayProcessingPush::push(std::optional<QUuid> recordingID, QString eventType) {
    // An empty source function is treated like a missing pairing instead of being called.
    const auto configuration = m_pairing ? m_pairing() : std::nullopt;
    if (!configuration) co_return platform::fail(processing::notPairedMessage());
    // Success can also mean nothing was sent: sendNotification returns without error for a pairing
    // with another service.
    QCoro::Task<RelayResult<void>> sending = relay::sendNotification(*configuration, recordingID, eventType);
    auto sent = co_await sending;
    if (!sent) co_return sent.error().toError();
    co_return {};
}

QCoro::Task<platform::Status> RelayProcessingPush::send(QUuid recordingID, QString eventType) {
    QCoro::Task<platform::Status> pushing = push(recordingID, std::move(eventType));
    co_return co_await pushing;
}

QCoro::Task<platform::Status> RelayProcessingPush::sendTest() {
    QCoro::Task<platform::Status> pushing = push(std::nullopt, QStringLiteral("test"));
    co_return co_await pushing;
}

}  // namespace pairing
