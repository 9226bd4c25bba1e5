// The request head parser, the announced length, the large-upload classifier, the response head
// and the token holder: pure functions, tested on their own.

#include "server/http_request.h"
#include "server/response.h"
#include "server/security.h"

#include <gtest/gtest.h>

using namespace server;

namespace {

// Adds the terminator, so the cases below leave it out. Tests about the terminator itself or the
// method output call parseRequestHead directly.
std::optional<server::HTTPHeaderMap> head(const QByteArray& text) { return parseRequestHead(text + "\r\n\r\n"); }

}  // namespace

TEST(HttpHead, RequestLineAndTarget) {
    struct Case {
        QByteArray line;
        std::optional<QString> target;  // absent: malformed
        QString method;
    };
    // The line is cut into three pieces, with runs of spaces skipped before the first two cuts and
    // the rest kept as it is. "GET /a " leaves an empty third piece and is malformed, while "GET
    // /a  " leaves one space, which is enough. The version text is not checked.
    const Case cases[] = {
        {"GET /api/v1/health HTTP/1.1", QStringLiteral("/api/v1/health"), QStringLiteral("GET")},
        {"GET  /a HTTP/1.1", QStringLiteral("/a"), QStringLiteral("GET")},         // two spaces in a row
        {"GET /a b HTTP/1.1", QStringLiteral("/a"), QStringLiteral("GET")},        // a space in the target
        {"get /a HTTP/1.1", QStringLiteral("/a"), QStringLiteral("get")},          // method kept as sent
        {"GET /a", std::nullopt, {}},                                               // only two pieces
        {"GET /a ", std::nullopt, {}},
        {"GET /a  ", QStringLiteral("/a"), QStringLiteral("GET")},                 // the version is the rest: one space
        {"  GET /a HTTP/1.1", QStringLiteral("/a"), QStringLiteral("GET")},        // leading spaces dropped
        {"GET", std::nullopt, {}},
        {"", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        auto map = head(c.line + "\r\nHost: x");
        // Both must agree on whether there is a value. This makes it safe to dereference the
        // expected target once the malformed cases have been skipped.
        ASSERT_EQ(map.has_value(), c.target.has_value()) << c.line.constData();
        if (!map) continue;
        // The target travels in the same map as the headers, under a reserved name.
        EXPECT_EQ(map->value(QString::fromLatin1(kTargetHeader)), *c.target) << c.line.constData();
        // The parse hands the method on, so that the server reads the head once.
        QString method;
        ASSERT_TRUE(parseRequestHead(c.line + "\r\nHost: x\r\n\r\n", &method));
        EXPECT_EQ(method, c.method) << c.line.constData();
    }
}

TEST(HttpHead, HeaderLines) {
    // Three of these lines yield no entry: the one with an empty value, the one without a colon
    // and the one without a name. Names are stored in lower case, and blanks around a value are
    // trimmed.
    auto map = head("GET / HTTP/1.1\r\nContent-Type:  text/plain \t\r\nX-Empty:\r\nno colon here\r\n:novalue\r\nA::b\r\nX-Spaced : v");
    ASSERT_TRUE(map);
    EXPECT_EQ(map->value("content-type"), "text/plain");
    EXPECT_FALSE(map->contains("x-empty"));  // nothing after the colon: skipped
    // The line is split at its first colon, so the second one belongs to the value.
    EXPECT_EQ(map->value("a"), ":b");
    EXPECT_EQ(map->value("x-spaced "), "v");  // the name keeps its spaces
    // The four entries are the target, "content-type", "a" and "x-spaced " with its trailing
    // space.
    EXPECT_EQ(map->size(), 4);                // with the target entry

    // The head ends at the first empty line: what follows is body, not headers; the head's last
    // line counts like any other.
    auto ended = head("GET / HTTP/1.1\r\n\r\nA: 1");
    ASSERT_TRUE(ended);
    // The one entry is the target; "A: 1" stands after the empty line and is not read as a header.
    EXPECT_EQ(ended->size(), 1);
    auto last = parseRequestHead("GET / HTTP/1.1\r\nB: 2\r\n\r\n");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->value("b"), "2");
}

TEST(HttpHead, MalformedHeads) {
    // A repeated name is refused even when both values are equal, and Transfer-Encoding is refused
    // whatever its value. In the last case \xc3 opens a two-byte UTF-8 sequence, but \x28 cannot
    // continue it.
    const QByteArray cases[] = {
        "GET / HTTP/1.1\r\nHost: a\r\nhost: b",                 // names that differ only in case
        "GET / HTTP/1.1\r\nX-A: 1\r\nX-A: 1",
        "GET / HTTP/1.1\r\nTransfer-Encoding: chunked",
        "GET / HTTP/1.1\r\ntransfer-encoding: identity",
        "GET / HTTP/1.1\r\nX-Quillbergcast-Path: /other",        // cannot override the target entry
        "GET /\xff HTTP/1.1",                                     // not UTF-8
        "GET / HTTP/1.1\r\nX: \xc3\x28",
    };
    for (const QByteArray& c : cases) EXPECT_FALSE(head(c)) << c.constData();
    EXPECT_FALSE(parseRequestHead("GET / HTTP/1.1\r\nHost: x\r\n"));  // no terminator
}

TEST(HttpHead, TerminatorIndex) {
    // The result is the position just past the terminator, where the body starts: 14 bytes of
    // request line and 4 of terminator give 18.
    EXPECT_EQ(findHeaderTerminator("GET / HTTP/1.1\r\n\r\nbody"), 18);
    // Three of the four terminator bytes are not enough, so a head cut off at this point counts as
    // incomplete.
    EXPECT_FALSE(findHeaderTerminator("GET / HTTP/1.1\r\n\r"));
    EXPECT_EQ(findHeaderTerminator("\r\n\r\n"), 4);
}

TEST(HttpHead, ContentLength) {
    // Accepted is an optional sign followed by ASCII digits, with nothing before or after. One
    // above the largest qint64 gives no value instead of wrapping round, while the smallest
    // qint64, whose magnitude is one larger than the maximum, must still be readable.
    const std::pair<QString, std::optional<qint64>> cases[] = {
        {"0", 0},
        {"12", 12},
        {"+5", 5},
        {"-0", 0},
        {"-3", -3},  // readable; the server refuses it as negative
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"+", std::nullopt},
        {"1e3", std::nullopt},
        {"12 ", std::nullopt},
        {"0x10", std::nullopt},
        {"١٢", std::nullopt},  // digits of another script
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseContentLength(text), expected) << text.toStdString();
}

TEST(HttpHead, LargeUploadClassifier) {
    const QString multipart = QStringLiteral("multipart/form-data; boundary=x");
    const QString id = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
    struct Case {
        QString method, target, contentType;
        bool large;
    };
    // Methods and paths must match exactly, down to the trailing slash, but the content type is
    // compared without regard to case. The import route wants a zip and the other upload routes
    // want multipart, so swapping the types gives false. In the "other?x=" case the matching path
    // stands in the query and must not count.
    const Case cases[] = {
        {"POST", "/api/v1/recordings", multipart, true},
        {"POST", "/api/v1/recordings", "Multipart/Form-Data; boundary=x", true},
        // The query is no part of the route.
        {"POST", "/api/v1/recordings?process=false", multipart, true},
        {"PUT", "/api/v1/recordings/" + id + "/audio?x=1", multipart, true},
        {"POST", "/api/v1/recordings/import?a=b", "application/zip", true},
        {"POST", "/api/v1/recordings/other?x=/api/v1/recordings", multipart, false},
        {"POST", "/api/v1/recordings", "application/json", false},
        {"post", "/api/v1/recordings", multipart, false},
        {"PUT", "/api/v1/recordings/" + id + "/audio", multipart, true},
        {"PUT", "/api/v1/recordings/" + id + "/audio/", multipart, false},
        {"POST", "/api/v1/recordings/" + id + "/audio", multipart, false},
        {"POST", "/api/v1/recordings/" + id + "/context-documents", multipart, true},
        {"POST", "/api/v1/recordings/import", "application/zip", true},
        {"POST", "/api/v1/recordings/import", multipart, false},
        {"PUT", "/api/v1/recordings/import", "application/zip", false},
    };
    for (const Case& c : cases) {
        server::HTTPHeaderMap headers;
        // The key is in lower case because that is how the parser stores header names.
        headers.insert("content-type", c.contentType);
        EXPECT_EQ(isLargeUploadRequest(c.method, c.target, headers), c.large) << c.method.toStdString() << ' ' << c.target.toStdString();
    }
    // A matching method and path are not enough when there is no content type.
    EXPECT_FALSE(isLargeUploadRequest("POST", "/api/v1/recordings", {}));
}

TEST(ResponseHead, ReasonPhrases) {
    // The first seven statuses have a phrase of their own. The others get "Error", even successes
    // such as 201 and 204.
    const std::pair<int, const char*> cases[] = {{200, "OK"}, {202, "Accepted"}, {400, "Bad Request"}, {401, "Unauthorized"},
                                                 {404, "Not Found"}, {408, "Request Timeout"}, {413, "Payload Too Large"},
                                                 {201, "Error"}, {204, "Error"}, {405, "Error"}, {409, "Error"},
                                                 {429, "Error"}, {500, "Error"}, {503, "Error"}};
    for (const auto& [status, phrase] : cases) EXPECT_EQ(reasonPhrase(status), QLatin1String(phrase)) << status;
}

TEST(ResponseHead, ExactBytesAndRefusedHeaderText) {
    // The caller's headers keep their order and stand between Content-Length and Connection. The
    // whole text is compared, since clients depend on its exact line ends and closing empty line.
    auto h = responseHead(200, "audio/wav", 1234, {{"X-Audio-File-Extension", "wav"}, {"X-Audio-Version-ID", "AB"}});
    ASSERT_TRUE(h);
    EXPECT_EQ(*h, QByteArray("HTTP/1.1 200 OK\r\nContent-Type: audio/wav\r\nContent-Length: 1234\r\n"
                             "X-Audio-File-Extension: wav\r\nX-Audio-Version-ID: AB\r\nConnection: close\r\n\r\n"));
    // A line break in a name or value would let the text start a header line of its own, so even a
    // lone \n is refused, as are a NUL and an empty name. The NUL is appended as a QChar because a
    // C string literal would end there.
    const ResponseHeaders refused[] = {{{"X-A", "a\r\nSet-Cookie: x"}}, {{"X-A", "a\nb"}}, {{"X-A", QString("a") + QChar(0)}},
                                       {{"X-A\r\nB", "v"}}, {{"", "v"}}};
    for (const auto& headers : refused) {
        auto r = headerLines(headers);
        EXPECT_FALSE(r);
        EXPECT_EQ(r.error().code, "invalid_response_header");
    }
    // The content type is put into the head as well, so a line break in it makes the whole head
    // fail.
    EXPECT_FALSE(responseHead(200, "text/plain\r\nX: y", 0, {}));
}

TEST(Security, TokenFormatAndChecks) {
    server::ApiTokens security;
    const QString token = security.issuePendingToken();
    // The checks below rely on this length: left(42) is the token with just its last character
    // missing.
    EXPECT_EQ(token.size(), 43);
    EXPECT_FALSE(token.contains('+') || token.contains('/') || token.contains('='));
    // Issuing stores the token as pending and also returns it, but does not activate it.
    EXPECT_EQ(security.pendingAccessToken, token);
    EXPECT_FALSE(security.activeAccessToken);

    const auto request = [](std::optional<QString> authorization) {
        server::HTTPRequest r;
        // Without a value the header is left out entirely, which is not the same as sending an
        // empty one.
        if (authorization) r.headers.insert("authorization", *authorization);
        return r;
    };
    // With no active token nothing passes, the pending one included.
    EXPECT_FALSE(security.isAuthorized(request("Bearer " + token)));

    security.activeAccessToken = token;
    // A fresh pending token makes the two differ, so the pending case below shows that the active
    // one alone is accepted.
    security.pendingAccessToken = server::ApiTokens::makeToken();
    struct Case {
        std::optional<QString> header;
        bool ok;
    };
    // The scheme is matched in any case, but the token must be equal to the last character: a
    // changed case, an extra character or a missing one is refused. A bare token without its
    // scheme does not pass either.
    const Case cases[] = {
        {"Bearer " + token, true},
        {"BEARER " + token, true},
        {"bearer " + token, true},
        {"Bearer  " + token, false},  // the second space belongs to the compared token
        {"Bearer " + token.toLower(), false},
        {"Bearer " + token + "x", false},
        {"Bearer " + token.left(42), false},
        {"Bearer " + *security.pendingAccessToken, false},
        {"Basic " + token, false},
        {token, false},
        {std::nullopt, false},
    };
    for (const Case& c : cases) EXPECT_EQ(security.isAuthorized(request(c.header)), c.ok) << c.header.value_or("<none>").toStdString();
}
