/*
 * Registers the library's route families one after another and supplies what their handlers share:
 * JSON replies, failure replies and typed readers for request bodies. A handler first reads from
 * the store and then calls sentReadFailure, which compares the store's count of failed fetches
 * with an earlier reading; when it returns true, a reply has gone out and the handler must stop.
 * Read failures and failed operations meet in sendStoreFailure, which picks the status from the
 * error code.
 */
#include "api/library_routes.h"

#include "platform/uuid.h"
#include "store/library_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

namespace api {

void registerLibraryRoutes(RouteTable& table) {
    registerUploadRoutes(table);
    registerCollectionRoutes(table);
    registerBulkRoutes(table);
    registerListRoutes(table);
    registerLocationRuleRoutes(table);
    registerStorageRoutes(table);
    registerRecordingRoutes(table);
    registerAudioRoutes(table);
    registerFieldEditRoutes(table);
    registerContextDocumentRoutes(table);
}

QString idText(const QUuid& id) { return platform::uuid::toText(id); }

void sendStoreFailure(const RouteContext& context, const platform::Error& error, QJsonObject extra) {
    const bool unreadable = error.code == QLatin1String(store::kLibraryUnreadable);
    // Any code other than kLibraryUnreadable is reported as "save_failed", so the client learns
    // the specific cause only from the message. An "error" or "message" key already in `extra` is
    // overwritten.
    extra.insert(QStringLiteral("error"), unreadable ? QString::fromLatin1(store::kLibraryUnreadable) : QStringLiteral("save_failed"));
    extra.insert(QStringLiteral("message"), error.message);
    context.sendJSON(unreadable ? 503 : 500, extra);
}

bool sentReadFailure(const RouteContext& context, std::optional<qint64> fetchFailuresBefore, QJsonObject extra) {
    const store::LibraryStore* store = context.store();
    // Any difference counts as a failure: a count of 4 at the start and 5 now sends the reply. A
    // caller that passes its own earlier reading narrows the check to the fetches made after it.
    if (!store || store->fetchFailureCount() == fetchFailuresBefore.value_or(context.fetchFailuresBefore)) return false;
    const QString reason = store->libraryReadFailure().value_or(store::LibraryStore::unreadable(platform::Error()).message);
    // The unreadable code is set here so that sendStoreFailure answers 503 rather than 500.
    sendStoreFailure(context, platform::Error(reason, QString::fromLatin1(store::kLibraryUnreadable)), std::move(extra));
    return true;
}

void sendJSONArray(const RouteContext& context, int status, const QJsonArray& array) {
    context.server.sendResponse(status, QJsonDocument(array).toJson(QJsonDocument::Compact),
                                QString::fromLatin1(server::kJSONContentType), context.connection);
}

namespace body {

// Does no type test, so an explicit JSON null comes back as a value and can be told apart from a
// missing key.
std::optional<QJsonValue> value(const QJsonObject& object, const QString& key) {
    auto it = object.constFind(key);
    if (it == object.constEnd()) return std::nullopt;
    return it.value();
}

std::optional<QString> string(const QJsonObject& object, const QString& key) {
    // A missing key yields an undefined value, which fails the type test just as a wrong type
    // does.
    const QJsonValue v = object.value(key);
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

std::optional<bool> boolean(const QJsonObject& object, const QString& key) {
    const QJsonValue v = object.value(key);
    if (!v.isBool()) return std::nullopt;
    return v.toBool();
}

std::optional<double> number(const QJsonObject& object, const QString& key) {
    const QJsonValue v = object.value(key);
    if (!v.isDouble()) return std::nullopt;
    return v.toDouble();
}

std::optional<qint64> integer(const QJsonObject& object, const QString& key) {
    const QJsonValue v = object.value(key);
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    // 2^63 itself does not fit; every double below it that is integral does.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
    // The range test has to come before this cast, since converting a double that does not fit is
    // undefined. 3.0 gives 3, while 3.5 and 1e19 were refused above.
    return static_cast<qint64>(d);
}

std::optional<QStringList> stringArray(const QJsonObject& object, const QString& key) {
    const QJsonValue v = object.value(key);
    if (!v.isArray()) return std::nullopt;
    QStringList texts;
    for (const QJsonArray elements = v.toArray(); const QJsonValue& element : elements) {
        // One wrong element rejects the whole array: ["a", 1] gives nullopt, while [] gives an
        // empty list.
        if (!element.isString()) return std::nullopt;
        texts.append(element.toString());
    }
    return texts;
}

std::optional<QMap<QString, QString>> stringMap(const QJsonObject& object, const QString& key) {
    const QJsonValue v = object.value(key);
    if (!v.isObject()) return std::nullopt;
    const QJsonObject o = v.toObject();
    QMap<QString, QString> map;
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
        if (!it.value().isString()) return std::nullopt;
        map.insert(it.key(), it.value().toString());
    }
    return map;
}

}  // namespace body

}  // namespace api
