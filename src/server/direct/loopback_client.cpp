#include "server/direct/loopback_client.h"

#include <QCoroSignal>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTcpSocket>
#include <QFile>
#include <QTimer>
#include <fcntl.h>
#include <algorithm>
#include <memory>
#include <mutex>
#include <unistd.h>

#include "platform/failures.h"
#include "platform/files.h"

namespace server::direct {

namespace {

std::mutex ownPortsMutex;
QSet<quint16>& ownPorts() {
    static QSet<quint16> ports;
    return ports;
}

// One exchange over one connection; `done` is emitted once, with the outcome in `result`.
class Exchange : public QObject {
    Q_OBJECT
public:
    explicit Exchange(LoopbackRequest request) : m_request(std::move(request)) {}
    ~Exchange() override {
        closeFile();
        releasePort();
    }

    void start() {
        if (!m_request.bodyFile.isEmpty()) {
            m_fd = ::open(QFile::encodeName(m_request.bodyFile).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (m_fd < 0) {
                result = platform::fail(QStringLiteral("The body file cannot be written"));
                return;
            }
        }
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { finish(platform::fail(QStringLiteral("The loopback request timed out"))); });
        connect(&m_socket, &QTcpSocket::connected, this, &Exchange::writeRequest);
        connect(&m_socket, &QTcpSocket::readyRead, this, &Exchange::read);
        connect(&m_socket, &QTcpSocket::disconnected, this, &Exchange::peerClosed);
        connect(&m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            // The server closing after its answer is how an answer without a length ends.
            if (error == QAbstractSocket::RemoteHostClosedError) return peerClosed();
            finish(platform::fail(platform::failures::socketText(error)));
        });
        m_timer.start(m_request.timeout);
        // Bound before it connects, exclusively, so that the server can know it as ours. Without
        // the binding the request goes as any local program's would.
        if (m_socket.bind(QHostAddress(QHostAddress::LocalHost), 0, QAbstractSocket::DontShareAddress)) {
            m_port = m_socket.localPort();
            std::lock_guard lock(ownPortsMutex);
            ownPorts().insert(m_port);
        }
        m_socket.connectToHost(QHostAddress(QHostAddress::LocalHost), m_request.port);
    }

    std::optional<platform::Expected<LoopbackReply>> result;

Q_SIGNALS:
    void done();

private:
    void writeRequest() {
        QByteArray head = m_request.method + ' ' + m_request.target + " HTTP/1.1\r\n";
        head += "Host: 127.0.0.1:" + QByteArray::number(m_request.port) + "\r\n";
        head += "Connection: close\r\n";
        for (const auto& [name, value] : m_request.headers) head += name + ": " + value + "\r\n";
        head += "Content-Length: " + QByteArray::number(m_request.body.size()) + "\r\n\r\n";
        m_socket.write(head);
        if (!m_request.body.isEmpty()) m_socket.write(m_request.body);
    }

    void read() {
        m_buffer += m_socket.readAll();
        if (m_status == 0 && !parseHead()) return;
        if (m_fd >= 0) return drainToFile(false);
        if (m_contentLength >= 0 && m_buffer.size() - m_bodyStart >= m_contentLength) {
            LoopbackReply reply{m_status, m_headers, m_buffer.mid(m_bodyStart, m_contentLength)};
            finish(std::move(reply));
        }
    }

    void peerClosed() {
        if (result) return;
        m_buffer += m_socket.readAll();
        if (m_status == 0 && !parseHead()) return finish(platform::fail(QStringLiteral("The loopback answer ended early")));
        if (m_fd >= 0) return drainToFile(true);
        if (m_contentLength >= 0 && m_buffer.size() - m_bodyStart < m_contentLength) {
            return finish(platform::fail(QStringLiteral("The loopback answer ended early")));
        }
        const qint64 length = m_contentLength >= 0 ? m_contentLength : m_buffer.size() - m_bodyStart;
        finish(LoopbackReply{m_status, m_headers, m_buffer.mid(m_bodyStart, length)});
    }

    // Reads the status line and headers once they are complete; false while they are not (or when
    // they are not HTTP, which ends the exchange).
    bool parseHead() {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_buffer.size() > 65536) finish(platform::fail(QStringLiteral("The loopback answer head is too large")));
            return false;
        }
        const QList<QByteArray> lines = m_buffer.left(end).split('\n');
        const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
        bool ok = false;
        const int status = statusLine.value(1).toInt(&ok);
        if (!statusLine.value(0).startsWith("HTTP/1.") || !ok || status < 100 || status > 999) {
            finish(platform::fail(QStringLiteral("The loopback answer is not HTTP")));
            return false;
        }
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) continue;
            const QByteArray name = line.left(colon);
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name.compare("content-length", Qt::CaseInsensitive) == 0) m_contentLength = value.toLongLong();
            m_headers.append({name, value});
        }
        m_status = status;
        m_bodyStart = end + 4;
        return true;
    }

    // The body read so far goes into the file; the reply is complete at its length, or at the end
    // of the connection for an answer without one.
    void drainToFile(bool closed) {
        // An answer that announces more than the limit is refused before a byte of it is written.
        if (m_request.largestBodyFile >= 0 && m_contentLength > m_request.largestBodyFile) {
            return finish(LoopbackReply{m_status, m_headers, {}, 0, true});
        }
        const QByteArray piece = m_buffer.mid(m_bodyStart);
        m_buffer.clear();
        m_bodyStart = 0;
        qint64 wanted = piece.size();
        if (m_contentLength >= 0) wanted = std::min(wanted, m_contentLength - m_written);
        if (m_request.largestBodyFile >= 0 && m_written + wanted > m_request.largestBodyFile) {
            LoopbackReply reply{m_status, m_headers, {}, m_written, true};
            return finish(std::move(reply));
        }
        if (wanted > 0 && !platform::files::writeAll(m_fd, piece.constData(), wanted)) {
            return finish(platform::fail(QStringLiteral("The body file cannot be written")));
        }
        m_written += wanted;
        const bool complete = m_contentLength >= 0 ? m_written >= m_contentLength : closed;
        if (closed && !complete) return finish(platform::fail(QStringLiteral("The loopback answer ended early")));
        if (!complete) return;
        if (!closeFile()) return finish(platform::fail(QStringLiteral("The body file cannot be written")));
        finish(LoopbackReply{m_status, m_headers, {}, m_written, false});
    }

    bool closeFile() {
        if (m_fd < 0) return true;
        const bool closed = ::close(m_fd) == 0;
        m_fd = -1;
        return closed;
    }

    void finish(platform::Expected<LoopbackReply> outcome) {
        if (result) return;
        result = std::move(outcome);
        m_timer.stop();
        m_socket.abort();
        releasePort();
        Q_EMIT done();
    }

    void releasePort() {
        if (m_port == 0) return;
        std::lock_guard lock(ownPortsMutex);
        ownPorts().remove(m_port);
        m_port = 0;
    }

    LoopbackRequest m_request;
    QTcpSocket m_socket;
    quint16 m_port = 0;  // registered as ours
    QTimer m_timer;
    QByteArray m_buffer;
    int m_status = 0;
    qint64 m_contentLength = -1;
    qsizetype m_bodyStart = 0;
    int m_fd = -1;
    qint64 m_written = 0;
    QList<QPair<QByteArray, QByteArray>> m_headers;
};

}  // namespace

bool isOwnLoopbackClientPort(quint16 port) {
    std::lock_guard lock(ownPortsMutex);
    return port != 0 && ownPorts().contains(port);
}

bool hasOwnLoopbackClients() {
    std::lock_guard lock(ownPortsMutex);
    return !ownPorts().isEmpty();
}

QCoro::Task<platform::Expected<LoopbackReply>> sendLoopbackRequest(LoopbackRequest request) {
    auto exchange = std::make_unique<Exchange>(std::move(request));
    exchange->start();
    if (!exchange->result) co_await qCoro(exchange.get(), &Exchange::done);
    co_return std::move(*exchange->result);
}

}  // namespace server::direct

#include "loopback_client.moc"
