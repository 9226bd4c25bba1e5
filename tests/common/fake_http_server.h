#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests that need a real peer: fake providers, model
// hubs, sign-in services, the relay service. It records every request and answers through a
// handler; responses can be streamed in delayed pieces, and the connection can be dropped on
// demand. With a certificate it speaks HTTPS (QSslServer), and it can stop and listen again on the
// same port.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace testing_support {

class FakeHttpServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray target;  // path and query as sent
        QByteArray path;    // without the query
        QByteArray query;
        QMap<QByteArray, QByteArray> headers;  // names lower-cased
        QByteArray body;
        QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    };

    struct Piece {
        int delayMs = 0;
        QByteArray data;
    };

    struct Response {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // When set, the body is sent as these pieces after their delays, then the connection closes
        // (no Content-Length, like a server-sent event stream).
        QList<Piece> pieces;
        bool dropConnection = false;  // close without answering
        int delayMs = 0;              // wait before answering at all
        // A held answer, as a long poll: `hold` is asked at once and again at every wake(); the
        // first answer it gives goes out. After `holdMs` it is asked with `last` true and must
        // answer then.
        std::function<std::optional<Response>(bool last)> hold;
        int holdMs = 0;

        static Response json(const QByteArray& body, int status = 200);
        static Response text(const QByteArray& body, int status = 200, const QByteArray& type = "text/plain");
        static Response redirect(const QByteArray& location, int status = 302);
    };

    using Handler = std::function<Response(const Request&)>;

    explicit FakeHttpServer(QObject* parent = nullptr);
    ~FakeHttpServer() override;

    // Answers over TLS from the next listen() on (a certificate and its private key).
    void useTls(const QSslConfiguration& configuration);
    bool listen(quint16 port = 0);
    // Stops listening and drops every open connection; listen() may follow on the same port, which
    // nothing else is given meanwhile.
    void close();
    bool isListening() const;
    quint16 port() const;
    QUrl baseUrl() const;  // http(s)://127.0.0.1:<port>

    // Handlers for an exact method and path (query ignored); the fallback answers the rest (404 by default).
    void route(const QByteArray& method, const QByteArray& path, Handler handler);
    void setFallback(Handler handler);

    // Asks every held answer again (the state it waits on may have changed).
    void wake();
    qsizetype heldCount() const { return m_held.size(); }

    QList<Request> requests() const { return m_requests; }
    // Whether the recorded requests keep their bodies (a benchmark moving hundreds of MiB does not).
    void setKeepRequestBodies(bool keep) { m_keepRequestBodies = keep; }
    QList<Request> requestsTo(const QByteArray& path) const;
    void clearRequests() { m_requests.clear(); }

Q_SIGNALS:
    void requestReceived();

private:
    void onConnection();
    void respond(class QTcpSocket* socket, const Request& request);
    static void send(QPointer<QTcpSocket> socket, const Response& response);
    struct Held {
        QPointer<QTcpSocket> socket;
        std::function<std::optional<Response>(bool last)> hold;
    };

    std::unique_ptr<QTcpServer> m_server;
    std::optional<QSslConfiguration> m_tls;
    quint16 m_port = 0;
    QSet<QTcpSocket*> m_sockets;
    QList<QPair<QByteArray, QPair<QByteArray, Handler>>> m_routes;
    Handler m_fallback;
    QList<Request> m_requests;
    QList<std::shared_ptr<Held>> m_held;
    bool m_keepRequestBodies = true;
    // While stopped, a socket bound to the port keeps it from other programs.
    int m_portHolder = -1;
    void releasePort();
    // Stops listening and drops every open connection, holding nothing.
    void stop();
};

}  // namespace testing_support
