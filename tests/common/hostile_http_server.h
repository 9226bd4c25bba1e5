#pragma once
// A loopback HTTP server, on a thread of its own, that answers the way a broken or hostile service
// would: a body far larger than it should be, a body without a length that never ends, an answer
// trickled out one byte every few seconds. It makes every body as it sends it (nothing large is
// held in memory) and counts what it has sent, so a test can tell how much of such an answer the
// client read. Being on its own thread it takes nothing of the main thread's time, by which the
// client is judged.
//
// Also here: a watch of the main thread's longest gap between two turns of its event loop, and the
// process's resident memory and its peak, for tests and benchmarks that bound them.

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QThread;

namespace testing_support {

class HostileHttpServer {
public:
    struct Answer {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray prefix;      // sent first
        qint64 fillBytes = 0;   // then this many bytes of `fill`, repeated; -1: without end
        QByteArray fill = "a";  // never empty
        QByteArray suffix;      // then this
        // "Content-Length" with the true length; otherwise no length and "Connection: close". An
        // endless body never has one.
        bool sendLength = true;
        // Sends one byte of the body (the head at once) every `trickleMs` milliseconds.
        int trickleMs = 0;
        // Sends the head only after this many milliseconds.
        int headDelayMs = 0;
        // Closes the connection once this many body bytes are out (-1: never): a client that does
        // not stop reading an endless body then fails its test instead of taking the machine.
        qint64 giveUpAfter = -1;
    };
    // Called on the server's thread for every request: it must only read what it captures.
    using Handler = std::function<Answer(const QByteArray& method, const QByteArray& path)>;

    explicit HostileHttpServer(Handler handler);
    ~HostileHttpServer();
    HostileHttpServer(const HostileHttpServer&) = delete;
    HostileHttpServer& operator=(const HostileHttpServer&) = delete;

    quint16 port() const { return m_port; }
    QUrl baseUrl() const;
    // Bytes handed to the operating system so far (heads and bodies of every connection).
    qint64 bytesSent() const { return m_state->sent.load(); }
    int requests() const { return m_state->requests.load(); }
    // Connections the client still holds open.
    int openConnections() const { return m_state->open.load(); }

    struct State {
        std::atomic<qint64> sent{0};
        std::atomic<int> requests{0};
        std::atomic<int> open{0};
    };

private:
    std::shared_ptr<State> m_state;
    QThread* m_thread = nullptr;
    QObject* m_worker = nullptr;
    quint16 m_port = 0;
};

// The longest time the main thread's event loop went without turning while the watch ran: a timer
// that asks to fire every millisecond notes the longest time between two of its calls.
class MainThreadWatch : public QObject {
public:
    MainThreadWatch();
    double longestGapMs() const;

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// The process's resident memory now and its peak since the last reset (VmRSS and VmHWM, in KiB).
long residentKiB();
long peakResidentKiB();
// Sets the peak back to the memory resident now, so that a run's own peak can be read.
void resetPeakResident();

}  // namespace testing_support
