#pragma once
// Reply bodies assembled from several values, with the same keys wherever a route sends them
// (absent texts are JSON null).

#include "platform/result.h"
#include "records/detail.h"
#include "records/recording_payload.h"
#include "records/requests.h"
#include "server/response.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace store {
class LibraryStore;
}

namespace api {

QJsonObject recordingStatusObject(const records::RecordingPayload& recording);
QJsonArray recordingStatusList(const QList<records::RecordingPayload>& recordings);
QStringList uuidStrings(const QList<QUuid>& ids);
// The detail record of each id in order; ids without a recording are left out. The error of the
// first record that could not be read: a list without it would tell the phone it is gone.
platform::Expected<QList<records::RecordingDetailPayload>> recordingDetails(store::LibraryStore& store, const QList<QUuid>& ids);
void removeTag(QStringList& tags, const QString& tag);
// "X-Audio-Version-ID" with the version's id, or absent without a version.
std::optional<server::ResponseHeaders> audioVersionHeader(const std::optional<QUuid>& versionID);

}  // namespace api
