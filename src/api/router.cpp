/*
 * Takes each request from the server to an answer: route() builds its context and decides whether
 * it may go on, and dispatch() tries the table's entries in order. matches() leaves the path's
 * parameters or identifier in the RouteContext, through which handlers read the request and reply.
 * A handler that returns Continue sends the search on to the next matching entry. Handlers can
 * suspend and the server can be destroyed meanwhile, so both coroutines check a QPointer before
 * they touch it again. installRouter() registers the handlers first and then connects the router
 * to the server.
 */
#include "api/router.h"

#include "api/request_values.h"
#include "platform/coding.h"
#include "platform/logging.h"
#include "platform/uuid.h"
#include "store/library_store.h"
#include "transcription/model_downloads.h"

#include <QJsonDocument>

using store::LibraryStore;

using server::ApiServer;

namespace api {

QString routePath(const QString& target) { return server::routePath(target); }

QStringList pathComponents(const QString& path) { return path.split(QLatin1Char('/'), Qt::SkipEmptyParts); }

// Absent for a name the matched pattern does not have, and also for a free-text placeholder such
// as {kindID} whose piece is no UUID.
std::optional<QUuid> RouteContext::uuid(const QString& name) const {
    auto it = params.constFind(name);
    if (it == params.constEnd()) return std::nullopt;
    return platform::uuid::parse(*it);
}

// Reads request.path, the raw target, because the context's own path has already lost its query.
std::optional<QString> RouteContext::query(const QString& name) const { return queryValue(request.path, name); }

std::optional<QJsonObject> RouteContext::strictJSONObjectBody() const {
    if (request.body.isEmpty()) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

QJsonObject RouteContext::jsonObjectBody() const { return strictJSONObjectBody().value_or(QJsonObject()); }

void RouteContext::sendError(int status, const QString& code) const {
    server.sendJSONObject(status, QJsonObject{{QStringLiteral("error"), code}}, connection);
}

void RouteContext::sendError(int status, const QString& code, const QString& message) const {
    server.sendJSONObject(status, QJsonObject{{QStringLiteral("error"), code}, {QStringLiteral("message"), message}}, connection);
}

// The context is written to only on a full match, apart from which a failed attempt leaves no
// trace for the next entry. The method is compared first, as it is the cheapest test.
bool matches(const RouteSpec& spec, const CompiledRoute& compiled, const QString& method, RouteContext& context) {
    if (!compiled.anyMethod && spec.method != method) return false;
    switch (spec.kind) {
    case PatternKind::Exact:
        return context.path == spec.pattern;
    case PatternKind::Prefix: {
        if (!context.path.startsWith(spec.pattern)) return false;
        context.identifier = context.components.isEmpty() ? QString() : context.components.last();
        return true;
    }
    case PatternKind::UUIDPrefix: {
        if (!context.path.startsWith(spec.pattern)) return false;
        const QString rest = context.path.mid(spec.pattern.size());
        if (!platform::uuid::parse(rest)) return false;
        context.identifier = rest;
        return true;
    }
    case PatternKind::Components: {
        const auto& pattern = compiled.pieces;
        if (context.components.size() != pattern.size()) return false;
        // Literals first: most patterns of the right length differ in a word, and a UUID is only
        // read for the pattern that has all of its words.
        for (qsizetype i = 0; i < pattern.size(); ++i) {
            if (!pattern[i].placeholder && pattern[i].word != context.components[i]) return false;
        }
        for (qsizetype i = 0; i < pattern.size(); ++i) {
            if (pattern[i].uuid && !platform::uuid::parse(context.components[i])) return false;
        }
        QHash<QString, QString> params;
        for (qsizetype i = 0; i < pattern.size(); ++i) {
            if (pattern[i].placeholder) params.insert(pattern[i].word, context.components[i]);
        }
        context.params = std::move(params);
        return true;
    }
    }
    return false;
}

// ---- The frame's own routes --------------------------------------------------------------

namespace {

QCoro::Task<RouteOutcome> methodNotAllowed(RouteContext& context) {
    context.sendError(405, QStringLiteral("method_not_allowed"));
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> eventStream(RouteContext& context) {
    // The connection stays open for the stream; the frame only finishes the request.
    context.server.startEventStream(context.connection);
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> notBuilt(RouteContext& context) {
    context.sendError(501, QStringLiteral("not_implemented"),
                      QStringLiteral("Diese Funktion wird von diesem Computer noch nicht angeboten."));
    co_return RouteOutcome::Handled;
}

}  // namespace

Router::Router(server::ApiServer& server, store::LibraryStore* store, transcription::ModelDownloads* modelDownloads)
    : m_server(server), m_store(store), m_modelDownloads(modelDownloads) {
    if (m_store) {
        // The server keeps this callback, so it holds a QPointer: once the store is gone the
        // callback yields an empty list instead of following a dangling pointer.
        QPointer<store::LibraryStore> source(m_store);
        m_server.setRecordingSource([source] { return source ? source->allRecordingPayloads() : QList<records::RecordingPayload>(); });
    }
    if (!m_modelDownloads) {
        m_ownModelDownloads = std::make_unique<transcription::ModelDownloads>();
        m_modelDownloads = m_ownModelDownloads.get();
    }
    // Downloads started through the API end with the server; each ends as a failed one.
    QObject::connect(&server, &server::ApiServer::isRunningChanged, m_modelDownloads, [downloads = m_modelDownloads](bool running) {
        if (!running) downloads->cancelAll();
    });
    m_table.handle(QStringLiteral("*"), QStringLiteral("/api/v1/recordings/{id}/audio-versions"), methodNotAllowed);
    m_table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/events"), eventStream);
}

// Defined here, where ModelDownloads is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
Router::~Router() = default;

void Router::install() {
    m_server.setRouter([this](server::HTTPRequest request, server::ConnectionID connection) { return route(std::move(request), connection); });
    // An answer leaves once the saves before it are on the disk: a phone that got 202 for an
    // upload may delete its copy.
    if (m_store) {
        QPointer<store::LibraryStore> store(m_store);
        m_server.setAnswerGate({[store] { return store && store->hasSavesNotYetDurable(); },
                                [store](std::function<void(const platform::Status&)> done) {
                                    // With the store gone there is nothing to wait for, and done
                                    // must still be called or the waiting answer would never
                                    // leave.
                                    if (!store) return done(platform::Status());
                                    store->whenSavesDurable(std::move(done));
                                }});
    }
    m_server.relayUploadPath = relayUploadPath(*this, m_alive);
}

QCoro::Task<void> Router::route(server::HTTPRequest request, server::ConnectionID connection) {
    QPointer<server::ApiServer> guard(&m_server);
    const QString path = routePath(request.path);
    // The context refers to the request parameter, which lives in this coroutine's frame, so it
    // stays valid across every co_await below.
    RouteContext context{m_server, *this, request, connection, path, pathComponents(path), {}, {}};
    if (const store::LibraryStore* s = context.store()) context.fetchFailuresBefore = s->fetchFailureCount();

    // This test comes first, so a direct connection asking for the health path gets 404 from the
    // direct table, not the health answer.
    if (m_server.isDirectConnection(connection)) {
        // The local network reaches only the direct channel, which authenticates its own packets.
        co_await dispatch(context, true);
    } else if (request.method == QLatin1String("GET") && path == QLatin1String("/api/v1/health")) {
        m_server.sendJSONObject(200, QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("backend"), QStringLiteral("mac")}},
                                connection);
    } else if (!m_server.security().isAuthorized(request)) {
        context.sendError(401, QStringLiteral("unauthorized"));
    } else {
        co_await dispatch(context, false);
    }
    // Reached on every branch, refusals included, so that each request is finished once, unless
    // the server was destroyed during the await.
    if (guard) m_server.finishRequest(request);
}

QCoro::Task<void> Router::dispatch(RouteContext& context, bool direct) {
    QPointer<server::ApiServer> guard(&m_server);
    // The store's verdict on its stored tags, which the rows read at its opening gave, is carried
    // out before a route reads the library (the program's start serves before it has it).
    if (m_store) m_store->finishOpeningChecks();
    for (const RouteTable::Entry& entry : m_table.entries(direct)) {
        // A path that matches with the wrong method is simply passed over, so it ends in 404
        // unless a "*" entry catches it.
        if (!matches(*entry.spec, entry.compiled, context.request.method, context)) continue;
        const RouteHandler* handler = entry.handler ? &entry.handler : nullptr;
        if (!handler) {
            QCoro::Task<RouteOutcome> answer = notBuilt(context);
            co_await answer;
            co_return;
        }
        QCoro::Task<RouteOutcome> running = (*handler)(context);
        const RouteOutcome outcome = co_await running;
        // After the handler has run, the server may be gone and, with it, the router and the table
        // being walked, so nothing of them may be used, not even to advance the loop.
        if (!guard) co_return;
        if (outcome == RouteOutcome::Handled) co_return;
        // Exact routes set neither field, so without clearing them a later exact match would see
        // the values of the route that declined.
        context.params.clear();
        context.identifier.clear();
    }
    context.sendError(404, QStringLiteral("not_found"));
}

// The returned pointer is for use, not for deletion. The router is deleted when destroyed is
// emitted, by which time the ApiServer part of the object has already been torn down, so the
// router's destructor must not use m_server.
Router* installRouter(server::ApiServer& server, store::LibraryStore* store, transcription::ModelDownloads* modelDownloads) {
    auto* router = new Router(server, store, modelDownloads);
    registerRouteFamilies(router->table());
    router->install();
    // The router lives as long as the server.
    QObject::connect(&server, &QObject::destroyed, [router] { delete router; });
    return router;
}

}  // namespace api
