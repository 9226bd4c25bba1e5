#include "llm/codex_oauth_errors.h"

QString llm::OAuthError::description() const {
    switch (kind) {
    case Kind::http: {
        QString s = QStringLiteral("OpenAI-Anfrage fehlgeschlagen (HTTP ") + QString::number(status) + QLatin1Char(')');
        if (!message.isEmpty()) s += QStringLiteral(": ") + message;
        return s + QLatin1Char('.');
    }
    case Kind::keychain:
        return QStringLiteral("Die Anmeldedaten konnten nicht sicher im Schlüsselbund gespeichert werden (") + message + QStringLiteral(").");
    case Kind::invalidAuthorizationURL: return QStringLiteral("Die Anmelde-URL konnte nicht erstellt werden.");
    case Kind::browserCouldNotOpen: return QStringLiteral("Der Systembrowser konnte nicht geöffnet werden.");
    case Kind::notAuthenticated: return QStringLiteral("Bitte melde diesen Computer zuerst bei ChatGPT an.");
    case Kind::invalidIdentityToken: return QStringLiteral("Die OpenAI-Kontoidentität konnte nicht sicher bestätigt werden.");
    case Kind::invalidTokenResponse: return QStringLiteral("OpenAI hat keine gültigen Anmeldedaten zurückgegeben.");
    case Kind::planPermissionMissing:
        return QStringLiteral("Die Freigabe für ChatGPT-Plan-Nutzung oder die erforderliche Offline-Anmeldung fehlt. Bitte erneut "
                              "anmelden und die Berechtigung zulassen.");
    case Kind::accountChanged:
        return QStringLiteral("Es wurde ein anderes ChatGPT-Konto ausgewählt. Melde dich ab, bevor du das Konto wechselst.");
    case Kind::sessionExpired: return QStringLiteral("Die ChatGPT-Anmeldung ist abgelaufen. Bitte erneut anmelden.");
    case Kind::invalidHTTPResponse: return QStringLiteral("OpenAI hat eine ungültige HTTP-Antwort zurückgegeben.");
    case Kind::randomSourceFailed:
        return QStringLiteral("Der Zufallsgenerator des Systems ist nicht verfügbar. Die Anmeldung wurde abgebrochen.");
    case Kind::invalidDocument: return QStringLiteral("Die Antwort des Anmeldedienstes konnte nicht gelesen werden.");
    }
    return {};
}

QString llm::OAuthError::code() const {
    switch (kind) {
    case Kind::http: return QStringLiteral("oauth.http");
    case Kind::keychain: return QStringLiteral("oauth.keychain");
    case Kind::invalidAuthorizationURL: return QStringLiteral("oauth.invalidAuthorizationURL");
    case Kind::browserCouldNotOpen: return QStringLiteral("oauth.browserCouldNotOpen");
    case Kind::notAuthenticated: return QStringLiteral("oauth.notAuthenticated");
    case Kind::invalidIdentityToken: return QStringLiteral("oauth.invalidIdentityToken");
    case Kind::invalidTokenResponse: return QStringLiteral("oauth.invalidTokenResponse");
    case Kind::planPermissionMissing: return QStringLiteral("oauth.planPermissionMissing");
    case Kind::accountChanged: return QStringLiteral("oauth.accountChanged");
    case Kind::sessionExpired: return QStringLiteral("oauth.sessionExpired");
    case Kind::invalidHTTPResponse: return QStringLiteral("oauth.invalidHTTPResponse");
    case Kind::randomSourceFailed: return QStringLiteral("oauth.randomSourceFailed");
    case Kind::invalidDocument: return QStringLiteral("oauth.invalidDocument");
    }
    return {};
}
