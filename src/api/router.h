#pragma once
// The router: every complete request is matched against one fixed route table, in its order,
// and answered by exactly one handler; the frame then finishes the request.
//
// The table (route_table.cpp) lists every route of the API with its method and pattern. Route
// families add their handlers from their own files through RouteTable::handle, named by the
// route's method and pattern exactly as the table writes them; families.cpp calls each family's
// registration. A route whose handler is not registered answers 501 with a JSON error.
//
// Pattern kinds:
//   exact       "/api/v1/lists"                      the route path equals the text
//   prefix      "/api/v1/relay/invitations/"  (+)    the route path starts with it; the
//               identifier is the last non-empty piece of the path
//   uuid prefix "/api/v1/import/youtube/"     (#)    the rest after the prefix must be a UUID
//   components  "/api/v1/recordings/{id}/audio"      the path's non-empty pieces match one by
//               one; {id}, {versionID}, {itemID} and {docID} must be UUIDs, other
//               placeholders ({modelID}, {action}, {kindID}) take any text
//
// Handlers are coroutines on the main thread. They must not be lambdas that capture by value
// (a coroutine lambda's captures live in the lambda object, not in the coroutine): use free
// functions or capture-less lambdas.

#include "api/uploads.h"
#include "platform/coding.h"
#include "server/api_server.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace store {
class LibraryStore;
}

namespace transcription {
class ModelDownloads;
}

namespace api {

// The route path: the raw target up to the first "?" (the whole target when that leaves nothing).
QString routePath(const QString& target);
// The route path's non-empty pieces between "/".
QStringList pathComponents(const QString& path);

class Router;

struct RouteContext {
    server::ApiServer& server;
    Router& router;
    server::HTTPRequest& request;
    server::ConnectionID connection;
    QString path;
    QStringList components;
    QHash<QString, QString> params;  // placeholder name -> path piece
    QString identifier;              // of a prefix route
    // The store's count of failed fetches when the request came: a route that read the library
    // asks whether one failed since (sentReadFailure, library_routes.h) before it answers.
    qint64 fetchFailuresBefore = 0;

    ::store::LibraryStore* store() const;
    transcription::ModelDownloads& modelDownloads() const;
    QString param(const QString& name) const { return params.value(name); }
    // A UUID placeholder (already checked by the matcher), or absent.
    std::optional<QUuid> uuid(const QString& name) const;
    // A query item of the raw target, percent-decoded.
    std::optional<QString> query(const QString& name) const;

    // The body as a JSON object; an empty, invalid or non-object body gives an empty object.
    QJsonObject jsonObjectBody() const;
    // The body as a JSON object, or absent when it is empty, not JSON or not an object.
    std::optional<QJsonObject> strictJSONObjectBody() const;
    // The body decoded into a record.
    template <class T>
    platform::Expected<T> decodeBody(coding::Options options = {}) const {
        return coding::decodeBytes<T>(request.body, options);
    }

    void sendJSON(int status, const QJsonObject& object) const { server.sendJSONObject(status, object, connection); }
    template <class T>
    void sendEncodable(int status, const T& value) const {
        server.sendEncodable(status, value, connection);
    }
    // A JSON body encoded before.
    void sendJSONBytes(int status, const QByteArray& body) const {
        server.sendResponse(status, body, QString::fromLatin1(server::kJSONContentType), connection);
    }
    // A JSON body kept for repeated answers (the store's cached encodings): sent from a kept file.
    void sendKeptJSONBytes(int status, const QByteArray& body) const {
        server.sendKeptResponse(status, body, QString::fromLatin1(server::kJSONContentType), connection);
    }
    void sendError(int status, const QString& code) const;
    void sendError(int status, const QString& code, const QString& message) const;
};

enum class RouteOutcome {
    Handled,   // answered (or handed the connection on); the frame finishes the request
    Continue,  // not this route after all: matching goes on with the next one
};

using RouteHandler = std::function<QCoro::Task<RouteOutcome>(RouteContext&)>;

enum class PatternKind { Exact, Prefix, UUIDPrefix, Components };

struct RouteSpec {
    QString method;   // exact, or "*" for any method
    QString pattern;
    PatternKind kind;
    QString family;   // the route family that answers it
};

// A route spec as matching reads it: the pattern split once, so that a request's path is compared
// piece by piece without making any text.
struct CompiledRoute {
    explicit CompiledRoute(const RouteSpec& spec);

    struct Piece {
        QString word;          // a literal, or a placeholder's name
        bool placeholder = false;
        bool uuid = false;     // a placeholder that must be a UUID
    };
    bool anyMethod;
    QList<Piece> pieces;       // of a component pattern
};

class RouteTable {
public:
    RouteTable();
    // Entries point into the lists: the table stays where it was made.
    RouteTable(const RouteTable&) = delete;
    RouteTable& operator=(const RouteTable&) = delete;

    // Routes of the local-network listener's connections, and of every other connection.
    const QList<RouteSpec>& directRoutes() const { return m_direct; }
    const QList<RouteSpec>& routes() const { return m_routes; }

    // Installs the handler of the route with this method and pattern; false (and a warning)
    // when the table has no such route.
    bool handle(const QString& method, const QString& pattern, RouteHandler handler);
    bool isHandled(const QString& method, const QString& pattern) const;

    // One of the two lists with what matching needs, in the same order: each route's compiled
    // pattern and its handler (empty while none is installed).
    struct Entry {
        const RouteSpec* spec;
        CompiledRoute compiled;
        RouteHandler handler;
    };
    const std::vector<Entry>& entries(bool direct) const { return direct ? m_directEntries : m_entries; }

private:
    void compile();
    Entry* find(const QString& method, const QString& pattern);
    const Entry* find(const QString& method, const QString& pattern) const;

    QList<RouteSpec> m_direct;
    QList<RouteSpec> m_routes;
    std::vector<Entry> m_directEntries;
    std::vector<Entry> m_entries;
};

// Whether a route spec matches; fills the context's parameters and identifier when it does.
bool matches(const RouteSpec& spec, const CompiledRoute& compiled, const QString& method, RouteContext& context);

class Router {
public:
    // The routes act on `store` (absent in tests of the frame) and feed the server's event
    // stream from it. Without model downloads of its caller the router keeps its own; stopping
    // the server cancels the downloads.
    explicit Router(server::ApiServer& server, ::store::LibraryStore* store = nullptr, transcription::ModelDownloads* modelDownloads = nullptr);
    ~Router();

    RouteTable& table() { return m_table; }
    ::store::LibraryStore* store() const { return m_store; }
    transcription::ModelDownloads& modelDownloads() const { return *m_modelDownloads; }
    // Makes this router the server's: every complete request comes here.
    void install();

    QCoro::Task<void> route(server::HTTPRequest request, server::ConnectionID connection);

    // ---- Uploads finished from a body file (upload_routes.cpp) ----------------------------
    // Carries out one of the uploads that isUploadTarget names from `bodyFile`, with the
    // handlers of the upload routes: the reply's status and JSON body, or the reason the upload
    // was refused or failed. The body file and any part files stay where they are; the caller
    // removes the upload's folder. With `form`, the multipart body as it was split while it
    // arrived into `bodyFile` (which then holds the body after form->shift() bytes).
    QCoro::Task<platform::Expected<UploadReply>> handleUploadedRecording(QString method, QString path, QMap<QString, QString> headers,
                                                                         QString bodyFile,
                                                                         std::shared_ptr<const multipart::StagedMultipartForm> form = nullptr);
    // A relayed recording upload: a multipart body file and its boundary.
    QCoro::Task<platform::Status> handleMultipartRecordingUpload(QString bodyFile, QString boundary);

private:
    QCoro::Task<void> dispatch(RouteContext& context, bool direct);

    server::ApiServer& m_server;
    ::store::LibraryStore* m_store;
    // Held by what the router hands out beyond its own calls (the relay's upload path), which
    // refuses once the router is gone.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
    std::unique_ptr<transcription::ModelDownloads> m_ownModelDownloads;
    transcription::ModelDownloads* m_modelDownloads;
    RouteTable m_table;
};

inline ::store::LibraryStore* RouteContext::store() const { return router.store(); }
inline transcription::ModelDownloads& RouteContext::modelDownloads() const { return router.modelDownloads(); }

// The upload path the relay's upload queue hands its bodies to; refuses once `alive` has expired.
server::direct::UploadPath relayUploadPath(Router& router, std::weak_ptr<const bool> alive);

// Registers the handlers of every route family that this build has.
void registerRouteFamilies(RouteTable& table);

// A router with every family, installed on the server; owned by the server.
Router* installRouter(server::ApiServer& server, ::store::LibraryStore* store, transcription::ModelDownloads* modelDownloads = nullptr);

}  // namespace api
