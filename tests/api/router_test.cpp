// The router frame on the real server: path derivation, the direct-connection restriction, the
// health check, the bearer check, the matching order and the answers of unmatched routes.

#include "api/router.h"
#include "server/server_fixture.h"

#include <QFileInfo>
#include <sys/socket.h>

using namespace testing_support;

namespace {

// One identifier is in upper and one in lower case, so the matching table also shows that
// placeholders keep the text as it was sent.
const QString kID = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
const QString kID2 = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");

// Answers with the route that matched, its placeholders and its identifier.
QCoro::Task<api::RouteOutcome> probe(api::RouteContext& context, const api::RouteSpec& spec) {
    QJsonObject params;
    // The placeholders are copied into the reply, because the context belongs to the request and
    // the test sees only what comes back over the socket.
    for (auto it = context.params.cbegin(); it != context.params.cend(); ++it) params.insert(it.key(), it.value());
    // The pattern is reported, not the path that was asked for, so a route registered for any
    // method shows up with "*" as its method.
    context.sendJSON(200, QJsonObject{{"route", QString(spec.method + ' ' + spec.pattern)}, {"params", params}, {"identifier", context.identifier}});
    co_return api::RouteOutcome::Handled;
}

// Runs the router without registering any route family. Until a test adds handlers, a known route
// that the frame does not answer itself gives 501.
class Router : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        router = std::make_unique<api::Router>(*server);
        router->install();
    }
    // The base goes first, so the router and its handlers still exist while the server is being
    // taken down.
    void TearDown() override {
        ServerFixture::TearDown();
        router.reset();
    }

    // Every route that the frame does not answer itself gets the probe.
    void probeEveryRoute() {
        // Covers the direct routes as well, so a 404 for one of them over an ordinary connection
        // comes from the restriction and not from a missing handler.
        for (const auto* list : {&router->table().routes(), &router->table().directRoutes()}) {
            for (const api::RouteSpec& spec : *list) {
                // Routes that already have a handler, such as the health check, keep it, so the
                // tests see the frame's real answer there.
                if (router->table().isHandled(spec.method, spec.pattern)) continue;
                // The copy of spec lives in the stored handler. probe takes it by reference, so a
                // reference to the loop variable would dangle by the time a request arrives.
                router->table().handle(spec.method, spec.pattern, [spec](api::RouteContext& c) { return probe(c, spec); });
            }
        }
    }

    // Sends any method, not just GET. Without the token no authorization header is sent at all.
    RawResponse get(const QByteArray& method, const QString& target, bool withToken = true) {
        const QList<QByteArray> headers = withToken ? QList<QByteArray>{authorization()} : QList<QByteArray>{};
        return onClientThread([&] { return RawClient(port).exchange(httpRequest(method, target.toUtf8(), headers)); });
    }
    // The same over a connection that counts as one of the local-network listener's.
    RawResponse direct(const QByteArray& method, const QByteArray& target) {
        // A connected pair of sockets replaces a real local-network connection: the server gets
        // one end, with the flag that marks it as direct, and the client adopts the other.
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        server->acceptConnection(pair[1], true);
        RawClient client = RawClient::adopt(pair[0]);
        // No authorization header is sent, so what a direct connection reaches never depends on
        // the bearer token.
        return onClientThread([&] { return client.exchange(httpRequest(method, target)); });
    }

    std::unique_ptr<api::Router> router;
};

}  // namespace

TEST(RoutePath, QueryAndPieces) {
    const std::pair<QString, QString> paths[] = {{"/api/v1/lists?x=1", "/api/v1/lists"}, {"?a=b", "a=b"}, {"??", "??"},
                                                 {"", ""}, {"/a??b", "/a"}};
    for (const auto& [target, path] : paths) EXPECT_EQ(api::routePath(target), path) << target.toStdString();
    // Empty pieces disappear, so doubled and trailing slashes make no difference here; the case of
    // each piece is kept.
    EXPECT_EQ(api::pathComponents("//api/v1//lists/X/"), (QStringList{"api", "v1", "lists", "X"}));
}

TEST(RouteTableShape, EveryRouteIsDistinct) {
    api::RouteTable table;
    QSet<QString> seen;
    for (const api::RouteSpec& spec : table.routes()) {
        // Method and pattern together form the key, so one pattern may appear under several
        // methods.
        const QString key = spec.method + ' ' + spec.pattern;
        EXPECT_FALSE(seen.contains(key)) << key.toStdString();
        seen.insert(key);
        EXPECT_TRUE(spec.pattern.startsWith("/api/v1/")) << key.toStdString();
    }
    EXPECT_EQ(table.directRoutes().size(), 6);
    // A handler for a route that is not in the table is refused with false, so handlers can be
    // attached only to declared routes.
    EXPECT_FALSE(table.handle("GET", "/api/v1/nothing", nullptr));
}

TEST_F(Router, MatchingTable) {
    probeEveryRoute();
    // One request with its expected outcome. An empty route on a 200 means that the frame answered
    // itself and there is no probe body to compare.
    struct Case {
        QByteArray method;
        QString target;
        int status;
        QString route;  // expected route when 200
        QJsonObject params = {};
        // Set for routes whose pattern ends in a slash. It is the last piece of the path: "a/b"
        // gives "b", and with nothing after the slash it is "invitations".
        QString identifier = {};
    };
    // Exact paths are compared as text, so "/api/v1/lists/" fails, while patterns with
    // placeholders compare pieces and accept "//api/v1//lists/<id>/". The exact
    // "recordings/status" must match although "status" stands where {id} would be. Unsupported
    // methods give 404, except on audio-versions, which answers 405.
    const Case cases[] = {
        {"GET", "/api/v1/health", 200, {}},
        {"GET", "/api/v1/health/", 404, {}},
        {"GET", "/api/v1/lists", 200, "GET /api/v1/lists"},
        {"GET", "/api/v1/lists/", 404, {}},  // no trailing slash on exact paths
        {"get", "/api/v1/lists", 404, {}},
        {"GET", "/api/v1/lists?sort=x", 200, "GET /api/v1/lists"},
        {"PATCH", "/api/v1/lists/" + kID, 200, "PATCH /api/v1/lists/{id}", {{"id", kID}}},
        {"PATCH", "//api/v1//lists/" + kID2 + "/", 200, "PATCH /api/v1/lists/{id}", {{"id", kID2}}},
        {"GET", "/api/v1/recordings/" + kID, 200, "GET /api/v1/recordings/{id}", {{"id", kID}}},
        {"GET", "/api/v1/recordings/not-a-uuid", 404, {}},
        {"GET", "/api/v1/recordings/status", 200, "GET /api/v1/recordings/status"},
        {"HEAD", "/api/v1/recordings/" + kID + "/audio", 200, "HEAD /api/v1/recordings/{id}/audio", {{"id", kID}}},
        {"HEAD", "/api/v1/recordings/" + kID, 404, {}},
        {"PUT", "/api/v1/recordings/" + kID + "/audio", 200, "PUT /api/v1/recordings/{id}/audio", {{"id", kID}}},
        {"GET", "/api/v1/recordings/" + kID + "/audio-versions/", 200, "GET /api/v1/recordings/{id}/audio-versions", {{"id", kID}}},
        {"POST", "/api/v1/recordings/" + kID + "/audio-versions", 405, {}},
        {"DELETE", "/api/v1/recordings/" + kID + "/audio-versions/", 405, {}},
        {"POST", "/api/v1/recordings/" + kID + "/audio-versions/" + kID2 + "/restore", 200,
         "POST /api/v1/recordings/{id}/audio-versions/{versionID}/restore", {{"id", kID}, {"versionID", kID2}}},
        {"GET", "/api/v1/recordings/" + kID + "/context-documents/" + kID2 + "/file", 200,
         "GET /api/v1/recordings/{id}/context-documents/{docID}/file", {{"id", kID}, {"docID", kID2}}},
        {"GET", "/api/v1/recordings/" + kID + "/context-documents/nope/file", 404, {}},
        {"POST", "/api/v1/recordings/" + kID + "/trash", 200, "POST /api/v1/recordings/{id}/trash", {{"id", kID}}},
        {"GET", "/api/v1/recordings/" + kID + "/trash", 404, {}},
        {"PATCH", "/api/v1/recording-kinds/general", 200, "PATCH /api/v1/recording-kinds/{kindID}", {{"kindID", "general"}}},
        {"DELETE", "/api/v1/relay/invitations/", 200, "DELETE /api/v1/relay/invitations/", {}, "invitations"},
        {"DELETE", "/api/v1/relay/invitations/a/b", 200, "DELETE /api/v1/relay/invitations/", {}, "b"},
        {"DELETE", "/api/v1/relay/accounts/acc-1", 200, "DELETE /api/v1/relay/accounts/", {}, "acc-1"},
        {"GET", "/api/v1/import/youtube/" + kID, 200, "GET /api/v1/import/youtube/", {}, kID},
        {"GET", "/api/v1/import/youtube/not-a-uuid", 404, {}},
        {"GET", "/api/v1/transcription-models/whisper:small/download", 200,
         "* /api/v1/transcription-models/{modelID}/{action}", {{"modelID", "whisper:small"}, {"action", "download"}}},
        {"PATCH", "/api/v1/transcription-models/x/anything", 200,
         "* /api/v1/transcription-models/{modelID}/{action}", {{"modelID", "x"}, {"action", "anything"}}},
        {"GET", "/api/v1/direct/rpc", 404, {}},
        {"POST", "/api/v1/direct/rpc", 404, {}},  // direct routes exist only for the local network
        {"GET", "?a=b", 404, {}},
        {"OPTIONS", "/api/v1/recordings", 404, {}},
        {"GET", "/api/v1/recordings/sync-details", 404, {}},
        {"POST", "/api/v1/recordings/sync-details", 200, "POST /api/v1/recordings/sync-details"},
    };
    for (const Case& c : cases) {
        // Every request carries the token, so a 404 here is the router's decision and is not
        // hidden behind a 401.
        const RawResponse r = get(c.method, c.target);
        const std::string what = QByteArray(c.method + ' ' + c.target.toUtf8()).toStdString();
        EXPECT_EQ(r.status, c.status) << what << ' ' << r.body.constData();
        if (c.status == 200 && !c.route.isEmpty()) {
            const QJsonObject body = bodyJSON(r);
            EXPECT_EQ(body.value("route").toString(), c.route) << what;
            // The whole object is compared, so a placeholder left over from another pattern that
            // was tried first would be noticed.
            EXPECT_EQ(body.value("params").toObject(), c.params) << what;
            EXPECT_EQ(body.value("identifier").toString(), c.identifier) << what;
        }
        if (c.status == 404) {
            // Compared as bytes, so a change in spacing or an added member counts as a change of
            // the answer.
            EXPECT_EQ(r.body, "{\"error\":\"not_found\"}") << what;
        } else if (c.status == 405) {
            EXPECT_EQ(r.body, "{\"error\":\"method_not_allowed\"}") << what;
        }
    }
}

TEST_F(Router, HealthAndBearerCheck) {
    RawResponse r = get("GET", "/api/v1/health", false);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(bodyJSON(r), QJsonObject({{"ok", true}, {"backend", "mac"}}));
    // The server lets the exact health target through; any other method still needs the token.
    r = get("POST", "/api/v1/health", false);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, "{\"error\":\"unauthorized\"}");
    // Each of these differs from the exact health target. Even the added query is enough to
    // require the token, because this check looks at the target as sent.
    for (const QString target : {"/api/v1/health?x=1", "/api/v1/health/", "?a=b", "/api/v1/lists"}) {
        EXPECT_EQ(get("GET", target, false).status, 401) << target.toStdString();
    }
    // With the token the same target succeeds: the router drops the query before matching, so it
    // finds the health route.
    EXPECT_EQ(get("GET", "/api/v1/health?x=1").status, 200);
    // With no active token, a header that was valid a moment ago is refused. The health check has
    // to go on working in that state.
    security.activeAccessToken.reset();
    EXPECT_EQ(get("GET", "/api/v1/lists").status, 401);
    EXPECT_EQ(get("GET", "/api/v1/health", false).status, 200);
}

TEST_F(Router, DirectConnectionsReachOnlyTheDirectChannel) {
    probeEveryRoute();
    RawResponse r = direct("POST", "/api/v1/direct/rpc");
    EXPECT_EQ(r.status, 200);  // no bearer check: the direct handlers check their packets
    EXPECT_EQ(bodyJSON(r).value("route").toString(), "POST /api/v1/direct/rpc");
    // Even the health check is closed to a direct connection. On the direct path the method counts
    // too: GET finds nothing where POST is answered.
    for (const auto& [method, target] : {std::pair<QByteArray, QByteArray>{"GET", "/api/v1/health"}, {"GET", "/api/v1/lists"},
                                         {"GET", "/api/v1/direct/rpc"}, {"POST", "/api/v1/direct/other"}}) {
        r = direct(method, target);
        EXPECT_EQ(r.status, 404) << target.constData();
        EXPECT_EQ(r.body, "{\"error\":\"not_found\"}");
    }
}

TEST_F(Router, ContinuedRouteFallsThroughToTheRest) {
    probeEveryRoute();
    // Takes the place of the probe on this one route, while all others still answer.
    router->table().handle("*", "/api/v1/transcription-models/{modelID}/{action}", [](api::RouteContext&) -> QCoro::Task<api::RouteOutcome> {
        co_await platform::sleepFor(std::chrono::milliseconds(20));  // the wait for the model catalogue
        // Continue hands the request back to the router without a reply. Nothing further matches
        // this path, so the client gets the ordinary 404 and is not left without an answer.
        co_return api::RouteOutcome::Continue;
    });
    const RawResponse r = get("GET", "/api/v1/transcription-models/whisper/unknown");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "{\"error\":\"not_found\"}");
}

TEST_F(Router, RouteWithoutItsFamilyAnswersClearlyAndFinishesTheRequest) {
    RawResponse r = get("GET", "/api/v1/lists");
    // 501 rather than 404, because the route is in the table and only its handler is absent.
    EXPECT_EQ(r.status, 501);
    EXPECT_EQ(bodyJSON(r).value("error").toString(), "not_implemented");
    EXPECT_FALSE(bodyJSON(r).value("message").toString().isEmpty());

    // A staged upload on a route whose family is missing: the staging folder and slot are released.
    const QByteArray body = "--B\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\nx\r\n--B--\r\n";
    // The request is written out by hand because it needs its own content type with a boundary and
    // a length that fits the body exactly.
    r = onClientThread([&] {
        return RawClient(port).exchange("POST /api/v1/recordings HTTP/1.1\r\n" + authorization() +
                                        "\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: " +
                                        QByteArray::number(body.size()) + "\r\n\r\n" + body);
    });
    EXPECT_EQ(r.status, 501);
    // The client may have its answer before the server has cleaned up, so the test keeps pumping
    // events until both the folder and the slot are released.
    EXPECT_TRUE(pumpUntil([&] { return stagingFolders().isEmpty() && server->activeLargeUploads() == 0; }));
}

TEST_F(Router, HandlerThatWaitsStillFinishesOnce) {
    QString staged;
    router->table().handle("POST", "/api/v1/recordings", [&staged](api::RouteContext& c) -> QCoro::Task<api::RouteOutcome> {
        // Noted before the wait, both to look for the file afterwards and so that the coroutine
        // does not use its capture again once it has resumed.
        staged = c.request.bodyFilePath.value_or(QString());
        co_await platform::sleepFor(std::chrono::milliseconds(600));  // longer than the reception timeout
        c.sendJSON(202, QJsonObject{{"status", "uploaded"}});
        co_return api::RouteOutcome::Handled;
    });
    // Just the closing boundary: a multipart body without any part, which is still staged to a
    // file.
    const QByteArray body = "--B--\r\n";
    const RawResponse r = onClientThread([&] {
        return RawClient(port).exchange("POST /api/v1/recordings HTTP/1.1\r\n" + authorization() +
                                        "\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: " +
                                        QByteArray::number(body.size()) + "\r\n\r\n" + body);
    });
    // The complete status line shows that the late answer arrived as the handler sent it and that
    // no timeout answer took its place.
    EXPECT_EQ(r.statusLine, "HTTP/1.1 202 Accepted");
    // Needed for the next check: with an empty path the file would count as gone although nothing
    // had ever been staged.
    EXPECT_FALSE(staged.isEmpty());
    EXPECT_TRUE(pumpUntil([&] { return !QFileInfo::exists(staged) && server->activeLargeUploads() == 0; }));
}

TEST_F(Router, BodyReadingHelpers) {
    // The handler fills both through references, and each request overwrites the values of the one
    // before.
    QJsonObject lenient, strict;
    router->table().handle("POST", "/api/v1/sync", [&](api::RouteContext& c) -> QCoro::Task<api::RouteOutcome> {
        lenient = c.jsonObjectBody();
        // The missing result is turned into a marker object, because a plain {} could not be told
        // from a body that really was an empty object.
        strict = c.strictJSONObjectBody().value_or(QJsonObject{{"absent", true}});
        // Sent after both values are set, so they are ready by the time the client has its answer
        // and the test compares them.
        c.sendJSON(200, {});
        co_return api::RouteOutcome::Handled;
    });
    // Only a JSON object satisfies both readers. For an empty body, an array or plain text the
    // lenient one gives {} and the strict one gives nothing.
    const std::tuple<QByteArray, QJsonObject, QJsonObject> cases[] = {
        {"{\"a\":1}", QJsonObject{{"a", 1}}, QJsonObject{{"a", 1}}},
        {"", QJsonObject{}, QJsonObject{{"absent", true}}},
        {"[1,2]", QJsonObject{}, QJsonObject{{"absent", true}}},
        {"not json", QJsonObject{}, QJsonObject{{"absent", true}}},
    };
    for (const auto& [body, expectLenient, expectStrict] : cases) {
        // The request is built before the exchange starts and kept in the lambda itself; the reply
        // is ignored, since the handler's two values are what counts.
        onClientThread([&, request = httpRequest("POST", "/api/v1/sync", {authorization()}, body)] { return RawClient(port).exchange(request); });
        EXPECT_EQ(lenient, expectLenient) << body.constData();
        EXPECT_EQ(strict, expectStrict) << body.constData();
    }
}
