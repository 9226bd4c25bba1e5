#include "common/relay_double.h"

#include "common/fractional_dates.h"
#include "platform/crypto.h"
#include "platform/dates.h"
#include "platform/uuid.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSslKey>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <unistd.h>

namespace testing_support {

// ---- Certificate --------------------------------------------------------------------------------

std::optional<TestCertificate> makeTestCertificate(const QString& folder, const QString& name) {
    QDir().mkpath(folder);
    TestCertificate made{folder + QLatin1Char('/') + name + QStringLiteral(".pem"), folder + QLatin1Char('/') + name + QStringLiteral("-key.pem")};
    // A double started again in its folder keeps its identity, so its clients still trust it.
    if (QFile::exists(made.certificatePath) && QFile::exists(made.keyPath) && !made.serverConfiguration().localCertificate().isNull()) {
        return made;
    }
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty()) {
        std::fprintf(stderr, "relay double: the openssl program is missing\n");
        return std::nullopt;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                            QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                            QStringLiteral("-keyout"), made.keyPath, QStringLiteral("-out"), made.certificatePath, QStringLiteral("-days"),
                            QStringLiteral("3"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                            QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")});
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "relay double: openssl failed: %s\n", process.readAll().constData());
        return std::nullopt;
    }
    return made;
}

QSslConfiguration TestCertificate::serverConfiguration() const {
    QFile certificateFile(certificatePath), keyFile(keyPath);
    certificateFile.open(QIODevice::ReadOnly);
    keyFile.open(QIODevice::ReadOnly);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(certificateFile.readAll(), QSsl::Pem));
    configuration.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

// ---- Helpers ------------------------------------------------------------------------------------

namespace {

QString randomToken() { return platform::crypto::base64url(platform::crypto::randomBytes(24).value()); }
QString newID() { return platform::uuid::toText(platform::uuid::make()).toLower(); }

QJsonObject bodyObject(const RelayDouble::Request& request) { return QJsonDocument::fromJson(request.body).object(); }

QStringList pathPieces(const QByteArray& path) {
    QStringList pieces;
    for (const QByteArray& piece : path.split('/')) {
        if (!piece.isEmpty()) pieces.append(QUrl::fromPercentEncoding(piece));
    }
    return pieces;
}

QJsonObject publicDevice(const QString& name, const QString& rudoreKey, const QString& identityKey) {
    return {{QStringLiteral("name"), name}, {QStringLiteral("rudoreKey"), rudoreKey}, {QStringLiteral("identityKey"), identityKey},
            {QStringLiteral("candidates"), QJsonArray()}};
}

QJsonObject accountObject(const RelayDouble::Account& account) {
    return {{QStringLiteral("id"), account.id}, {QStringLiteral("username"), account.username}, {QStringLiteral("role"), account.role},
            {QStringLiteral("createdAt"), account.createdAt}};
}

QJsonObject invitationObject(const RelayDouble::Invitation& invitation) {
    return {{QStringLiteral("id"), invitation.id}, {QStringLiteral("code"), invitation.code}, {QStringLiteral("expiresAt"), invitation.expiresAt},
            {QStringLiteral("createdAt"), invitation.createdAt}, {QStringLiteral("used"), invitation.used}};
}

}  // namespace

QByteArray RelayDouble::bearer(const Request& request) {
    const QByteArray header = request.header("authorization");
    return header.startsWith("Bearer ") ? header.mid(7) : QByteArray();
}

RelayDouble::Response RelayDouble::json(int status, const QJsonObject& object) {
    return Response::json(QJsonDocument(object).toJson(QJsonDocument::Compact), status);
}

RelayDouble::Response RelayDouble::error(int status, const QString& code) { return json(status, {{QStringLiteral("error"), code}}); }

QString RelayDouble::dateText(const QDateTime& date) const {
    return m_fractionalDates ? testing_support::toIso8601WithFraction(date) : platform::dates::toIso8601(date);
}

// ---- Life ---------------------------------------------------------------------------------------

RelayDouble::RelayDouble(QObject* parent) : QObject(parent) {
    m_server.setFallback([this](const Request& request) { return handle(request); });
    addServiceRoutes();
}

RelayDouble::~RelayDouble() = default;

bool RelayDouble::start(const QString& folder, quint16 port) {
    if (!m_certificate) m_certificate = makeTestCertificate(folder);
    if (!m_certificate) return false;
    m_server.useTls(m_certificate->serverConfiguration());
    return m_server.listen(port);
}

void RelayDouble::stop() { m_server.close(); }

bool RelayDouble::restart() { return m_server.listen(m_server.port()); }

RelayDouble::Account& RelayDouble::addAccount(const QString& username, const QString& password, const QString& role) {
    m_accounts.append({newID(), username, password, role, platform::dates::toIso8601(now())});
    return m_accounts.last();
}

void RelayDouble::setTokenLifetimes(qint64 accessSeconds, qint64 refreshSeconds) {
    m_accessLifetime = accessSeconds;
    m_refreshLifetime = refreshSeconds;
}

bool RelayDouble::approveDevice(const QString& userCode, const QString& username) {
    for (DeviceCode& code : m_deviceCodes) {
        if (code.userCode == userCode) {
            code.approvedFor = username;
            return true;
        }
    }
    return false;
}

const RelayDouble::Account* RelayDouble::accountForAccessToken(const QString& token) const {
    const auto it = m_accessTokens.constFind(token);
    if (it == m_accessTokens.constEnd() || it->second <= now()) return nullptr;
    for (const Account& account : m_accounts) {
        if (account.username == it->first) return &account;
    }
    return nullptr;
}

const RelayDouble::Session* RelayDouble::sessionForRelayToken(const QString& sessionID, const QString& token) const {
    const auto it = m_sessions.constFind(sessionID);
    return it != m_sessions.constEnd() && it->relayToken == token ? &*it : nullptr;
}

std::optional<RelayDouble::Session> RelayDouble::claimOffer(const QString& offerID, const QString& deviceName, QString* refusal) {
    const auto refuse = [&](const char* code) {
        if (refusal) *refusal = QString::fromLatin1(code);
        return std::nullopt;
    };
    auto it = m_offers.find(offerID);
    if (it == m_offers.end()) return refuse("offer_not_found");
    if (it->expiresAt <= now()) return refuse("offer_expired");
    if (it->sessionID) return refuse("offer_already_claimed");
    if (deviceName.isEmpty()) return refuse("invalid_device_name");
    Session session{newID(), randomToken(), randomToken(), offerID, now().addDays(30), 0, 0};
    m_sessions.insert(session.id, session);
    it->sessionID = session.id;
    it->clientName = deviceName;
    return session;
}

void RelayDouble::setFault(const QString& route, const Fault& fault) { m_faults.insert(route, fault); }

QList<RelayDouble::Request> RelayDouble::requests(const QString& route) const {
    QList<Request> out;
    for (const LoggedRequest& logged : m_log) {
        if (logged.route == route) out.append(logged.request);
    }
    return out;
}

void RelayDouble::addRoute(const QString& method, const QString& pattern, Handler handler) {
    m_routes.append({method, pattern.split(QLatin1Char('/'), Qt::SkipEmptyParts), method + QLatin1Char(' ') + pattern, std::move(handler)});
}

// ---- Dispatch -----------------------------------------------------------------------------------

RelayDouble::Response RelayDouble::handle(const Request& request) {
    if (m_controlRoutes && request.path.startsWith("/_double/")) {
        std::optional<Response> answer = control(request);
        for (qsizetype i = 0; !answer && i < m_controls.size(); ++i) answer = m_controls.at(i)(request);
        if (request.method != "GET") saveState();
        if (answer) return *answer;
        return error(404, QStringLiteral("no_such_control"));
    }
    const QStringList pieces = pathPieces(request.path);
    const Route* matched = nullptr;
    QStringList parameters;
    for (const Route& route : std::as_const(m_routes)) {
        if (route.method != QString::fromLatin1(request.method) || route.pattern.size() != pieces.size()) continue;
        QStringList captured;
        bool same = true;
        for (qsizetype i = 0; i < pieces.size() && same; ++i) {
            const QString& word = route.pattern.at(i);
            if (word.startsWith(QLatin1Char('{'))) captured.append(pieces.at(i));
            else same = word == pieces.at(i);
        }
        if (same) {
            matched = &route;
            parameters = captured;
            break;
        }
    }
    const QString name = matched ? matched->name : QString::fromLatin1(request.method + ' ' + request.path);
    m_log.append({name, request});
    if (!m_logBodies) m_log.last().request.body.clear();
    Q_EMIT requestLogged();

    // What changes the state is a request other than GET; it is kept before the answer goes out.
    struct SaveAfter {
        const RelayDouble* relay;
        bool save;
        ~SaveAfter() {
            if (save) relay->saveState();
        }
    } saveAfter{this, request.method != "GET"};

    Response response;
    auto fault = m_faults.find(name);
    if (fault != m_faults.end() && fault->times != 0) {
        const Fault applied = *fault;
        if (fault->times > 0 && --fault->times == 0) m_faults.erase(fault);
        if (applied.drop) {
            response.dropConnection = true;
        } else if (applied.status != 0) {
            response.status = applied.status;
            response.body = applied.body;
            response.headers = applied.headers;
        } else {
            response = matched ? matched->handler(request, parameters) : error(404, QStringLiteral("not_found"));
        }
        response.delayMs = applied.delayMs;
        return response;
    }
    return matched ? matched->handler(request, parameters) : error(404, QStringLiteral("not_found"));
}

RelayDouble::Response RelayDouble::tokenAnswer(const Account& account) {
    const QString access = randomToken(), refresh = randomToken();
    const QDateTime accessExpiresAt = now().addSecs(m_accessLifetime);
    m_accessTokens.insert(access, {account.username, accessExpiresAt});
    m_refreshTokens.insert(refresh, account.username);
    return json(200, {{QStringLiteral("account"), accountObject(account)},
                      {QStringLiteral("accessToken"), access},
                      {QStringLiteral("refreshToken"), refresh},
                      {QStringLiteral("accessExpiresAt"), dateText(accessExpiresAt)},
                      {QStringLiteral("refreshExpiresAt"), dateText(now().addSecs(m_refreshLifetime))}});
}

QJsonObject RelayDouble::publicOffer(const Offer& offer) const {
    QJsonObject rudore{{QStringLiteral("id"), offer.id},
                       {QStringLiteral("expiresAt"), platform::dates::toIso8601(offer.expiresAt)},
                       {QStringLiteral("mac"), publicDevice(offer.macName, offer.macRudoreKey, offer.macIdentityKey)},
                       {QStringLiteral("bootstrap"), offer.bootstrap},
                       {QStringLiteral("directEndpoints"), QJsonArray()}};
    if (offer.sessionID) rudore.insert(QStringLiteral("client"), publicDevice(offer.clientName, QString(), QString()));
    return rudore;
}

void RelayDouble::addServiceRoutes() {
    const QString sessionUnknown = QStringLiteral("pairing_session_not_found");
    addRoute("GET", "/health", [](const Request&, const QStringList&) { return json(200, {{QStringLiteral("ok"), true}}); });

    // Accounts.
    addRoute("POST", "/api/v1/auth/setup", [this](const Request& request, const QStringList&) {
        const QJsonObject body = bodyObject(request);
        if (m_setupCode.isEmpty() || m_setupDone || body.value(QStringLiteral("setupCode")).toString() != m_setupCode) {
            return error(403, QStringLiteral("invalid_setup_code"));
        }
        m_setupDone = true;
        const Account& account = addAccount(body.value(QStringLiteral("username")).toString(), body.value(QStringLiteral("password")).toString(),
                                            QStringLiteral("admin"));
        return tokenAnswer(account);
    });
    addRoute("POST", "/api/v1/auth/login", [this](const Request& request, const QStringList&) {
        const QJsonObject body = bodyObject(request);
        for (const Account& account : std::as_const(m_accounts)) {
            if (account.username == body.value(QStringLiteral("username")).toString() &&
                account.password == body.value(QStringLiteral("password")).toString()) {
                return tokenAnswer(account);
            }
        }
        return error(401, QStringLiteral("invalid_credentials"));
    });
    addRoute("POST", "/api/v1/auth/redeem", [this](const Request& request, const QStringList&) {
        const QJsonObject body = bodyObject(request);
        for (Invitation& invitation : m_invitations) {
            if (!invitation.used && invitation.code == body.value(QStringLiteral("invitationCode")).toString()) {
                invitation.used = true;
                return tokenAnswer(addAccount(body.value(QStringLiteral("username")).toString(), body.value(QStringLiteral("password")).toString()));
            }
        }
        return error(403, QStringLiteral("invalid_invitation"));
    });
    addRoute("POST", "/api/v1/auth/refresh", [this](const Request& request, const QStringList&) {
        // Rotating: a refresh token is spent by its first use.
        const QString token = bodyObject(request).value(QStringLiteral("refreshToken")).toString();
        const QString username = m_refreshTokens.take(token);
        for (const Account& account : std::as_const(m_accounts)) {
            if (!username.isEmpty() && account.username == username) return tokenAnswer(account);
        }
        return error(401, QStringLiteral("invalid_refresh_token"));
    });
    addRoute("POST", "/api/v1/auth/device/start", [this](const Request&, const QStringList&) {
        DeviceCode code{randomToken(), QStringLiteral("QBC-%1").arg(m_deviceCodes.size() + 1, 4, 10, QLatin1Char('0')), std::nullopt};
        m_deviceCodes.append(code);
        return json(200, {{QStringLiteral("deviceCode"), code.deviceCode}, {QStringLiteral("userCode"), code.userCode},
                          {QStringLiteral("expiresIn"), 600}, {QStringLiteral("interval"), 5}});
    });
    addRoute("POST", "/api/v1/auth/device/token", [this](const Request& request, const QStringList&) {
        const QString deviceCode = bodyObject(request).value(QStringLiteral("deviceCode")).toString();
        for (const DeviceCode& code : std::as_const(m_deviceCodes)) {
            if (code.deviceCode != deviceCode) continue;
            if (!code.approvedFor) return error(400, QStringLiteral("authorization_pending"));
            for (const Account& account : std::as_const(m_accounts)) {
                if (account.username == *code.approvedFor) return tokenAnswer(account);
            }
        }
        return error(400, QStringLiteral("invalid_device_code"));
    });

    // Administration: an administrator's access token.
    const auto admin = [this](const Request& request, Response* refusal) {
        const Account* account = accountForAccessToken(QString::fromLatin1(bearer(request)));
        if (!account) *refusal = error(401, QStringLiteral("unauthorized"));
        else if (account->role != QLatin1String("admin")) *refusal = error(403, QStringLiteral("forbidden"));
        return account && account->role == QLatin1String("admin");
    };
    addRoute("GET", "/api/v1/admin/invitations", [this, admin](const Request& request, const QStringList&) {
        Response refusal;
        if (!admin(request, &refusal)) return refusal;
        QJsonArray list;
        for (const Invitation& invitation : std::as_const(m_invitations)) list.append(invitationObject(invitation));
        return json(200, {{QStringLiteral("invitations"), list}});
    });
    addRoute("POST", "/api/v1/admin/invitations", [this, admin](const Request& request, const QStringList&) {
        Response refusal;
        if (!admin(request, &refusal)) return refusal;
        m_invitations.append({newID(), randomToken().left(10), platform::dates::toIso8601(now().addDays(7)), platform::dates::toIso8601(now()), false});
        return json(201, invitationObject(m_invitations.last()));
    });
    addRoute("DELETE", "/api/v1/admin/invitations/{id}", [this, admin](const Request& request, const QStringList& parameters) {
        Response refusal;
        if (!admin(request, &refusal)) return refusal;
        const auto removed = m_invitations.removeIf([&](const Invitation& i) { return i.id == parameters.at(0); });
        return removed ? json(200, {{QStringLiteral("deleted"), true}}) : error(404, QStringLiteral("invitation_not_found"));
    });
    addRoute("GET", "/api/v1/admin/accounts", [this, admin](const Request& request, const QStringList&) {
        Response refusal;
        if (!admin(request, &refusal)) return refusal;
        QJsonArray list;
        for (const Account& account : std::as_const(m_accounts)) list.append(accountObject(account));
        return json(200, {{QStringLiteral("accounts"), list}});
    });
    addRoute("DELETE", "/api/v1/admin/accounts/{id}", [this, admin](const Request& request, const QStringList& parameters) {
        Response refusal;
        if (!admin(request, &refusal)) return refusal;
        const auto removed = m_accounts.removeIf([&](const Account& a) { return a.id == parameters.at(0); });
        return removed ? json(200, {{QStringLiteral("revoked"), true}}) : error(404, QStringLiteral("account_not_found"));
    });

    // Offers.
    addRoute("POST", "/api/v1/pairing/offers", [this](const Request& request, const QStringList&) {
        const Account* account = accountForAccessToken(QString::fromLatin1(bearer(request)));
        if (!account) return error(401, QStringLiteral("unauthorized"));
        const QJsonObject body = bodyObject(request);
        for (const char* key : {"secretHash", "rudoreKey", "identityKey", "deviceName", "bootstrap"}) {
            if (!body.value(QLatin1String(key)).isString()) return error(400, QStringLiteral("invalid_offer"));
        }
        Offer offer{newID(), now().addSecs(m_offerLifetime), body.value(QStringLiteral("secretHash")).toString(),
                    body.value(QStringLiteral("bootstrap")).toString(), body.value(QStringLiteral("deviceName")).toString(),
                    body.value(QStringLiteral("rudoreKey")).toString(), body.value(QStringLiteral("identityKey")).toString(),
                    account->username, std::nullopt, QString(), body};
        m_offers.insert(offer.id, offer);
        return json(200, {{QStringLiteral("id"), offer.id}, {QStringLiteral("expiresAt"), platform::dates::toIso8601(offer.expiresAt)},
                          {QStringLiteral("rudore"), publicOffer(offer)}});
    });
    addRoute("GET", "/api/v1/pairing/offers/{id}", [this](const Request& request, const QStringList& parameters) {
        const auto it = m_offers.constFind(parameters.at(0));
        if (it == m_offers.constEnd()) return error(404, QStringLiteral("offer_not_found"));
        if (QString::fromLatin1(bearer(request)) != it->secretHash) return error(401, QStringLiteral("unauthorized"));
        if (it->expiresAt <= now()) return error(410, QStringLiteral("offer_expired"));
        QJsonObject answer{{QStringLiteral("id"), it->id}, {QStringLiteral("expiresAt"), platform::dates::toIso8601(it->expiresAt)},
                           {QStringLiteral("rudore"), publicOffer(*it)}};
        if (it->sessionID) {
            const Session& session = m_sessions.value(*it->sessionID);
            answer.insert(QStringLiteral("sessionID"), session.id);
            answer.insert(QStringLiteral("sessionToken"), session.sessionToken);
            answer.insert(QStringLiteral("relayToken"), session.relayToken);
        }
        return json(200, answer);
    });
    addRoute("POST", "/api/v1/pairing/offers/{id}/claim", [this](const Request& request, const QStringList& parameters) {
        const auto it = m_offers.constFind(parameters.at(0));
        if (it == m_offers.constEnd()) return error(404, QStringLiteral("offer_not_found"));
        if (QString::fromLatin1(bearer(request)) != it->secretHash) return error(401, QStringLiteral("unauthorized"));
        QString refusal;
        const auto session = claimOffer(parameters.at(0), bodyObject(request).value(QStringLiteral("deviceName")).toString(), &refusal);
        if (!session) return error(409, refusal);
        return json(200, {{QStringLiteral("sessionID"), session->id}, {QStringLiteral("sessionToken"), session->sessionToken},
                          {QStringLiteral("relayToken"), session->relayToken}, {QStringLiteral("bootstrap"), m_offers.value(session->offerID).bootstrap},
                          {QStringLiteral("mac"), publicOffer(m_offers.value(session->offerID)).value(QStringLiteral("mac"))}});
    });

    // Sessions.
    addRoute("POST", "/api/v1/pairing/sessions/{id}/heartbeat", [this, sessionUnknown](const Request& request, const QStringList& parameters) {
        auto it = m_sessions.find(parameters.at(0));
        if (it == m_sessions.end()) return error(404, sessionUnknown);
        if (QString::fromLatin1(bearer(request)) != it->sessionToken) return error(401, QStringLiteral("unauthorized"));
        const QString side = bodyObject(request).value(QStringLiteral("side")).toString();
        (side == QLatin1String("mac") ? it->lastMacHeartbeat : it->lastClientHeartbeat) = now().toSecsSinceEpoch();
        return json(200, {{QStringLiteral("ok"), true}, {QStringLiteral("expiresAt"), platform::dates::toIso8601(it->expiresAt)},
                          {QStringLiteral("directEndpoints"), QJsonArray()}, {QStringLiteral("lastMacHeartbeat"), it->lastMacHeartbeat}});
    });
    addRoute("GET", "/api/v1/pairing/sessions/{id}/status", [this, sessionUnknown](const Request& request, const QStringList& parameters) {
        const auto it = m_sessions.constFind(parameters.at(0));
        if (it == m_sessions.constEnd()) return error(404, sessionUnknown);
        if (QString::fromLatin1(bearer(request)) != it->sessionToken) return error(401, QStringLiteral("unauthorized"));
        return json(200, {{QStringLiteral("sessionID"), it->id}, {QStringLiteral("expiresAt"), platform::dates::toIso8601(it->expiresAt)},
                          {QStringLiteral("rudore"), publicOffer(m_offers.value(it->offerID))}, {QStringLiteral("signals"), QJsonArray()},
                          {QStringLiteral("lastMacHeartbeat"), it->lastMacHeartbeat},
                          {QStringLiteral("lastClientHeartbeat"), it->lastClientHeartbeat}});
    });
    addRoute("DELETE", "/api/v1/relay/sessions/{id}", [this, sessionUnknown](const Request& request, const QStringList& parameters) {
        if (!sessionForRelayToken(parameters.at(0), QString::fromLatin1(bearer(request)))) return error(404, sessionUnknown);
        return json(200, {{QStringLiteral("deleted"), true}});
    });
    addRoute("DELETE", "/api/v1/pairing/sessions/{id}", [this, sessionUnknown](const Request& request, const QStringList& parameters) {
        const auto it = m_sessions.constFind(parameters.at(0));
        if (it == m_sessions.constEnd()) return error(404, sessionUnknown);
        if (QString::fromLatin1(bearer(request)) != it->sessionToken) return error(401, QStringLiteral("unauthorized"));
        m_sessions.remove(parameters.at(0));
        return json(200, {{QStringLiteral("deleted"), true}});
    });
}

// ---- Outliving the process ----------------------------------------------------------------------

namespace {
QString dateValue(const QDateTime& date) { return date.isValid() ? date.toUTC().toString(Qt::ISODateWithMs) : QString(); }
QDateTime dateFrom(const QJsonValue& value) { return QDateTime::fromString(value.toString(), Qt::ISODateWithMs); }
}  // namespace

void RelayDouble::saveState() const {
    if (m_stateFile.isEmpty()) return;
    QJsonArray accounts, invitations, deviceCodes, offers, sessions;
    for (const Account& a : m_accounts) {
        accounts.append(QJsonObject{{QStringLiteral("id"), a.id}, {QStringLiteral("username"), a.username}, {QStringLiteral("password"), a.password},
                                    {QStringLiteral("role"), a.role}, {QStringLiteral("createdAt"), a.createdAt}});
    }
    for (const Invitation& i : m_invitations) {
        QJsonObject o = invitationObject(i);
        invitations.append(o);
    }
    for (const DeviceCode& d : m_deviceCodes) {
        QJsonObject o{{QStringLiteral("deviceCode"), d.deviceCode}, {QStringLiteral("userCode"), d.userCode}};
        if (d.approvedFor) o.insert(QStringLiteral("approvedFor"), *d.approvedFor);
        deviceCodes.append(o);
    }
    for (const Offer& o : m_offers) {
        QJsonObject entry{{QStringLiteral("id"), o.id}, {QStringLiteral("expiresAt"), dateValue(o.expiresAt)},
                          {QStringLiteral("secretHash"), o.secretHash}, {QStringLiteral("bootstrap"), o.bootstrap},
                          {QStringLiteral("macName"), o.macName}, {QStringLiteral("macRudoreKey"), o.macRudoreKey},
                          {QStringLiteral("macIdentityKey"), o.macIdentityKey}, {QStringLiteral("account"), o.account},
                          {QStringLiteral("clientName"), o.clientName}, {QStringLiteral("request"), o.request}};
        if (o.sessionID) entry.insert(QStringLiteral("sessionID"), *o.sessionID);
        offers.append(entry);
    }
    for (const Session& s : m_sessions) {
        sessions.append(QJsonObject{{QStringLiteral("id"), s.id}, {QStringLiteral("sessionToken"), s.sessionToken},
                                    {QStringLiteral("relayToken"), s.relayToken}, {QStringLiteral("offerID"), s.offerID},
                                    {QStringLiteral("expiresAt"), dateValue(s.expiresAt)},
                                    {QStringLiteral("lastMacHeartbeat"), s.lastMacHeartbeat},
                                    {QStringLiteral("lastClientHeartbeat"), s.lastClientHeartbeat}});
    }
    QJsonObject accessTokens, refreshTokens;
    for (auto it = m_accessTokens.constBegin(); it != m_accessTokens.constEnd(); ++it) {
        accessTokens.insert(it.key(), QJsonArray{it->first, dateValue(it->second)});
    }
    for (auto it = m_refreshTokens.constBegin(); it != m_refreshTokens.constEnd(); ++it) refreshTokens.insert(it.key(), it.value());
    QJsonObject state{{QStringLiteral("setupCode"), m_setupCode}, {QStringLiteral("setupDone"), m_setupDone},
                      {QStringLiteral("accounts"), accounts}, {QStringLiteral("invitations"), invitations},
                      {QStringLiteral("deviceCodes"), deviceCodes}, {QStringLiteral("offers"), offers},
                      {QStringLiteral("sessions"), sessions}, {QStringLiteral("accessTokens"), accessTokens},
                      {QStringLiteral("refreshTokens"), refreshTokens}};
    for (const StatePart& part : m_stateParts) state.insert(part.name, part.save());
    // Written under another name and renamed, so a kill in the middle leaves the previous state.
    const QString partial = m_stateFile + QStringLiteral(".partial");
    QFile out(partial);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(QJsonDocument(state).toJson(QJsonDocument::Compact)) < 0 ||
        !out.flush()) {
        std::fprintf(stderr, "relay double: the state cannot be written\n");
        return;
    }
    out.close();
    ::rename(QFile::encodeName(partial).constData(), QFile::encodeName(m_stateFile).constData());
}

void RelayDouble::keepStateIn(const QString& file) {
    m_stateFile = file;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) return;
    const QJsonObject state = QJsonDocument::fromJson(in.readAll()).object();
    m_setupCode = state.value(QStringLiteral("setupCode")).toString();
    m_setupDone = state.value(QStringLiteral("setupDone")).toBool();
    m_accounts.clear();
    for (const QJsonValue& v : state.value(QStringLiteral("accounts")).toArray()) {
        const QJsonObject a = v.toObject();
        m_accounts.append({a.value(QStringLiteral("id")).toString(), a.value(QStringLiteral("username")).toString(),
                           a.value(QStringLiteral("password")).toString(), a.value(QStringLiteral("role")).toString(),
                           a.value(QStringLiteral("createdAt")).toString()});
    }
    m_invitations.clear();
    for (const QJsonValue& v : state.value(QStringLiteral("invitations")).toArray()) {
        const QJsonObject i = v.toObject();
        m_invitations.append({i.value(QStringLiteral("id")).toString(), i.value(QStringLiteral("code")).toString(),
                              i.value(QStringLiteral("expiresAt")).toString(), i.value(QStringLiteral("createdAt")).toString(),
                              i.value(QStringLiteral("used")).toBool()});
    }
    m_deviceCodes.clear();
    for (const QJsonValue& v : state.value(QStringLiteral("deviceCodes")).toArray()) {
        const QJsonObject d = v.toObject();
        DeviceCode code{d.value(QStringLiteral("deviceCode")).toString(), d.value(QStringLiteral("userCode")).toString(), std::nullopt};
        if (d.contains(QStringLiteral("approvedFor"))) code.approvedFor = d.value(QStringLiteral("approvedFor")).toString();
        m_deviceCodes.append(code);
    }
    m_offers.clear();
    for (const QJsonValue& v : state.value(QStringLiteral("offers")).toArray()) {
        const QJsonObject o = v.toObject();
        Offer offer{o.value(QStringLiteral("id")).toString(), dateFrom(o.value(QStringLiteral("expiresAt"))),
                    o.value(QStringLiteral("secretHash")).toString(), o.value(QStringLiteral("bootstrap")).toString(),
                    o.value(QStringLiteral("macName")).toString(), o.value(QStringLiteral("macRudoreKey")).toString(),
                    o.value(QStringLiteral("macIdentityKey")).toString(), o.value(QStringLiteral("account")).toString(),
                    std::nullopt, o.value(QStringLiteral("clientName")).toString(), o.value(QStringLiteral("request")).toObject()};
        if (o.contains(QStringLiteral("sessionID"))) offer.sessionID = o.value(QStringLiteral("sessionID")).toString();
        m_offers.insert(offer.id, offer);
    }
    m_sessions.clear();
    for (const QJsonValue& v : state.value(QStringLiteral("sessions")).toArray()) {
        const QJsonObject o = v.toObject();
        Session session{o.value(QStringLiteral("id")).toString(), o.value(QStringLiteral("sessionToken")).toString(),
                        o.value(QStringLiteral("relayToken")).toString(), o.value(QStringLiteral("offerID")).toString(),
                        dateFrom(o.value(QStringLiteral("expiresAt"))), o.value(QStringLiteral("lastMacHeartbeat")).toInteger(),
                        o.value(QStringLiteral("lastClientHeartbeat")).toInteger()};
        m_sessions.insert(session.id, session);
    }
    m_accessTokens.clear();
    const QJsonObject access = state.value(QStringLiteral("accessTokens")).toObject();
    for (auto it = access.constBegin(); it != access.constEnd(); ++it) {
        const QJsonArray entry = it.value().toArray();
        m_accessTokens.insert(it.key(), {entry.at(0).toString(), dateFrom(entry.at(1))});
    }
    m_refreshTokens.clear();
    const QJsonObject refresh = state.value(QStringLiteral("refreshTokens")).toObject();
    for (auto it = refresh.constBegin(); it != refresh.constEnd(); ++it) m_refreshTokens.insert(it.key(), it.value().toString());
    for (const StatePart& part : m_stateParts) part.load(state.value(part.name).toObject());
}

// ---- Control routes -----------------------------------------------------------------------------

std::optional<RelayDouble::Response> RelayDouble::control(const Request& request) {
    const QJsonObject body = bodyObject(request);
    const QByteArray route = request.method + ' ' + request.path;
    const auto ok = [] { return json(200, {{QStringLiteral("ok"), true}}); };
    if (route == "POST /_double/fault") {
        Fault fault;
        fault.status = body.value(QStringLiteral("status")).toInt();
        fault.body = body.value(QStringLiteral("body")).toString().toUtf8();
        const QJsonObject headers = body.value(QStringLiteral("headers")).toObject();
        for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) fault.headers.append({it.key().toUtf8(), it.value().toString().toUtf8()});
        fault.delayMs = body.value(QStringLiteral("delayMs")).toInt();
        fault.drop = body.value(QStringLiteral("drop")).toBool();
        fault.times = body.value(QStringLiteral("times")).toInt(-1);
        setFault(body.value(QStringLiteral("route")).toString(), fault);
        return ok();
    }
    if (route == "DELETE /_double/fault") {
        clearFaults();
        return ok();
    }
    if (route == "GET /_double/log") {
        QJsonArray list;
        for (const LoggedRequest& logged : std::as_const(m_log)) {
            QJsonObject headers;
            for (auto it = logged.request.headers.constBegin(); it != logged.request.headers.constEnd(); ++it) {
                headers.insert(QString::fromLatin1(it.key()), QString::fromUtf8(it.value()));
            }
            list.append(QJsonObject{{QStringLiteral("route"), logged.route},
                                    {QStringLiteral("method"), QString::fromLatin1(logged.request.method)},
                                    {QStringLiteral("target"), QString::fromUtf8(logged.request.target)},
                                    {QStringLiteral("headers"), headers},
                                    {QStringLiteral("body"), QString::fromUtf8(logged.request.body)}});
        }
        return Response::json(QJsonDocument(list).toJson(QJsonDocument::Compact));
    }
    if (route == "DELETE /_double/log") {
        clearLog();
        return ok();
    }
    if (route == "POST /_double/log-bodies") {
        setLogBodies(body.value(QStringLiteral("keep")).toBool(true));
        return ok();
    }
    if (route == "POST /_double/accounts") {
        const Account& account = addAccount(body.value(QStringLiteral("username")).toString(), body.value(QStringLiteral("password")).toString(),
                                            body.value(QStringLiteral("role")).toString(QStringLiteral("member")));
        return json(200, accountObject(account));
    }
    if (route == "POST /_double/setup-code") {
        setSetupCode(body.value(QStringLiteral("code")).toString());
        return ok();
    }
    if (route == "POST /_double/device/approve") {
        if (!approveDevice(body.value(QStringLiteral("userCode")).toString(), body.value(QStringLiteral("username")).toString())) {
            return error(404, QStringLiteral("no_such_code"));
        }
        return ok();
    }
    if (route == "POST /_double/lifetimes") {
        if (body.contains(QStringLiteral("access")) || body.contains(QStringLiteral("refresh"))) {
            setTokenLifetimes(body.value(QStringLiteral("access")).toInteger(m_accessLifetime),
                              body.value(QStringLiteral("refresh")).toInteger(m_refreshLifetime));
        }
        if (body.contains(QStringLiteral("offer"))) setOfferLifetime(body.value(QStringLiteral("offer")).toInteger());
        return ok();
    }
    if (route == "GET /_double/offers") {
        QJsonArray list;
        for (const Offer& offer : std::as_const(m_offers)) {
            list.append(QJsonObject{{QStringLiteral("id"), offer.id}, {QStringLiteral("request"), offer.request},
                                    {QStringLiteral("sessionID"), offer.sessionID.value_or(QString())}});
        }
        return Response::json(QJsonDocument(list).toJson(QJsonDocument::Compact));
    }
    if (route == "POST /_double/restart") {
        // Stops listening once this answer is out and listens again on the same port after the pause.
        const int pause = body.value(QStringLiteral("pauseMs")).toInt(0);
        QTimer::singleShot(100, this, [this, pause] {
            stop();
            QTimer::singleShot(pause, this, [this] { restart(); });
        });
        return ok();
    }
    return std::nullopt;
}

}  // namespace testing_support
