#pragma once
// HTTP and HTTPS requests of the whole program (language-model providers, the account sign-in, the
// handshake and relay service): one request, awaited on the main thread, with the transfer time-out
// of the request (it runs while no data arrives), cancellation through a token, and transport
// failures as German errors.
//
// Certificates are always verified against the system's authorities; nothing turns that off. A
// test that runs a TLS peer of its own adds that peer's authority with trustCertificateAuthorities.

#include "platform/async.h"
#include "platform/result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>

namespace platform::http {

struct Response {
    int status = -1;  // -1 when the answer was not HTTP
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray header(const QByteArray& name) const;
    bool isSuccess() const { return status >= 200 && status <= 299; }
};

// The most any answer read whole into memory may hold unless its request says otherwise: far more
// than any listing, token or document a service answers, far less than a hostile server can send.
inline constexpr qint64 kLargestAnswer = 64 * 1024 * 1024;

struct Request {
    QByteArray method = "GET";
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    std::chrono::milliseconds timeout{60000};
    bool ignoreCache = false;
    // When not negative, an answer body longer than this is not read: the request ends with the
    // error code kAnswerTooLarge as soon as the length is known or exceeded. -1 reads any length.
    qint64 largestBody = kLargestAnswer;
    // When positive, the whole request (connection, head and body) must be over within this time;
    // a server that keeps sending a byte now and then does not hold it longer. The request then
    // ends with a network failure that says so.
    std::chrono::milliseconds deadline{0};
    // When not negative, the most redirects followed (Qt's own number otherwise).
    int maximumRedirects = -1;
    void addHeader(const QByteArray& name, const QByteArray& value) { headers.append(qMakePair(name, value)); }
};

// The process-wide network access of the main thread, made on first use; it lives as long as the
// application object. One manager keeps connections to a host open for the next request.
QNetworkAccessManager& network();

// Adds authorities that every later HTTPS connection of the process trusts besides the system's.
void trustCertificateAuthorities(const QList<QSslCertificate>& certificates);
// The same from a PEM file; an error when it holds no certificate.
platform::Status trustCertificateAuthorities(const QString& pemFile);

inline constexpr const char* kAnswerTooLarge = "answerTooLarge";
// The most the network thread reads ahead of the code that takes the body.
inline constexpr qint64 kReadPiece = 256 * 1024;

// Holds the network thread to kReadPiece bytes ahead of the code that reads `reply` (for replies
// made without send or stream, which do so themselves). The reader must take everything waiting at
// each readyRead, or the transfer stalls.
void limitReadAhead(QNetworkReply* reply);

// How a request read whole ended, for callers that word its failures themselves.
struct Outcome {
    enum class End { answered, cancelled, deadlinePassed, tooLarge, transportFailed };
    End end = End::answered;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;  // what failed, for transportFailed
    Response response;                                          // for answered: head and whole body
};

// Sends the request and collects the whole body, bounded as it arrives: the network thread reads at
// most kReadPiece ahead, a body beyond the request's `largestBody` (announced or counted) is stopped
// there, and the request's `deadline` bounds the whole of it. Any HTTP status is an answer.
QCoro::Task<Outcome> collect(QNetworkAccessManager& network, Request request, platform::CancellationToken cancel = {});

// The same with its failures as German errors: transport failures, time-outs and cancellation are
// errors; any HTTP status is a response.
QCoro::Task<platform::Expected<Response>> send(QNetworkAccessManager& network, Request request,
                                               platform::CancellationToken cancel = {});

// Streaming: the body of a successful answer (status 200..299) is handed over line by line as it
// arrives (lines end at LF, CR or CR LF; the break is not part of the line). `onLine` returns false
// to stop reading. The request's `largestBody` bounds the whole body of a successful answer. The body of any other answer is collected up to `errorBodyLimit` bytes and the
// request then stopped; the response carries it. A cancelled token stops at the next line.
QCoro::Task<platform::Expected<Response>> stream(QNetworkAccessManager& network, Request request,
                                                 std::function<bool(const QByteArray& line)> onLine,
                                                 platform::CancellationToken cancel = {},
                                                 qsizetype errorBodyLimit = 16384);

// German text of a failed connection, for messages and logs (never carries the URL's query).
platform::Error transportError(int networkError, const QUrl& url);

}  // namespace platform::http
