// JSON bodies assembled from several values, with the same keys wherever a route sends them.

#include "api/reply_bodies.h"

#include "platform/dates.h"
#include "platform/uuid.h"
#include "store/library_store.h"

using records::RecordingPayload;

namespace api {

namespace {
QJsonValue textOrNull(const std::optional<QString>& text) { return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null); }
}  // namespace

QJsonObject recordingStatusObject(const RecordingPayload& recording) {
    return QJsonObject{
        {QStringLiteral("id"), platform::uuid::toText(recording.id)},
        {QStringLiteral("status"), recording.status},
        {QStringLiteral("errorMessage"), textOrNull(recording.errorMessage)},
        {QStringLiteral("processingPhase"), recording.processingPhase},
        {QStringLiteral("processingCurrent"), recording.processingCurrent},
        {QStringLiteral("processingTotal"), recording.processingTotal},
        {QStringLiteral("processingModel"), textOrNull(recording.processingModel)},
    };
}

QJsonArray recordingStatusList(const QList<RecordingPayload>& recordings) {
    QJsonArray out;
    for (const RecordingPayload& r : recordings) out.append(recordingStatusObject(r));
    return out;
}

QStringList uuidStrings(const QList<QUuid>& ids) {
    QStringList out;
    out.reserve(ids.size());
    for (const QUuid& id : ids) out.append(platform::uuid::toText(id));
    return out;
}

platform::Expected<QList<records::RecordingDetailPayload>> recordingDetails(store::LibraryStore& store, const QList<QUuid>& ids) {
    QList<records::RecordingDetailPayload> out;
    for (const QUuid& id : ids) {
        auto detail = store.recordingDetail(id);
        if (detail.readFailed()) return detail.readError();
        if (detail) out.append(std::move(*detail));
    }
    return out;
}

void removeTag(QStringList& tags, const QString& tag) { tags.removeAll(tag); }

std::optional<server::ResponseHeaders> audioVersionHeader(const std::optional<QUuid>& versionID) {
    if (!versionID) return std::nullopt;
    return server::ResponseHeaders{{QStringLiteral("X-Audio-Version-ID"), platform::uuid::toText(*versionID)}};
}

}  // namespace api
