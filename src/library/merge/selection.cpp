// Selections of recordings turned into ordered sessions, the preparation record, the checks
// before a merge, and the markers file text.

#include "library/merge/merge.h"
#include "platform/errors.h"
#include "records/transcript.h"

#include "library/audio_files.h"
#include "library/markers.h"
#include "platform/logging.h"
#include "platform/uuid.h"
#include "store/library_store.h"

#include <QSet>
#include <algorithm>

using store::LibraryStore;
using store::RecordingEntity;

using records::MergePreparationPayload;

namespace library::merge {

namespace {

QString idText(const RecordingEntity& r) { return platform::uuid::toText(r.id()); }

// Distinct keys in first-seen order.
QList<QUuid> distinctKeys(const QList<RecordingEntity>& recordings) {
    QList<QUuid> keys;
    QSet<QUuid> seen;
    for (const auto& r : recordings) {
        const QUuid key = r.sessionKey();
        if (!seen.contains(key)) {
            seen.insert(key);
            keys << key;
        }
    }
    return keys;
}

QList<RecordingEntity> fetchAll(LibraryStore& store, const QList<QUuid>& ids) {
    QList<RecordingEntity> found;
    for (const QUuid& id : ids) {
        if (auto r = store.recording(id)) found << *r;
    }
    return found;
}

}  // namespace

int sourceDeviceKind(const QString& source) {
    const QString lower = source.toLower();
    if (lower.contains(QLatin1String("iphone"))) return 0;
    if (lower.contains(QLatin1String("watch"))) return 1;
    if (lower.contains(QLatin1String("mac"))) return 2;
    return 3;
}

bool preferredTrackOrder(const RecordingEntity& a, const RecordingEntity& b) {
    const int ka = sourceDeviceKind(a.source());
    const int kb = sourceDeviceKind(b.source());
    if (ka != kb) return ka < kb;
    if (a.startedAt() == b.startedAt()) return idText(a) < idText(b);
    return a.startedAt() < b.startedAt();
}

void sortRecordingsByStart(QList<RecordingEntity>& recordings) {
    std::stable_sort(recordings.begin(), recordings.end(),
                     [](const RecordingEntity& a, const RecordingEntity& b) { return a.startedAt() < b.startedAt(); });
}

void sortMergeGroups(QList<MergeGroup>& groups) {
    std::stable_sort(groups.begin(), groups.end(), [](const MergeGroup& a, const MergeGroup& b) {
        if (a.isEmpty() || b.isEmpty()) return !a.isEmpty() && b.isEmpty();
        const QDateTime sa = a.first().startedAt();
        const QDateTime sb = b.first().startedAt();
        if (sa == sb) return idText(a.first()) < idText(b.first());
        return sa < sb;
    });
}

void sortRecordings(QList<RecordingEntity>& recordings) { std::stable_sort(recordings.begin(), recordings.end(), preferredTrackOrder); }

QList<RecordingEntity> mergeSessionRecordings(LibraryStore& store, const QList<QUuid>& keys, const QList<RecordingEntity>& selected) {
    QList<RecordingEntity> out;
    for (const QUuid& key : keys) {
        const auto first = std::find_if(selected.begin(), selected.end(), [&](const RecordingEntity& r) { return r.sessionKey() == key; });
        if (first == selected.end()) continue;
        out << store.sessionRecordings(first->id());
    }
    return out;
}

QList<MergeGroup> mergeGroups(const QList<QUuid>& keys, const QList<RecordingEntity>& recordings) {
    QList<MergeGroup> groups;
    for (const QUuid& key : keys) {
        MergeGroup group;
        for (const auto& r : recordings) {
            if (r.sessionKey() == key) group << r;
        }
        sortRecordingsByStart(group);
        groups << group;
    }
    return groups;
}

QList<RecordingEntity> flattenMergeGroups(const QList<MergeGroup>& groups) {
    QList<RecordingEntity> out;
    for (const auto& g : groups) out << g;
    return out;
}

MergePreparationPayload failedMergeDocuments(LibraryStore& store, const QList<QUuid>& ids) {
    const QList<QUuid> keys = distinctKeys(fetchAll(store, ids));
    QList<MergePreparationPayload::Track> tracks;
    for (const QUuid& key : keys) {
        for (const records::RecordingPayload& entry : store.recordingPayloads(key)) {
            tracks << MergePreparationPayload::Track{store.contextDocuments(entry.id)};
        }
    }
    return MergePreparationPayload::make(keys.size(), tracks);
}

platform::Expected<QList<MergeGroup>> validateMergeSelection(LibraryStore& store, const QList<QUuid>& ids, bool confirmFailedDocuments) {
    const QList<RecordingEntity> fetched = fetchAll(store, ids);
    const QList<QUuid> keys = distinctKeys(fetched);
    if (fetched.size() < 2 || keys.size() < 2) return platform::invalidUpload(QString::fromUtf8(kTooFewSessions));
    // A recording fetched twice through two ids, or two selected tracks of one session, is one
    // session: the expansion goes per key.
    const QList<RecordingEntity> expanded = mergeSessionRecordings(store, keys, fetched);
    for (const auto& r : expanded) {
        if (r.audioPermanentlyDeleted().value_or(false)) return platform::invalidUpload(QString::fromUtf8(kAudioDeleted));
    }
    for (const auto& r : expanded) {
        if (!library::audioFilePath(store, r.id())) return platform::invalidUpload(QString::fromUtf8(kMissingAudioFile));
    }
    if (!confirmFailedDocuments && !failedMergeDocuments(store, ids).failedDocumentNames.isEmpty()) {
        return platform::invalidUpload(QString::fromUtf8(kConfirmFailedDocuments));
    }
    QList<MergeGroup> groups = mergeGroups(keys, expanded);
    groups.removeIf([](const MergeGroup& g) { return g.isEmpty(); });
    sortMergeGroups(groups);
    return groups;
}

QString markerFileText(const QList<records::MarkerPayload>& markers) {
    QList<records::MarkerPayload> kept;
    for (const auto& m : markers) {
        if (!library::isStorable(m)) {
            qCWarning(lcLibrary).noquote() << "merged marker left out of the markers file, offset" << m.relativeSeconds;
            continue;
        }
        kept << m;
    }
    // Every marker kept is one the file's text can hold.
    const auto text = records::markersFileText(kept);
    return text ? *text : QString();
}

}  // namespace library::merge
