#pragma once
// The push that tells the paired phone a processing job has ended. The pairing's relay client
// installs the sender; until then every push fails as it does without a paired phone.

#include "platform/result.h"

#include <QCoroTask>
#include <QString>
#include <QUuid>
#include <memory>

namespace processing {

// What a push without a paired phone fails with.
QString notPairedMessage();

class ProcessingPush {
public:
    virtual ~ProcessingPush() = default;
    // One event ("completed", "failed") of a recording; the failure's description when it fails.
    virtual QCoro::Task<platform::Status> send(QUuid recordingID, QString eventType) = 0;
};

// The sender in use; never null.
ProcessingPush& processingPush();
// Installs a sender for the rest of the run (nullptr restores the one of an unpaired computer).
void installProcessingPush(std::shared_ptr<ProcessingPush> push);

}  // namespace processing
