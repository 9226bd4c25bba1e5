/*
 * Splits a link by hand into scheme, host, path and query and turns it into a UrlAction. The host
 * picks the branch: "recording" reads an ID from the path, "relay-setup" a state from the query.
 * The kind starts as ignore and changes only once that ID or state is found, so a return before
 * then means the link has no effect.
 */
#include "ui/window/url_scheme.h"

#include "platform/uuid.h"

#include <QRegularExpression>
#include <QUrl>

namespace ui {

UrlAction parseAppUrl(const QString& link) {
    UrlAction action;
    static const QString scheme = QStringLiteral("quillbergcastmac:");
    if (!link.startsWith(scheme, Qt::CaseSensitive)) return action;
    QString rest = link.mid(scheme.size());
    if (!rest.startsWith(QLatin1String("//"))) return action;  // no host
    rest = rest.mid(2);
    static const QRegularExpression hostEnds(QStringLiteral("[/?#]"));
    const qsizetype hostEnd = rest.indexOf(hostEnds);
    const QString host = hostEnd < 0 ? rest : rest.left(hostEnd);
    const QString afterHost = hostEnd < 0 ? QString() : rest.mid(hostEnd);
    const qsizetype queryAt = afterHost.indexOf(QLatin1Char('?'));
    const qsizetype fragmentAt = afterHost.indexOf(QLatin1Char('#'));
    const qsizetype pathEnd = queryAt >= 0 ? queryAt : (fragmentAt >= 0 ? fragmentAt : afterHost.size());
    const QString path = afterHost.left(pathEnd);

    if (host == QLatin1String("recording")) {
        const QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (!components.isEmpty()) {
            // Decoded after the split, so an encoded slash cannot add a component. Components
            // after the first are not looked at.
            if (const auto id = platform::uuid::parse(QUrl::fromPercentEncoding(components.first().toUtf8()))) {
                action.kind = UrlAction::Kind::selectRecording;
                action.recordingID = *id;
                return action;
            }
        }
    }
    // A recording link without a readable ID also arrives here and leaves as ignored.
    if (host != QLatin1String("relay-setup")) return action;
    if (queryAt < 0) return action;
    QString query = afterHost.mid(queryAt + 1);
    if (const qsizetype f = query.indexOf(QLatin1Char('#')); f >= 0) query.truncate(f);
    for (const auto& item : query.split(QLatin1Char('&'))) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        const QString name = QUrl::fromPercentEncoding((eq < 0 ? item : item.left(eq)).toUtf8());
        if (name != QLatin1String("state")) continue;
        // The first "state" decides; one without "=" has no value.
        if (eq < 0) return action;
        QByteArray value = item.mid(eq + 1).toUtf8();
        // Must come before the percent decoding, or an encoded plus would turn into a space too:
        // "a+b%2Bc" becomes "a b+c".
        value.replace('+', ' ');
        action.kind = UrlAction::Kind::relayState;
        action.state = QUrl::fromPercentEncoding(value);
        return action;
    }
    return action;
}

}  // namespace ui
