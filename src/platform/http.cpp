#include "platform/http.h"

#include "platform/errors.h"
#include "platform/failures.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QFile>
#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>
#include <memory>

namespace platform::http {

namespace {

QPointer<QNetworkAccessManager>& sharedManager() {
    static QPointer<QNetworkAccessManager> shared;
    return shared;
}

// Runs first when the application object ends, while the application is still whole. As one of its
// children the manager went last, after the application had already taken down its own state, and
// with requests still on their way (a relay long poll, a heartbeat just sent) its network thread
// could be setting one up at that moment, on memory that was being freed. So the thread is stopped
// and joined first (clearing the connection cache does that), then the manager goes.
//
// The requests still under way go before the thread is stopped. The network thread reports some
// steps of a request to its reply with a blocking call into this thread (a TLS connection that has
// become secure, for one), and this thread, waiting for the network thread, would never take such
// a call: the two would wait for each other until the wait gave up after five seconds, and the
// network thread, let go when the replies were deleted later, ran on while the process ended. A
// deleted reply drops the calls still waiting for it, which lets the network thread go on and end.
// The replies are deleted, not aborted: an abort would tell the coroutines awaiting them that they
// finished, and they would go on (and make new requests) while the application ends.
void endSharedManager() {
    QNetworkAccessManager* manager = sharedManager().data();
    if (!manager) return;
    qDeleteAll(manager->findChildren<QNetworkReply*>());
    manager->clearConnectionCache();
    delete manager;
}

}  // namespace

QNetworkAccessManager& network() {
    // Owned by the application object and ended at the start of its end; a new application
    // object (one per test program) gets a new manager.
    QPointer<QNetworkAccessManager>& shared = sharedManager();
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
    if (!shared) {
        shared = new QNetworkAccessManager(QCoreApplication::instance());
        shared->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        // The application runs its post routines once and forgets them: each manager adds its own.
        qAddPostRoutine(endSharedManager);
    }
    return *shared;
}

void trustCertificateAuthorities(const QList<QSslCertificate>& certificates) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

platform::Status trustCertificateAuthorities(const QString& pemFile) {
    QFile file(pemFile);
    if (!file.open(QIODevice::ReadOnly)) return platform::fail(QStringLiteral("%1 kann nicht gelesen werden.").arg(pemFile));
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certificates.isEmpty()) return platform::fail(QStringLiteral("%1 enthält kein Zertifikat.").arg(pemFile));
    trustCertificateAuthorities(certificates);
    return {};
}

QByteArray Response::header(const QByteArray& name) const {
    for (const auto& [k, v] : headers) {
        if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
    }
    return {};
}

platform::Error transportError(int networkError, const QUrl& url) {
    const QString host = url.host().isEmpty() ? url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo) : url.host();
    const QString reason = platform::failures::networkReason(static_cast<QNetworkReply::NetworkError>(networkError));
    return platform::networkFailure(QStringLiteral("Die Verbindung zu %1 ist fehlgeschlagen: %2.").arg(host, reason));
}

namespace {

QNetworkRequest makeRequest(const Request& r) {
    QNetworkRequest q(r.url);
    for (const auto& [name, value] : r.headers) q.setRawHeader(name, value);
    q.setTransferTimeout(static_cast<int>(r.timeout.count()));
    q.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    q.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (r.maximumRedirects >= 0) q.setMaximumRedirectsAllowed(r.maximumRedirects);
    if (r.ignoreCache) {
        q.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        q.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    }
    return q;
}

QNetworkReply* start(QNetworkAccessManager& network, const Request& r) {
    const QNetworkRequest q = makeRequest(r);
    if (r.method == "GET") return network.get(q);
    if (r.method == "POST") return network.post(q, r.body);
    if (r.method == "PUT") return network.put(q, r.body);
    if (r.method == "DELETE") return network.deleteResource(q);
    return network.sendCustomRequest(q, r.method, r.body);
}

// Failures below HTTP (connection, TLS, proxy, time-out); an HTTP error status is an answer.
bool isTransportFailure(QNetworkReply::NetworkError e) { return e != QNetworkReply::NoError && e < 200; }

void fillHead(Response& out, QNetworkReply* reply) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    out.status = status.isValid() ? status.toInt() : -1;
    out.headers = reply->rawHeaderPairs();
}

// Aborts the reply when the token is cancelled; disconnects itself with the reply.
void watchCancellation(QNetworkReply* reply, const platform::CancellationToken& cancel, std::shared_ptr<bool> wasCancelled) {
    if (auto* n = cancel.notifier()) {
        QObject::connect(n, &platform::CancellationNotifier::cancelled, reply, [reply, wasCancelled] {
            *wasCancelled = true;
            reply->abort();
        });
    }
}

}  // namespace

void limitReadAhead(QNetworkReply* reply) {
    reply->setReadBufferSize(kReadPiece);
    // A request with a body is handed to the network thread only in a later turn of this thread
    // (the reply queued that for itself when it was made), and a limit set before then does not
    // reach it. Queued now, the limit is set again right after that hand-over, and reaches the
    // network thread right after the request itself: before the answer's head can be there, so
    // the body is held back from its first byte, however long this thread is then kept from its
    // turns. Once more when the head is here, for a reply that was started some other way.
    QMetaObject::invokeMethod(reply, [reply] { reply->setReadBufferSize(kReadPiece); }, Qt::QueuedConnection);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply] { reply->setReadBufferSize(kReadPiece); },
                     Qt::SingleShotConnection);
}

namespace {

// Stops a reply from inside one of its own signals: the abort runs once the signal has returned.
void abortLater(QNetworkReply* reply) {
    QMetaObject::invokeMethod(reply, [reply] { if (!reply->isFinished()) reply->abort(); }, Qt::QueuedConnection);
}

// Aborts the reply once the deadline has passed (none when it is not positive); whether it did.
std::shared_ptr<bool> watchDeadline(QNetworkReply* reply, std::chrono::milliseconds deadline) {
    auto passed = std::make_shared<bool>(false);
    if (deadline.count() <= 0) return passed;
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, passed] {
        if (reply->isFinished()) return;
        *passed = true;
        reply->abort();
    });
    timer->start(deadline);
    return passed;
}

platform::Error deadlineError(const Request& request) {
    const QString host = request.url.host().isEmpty() ? request.url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo) : request.url.host();
    const qint64 seconds = std::max<qint64>(1, std::chrono::duration_cast<std::chrono::seconds>(request.deadline).count());
    return platform::networkFailure(
        QStringLiteral("Die Verbindung zu %1 ist fehlgeschlagen: die Antwort kam nicht innerhalb von %2 Sekunden.").arg(host).arg(seconds));
}

QCoro::Task<void> waitFinished(QNetworkReply* reply) {
    if (!reply->isFinished()) co_await qCoro(reply, &QNetworkReply::finished);
}

}  // namespace

QCoro::Task<Outcome> collect(QNetworkAccessManager& network, Request request, platform::CancellationToken cancel) {
    Outcome out;
    if (cancel.isCancelled()) {
        out.end = Outcome::End::cancelled;
        co_return out;
    }
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(start(network, request), [](QNetworkReply* r) { r->deleteLater(); });
    QNetworkReply* r = reply.get();
    limitReadAhead(r);
    auto wasCancelled = std::make_shared<bool>(false);
    watchCancellation(r, cancel, wasCancelled);
    auto overDeadline = watchDeadline(r, request.deadline);
    auto tooLarge = std::make_shared<bool>(false);
    struct Pieces {
        QList<QByteArray> pieces;
        qint64 size = 0;
    };
    auto body = std::make_shared<Pieces>();
    const qint64 limit = request.largestBody;
    // The body is taken as it arrives: with the read buffer bounded the network thread stops reading
    // from the socket once a piece is waiting, so nothing much beyond the limit is ever read, and
    // the abort, queued to run once the signal has returned, finds the transfer where we left it.
    QObject::connect(r, &QNetworkReply::metaDataChanged, r, [r, limit, tooLarge] {
        const QVariant announced = r->header(QNetworkRequest::ContentLengthHeader);
        if (*tooLarge || limit < 0 || !announced.isValid() || announced.toLongLong() <= limit) return;
        *tooLarge = true;
        abortLater(r);
    });
    // The pieces are kept as they came and joined once at the end: a body grown piece by piece is
    // moved to a larger block now and then, and at tens of MiB each such move held the main thread
    // for tens of milliseconds.
    auto take = [r, body, limit, tooLarge] {
        if (*tooLarge || !r->isOpen()) return;
        QByteArray piece = r->readAll();
        if (limit >= 0 && body->size + piece.size() > limit) {
            *tooLarge = true;
            abortLater(r);
            return;
        }
        body->size += piece.size();
        if (!piece.isEmpty()) body->pieces.append(std::move(piece));
    };
    QObject::connect(r, &QNetworkReply::readyRead, r, take);
    co_await waitFinished(r);
    if (*wasCancelled || cancel.isCancelled()) {
        out.end = Outcome::End::cancelled;
        co_return out;
    }
    if (*overDeadline) {
        out.end = Outcome::End::deadlinePassed;
        co_return out;
    }
    if (!*tooLarge) take();
    if (*tooLarge) {
        out.end = Outcome::End::tooLarge;
        co_return out;
    }
    fillHead(out.response, r);
    if (isTransportFailure(r->error()) || (out.response.status < 0 && r->error() != QNetworkReply::NoError)) {
        out.end = Outcome::End::transportFailed;
        out.error = r->error();
        co_return out;
    }
    if (body->pieces.size() == 1) {
        out.response.body = std::move(body->pieces.first());
    } else {
        out.response.body.reserve(static_cast<qsizetype>(body->size));
        for (const QByteArray& piece : std::as_const(body->pieces)) out.response.body.append(piece);
    }
    co_return out;
}

QCoro::Task<platform::Expected<Response>> send(QNetworkAccessManager& network, Request request, platform::CancellationToken cancel) {
    Outcome outcome = co_await collect(network, request, cancel);
    switch (outcome.end) {
    case Outcome::End::answered: break;
    case Outcome::End::cancelled: co_return platform::cancelled();
    case Outcome::End::deadlinePassed: co_return deadlineError(request);
    case Outcome::End::tooLarge:
        co_return platform::fail(QStringLiteral("Die Antwort ist größer als erwartet."), QString::fromLatin1(kAnswerTooLarge));
    case Outcome::End::transportFailed: co_return transportError(outcome.error, request.url);
    }
    co_return std::move(outcome.response);
}

QCoro::Task<platform::Expected<Response>> stream(QNetworkAccessManager& network, Request request,
                                                 std::function<bool(const QByteArray& line)> onLine,
                                                 platform::CancellationToken cancel, qsizetype errorBodyLimit) {
    if (cancel.isCancelled()) co_return platform::cancelled();
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(start(network, request), [](QNetworkReply* r) { r->deleteLater(); });
    QNetworkReply* r = reply.get();
    limitReadAhead(r);
    auto wasCancelled = std::make_shared<bool>(false);
    watchCancellation(r, cancel, wasCancelled);
    auto overDeadline = watchDeadline(r, request.deadline);
    const qint64 limit = request.largestBody;

    struct State {
        bool headSeen = false;
        bool success = false;
        bool stopped = false;       // the consumer asked to stop, or cancellation
        bool cancelledAtLine = false;
        bool tooLarge = false;
        qint64 received = 0;        // body bytes of a successful answer so far
        QByteArray pending;         // bytes after the last complete line
        QByteArray errorBody;
    };
    auto state = std::make_shared<State>();

    auto consume = [r, state, onLine, cancel, errorBodyLimit, limit](bool atEnd) {
        if (state->stopped) return;
        if (!state->headSeen) {
            const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!status.isValid()) return;
            state->headSeen = true;
            state->success = status.toInt() >= 200 && status.toInt() <= 299;
        }
        if (!state->success) {
            state->errorBody += r->read(std::max<qsizetype>(0, errorBodyLimit - state->errorBody.size()));
            if (state->errorBody.size() >= errorBodyLimit) {
                state->stopped = true;
                abortLater(r);
            }
            return;
        }
        const QByteArray piece = r->readAll();
        state->received += piece.size();
        if (limit >= 0 && state->received > limit) {
            state->stopped = state->tooLarge = true;
            abortLater(r);
            return;
        }
        state->pending += piece;
        qsizetype start = 0;
        for (;;) {
            qsizetype i = start;
            while (i < state->pending.size() && state->pending[i] != '\n' && state->pending[i] != '\r') ++i;
            if (i >= state->pending.size()) break;
            // A CR at the very end may be the first half of CR LF: wait for the next piece.
            if (state->pending[i] == '\r' && i + 1 >= state->pending.size() && !atEnd) break;
            const QByteArray line = state->pending.mid(start, i - start);
            qsizetype next = i + 1;
            if (state->pending[i] == '\r' && next < state->pending.size() && state->pending[next] == '\n') ++next;
            start = next;
            if (cancel.isCancelled()) {
                state->stopped = state->cancelledAtLine = true;
                abortLater(r);
                return;
            }
            if (!onLine(line)) {
                state->stopped = true;
                abortLater(r);
                return;
            }
        }
        state->pending.remove(0, start);
        if (atEnd && !state->pending.isEmpty()) {
            const QByteArray line = state->pending;
            state->pending.clear();
            if (cancel.isCancelled()) {
                state->stopped = state->cancelledAtLine = true;
                return;
            }
            if (!onLine(line)) state->stopped = true;
        }
    };
    QObject::connect(r, &QNetworkReply::readyRead, r, [consume] { consume(false); });
    co_await waitFinished(r);
    if (*wasCancelled || state->cancelledAtLine || cancel.isCancelled()) co_return platform::cancelled();
    if (*overDeadline) co_return deadlineError(request);

    Response out;
    fillHead(out, r);
    if (!state->stopped) consume(true);
    if (state->cancelledAtLine) co_return platform::cancelled();
    if (state->tooLarge) co_return platform::fail(QStringLiteral("Die Antwort ist größer als erwartet."), QString::fromLatin1(kAnswerTooLarge));
    if (out.status < 0) {
        if (r->error() != QNetworkReply::NoError) co_return transportError(r->error(), request.url);
        co_return out;
    }
    if (!state->success) {
        out.body = state->errorBody;
        co_return out;
    }
    if (!state->stopped && isTransportFailure(r->error())) co_return transportError(r->error(), request.url);
    co_return out;
}

}  // namespace platform::http
