#pragma once
// A blocking TCP client for socket-level tests of the server. It runs on a thread of its own
// (see onClientThread) while the test's main thread keeps the server's event loop going.

#include "common/testing.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QMap>
#include <QString>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <future>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace testing_support {

// Runs `f` on a new thread and keeps the main thread's event loop turning until it returns.
template <class F>
auto onClientThread(F f) -> decltype(f()) {
    auto future = std::async(std::launch::async, std::move(f));
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return future.get();
}

struct RawResponse {
    QByteArray raw;       // everything received
    int status = 0;
    QByteArray statusLine;
    QByteArray head;      // the head without the blank line
    QMap<QByteArray, QByteArray> headers;  // lower-cased names
    QByteArray body;
    bool complete = false;  // head and Content-Length bytes arrived

    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
};

inline RawResponse parseRawResponse(const QByteArray& raw) {
    RawResponse r;
    r.raw = raw;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0) return r;
    r.head = raw.left(end);
    const QList<QByteArray> lines = r.head.split('\n');
    r.statusLine = lines.value(0).trimmed();
    const QList<QByteArray> parts = r.statusLine.split(' ');
    r.status = parts.value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) r.headers.insert(line.left(colon).toLower(), line.mid(colon + 1).trimmed());
    }
    r.body = raw.mid(end + 4);
    if (r.headers.contains("content-length")) r.complete = r.body.size() >= r.headers.value("content-length").toLongLong();
    return r;
}

class RawClient {
public:
    RawClient() = default;
    explicit RawClient(quint16 port) { connectTo(port); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    RawClient(RawClient&& o) noexcept : m_fd(o.m_fd) { o.m_fd = -1; }
    ~RawClient() { close(); }

    bool connectTo(quint16 port) {
        close();
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    // Connects from another loopback address (127.0.0.x), standing in for another host.
    bool connectFrom(const char* source, quint16 port) {
        close();
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, source, &local.sin_addr) != 1 ||
            ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            return false;
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    // Takes over a connected descriptor (one end of a socket pair, say).
    static RawClient adopt(int fd) {
        RawClient c;
        c.m_fd = fd;
        return c;
    }
    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    bool send(const QByteArray& data) {
        qsizetype off = 0;
        while (off < data.size()) {
            const ssize_t n = ::send(m_fd, data.constData() + off, static_cast<size_t>(data.size() - off), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            off += n;
        }
        return true;
    }
    void shutdownWrite() { ::shutdown(m_fd, SHUT_WR); }
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

    // Waits up to timeoutMs for readable data; returns what one read gives (empty at end of
    // stream), or nullopt on timeout. `error` is set on a reset.
    std::optional<QByteArray> readSome(int timeoutMs, bool* reset = nullptr, qsizetype max = 1 << 20) {
        pollfd p{m_fd, POLLIN, 0};
        const int r = ::poll(&p, 1, timeoutMs);
        if (r <= 0) return std::nullopt;
        QByteArray buf(max, Qt::Uninitialized);
        const ssize_t n = ::recv(m_fd, buf.data(), static_cast<size_t>(buf.size()), 0);
        if (n < 0) {
            if (reset) *reset = true;
            return QByteArray();
        }
        buf.resize(n);
        return buf;
    }

    // Reads until the peer closes (or timeoutMs passes without data).
    QByteArray readUntilClosed(int timeoutMs = 5000, bool* closed = nullptr, bool* reset = nullptr) {
        QByteArray all;
        if (closed) *closed = false;
        for (;;) {
            auto piece = readSome(timeoutMs, reset);
            if (!piece) return all;
            if (piece->isEmpty()) {
                if (closed) *closed = true;
                return all;
            }
            all += *piece;
        }
    }

    RawResponse readResponse(int timeoutMs = 5000, bool* closed = nullptr) {
        return parseRawResponse(readUntilClosed(timeoutMs, closed));
    }

    // Sends a request and reads the answer until the server closes.
    RawResponse exchange(const QByteArray& request, int timeoutMs = 5000) {
        send(request);
        return readResponse(timeoutMs);
    }

private:
    int m_fd = -1;
};

// A request with the given head lines and body; Content-Length added when `withLength`.
inline QByteArray httpRequest(const QByteArray& method, const QByteArray& target, const QList<QByteArray>& headerLines = {},
                              const QByteArray& body = {}, bool withLength = true) {
    QByteArray r = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const QByteArray& line : headerLines) r += line + "\r\n";
    if (withLength && !body.isEmpty()) r += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    r += "\r\n";
    r += body;
    return r;
}

}  // namespace testing_support
