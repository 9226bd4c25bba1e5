#pragma once
// The route families that act on the recording library through the store: uploads, collection
// queries, bulk changes and the trash, lists and the start list, location rules, storage, one
// recording with its lifecycle, audio, field edits and context documents.
//
// The body readers below take a JSON object key by key with type tests: a key counts as present
// only when its value has the asked-for JSON type (an array only when every element has it).

#include "api/router.h"
#include "platform/result.h"
#include "store/lookup.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace api {

void registerUploadRoutes(RouteTable& table);
void registerCollectionRoutes(RouteTable& table);
void registerBulkRoutes(RouteTable& table);
void registerListRoutes(RouteTable& table);
void registerLocationRuleRoutes(RouteTable& table);
void registerStorageRoutes(RouteTable& table);
void registerRecordingRoutes(RouteTable& table);
void registerAudioRoutes(RouteTable& table);
void registerFieldEditRoutes(RouteTable& table);
void registerContextDocumentRoutes(RouteTable& table);

// All of the above.
void registerLibraryRoutes(RouteTable& table);

namespace body {

std::optional<QString> string(const QJsonObject& object, const QString& key);
std::optional<bool> boolean(const QJsonObject& object, const QString& key);
// Any JSON number, integers included.
std::optional<double> number(const QJsonObject& object, const QString& key);
// A JSON number without a fractional part that fits a 64-bit integer.
std::optional<qint64> integer(const QJsonObject& object, const QString& key);
std::optional<QStringList> stringArray(const QJsonObject& object, const QString& key);
// An object whose values are all strings.
std::optional<QMap<QString, QString>> stringMap(const QJsonObject& object, const QString& key);
// The value under the key, or absent when the key is missing.
std::optional<QJsonValue> value(const QJsonObject& object, const QString& key);

}  // namespace body

// A JSON array as the whole reply body.
void sendJSONArray(const RouteContext& context, int status, const QJsonArray& array);

// Canonical upper-case UUID text.
QString idText(const QUuid& id);

// The status of a reply that carries a store operation's outcome: 200 for true, `failure` else.
inline int statusFor(bool ok, int failure = 404) { return ok ? 200 : failure; }

// A failure of the store, which no reply may pass off as "not found" or as success: a library
// that could not be read answers 503 {"error": "library_unreadable", "message"}, anything else (a
// refused save) 500 {"error": "save_failed", "message"}, the message being the German reason.
// The keys of `extra` go along (the count of a bulk change).
void sendStoreFailure(const RouteContext& context, const platform::Error& error, QJsonObject extra = {});

// Answers the failure of an operation that tells an unknown recording (false) from the store's
// failure; true when it did, false (nothing sent) when there was none.
template <class T>
bool sentStoreFailure(const RouteContext& context, const platform::Expected<T>& outcome) {
    if (outcome) return false;
    sendStoreFailure(context, outcome.error());
    return true;
}
template <class T>
bool sentStoreFailure(const RouteContext& context, const store::Lookup<T>& lookup) {
    if (!lookup.readFailed()) return false;
    sendStoreFailure(context, lookup.readError());
    return true;
}

// Answers a read of the library that failed while the route built its answer: 503 {"error":
// "library_unreadable", "message"} with the store's sentence; true when it did, false (nothing
// sent) when every fetch since `fetchFailuresBefore` (the request's start when absent) succeeded.
// The reads that build a list leave out what they could not fetch instead of failing, so a list
// built on a failed fetch is no answer: the route asks this before it sends one. The keys of
// `extra` go along, as with sendStoreFailure.
bool sentReadFailure(const RouteContext& context, std::optional<qint64> fetchFailuresBefore = std::nullopt, QJsonObject extra = {});

}  // namespace api
