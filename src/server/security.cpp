#include "server/security.h"

#include "platform/crypto.h"

#include <QByteArray>

using server::ApiTokens;

QString ApiTokens::makeToken() {
    const auto bytes = platform::crypto::randomBytes(32);
    if (!bytes) {
        // The system's random source failing is not something to carry on from with a weak token.
        qFatal("No secure random bytes available for an access token");
    }
    return platform::crypto::base64url(*bytes);
}

QString ApiTokens::issuePendingToken() {
    QString token = makeToken();
    pendingAccessToken = token;
    return token;
}

bool ApiTokens::isAuthorized(const server::HTTPRequest& request) const { return isAuthorized(request.headers); }

bool ApiTokens::isAuthorized(const server::HTTPHeaderMap& headers) const {
    if (!activeAccessToken) return false;
    const auto it = headers.constFind(QStringLiteral("authorization"));
    if (it == headers.constEnd()) return false;
    const QStringView value(*it);
    const qsizetype space = value.indexOf(QLatin1Char(' '));
    if (space < 0) return false;
    // The scheme in lower case must be "bearer" (read without making a lower-cased copy).
    static constexpr char16_t kScheme[] = u"bearer";
    if (space != 6) return false;
    for (qsizetype i = 0; i < 6; ++i) {
        if (QChar(value[i]).toLower() != QChar(kScheme[i])) return false;
    }
    // The length of a token is no secret (it is always 43); its bytes are compared in constant
    // time. Both texts are well-formed UTF-16 (the head was decoded strictly), so equal code
    // units are equal texts.
    const QStringView token = value.sliced(space + 1);
    const QStringView active(*activeAccessToken);
    return platform::crypto::constantTimeEqual(
        QByteArrayView(reinterpret_cast<const char*>(token.utf16()), token.size() * 2),
        QByteArrayView(reinterpret_cast<const char*>(active.utf16()), active.size() * 2));
}
