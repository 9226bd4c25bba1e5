#pragma once
// Pushes to the paired phone through the relay service: a processing job's end ("completed",
// "failed") and the settings' test message. Each call takes the pairing in effect at that moment;
// without one it fails with the unpaired text and sends nothing.

#include "pairing/records.h"
#include "platform/result.h"
#include "processing/processing_push.h"

#include <QCoroTask>
#include <functional>
#include <optional>

namespace pairing {

class RelayProcessingPush final : public processing::ProcessingPush {
public:
    using PairingSource = std::function<std::optional<DirectPairingConfiguration>()>;
    explicit RelayProcessingPush(PairingSource pairing) : m_pairing(std::move(pairing)) {}

    QCoro::Task<platform::Status> send(QUuid recordingID, QString eventType) override;
    // The event "test" without a recording.
    QCoro::Task<platform::Status> sendTest();

private:
    QCoro::Task<platform::Status> push(std::optional<QUuid> recordingID, QString eventType);
    PairingSource m_pairing;
};

}  // namespace pairing
