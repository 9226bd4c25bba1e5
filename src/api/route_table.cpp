// Every route of the API, in matching order. The first route whose method and pattern match
// answers; patterns of different routes do not overlap, so the order only shows in two places:
// the 405 of the audio-versions resource and the transcription-model action route, which
// answers every five-piece path under "transcription-models" whatever the method.

#include "api/router.h"

#include "platform/logging.h"

namespace api {

namespace {

// Matched by comparing the whole path, so a trailing slash counts: "/api/v1/lists/" does not match
// "/api/v1/lists". Component patterns are more lenient, since empty pieces are dropped from both
// sides before they are compared.
RouteSpec exact(const char* method, const char* path, const char* family) {
    return {QString::fromLatin1(method), QString::fromLatin1(path), PatternKind::Exact, QString::fromLatin1(family)};
}
// The pattern should end in "/", because matching is a plain startsWith: without the slash,
// "/api/v1/relay/accounts" would also take a path such as "/api/v1/relay/accounts-old".
RouteSpec prefix(const char* method, const char* path, const char* family) {
    return {QString::fromLatin1(method), QString::fromLatin1(path), PatternKind::Prefix, QString::fromLatin1(family)};
}
// Everything after the pattern must parse as one UUID, so a further piece behind the UUID makes
// the route not match. The text lands in the context's identifier, not in its params.
RouteSpec uuidPrefix(const char* method, const char* path, const char* family) {
    return {QString::fromLatin1(method), QString::fromLatin1(path), PatternKind::UUIDPrefix, QString::fromLatin1(family)};
}
// The only kind whose pattern is cut into pieces by CompiledRoute and whose placeholders reach
// handlers through RouteContext::params. The number of pieces must agree, so a pattern never
// matches a longer or shorter path.
RouteSpec pieces(const char* method, const char* path, const char* family) {
    return {QString::fromLatin1(method), QString::fromLatin1(path), PatternKind::Components, QString::fromLatin1(family)};
}

// Decides by the placeholder's name, case included, whether matching insists on a UUID. A new
// placeholder that must hold a UUID has to be added here; otherwise its route accepts any text in
// that place, as {modelID}, {action} and {kindID} do.
bool isUUIDPlaceholder(QStringView name) {
    return name == QLatin1String("id") || name == QLatin1String("versionID") || name == QLatin1String("itemID") ||
           name == QLatin1String("docID");
}

}  // namespace

// The method "*" is recognised for every pattern kind, but pieces stays empty for all kinds except
// Components, because matches() compares the others against the text in the spec.
CompiledRoute::CompiledRoute(const RouteSpec& spec) : anyMethod(spec.method == QLatin1String("*")) {
    if (spec.kind != PatternKind::Components) return;
    // Splits in the same way as pathComponents does for the request path, so that index i means
    // the same place on both sides. "/api/v1/lists/{id}" gives four pieces: "api", "v1", "lists"
    // and "{id}". If one side kept empty parts, the counts would no longer agree.
    for (const QString& word : spec.pattern.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        Piece piece;
        if (word.startsWith(QLatin1Char('{')) && word.endsWith(QLatin1Char('}'))) {
            // Cuts off the two braces: "{id}" has four characters, so mid(1, 2) leaves "id". This
            // bare name is the key under which matches() stores the path piece, and so the name a
            // handler passes to param() or uuid().
            piece.word = word.mid(1, word.size() - 2);
            piece.placeholder = true;
            piece.uuid = isUUIDPlaceholder(piece.word);
        } else {
            piece.word = word;
        }
        pieces.append(piece);
    }
}

// Fills both lists completely before compile() takes the addresses of their elements. Handlers are
// not set here; each entry starts with an empty one until handle() is called for it.
RouteTable::RouteTable() {
    // Kept apart from m_routes because dispatch() walks just one of the two lists: a direct
    // connection can reach nothing but these routes, and other connections never reach them. A
    // route meant for both kinds of connection would need an entry in each list.
    m_direct = {
        exact("POST", "/api/v1/direct/pair/claim", "direct-channel"),
        exact("POST", "/api/v1/direct/pair/revoke", "direct-channel"),
        exact("POST", "/api/v1/direct/attachment/chunk", "direct-channel"),
        exact("POST", "/api/v1/direct/upload/start", "direct-channel"),
        exact("POST", "/api/v1/direct/upload/chunk", "direct-channel"),
        exact("POST", "/api/v1/direct/rpc", "direct-channel"),
    };

    // Health and the bearer check come before these (see Router::route).
    m_routes = {
        // Exact and prefix routes.
        exact("POST", "/api/v1/capture/remote", "remote-capture"),
        exact("GET", "/api/v1/connection/settings", "connection-settings"),
        exact("PUT", "/api/v1/connection/settings", "connection-settings"),
        exact("GET", "/api/v1/relay/account", "relay-account"),
        exact("PUT", "/api/v1/relay/account", "relay-account"),
        exact("GET", "/api/v1/relay/invitations", "relay-administration"),
        exact("POST", "/api/v1/relay/invitations", "relay-administration"),
        prefix("DELETE", "/api/v1/relay/invitations/", "relay-administration"),
        exact("GET", "/api/v1/relay/accounts", "relay-administration"),
        prefix("DELETE", "/api/v1/relay/accounts/", "relay-administration"),
        exact("GET", "/api/v1/speaker-profiles/people", "speaker-profiles"),
        exact("POST", "/api/v1/speaker-profiles/people", "speaker-profiles"),
        exact("POST", "/api/v1/speaker-profiles/enroll-segment", "speaker-profiles"),
        exact("POST", "/api/v1/speaker-profiles/rename", "speaker-profiles"),
        exact("GET", "/api/v1/speaker-profiles/config", "speaker-profiles"),
        exact("PUT", "/api/v1/speaker-profiles/config", "speaker-profiles"),
        exact("GET", "/api/v1/speaker-profiles/status", "speaker-profiles"),
        exact("POST", "/api/v1/speaker-profiles/actions", "speaker-profiles"),
        exact("PUT", "/api/v1/speaker-profiles/consent", "speaker-profiles"),
        exact("GET", "/api/v1/events", "event-stream"),
        exact("GET", "/api/v1/markdown-export/status", "markdown-export"),
        exact("POST", "/api/v1/import/youtube", "video-import"),
        exact("GET", "/api/v1/import/youtube", "video-import"),
        uuidPrefix("GET", "/api/v1/import/youtube/", "video-import"),
        exact("POST", "/api/v1/activities/sync", "phone-sync"),
        exact("POST", "/api/v1/sync", "phone-sync"),

        // Routes that mix exact and component patterns.
        exact("POST", "/api/v1/recordings/audio-retention/apply-existing", "audio-retention"),
        pieces("PUT", "/api/v1/recordings/{id}/speaker-names", "field-edits"),
        pieces("PUT", "/api/v1/recordings/{id}/speaker-segment", "field-edits"),
        pieces("POST", "/api/v1/recordings/{id}/audio-versions/{versionID}/restore", "audio"),
        pieces("GET", "/api/v1/recordings/{id}/audio-versions", "audio"),
        pieces("*", "/api/v1/recordings/{id}/audio-versions", "method-not-allowed"),
        pieces("PUT", "/api/v1/recordings/{id}/audio", "audio"),
        pieces("GET", "/api/v1/recordings/{id}/export", "audio"),
        exact("POST", "/api/v1/recordings/import", "upload"),
        pieces("PATCH", "/api/v1/location-rules/{id}", "location-rules"),
        pieces("DELETE", "/api/v1/location-rules/{id}", "location-rules"),
        pieces("POST", "/api/v1/location-rules/{id}/apply-existing", "location-rules"),
        exact("GET", "/api/v1/recordings", "collection"),
        exact("GET", "/api/v1/recordings/status", "collection"),
        exact("GET", "/api/v1/lists", "lists"),
        exact("POST", "/api/v1/lists", "lists"),
        exact("PUT", "/api/v1/settings/start-list", "lists"),
        exact("GET", "/api/v1/settings/start-list", "lists"),
        pieces("PATCH", "/api/v1/lists/{id}", "lists"),
        pieces("DELETE", "/api/v1/lists/{id}", "lists"),
        exact("GET", "/api/v1/location-rules", "location-rules"),
        exact("POST", "/api/v1/location-rules", "location-rules"),
        exact("GET", "/api/v1/storage-usage", "storage"),
        exact("GET", "/api/v1/maintenance/storage-audit", "storage"),
        exact("POST", "/api/v1/maintenance/storage-cleanup", "storage"),
        exact("GET", "/api/v1/transcription-models", "transcription-models"),
        exact("GET", "/api/v1/transcription-models/status", "transcription-models"),
        pieces("*", "/api/v1/transcription-models/{modelID}/{action}", "transcription-models"),
        exact("GET", "/api/v1/codex-auth/status", "account-sign-in"),
        exact("GET", "/api/v1/codex-models", "account-sign-in"),
        exact("GET", "/api/v1/settings/llm-default", "language-model"),
        exact("PUT", "/api/v1/settings/llm-default", "language-model"),
        exact("GET", "/api/v1/recording-kinds", "recording-kinds"),
        exact("GET", "/api/v1/settings/system-summary-rules", "recording-kinds"),
        exact("PUT", "/api/v1/settings/system-summary-rules", "recording-kinds"),
        exact("POST", "/api/v1/recording-kinds/generate-instructions", "recording-kinds"),
        exact("POST", "/api/v1/recording-kinds", "recording-kinds"),
        pieces("PATCH", "/api/v1/recording-kinds/{kindID}", "recording-kinds"),
        pieces("DELETE", "/api/v1/recording-kinds/{kindID}", "recording-kinds"),
        exact("POST", "/api/v1/trash/empty", "bulk"),
        exact("POST", "/api/v1/recordings/bulk/lifecycle", "bulk"),
        exact("POST", "/api/v1/recordings/bulk/lists", "bulk"),
        exact("POST", "/api/v1/recordings/bulk/tags", "bulk"),
        exact("POST", "/api/v1/recordings/merge/prepare", "bulk"),
        exact("POST", "/api/v1/recordings/merge", "bulk"),
        exact("POST", "/api/v1/recordings", "upload"),
        exact("GET", "/api/v1/chat/search", "collection"),
        pieces("PATCH", "/api/v1/recordings/{id}", "recording"),
        // Six pieces.
        pieces("POST", "/api/v1/recordings/{id}/chat/messages", "summary-chat"),
        pieces("PATCH", "/api/v1/recordings/{id}/action-items/{itemID}", "field-edits"),
        pieces("DELETE", "/api/v1/recordings/{id}/context-documents/{docID}", "context-documents"),
        pieces("GET", "/api/v1/recordings/{id}/context-documents/{docID}", "context-documents"),
        // Five pieces under one recording.
        pieces("GET", "/api/v1/recordings/{id}/summary-context-candidates", "summary-chat"),
        pieces("GET", "/api/v1/recordings/{id}/summary-context-references", "summary-chat"),
        pieces("PUT", "/api/v1/recordings/{id}/summary-context-references", "summary-chat"),
        pieces("PUT", "/api/v1/recordings/{id}/notes", "field-edits"),
        pieces("POST", "/api/v1/recordings/{id}/export-markdown", "audio"),
        pieces("POST", "/api/v1/recordings/{id}/audio-retention", "audio"),
        pieces("POST", "/api/v1/recordings/{id}/summary-actions", "summary-chat"),
        pieces("PATCH", "/api/v1/recordings/{id}/tags", "field-edits"),
        pieces("PATCH", "/api/v1/recordings/{id}/date", "field-edits"),
        pieces("PATCH", "/api/v1/recordings/{id}/lists", "field-edits"),
        pieces("PATCH", "/api/v1/recordings/{id}/location", "field-edits"),
        pieces("PATCH", "/api/v1/recordings/{id}/capture-settings", "field-edits"),
        pieces("PUT", "/api/v1/recordings/{id}/markers", "field-edits"),
        pieces("POST", "/api/v1/recordings/{id}/transcribe", "processing"),
        pieces("POST", "/api/v1/recordings/{id}/reanalyze-speakers", "processing"),
        pieces("POST", "/api/v1/recordings/{id}/marker-topics", "summary-chat"),
        pieces("POST", "/api/v1/recordings/{id}/regenerate-summary", "summary-chat"),
        pieces("PATCH", "/api/v1/recordings/{id}/summary-configuration", "summary-chat"),
        pieces("GET", "/api/v1/recordings/{id}/versions", "processing"),
        pieces("GET", "/api/v1/recordings/{id}/processing-log", "processing"),
        pieces("GET", "/api/v1/recordings/{id}/chat", "summary-chat"),
        pieces("GET", "/api/v1/recordings/{id}/context-documents", "context-documents"),
        pieces("POST", "/api/v1/recordings/{id}/context-documents", "context-documents"),
        // Seven pieces.
        pieces("GET", "/api/v1/recordings/{id}/context-documents/{docID}/file", "context-documents"),
        pieces("GET", "/api/v1/recordings/{id}/context-documents/{docID}/content", "context-documents"),
        pieces("POST", "/api/v1/recordings/{id}/versions/{versionID}/restore", "processing"),
        // Six pieces.
        pieces("DELETE", "/api/v1/recordings/{id}/versions/{versionID}", "processing"),
        pieces("GET", "/api/v1/recordings/{id}/versions/{versionID}", "processing"),
        // Five pieces: lifecycle of one recording.
        pieces("POST", "/api/v1/recordings/{id}/trash-track", "recording"),
        pieces("POST", "/api/v1/recordings/{id}/opened", "recording"),
        pieces("POST", "/api/v1/recordings/{id}/archive", "recording"),
        pieces("POST", "/api/v1/recordings/{id}/trash", "recording"),
        pieces("POST", "/api/v1/recordings/{id}/restore", "recording"),
        pieces("DELETE", "/api/v1/recordings/{id}/permanent", "recording"),
        exact("POST", "/api/v1/recordings/sync-details", "collection"),
        pieces("GET", "/api/v1/recordings/{id}", "recording"),
        pieces("DELETE", "/api/v1/recordings/{id}", "recording"),
        pieces("GET", "/api/v1/recordings/{id}/audio", "audio"),
        pieces("HEAD", "/api/v1/recordings/{id}/audio", "audio"),
    };
    // Has to stay the last step: a route added to either list after this would have no entry and
    // never match, and growing a list could move the specs that the entries already point to.
    compile();
}

// Builds one entry per spec in list order, which is the order dispatch() tries them in. An entry
// points into m_direct or m_routes and does not copy the spec, so neither list may be changed or
// detached afterwards. Calling this a second time would append every entry again.
void RouteTable::compile() {
    for (const RouteSpec& spec : m_direct) m_directEntries.push_back({&spec, CompiledRoute(spec), {}});
    for (const RouteSpec& spec : m_routes) m_entries.push_back({&spec, CompiledRoute(spec), {}});
}

// Reuses the const search. std::as_const selects that overload, without which this function would
// call itself forever, and casting the const away is allowed because this object is not const
// here.
RouteTable::Entry* RouteTable::find(const QString& method, const QString& pattern) {
    return const_cast<Entry*>(std::as_const(*this).find(method, pattern));
}

// Looks an entry up by the text of its pattern, placeholders included, not by a request path:
// "/api/v1/lists/{id}" is found, a path with a real UUID in it is not. Matching requests is the
// work of matches().
const RouteTable::Entry* RouteTable::find(const QString& method, const QString& pattern) const {
    // The main list is searched first, so a method and pattern present in both lists would resolve
    // to the main entry. No pair is in both at present, since the direct patterns all begin with
    // "/api/v1/direct/".
    for (const auto* list : {&m_entries, &m_directEntries}) {
        for (const Entry& entry : *list) {
            // The method is compared as plain text, so "*" is no wildcard here. The any-method
            // route for audio-versions is found by asking for "*", while "GET" with the same
            // pattern finds the separate GET route.
            if (entry.spec->method == method && entry.spec->pattern == pattern) return &entry;
        }
    }
    return nullptr;
}

// The method and pattern must repeat the table's text exactly, down to the placeholder names. On a
// mismatch nothing is stored and the intended route goes on answering 501, so the warning and the
// false result are the signs of a misspelt registration.
bool RouteTable::handle(const QString& method, const QString& pattern, RouteHandler handler) {
    Entry* entry = find(method, pattern);
    if (!entry) {
        qCWarning(lcApi) << "No such route in the table:" << method << pattern;
        return false;
    }
    // A second call for the same route replaces the earlier handler without a warning. The entry
    // itself stays in its place, so the order of registration has no influence on the order of
    // matching.
    entry->handler = std::move(handler);
    return true;
}

bool RouteTable::isHandled(const QString& method, const QString& pattern) const {
    const Entry* entry = find(method, pattern);
    // False covers two cases, a route the table does not have and one whose handler is still
    // empty; the second is what dispatch() answers with 501.
    return entry && entry->handler;
}

}  // namespace api
