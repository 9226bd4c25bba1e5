#include "server/relay/relay_account.h"

#include "platform/async.h"
#include "platform/coding.h"
#include "platform/dates.h"
#include "server/relay/handshake_client.h"
#include "server/relay/keychain_items.h"
#include "server/relay/timing.h"

#include <QHash>
#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <memory>

namespace server::relay {

namespace {

constexpr QLatin1StringView kSignInFirst{"Melde dich in den Relay-Kontoeinstellungen an, bevor du ein Pairing startest."};

QString accountService() { return keychainService(kRelayAccountServiceSuffix); }
QString accountAccount() { return QString::fromLatin1(kRelayAccountAccount); }

// The answer to set-up, sign-in, invitation, device token and refresh.
struct TokenAnswer {
    RelayAccountInfo account;
    QString accessToken;
    QString refreshToken;
    QString accessExpiresAt;
    QString refreshExpiresAt;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("account", &TokenAnswer::account), coding::field("accessToken", &TokenAnswer::accessToken),
                          coding::field("refreshToken", &TokenAnswer::refreshToken),
                          coding::field("accessExpiresAt", &TokenAnswer::accessExpiresAt),
                          coding::field("refreshExpiresAt", &TokenAnswer::refreshExpiresAt)};
    }
};

struct InvitationList {
    QList<RelayInvitation> invitations;
    static constexpr auto codingFields() { return std::tuple{coding::field("invitations", &InvitationList::invitations)}; }
};

struct AccountList {
    QList<RelayAccountInfo> accounts;
    static constexpr auto codingFields() { return std::tuple{coding::field("accounts", &AccountList::accounts)}; }
};

// The absolute text of a relay base URL, as the credentials record it.
QString absoluteText(const QUrl& url) { return url.toString(QUrl::FullyEncoded); }

template <class T>
RelayResult<T> decodeAnswer(const QByteArray& body) {
    auto decoded = coding::decodeBytes<T>(body);
    if (!decoded) return RelayError(decoded.error());
    return std::move(*decoded);
}

// One refresh of an address's access token while others wait for its outcome.
class RefreshFlight : public QObject {
    Q_OBJECT
public:
    std::shared_ptr<std::optional<RelayResult<QString>>> outcome = std::make_shared<std::optional<RelayResult<QString>>>();
Q_SIGNALS:
    void finished();
};

QHash<QString, QPointer<RefreshFlight>>& flights() {
    static QHash<QString, QPointer<RefreshFlight>> value;
    return value;
}

QCoro::Task<RelayResult<QString>> refresh(QUrl relayBaseURL, QString refreshToken) {
    QCoro::Task<RelayResult<QByteArray>> asking = sendJSON(appendingPath(relayBaseURL, QStringLiteral("api/v1/auth/refresh")), "POST",
                                                           QJsonObject{{QStringLiteral("refreshToken"), refreshToken}});
    const auto body = co_await asking;
    if (!body) co_return body.error();
    QCoro::Task<RelayResult<RelayAccountCredentials>> storing = storeTokenResponse(*body, relayBaseURL);
    const auto stored = co_await storing;
    if (!stored) co_return stored.error();
    co_return stored->accessToken;
}

QCoro::Task<RelayResult<RelayAccountCredentials>> signIn(QUrl relayBaseURL, QString route, QJsonObject body) {
    QCoro::Task<RelayResult<QByteArray>> asking = sendJSON(appendingPath(relayBaseURL, route), "POST", body);
    const auto answer = co_await asking;
    if (!answer) co_return answer.error();
    QCoro::Task<RelayResult<RelayAccountCredentials>> storing = storeTokenResponse(*answer, relayBaseURL);
    co_return co_await storing;
}

// An administrator's request with the account's (possibly refreshed) access token.
QCoro::Task<RelayResult<QByteArray>> administer(QUrl relayBaseURL, QString route, QByteArray method, std::optional<QJsonObject> body) {
    QCoro::Task<RelayResult<QString>> authorizing = validAccessToken(relayBaseURL);
    const auto token = co_await authorizing;
    if (!token) co_return token.error();
    QCoro::Task<RelayResult<QByteArray>> asking = sendJSON(appendingPath(relayBaseURL, route), method, body, *token);
    co_return co_await asking;
}

}  // namespace

// ---- Stored credentials -------------------------------------------------------------------------

std::optional<RelayAccountCredentials> RelayAccountCredentials::load() {
    const auto item = keychainReadData(accountService(), accountAccount());
    if (!item) return std::nullopt;
    coding::Options options;
    options.acceptFractionalSeconds = true;
    auto credentials = coding::decodeBytes<RelayAccountCredentials>(*item, options);
    if (!credentials) return std::nullopt;
    return std::move(*credentials);
}

platform::Status RelayAccountCredentials::save(const RelayAccountCredentials& credentials) {
    auto bytes = coding::encodeBytes(credentials);
    if (!bytes) return bytes.error();
    return keychainSaveData(*bytes, accountService(), accountAccount());
}

void RelayAccountCredentials::remove() { keychainDelete(accountService(), accountAccount()); }

QCoro::Task<std::optional<RelayAccountCredentials>> loadRelayAccount() {
    auto reading = [] { return RelayAccountCredentials::load(); };
    co_return co_await platform::runBlocking(reading);
}

QCoro::Task<void> removeRelayAccount() {
    auto removing = [] { RelayAccountCredentials::remove(); };
    co_await platform::runBlocking(removing);
}

QCoro::Task<RelayResult<RelayAccountCredentials>> storeTokenResponse(QByteArray body, QUrl relayBaseURL) {
    auto answer = decodeAnswer<TokenAnswer>(body);
    if (!answer) co_return answer.error();
    const auto accessExpiresAt = platform::dates::parseIso8601(answer->accessExpiresAt, true);
    const auto refreshExpiresAt = platform::dates::parseIso8601(answer->refreshExpiresAt, true);
    if (!accessExpiresAt || !refreshExpiresAt) co_return RelayError(DirectPairingError::invalidEncryptedPayload());
    RelayAccountCredentials credentials{absoluteText(relayBaseURL), answer->account, answer->accessToken, answer->refreshToken,
                                        *accessExpiresAt, *refreshExpiresAt};
    auto saving = [credentials] { return RelayAccountCredentials::save(credentials); };
    const platform::Status saved = co_await platform::runBlocking(saving);
    if (!saved) co_return RelayError(saved.error());
    co_return credentials;
}

// ---- Obtaining tokens ---------------------------------------------------------------------------

QCoro::Task<RelayResult<RelayAccountCredentials>> setupAccount(QUrl relayBaseURL, QString setupCode, QString username, QString password) {
    QCoro::Task<RelayResult<RelayAccountCredentials>> signing =
        signIn(relayBaseURL, QStringLiteral("api/v1/auth/setup"),
               QJsonObject{{QStringLiteral("setupCode"), setupCode}, {QStringLiteral("username"), username}, {QStringLiteral("password"), password}});
    co_return co_await signing;
}

QCoro::Task<RelayResult<RelayAccountCredentials>> login(QUrl relayBaseURL, QString username, QString password) {
    QCoro::Task<RelayResult<RelayAccountCredentials>> signing =
        signIn(relayBaseURL, QStringLiteral("api/v1/auth/login"), QJsonObject{{QStringLiteral("username"), username}, {QStringLiteral("password"), password}});
    co_return co_await signing;
}

QCoro::Task<RelayResult<RelayAccountCredentials>> redeemInvitation(QUrl relayBaseURL, QString invitationCode, QString username,
                                                                   QString password) {
    QCoro::Task<RelayResult<RelayAccountCredentials>> signing =
        signIn(relayBaseURL, QStringLiteral("api/v1/auth/redeem"),
               QJsonObject{{QStringLiteral("invitationCode"), invitationCode}, {QStringLiteral("username"), username},
                           {QStringLiteral("password"), password}});
    co_return co_await signing;
}

QCoro::Task<RelayResult<RelayDeviceAuthorizationStart>> startDeviceAuthorization(QUrl relayBaseURL) {
    QCoro::Task<RelayResult<QByteArray>> asking = sendJSON(appendingPath(relayBaseURL, QStringLiteral("api/v1/auth/device/start")), "POST", QJsonObject());
    const auto body = co_await asking;
    if (!body) co_return body.error();
    co_return decodeAnswer<RelayDeviceAuthorizationStart>(*body);
}

QCoro::Task<RelayResult<std::optional<RelayAccountCredentials>>> pollDeviceToken(QUrl relayBaseURL, QString deviceCode) {
    // Its own request and check: a refusal here is the approval's state, not a rate limit.
    platform::http::Request request;
    request.method = "POST";
    request.url = appendingPath(relayBaseURL, QStringLiteral("api/v1/auth/device/token"));
    request.timeout = pairingTiming().requestTimeout;
    request.addHeader("Content-Type", "application/json");
    request.body = QJsonDocument(QJsonObject{{QStringLiteral("deviceCode"), deviceCode}}).toJson(QJsonDocument::Compact);
    QCoro::Task<platform::Expected<platform::http::Response>> sending = platform::http::send(platform::http::network(), request);
    const auto response = co_await sending;
    if (!response) co_return RelayError(response.error());
    if (response->status < 0) co_return RelayError(DirectPairingError::server(QStringLiteral("Relay-Anmeldung: keine gültige Serverantwort.")));
    if (response->isSuccess()) {
        QCoro::Task<RelayResult<RelayAccountCredentials>> storing = storeTokenResponse(response->body, relayBaseURL);
        auto stored = co_await storing;
        if (!stored) co_return stored.error();
        co_return std::optional<RelayAccountCredentials>(std::move(*stored));
    }
    const QJsonDocument document = QJsonDocument::fromJson(response->body);
    const QJsonValue error = document.isObject() ? document.object().value(QStringLiteral("error")) : QJsonValue();
    if (error.isString() && error.toString() == QLatin1String("authorization_pending")) co_return std::optional<RelayAccountCredentials>();
    if (error.isString()) co_return RelayError(DirectPairingError::server(error.toString()));
    co_return RelayError(DirectPairingError::server(QStringLiteral("HTTP ") + QString::number(response->status)));
}

QCoro::Task<RelayResult<QString>> validAccessToken(QUrl relayBaseURL) {
    QCoro::Task<std::optional<RelayAccountCredentials>> loading = loadRelayAccount();
    const std::optional<RelayAccountCredentials> stored = co_await loading;
    const QString address = absoluteText(relayBaseURL);
    if (!stored || stored->relayURL.compare(address, Qt::CaseInsensitive) != 0) {
        co_return RelayError(DirectPairingError::server(kSignInFirst));
    }
    if (stored->accessExpiresAt > now().addSecs(kAccessTokenRefreshMarginSeconds)) co_return stored->accessToken;

    // A refresh token may be spent by the first refresh: a second one at the same time would be
    // refused and could end the sign-in. Later callers wait for the one under way.
    const QString key = address.toLower();
    if (QPointer<RefreshFlight> flight = flights().value(key)) {
        auto outcome = flight->outcome;
        co_await qCoro(flight.data(), &RefreshFlight::finished);
        if (*outcome) co_return **outcome;
        co_return RelayError(DirectPairingError::server(kSignInFirst));
    }
    auto* flight = new RefreshFlight;
    flights().insert(key, flight);
    QCoro::Task<RelayResult<QString>> refreshing = refresh(relayBaseURL, stored->refreshToken);
    RelayResult<QString> result = co_await refreshing;
    *flight->outcome = result;
    flights().remove(key);
    Q_EMIT flight->finished();
    flight->deleteLater();
    co_return result;
}

// ---- Administration -----------------------------------------------------------------------------

QCoro::Task<RelayResult<RelayInvitation>> createInvitation(QUrl relayBaseURL) {
    QCoro::Task<RelayResult<QByteArray>> asking = administer(relayBaseURL, QStringLiteral("api/v1/admin/invitations"), "POST", QJsonObject());
    const auto body = co_await asking;
    if (!body) co_return body.error();
    co_return decodeAnswer<RelayInvitation>(*body);
}

QCoro::Task<RelayResult<QList<RelayInvitation>>> listInvitations(QUrl relayBaseURL) {
    QCoro::Task<RelayResult<QByteArray>> asking = administer(relayBaseURL, QStringLiteral("api/v1/admin/invitations"), "GET", std::nullopt);
    const auto body = co_await asking;
    if (!body) co_return body.error();
    auto list = decodeAnswer<InvitationList>(*body);
    if (!list) co_return list.error();
    co_return list->invitations;
}

namespace {

// DELETE of one item of an administered collection; the answer's body is not read.
QCoro::Task<RelayResult<void>> deleteAdministered(QUrl relayBaseURL, QString collection, QString identifier) {
    const auto segment = identifierSegment(identifier);
    if (!segment) co_return RelayError(segment.error());
    QCoro::Task<RelayResult<QByteArray>> asking = administer(relayBaseURL, collection + QLatin1Char('/') + *segment, "DELETE", std::nullopt);
    const auto body = co_await asking;
    if (!body) co_return body.error();
    co_return {};
}

}  // namespace

QCoro::Task<RelayResult<void>> deleteInvitation(QUrl relayBaseURL, QString invitationID) {
    return deleteAdministered(std::move(relayBaseURL), QStringLiteral("api/v1/admin/invitations"), std::move(invitationID));
}

QCoro::Task<RelayResult<QList<RelayAccountInfo>>> listAccounts(QUrl relayBaseURL) {
    QCoro::Task<RelayResult<QByteArray>> asking = administer(relayBaseURL, QStringLiteral("api/v1/admin/accounts"), "GET", std::nullopt);
    const auto body = co_await asking;
    if (!body) co_return body.error();
    auto list = decodeAnswer<AccountList>(*body);
    if (!list) co_return list.error();
    co_return list->accounts;
}

QCoro::Task<RelayResult<void>> deleteAccount(QUrl relayBaseURL, QString accountID) {
    return deleteAdministered(std::move(relayBaseURL), QStringLiteral("api/v1/admin/accounts"), std::move(accountID));
}

}  // namespace server::relay

#include "relay_account.moc"
