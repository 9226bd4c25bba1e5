#pragma once
// The relay account: this computer's sign-in at the relay server, which authenticates relay
// offers and the administrator's calls. Four ways to tokens (first set-up with a set-up code,
// sign-in, an invitation code, a device code approved in a browser), each answer stored as the one
// RelayAccountCredentials item of the keychain ("<application id>.relay-account" / "credentials");
// the access token is refreshed when it has 60 seconds or less left; the administrator lists,
// creates and deletes invitations and lists and deletes accounts.
//
// Every call takes the relay base URL first and appends its route. Keychain work runs on the work
// pool. Tokens and passwords never reach a log.

#include "platform/coding_fields.h"
#include "platform/result.h"
#include "server/relay/errors.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>
#include <tuple>

namespace server::relay {

// The server's view of an account; "admin" is the administrator's role.
struct RelayAccountInfo {
    QString id;
    QString username;
    QString role;
    QString createdAt;  // the server's text, not parsed
    static constexpr auto codingFields() {
        return std::tuple{coding::field("id", &RelayAccountInfo::id), coding::field("username", &RelayAccountInfo::username),
                          coding::field("role", &RelayAccountInfo::role), coding::field("createdAt", &RelayAccountInfo::createdAt)};
    }
    bool operator==(const RelayAccountInfo& o) const { return coding::fieldsEqual(*this, o); }
};

inline constexpr const char* kRelayAccountServiceSuffix = ".relay-account";
inline constexpr const char* kRelayAccountAccount = "credentials";

// The stored sign-in. Written with whole-second dates, read with or without fractions.
struct RelayAccountCredentials {
    QString relayURL;  // the relay base URL the tokens were obtained against
    RelayAccountInfo account;
    QString accessToken;
    QString refreshToken;
    QDateTime accessExpiresAt;
    QDateTime refreshExpiresAt;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("relayURL", &RelayAccountCredentials::relayURL),
                          coding::field("account", &RelayAccountCredentials::account),
                          coding::field("accessToken", &RelayAccountCredentials::accessToken),
                          coding::field("refreshToken", &RelayAccountCredentials::refreshToken),
                          coding::field("accessExpiresAt", &RelayAccountCredentials::accessExpiresAt),
                          coding::field("refreshExpiresAt", &RelayAccountCredentials::refreshExpiresAt)};
    }
    bool operator==(const RelayAccountCredentials& o) const { return coding::fieldsEqual(*this, o); }

    // Blocking (the keychain): call on the work pool. None when there is no item or it does not
    // decode; the item is then left in place.
    static std::optional<RelayAccountCredentials> load();
    static platform::Status save(const RelayAccountCredentials& credentials);
    // Signing out.
    static void remove();
};

// An invitation an administrator issued.
struct RelayInvitation {
    QString id;
    std::optional<QString> code;
    QString expiresAt;
    std::optional<QString> createdAt;
    std::optional<bool> used;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("id", &RelayInvitation::id), coding::field("code", &RelayInvitation::code),
                          coding::field("expiresAt", &RelayInvitation::expiresAt), coding::field("createdAt", &RelayInvitation::createdAt),
                          coding::field("used", &RelayInvitation::used)};
    }
    bool operator==(const RelayInvitation& o) const { return coding::fieldsEqual(*this, o); }
};

struct RelayDeviceAuthorizationStart {
    QString deviceCode;
    QString userCode;
    qint64 expiresIn = 0;  // seconds
    qint64 interval = 0;   // seconds
    static constexpr auto codingFields() {
        return std::tuple{coding::field("deviceCode", &RelayDeviceAuthorizationStart::deviceCode),
                          coding::field("userCode", &RelayDeviceAuthorizationStart::userCode),
                          coding::field("expiresIn", &RelayDeviceAuthorizationStart::expiresIn),
                          coding::field("interval", &RelayDeviceAuthorizationStart::interval)};
    }
};

// The stored credentials, read on the work pool.
QCoro::Task<std::optional<RelayAccountCredentials>> loadRelayAccount();
// Signing out, on the work pool.
QCoro::Task<void> removeRelayAccount();

// A token answer (set-up, sign-in, invitation, device token, refresh) stored as the credentials
// for `relayBaseURL`, replacing any earlier ones. An expiry date in neither ISO 8601 form is
// invalidEncryptedPayload, and the earlier credentials stay.
QCoro::Task<RelayResult<RelayAccountCredentials>> storeTokenResponse(QByteArray body, QUrl relayBaseURL);

QCoro::Task<RelayResult<RelayAccountCredentials>> setupAccount(QUrl relayBaseURL, QString setupCode, QString username, QString password);
QCoro::Task<RelayResult<RelayAccountCredentials>> login(QUrl relayBaseURL, QString username, QString password);
QCoro::Task<RelayResult<RelayAccountCredentials>> redeemInvitation(QUrl relayBaseURL, QString invitationCode, QString username,
                                                                   QString password);

QCoro::Task<RelayResult<RelayDeviceAuthorizationStart>> startDeviceAuthorization(QUrl relayBaseURL);
// The credentials once the code has been approved; none while approval is pending.
QCoro::Task<RelayResult<std::optional<RelayAccountCredentials>>> pollDeviceToken(QUrl relayBaseURL, QString deviceCode);

// The stored access token for this relay address, refreshed first when it has 60 seconds or less
// left. Without credentials for this address (compared without regard to letter case): "Melde dich
// in den Relay-Kontoeinstellungen an, bevor du ein Pairing startest.". One refresh runs at a time
// per address; calls that come meanwhile wait for its outcome.
QCoro::Task<RelayResult<QString>> validAccessToken(QUrl relayBaseURL);

QCoro::Task<RelayResult<RelayInvitation>> createInvitation(QUrl relayBaseURL);
QCoro::Task<RelayResult<QList<RelayInvitation>>> listInvitations(QUrl relayBaseURL);
QCoro::Task<RelayResult<void>> deleteInvitation(QUrl relayBaseURL, QString invitationID);
QCoro::Task<RelayResult<QList<RelayAccountInfo>>> listAccounts(QUrl relayBaseURL);
QCoro::Task<RelayResult<void>> deleteAccount(QUrl relayBaseURL, QString accountID);

}  // namespace server::relay
