#include "common/fake_http_server.h"
#include "common/loopback_socket.h"

#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include <unistd.h>

namespace testing_support {

namespace {
QByteArray reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}
}  // namespace

FakeHttpServer::Response FakeHttpServer::Response::json(const QByteArray& body, int status) {
    Response r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    r.body = body;
    return r;
}

FakeHttpServer::Response FakeHttpServer::Response::text(const QByteArray& body, int status, const QByteArray& type) {
    Response r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Content-Type"), type));
    r.body = body;
    return r;
}

FakeHttpServer::Response FakeHttpServer::Response::redirect(const QByteArray& location, int status) {
    Response r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Location"), location));
    return r;
}

FakeHttpServer::FakeHttpServer(QObject* parent) : QObject(parent) {
    m_fallback = [](const Request&) { return Response::json(R"({"error":"not found"})", 404); };
}

FakeHttpServer::~FakeHttpServer() {
    stop();
    releasePort();
}

void FakeHttpServer::releasePort() {
    if (m_portHolder >= 0) ::close(m_portHolder);
    m_portHolder = -1;
}

void FakeHttpServer::useTls(const QSslConfiguration& configuration) { m_tls = configuration; }

bool FakeHttpServer::listen(quint16 port) {
    stop();
    if (m_tls) {
        auto server = std::make_unique<QSslServer>();
        server->setSslConfiguration(*m_tls);
        m_server = std::move(server);
    } else {
        m_server = std::make_unique<QTcpServer>();
    }
    // A TLS connection is pending only once its handshake is done, after newConnection.
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, &FakeHttpServer::onConnection);
    const bool listening = m_server->listen(QHostAddress::LocalHost, port);
    releasePort();
    if (!listening) {
        m_server.reset();
        return false;
    }
    m_port = m_server->serverPort();
    return true;
}

void FakeHttpServer::close() {
    const bool wasServing = m_server != nullptr;
    stop();
    // Stopped, the port stays this server's until it listens again: a socket bound to it without
    // listening refuses connections, as a stopped server does, and keeps any other socket asking
    // for a free port from it, while listen() binds it by number with SO_REUSEADDR beside it.
    if (wasServing && m_port != 0 && m_portHolder < 0) m_portHolder = boundLoopbackSocket(m_port);
}

void FakeHttpServer::stop() {
    if (m_server) m_server->close();
    m_server.reset();
    m_held.clear();
    const QSet<QTcpSocket*> open = m_sockets;
    m_sockets.clear();
    for (QTcpSocket* socket : open) {
        socket->abort();
        socket->deleteLater();
    }
}

bool FakeHttpServer::isListening() const { return m_server && m_server->isListening(); }
// The port stays known after close(), so a test can listen on it again.
quint16 FakeHttpServer::port() const { return m_port; }
QUrl FakeHttpServer::baseUrl() const {
    return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? QStringLiteral("https") : QStringLiteral("http")).arg(port()));
}

void FakeHttpServer::route(const QByteArray& method, const QByteArray& path, Handler handler) {
    m_routes.append({method, {path, std::move(handler)}});
}

void FakeHttpServer::setFallback(Handler handler) { m_fallback = std::move(handler); }

QList<FakeHttpServer::Request> FakeHttpServer::requestsTo(const QByteArray& path) const {
    QList<Request> out;
    for (const auto& r : m_requests) if (r.path == path) out.append(r);
    return out;
}

void FakeHttpServer::onConnection() {
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        // The server owns the socket only while it listens; close() takes the open ones down.
        socket->setParent(this);
        m_sockets.insert(socket);
        connect(socket, &QObject::destroyed, this, [this, socket] { m_sockets.remove(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            for (;;) {
                const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
                if (headEnd < 0) return;
                const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
                Request req;
                const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
                req.method = first.value(0);
                req.target = first.value(1);
                const qsizetype q = req.target.indexOf('?');
                req.path = q < 0 ? req.target : req.target.left(q);
                req.query = q < 0 ? QByteArray() : req.target.mid(q + 1);
                for (qsizetype i = 1; i < lines.size(); ++i) {
                    const QByteArray line = lines[i].trimmed();
                    const qsizetype colon = line.indexOf(':');
                    if (colon > 0) req.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
                }
                const qsizetype length = req.headers.value("content-length", "0").toLongLong();
                if (buffer->size() < headEnd + 4 + length) return;
                req.body = buffer->mid(headEnd + 4, length);
                buffer->remove(0, headEnd + 4 + length);
                m_requests.append(req);
                if (!m_keepRequestBodies) m_requests.last().body.clear();
                Q_EMIT requestReceived();
                respond(socket, req);
            }
        });
    }
}

void FakeHttpServer::respond(QTcpSocket* socket, const Request& request) {
    Handler handler = m_fallback;
    for (const auto& [method, entry] : m_routes) {
        if (method == request.method && entry.first == request.path) {
            handler = entry.second;
            break;
        }
    }
    const Response response = handler(request);
    QPointer<QTcpSocket> guard(socket);
    if (response.hold) {
        if (auto now = response.hold(false)) {
            send(guard, *now);
            return;
        }
        auto held = std::make_shared<Held>(Held{guard, response.hold});
        m_held.append(held);
        QTimer::singleShot(std::max(0, response.holdMs), socket, [this, weak = std::weak_ptr<Held>(held)] {
            const auto entry = weak.lock();
            if (!entry || !m_held.removeOne(entry)) return;
            send(entry->socket, entry->hold(true).value_or(Response::json(R"({"error":"no answer"})", 500)));
        });
        return;
    }
    send(guard, response);
}

void FakeHttpServer::wake() {
    const QList<std::shared_ptr<Held>> held = m_held;
    for (const auto& entry : held) {
        if (!entry->socket) {
            m_held.removeOne(entry);
            continue;
        }
        if (auto answer = entry->hold(false)) {
            m_held.removeOne(entry);
            send(entry->socket, *answer);
        }
    }
}

void FakeHttpServer::send(QPointer<QTcpSocket> socket, const Response& response) {
    auto write = [guard = socket, response] {
        if (!guard) return;
        if (response.dropConnection) {
            guard->abort();
            return;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " " + reason(response.status) + "\r\n";
        for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
        if (response.pieces.isEmpty()) {
            head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
            guard->write(head + response.body);
            return;
        }
        head += "Connection: close\r\n\r\n";
        guard->write(head);
        int at = 0;
        for (const Piece& piece : response.pieces) {
            at += piece.delayMs;
            QTimer::singleShot(at, guard, [guard, data = piece.data] { if (guard) { guard->write(data); guard->flush(); } });
        }
        QTimer::singleShot(at + 1, guard, [guard] { if (guard) guard->disconnectFromHost(); });
    };
    if (!socket) return;
    if (response.delayMs > 0) QTimer::singleShot(response.delayMs, socket, write);
    else write();
}

}  // namespace testing_support
