#include "server/relay/device_sign_in.h"

#include "server/relay/handshake_client.h"

#include <QUrlQuery>

namespace server::relay {

std::optional<QUrl> deviceApprovalURL(const QUrl& relayBaseURL, const QString& userCode, const QString& state) {
    if (!isUsableRelayURL(relayBaseURL)) return std::nullopt;
    QUrl url = relayBaseURL;
    QString path = url.path(QUrl::FullyEncoded);
    while (path.endsWith(QLatin1Char('/'))) path.chop(1);
    url.setPath(path + QStringLiteral("/device"), QUrl::StrictMode);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("user_code"), QString::fromLatin1(QUrl::toPercentEncoding(userCode)));
    query.addQueryItem(QStringLiteral("state"), QString::fromLatin1(QUrl::toPercentEncoding(state)));
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

QString relayAccountAddress(const QUrl& relayBaseURL) { return relayBaseURL.toString(QUrl::FullyEncoded); }

bool relayAccountMatches(const std::optional<RelayAccountCredentials>& credentials, const QUrl& relayBaseURL) {
    return credentials && credentials->relayURL.compare(relayAccountAddress(relayBaseURL), Qt::CaseInsensitive) == 0;
}

}  // namespace server::relay
