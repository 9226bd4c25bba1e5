#include "platform/keychain/keychain.h"

#include "platform/keychain/secret_service_keychain.h"

#include <QMutexLocker>
#include <QStringDecoder>
#include <vector>

namespace platform {

namespace {
QMutex g_sharedMutex;
std::shared_ptr<Keychain> g_shared;
// Keychains replaced by setShared stay alive, so a reference handed out by shared() never dangles.
std::vector<std::shared_ptr<Keychain>> g_retired;
}  // namespace

std::optional<QString> Keychain::text(const QString& service, const QString& account) {
    auto stored = get(service, account);
    if (!stored.ok() || !stored->has_value()) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString result = decoder.decode(**stored);
    if (decoder.hasError()) return std::nullopt;
    return result;
}

std::shared_ptr<Keychain> Keychain::sharedPointer() {
    QMutexLocker lock(&g_sharedMutex);
    if (!g_shared) g_shared = std::make_shared<SecretServiceKeychain>();
    return g_shared;
}

Keychain& Keychain::shared() { return *sharedPointer(); }

void Keychain::setShared(std::shared_ptr<Keychain> keychain) {
    QMutexLocker lock(&g_sharedMutex);
    if (g_shared) g_retired.push_back(std::move(g_shared));
    g_shared = std::move(keychain);
}

std::shared_ptr<InMemoryKeychain> Keychain::useInMemory() {
    auto keychain = std::make_shared<InMemoryKeychain>();
    setShared(keychain);
    return keychain;
}

Error Keychain::unavailableError(bool storing) {
    return unavailableError(storing, QStringLiteral("Es läuft kein Schlüsselbund-Dienst (Secret Service, etwa GNOME-Schlüsselbund oder "
                                                    "KWallet) in dieser Sitzung."));
}

Error Keychain::unavailableError(bool storing, const QString& reason) {
    if (storing) {
        return Error(QStringLiteral("Das Geheimnis konnte nicht im Schlüsselbund gespeichert werden: ") + reason,
                     QString::fromLatin1(kUnavailable));
    }
    return Error(QStringLiteral("Der Schlüsselbund ist nicht erreichbar: ") + reason, QString::fromLatin1(kUnavailable));
}

QString Keychain::shortReason(const Error& error) {
    if (error.code == QLatin1String(kUnavailable)) return QStringLiteral("kein Schlüsselbund-Dienst erreichbar");
    if (error.code == QLatin1String(kLocked)) return QStringLiteral("Schlüsselbund gesperrt");
    return QStringLiteral("Fehler des Schlüsselbunds");
}

Error Keychain::lockedError() {
    return Error(QStringLiteral("Der Schlüsselbund ist gesperrt und wurde nicht entsperrt."), QString::fromLatin1(kLocked));
}

Error Keychain::failedError() {
    return Error(QStringLiteral("Der Schlüsselbund hat den Zugriff mit einem Fehler beendet."), QString::fromLatin1(kFailed));
}

// ---- In memory -------------------------------------------------------------------------------

Expected<std::optional<QByteArray>> InMemoryKeychain::get(const QString& service, const QString& account) {
    QMutexLocker lock(&m_mutex);
    if (!m_available) return unavailableError(false);
    auto it = m_items.constFind(qMakePair(service, account));
    if (it == m_items.constEnd()) return std::optional<QByteArray>();
    return std::optional<QByteArray>(*it);
}

Status InMemoryKeychain::set(const QString& service, const QString& account, const QByteArray& secret) {
    QMutexLocker lock(&m_mutex);
    if (!m_available) return unavailableError(true);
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

}  // namespace platform
