#include "platform/keychain/keychain.h"

#include "platform/keychain/secret_service_keychain.h"

#include <QMutex>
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

}  // namespace platform
