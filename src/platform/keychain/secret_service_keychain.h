#pragma once
// The desktop keychain over the Secret Service of the session bus (GNOME-Schlüsselbund, KWallet,
// KeePassXC), through libsecret. Items carry the attributes "service" and "account" under the
// application's own schema and go into the default collection.

#include "platform/keychain/keychain.h"

#include <QMutex>

namespace platform {

class SecretServiceKeychain final : public Keychain {
public:
    SecretServiceKeychain();
    ~SecretServiceKeychain() override;

    Expected<std::optional<QByteArray>> get(const QString& service, const QString& account) override;
    Status set(const QString& service, const QString& account, const QByteArray& secret) override;
    Status remove(const QString& service, const QString& account) override;

    // Opens the secret service's libraries now, on the calling thread, rather than at the first
    // call; false when one is missing (every call then fails with the reason).
    static bool openLibraries();

    // Drops the cached bus connection (a restarted session bus or keychain service is found anew).
    static void disconnect();

private:
    QMutex m_mutex;  // libsecret's blocking calls run one at a time
};

}  // namespace platform
