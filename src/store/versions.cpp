// Versions of a recording and their snapshot files; restoring and deleting versions.

#include "store/json_columns.h"
#include "store/library_store.h"
#include "store/sort_orders.h"

#include "platform/files.h"
#include "platform/logging.h"
#include "platform/uuid.h"

#include <QDir>
#include <QFileInfo>

using store::LibraryStore;

using records::TranscriptPayload;
using records::VersionPayload;

using Rec = store::RecordingEntity;

namespace {

QString recordingSnapshotFolder(const QString& snapshots, const QUuid& recordingID) {
    return snapshots + QLatin1Char('/') + platform::uuid::toText(recordingID);
}

}  // namespace

QString LibraryStore::versionSnapshotsDirectory() {
    const QString folder = store::recordingsDirectory() + QStringLiteral("/VersionSnapshots");
    platform::files::makeFolder(folder);
    return folder;
}

QString LibraryStore::versionSnapshotPath(const QUuid& recordingID, const QUuid& versionID) {
    const QString folder = recordingSnapshotFolder(versionSnapshotsDirectory(), recordingID);
    platform::files::makeFolder(folder);
    return folder + QLatin1Char('/') + platform::uuid::toText(versionID) + QStringLiteral(".json");
}

platform::Status LibraryStore::storeVersions(store::RecordingEntity& recording, const QList<VersionPayload>& versionList) {
    const QUuid recordingID = recording.id();
    const QString folder = recordingSnapshotFolder(versionSnapshotsDirectory(), recordingID);
    platform::files::makeFolder(folder);

    QSet<QUuid> listed;
    for (const auto& v : versionList) listed.insert(v.id);

    // Files of versions that are no longer listed; removed after the save that drops them.
    QList<std::pair<QUuid, QString>> stale;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        if (entry.suffix().toLower() != QLatin1String("json")) continue;
        const auto id = platform::uuid::parse(entry.completeBaseName());
        if (!id || listed.contains(*id)) continue;
        stale.append({*id, entry.absoluteFilePath()});
    }

    QList<VersionPayload> column;
    column.reserve(versionList.size());
    for (const auto& v : versionList) {
        VersionPayload stored = v;
        if (v.snapshot) {
            bool written = false;
            if (auto data = store::json::encode(v)) {
                const QString path = folder + QLatin1Char('/') + platform::uuid::toText(v.id) + QStringLiteral(".json");
                if (auto s = platform::files::writeAtomically(path, data->toUtf8()); s) written = true;
                else qCWarning(lcStore) << "snapshot file could not be written, kept in the versions column:" << s.errorMessage();
            }
            // A snapshot that did not reach its file stays inline, where the readers find it, and
            // the next start tries to move it again.
            if (written) stored.snapshot.reset();
            else setMigrationMark(versionSnapshotsMark, false);
        }
        column.append(std::move(stored));
    }
    auto text = store::json::encode(column);
    if (!text) return logEncodingFailure(text.error());
    recording.setVersionsJSON(*text);

    auto& pending = pendingSnapshotRemovals[recordingID];
    for (auto it = pending.begin(); it != pending.end();) {
        if (listed.contains(it->first)) it = pending.erase(it);
        else ++it;
    }
    for (const auto& s : stale) {
        if (!pending.contains(s)) pending.append(s);
    }
    if (pending.isEmpty()) pendingSnapshotRemovals.remove(recordingID);
    return {};
}

void LibraryStore::removePendingSnapshotFiles() {
    if (pendingSnapshotRemovals.isEmpty()) return;
    const auto pending = std::exchange(pendingSnapshotRemovals, {});
    for (const auto& files : pending) {
        for (const auto& [id, path] : files) {
            if (auto s = platform::files::removeFile(path); !s) qCWarning(lcStore) << "stale snapshot file stays:" << s.errorMessage();
        }
    }
}

QList<VersionPayload> LibraryStore::versions(const QUuid& recordingID) {
    auto r = recording(recordingID);
    if (!r) return {};
    return store::json::decodeColumn<QList<VersionPayload>>(r->versionsJSON()).value_or(QList<VersionPayload>{});
}

QList<VersionPayload> LibraryStore::versionsWithSnapshots(const QUuid& recordingID) {
    QList<VersionPayload> list = versions(recordingID);
    for (auto& v : list) {
        if (v.snapshot) continue;
        auto data = platform::files::readAll(versionSnapshotPath(recordingID, v.id));
        if (!data) continue;
        auto file = store::json::decode<VersionPayload>(QString::fromUtf8(*data));
        if (!file || !file->snapshot) continue;
        // Only the snapshot comes from the file; the other fields are the column's.
        v.snapshot = std::move(file->snapshot);
    }
    return list;
}

std::optional<VersionPayload> LibraryStore::version(const QUuid& recordingID, const QUuid& versionID) {
    for (auto& v : versionsWithSnapshots(recordingID)) {
        if (v.id == versionID) return v;
    }
    return std::nullopt;
}

QList<TranscriptPayload> versionTranscriptPayloads(const QMap<QString, records::VersionTranscriptPayload>& transcripts) {
    QList<TranscriptPayload> out;
    for (auto it = transcripts.cbegin(); it != transcripts.cend(); ++it) {
        TranscriptPayload t;
        t.model = it.key();
        t.text = it.value().plainText.value_or(QString());
        t.raw = it.value().raw;
        out.append(t);
    }
    return out;
}

namespace {

const VersionPayload* versionIn(const QList<VersionPayload>& list, const QUuid& versionID) {
    for (const auto& v : list) {
        if (v.id == versionID) return &v;
    }
    return nullptr;
}

}  // namespace

bool LibraryStore::restoreVersion(const QUuid& recordingID, const QUuid& versionID) {
    const auto restored = saveVersionRestore(recordingID, versionID);
    return restored && *restored;
}

bool LibraryStore::deleteVersion(const QUuid& recordingID, const QUuid& versionID) {
    const auto deleted = saveVersionDeletion(recordingID, versionID);
    return deleted && *deleted;
}

platform::Expected<bool> LibraryStore::saveVersionRestore(const QUuid& recordingID, const QUuid& versionID) {
    auto r = recording(recordingID);
    if (!r) return r.found();
    QList<VersionPayload> list = versionsWithSnapshots(recordingID);
    const VersionPayload* chosen = versionIn(list, versionID);
    if (!chosen) return false;
    const VersionPayload version = *chosen;

    // Everything the restore writes is encoded first, so that a value that cannot be written
    // leaves the recording as it was instead of restoring half of the version.
    struct Columns {
        QString sources, transcripts, speakerNames, markerTopics, actionItems, segments;
        std::optional<QString> transcript;
    };
    std::optional<Columns> content;
    if (version.snapshot) {
        const records::VersionSnapshotPayload& snap = *version.snapshot;
        QList<TranscriptPayload> transcripts = versionTranscriptPayloads(snap.transcripts);
        std::stable_sort(transcripts.begin(), transcripts.end(), store::order::transcriptOrder);
        QList<records::TranscriptSegmentPayload> segments;
        std::optional<QString> legacy;
        for (auto it = snap.transcripts.cbegin(); it != snap.transcripts.cend(); ++it) {
            if (!legacy && it.value().plainText && !it.value().plainText->isEmpty()) legacy = it.value().plainText;
            for (const auto& s : it.value().segments.value_or(QList<records::VersionTranscriptSegmentPayload>{})) {
                records::TranscriptSegmentPayload seg;
                seg.model = it.key();
                seg.start = s.startSeconds;
                seg.end = s.endSeconds;
                seg.text = s.text;
                seg.speaker = s.speaker;
                seg.manualSpeakerName = s.manualSpeakerName;
                segments.append(seg);
            }
        }
        auto sources = encodeSummaryBlockSourcesJSON(snap.summary.summaryBlockSources.value_or(QList<records::SummaryBlockProvenance>{}));
        auto transcriptsText = encodeTranscriptsJSON(transcripts);
        auto topics = encodeMarkerTopicsJSON(snap.markerTopics.value_or(QList<records::MarkerTopicPayload>{}));
        auto items = encodeActionItemsJSON(snap.actionItems.value_or(QList<records::ActionItemPayload>{}));
        auto segmentsText = encodeSegmentsJSON(segments);
        for (const auto* e : {&sources, &transcriptsText, &topics, &items, &segmentsText}) {
            if (!*e) return logEncodingFailure(e->error()).error();
        }
        content = Columns{*sources, *transcriptsText, encodeSpeakerNamesJSON(snap.speakerNames.value_or(QMap<QString, QString>{})),
                          *topics, *items, *segmentsText, legacy};
    }

    for (auto& v : list) v.isCurrent = v.id == versionID;
    if (auto stored = storeVersions(*r, list); !stored) return stored.error();
    if (content) {
        const auto& summary = version.snapshot->summary;
        r->setTitle(summary.title ? summary.title : r->title());
        r->setSummary(summary.shortSummary);
        r->setDetailedSummary(summary.detailedSummary);
        r->setSummaryBlockSourcesJSON(content->sources);
        r->setTranscriptsJSON(content->transcripts);
        r->setTranscript(content->transcript);
        r->setSpeakerNamesJSON(content->speakerNames);
        r->setMarkerTopicsJSON(content->markerTopics);
        r->setActionItemsJSON(content->actionItems);
        r->setSegmentsJSON(content->segments);
    }
    if (auto s = save(); !s) return s.error();
    return true;
}

platform::Expected<bool> LibraryStore::saveVersionDeletion(const QUuid& recordingID, const QUuid& versionID) {
    auto r = recording(recordingID);
    if (!r) return r.found();
    QList<VersionPayload> list = versionsWithSnapshots(recordingID);
    const VersionPayload* chosen = versionIn(list, versionID);
    if (!chosen || chosen->isCurrent) return false;
    list.removeIf([&](const VersionPayload& v) { return v.id == versionID; });
    if (auto stored = storeVersions(*r, list); !stored) return stored.error();
    if (auto s = save(); !s) return s.error();
    return true;
}
