// The browser sign-in: the authorization request with state, nonce and PKCE, the short-lived
// callback listener on 127.0.0.1, the judgement of the browser's callback, and the exchange of
// the code for the credentials.

#include "llm/codex_oauth.h"

#include "llm/codex_oauth_parts.h"
#include "platform/crypto.h"
#include "platform/dates.h"
#include "platform/logging.h"
#include "platform/settings.h"

#include <QCoroSignal>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>

using llm::CodexOAuth;
using llm::CodexOAuthCredentials;
using llm::OAuthError;
using llm::PendingAuthorization;

platform::Expected<QString> CodexOAuth::randomURLSafeString(int byteCount) {
    auto bytes = m_configuration.randomBytes(byteCount);
    if (!bytes || bytes->size() != byteCount) return oauthError(OAuthError::Kind::randomSourceFailed);
    return platform::crypto::base64url(*bytes);
}

void CodexOAuth::closeListener() {
    if (m_listener) {
        m_listener->close();
        m_listener.release()->deleteLater();
    }
}

void CodexOAuth::abandonUnfinishedStart() {
    if (m_pending) return;
    m_authorizationInProgress = false;
    closeListener();
    Q_EMIT statusChanged();
}

void CodexOAuth::fail(const QString& message) {
    m_pending.reset();
    m_authorizationInProgress = false;
    m_authorizationMessage = message;
    closeListener();
    qCWarning(lcLlm).noquote() << "Codex OAuth failed:" << message;
    Q_EMIT statusChanged();
}

namespace {

// The client this sign-in runs as: the stored account's, else the one registered before, else a
// new registration under the dynamic client.
struct SignInClient {
    QString clientID;
    bool isNewRegistration = false;
};

SignInClient chooseClient(const std::optional<CodexOAuthCredentials>& credentials, const std::optional<QString>& storedClientID) {
    if (credentials) return {credentials->clientID, false};
    if (storedClientID) return {*storedClientID, false};
    return {QString::fromLatin1(CodexOAuth::kDynamicClientID), true};
}

// The authorization page's address with its query (names and values percent-encoded).
QUrl authorizationURL(const llm::OAuthDiscovery& discovery, const CodexOAuth::Configuration& configuration, const PendingAuthorization& pending,
                      const QString& challenge, const QString& host, const std::optional<CodexOAuthCredentials>& credentials) {
    QUrl url = discovery.authorizationEndpoint;
    QList<QPair<QString, QString>> items{
        {QStringLiteral("client_id"), pending.clientID},
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("redirect_uri"), pending.redirectURI},
        {QStringLiteral("scope"), QString::fromLatin1(CodexOAuth::kScope)},
        {QStringLiteral("resource"), configuration.resource},
        {QStringLiteral("state"), pending.state},
        {QStringLiteral("nonce"), pending.nonce},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
        {QStringLiteral("code_challenge"), challenge},
        {QStringLiteral("ext_agent_host_id"), host},
    };
    if (!pending.isNewRegistration && credentials) {
        if (credentials->email) items.append({QStringLiteral("login_hint"), *credentials->email});
        items.append({QStringLiteral("id_token_hint"), credentials->idToken});
    }
    if (pending.isNewRegistration) items.append({QStringLiteral("agent_name_hint"), configuration.agentName});
    QByteArray query;
    for (const auto& [name, value] : items) {
        if (!query.isEmpty()) query += '&';
        query += codex_oauth::encodeComponent(name) + '=' + codex_oauth::encodeComponent(value);
    }
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

}  // namespace

QCoro::Task<platform::Status> CodexOAuth::startAuthorization() {
    if (m_authorizationInProgress) co_return platform::Status();
    m_authorizationInProgress = true;
    m_authorizationMessage.reset();
    Q_EMIT statusChanged();

    auto discovery = co_await discover();
    if (!discovery) {
        abandonUnfinishedStart();
        co_return discovery.error();
    }
    const QString host = hostID();
    const std::optional<CodexOAuthCredentials> credentials = m_credentials ? m_credentials : loadCredentials();
    const SignInClient client =
        chooseClient(credentials, platform::Settings::shared().string(QString::fromLatin1(kClientIDSettingsKey)));

    auto listening = openCallbackListener();
    if (!listening) {
        abandonUnfinishedStart();
        co_return listening.error();
    }
    const QString redirectURI = QStringLiteral("http://127.0.0.1:") + QString::number(m_listener->serverPort()) +
                                QString::fromLatin1(kRedirectPath);

    // Without the system's secure random source the sign-in cannot be protected: it stops.
    auto state = randomURLSafeString(32);
    auto nonce = randomURLSafeString(32);
    auto verifier = randomURLSafeString(48);
    if (!state || !nonce || !verifier) {
        const platform::Error error = oauthError(OAuthError::Kind::randomSourceFailed);
        fail(error.message);
        abandonUnfinishedStart();
        co_return error;
    }
    // PKCE (S256): the challenge is the verifier's SHA-256 in base64url.
    const QByteArray digest = platform::crypto::sha256(verifier->toUtf8());
    const QString challenge = platform::crypto::base64url(digest);

    m_pending = PendingAuthorization{*state, *nonce, *verifier, redirectURI, client.clientID, client.isNewRegistration};

    const QUrl url = authorizationURL(*discovery, m_configuration, *m_pending, challenge, host, credentials);
    if (digest.isEmpty() || !url.isValid() || url.scheme().isEmpty()) {
        const QString message = oauthDescription(OAuthError::Kind::invalidAuthorizationURL);
        fail(message);
        abandonUnfinishedStart();
        co_return oauthError(OAuthError::Kind::invalidAuthorizationURL);
    }
    if (!m_configuration.openBrowser(url)) {
        const QString message = oauthDescription(OAuthError::Kind::browserCouldNotOpen);
        fail(message);
        abandonUnfinishedStart();
        co_return oauthError(OAuthError::Kind::browserCouldNotOpen);
    }
    watchSignInTimeout(*state);
    abandonUnfinishedStart();
    co_return platform::Status();
}

platform::Status CodexOAuth::openCallbackListener() {
    // The listener accepts on the loopback interface only, at a port the system chooses.
    closeListener();
    auto listener = std::make_unique<QTcpServer>();
    if (!listener->listen(QHostAddress::LocalHost, 0)) {
        const QString reason = listener->errorString();
        qCWarning(lcLlm).noquote() << "Codex OAuth listener could not start:" << reason;
        return platform::Error(QStringLiteral("Der lokale Anmelde-Empfänger konnte nicht gestartet werden."),
                               QStringLiteral("oauth.listener"));
    }
    m_listener = std::move(listener);
    connect(m_listener.get(), &QTcpServer::newConnection, this, &CodexOAuth::acceptCallbackConnections);
    return {};
}

void CodexOAuth::watchSignInTimeout(const QString& state) {
    // The time-out of this sign-in; it measures wall-clock time, so time asleep counts.
    const QDateTime deadline = platform::dates::addSeconds(now(), m_configuration.signInTimeout.count() / 1000.0);
    auto* timer = new QTimer(this);
    timer->setInterval(static_cast<int>(std::min<qint64>(1000, std::max<qint64>(10, m_configuration.signInTimeout.count()))));
    connect(timer, &QTimer::timeout, this, [this, timer, deadline, state] {
        if (!m_pending || m_pending->state != state) {
            timer->deleteLater();
            return;
        }
        if (now() < deadline) return;
        timer->deleteLater();
        fail(QStringLiteral("Die Anmeldung ist abgelaufen. Bitte erneut starten."));
    });
    timer->start();
}

void CodexOAuth::acceptCallbackConnections() {
    if (!m_listener) return;
    while (QTcpSocket* socket = m_listener->nextPendingConnection()) {
        QPointer<QTcpSocket> guard(socket);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        auto handled = std::make_shared<bool>(false);
        // Only the first piece the browser sends is read (at most 32,768 bytes).
        connect(socket, &QTcpSocket::readyRead, this, [this, guard, handled] {
            if (*handled || !guard) return;
            *handled = true;
            const QByteArray data = guard->read(32768);
            if (data.isEmpty()) {
                guard->abort();
                return;
            }
            handleCallbackConnection(data, guard);
        });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, guard, handled](QAbstractSocket::SocketError error) {
            if (*handled) return;
            *handled = true;
            if (error == QAbstractSocket::RemoteHostClosedError) {
                // Closed without a request: the sign-in keeps waiting.
                if (guard) guard->abort();
                return;
            }
            if (guard) guard->abort();
            fail(QStringLiteral("Die Verbindung des Browsers zum Anmelde-Empfänger ist fehlgeschlagen."));
        });
    }
}

QByteArray CodexOAuth::callbackPage(const QString& message, const QByteArray& status) {
    QString escaped = message;
    escaped.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    escaped.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    escaped.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    const QByteArray body = QByteArray("<!doctype html><meta charset=utf-8><title>Quillbergcast</title><p>") + escaped.toUtf8() +
                            QByteArray("</p>");
    const QByteArray head = "HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                            QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    return head + body;
}

QCoro::Task<void> CodexOAuth::sendCallbackPage(QString message, QByteArray status, QPointer<QTcpSocket> connection) {
    if (!connection) co_return;
    connection->write(callbackPage(message, status));
    while (connection && connection->bytesToWrite() > 0 && connection->state() == QAbstractSocket::ConnectedState) {
        co_await qCoro(connection.data(), &QTcpSocket::bytesWritten, std::chrono::milliseconds(5000));
    }
    if (connection) connection->disconnectFromHost();
}

namespace {

// What to do with one request on the callback listener.
struct CallbackDecision {
    enum class Kind { refuse, notFound, proceed };
    Kind kind = Kind::refuse;
    QString page;
    QByteArray status;
    QString message;  // for fail(); refusals only
    QString code;
    QString clientID;
    std::optional<QString> scope;
};

CallbackDecision refusal(const QString& page, const char* status, const QString& message) {
    return {CallbackDecision::Kind::refuse, page, QByteArray(status), message, {}, {}, std::nullopt};
}

CallbackDecision judgeCallback(const QByteArray& data, const std::optional<PendingAuthorization>& pending) {
    // The request line only; it carries the code and is never logged.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(data);
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    const QStringList parts = lines.value(0).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QUrl target(QStringLiteral("http://127.0.0.1") + parts.value(1), QUrl::StrictMode);
    if (!pending || decoder.hasError() || parts.size() < 2 || !target.isValid()) {
        return refusal(QStringLiteral("Ungültige Rückmeldung. Du kannst das Fenster schließen."), "400 Bad Request",
                       QStringLiteral("Ungültige OAuth-Rückmeldung."));
    }
    if (target.path() != QLatin1String(CodexOAuth::kRedirectPath)) {
        // Another request of the browser (such as its page icon): not the callback, so the
        // sign-in keeps waiting for it.
        return {CallbackDecision::Kind::notFound, QStringLiteral("Nicht gefunden."), QByteArray("404 Not Found"), {}, {}, {}, std::nullopt};
    }
    // Query items: first value wins, an item without a value is empty text.
    QMap<QString, QString> query;
    for (const QString& item : target.query(QUrl::FullyEncoded).split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        const QString name = QUrl::fromPercentEncoding((eq < 0 ? item : item.left(eq)).toUtf8());
        const QString value = eq < 0 ? QString() : QUrl::fromPercentEncoding(item.mid(eq + 1).toUtf8());
        if (!query.contains(name)) query.insert(name, value);
    }
    if (!query.contains(QStringLiteral("state")) || query.value(QStringLiteral("state")) != pending->state) {
        return refusal(QStringLiteral("Sicherheitsprüfung fehlgeschlagen. Du kannst das Fenster schließen."), "400 Bad Request",
                       QStringLiteral("OAuth state stimmt nicht überein."));
    }
    if (query.contains(QStringLiteral("error"))) {
        const QString error = query.value(QStringLiteral("error"));
        return refusal(QStringLiteral("Anmeldung abgebrochen oder abgelehnt. Du kannst das Fenster schließen."), "200 OK",
                       error == QLatin1String("access_denied") ? QStringLiteral("Anmeldung wurde abgelehnt.")
                                                               : QStringLiteral("OAuth-Fehler: ") + error);
    }
    const QString code = query.value(QStringLiteral("code"));
    if (code.isEmpty()) {
        return refusal(QStringLiteral("Der Anmeldecode fehlt. Du kannst das Fenster schließen."), "400 Bad Request",
                       QStringLiteral("Der OAuth-Anmeldecode fehlt."));
    }
    const QString clientID = query.contains(QStringLiteral("client_id")) ? query.value(QStringLiteral("client_id")) : pending->clientID;
    if (pending->isNewRegistration && clientID == QLatin1String(CodexOAuth::kDynamicClientID)) {
        return refusal(QStringLiteral("Die Registrierung wurde nicht abgeschlossen. Du kannst dieses Fenster schließen."), "400 Bad Request",
                       QStringLiteral("OpenAI hat keine neue Client-ID zurückgegeben."));
    }
    if (!pending->isNewRegistration && clientID != pending->clientID) {
        return refusal(QStringLiteral("Das ausgewählte Konto stimmt nicht überein. Du kannst dieses Fenster schließen."), "400 Bad Request",
                       QStringLiteral("Die zurückgegebene Client-ID stimmt nicht mit dem bestehenden Konto überein."));
    }
    CallbackDecision proceed;
    proceed.kind = CallbackDecision::Kind::proceed;
    proceed.code = code;
    proceed.clientID = clientID;
    if (query.contains(QStringLiteral("scope"))) proceed.scope = query.value(QStringLiteral("scope"));
    return proceed;
}

}  // namespace

// Arguments of the awaited calls below are named values: g++ 12 destroys temporaries made inside a
// co_await expression twice.
QCoro::Task<void> CodexOAuth::handleCallbackConnection(QByteArray data, QPointer<QTcpSocket> connection) {
    const std::optional<PendingAuthorization> pending = m_pending;
    const CallbackDecision decision = judgeCallback(data, pending);
    if (decision.kind != CallbackDecision::Kind::proceed) {
        co_await sendCallbackPage(decision.page, decision.status, connection);
        if (decision.kind == CallbackDecision::Kind::refuse) fail(decision.message);
        co_return;
    }
    co_await completeSignIn(*pending, decision.code, decision.clientID, decision.scope, connection);
}

QCoro::Task<platform::Status> CodexOAuth::exchangeCode(PendingAuthorization pending, QString code, QString clientID,
                                                          std::optional<QString> callbackScope) {
    auto discovery = co_await discover();
    if (!discovery) co_return discovery.error();
    const QList<QPair<QString, QString>> fields{{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                                                 {QStringLiteral("client_id"), clientID},
                                                                 {QStringLiteral("code"), code},
                                                                 {QStringLiteral("redirect_uri"), pending.redirectURI},
                                                                 {QStringLiteral("code_verifier"), pending.verifier},
                                                                 {QStringLiteral("resource"), m_configuration.resource}};
    auto response = co_await postForm(discovery->tokenEndpoint, fields);
    if (!response) co_return response.error();
    auto checked = checkHTTPResponse(*response);
    if (!checked) co_return checked.error();
    auto token = decodeTokenResponse(response->body);
    if (!token) co_return token.error();
    if (!token->idToken) co_return oauthError(OAuthError::Kind::invalidIdentityToken);
    auto claims = co_await verifyIdentityToken(*token->idToken, clientID, pending.nonce, discovery->issuer, discovery->jwksURI);
    if (!claims) co_return claims.error();
    const QStringList scopes = codex_oauth::splitScopes(token->scope.value_or(callbackScope.value_or(QString())));
    if (!scopes.contains(QStringLiteral("chatgpt.tokens.use.direct")) || !scopes.contains(QStringLiteral("offline_access")) ||
        !token->refreshToken) {
        co_return oauthError(OAuthError::Kind::planPermissionMissing);
    }
    const std::optional<CodexOAuthCredentials> existing = m_credentials ? m_credentials : loadCredentials();
    if (existing && existing->subject != claims->subject) co_return oauthError(OAuthError::Kind::accountChanged);
    CodexOAuthCredentials credentials;
    credentials.clientID = clientID;
    credentials.hostID = hostID();
    credentials.subject = claims->subject;
    credentials.email = claims->email;
    credentials.accessToken = token->accessToken;
    credentials.refreshToken = *token->refreshToken;
    credentials.idToken = *token->idToken;
    credentials.scopes = scopes;
    credentials.expiresAt = platform::dates::addSeconds(now(), token->expiresIn);
    auto saved = saveCredentials(credentials);
    if (!saved) co_return saved.error();
    platform::Settings::shared().setString(QString::fromLatin1(kClientIDSettingsKey), clientID);
    m_credentials = credentials;
    m_authorizationMessage.reset();
    co_return platform::Status();
}

QCoro::Task<void> CodexOAuth::completeSignIn(PendingAuthorization pending, QString code, QString clientID,
                                                std::optional<QString> callbackScope, QPointer<QTcpSocket> connection) {
    const platform::Status outcome = co_await exchangeCode(pending, code, clientID, callbackScope);
    if (!outcome) {
        const QString page =
            QStringLiteral("Anmeldung fehlgeschlagen: ") + outcome.errorMessage() + QStringLiteral(". Du kannst dieses Fenster schließen.");
        const QByteArray status("400 Bad Request");
        co_await sendCallbackPage(page, status, connection);
        fail(outcome.errorMessage());
        co_return;
    }
    const QString page = QStringLiteral("Anmeldung abgeschlossen. Du kannst dieses Fenster schließen und zur Quillbergcast-App zurückkehren.");
    const QByteArray status("200 OK");
    co_await sendCallbackPage(page, status, connection);
    m_pending.reset();
    m_authorizationInProgress = false;
    closeListener();
    Q_EMIT statusChanged();
}
