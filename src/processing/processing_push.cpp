/*
 * Holds the process-wide push sender in one shared slot and answers with a sender that fails every
 * push while the slot is empty.
 */
#include "processing/processing_push.h"

namespace processing {
namespace {

class NotPaired final : public ProcessingPush {
public:
    QCoro::Task<platform::Status> send(QUuid, QString) override { co_return platform::fail(notPairedMessage()); }
};

// A function-local static, ready whichever translation unit asks first.
std::shared_ptr<ProcessingPush>& installed() {
    static std::shared_ptr<ProcessingPush> push;
    return push;
}

}  // namespace

QString notPairedMessage() { return QStringLiteral("Es ist kein iPhone mit diesem Computer gekoppelt."); }

ProcessingPush& processingPush() {
    static NotPaired notPaired;
    auto& p = installed();
    return p ? *p : notPaired;
}

void installProcessingPush(std::shared_ptr<ProcessingPush> push) { installed() = std::move(push); }

}  // namespace processing
