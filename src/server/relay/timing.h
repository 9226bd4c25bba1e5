#pragma once
// Every interval and time-out of the pairing and the relay in one place, with the values the
// application runs with; tests shorten them. And the clock the relay code reads (tests set it).

#include <QDateTime>
#include <chrono>
#include <functional>

namespace server::relay {

struct PairingTiming {
    // A request to the handshake and relay service; the two deletions of a pairing.
    std::chrono::milliseconds requestTimeout{15000};
    std::chrono::milliseconds deletionTimeout{60000};
    // How often a local offer looks for its claim, and a relay offer asks the service.
    std::chrono::milliseconds localClaimInterval{500};
    std::chrono::milliseconds relayPollInterval{3000};
    // Between two heartbeats of a pairing.
    std::chrono::milliseconds heartbeatInterval{30000};
    // Changes of the network path this close together count as one.
    std::chrono::milliseconds pathChangeSettling{500};
    // The Tailscale address query.
    std::chrono::milliseconds tailscaleTimeout{10000};
    // The relay inbox: idle (local mode, no relay pairing), without a running local server, after a
    // rate limit and after any other failure; the long poll's wait between passes, in seconds.
    std::chrono::milliseconds relayIdleSleep{10000};
    std::chrono::milliseconds relayServerMissingSleep{5000};
    std::chrono::milliseconds relayRateLimitBackoff{60000};
    std::chrono::milliseconds relayFailureBackoff{2000};
    int relayLongPollWait = 25;
};

const PairingTiming& pairingTiming();
void setPairingTiming(const PairingTiming& timing);

// An access token with this much time or less left is refreshed before use.
inline constexpr qint64 kAccessTokenRefreshMarginSeconds = 60;

// Now, as the relay code sees it: the system's time unless a test installed a clock.
QDateTime now();
void setClock(std::function<QDateTime()> clock);

}  // namespace server::relay
