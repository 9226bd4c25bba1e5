/*
 * Keeps secrets in a hash keyed by the pair of service and account, and fails on request through
 * two switches. Every method takes the same mutex, so the store and its switches can be used from
 * several threads.
 */
#include "common/memory_keychain.h"

#include <QMutexLocker>

namespace testing_support {

using platform::Expected;
using platform::Keychain;
using platform::Status;

Expected<std::optional<QByteArray>> InMemoryKeychain::get(const QString& service, const QString& account) {
    QMutexLocker lock(&m_mutex);
    if (!m_available) return unavailableError(false);
    auto it = m_items.constFind(qMakePair(service, account));
    // An absent item is a success holding an empty optional, so callers can tell it from a
    // failure.
    if (it == m_items.constEnd()) return std::optional<QByteArray>();
    return std::optional<QByteArray>(*it);
}

Status InMemoryKeychain::set(const QString& service, const QString& account, const QByteArray& secret) {
    QMutexLocker lock(&m_mutex);
    if (!m_available) return unavailableError(true);
    // Unavailability is checked first, so it decides the error when both switches are off.
    if (!m_writable) return failedError();
    m_items.insert(qMakePair(service, account), secret);
    return {};
}

Status InMemoryKeychain::remove(const QString& service, const QString& account) {
    QMutexLocker lock(&m_mutex);
    if (!m_available) return unavailableError(false);
    if (!m_writable) return failedError();
    m_items.remove(qMakePair(service, account));
    return {};
}

void InMemoryKeychain::setAvailable(bool available) {
    QMutexLocker lock(&m_mutex);
    m_available = available;
}

void InMemoryKeychain::setWritable(bool writable) {
    QMutexLocker lock(&m_mutex);
    m_writable = writable;
}

int InMemoryKeychain::itemCount() const {
    QMutexLocker lock(&m_mutex);
    return static_cast<int>(m_items.size());
}

void InMemoryKeychain::clear() {
    QMutexLocker lock(&m_mutex);
    m_items.clear();
}

std::shared_ptr<InMemoryKeychain> useInMemoryKeychain() {
    auto keychain = std::make_shared<InMemoryKeychain>();
    // The caller gets the object installed here, so it can flip the switches while other code uses
    // the keychain.
    Keychain::setShared(keychain);
    return keychain;
}

}  // namespace testing_support
