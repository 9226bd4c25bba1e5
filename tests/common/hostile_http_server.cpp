/*
 * Serves deliberately awkward HTTP answers from a worker thread, and also measures event-loop gaps
 * and process memory. The constructor starts the thread and has Worker listen there; each accepted
 * socket gets its own Connection, which collects one request, asks the handler for an Answer on
 * that thread and generates the body in slices as the socket drains. Progress reaches the test's
 * thread through the atomic counters in State.
 */
#include "common/hostile_http_server.h"

#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace testing_support {

namespace {

constexpr qint64 kPiece = 64 * 1024;
// What may wait in the socket's own buffer: the body is made no faster than the client reads it.
constexpr qint64 kQueued = 256 * 1024;

// Lives on the worker's thread as a child of the Worker and deletes itself once the socket
// disconnects or fails. m_answered, m_headSent and m_done mark how far the one exchange has come.
class Connection : public QObject {
public:
    Connection(QTcpSocket* socket, HostileHttpServer::Handler handler, std::shared_ptr<HostileHttpServer::State> state, QObject* parent)
        : QObject(parent), m_socket(socket), m_handler(std::move(handler)), m_state(std::move(state)) {
        socket->setParent(this);
        ++m_state->open;
        connect(socket, &QTcpSocket::readyRead, this, [this] { readHead(); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this](qint64 n) {
            // Head bytes count here too. Each write makes room in the buffer, so this signal also
            // drives the body forward after the first pump().
            m_state->sent += n;
            pump();
        });
        connect(socket, &QTcpSocket::disconnected, this, [this] { end(); });
        connect(socket, &QTcpSocket::errorOccurred, this, [this] { end(); });
    }

private:
    // Both disconnected and errorOccurred can arrive for one socket, so the flag keeps the open
    // count from dropping twice. Deletion is deferred because this runs inside a signal of the
    // socket, which is a child of this object.
    void end() {
        if (m_ended) return;
        m_ended = true;
        --m_state->open;
        m_trickle.stop();
        deleteLater();
    }

    // A request may arrive in several parts, so this gathers bytes until the blank line and the
    // announced body are there. For "GET /a?x=1 HTTP/1.1" the handler gets "GET" and "/a".
    void readHead() {
        m_request += m_socket->readAll();
        if (m_answered) return;
        const qsizetype headEnd = m_request.indexOf("\r\n\r\n");
        if (headEnd < 0) return;
        const QList<QByteArray> lines = m_request.left(headEnd).split('\n');
        qint64 length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
        }
        if (m_request.size() < headEnd + 4 + length) return;
        m_answered = true;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        QByteArray path = first.value(1);
        if (const qsizetype q = path.indexOf('?'); q >= 0) path.truncate(q);
        ++m_state->requests;
        m_answer = m_handler(first.value(0), path);
        // With an empty filler the loop below would never end and next() would take a remainder by
        // zero.
        if (m_answer.fill.isEmpty()) m_answer.fill = "a";
        // A block of the filler at least one piece long, so that any stretch of it is one slice.
        while (m_block.size() < kPiece + m_answer.fill.size()) m_block += m_answer.fill;
        if (m_answer.headDelayMs > 0) QTimer::singleShot(m_answer.headDelayMs, this, [this] { sendHead(); });
        else sendHead();
    }

    qint64 bodyLength() const {
        return m_answer.fillBytes < 0 ? -1 : m_answer.prefix.size() + m_answer.fillBytes + m_answer.suffix.size();
    }

    void sendHead() {
        if (m_ended) return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(m_answer.status) + " Status\r\n";
        for (const auto& [name, value] : m_answer.headers) head += name + ": " + value + "\r\n";
        if (m_answer.sendLength && bodyLength() >= 0) head += "Content-Length: " + QByteArray::number(bodyLength()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        m_socket->write(head);
        m_headSent = true;
        if (m_answer.trickleMs > 0) {
            connect(&m_trickle, &QTimer::timeout, this, [this] {
                const QByteArray byte = next(1);
                if (byte.isEmpty()) {
                    m_trickle.stop();
                    m_socket->disconnectFromHost();
                    return;
                }
                m_socket->write(byte);
            });
            m_trickle.start(m_answer.trickleMs);
            return;
        }
        pump();
    }

    void pump() {
        // bytesWritten also fires for the head and for trickled bytes, so calls come when the body
        // is finished or is left to the timer.
        if (m_ended || !m_headSent || m_answer.trickleMs > 0 || m_done) return;
        while (m_socket->bytesToWrite() < kQueued) {
            const QByteArray piece = next(kPiece);
            if (piece.isEmpty()) {
                m_done = true;
                m_socket->disconnectFromHost();
                return;
            }
            m_socket->write(piece);
        }
    }

    // The next stretch of the body, at most `most` bytes; empty at its end.
    QByteArray next(qint64 most) {
        const Answer& a = m_answer;
        // For an endless filler without prefix and giveUpAfter 100000, pump() gets 65536 bytes,
        // then 34464, then nothing, which ends the body.
        if (a.giveUpAfter >= 0) most = std::min(most, a.giveUpAfter - m_at);
        if (most <= 0) return {};
        QByteArray out;
        if (m_at < a.prefix.size()) {
            out = a.prefix.mid(m_at, most);
        } else if (a.fillBytes < 0 || m_at < a.prefix.size() + a.fillBytes) {
            // With a three-byte filler and no prefix, the second full piece starts at 65536 % 3 =
            // 1 within the block, so the pattern goes on without a seam. The block is long enough
            // for a full piece from any such offset.
            const qint64 into = m_at - a.prefix.size();
            const qint64 n = a.fillBytes < 0 ? most : std::min(most, a.fillBytes - into);
            out = m_block.mid(into % a.fill.size(), n);
        } else {
            const qint64 into = m_at - a.prefix.size() - a.fillBytes;
            out = a.suffix.mid(into, most);
        }
        m_at += out.size();
        return out;
    }

    using Answer = HostileHttpServer::Answer;
    QTcpSocket* m_socket;
    HostileHttpServer::Handler m_handler;
    std::shared_ptr<HostileHttpServer::State> m_state;
    QByteArray m_request;
    Answer m_answer;
    QByteArray m_block;
    QTimer m_trickle;
    qint64 m_at = 0;
    bool m_answered = false;
    bool m_headSent = false;
    bool m_done = false;
    bool m_ended = false;
};

class Worker : public QObject {
public:
    Worker(HostileHttpServer::Handler handler, std::shared_ptr<HostileHttpServer::State> state)
        : m_handler(std::move(handler)), m_state(std::move(state)) {}

    // Must run on the worker's thread, so that the listening server and its sockets belong there.
    // A result of 0 means that listening failed.
    quint16 start() {
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server->nextPendingConnection()) new Connection(socket, m_handler, m_state, this);
        });
        if (!m_server->listen(QHostAddress::LocalHost, 0)) return 0;
        return m_server->serverPort();
    }

private:
    HostileHttpServer::Handler m_handler;
    std::shared_ptr<HostileHttpServer::State> m_state;
    QTcpServer* m_server = nullptr;
};

}  // namespace

HostileHttpServer::HostileHttpServer(Handler handler) : m_state(std::make_shared<State>()) {
    m_thread = new QThread;
    auto* worker = new Worker(std::move(handler), m_state);
    worker->moveToThread(m_thread);
    m_worker = worker;
    m_thread->start();
    // Blocking until start() has run means m_port is set before the constructor returns.
    QMetaObject::invokeMethod(worker, [this, worker] { m_port = worker->start(); }, Qt::BlockingQueuedConnection);
}

// Must not run on the worker's thread, where a blocking queued call would deadlock. That call
// needs the event loop still running, so quit() comes after it.
HostileHttpServer::~HostileHttpServer() {
    // The worker ends on its own thread, and its connections (its children) with it.
    QMetaObject::invokeMethod(m_worker, [worker = m_worker] { delete worker; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

QUrl HostileHttpServer::baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }

MainThreadWatch::MainThreadWatch() {
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(1);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    });
    m_clock.start();
    m_timer.start();
}

double MainThreadWatch::longestGapMs() const {
    // A stall still in progress counts: with a longest noted gap of 12 ms and 50 ms since the last
    // tick, the result is 50.
    return static_cast<double>(std::max(m_longest, m_clock.nsecsElapsed() - m_last)) / 1e6;
}

namespace {
// A line such as "VmRSS:   5120 kB" gives 5120; an unreadable file or a missing field gives -1.
long statusKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}
}  // namespace

long residentKiB() { return statusKiB("VmRSS:"); }
long peakResidentKiB() { return statusKiB("VmHWM:"); }

void resetPeakResident() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

}  // namespace testing_support
