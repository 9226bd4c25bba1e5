#pragma once
// Secrets (API keys, sign-in tokens, pairing secrets, profile keys) live in the desktop keychain,
// filed under a service and an account. The application uses the Secret Service of the desktop
// session; tests install one of their own (Keychain::setShared). When no keychain is reachable,
// storing fails with a clear error: a secret is never written anywhere else.

#include "platform/result.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

namespace platform {

class Keychain {
public:
    // Error codes carried in platform::Error::code.
    static constexpr const char* kUnavailable = "keychain_unavailable";  // no Secret Service reachable
    static constexpr const char* kLocked = "keychain_locked";            // locked, and unlocking was refused
    static constexpr const char* kFailed = "keychain_failed";            // any other failure

    virtual ~Keychain() = default;

    // The stored secret; std::nullopt when nothing is stored; an error when the keychain cannot
    // be asked.
    virtual Expected<std::optional<QByteArray>> get(const QString& service, const QString& account) = 0;
    // Stores the secret, replacing an existing one of the same service and account.
    virtual Status set(const QString& service, const QString& account, const QByteArray& secret) = 0;
    // Removes the secret; a missing item is not an error.
    virtual Status remove(const QString& service, const QString& account) = 0;

    // The stored secret as UTF-8 text; none when nothing is stored, the keychain cannot be read
    // or the bytes are not valid UTF-8.
    std::optional<QString> text(const QString& service, const QString& account);

    // The keychain of the application: the Secret Service unless another one was installed.
    static Keychain& shared();
    static std::shared_ptr<Keychain> sharedPointer();
    // Installs `keychain` as the shared one (tests; nullptr restores the Secret Service).
    static void setShared(std::shared_ptr<Keychain> keychain);

    // A few German words naming why a call failed ("kein Schlüsselbund-Dienst erreichbar"), for
    // messages of callers that name the failed item themselves.
    static QString shortReason(const Error& error);

    // The German messages of the three failures, for the backends.
    static Error unavailableError(bool storing);
    // The same with another reason: the secret service's library is missing.
    static Error unavailableError(bool storing, const QString& reason);
    static Error lockedError();
    static Error failedError();
};

}  // namespace platform
