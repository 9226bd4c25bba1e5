#pragma once
// A keychain that lives only as long as the process, in place of the desktop's Secret Service:
// every test program installs one (test_main.cpp), so no test reaches the user's keychain, and a
// test can make it unreachable or refuse writes to see how callers handle that.

#include "platform/keychain/keychain.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QPair>
#include <QString>
#include <memory>
#include <optional>

namespace testing_support {

class InMemoryKeychain final : public platform::Keychain {
public:
    platform::Expected<std::optional<QByteArray>> get(const QString& service, const QString& account) override;
    platform::Status set(const QString& service, const QString& account, const QByteArray& secret) override;
    platform::Status remove(const QString& service, const QString& account) override;

    // While unavailable, every call fails like a keychain without a running service.
    void setAvailable(bool available);
    // Only writes fail (reads keep working), like a keychain that refuses new items.
    void setWritable(bool writable);
    int itemCount() const;
    void clear();

private:
    mutable QMutex m_mutex;
    QHash<QPair<QString, QString>, QByteArray> m_items;
    bool m_available = true;
    bool m_writable = true;
};

// Installs a fresh in-memory keychain as the shared one and returns it.
std::shared_ptr<InMemoryKeychain> useInMemoryKeychain();

}  // namespace testing_support
