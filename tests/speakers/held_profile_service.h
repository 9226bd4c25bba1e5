#pragma once
// Holds the voice-profile service for a test, as a slow piece of work (an archive export, say)
// would: a piece of the test's own runs on the service and waits there until it is let go, so
// that every piece asked for after it waits behind it. The service runs its pieces one after the
// other in the order they were asked for, so nothing of the service itself is needed for this.
// The held piece counts among the service's pending operations.

#include "speakers/profile_service.h"

#include <QSemaphore>
#include <thread>
#include <utility>

namespace testing_support {

class HeldProfileService {
public:
    // Returns once the held piece runs on the service (after whatever was asked for before it).
    explicit HeldProfileService(speakers::ProfileService& service = speakers::ProfileService::shared()) {
        // Asked for from a thread of its own, which waits for the piece's end; the caller's thread
        // goes on once the piece runs.
        m_asker = std::thread([this, &service] {
            auto hold = [this] {
                m_running.release();
                m_gate.acquire();
            };
            service.runAndWait(hold);
        });
        m_running.acquire();
    }
    ~HeldProfileService() {
        release();
        m_asker.join();
    }
    HeldProfileService(const HeldProfileService&) = delete;
    HeldProfileService& operator=(const HeldProfileService&) = delete;

    // Lets the held piece end and what waits behind it run.
    void release() {
        if (!std::exchange(m_released, true)) m_gate.release();
    }

private:
    QSemaphore m_running;
    QSemaphore m_gate;
    bool m_released = false;
    std::thread m_asker;
};

}  // namespace testing_support
