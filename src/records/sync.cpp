#include "records/sync.h"

#include "records/recording_payload.h"
#include "records/recording_status.h"

#include "platform/coding.h"
#include "platform/dates.h"

using records::ClientSyncRecording;

ClientSyncRecording ClientSyncRecording::fromFields(const records::RecordingFields& r) {
    ClientSyncRecording s;
    s.id = r.id;
    s.createdAt = r.createdAt;
    s.startedAt = r.startedAt;
    s.endedAt = r.endedAt;
    s.status = r.status;
    s.errorMessage = r.errorMessage;
    s.title = r.title;
    s.summary = r.summary;
    s.notes = r.notes;
    s.includeNotesInSummary = r.includeNotesInSummary.value_or(true);
    s.recordingKind = r.recordingKindRawValue;
    s.summaryOutputLanguage = r.summaryOutputLanguage;
    s.processingPhase = r.processingPhase;
    s.processingCurrent = r.processingCurrent;
    s.processingTotal = r.processingTotal;
    s.processingModel = r.processingModel;
    s.chatCodexModel = r.chatCodexModel;
    s.chatCodexReasoningEffort = r.chatCodexReasoningEffort;
    s.sessionID = r.sessionID;
    s.speakerNames = records::decodeSpeakerNames(r.speakerNamesJSON);
    s.source = r.source;
    s.audioTrackLabel = r.audioTrackLabel;
    s.tags = records::decodeTags(r.tagsJSON);
    s.listIDs = records::decodeListIDs(r.listIDsJSON);
    s.latitude = r.latitude;
    s.longitude = r.longitude;
    s.locationName = r.locationName;
    s.locationCapturedAt = r.locationCapturedAt;
    s.openedAt = r.openedAt;
    s.lifecycleState = r.lifecycleState;
    s.summaryOutdated = r.summaryOutdated.value_or(false);
    s.archivedAt = r.archivedAt;
    s.deletedAt = r.deletedAt;
    s.purgeAt = r.purgeAt;
    s.activeAudioVersionID = r.activeAudioVersionID;
    s.deleteAudioAfterProcessing = r.deleteAudioAfterProcessing.value_or(false);
    s.audioPermanentlyDeleted = r.audioPermanentlyDeleted.value_or(false);
    s.detailRevision = records::sync::detailRevision(r);
    return s;
}

namespace records::sync {

QString fnv1a64Hex(const QByteArray& bytes) {
    quint64 h = 0xcbf29ce484222325ULL;
    for (char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    return QString::number(h, 16);
}

QString detailRevision(const records::RecordingFields& r) {
    const std::optional<QString> texts[] = {
        r.processingEndedAt ? std::optional<QString>(platform::dates::toIso8601(*r.processingEndedAt)) : std::nullopt,
        r.detailedSummary,
        r.summaryBlockSourcesJSON,
        r.actionItemsJSON,
        r.chatMessagesJSON,
        r.contextDocumentsJSON,
        r.markerTopicsJSON,
        r.chatCodexModel,
        r.chatCodexReasoningEffort,
        r.summaryContextRecordingIDsJSON,
        r.notes,
        QString::fromLatin1(r.includeNotesInSummary.value_or(true) ? "true" : "false"),
    };
    QStringList present;
    for (const auto& t : texts) {
        if (t) present.append(*t);
    }
    return fnv1a64Hex(present.join(QChar(u'\0')).toUtf8());
}

qint64 unreadCount(const QList<ClientSyncRecording>& recordings) {
    qint64 n = 0;
    for (const auto& r : recordings) {
        if (r.status == RecordingStatus::completed && !r.openedAt && r.lifecycleState != QLatin1String("trashed")) ++n;
    }
    return n;
}

platform::Expected<QList<ClientSyncMutation>> decodeSyncRequest(const QByteArray& body) {
    auto json = coding::parse(body);
    if (!json) return platform::fail(json.errorMessage(), kInvalidSyncRequest);
    if (!json->isObject()) return platform::fail(QStringLiteral("expected an object"), kInvalidSyncRequest);
    const QJsonValue list = json->toObject().value(kMutationsKey);
    if (!list.isArray()) return platform::fail(QStringLiteral("expected an array under \"mutations\""), kInvalidSyncRequest);
    if (list.toArray().size() > kMaxMutations) {
        return platform::fail(QStringLiteral("more than %1 mutations").arg(kMaxMutations), kInvalidSyncRequest);
    }
    auto mutations = coding::decode<QList<ClientSyncMutation>>(list);
    if (!mutations) return platform::fail(mutations.errorMessage(), kInvalidSyncRequest);
    return mutations;
}

}  // namespace records::sync
