#pragma once
// The handshake and relay service as the tests need it: an HTTPS server on 127.0.0.1 with a
// self-signed certificate that the test makes in its own folder, holding accounts, invitations,
// device codes, offers and sessions in memory, so a stop and a restart on the same port keep them.
//
// Routes, each with the name "METHOD /pattern" by which faults and the log address it:
//   GET  /health
//   POST /api/v1/auth/setup | login | redeem | refresh | device/start | device/token
//   GET|POST /api/v1/admin/invitations, DELETE /api/v1/admin/invitations/{id}
//   GET  /api/v1/admin/accounts, DELETE /api/v1/admin/accounts/{id}
//   POST /api/v1/pairing/offers, GET /api/v1/pairing/offers/{id}
//   POST /api/v1/pairing/offers/{id}/claim          the phone's claim (this double's own route)
//   POST /api/v1/pairing/sessions/{id}/heartbeat, GET /api/v1/pairing/sessions/{id}/status
//   DELETE /api/v1/relay/sessions/{id}, DELETE /api/v1/pairing/sessions/{id}
// Later work adds routes of its own with addRoute (the relay queues), using the sessions and the
// token checks below. Identifiers in paths are matched one percent-decoded segment each.
//
// A fault replaces a route's answer (any status, body and headers, "Retry-After" included), delays
// it, or drops the connection, for the next n requests or all of them. The log holds every
// request but the control routes. With enableControlRoutes, the same is reachable over HTTP under
// "/_double/" for a test that runs in another process (tests/common/relay_double_main.cpp).

#include "common/fake_http_server.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

namespace testing_support {

struct TestCertificate {
    QString certificatePath;  // PEM: also the authority a client trusts
    QString keyPath;
    QSslConfiguration serverConfiguration() const;
};
// A self-signed certificate for 127.0.0.1 and localhost, made by the openssl program in `folder`
// (or the one made there before); none (with the reason on stderr) when that fails.
std::optional<TestCertificate> makeTestCertificate(const QString& folder, const QString& name = QStringLiteral("relay-double"));

class RelayDouble : public QObject {
    Q_OBJECT
public:
    using Request = FakeHttpServer::Request;
    using Response = FakeHttpServer::Response;

    struct Fault {
        int status = 0;  // 0: the route's own answer (after the delay), unless it drops
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        int delayMs = 0;
        bool drop = false;
        int times = -1;  // how many requests it applies to; -1: every one
    };

    struct LoggedRequest {
        QString route;  // "METHOD /pattern", or "METHOD path" when no route matched
        Request request;
    };

    struct Account {
        QString id, username, password, role, createdAt;
    };
    struct Invitation {
        QString id, code, expiresAt, createdAt;
        bool used = false;
    };
    struct DeviceCode {
        QString deviceCode, userCode;
        std::optional<QString> approvedFor;  // the account's user name once approved
    };
    struct Offer {
        QString id;
        QDateTime expiresAt;
        QString secretHash, bootstrap, macName, macRudoreKey, macIdentityKey, account;
        std::optional<QString> sessionID;  // once a phone claimed it
        QString clientName;
        QJsonObject request;  // the body it was made with
    };
    struct Session {
        QString id, sessionToken, relayToken, offerID;
        QDateTime expiresAt;
        qint64 lastMacHeartbeat = 0, lastClientHeartbeat = 0;
    };
    using Handler = std::function<Response(const Request& request, const QStringList& parameters)>;

    explicit RelayDouble(QObject* parent = nullptr);
    ~RelayDouble() override;

    // Makes the certificate in `folder` and listens on 127.0.0.1 (port 0: any free one).
    bool start(const QString& folder, quint16 port = 0);
    void stop();
    // Listens again on the same port; the state is kept.
    bool restart();
    bool isRunning() const { return m_server.isListening(); }
    quint16 port() const { return m_server.port(); }
    QUrl baseUrl() const { return m_server.baseUrl(); }
    QString baseText() const { return baseUrl().toString(); }
    QString certificatePath() const { return m_certificate ? m_certificate->certificatePath : QString(); }

    // ---- State ------------------------------------------------------------------------------
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    QDateTime now() const { return m_clock ? m_clock() : QDateTime::currentDateTimeUtc(); }
    void setSetupCode(const QString& code) { m_setupCode = code; }
    Account& addAccount(const QString& username, const QString& password, const QString& role = QStringLiteral("member"));
    // How long new tokens and offers last, in seconds.
    void setTokenLifetimes(qint64 accessSeconds, qint64 refreshSeconds);
    void setOfferLifetime(qint64 seconds) { m_offerLifetime = seconds; }
    // Token answers carry their dates with milliseconds.
    void setFractionalDates(bool fractional) { m_fractionalDates = fractional; }
    // Approves the device code shown as `userCode` for the account; false when there is none.
    bool approveDevice(const QString& userCode, const QString& username);

    QList<Account>& accounts() { return m_accounts; }
    QList<Invitation>& invitations() { return m_invitations; }
    QList<DeviceCode>& deviceCodes() { return m_deviceCodes; }
    QHash<QString, Offer>& offers() { return m_offers; }
    QHash<QString, Session>& sessions() { return m_sessions; }
    // The account an access token belongs to while it has not expired.
    const Account* accountForAccessToken(const QString& token) const;
    const Session* sessionForRelayToken(const QString& sessionID, const QString& token) const;
    // The phone's claim, as its route does it: the session, or none with the refusal's code.
    std::optional<Session> claimOffer(const QString& offerID, const QString& deviceName, QString* refusal = nullptr);

    // ---- Faults and the log -------------------------------------------------------------------
    void setFault(const QString& route, const Fault& fault);
    void clearFaults() { m_faults.clear(); }
    const QList<LoggedRequest>& log() const { return m_log; }
    QList<Request> requests(const QString& route) const;
    void clearLog() { m_log.clear(); }
    // Whether the log keeps request bodies (a benchmark moving hundreds of MiB does not).
    void setLogBodies(bool keep) {
        m_logBodies = keep;
        m_server.setKeepRequestBodies(keep);
    }

    // ---- Further routes -----------------------------------------------------------------------
    void addRoute(const QString& method, const QString& pattern, Handler handler);
    void enableControlRoutes() { m_controlRoutes = true; }
    // Further control routes under "/_double/": a handler answers the requests it knows.
    void addControl(std::function<std::optional<Response>(const Request& request)> handler) { m_controls.append(std::move(handler)); }
    // Held answers (long polls) look again at the state.
    void wake() { m_server.wake(); }
    qsizetype heldCount() const { return m_server.heldCount(); }

    // ---- Outliving the process ------------------------------------------------------------------
    // The state (accounts, tokens, offers, sessions and the parts added with addStatePart) is
    // written to `file` after every request that may change it and read back from it here, so a
    // double killed and started again on the same port comes back with its state.
    void keepStateIn(const QString& file);
    void addStatePart(const QString& name, std::function<QJsonObject()> save, std::function<void(const QJsonObject&)> load) {
        m_stateParts.append({name, std::move(save), std::move(load)});
    }
    void saveState() const;

    static QByteArray bearer(const Request& request);
    static Response error(int status, const QString& code);
    static Response json(int status, const QJsonObject& object);
    QString dateText(const QDateTime& date) const;

Q_SIGNALS:
    void requestLogged();

private:
    struct Route {
        QString method;
        QStringList pattern;
        QString name;
        Handler handler;
    };
    Response handle(const Request& request);
    std::optional<Response> control(const Request& request);
    Response tokenAnswer(const Account& account);
    QJsonObject publicOffer(const Offer& offer) const;
    void addServiceRoutes();

    FakeHttpServer m_server;
    std::optional<TestCertificate> m_certificate;
    std::function<QDateTime()> m_clock;
    QList<Route> m_routes;
    QHash<QString, Fault> m_faults;
    QList<LoggedRequest> m_log;
    bool m_logBodies = true;
    bool m_controlRoutes = false;
    QList<std::function<std::optional<Response>(const Request&)>> m_controls;
    struct StatePart {
        QString name;
        std::function<QJsonObject()> save;
        std::function<void(const QJsonObject&)> load;
    };
    QList<StatePart> m_stateParts;
    QString m_stateFile;

    QString m_setupCode;
    bool m_setupDone = false;
    qint64 m_accessLifetime = 3600, m_refreshLifetime = 86400 * 30, m_offerLifetime = 300;
    bool m_fractionalDates = false;
    QList<Account> m_accounts;
    QList<Invitation> m_invitations;
    QList<DeviceCode> m_deviceCodes;
    QHash<QString, QPair<QString, QDateTime>> m_accessTokens;  // token -> (user name, expiry)
    QHash<QString, QString> m_refreshTokens;                    // token -> user name
    QHash<QString, Offer> m_offers;
    QHash<QString, Session> m_sessions;
};

}  // namespace testing_support
