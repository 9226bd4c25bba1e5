/*
 * Gives the plain link model operations that finish at once without changing state or emitting a
 * notice, and a server switch that only changes a flag.
 */
#include "ui/shared/runtime_link.h"

namespace ui {

QCoro::Task<void> RuntimeLink::refreshLanguageModels() { co_return; }
QCoro::Task<void> RuntimeLink::startSubscriptionSignIn() { co_return; }
QCoro::Task<void> RuntimeLink::signOutOfSubscription() { co_return; }
QCoro::Task<void> RuntimeLink::refreshTranscriptionModelStatuses() { co_return; }
QCoro::Task<void> RuntimeLink::downloadTranscriptionModel(QString) { co_return; }
QCoro::Task<void> RuntimeLink::deleteTranscriptionModel(QString) { co_return; }

void RuntimeLink::setServerRunning(bool running) {
    // Edits a copy, so setPairing can compare it with the current state and stay silent when the
    // flag is unchanged.
    PairingState next = m_pairing;
    next.serverRunning = running;
    setPairing(next);
}

}  // namespace ui
